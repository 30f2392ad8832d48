// Code generation: syntax tree to AVM1 action records.
//
// Stack discipline: Value() leaves exactly one value, Effect() leaves none.
// Register 0 is used only for a moment (stored and read back around a single
// SetMember), because SWF 5 functions share the four global registers.
#include "authoring/avm1/avm1_compiler.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "authoring/avm1/avm1_ast.h"
#include "authoring/avm1/avm1_opcodes.h"

namespace tolv::avm1 {

namespace {
std::string WithPosition(const std::string& file, int line, int column, const std::string& message) {
    return (file.empty() ? std::string("<input>") : file) + ":" + std::to_string(line) + ":" + std::to_string(column) +
           ": " + message;
}
}  // namespace

CompileError::CompileError(std::string f, int l, int c, const std::string& m)
    : std::runtime_error(WithPosition(f, l, c, m)), file(std::move(f)), line(l), column(c), message(m) {}

namespace {

struct PushValue {
    PushType type;
    std::string text;  // kPushString (already encoded for the target version)
    std::int32_t integer = 0;
    double number = 0;
    bool boolean = false;
    std::uint8_t reg = 0;

    static PushValue Str(std::string s) { return PushValue{kPushString, std::move(s)}; }
    static PushValue Int(std::int32_t v) {
        PushValue p{kPushInteger, {}};
        p.integer = v;
        return p;
    }
    static PushValue Null() { return PushValue{kPushNull, {}}; }
    static PushValue Undefined() { return PushValue{kPushUndefined, {}}; }
    static PushValue Bool(bool b) {
        PushValue p{kPushBoolean, {}};
        p.boolean = b;
        return p;
    }
    static PushValue Reg(std::uint8_t r) {
        PushValue p{kPushRegister, {}};
        p.reg = r;
        return p;
    }
    // Integers travel as type 7 when exact; anything else (fractions, -0,
    // out of int32 range, NaN) as a double.
    static PushValue Num(double v) {
        if (std::isfinite(v) && v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0 &&
            !(v == 0 && std::signbit(v))) {
            return Int(static_cast<std::int32_t>(v));
        }
        PushValue p{kPushDouble, {}};
        p.number = v;
        return p;
    }
};

void PutU16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
}
void PutString(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

void EncodePushValue(std::vector<std::uint8_t>& out, const PushValue& v) {
    out.push_back(v.type);
    switch (v.type) {
    case kPushString: PutString(out, v.text); break;
    case kPushInteger: PutU32(out, static_cast<std::uint32_t>(v.integer)); break;
    case kPushDouble: {
        std::uint64_t bits;
        std::memcpy(&bits, &v.number, sizeof bits);
        // The format stores the high 32-bit word first, each word little-endian.
        PutU32(out, static_cast<std::uint32_t>(bits >> 32));
        PutU32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
        break;
    }
    case kPushBoolean: out.push_back(v.boolean ? 1 : 0); break;
    case kPushRegister: out.push_back(v.reg); break;
    default: break;
    }
}

// Collects action records of one code block; branches are patched by Finish.
class Emitter {
public:
    Emitter(const std::string& file) : file_(file) {}

    std::vector<std::uint8_t> code;

    void Op(std::uint8_t c) {
        pushStart_ = kNone;
        code.push_back(c);
    }
    void OpWith(std::uint8_t c, const std::vector<std::uint8_t>& payload, Pos p) {
        if (payload.size() > 0xFFFF) Fail(p, "action record longer than 65535 bytes");
        pushStart_ = kNone;
        code.push_back(c);
        PutU16(code, static_cast<unsigned>(payload.size()));
        code.insert(code.end(), payload.begin(), payload.end());
    }
    // Consecutive pushes share one Push record unless a branch lands between them.
    void Push(const PushValue& v, Pos p) {
        std::vector<std::uint8_t> bytes;
        EncodePushValue(bytes, v);
        if (pushStart_ != kNone) {
            std::size_t len = code[pushStart_ + 1] | (code[pushStart_ + 2] << 8);
            if (len + bytes.size() <= 0xFFFF) {
                len += bytes.size();
                code[pushStart_ + 1] = static_cast<std::uint8_t>(len & 0xFF);
                code[pushStart_ + 2] = static_cast<std::uint8_t>(len >> 8);
                code.insert(code.end(), bytes.begin(), bytes.end());
                return;
            }
        }
        std::size_t start = code.size();
        OpWith(kPush, bytes, p);
        pushStart_ = start;
    }
    void Barrier() { pushStart_ = kNone; }

    int NewLabel() {
        labels_.push_back(kNone);
        return static_cast<int>(labels_.size() - 1);
    }
    void Bind(int label) {
        labels_[label] = code.size();
        pushStart_ = kNone;
    }
    void Branch(std::uint8_t op, int label, Pos p) {
        pushStart_ = kNone;
        code.push_back(op);
        PutU16(code, 2);
        fixups_.push_back(Fixup{code.size(), label, p});
        PutU16(code, 0);
    }

    void Finish() {
        for (const Fixup& f : fixups_) {
            long target = static_cast<long>(labels_[f.label]);
            long offset = target - static_cast<long>(f.at + 2);
            if (offset < -32768 || offset > 32767) Fail(f.pos, "branch too far: the block exceeds 32 KB");
            auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(offset));
            code[f.at] = static_cast<std::uint8_t>(u & 0xFF);
            code[f.at + 1] = static_cast<std::uint8_t>(u >> 8);
        }
        fixups_.clear();
    }

    [[noreturn]] void Fail(Pos p, const std::string& msg) const { throw CompileError(file_, p.line, p.column, msg); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Fixup {
        std::size_t at;
        int label;
        Pos pos;
    };
    const std::string& file_;
    std::vector<std::size_t> labels_;
    std::vector<Fixup> fixups_;
    std::size_t pushStart_ = kNone;
};

const std::map<std::string, int>& PropertyIndex() {
    static const std::map<std::string, int> props = {{"_x", 0},
                                                     {"_y", 1},
                                                     {"_xscale", 2},
                                                     {"_yscale", 3},
                                                     {"_currentframe", 4},
                                                     {"_totalframes", 5},
                                                     {"_alpha", 6},
                                                     {"_visible", 7},
                                                     {"_width", 8},
                                                     {"_height", 9},
                                                     {"_rotation", 10},
                                                     {"_target", 11},
                                                     {"_framesloaded", 12},
                                                     {"_name", 13},
                                                     {"_droptarget", 14},
                                                     {"_url", 15},
                                                     {"_highquality", 16},
                                                     {"_focusrect", 17},
                                                     {"_soundbuftime", 18},
                                                     {"_quality", 19},
                                                     {"_xmouse", 20},
                                                     {"_ymouse", 21}};
    return props;
}

struct Breakable {
    enum Kind { Loop, ForIn, Switch, With, TellTarget } kind;
    int breakLabel = -1;
    int continueLabel = -1;
};

// One code block: the top-level script or a function body.
struct Block {
    explicit Block(const std::string& file, bool fn) : em(file), inFunction(fn) {}
    Emitter em;
    bool inFunction;
    int endLabel = -1;  // where a frame-level `return` goes
    std::vector<Breakable> breakables;
};

class Codegen {
public:
    explicit Codegen(const CompileOptions& o) : opt_(o) {}

    std::vector<std::uint8_t> Program(const std::vector<StmtPtr>& stmts) {
        Block top(opt_.fileName, false);
        Block* saved = b_;
        b_ = &top;
        top.endLabel = em().NewLabel();
        Statements(stmts);
        em().Bind(top.endLabel);
        em().Op(kEnd);
        em().Finish();
        b_ = saved;
        return std::move(top.em.code);
    }

private:
    Emitter& em() { return b_->em; }
    [[noreturn]] void Fail(Pos p, const std::string& msg) const {
        throw CompileError(opt_.fileName, p.line, p.column, msg);
    }
    void NeedVersion(int v, Pos p, const std::string& what) const {
        if (opt_.swfVersion < v) Fail(p, what + " needs SWF " + std::to_string(v) + " or later");
    }

    // Strings reach the player as UTF-8 from SWF 6 on; SWF 5 players read
    // single bytes, so text decoded from UTF-8 source is narrowed to Latin-1.
    std::string Text(const std::string& s, Pos p) const {
        if (opt_.swfVersion >= 6) return s;
        std::string out;
        std::size_t i = 0;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            std::size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
            if (extra == 0 || i + extra >= s.size()) return s;  // not UTF-8: raw bytes pass through
            unsigned cp = c & (0x3Fu >> extra);
            for (std::size_t k = 1; k <= extra; ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) return s;
                cp = (cp << 6) | (cc & 0x3F);
            }
            if (cp > 0xFF) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X", cp);
                Fail(p, std::string("character ") + buf + " cannot be represented in a SWF 5 string");
            }
            out += static_cast<char>(cp);
            i += extra + 1;
        }
        return out;
    }

    void PushStr(const std::string& s, Pos p) { em().Push(PushValue::Str(Text(s, p)), p); }
    void PushNum(double v, Pos p) { em().Push(PushValue::Num(v), p); }
    void PushUndefined(Pos p) { em().Push(PushValue::Undefined(), p); }

    std::vector<std::uint8_t> StringPayload(const std::string& s, Pos p) {
        std::vector<std::uint8_t> out;
        PutString(out, Text(s, p));
        return out;
    }

    // ---- statements -------------------------------------------------------

    // Function declarations are hoisted so that a script may call a function
    // it defines further down, as the language promises.
    void Statements(const std::vector<StmtPtr>& stmts) {
        for (const auto& s : stmts)
            if (s->kind == StmtKind::Function) Statement(*s);
        for (const auto& s : stmts)
            if (s->kind != StmtKind::Function) Statement(*s);
    }

    void Statement(const Stmt& s) {
        switch (s.kind) {
        case StmtKind::Empty: break;
        case StmtKind::Expression: Effect(*s.expr); break;
        case StmtKind::Var: VarStatement(s); break;
        case StmtKind::Function: DefineFunction(*s.fn, s.fn->name); break;
        case StmtKind::Return: ReturnStatement(s); break;
        case StmtKind::If: IfStatement(s); break;
        case StmtKind::While: WhileStatement(s); break;
        case StmtKind::DoWhile: DoWhileStatement(s); break;
        case StmtKind::For: ForStatement(s); break;
        case StmtKind::ForIn: ForInStatement(s); break;
        case StmtKind::Break: BreakContinue(s, true); break;
        case StmtKind::Continue: BreakContinue(s, false); break;
        case StmtKind::Block:
            for (const auto& c : s.list) Statement(*c);
            break;
        case StmtKind::Switch: SwitchStatement(s); break;
        case StmtKind::With: WithStatement(s); break;
        case StmtKind::TellTarget: TellTargetStatement(s); break;
        }
    }

    void VarStatement(const Stmt& s) {
        for (const VarDecl& d : s.decls) {
            if (b_->inFunction) {
                PushStr(d.name, d.pos);
                if (d.init) {
                    Value(*d.init);
                    em().Op(kDefineLocal);
                } else {
                    em().Op(kDefineLocal2);
                }
            } else if (d.init) {
                // A frame script's variables live on its timeline.
                PushStr(d.name, d.pos);
                Value(*d.init);
                em().Op(kSetVariable);
            }
        }
    }

    void DefineFunction(const FunctionNode& fn, const std::string& name) {
        Block body(opt_.fileName, true);
        Block* saved = b_;
        b_ = &body;
        Statements(fn.body);
        em().Finish();
        b_ = saved;
        if (body.em.code.size() > 0xFFFF) Fail(fn.pos, "function body longer than 65535 bytes");
        std::vector<std::uint8_t> payload;
        PutString(payload, Text(name, fn.pos));
        PutU16(payload, static_cast<unsigned>(fn.params.size()));
        for (const auto& p : fn.params) PutString(payload, Text(p, fn.pos));
        PutU16(payload, static_cast<unsigned>(body.em.code.size()));
        em().OpWith(kDefineFunction, payload, fn.pos);
        em().code.insert(em().code.end(), body.em.code.begin(), body.em.code.end());
        em().Barrier();
    }

    // Drops what a for-in left on the stack: names down to its terminator.
    void DrainEnumeration(Pos p) {
        int again = em().NewLabel();
        em().Bind(again);
        em().Push(PushValue::Null(), p);
        em().Op(kEquals2);
        em().Op(kNot);
        em().Branch(kIf, again, p);
    }

    void ResetTarget(Pos p) { em().OpWith(kSetTarget, StringPayload("", p), p); }

    void ReturnStatement(const Stmt& s) {
        for (auto it = b_->breakables.rbegin(); it != b_->breakables.rend(); ++it) {
            if (it->kind == Breakable::ForIn) DrainEnumeration(s.pos);
            if (it->kind == Breakable::TellTarget) ResetTarget(s.pos);
            if (it->kind == Breakable::With && !b_->inFunction)
                Fail(s.pos, "'return' cannot leave a 'with' block of a frame script");
        }
        if (!b_->inFunction) {
            // A frame script simply stops.
            if (s.expr) Effect(*s.expr);
            em().Branch(kJump, b_->endLabel, s.pos);
            return;
        }
        if (s.expr) {
            Value(*s.expr);
        } else {
            PushUndefined(s.pos);
        }
        em().Op(kReturn);
    }

    void BreakContinue(const Stmt& s, bool isBreak) {
        const char* word = isBreak ? "break" : "continue";
        for (auto it = b_->breakables.rbegin(); it != b_->breakables.rend(); ++it) {
            switch (it->kind) {
            case Breakable::With: Fail(s.pos, std::string("'") + word + "' cannot leave a 'with' block");
            case Breakable::TellTarget: ResetTarget(s.pos); break;
            case Breakable::Switch:
                if (isBreak) {
                    em().Branch(kJump, it->breakLabel, s.pos);
                    return;
                }
                break;
            case Breakable::Loop:
            case Breakable::ForIn: em().Branch(kJump, isBreak ? it->breakLabel : it->continueLabel, s.pos); return;
            }
        }
        Fail(s.pos, std::string("'") + word + "' outside a loop" + (isBreak ? " or switch" : ""));
    }

    // Jumps to falseLabel when e is falsy; falls through otherwise.
    void JumpIfFalse(const Expr& e, int falseLabel) {
        if (e.kind == ExprKind::Unary && e.text == "!") {
            Value(*e.a);
            em().Branch(kIf, falseLabel, e.pos);
            return;
        }
        Value(e);
        em().Op(kNot);
        em().Branch(kIf, falseLabel, e.pos);
    }

    void IfStatement(const Stmt& s) {
        int elseLabel = em().NewLabel();
        JumpIfFalse(*s.expr, elseLabel);
        Statement(*s.body);
        if (s.elseBody) {
            int endLabel = em().NewLabel();
            em().Branch(kJump, endLabel, s.pos);
            em().Bind(elseLabel);
            Statement(*s.elseBody);
            em().Bind(endLabel);
        } else {
            em().Bind(elseLabel);
        }
    }

    void Loop(const Stmt& body, int breakLabel, int continueLabel, Breakable::Kind kind = Breakable::Loop) {
        b_->breakables.push_back(Breakable{kind, breakLabel, continueLabel});
        Statement(body);
        b_->breakables.pop_back();
    }

    void WhileStatement(const Stmt& s) {
        int top = em().NewLabel();
        int end = em().NewLabel();
        em().Bind(top);
        JumpIfFalse(*s.expr, end);
        Loop(*s.body, end, top);
        em().Branch(kJump, top, s.pos);
        em().Bind(end);
    }

    void DoWhileStatement(const Stmt& s) {
        int top = em().NewLabel();
        int cont = em().NewLabel();
        int end = em().NewLabel();
        em().Bind(top);
        Loop(*s.body, end, cont);
        em().Bind(cont);
        Value(*s.expr);
        em().Branch(kIf, top, s.pos);
        em().Bind(end);
    }

    void ForStatement(const Stmt& s) {
        if (s.init) Statement(*s.init);
        int top = em().NewLabel();
        int cont = em().NewLabel();
        int end = em().NewLabel();
        em().Bind(top);
        if (s.expr) JumpIfFalse(*s.expr, end);
        Loop(*s.body, end, cont);
        em().Bind(cont);
        if (s.update) Effect(*s.update);
        em().Branch(kJump, top, s.pos);
        em().Bind(end);
    }

    // SWF 5's Enumerate takes the object's variable path as text, so only
    // paths (a, this, _root.list) can be enumerated there.
    static bool AsPath(const Expr& e, std::string& out) {
        if (e.kind == ExprKind::Identifier) {
            out = e.text;
            return true;
        }
        if (e.kind == ExprKind::Member && !e.computed) {
            std::string base;
            if (!AsPath(*e.a, base)) return false;
            out = base + "." + e.b->text;
            return true;
        }
        return false;
    }

    void ForInStatement(const Stmt& s) {
        if (opt_.swfVersion >= 6) {
            Value(*s.expr);
            em().Op(kEnumerate2);
        } else {
            std::string path;
            if (!AsPath(*s.expr, path))
                Fail(s.expr->pos, "SWF 5 can only enumerate a variable path such as a, this or _root.list");
            PushStr(path, s.expr->pos);
            em().Op(kEnumerate);
        }
        int top = em().NewLabel();
        int drain = em().NewLabel();
        int exit = em().NewLabel();
        int done = em().NewLabel();
        em().Bind(top);
        em().Op(kPushDuplicate);
        em().Push(PushValue::Null(), s.pos);
        em().Op(kEquals2);
        em().Branch(kIf, exit, s.pos);
        PushStr(s.varName, s.pos);
        em().Op(kStackSwap);
        em().Op(b_->inFunction && s.declares ? kDefineLocal : kSetVariable);
        Loop(*s.body, drain, top, Breakable::ForIn);
        em().Branch(kJump, top, s.pos);
        em().Bind(drain);
        DrainEnumeration(s.pos);
        em().Branch(kJump, done, s.pos);
        em().Bind(exit);
        em().Op(kPop);
        em().Bind(done);
    }

    void SwitchStatement(const Stmt& s) {
        std::uint8_t eq = opt_.swfVersion >= 6 ? kStrictEquals : kEquals2;
        Value(*s.expr);
        std::vector<int> stubs(s.cases.size(), -1);
        std::vector<int> bodies(s.cases.size());
        int end = em().NewLabel();
        int defaultIndex = -1;
        for (std::size_t i = 0; i < s.cases.size(); ++i) {
            bodies[i] = em().NewLabel();
            if (!s.cases[i].test) {
                defaultIndex = static_cast<int>(i);
                continue;
            }
            stubs[i] = em().NewLabel();
            em().Op(kPushDuplicate);
            Value(*s.cases[i].test);
            em().Op(eq);
            em().Branch(kIf, stubs[i], s.cases[i].pos);
        }
        em().Op(kPop);
        em().Branch(kJump, defaultIndex >= 0 ? bodies[defaultIndex] : end, s.pos);
        // Each match lands on a stub that drops the tested value first.
        for (std::size_t i = 0; i < s.cases.size(); ++i) {
            if (stubs[i] < 0) continue;
            em().Bind(stubs[i]);
            em().Op(kPop);
            em().Branch(kJump, bodies[i], s.cases[i].pos);
        }
        b_->breakables.push_back(Breakable{Breakable::Switch, end, -1});
        for (std::size_t i = 0; i < s.cases.size(); ++i) {
            em().Bind(bodies[i]);
            for (const auto& st : s.cases[i].body) Statement(*st);
        }
        b_->breakables.pop_back();
        em().Bind(end);
    }

    void WithStatement(const Stmt& s) {
        Value(*s.expr);
        em().Op(kWith);
        PutU16(em().code, 2);
        std::size_t sizeAt = em().code.size();
        PutU16(em().code, 0);
        std::size_t start = em().code.size();
        b_->breakables.push_back(Breakable{Breakable::With});
        Statement(*s.body);
        b_->breakables.pop_back();
        em().Barrier();
        std::size_t size = em().code.size() - start;
        if (size > 0xFFFF) Fail(s.pos, "'with' body longer than 65535 bytes");
        em().code[sizeAt] = static_cast<std::uint8_t>(size & 0xFF);
        em().code[sizeAt + 1] = static_cast<std::uint8_t>(size >> 8);
    }

    void TellTargetStatement(const Stmt& s) {
        if (s.expr->kind == ExprKind::String) {
            em().OpWith(kSetTarget, StringPayload(s.expr->text, s.expr->pos), s.pos);
        } else {
            Value(*s.expr);
            em().Op(kSetTarget2);
        }
        b_->breakables.push_back(Breakable{Breakable::TellTarget});
        Statement(*s.body);
        b_->breakables.pop_back();
        ResetTarget(s.pos);
    }

    // ---- references (things that can be assigned) ---------------------------

    enum class Want { Nothing, NewValue, OldValue };

    // Pushes the variable's name for Get/SetVariable.
    void VariableName(const Expr& target) {
        if (target.kind == ExprKind::Identifier) {
            PushStr(target.text, target.pos);
        } else {
            Value(*target.list[0]);  // eval(name)
        }
    }

    void MemberKey(const Expr& m) {
        if (!m.computed) {
            PushStr(m.b->text, m.b->pos);
        } else {
            Value(*m.b);
        }
    }

    // target = value
    void Assign(const Expr& target, const Expr& value, Want want) {
        if (target.kind == ExprKind::Member) {
            Value(*target.a);
            MemberKey(target);
            Value(value);
            if (want == Want::Nothing) {
                em().Op(kSetMember);
                return;
            }
            StoreRegister0();
            em().Op(kSetMember);
            em().Push(PushValue::Reg(0), target.pos);
            return;
        }
        if (want == Want::Nothing) {
            VariableName(target);
            Value(value);
            em().Op(kSetVariable);
            return;
        }
        if (target.kind == ExprKind::Identifier) {
            Value(value);
            em().Op(kPushDuplicate);
            VariableName(target);
            em().Op(kStackSwap);
            em().Op(kSetVariable);
            return;
        }
        VariableName(target);  // eval(name) = value: name first, as written
        Value(value);
        StoreRegister0();
        em().Op(kSetVariable);
        em().Push(PushValue::Reg(0), target.pos);
    }

    void StoreRegister0() { em().OpWith(kStoreRegister, {0}, Pos{}); }

    // target = modify(target), for compound assignment and ++/--. The
    // object and key of a member are evaluated once.
    template <typename Modify>
    void Update(const Expr& target, Want want, Modify modify) {
        Pos p = target.pos;
        if (target.kind == ExprKind::Member) {
            Value(*target.a);
            if (!target.computed) {
                em().Op(kPushDuplicate);
                PushStr(target.b->text, p);
                em().Op(kGetMember);  // o, old
            } else {
                Value(*target.b);  // o, k
                StoreRegister0();
                em().Op(kPop);
                em().Op(kPushDuplicate);
                em().Push(PushValue::Reg(0), p);
                em().Op(kGetMember);  // o, old
                em().Push(PushValue::Reg(0), p);
                em().Op(kStackSwap);  // o, k, old
            }
            if (want == Want::OldValue) StoreRegister0();
            modify();  // o, [k,] new
            if (want == Want::NewValue) StoreRegister0();
            if (!target.computed) {
                PushStr(target.b->text, p);
                em().Op(kStackSwap);  // o, "b", new
            }
            em().Op(kSetMember);
            if (want != Want::Nothing) em().Push(PushValue::Reg(0), p);
            return;
        }
        if (want == Want::Nothing || target.kind != ExprKind::Identifier) {
            VariableName(target);
            em().Op(kPushDuplicate);
            em().Op(kGetVariable);  // name, old
            if (want == Want::OldValue) StoreRegister0();
            modify();  // name, new
            if (want == Want::NewValue) StoreRegister0();
            em().Op(kSetVariable);
            if (want != Want::Nothing) em().Push(PushValue::Reg(0), p);
            return;
        }
        // A plain name can be pushed again, so no register is needed.
        VariableName(target);
        em().Op(kGetVariable);
        if (want == Want::OldValue) em().Op(kPushDuplicate);
        modify();
        if (want == Want::NewValue) em().Op(kPushDuplicate);
        VariableName(target);
        em().Op(kStackSwap);
        em().Op(kSetVariable);
    }

    void AssignExpr(const Expr& e, Want want) {
        if (e.text == "=") {
            Assign(*e.a, *e.b, want);
            return;
        }
        std::string op = e.text.substr(0, e.text.size() - 1);
        Update(*e.a, want, [&] {
            Value(*e.b);
            BinaryOp(op, e.pos);
        });
    }

    void UpdateExpr(const Expr& e, Want want) {
        std::uint8_t op = e.text == "++" ? kIncrement : kDecrement;
        if (want == Want::NewValue && !e.prefix) want = Want::OldValue;
        Update(*e.a, want, [&] { em().Op(op); });
    }

    // ---- expressions ------------------------------------------------------

    // Evaluates e for its effects only.
    void Effect(const Expr& e) {
        switch (e.kind) {
        case ExprKind::Assign: AssignExpr(e, Want::Nothing); return;
        case ExprKind::Update: UpdateExpr(e, Want::Nothing); return;
        case ExprKind::Call:
            if (CallExpr(e, false)) return;
            break;
        case ExprKind::Sequence:
            for (const auto& x : e.list) Effect(*x);
            return;
        default: Value(e); break;
        }
        em().Op(kPop);
    }

    void Value(const Expr& e) {
        Pos p = e.pos;
        switch (e.kind) {
        case ExprKind::Number: PushNum(e.number, p); return;
        case ExprKind::String: PushStr(e.text, p); return;
        case ExprKind::Boolean: em().Push(PushValue::Bool(e.number != 0), p); return;
        case ExprKind::Null: em().Push(PushValue::Null(), p); return;
        case ExprKind::Undefined: PushUndefined(p); return;
        case ExprKind::Identifier:
            if (e.text == "newline") {
                PushStr("\n", p);
                return;
            }
            PushStr(e.text, p);
            em().Op(kGetVariable);
            return;
        case ExprKind::Member:
            Value(*e.a);
            MemberKey(e);
            em().Op(kGetMember);
            return;
        case ExprKind::Call: CallExpr(e, true); return;
        case ExprKind::New: NewExpr(e); return;
        case ExprKind::Unary: UnaryExpr(e); return;
        case ExprKind::Update: UpdateExpr(e, Want::NewValue); return;
        case ExprKind::Binary:
            Value(*e.a);
            Value(*e.b);
            BinaryOp(e.text, p);
            return;
        case ExprKind::Logical: {
            int end = em().NewLabel();
            Value(*e.a);
            em().Op(kPushDuplicate);
            if (e.text == "&&") em().Op(kNot);
            em().Branch(kIf, end, p);
            em().Op(kPop);
            Value(*e.b);
            em().Bind(end);
            return;
        }
        case ExprKind::Conditional: {
            int elseLabel = em().NewLabel();
            int end = em().NewLabel();
            JumpIfFalse(*e.a, elseLabel);
            Value(*e.b);
            em().Branch(kJump, end, p);
            em().Bind(elseLabel);
            Value(*e.c);
            em().Bind(end);
            return;
        }
        case ExprKind::Assign: AssignExpr(e, Want::NewValue); return;
        case ExprKind::Sequence:
            for (std::size_t i = 0; i + 1 < e.list.size(); ++i) Effect(*e.list[i]);
            Value(*e.list.back());
            return;
        case ExprKind::Function: DefineFunction(*e.fn, ""); return;
        case ExprKind::Array:
            for (auto it = e.list.rbegin(); it != e.list.rend(); ++it) {
                if (*it) {
                    Value(**it);
                } else {
                    PushUndefined(p);
                }
            }
            PushNum(static_cast<double>(e.list.size()), p);
            em().Op(kInitArray);
            return;
        case ExprKind::Object:
            for (std::size_t i = e.list.size(); i-- > 0;) {
                PushStr(e.keys[i], p);
                Value(*e.list[i]);
            }
            PushNum(static_cast<double>(e.list.size()), p);
            em().Op(kInitObject);
            return;
        }
    }

    void BinaryOp(const std::string& op, Pos p) {
        static const std::map<std::string, std::uint8_t> simple = {
            {"+", kAdd2},         {"-", kSubtract}, {"*", kMultiply}, {"/", kDivide},     {"%", kModulo},
            {"&", kBitAnd},       {"|", kBitOr},    {"^", kBitXor},   {"<<", kBitLShift}, {">>", kBitRShift},
            {">>>", kBitURShift}, {"==", kEquals2}, {"<", kLess2}};
        auto it = simple.find(op);
        if (it != simple.end()) {
            em().Op(it->second);
            return;
        }
        if (op == "!=") {
            em().Op(kEquals2);
            em().Op(kNot);
        } else if (op == "===" || op == "!==") {
            NeedVersion(6, p, "'" + op + "'");
            em().Op(kStrictEquals);
            if (op == "!==") em().Op(kNot);
        } else if (op == ">") {
            if (opt_.swfVersion >= 6) {
                em().Op(kGreater);
            } else {
                // SWF 5 has no Greater: a > b is b < a, operands kept in order.
                em().Op(kStackSwap);
                em().Op(kLess2);
            }
        } else if (op == "<=") {
            // a <= b is !(b < a)
            if (opt_.swfVersion >= 6) {
                em().Op(kGreater);
            } else {
                em().Op(kStackSwap);
                em().Op(kLess2);
            }
            em().Op(kNot);
        } else if (op == ">=") {
            em().Op(kLess2);
            em().Op(kNot);
        } else if (op == "instanceof") {
            NeedVersion(6, p, "'instanceof'");
            em().Op(kInstanceOf);
        } else {
            Fail(p, "unsupported operator '" + op + "'");
        }
    }

    void UnaryExpr(const Expr& e) {
        Pos p = e.pos;
        const std::string& op = e.text;
        if (op == "delete") {
            const Expr& t = *e.a;
            if (t.kind == ExprKind::Member) {
                Value(*t.a);
                MemberKey(t);
                em().Op(kDelete);
            } else if (t.kind == ExprKind::Identifier) {
                PushStr(t.text, t.pos);
                em().Op(kDelete2);
            } else {
                Effect(t);
                em().Push(PushValue::Bool(true), p);
            }
            return;
        }
        Value(*e.a);
        if (op == "!") {
            em().Op(kNot);
        } else if (op == "-") {
            PushNum(-1, p);
            em().Op(kMultiply);
        } else if (op == "+") {
            em().Op(kToNumber);
        } else if (op == "~") {
            PushNum(-1, p);
            em().Op(kBitXor);
        } else if (op == "typeof") {
            em().Op(kTypeOf);
        } else if (op == "void") {
            em().Op(kPop);
            PushUndefined(p);
        }
    }

    // Pushes arguments last first, then their count: the calling convention.
    void Arguments(const std::vector<ExprPtr>& args, Pos p) {
        for (auto it = args.rbegin(); it != args.rend(); ++it) Value(**it);
        PushNum(static_cast<double>(args.size()), p);
    }

    void NewExpr(const Expr& e) {
        const Expr& callee = *e.a;
        Arguments(e.list, e.pos);
        if (callee.kind == ExprKind::Identifier) {
            PushStr(callee.text, callee.pos);
            em().Op(kNewObject);
        } else if (callee.kind == ExprKind::Member) {
            Value(*callee.a);
            MemberKey(callee);
            em().Op(kNewMethod);
        } else {
            Value(callee);
            PushUndefined(e.pos);
            em().Op(kNewMethod);
        }
    }

    // Answers whether a value was left (always true when wantValue).
    bool CallExpr(const Expr& e, bool wantValue) {
        const Expr& callee = *e.a;
        if (callee.kind == ExprKind::Identifier) {
            int produced = Builtin(e, callee.text);
            if (produced >= 0) {
                if (wantValue && produced == 0) PushUndefined(e.pos);
                if (!wantValue && produced == 1) em().Op(kPop);
                return true;
            }
            Arguments(e.list, e.pos);
            PushStr(callee.text, callee.pos);
            em().Op(kCallFunction);
        } else if (callee.kind == ExprKind::Member) {
            Arguments(e.list, e.pos);
            Value(*callee.a);
            MemberKey(callee);
            em().Op(kCallMethod);
        } else {
            // A function value: CallMethod with an undefined name calls it.
            Arguments(e.list, e.pos);
            Value(callee);
            PushUndefined(e.pos);
            em().Op(kCallMethod);
        }
        if (!wantValue) em().Op(kPop);
        return true;
    }

    // ---- global functions that are actions ----------------------------------

    void Arity(const Expr& e, const std::string& name, std::size_t lo, std::size_t hi) const {
        std::size_t n = e.list.size();
        if (n >= lo && n <= hi) return;
        std::string want = lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
        Fail(e.pos, name + "() takes " + want + " argument" + (hi == 1 ? "" : "s") + ", not " + std::to_string(n));
    }

    static bool IsString(const ExprPtr& e) { return e && e->kind == ExprKind::String; }

    std::uint8_t UrlMethod(const Expr& e, std::size_t index) const {
        if (e.list.size() <= index) return 0;
        const Expr& m = *e.list[index];
        if (m.kind == ExprKind::String) {
            std::string v;
            for (char c : m.text) v += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (v == "GET") return kUrlMethodGet;
            if (v == "POST") return kUrlMethodPost;
        }
        Fail(m.pos, "the method must be the text \"GET\" or \"POST\"");
    }

    void GetUrl(const std::string& url, const std::string& target, Pos p) {
        std::vector<std::uint8_t> payload = StringPayload(url, p);
        std::vector<std::uint8_t> t = StringPayload(target, p);
        payload.insert(payload.end(), t.begin(), t.end());
        em().OpWith(kGetURL, payload, p);
    }
    void GetUrl2(std::uint8_t flags, Pos p) { em().OpWith(kGetURL2, {flags}, p); }

    // Pushes "_level" + n for the *Num forms.
    bool ConstantLevel(const Expr& level, std::string& out) {
        if (level.kind == ExprKind::Number && level.number >= 0 && level.number == std::floor(level.number) &&
            level.number < 1e9) {
            out = "_level" + std::to_string(static_cast<long long>(level.number));
            return true;
        }
        return false;
    }
    void PushLevel(const Expr& level) {
        std::string name;
        if (ConstantLevel(level, name)) {
            PushStr(name, level.pos);
            return;
        }
        PushStr("_level", level.pos);
        Value(level);
        em().Op(kStringAdd);
    }

    void Goto(const Expr& e, bool play) {
        Arity(e, play ? "gotoAndPlay" : "gotoAndStop", 1, 2);
        if (e.list.size() == 2) Fail(e.pos, "scenes are not supported; give a frame number or label");
        const Expr& f = *e.list[0];
        if (f.kind == ExprKind::Number && f.number >= 1 && f.number <= 65536 && f.number == std::floor(f.number)) {
            std::vector<std::uint8_t> payload;
            PutU16(payload, static_cast<unsigned>(f.number - 1));
            em().OpWith(kGotoFrame, payload, e.pos);
            if (play) em().Op(kPlay);
        } else if (f.kind == ExprKind::String) {
            em().OpWith(kGotoLabel, StringPayload(f.text, f.pos), e.pos);
            if (play) em().Op(kPlay);
        } else {
            Value(f);
            em().OpWith(kGotoFrame2, {static_cast<std::uint8_t>(play ? 1 : 0)}, e.pos);
        }
    }

    // Compiles a call of a global that is an action. Answers -1 when name is
    // an ordinary function, else the number of values left (0 or 1).
    int Builtin(const Expr& e, const std::string& name) {
        Pos p = e.pos;
        const auto& a = e.list;
        auto simple = [&](std::uint8_t op, std::size_t args, int produced) {
            Arity(e, name, args, args);
            for (const auto& x : a) Value(*x);
            em().Op(op);
            return produced;
        };
        if (name == "trace") return simple(kTrace, 1, 0);
        if (name == "play") return simple(kPlay, 0, 0);
        if (name == "stop") return simple(kStop, 0, 0);
        if (name == "nextFrame") return simple(kNextFrame, 0, 0);
        if (name == "prevFrame") return simple(kPrevFrame, 0, 0);
        if (name == "stopAllSounds") return simple(kStopSounds, 0, 0);
        if (name == "toggleHighQuality") return simple(kToggleQuality, 0, 0);
        if (name == "stopDrag") return simple(kEndDrag, 0, 0);
        if (name == "removeMovieClip") return simple(kRemoveSprite, 1, 0);
        if (name == "random") return simple(kRandomNumber, 1, 1);
        if (name == "int") return simple(kToInteger, 1, 1);
        if (name == "length") return simple(kStringLength, 1, 1);
        if (name == "chr") return simple(kAsciiToChar, 1, 1);
        if (name == "ord") return simple(kCharToAscii, 1, 1);
        if (name == "mbchr") return simple(kMBAsciiToChar, 1, 1);
        if (name == "mbord") return simple(kMBCharToAscii, 1, 1);
        if (name == "mblength") return simple(kMBStringLength, 1, 1);
        if (name == "substring") return simple(kStringExtract, 3, 1);
        if (name == "mbsubstring") return simple(kMBStringExtract, 3, 1);
        if (name == "getTimer") return simple(kGetTime, 0, 1);
        if (name == "targetPath") return simple(kTargetPath, 1, 1);
        if (name == "eval") return simple(kGetVariable, 1, 1);
        if ((name == "Number" || name == "String") && a.size() == 1)
            return simple(name == "Number" ? kToNumber : kToString, 1, 1);
        if (name == "call") {
            Arity(e, name, 1, 1);
            Value(*a[0]);
            em().OpWith(kCall, {}, p);
            return 0;
        }
        if (name == "getVersion") {
            Arity(e, name, 0, 0);
            PushStr("/:$version", p);
            em().Op(kGetVariable);
            return 1;
        }
        if (name == "set") {
            Arity(e, name, 2, 2);
            Value(*a[0]);
            Value(*a[1]);
            em().Op(kSetVariable);
            return 0;
        }
        if (name == "gotoAndPlay" || name == "gotoAndStop") {
            Goto(e, name == "gotoAndPlay");
            return 0;
        }
        if (name == "getURL") {
            Arity(e, name, 1, 3);
            if (a.size() <= 2 && IsString(a[0]) && (a.size() == 1 || IsString(a[1]))) {
                GetUrl(a[0]->text, a.size() == 2 ? a[1]->text : "", p);
                return 0;
            }
            std::uint8_t method = UrlMethod(e, 2);
            Value(*a[0]);
            if (a.size() >= 2) {
                Value(*a[1]);
            } else {
                PushStr("", p);
            }
            GetUrl2(method, p);
            return 0;
        }
        if (name == "fscommand") {
            Arity(e, name, 1, 2);
            if (IsString(a[0]) && (a.size() == 1 || IsString(a[1]))) {
                GetUrl("FSCommand:" + a[0]->text, a.size() == 2 ? a[1]->text : "", p);
                return 0;
            }
            PushStr("FSCommand:", p);
            Value(*a[0]);
            em().Op(kStringAdd);
            if (a.size() == 2) {
                Value(*a[1]);
            } else {
                PushStr("", p);
            }
            GetUrl2(0, p);
            return 0;
        }
        if (name == "loadMovie" || name == "loadVariables") {
            Arity(e, name, 2, 3);
            std::uint8_t flags = UrlMethod(e, 2) | kUrlLoadTarget;
            if (name == "loadVariables") flags |= kUrlLoadVariables;
            Value(*a[0]);
            Value(*a[1]);
            GetUrl2(flags, p);
            return 0;
        }
        if (name == "loadMovieNum" || name == "loadVariablesNum") {
            Arity(e, name, 2, 3);
            std::uint8_t flags = UrlMethod(e, 2);
            if (name == "loadVariablesNum") flags |= kUrlLoadVariables;
            std::string level;
            if (flags == 0 && IsString(a[0]) && ConstantLevel(*a[1], level)) {
                GetUrl(a[0]->text, level, p);
                return 0;
            }
            Value(*a[0]);
            PushLevel(*a[1]);
            GetUrl2(flags, p);
            return 0;
        }
        if (name == "unloadMovie") {
            Arity(e, name, 1, 1);
            PushStr("", p);
            Value(*a[0]);
            GetUrl2(kUrlLoadTarget, p);
            return 0;
        }
        if (name == "unloadMovieNum") {
            Arity(e, name, 1, 1);
            std::string level;
            if (ConstantLevel(*a[0], level)) {
                GetUrl("", level, p);
                return 0;
            }
            PushStr("", p);
            PushLevel(*a[0]);
            GetUrl2(0, p);
            return 0;
        }
        if (name == "startDrag") {
            if (a.size() != 1 && a.size() != 2 && a.size() != 6)
                Fail(p, "startDrag() takes a target, an optional lock flag and optionally left, top, right, bottom");
            if (a.size() == 6) {
                for (std::size_t k = 2; k < 6; ++k) Value(*a[k]);
                PushNum(1, p);
            } else {
                PushNum(0, p);
            }
            if (a.size() >= 2) {
                Value(*a[1]);
            } else {
                PushNum(0, p);
            }
            Value(*a[0]);
            em().Op(kStartDrag);
            return 0;
        }
        if (name == "duplicateMovieClip") {
            Arity(e, name, 3, 3);
            Value(*a[0]);
            Value(*a[1]);
            // Script-made clips live from depth 16384 up, clear of authored ones.
            if (a[2]->kind == ExprKind::Number) {
                PushNum(a[2]->number + 16384, p);
            } else {
                Value(*a[2]);
                PushNum(16384, p);
                em().Op(kAdd2);
            }
            em().Op(kCloneSprite);
            return 0;
        }
        if (name == "getProperty" || name == "setProperty") {
            bool set = name == "setProperty";
            Arity(e, name, set ? 3 : 2, set ? 3 : 2);
            const Expr& prop = *a[1];
            const std::string key =
                (prop.kind == ExprKind::Identifier || prop.kind == ExprKind::String) ? prop.text : "";
            auto it = PropertyIndex().find(key);
            if (it == PropertyIndex().end()) Fail(prop.pos, "unknown movie clip property");
            Value(*a[0]);
            PushNum(it->second, prop.pos);
            if (set) Value(*a[2]);
            em().Op(set ? kSetProperty : kGetProperty);
            return set ? 0 : 1;
        }
        return -1;
    }

    const CompileOptions& opt_;
    Block* b_ = nullptr;
};

}  // namespace

std::vector<std::uint8_t> Compile(std::string_view source, const CompileOptions& options) {
    if (options.swfVersion < 5 || options.swfVersion > 255)
        throw CompileError(options.fileName, 1, 1,
                           "SWF version " + std::to_string(options.swfVersion) + " is not supported (5 or later)");
    std::vector<StmtPtr> program = ParseProgram(source, options.fileName);
    Codegen gen(options);
    return gen.Program(program);
}

}  // namespace tolv::avm1
