#include "framework/string_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/text_string.h"

namespace TolvWorkFlow {

namespace {

constexpr std::int32_t kFormatMargin = 10;    // the block needs this much beyond the estimate...
constexpr std::int32_t kFormatReserve = 110;  // ...and grows to this much beyond it

// The size estimate is 32-bit int arithmetic that wraps, as the host's does.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t Max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

// A va_list wrapped so that it can be passed by reference on every ABI.
struct ValueCursor {
    std::va_list values;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from p on, wrapping like an int accumulator; p is left after them.
std::int32_t ReadNumber(const char*& p) {
    std::int32_t value = 0;
    while (IsDigit(*p)) {
        value = WrapAdd(static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 10u), *p - '0');
        ++p;
    }
    return value;
}

// The dialect's conversion characters: the one list of them. Uppercase "E"
// is not among them (while "G" and "X" are).
constexpr struct {
    char letter;
    FormatClass kind;
} kConversions[] = {
    {'c', FormatClass::Character}, {'C', FormatClass::Character}, {'s', FormatClass::Text},
    {'S', FormatClass::Text},      {'d', FormatClass::Integer},   {'i', FormatClass::Integer},
    {'o', FormatClass::Integer},   {'u', FormatClass::Integer},   {'x', FormatClass::Integer},
    {'X', FormatClass::Integer},   {'p', FormatClass::Pointer},   {'e', FormatClass::Floating},
    {'g', FormatClass::Floating},  {'G', FormatClass::Floating},  {'f', FormatClass::Fixed},
    {'n', FormatClass::Count},
};

// kConversions by character, for a lookup of one load: -1 for a character
// that is not a conversion.
struct ClassTable {
    signed char kind[256];
};
constexpr ClassTable MakeClassTable() {
    ClassTable table{};
    for (signed char& kind : table.kind) kind = -1;
    for (const auto& known : kConversions)
        table.kind[static_cast<unsigned char>(known.letter)] = static_cast<signed char>(known.kind);
    return table;
}
constexpr ClassTable kClassTable = MakeClassTable();

// The class of conversion character c; false for any other character.
bool ClassOf(char c, FormatClass& kind) {
    const signed char found = kClassTable.kind[static_cast<unsigned char>(c)];
    if (found < 0) return false;
    kind = static_cast<FormatClass>(found);
    return true;
}

// Takes the value of out's conversion from cursor: the one place that reads
// a converted value, so each is read once and as the type it is.
void TakeValue(FormatConversion& out, ValueCursor& cursor) {
    FormatValue& v = out.value;
    out.cConversion = out.conversion;
    switch (out.kind) {
    case FormatClass::Character:
        out.cConversion = 'c';
        v.kind = FormatValue::Int;
        v.i = va_arg(cursor.values, int);
        break;
    case FormatClass::Text: {
        out.cConversion = 's';
        v.kind = FormatValue::Text;
        const char* item = va_arg(cursor.values, const char*);
        // Spelled out rather than left to the C library, which differs on
        // null; the estimate counts these 6 characters too.
        v.text = item == nullptr ? "(null)" : item;
        break;
    }
    case FormatClass::Integer:
        if (out.prefix == FormatSizePrefix::I64) {
            out.lengthModifier = "ll";
            v.kind = FormatValue::LongLong;
            v.ll = va_arg(cursor.values, long long);
        } else {
            if (out.prefix == FormatSizePrefix::h) out.lengthModifier = "h";
            v.kind = FormatValue::Int;
            v.i = va_arg(cursor.values, int);
        }
        break;
    case FormatClass::Pointer:
        // A pointer: one 32-bit slot on the host's target, read as what it is.
        v.kind = FormatValue::Pointer;
        v.pointer = out.prefix == FormatSizePrefix::I64
                        ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(va_arg(cursor.values, long long)))
                        : va_arg(cursor.values, void*);
        break;
    case FormatClass::Floating:
    case FormatClass::Fixed:
        v.kind = FormatValue::Double;
        v.d = va_arg(cursor.values, double);
        break;
    case FormatClass::Count:
        // Takes its pointer and stores nothing: no format may write into memory.
        (void)va_arg(cursor.values, void*);
        break;
    }
}

// p is just after the "%". False for an unknown conversion character or a
// format that ends inside the conversion.
bool ParseConversion(const char* p, ValueCursor& cursor, FormatConversion& out) {
    for (;; ++p) {
        switch (*p) {
        case '#':
            out.alternate = true;
            out.alternateCount = WrapAdd(out.alternateCount, 1);
            continue;
        case '*': out.width = va_arg(cursor.values, int); continue;
        case '-': out.leftAlign = true; continue;
        case '+': out.plusSign = true; continue;
        case '0': out.zeroPad = true; continue;
        case ' ': out.spaceSign = true; continue;
        default: break;
        }
        break;
    }
    // A width from "*" of zero still lets digits follow ("%*5d" with 0 is width 5).
    if (out.width == 0) out.width = ReadNumber(p);
    if (*p == '.') {
        out.hasPrecision = true;
        ++p;
        if (*p == '*') {
            out.precision = va_arg(cursor.values, int);
            ++p;
        } else {
            out.precision = ReadNumber(p);
        }
    }
    if (std::strncmp(p, "I64", 3) == 0) {
        out.prefix = FormatSizePrefix::I64;
        p += 3;
    } else {
        static constexpr struct {
            char letter;
            FormatSizePrefix prefix;
        } kOneLetterPrefixes[] = {{'F', FormatSizePrefix::F},
                                  {'L', FormatSizePrefix::L},
                                  {'N', FormatSizePrefix::N},
                                  {'h', FormatSizePrefix::h},
                                  {'l', FormatSizePrefix::l}};
        for (const auto& known : kOneLetterPrefixes) {
            if (*p == known.letter) {
                out.prefix = known.prefix;
                ++p;
                break;
            }
        }
    }
    if (!ClassOf(*p, out.kind)) return false;
    out.conversion = *p;
    out.next = p + 1;
    TakeValue(out, cursor);
    return true;
}

// 10^0 ... 10^22, every one exact in a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A double's exact decimal expansion has at most 1074 digits after the
// point and 767 significant ones: at this precision or beyond, "e", "f" and
// "g" round nothing, and more precision only appends zeros.
constexpr std::int32_t kExactPrecision = 1100;

// Characters of "%.*f" of value at precision q >= 0, as the C library counts
// them. Values below 10^15 are counted from their integer digits; only one
// that lies within about half a unit of the last decimal below a power of
// ten (where rounding may carry into one more digit) is formatted to know.
std::int64_t FixedLength(double value, std::int32_t q) {
    const double magnitude = std::fabs(value);
    if (std::isfinite(value) && magnitude < 1e15) {
        int digits = 1;
        while (magnitude >= kPowersOfTen[digits]) ++digits;
        // Exact where it matters (Sterbenz); elsewhere at least 5.
        const double gap = kPowersOfTen[digits] - magnitude;
        const double half = q < 23 ? 0.5 / kPowersOfTen[q] : 0.0;
        bool known = true;
        if (gap < half / 2)
            ++digits;  // rounds up to the power of ten
        else if (gap <= half * 2)
            known = false;
        if (known) return (std::signbit(value) ? 1 : 0) + digits + (q > 0 ? 1 + static_cast<std::int64_t>(q) : 0);
    }
    const std::int32_t exact = q < kExactPrecision ? q : kExactPrecision;
    std::int64_t length = std::snprintf(nullptr, 0, "%.*f", exact, value);
    if (length >= 0 && std::isfinite(value)) length += q - exact;
    return length;
}

// Length of a floating value as the estimate measures it: "%*.*f" with the
// precision raised by 6 (a negative result meaning the default 6) and the
// width as the C library reads it (a negative one aligns left). As there, a
// length past the largest 32-bit count is a refusal, measured as 0. Counted
// rather than formatted, so no scratch block is needed.
std::int32_t MeasureFixed(std::int32_t width, std::int32_t precision, double value) {
    std::int32_t q = WrapAdd(precision, 6);
    if (q < 0) q = 6;
    std::int64_t length = FixedLength(value, q);
    const std::int64_t w = width < 0 ? -static_cast<std::int64_t>(width) : width;
    if (w > length) length = w;
    return length < 0 || length > INT32_MAX ? 0 : static_cast<std::int32_t>(length);
}

// A text's length for the estimate. A text too long for a 32-bit size
// (with the room a String adds) cannot be held at all.
std::int32_t TextEstimate(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT32_MAX - 100 - 1))
        TolvOutOfMemory(static_cast<std::int64_t>(length) + 100 + 1);
    return static_cast<std::int32_t>(length);
}

// The estimated size of c, made from the value it read.
std::int32_t EstimateItem(const FormatConversion& c) {
    const std::int32_t w = c.width, p = c.precision;
    switch (c.kind) {
    case FormatClass::Character: return Max(2, w);
    case FormatClass::Text: return Max(Max(TextEstimate(c.value.text), 1), w);
    case FormatClass::Integer:
    case FormatClass::Pointer: return Max(32, WrapAdd(w, p));
    case FormatClass::Floating: return Max(128, WrapAdd(w, p));
    case FormatClass::Fixed: return MeasureFixed(w, p, c.value.d);
    case FormatClass::Count: return 0;
    }
    return 0;
}

// The C library's spelling of c: each flag once, width and precision always
// passed as "*" values.
void BuildConversionText(const FormatConversion& c, char* conversionText) {
    char* out = conversionText;
    *out++ = '%';
    if (c.leftAlign) *out++ = '-';
    if (c.plusSign) *out++ = '+';
    if (c.spaceSign) *out++ = ' ';
    if (c.alternate) *out++ = '#';
    if (c.zeroPad) *out++ = '0';
    *out++ = '*';
    if (c.hasPrecision) {
        *out++ = '.';
        *out++ = '*';
    }
    for (const char* m = c.lengthModifier; *m != 0; ++m) *out++ = *m;
    *out++ = c.cConversion;
    *out = 0;
}

template <typename Value>
int PutValue(char* out, std::size_t room, const char* conversionText, const FormatConversion& c, Value value) {
    return c.hasPrecision ? std::snprintf(out, room, conversionText, c.width, c.precision, value)
                          : std::snprintf(out, room, conversionText, c.width, value);
}

// snprintf of c's value (width and precision as c holds them) into out.
int PutItem(char* out, std::size_t room, const FormatConversion& c) {
    char conversionText[24];
    BuildConversionText(c, conversionText);
    switch (c.value.kind) {
    case FormatValue::Int: return PutValue(out, room, conversionText, c, c.value.i);
    case FormatValue::LongLong: return PutValue(out, room, conversionText, c, c.value.ll);
    case FormatValue::Double: return PutValue(out, room, conversionText, c, c.value.d);
    case FormatValue::Text: return PutValue(out, room, conversionText, c, c.value.text);
    case FormatValue::Pointer: return PutValue(out, room, conversionText, c, c.value.pointer);
    case FormatValue::None: break;
    }
    if (room > 0) out[0] = 0;
    return 0;
}

// Decimal digits of magnitude, with a leading minus when negative, at out
// (room bytes, room >= 1); answers the characters the number needs.
std::int64_t PutDecimal(char* out, std::size_t room, bool negative, unsigned long long magnitude) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    const std::size_t fits = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
    for (std::size_t k = 0; k < fits; ++k) out[k] = digits[n - 1 - k];
    out[fits] = 0;
    return n;
}

// The write of a conversion without flags, width or precision, where the C
// library's rules are plain: a text as it is, a decimal number. False where
// it does not apply.
bool WritePlainItem(char* out, std::size_t room, const FormatConversion& c, std::int64_t& written) {
    if (c.leftAlign || c.plusSign || c.spaceSign || c.alternate || c.zeroPad || c.width != 0 || c.hasPrecision)
        return false;
    if (c.value.kind == FormatValue::Text) {
        const char* text = c.value.text;
        std::size_t n = 0;
        while (n + 1 < room && text[n] != 0) {
            out[n] = text[n];
            ++n;
        }
        out[n] = 0;
        written = static_cast<std::int64_t>(n) + (text[n] != 0 ? 1 : 0);  // more than fits is enough to say
        return true;
    }
    if (c.lengthModifier[0] == 'h') return false;
    if (c.cConversion == 'd' || c.cConversion == 'i') {
        const long long v = c.value.kind == FormatValue::LongLong ? c.value.ll : c.value.i;
        const unsigned long long magnitude =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        written = PutDecimal(out, room, v < 0, magnitude);
        return true;
    }
    if (c.cConversion == 'u') {
        const unsigned long long v = c.value.kind == FormatValue::LongLong ? static_cast<unsigned long long>(c.value.ll)
                                                                           : static_cast<unsigned int>(c.value.i);
        written = PutDecimal(out, room, false, v);
        return true;
    }
    return false;
}

// Width and precision as the C library is to get them for a write with
// visible characters of room: a negative "*" width aligns left and a
// negative "*" precision is none, as there; then each is cut to what can
// still change the visible characters, so that no call writes (or counts)
// much more than the room. The visible characters are exactly those of the
// uncut conversion.
void FitToRoom(FormatConversion& c, std::int64_t visible) {
    std::int64_t width = c.width;
    if (width < 0) {
        c.leftAlign = true;
        width = -width;
    }
    if (c.hasPrecision && c.precision < 0) c.hasPrecision = false;

    // Precision: integers show it all as leading zeros, floating values
    // round nothing past kExactPrecision and only add zeros.
    std::int64_t precision = c.precision, cutPrecision = precision;
    bool showsWholePrecision = false;
    if (c.hasPrecision) {
        switch (c.kind) {
        case FormatClass::Integer:
        case FormatClass::Pointer:
            if (precision > visible + 32) cutPrecision = visible + 32;
            showsWholePrecision = true;
            break;
        case FormatClass::Floating:
        case FormatClass::Fixed: {
            const std::int64_t enough = visible > kExactPrecision ? visible : kExactPrecision;
            if (precision > enough) cutPrecision = enough;
            // "g" drops the trailing zeros unless "#" keeps them.
            showsWholePrecision = c.kind == FormatClass::Fixed || c.cConversion == 'e' || c.alternate;
            break;
        }
        default: break;  // a text's precision only cuts it
        }
        c.precision = static_cast<std::int32_t>(cutPrecision);
    }

    // Width: padding beyond the visible characters cannot be seen. The
    // padding is computed against the uncut item's length.
    if (width > visible) {
        FormatConversion bare = c;
        bare.width = 0;
        const std::int64_t cutLength = PutItem(nullptr, 0, bare);
        if (cutLength < 0) {
            width = 0;
        } else {
            const std::int64_t length = cutLength + (showsWholePrecision ? precision - cutPrecision : 0);
            const std::int64_t padding = width > length ? width - length : 0;
            width = cutLength + (padding < visible ? padding : visible);
            if (padding == 0) width = 0;
        }
    }
    c.width = static_cast<std::int32_t>(width > INT32_MAX ? INT32_MAX : width);
}

// Writes one conversion at out (room bytes, room >= 2). Answers the
// characters the item needs, which may exceed room - 1.
std::int64_t WriteItem(char* out, std::size_t room, const FormatConversion& parsed) {
    if (parsed.value.kind == FormatValue::None) return 0;  // "%n"
    std::int64_t written = 0;
    if (WritePlainItem(out, room, parsed, written)) return written;
    FormatConversion c = parsed;
    FitToRoom(c, static_cast<std::int64_t>(room) - 1);
    written = PutItem(out, room, c);
    if (written < 0) {  // the C library refused
        out[0] = 0;
        return 0;
    }
    return written;
}

// Copies the literal characters from p up to end ("%%" as one "%") to
// block from at, stopping at last; answers where the next character goes.
std::int64_t CopyLiteral(const char* p, const char* end, char* block, std::int64_t at, std::int64_t last) {
    while (p < end && at < last) {
        block[at++] = *p;
        p += *p == '%' ? 2 : 1;
    }
    return at;
}

}  // namespace

FormatPlan::~FormatPlan() {
    if (conversions_ != reinterpret_cast<FormatConversion*>(inline_)) std::free(conversions_);
}

FormatConversion& FormatPlan::NextSlot() {
    if (count_ == room_) {
        const std::size_t room = room_ * 2;
        const std::size_t size = room * sizeof(FormatConversion);
        void* grown = std::malloc(size);
        if (grown == nullptr) TolvOutOfMemory(static_cast<std::int64_t>(size));
        std::memcpy(grown, conversions_, count_ * sizeof(FormatConversion));
        if (conversions_ != reinterpret_cast<FormatConversion*>(inline_)) std::free(conversions_);
        conversions_ = static_cast<FormatConversion*>(grown);
        room_ = room;
    }
    return *new (conversions_ + count_) FormatConversion();
}

bool FormatPlan::Read(const char* format, std::va_list values) {
    if (format == nullptr) return false;
    format_ = format;
    ValueCursor cursor;
    va_copy(cursor.values, values);
    std::int32_t total = 0;
    bool understood = true;
    for (const char* p = format; *p != 0;) {
        if (*p != '%') {
            total = WrapAdd(total, 1);
            ++p;
            continue;
        }
        if (p[1] == '%') {
            total = WrapAdd(total, 1);
            p += 2;
            continue;
        }
        FormatConversion& c = NextSlot();
        c.start = p;
        if (!ParseConversion(p + 1, cursor, c)) {
            understood = false;
            break;
        }
        total = WrapAdd(total, WrapAdd(c.alternateCount, c.alternateCount));
        total = WrapAdd(total, EstimateItem(c));
        ++count_;
        p = c.next;
    }
    va_end(cursor.values);
    if (!understood) {
        count_ = 0;
        format_ = nullptr;
        return false;
    }
    estimate_ = total;
    return true;
}

bool FormatPlan::NeedsGrowth(std::int32_t capacity) const { return capacity < WrapAdd(estimate_, kFormatMargin); }

std::int32_t FormatPlan::GrownCapacity() const {
    const std::int64_t grown = static_cast<std::int64_t>(estimate_) + kFormatReserve;
    return grown > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(grown);
}

// Literal characters are copied, each conversion handed to the C library's
// snprintf in its own dialect (plain texts and decimals are copied and
// converted here), bounded by what is left of the block, so no width,
// precision or text can write past it, and with width and precision cut to
// what can still be seen there, so none costs more.
void FormatPlan::Write(char* block, std::int32_t capacity) const {
    const std::int64_t last = capacity - 1;  // room for characters
    std::int64_t at = 0;
    const char* p = format_ == nullptr ? "" : format_;
    for (std::size_t k = 0; k < count_ && at < last; ++k) {
        const FormatConversion& c = conversions_[k];
        at = CopyLiteral(p, c.start, block, at, last);
        if (at >= last) break;
        at += WriteItem(block + at, static_cast<std::size_t>(last - at + 1), c);
        if (at > last) at = last;
        p = c.next;
    }
    if (at < last) at = CopyLiteral(p, p + std::strlen(p), block, at, last);
    block[at] = 0;
}

}  // namespace TolvWorkFlow
