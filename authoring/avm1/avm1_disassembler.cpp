// Listing of AVM1 action bytes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "authoring/avm1/avm1_compiler.h"
#include "authoring/avm1/avm1_opcodes.h"

namespace tolv::avm1 {

namespace {
// Turns raw AVM1 action bytes into an indented text listing, one action per line. A first pass
// walks the records linearly to give every in-range branch target a label, and a second pass
// decodes each record and recurses into function and with bodies. Both passes split records
// through the same header check, and payload fields are read by a bounded reader that remembers
// failure instead of throwing. Damage therefore appears as text in the listing. The opcode table
// supplies the names as well as the versions behind the "needs SWF" notes.
struct OpInfo {
    std::uint8_t code;
    const char* name;
    int version;  // first SWF version that has it
};

// The search is linear, so the order of entries is free. A code absent from here is listed as
// "Unknown 0xNN" and its payload is not decoded.
constexpr OpInfo kOps[] = {
    {kEnd, "End", 1},
    {kNextFrame, "NextFrame", 3},
    {kPrevFrame, "PrevFrame", 3},
    {kPlay, "Play", 3},
    {kStop, "Stop", 3},
    {kToggleQuality, "ToggleQuality", 3},
    {kStopSounds, "StopSounds", 3},
    {kAdd, "Add", 4},
    {kSubtract, "Subtract", 4},
    {kMultiply, "Multiply", 4},
    {kDivide, "Divide", 4},
    {kEquals, "Equals", 4},
    {kLess, "Less", 4},
    {kAnd, "And", 4},
    {kOr, "Or", 4},
    {kNot, "Not", 4},
    {kStringEquals, "StringEquals", 4},
    {kStringLength, "StringLength", 4},
    {kStringExtract, "StringExtract", 4},
    {kPop, "Pop", 4},
    {kToInteger, "ToInteger", 4},
    {kGetVariable, "GetVariable", 4},
    {kSetVariable, "SetVariable", 4},
    {kSetTarget2, "SetTarget2", 4},
    {kStringAdd, "StringAdd", 4},
    {kGetProperty, "GetProperty", 4},
    {kSetProperty, "SetProperty", 4},
    {kCloneSprite, "CloneSprite", 4},
    {kRemoveSprite, "RemoveSprite", 4},
    {kTrace, "Trace", 4},
    {kStartDrag, "StartDrag", 4},
    {kEndDrag, "EndDrag", 4},
    {kStringLess, "StringLess", 4},
    {kThrow, "Throw", 7},
    {kCastOp, "CastOp", 7},
    {kImplementsOp, "ImplementsOp", 7},
    {kRandomNumber, "RandomNumber", 4},
    {kMBStringLength, "MBStringLength", 4},
    {kCharToAscii, "CharToAscii", 4},
    {kAsciiToChar, "AsciiToChar", 4},
    {kGetTime, "GetTime", 4},
    {kMBStringExtract, "MBStringExtract", 4},
    {kMBCharToAscii, "MBCharToAscii", 4},
    {kMBAsciiToChar, "MBAsciiToChar", 4},
    {kDelete, "Delete", 5},
    {kDelete2, "Delete2", 5},
    {kDefineLocal, "DefineLocal", 5},
    {kCallFunction, "CallFunction", 5},
    {kReturn, "Return", 5},
    {kModulo, "Modulo", 5},
    {kNewObject, "NewObject", 5},
    {kDefineLocal2, "DefineLocal2", 5},
    {kInitArray, "InitArray", 5},
    {kInitObject, "InitObject", 5},
    {kTypeOf, "TypeOf", 5},
    {kTargetPath, "TargetPath", 5},
    {kEnumerate, "Enumerate", 5},
    {kAdd2, "Add2", 5},
    {kLess2, "Less2", 5},
    {kEquals2, "Equals2", 5},
    {kToNumber, "ToNumber", 5},
    {kToString, "ToString", 5},
    {kPushDuplicate, "PushDuplicate", 5},
    {kStackSwap, "StackSwap", 5},
    {kGetMember, "GetMember", 5},
    {kSetMember, "SetMember", 5},
    {kIncrement, "Increment", 5},
    {kDecrement, "Decrement", 5},
    {kCallMethod, "CallMethod", 5},
    {kNewMethod, "NewMethod", 5},
    {kInstanceOf, "InstanceOf", 6},
    {kEnumerate2, "Enumerate2", 6},
    {kBitAnd, "BitAnd", 5},
    {kBitOr, "BitOr", 5},
    {kBitXor, "BitXor", 5},
    {kBitLShift, "BitLShift", 5},
    {kBitRShift, "BitRShift", 5},
    {kBitURShift, "BitURShift", 5},
    {kStrictEquals, "StrictEquals", 6},
    {kGreater, "Greater", 6},
    {kStringGreater, "StringGreater", 6},
    {kExtends, "Extends", 7},
    {kGotoFrame, "GotoFrame", 3},
    {kGetURL, "GetURL", 3},
    {kStoreRegister, "StoreRegister", 5},
    {kConstantPool, "ConstantPool", 5},
    {kWaitForFrame, "WaitForFrame", 3},
    {kSetTarget, "SetTarget", 3},
    {kGotoLabel, "GotoLabel", 3},
    {kWaitForFrame2, "WaitForFrame2", 4},
    {kDefineFunction2, "DefineFunction2", 7},
    {kTry, "Try", 7},
    {kWith, "With", 5},
    {kPush, "Push", 4},
    {kJump, "Jump", 4},
    {kGetURL2, "GetURL2", 4},
    {kDefineFunction, "DefineFunction", 5},
    {kIf, "If", 4},
    {kCall, "Call", 4},
    {kGotoFrame2, "GotoFrame2", 4},
};

// The result points into the static table, so it stays valid for the whole run; null means the
// code has no entry.
const OpInfo* FindOp(std::uint8_t code) {
    for (const OpInfo& op : kOps)
        if (op.code == code) return &op;
    return nullptr;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative, pass the c
    // < 0x20 test and be escaped. Here they are copied through unchanged, so multi-byte text
    // survives.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                // Control bytes without a short escape become two hex digits, for example 0x0B
                // gives \x0B.
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Shortest text that reads back as the same double; always shows that it
// is not an integer push (a '.' or an exponent or a name).
std::string FormatDouble(double v) {
    // NaN has to be caught before the loop below, because it compares unequal to itself and no
    // precision would ever match.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[40];
    // Tries one significant digit, then two, and so on until the text parses back to v. Seventeen
    // digits are enough for any IEEE double, so the last try always round-trips.
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string s = buf;
    // 3.0 prints as "3" and becomes "3.0", while 100.0 prints as "1e+02" and is left alone because
    // it has an exponent.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Holds the state of one listing. Labels, printed offsets and output text accumulate in the
// members, so each instance is meant for a single Run.
class Lister {
public:
    Lister(const std::vector<std::uint8_t>& b, int version) : b_(b), version_(version) {}

    std::string Run() {
        // Labels must exist before any line is written, since a forward branch names a label that
        // is only printed further down.
        CollectTargets();
        std::size_t i = 0;
        Block(i, b_.size(), 0);
        for (const auto& [offset, name] : labels_) {
            // Block records each label it prints. One left over was never met as a record start,
            // for instance a branch into the middle of another action's payload, and is noted here
            // so that the name used by the branch is still explained.
            if (!printed_.count(offset)) {
                out_ += "; " + name + " (offset " + std::to_string(offset) + ") is not the start of an action\n";
            }
        }
        return out_;
    }

private:
    // Cursor over the payload of one record. A read that would cross end clears ok, moves pos to
    // end and yields 0, so callers can read several fields in a row and test ok once afterwards.
    // The flag is never set back to true.
    struct Reader {
        const std::vector<std::uint8_t>& b;
        std::size_t pos;
        std::size_t end;
        bool ok = true;
        std::uint8_t U8() {
            if (pos + 1 > end) return Bad();
            return b[pos++];
        }
        unsigned U16() {
            if (pos + 2 > end) return Bad();
            // Little-endian: the bytes 34 12 give 0x1234.
            unsigned v = b[pos] | (b[pos + 1] << 8);
            pos += 2;
            return v;
        }
        std::uint32_t U32() {
            if (pos + 4 > end) return Bad();
            std::uint32_t v = 0;
            // The cast comes before the shift so that a top byte of 0x80 or more is not shifted
            // into the sign bit of an int.
            for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(b[pos + k]) << (8 * k);
            pos += 4;
            return v;
        }
        std::string Str() {
            std::string s;
            while (true) {
                // A string needs its terminating zero inside the payload. Without one the read
                // fails, though the bytes gathered so far are still returned.
                if (pos >= end) {
                    Bad();
                    return s;
                }
                char c = static_cast<char>(b[pos++]);
                if (c == 0) return s;
                s += c;
            }
        }
        std::uint8_t Bad() {
            ok = false;
            pos = end;
            return 0;
        }
    };

    // Header of the action at pos: code, payload start, payload end.
    bool Header(std::size_t pos, std::size_t end, std::uint8_t& code, std::size_t& body, std::size_t& next) const {
        if (pos >= end) return false;
        code = b_[pos];
        // Codes below 0x80 are a single byte with no length field, so the payload is empty and the
        // next action follows directly.
        if (code < 0x80) {
            body = next = pos + 1;
            return true;
        }
        if (pos + 3 > end) return false;
        // The length counts only the payload, not the three header bytes. With a length of 2 at
        // pos 10, body is 13 and next is 15.
        std::size_t len = b_[pos + 1] | (b_[pos + 2] << 8);
        body = pos + 3;
        next = body + len;
        // Refusing a payload that runs past end is what lets Reader index the bytes up to next
        // without checking the vector size. The outputs are meaningful only when this returns
        // true.
        return next <= end;
    }

    // Stops quietly at the first record that does not fit; Block reports the damage when it gets
    // there.
    void CollectTargets() {
        std::size_t pos = 0;
        std::set<std::size_t> targets;
        std::uint8_t code;
        std::size_t body, next;
        while (Header(pos, b_.size(), code, body, next)) {
            if ((code == kJump || code == kIf) && next - body == 2) {
                // The offset is signed and counts from the end of the branch record. The bytes F6
                // FF mean -10, so a branch whose next is 15 targets offset 5.
                auto off = static_cast<std::int16_t>(b_[body] | (b_[body + 1] << 8));
                long t = static_cast<long>(next) + off;
                // A target before the first byte gets no label; Block then prints it as a plain
                // "offset" with the negative number.
                if (t >= 0) targets.insert(static_cast<std::size_t>(t));
            }
            pos = next;  // function and with bodies follow inline
        }
        int n = 1;
        // The set is sorted, so L1 is the lowest target in the stream, whichever branch mentions
        // it first.
        for (std::size_t t : targets) labels_[t] = "L" + std::to_string(n++);
    }

    void Line(int indent, const std::string& text) {
        out_.append(static_cast<std::size_t>(indent) * 2, ' ');
        out_ += text;
        out_ += '\n';
    }

    // Lists the actions from pos up to end, which must not exceed the size of the bytes. On return
    // pos equals end, even after an error, and callers rely on this to carry on behind a nested
    // body. An End action is listed like any other and does not stop the loop.
    void Block(std::size_t& pos, std::size_t end, int indent) {
        while (pos < end) {
            auto lab = labels_.find(pos);
            if (lab != labels_.end()) {
                printed_.insert(pos);
                out_.append(static_cast<std::size_t>(indent) * 2, ' ');
                out_ += lab->second + ":\n";
            }
            std::uint8_t code;
            std::size_t body, next;
            // Here end is the end of the current block, so an action inside a function body that
            // reaches beyond that body is also reported as truncated.
            if (!Header(pos, end, code, body, next)) {
                Line(indent, "; error: truncated action at offset " + std::to_string(pos));
                pos = end;
                return;
            }
            const OpInfo* info = FindOp(code);
            std::string text;
            if (!info) {
                char buf[48];
                std::snprintf(buf, sizeof buf, "Unknown 0x%02X", code);
                text = buf;
                if (code >= 0x80) text += " (" + std::to_string(next - body) + " bytes)";
                Line(indent, text);
                pos = next;
                continue;
            }
            text = info->name;
            // Limited to this record's own payload. Bytes left over after the known fields are
            // ignored, because the loop moves on by next and not by the reader's position.
            Reader r{b_, body, next};
            std::size_t nestedSize = 0;
            bool nested = false;
            switch (code) {
            case kPush: {
                std::string values;
                // Each pass consumes at least the type byte or clears ok, so the loop ends on any
                // input.
                while (r.ok && r.pos < next) {
                    if (!values.empty()) values += ", ";
                    values += PushValueText(r);
                }
                text += " " + values;
                break;
            }
            case kGotoFrame: text += " " + std::to_string(r.U16()); break;
            case kGetURL: {
                // Both strings are read into locals first, since the operands of + have no fixed
                // evaluation order and the two reads could otherwise swap.
                std::string url = r.Str();
                std::string target = r.Str();
                text += " " + Quote(url) + " " + Quote(target);
                break;
            }
            case kStoreRegister: text += " " + std::to_string(r.U8()); break;
            case kConstantPool: {
                unsigned n = r.U16();
                // Testing r.ok stops a damaged count early: a count of 65535 with two strings
                // present ends at the third read.
                for (unsigned k = 0; k < n && r.ok; ++k) text += (k ? ", " : " ") + Quote(r.Str());
                break;
            }
            case kWaitForFrame: {
                unsigned frame = r.U16();
                unsigned skip = r.U8();
                text += " " + std::to_string(frame) + " skip " + std::to_string(skip);
                break;
            }
            case kWaitForFrame2: text += " skip " + std::to_string(r.U8()); break;
            case kSetTarget:
            case kGotoLabel: text += " " + Quote(r.Str()); break;
            case kJump:
            case kIf: {
                auto off = static_cast<std::int16_t>(r.U16());
                long t = static_cast<long>(next) + off;
                // The lookup can miss, for a negative target or a payload that is not exactly two
                // bytes long, and the raw offset is shown instead.
                auto it = t >= 0 ? labels_.find(static_cast<std::size_t>(t)) : labels_.end();
                text += " " + (it != labels_.end() ? it->second : "offset " + std::to_string(t));
                break;
            }
            case kGetURL2: {
                unsigned f = r.U8();
                // The low two bits are one field holding the method, so they are compared as a
                // value, whereas the load flags are tested singly. A method of 0 prints nothing.
                if ((f & 3) == kUrlMethodGet) text += " GET";
                if ((f & 3) == kUrlMethodPost) text += " POST";
                if ((f & 3) == 3) text += " method=3";
                if (f & kUrlLoadTarget) text += " loadTarget";
                if (f & kUrlLoadVariables) text += " loadVariables";
                break;
            }
            case kGotoFrame2: {
                unsigned f = r.U8();
                text += (f & 1) ? " play" : " stop";
                // The extra 16-bit field is read only when bit 1 is set.
                if (f & 2) text += " sceneBias " + std::to_string(r.U16());
                break;
            }
            case kWith:
                // The size describes code that follows the record and is not part of its length,
                // so it is only remembered here and used once the header line is out.
                nestedSize = r.U16();
                nested = true;
                text += " {";
                break;
            case kDefineFunction: {
                std::string name = r.Str();
                unsigned n = r.U16();
                std::string params;
                for (unsigned k = 0; k < n && r.ok; ++k) params += (k ? ", " : "") + r.Str();
                nestedSize = r.U16();
                nested = true;
                text += " " + Quote(name) + " (" + params + ") {";
                break;
            }
            case kDefineFunction2: {
                std::string name = r.Str();
                unsigned n = r.U16();
                unsigned regs = r.U8();
                unsigned flags = r.U16();
                std::string params;
                for (unsigned k = 0; k < n && r.ok; ++k) {
                    // Each parameter is a register byte followed by its name. Reading the byte in
                    // its own statement guarantees that order.
                    unsigned reg = r.U8();
                    params += (k ? ", " : "") + ("r" + std::to_string(reg) + ":") + r.Str();
                }
                nestedSize = r.U16();
                nested = true;
                char buf[64];
                std::snprintf(buf, sizeof buf, " registers %u flags 0x%04X {", regs, flags);
                text += " " + Quote(name) + " (" + params + ")" + buf;
                break;
            }
            default:
                if (next > body) text += " (" + std::to_string(next - body) + " bytes)";
                break;
            }
            // Checked before the text is written, so a half-decoded action never reaches the
            // listing. The rest of the current block is skipped.
            if (!r.ok) {
                Line(indent, "; error: malformed " + std::string(info->name) + " at offset " + std::to_string(pos));
                pos = end;
                return;
            }
            if (info->version > version_) text += "  ; needs SWF " + std::to_string(info->version);
            Line(indent, text);
            pos = next;
            if (nested) {
                // pos already stands behind the record. If that is 20 and the body size is 12, the
                // body covers 20 to 31 and listing resumes at 32 after the closing brace.
                std::size_t nestedEnd = pos + nestedSize;
                if (nestedEnd > end) {
                    Line(indent + 1, "; error: body runs past the end of its block");
                    pos = end;
                    return;
                }
                Block(pos, nestedEnd, indent + 1);
                Line(indent, "}");
            }
        }
    }

    std::string PushValueText(Reader& r) {
        std::uint8_t type = r.U8();
        switch (type) {
        case kPushString: return Quote(r.Str());
        case kPushFloat: {
            std::uint32_t bits = r.U32();
            float f;
            // Copies the bit pattern; a value conversion would turn the bits into a number of that
            // magnitude.
            std::memcpy(&f, &bits, sizeof f);
            // The float is widened before formatting, so the digits are those of the double: 0.1f
            // lists as 0.10000000149011612f. The suffix tells it from a double push.
            return FormatDouble(f) + "f";
        }
        case kPushNull: return "null";
        case kPushUndefined: return "undefined";
        case kPushRegister: return "r:" + std::to_string(r.U8());
        case kPushBoolean: return r.U8() ? "true" : "false";
        case kPushDouble: {
            // The high 32-bit word is stored first, each word little-endian. 1.0 is 00 00 F0 3F 00
            // 00 00 00, giving hi 0x3FF00000 and lo 0.
            std::uint64_t hi = r.U32();
            std::uint64_t lo = r.U32();
            std::uint64_t bits = (hi << 32) | lo;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return FormatDouble(d);
        }
        // Made signed before printing, so FF FF FF FF lists as -1.
        case kPushInteger: return std::to_string(static_cast<std::int32_t>(r.U32()));
        // Constants appear as their index; they are not looked up in a ConstantPool.
        case kPushConstant8: return "c:" + std::to_string(r.U8());
        case kPushConstant16: return "c:" + std::to_string(r.U16());
        // The size of an unknown type is not known, so the values after it cannot be found;
        // failing the reader makes Block report the whole record as malformed.
        default: r.Bad(); return "?";
        }
    }

    // A reference, not a copy: the caller's bytes must outlive the Lister.
    const std::vector<std::uint8_t>& b_;
    int version_;
    std::map<std::size_t, std::string> labels_;
    std::set<std::size_t> printed_;
    std::string out_;
};
}  // namespace

// Returns null for a code without a table entry, so callers must test before using the name.
const char* OpName(std::uint8_t code) {
    const OpInfo* op = FindOp(code);
    return op ? op->name : nullptr;
}

// The version only decides which lines get a "needs SWF" note; decoding is the same for every
// value.
std::string Disassemble(const std::vector<std::uint8_t>& actions, int swfVersion) {
    return Lister(actions, swfVersion).Run();
}

}  // namespace tolv::avm1
