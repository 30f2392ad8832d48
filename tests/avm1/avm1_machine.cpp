/*
 * Executes AVM1 bytecode on a small stack machine and records what a player would show or do as
 * text in traces and events. Run loads the code and passes its whole range to Execute, which
 * decodes one action at a time and exchanges operands through the shared stack_. Calls and with
 * blocks re-enter Execute on a sub-range of the same code_, each with its own Context for the
 * scope chain and "this", while stack, registers and step count stay common to all levels.
 * Malformed code, an unbalanced stack and runaway loops end in a MachineFault.
 */
#include "avm1_machine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace TolvTesting {

// Returns a pointer into props, so use it before the next Set or Remove on this object. Null means
// the name is absent, which differs from a name that holds undefined.
Value* Object::Find(const std::string& name) {
    for (auto& p : props)
        if (p.first == name) return &p.second;
    return nullptr;
}

// An existing name keeps its place in props; a new one goes to the end. Enumeration in Execute
// depends on this insertion order.
void Object::Set(const std::string& name, const Value& v) {
    if (Value* slot = Find(name)) {
        *slot = v;
    } else {
        props.emplace_back(name, v);
    }
}

bool Object::Remove(const std::string& name) {
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (it->first == name) {
            props.erase(it);
            return true;
        }
    }
    return false;
}

// The length is the highest numeric name plus one, worked out afresh on each call: names "0" and
// "7" give 8. A name with trailing text such as "1x" stops strtoul early and is ignored. The empty
// name needs its own test, because it would otherwise parse as index 0.
std::size_t Object::Length() {
    std::size_t n = 0;
    for (auto& p : props) {
        char* end = nullptr;
        unsigned long k = std::strtoul(p.first.c_str(), &end, 10);
        if (!p.first.empty() && *end == 0 && k + 1 > n) n = k + 1;
    }
    return n;
}

namespace {
// Operands are little-endian: bytes 0x34 0x12 give 0x1234. The bound is the end of the code, not
// of the current action.
std::uint16_t U16(const std::vector<std::uint8_t>& c, std::size_t at) {
    if (at + 2 > c.size()) throw MachineFault("truncated operand");
    return static_cast<std::uint16_t>(c[at] | (c[at + 1] << 8));
}
// Leaves "at" just past the terminator, so repeated calls read consecutive strings. A string must
// finish before "end", which callers set to the end of the action.
std::string CStr(const std::vector<std::uint8_t>& c, std::size_t& at, std::size_t end) {
    std::string s;
    while (true) {
        if (at >= end) throw MachineFault("unterminated string operand");
        char ch = static_cast<char>(c[at++]);
        if (ch == 0) return s;
        s += ch;
    }
}
// Whole numbers print without a point or exponent, so a computed index of 3.0 becomes "3" and
// matches the names NewArray stores. Others keep 15 significant digits, which turns 0.1 + 0.2 into
// "0.3".
std::string Key(double n) {
    char buf[64];
    if (n == std::floor(n) && std::fabs(n) < 1e15) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
    } else {
        std::snprintf(buf, sizeof buf, "%.15g", n);
    }
    return buf;
}
// Wraps modulo 2^32 before converting, since casting an out-of-range double directly is undefined.
// 4294967295 becomes -1; NaN and the infinities become 0.
std::int32_t ToInt32(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}
}  // namespace

// Create script objects through here: made_ holds weak references, which do not prolong an
// object's life but let the destructor reach those still alive.
ObjectPtr Machine::Make() {
    auto o = std::make_shared<Object>();
    made_.push_back(o);
    return o;
}

// Script objects form reference cycles: root holds a function whose captured scope holds root
// again. Emptying props and dropping fn breaks these cycles, which shared_ptr counts alone would
// never release.
Machine::~Machine() {
    for (auto& w : made_) {
        if (auto o = w.lock()) {
            o->props.clear();
            o->fn.reset();
        }
    }
}

Machine::Machine(int swfVersion) : version_(swfVersion) {
    root = Make();
    // Math.floor is enough of the built-ins for the tests.
    auto math = Make();
    auto floorFn = Make();
    floorFn->fn = std::make_shared<Function>();
    // A call without arguments yields NaN, as floor passes NaN through.
    floorFn->fn->native = [](Machine&, const Value&, std::vector<Value>& a) {
        return Value::Num(std::floor(a.empty() ? NAN : ToNumber(a[0])));
    };
    math->Set("floor", Value::Of(floorFn));
    root->Set("Math", Value::Of(math));
}

// Native functions live on root, the outermost scope of a script, so scripts find them by plain
// name unless an inner scope has the same name. Run leaves them in place.
void Machine::Define(const std::string& name, Native fn) {
    auto o = Make();
    o->fn = std::make_shared<Function>();
    o->fn->native = std::move(fn);
    root->Set(name, Value::Of(o));
}

// Looks on root alone and returns a copy. A missing name gives a default Value, so a caller cannot
// tell it from a variable holding one.
Value Machine::Get(const std::string& name) {
    Value* v = root->Find(name);
    return v ? *v : Value();
}

std::string Machine::ToString(const Value& v) {
    switch (v.type) {
    case Value::Undefined: return "undefined";
    case Value::Null: return "null";
    case Value::Bool: return v.b ? "true" : "false";
    case Value::Number: {
        if (std::isnan(v.n)) return "NaN";
        if (std::isinf(v.n)) return v.n > 0 ? "Infinity" : "-Infinity";
        return Key(v.n);
    }
    case Value::String: return v.s;
    case Value::Obj: {
        if (v.o->isArray) {
            std::string out;
            std::size_t n = v.o->Length();
            // Array elements are joined with commas, and holes or undefined elements leave an
            // empty place: 1, undefined, 3 gives "1,,3".
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out += ",";
                Value* e = v.o->Find(std::to_string(i));
                if (e && e->type != Value::Undefined) out += ToString(*e);
            }
            return out;
        }
        return v.o->fn ? "[type Function]" : "[object Object]";
    }
    }
    return "";
}

double Machine::ToNumber(const Value& v) {
    switch (v.type) {
    case Value::Undefined: return NAN;
    case Value::Null: return 0;
    case Value::Bool: return v.b ? 1 : 0;
    case Value::Number: return v.n;
    case Value::String: {
        if (v.s.empty()) return 0;
        char* end = nullptr;
        double d = std::strtod(v.s.c_str(), &end);
        // The whole string has to be numeric: "12" gives 12, while "12px" stops at "p" and gives
        // NaN.
        return *end == 0 ? d : NAN;
    }
    case Value::Obj: return NAN;
    }
    return NAN;
}

// Strings are judged by length alone, so "0" and "false" are true. Objects are true even when they
// have no properties.
bool Machine::ToBoolean(const Value& v) {
    switch (v.type) {
    case Value::Undefined:
    case Value::Null: return false;
    case Value::Bool: return v.b;
    case Value::Number: return v.n != 0 && !std::isnan(v.n);
    case Value::String: return !v.s.empty();
    case Value::Obj: return true;
    }
    return false;
}

bool Machine::Equals(const Value& a, const Value& b) {
    bool aNullish = a.type == Value::Undefined || a.type == Value::Null;
    bool bNullish = b.type == Value::Undefined || b.type == Value::Null;
    // Null and undefined equal each other and nothing else. This has to come before the numeric
    // comparison, where null would convert to 0 and equal 0.
    if (aNullish || bNullish) return aNullish && bNullish;
    if (a.type == Value::Obj || b.type == Value::Obj) {
        // Objects compare by identity, so two arrays with the same elements differ.
        return a.type == b.type && a.o == b.o;
    }
    if (a.type == Value::String && b.type == Value::String) return a.s == b.s;
    // Mixed types meet as numbers: "1" equals true because both convert to 1. NaN equals nothing,
    // itself included.
    return ToNumber(a) == ToNumber(b);
}

// Elements are stored as properties named "0", "1" and so on. No length is kept; Object::Length
// derives it from those names.
ObjectPtr Machine::NewArray(const std::vector<Value>& items) {
    auto a = Make();
    a->isArray = true;
    for (std::size_t i = 0; i < items.size(); ++i) a->Set(std::to_string(i), items[i]);
    return a;
}

Value Machine::Pop() {
    if (stack_.empty()) throw MachineFault("stack underflow");
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return v;
}

// Expects the count on top of the stack and the first argument directly below it, so code must
// push arguments last to first.
std::vector<Value> Machine::PopArgs() {
    double n = ToNumber(Pop());
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    if (!(n >= 0 && n < 1000)) throw MachineFault("bad argument count");
    std::vector<Value> args;
    for (int i = 0; i < static_cast<int>(n); ++i) args.push_back(Pop());
    return args;
}

// Resolves the fixed names first, then dotted paths, then the scope chain from innermost to
// outermost. An unknown name gives a default Value, not a fault.
Value Machine::GetVariable(const std::string& name, Context& cx) {
    if (name == "this") return cx.self;
    if (name == "_root" || name == "_level0") return Value::Of(root);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
        // Only the first segment is looked up as a variable; the others are members. For
        // "this.a.b", v starts as "this", the loop reads "a", leaves "b" in rest, then reads "b"
        // and returns.
        Value v = GetVariable(name.substr(0, dot), cx);
        std::string rest = name.substr(dot + 1);
        while (true) {
            std::size_t d = rest.find('.');
            v = GetMember(v, rest.substr(0, d));
            if (d == std::string::npos) return v;
            rest = rest.substr(d + 1);
        }
    }
    for (auto it = cx.scope.rbegin(); it != cx.scope.rend(); ++it)
        if (Value* v = (*it)->Find(name)) return *v;
    return Value();
}

// Overwrites the innermost variable that already has this name. If none exists the variable is
// created on root, even inside a function; locals come from actions 0x3C and 0x41.
void Machine::SetVariable(const std::string& name, const Value& v, Context& cx) {
    for (auto it = cx.scope.rbegin(); it != cx.scope.rend(); ++it) {
        if (Value* slot = (*it)->Find(name)) {
            *slot = v;
            return;
        }
    }
    root->Set(name, v);
}

// Array length, push and splice are computed here and take precedence over stored properties of
// the same name. Each read of push or splice makes a new function object, so two reads do not
// compare equal.
Value Machine::GetMember(const Value& obj, const std::string& key) {
    if (obj.type == Value::String && key == "length") return Value::Num(static_cast<double>(obj.s.size()));
    if (obj.type != Value::Obj) return Value();
    if (obj.o->isArray && key == "length") return Value::Num(static_cast<double>(obj.o->Length()));
    if (obj.o->isArray && (key == "push" || key == "splice")) {
        auto f = Make();
        f->fn = std::make_shared<Function>();
        if (key == "push") {
            f->fn->native = [](Machine&, const Value& self, std::vector<Value>& a) {
                // Length is taken again for each value, so several arguments land at successive
                // indexes.
                for (auto& v : a) self.o->Set(std::to_string(self.o->Length()), v);
                return Value::Num(static_cast<double>(self.o->Length()));
            };
        } else {
            // Indexes are part of the property names, so removal copies the elements to a list,
            // erases the range and rebuilds the names. Removing 2 at index 1 from a, b, c, d
            // leaves "0" = a and "1" = d. Clearing props first matters: a leftover "3" would keep
            // the length at 4. Both arguments are required, and the range must lie within the
            // array. The result is a new empty array.
            f->fn->native = [](Machine& m, const Value& self, std::vector<Value>& a) {
                std::vector<Value> items;
                std::size_t n = self.o->Length();
                for (std::size_t i = 0; i < n; ++i) {
                    Value* e = self.o->Find(std::to_string(i));
                    items.push_back(e ? *e : Value());
                }
                auto at = static_cast<std::size_t>(ToNumber(a.at(0)));
                auto count = static_cast<std::size_t>(ToNumber(a.at(1)));
                items.erase(items.begin() + static_cast<long>(at), items.begin() + static_cast<long>(at + count));
                self.o->props.clear();
                for (std::size_t i = 0; i < items.size(); ++i) self.o->Set(std::to_string(i), items[i]);
                return Value::Of(m.NewArray({}));
            };
        }
        return Value::Of(f);
    }
    Value* v = obj.o->Find(key);
    return v ? *v : Value();
}

// Writing a member of something that is not an object does nothing and raises no fault.
void Machine::SetMember(const Value& obj, const std::string& key, const Value& v) {
    if (obj.type != Value::Obj) return;
    obj.o->Set(key, v);
}

// Calling something that is not a function gives a default Value. Native functions get the
// arguments directly; script functions run through Execute with a new activation object. The
// caller has already taken the arguments off the stack.
Value Machine::Call(const Value& fnv, const Value& self, std::vector<Value>& args) {
    if (fnv.type != Value::Obj || !fnv.o->fn) return Value();
    Function& fn = *fnv.o->fn;
    if (fn.native) return fn.native(*this, self, args);
    Context cx;
    // The chain saved at definition is used, not the caller's, which gives closures. The
    // activation goes on last so parameters hide outer names.
    cx.scope = fn.scope;
    auto activation = Make();
    for (std::size_t i = 0; i < fn.params.size(); ++i)
        activation->Set(fn.params[i], i < args.size() ? args[i] : Value());
    activation->Set("arguments", Value::Of(NewArray(args)));
    cx.scope.push_back(activation);
    cx.self = self;
    cx.inFunction = true;
    // The stack is shared with the caller, so a body that leaves extra values or consumes the
    // caller's would upset later actions. Comparing the depth before and after pins the error on
    // the function.
    std::size_t depth = stack_.size();
    Outcome out = Execute(fn.start, fn.end, cx);
    if (stack_.size() != depth) {
        throw MachineFault("function left " +
                           std::to_string(static_cast<long>(stack_.size()) - static_cast<long>(depth)) +
                           " values on the stack");
    }
    return out.returned ? out.value : Value();
}

// Resets the code, step count and stack; root, registers, traces and events carry over from an
// earlier run. Script functions are stored as offsets into code_, so they are meaningful only
// while the code that defined them is loaded.
void Machine::Run(const std::vector<std::uint8_t>& code) {
    code_ = code;
    steps_ = 0;
    stack_.clear();
    Context cx;
    cx.scope.push_back(root);
    cx.self = Value::Of(root);
    Execute(0, code.size(), cx);
    if (!stack_.empty())
        throw MachineFault("frame script left " + std::to_string(stack_.size()) + " values on the stack");
}

// Runs the actions in [start, end), with offsets counted from the start of code_. The Outcome
// separates an explicit return from simply reaching the end, which the with action needs in order
// to pass a return outwards.
Machine::Outcome Machine::Execute(std::size_t start, std::size_t end, Context& cx) {
    const auto& c = code_;
    std::size_t pc = start;
    while (pc < end) {
        // Nested blocks and calls count towards the same limit, so endless script recursion is
        // stopped as well as endless loops.
        if (++steps_ > stepLimit) throw MachineFault("step limit reached (runaway loop?)");
        std::uint8_t op = c[pc];
        std::size_t body = pc + 1, next = pc + 1;
        // Opcodes from 0x80 up carry a 16-bit operand length. For one at offset 10 with length 5,
        // the operand starts at 13 and the next action at 18.
        if (op >= 0x80) {
            std::size_t len = U16(c, pc + 1);
            body = pc + 3;
            next = body + len;
            if (next > end) throw MachineFault("action runs past its block");
        }
        // Moves on before the action runs, so branches can simply overwrite pc, and with and
        // function bodies start exactly at pc.
        pc = next;
        // An action the movie's player version lacks is a compiler fault.
        if (version_ < 6 && (op == 0x54 || op == 0x55 || op == 0x66 || op == 0x67 || op == 0x68)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "action 0x%02X needs SWF 6", op);
            throw MachineFault(buf);
        }
        // The right operand is on top and is popped first: pushing 10 then 3 and subtracting gives
        // 7.
        auto num2 = [&](auto f) {
            double b = ToNumber(Pop());
            double a = ToNumber(Pop());
            Push(Value::Num(f(a, b)));
        };
        auto int2 = [&](auto f) {
            std::int32_t b = ToInt32(ToNumber(Pop()));
            std::int32_t a = ToInt32(ToNumber(Pop()));
            Push(Value::Num(static_cast<double>(f(a, b))));
        };
        // The offset is signed and counts from the end of the branch action: from 20, 0xFFF6 is
        // -10 and leads to 10. A target equal to the end of the block is allowed and finishes it.
        auto branch = [&](std::size_t from) {
            auto off = static_cast<std::int16_t>(U16(c, body));
            long target = static_cast<long>(from) + off;
            if (target < static_cast<long>(start) || target > static_cast<long>(end))
                throw MachineFault("branch leaves its block");
            pc = static_cast<std::size_t>(target);
        };
        switch (op) {
        case 0x00: return {};
        case 0x04: events.push_back("NextFrame"); break;
        case 0x05: events.push_back("PrevFrame"); break;
        case 0x06: events.push_back("Play"); break;
        case 0x07: events.push_back("Stop"); break;
        case 0x08: events.push_back("ToggleQuality"); break;
        case 0x09: events.push_back("StopSounds"); break;
        case 0x0B: num2([](double a, double b) { return a - b; }); break;
        case 0x0C: num2([](double a, double b) { return a * b; }); break;
        case 0x0D: num2([](double a, double b) { return a / b; }); break;
        case 0x3F: num2([](double a, double b) { return std::fmod(a, b); }); break;
        case 0x12: Push(Value::Boolean(!ToBoolean(Pop()))); break;
        case 0x13: {
            // Declarators in one declaration are initialised left to right, so b surely takes the
            // top of the stack. Many cases below rely on this; two pops as arguments of one call
            // would have no fixed order.
            std::string b = ToString(Pop()), a = ToString(Pop());
            Push(Value::Boolean(a == b));
            break;
        }
        case 0x14: Push(Value::Num(static_cast<double>(ToString(Pop()).size()))); break;
        case 0x15: {
            double count = ToNumber(Pop()), index = ToNumber(Pop());
            std::string s = ToString(Pop());
            // Positions count from 1, and anything lower means the first character. For "hello",
            // index 2 and count 3, i is 1 and the result "ell". A start past the end gives an
            // empty string.
            auto i = static_cast<std::size_t>(index < 1 ? 0 : index - 1);
            Push(Value::Str(i < s.size() ? s.substr(i, static_cast<std::size_t>(count)) : ""));
            break;
        }
        case 0x17: Pop(); break;
        case 0x18: Push(Value::Num(std::trunc(ToNumber(Pop())))); break;
        case 0x1C: Push(GetVariable(ToString(Pop()), cx)); break;
        case 0x1D: {
            Value v = Pop();
            SetVariable(ToString(Pop()), v, cx);
            break;
        }
        case 0x20: events.push_back("SetTarget2 " + ToString(Pop())); break;
        case 0x21: {
            std::string b = ToString(Pop()), a = ToString(Pop());
            Push(Value::Str(a + b));
            break;
        }
        case 0x22: {
            double index = ToNumber(Pop());
            std::string target = ToString(Pop());
            events.push_back("GetProperty " + target + " " + Key(index));
            // A made-up value derived from the index, so that a test can tell which property was
            // read: index 4 gives 40.
            Push(Value::Num(index * 10));
            break;
        }
        case 0x23: {
            Value v = Pop();
            double index = ToNumber(Pop());
            std::string target = ToString(Pop());
            events.push_back("SetProperty " + target + " " + Key(index) + " " + ToString(v));
            break;
        }
        case 0x24: {
            Value depth = Pop(), name = Pop(), src = Pop();
            events.push_back("CloneSprite " + ToString(src) + " " + ToString(name) + " " + ToString(depth));
            break;
        }
        case 0x25: events.push_back("RemoveSprite " + ToString(Pop())); break;
        case 0x26: traces.push_back(ToString(Pop())); break;
        case 0x27: {
            std::string target = ToString(Pop());
            std::string lock = ToString(Pop());
            bool constrain = ToBoolean(Pop());
            std::string text = "StartDrag " + target + " lock=" + lock;
            // The four bounds are on the stack only when the constrain flag is true; popping them
            // otherwise would take unrelated values. They come off in reverse and are printed as
            // x1,y1,x2,y2.
            if (constrain) {
                Value y2 = Pop(), x2 = Pop(), y1 = Pop(), x1 = Pop();
                text += " " + ToString(x1) + "," + ToString(y1) + "," + ToString(x2) + "," + ToString(y2);
            }
            events.push_back(text);
            break;
        }
        case 0x28: events.push_back("EndDrag"); break;
        case 0x30: {
            double n = ToNumber(Pop());
            Push(Value::Num(n > 1 ? n - 1 : 0));  // deterministic: the largest result
            break;
        }
        case 0x32: {
            std::string s = ToString(Pop());
            // The unsigned cast keeps bytes above 127 positive where char is signed.
            Push(Value::Num(s.empty() ? 0 : static_cast<unsigned char>(s[0])));
            break;
        }
        case 0x33: Push(Value::Str(std::string(1, static_cast<char>(ToNumber(Pop()))))); break;
        case 0x34: Push(Value::Num(1234)); break;
        case 0x3A: {
            std::string key = ToString(Pop());
            Value obj = Pop();
            Push(Value::Boolean(obj.type == Value::Obj && obj.o->Remove(key)));
            break;
        }
        case 0x3B: {
            std::string name = ToString(Pop());
            bool removed = false;
            // Searches from the innermost scope and stops at the first removal, so a variable of
            // the same name further out survives.
            for (auto it = cx.scope.rbegin(); it != cx.scope.rend() && !removed; ++it) removed = (*it)->Remove(name);
            Push(Value::Boolean(removed));
            break;
        }
        case 0x3C: {
            Value v = Pop();
            // Sets the name in the innermost scope even if an outer one has it, unlike
            // SetVariable. Inside a with block that scope is the with object.
            cx.scope.back()->Set(ToString(Pop()), v);
            break;
        }
        case 0x41: {
            std::string name = ToString(Pop());
            // Declaring a name again must not wipe its value, so only a missing name is set.
            if (!cx.scope.back()->Find(name)) cx.scope.back()->Set(name, Value());
            break;
        }
        case 0x3D: {
            std::string name = ToString(Pop());
            std::vector<Value> args = PopArgs();
            Push(Call(GetVariable(name, cx), Value(), args));
            break;
        }
        case 0x3E: return {true, Pop()};
        case 0x40: {
            std::string name = ToString(Pop());
            std::vector<Value> args = PopArgs();
            if (name == "Array") {
                // A single numeric argument is a length, not an element: 3 gives three default
                // values, which are stored so that Length returns 3.
                Push(Value::Of(args.size() == 1 && args[0].type == Value::Number
                                   ? NewArray(std::vector<Value>(static_cast<std::size_t>(args[0].n)))
                                   : NewArray(args)));
            } else if (name == "Object") {
                Push(Value::Of(Make()));
            } else {
                auto made = Make();
                // Records the requested constructor name, so a test can check it even when no such
                // function exists. The constructor's return value is ignored.
                made->Set("constructedBy", Value::Str(name));
                Value ctor = GetVariable(name, cx);
                if (ctor.type == Value::Obj && ctor.o->fn) Call(ctor, Value::Of(made), args);
                Push(Value::Of(made));
            }
            break;
        }
        case 0x42: {
            double n = ToNumber(Pop());
            std::vector<Value> items;
            // The first value popped becomes element 0, so elements are pushed last to first, like
            // call arguments.
            for (int i = 0; i < static_cast<int>(n); ++i) items.push_back(Pop());
            Push(Value::Of(NewArray(items)));
            break;
        }
        case 0x43: {
            double n = ToNumber(Pop());
            auto o = Make();
            for (int i = 0; i < static_cast<int>(n); ++i) {
                Value v = Pop();
                o->Set(ToString(Pop()), v);
            }
            Push(Value::Of(o));
            break;
        }
        case 0x44: {
            Value v = Pop();
            const char* t = "undefined";
            switch (v.type) {
            case Value::Null: t = "null"; break;
            case Value::Bool: t = "boolean"; break;
            case Value::Number: t = "number"; break;
            case Value::String: t = "string"; break;
            case Value::Obj: t = v.o->fn ? "function" : "object"; break;
            default: break;
            }
            Push(Value::Str(t));
            break;
        }
        case 0x46:
        case 0x55: {
            // 0x46 takes the name of a variable, 0x55 the object itself; the rest is shared.
            Value obj = op == 0x46 ? GetVariable(ToString(Pop()), cx) : Pop();
            // This value goes below the names and marks the end of the list for the loop that pops
            // them. Something that is not an object yields the marker alone, so the loop body does
            // not run.
            Push(Value());
            // As players do, the most recently added name comes first.
            if (obj.type == Value::Obj)
                for (auto& p : obj.o->props) Push(Value::Str(p.first));
            break;
        }
        case 0x47: {
            Value b = Pop(), a = Pop();
            // A string or object on either side turns addition into concatenation: 1 and "2" give
            // "12", while true and 1 give 2.
            if (a.type == Value::String || b.type == Value::String || a.type == Value::Obj || b.type == Value::Obj) {
                Push(Value::Str(ToString(a) + ToString(b)));
            } else {
                Push(Value::Num(ToNumber(a) + ToNumber(b)));
            }
            break;
        }
        case 0x48:
        case 0x67: {
            Value b = Pop(), a = Pop();
            // Greater-than is done as less-than with the operands swapped: 5 > 3 becomes 3 < 5.
            if (op == 0x67) std::swap(a, b);
            // Two strings compare character by character, so "10" is less than "9"; with a number
            // on either side both are converted, and "10" is not less than 9.
            if (a.type == Value::String && b.type == Value::String) {
                Push(Value::Boolean(a.s < b.s));
            } else {
                double x = ToNumber(a), y = ToNumber(b);
                // A comparison with NaN gives a default Value instead of false.
                Push(std::isnan(x) || std::isnan(y) ? Value() : Value::Boolean(x < y));
            }
            break;
        }
        case 0x49: {
            Value b = Pop(), a = Pop();
            Push(Value::Boolean(Equals(a, b)));
            break;
        }
        case 0x66: {
            Value b = Pop(), a = Pop();
            // The type test comes first because Equals converts: without it "1" would match 1, and
            // null would match undefined.
            Push(Value::Boolean(a.type == b.type && Equals(a, b)));
            break;
        }
        case 0x4A: Push(Value::Num(ToNumber(Pop()))); break;
        case 0x4B: Push(Value::Str(ToString(Pop()))); break;
        case 0x4C: {
            Value v = Pop();
            Push(v);
            Push(v);
            break;
        }
        case 0x4D: {
            Value b = Pop(), a = Pop();
            Push(b);
            Push(a);
            break;
        }
        case 0x4E: {
            std::string key = ToString(Pop());
            Value obj = Pop();
            Push(GetMember(obj, key));
            break;
        }
        case 0x4F: {
            Value v = Pop();
            std::string key = ToString(Pop());
            Value obj = Pop();
            SetMember(obj, key, v);
            break;
        }
        case 0x50: Push(Value::Num(ToNumber(Pop()) + 1)); break;
        case 0x51: Push(Value::Num(ToNumber(Pop()) - 1)); break;
        case 0x52:
        case 0x53: {
            Value name = Pop();
            Value obj = Pop();
            std::vector<Value> args = PopArgs();
            // An undefined or empty method name means that obj is itself the function, called with
            // a default "this". Otherwise the function is a member of obj and obj becomes "this".
            bool plain = name.type == Value::Undefined || (name.type == Value::String && name.s.empty());
            Value fn = plain ? obj : GetMember(obj, ToString(name));
            if (op == 0x52) {
                Push(Call(fn, plain ? Value() : obj, args));
            } else {
                // The new object serves as "this" and is always the result, whatever the
                // constructor returns.
                auto made = Make();
                Call(fn, Value::Of(made), args);
                Push(Value::Of(made));
            }
            break;
        }
        case 0x60: int2([](std::int32_t a, std::int32_t b) { return a & b; }); break;
        case 0x61: int2([](std::int32_t a, std::int32_t b) { return a | b; }); break;
        case 0x62: int2([](std::int32_t a, std::int32_t b) { return a ^ b; }); break;
        case 0x63:
            int2([](std::int32_t a, std::int32_t b) {
                // Shifting as unsigned avoids overflow of a signed value. The count uses its low
                // five bits, so 33 shifts by 1.
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (b & 31));
            });
            break;
        case 0x64: int2([](std::int32_t a, std::int32_t b) { return a >> (b & 31); }); break;
        case 0x65: {
            std::int32_t b = ToInt32(ToNumber(Pop()));
            auto a = static_cast<std::uint32_t>(ToInt32(ToNumber(Pop())));
            // Zeros are shifted in and the result stays unsigned: -1 shifted by 28 gives 15, where
            // action 0x64 would give -1.
            Push(Value::Num(static_cast<double>(a >> (b & 31))));
            break;
        }
        case 0x81: events.push_back("GotoFrame " + std::to_string(U16(c, body))); break;
        case 0x83: {
            std::size_t at = body;
            std::string url = CStr(c, at, next);
            std::string target = CStr(c, at, next);
            events.push_back("GetURL " + url + " " + target);
            break;
        }
        case 0x87:
            // Copies the top of the stack without popping it. The mask limits the register number
            // to 0 to 3.
            registers_[c.at(body) & 3] = stack_.empty() ? throw MachineFault("stack underflow") : stack_.back();
            break;
        case 0x8B: {
            std::size_t at = body;
            events.push_back("SetTarget " + CStr(c, at, next));
            break;
        }
        case 0x8C: {
            std::size_t at = body;
            events.push_back("GotoLabel " + CStr(c, at, next));
            break;
        }
        case 0x94: {
            Value obj = Pop();
            std::size_t size = U16(c, body);
            if (pc + size > end) throw MachineFault("with body runs past its block");
            // The body runs on a copy of the context, so the extra scope disappears afterwards.
            // Without an object the body still runs, with the scope unchanged.
            Context inner = cx;
            if (obj.type == Value::Obj) inner.scope.push_back(obj.o);
            Outcome out = Execute(pc, pc + size, inner);
            // A return inside the with body has to end the enclosing function too, not just this
            // block.
            if (out.returned) return out;
            pc += size;
            break;
        }
        case 0x96: {
            std::size_t at = body;
            // One Push can hold several values, each a type byte followed by its data, pushed in
            // the order they are stored.
            while (at < next) {
                std::uint8_t type = c[at++];
                switch (type) {
                case 0: Push(Value::Str(CStr(c, at, next))); break;
                case 2: {
                    Value v;
                    v.type = Value::Null;
                    Push(v);
                    break;
                }
                case 3: Push(Value()); break;
                case 4: Push(registers_[c.at(at++) & 3]); break;
                case 5: Push(Value::Boolean(c.at(at++) != 0)); break;
                case 6: {
                    if (at + 8 > next) throw MachineFault("truncated double");
                    // The high 32-bit half is stored first, each half little-endian: 1.0 is 00 00
                    // F0 3F 00 00 00 00. Swapping the halves would give a different number.
                    std::uint64_t hi = 0, lo = 0;
                    for (int k = 0; k < 4; ++k) hi |= static_cast<std::uint64_t>(c[at + k]) << (8 * k);
                    for (int k = 0; k < 4; ++k) lo |= static_cast<std::uint64_t>(c[at + 4 + k]) << (8 * k);
                    std::uint64_t bits = (hi << 32) | lo;
                    double d;
                    std::memcpy(&d, &bits, sizeof d);
                    Push(Value::Num(d));
                    at += 8;
                    break;
                }
                case 7: {
                    if (at + 4 > next) throw MachineFault("truncated integer");
                    std::uint32_t u = 0;
                    for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(c[at + k]) << (8 * k);
                    Push(Value::Num(static_cast<std::int32_t>(u)));
                    at += 4;
                    break;
                }
                default: throw MachineFault("unsupported push type " + std::to_string(type));
                }
            }
            break;
        }
        case 0x99: branch(next); break;
        case 0x9D:
            // The condition is popped whether or not the branch is taken, so both paths go on with
            // the same stack depth.
            if (ToBoolean(Pop())) branch(next);
            break;
        case 0x9A: {
            std::string target = ToString(Pop());
            std::string url = ToString(Pop());
            events.push_back("GetURL2 " + url + " " + target + " " + std::to_string(c.at(body)));
            break;
        }
        case 0x9B: {
            // The operand holds the name, the parameter count, the parameter names and the body
            // size; the body itself follows the action, starting at pc.
            std::size_t at = body;
            std::string name = CStr(c, at, next);
            auto fn = std::make_shared<Function>();
            unsigned n = U16(c, at);
            at += 2;
            for (unsigned k = 0; k < n; ++k) fn->params.push_back(CStr(c, at, next));
            std::size_t size = U16(c, at);
            fn->start = pc;
            fn->end = pc + size;
            if (fn->end > end) throw MachineFault("function body runs past its block");
            // Copying the chain keeps the enclosing activation objects alive after their function
            // has returned.
            fn->scope = cx.scope;
            auto o = Make();
            o->fn = fn;
            o->Set("prototype", Value::Of(Make()));
            // An unnamed function is an expression and leaves its value on the stack. A named one
            // is stored in the innermost scope and pushes nothing.
            if (name.empty()) {
                Push(Value::Of(o));
            } else {
                cx.scope.back()->Set(name, Value::Of(o));
            }
            // Defining a function must not run it, so execution resumes after the body.
            pc = fn->end;
            break;
        }
        case 0x9E: events.push_back("Call " + ToString(Pop())); break;
        case 0x9F: {
            std::string frame = ToString(Pop());
            events.push_back("GotoFrame2 " + frame + ((c.at(body) & 1) ? " play" : " stop"));
            break;
        }
        default: {
            // Unknown opcodes stop the run instead of being skipped, so a test cannot pass with an
            // action that was never carried out.
            char buf[48];
            std::snprintf(buf, sizeof buf, "unsupported action 0x%02X", op);
            throw MachineFault(buf);
        }
        }
    }
    return {};
}

}  // namespace TolvTesting
