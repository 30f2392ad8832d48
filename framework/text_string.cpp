#include "framework/text_string.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TolvWorkFlow {

namespace {

constexpr std::int32_t kSmallestBlock = 50;   // every constructed String has at least this
constexpr std::int32_t kAssignReserve = 100;  // extra bytes when an assignment outgrows the block
constexpr std::int32_t kFormatMargin = 10;    // Format needs this much beyond its estimate...
constexpr std::int32_t kFormatReserve = 110;  // ...and grows to this much beyond it

// Blocks come from the C heap shared with the host. A failed allocation ends
// the process (TolvOutOfMemory) rather than leave a null block behind.
char* NewZeroedBlock(std::int64_t size) {
    void* block = std::calloc(static_cast<std::size_t>(size), 1);
    if (block == nullptr) TolvOutOfMemory(size);
    return static_cast<char*>(block);
}

char* ResizeBlock(char* block, std::int64_t size) {
    void* resized = std::realloc(block, static_cast<std::size_t>(size));
    if (resized == nullptr) TolvOutOfMemory(size);
    return static_cast<char*>(resized);
}

// Characters before the terminator; null reads as empty. A text too long for
// a 32-bit length (with the reserve an assignment adds) cannot be held at all.
std::int32_t TextLength(const char* text) {
    if (text == nullptr) return 0;
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT32_MAX - kAssignReserve - 1))
        TolvOutOfMemory(static_cast<std::int64_t>(length) + kAssignReserve + 1);
    return static_cast<std::int32_t>(length);
}

// The size estimate is 32-bit int arithmetic that wraps, as the host's does.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t Max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

// A va_list wrapped so that it can be passed by reference on every ABI.
struct ValueCursor {
    std::va_list values;
};

enum class SizePrefix { None, I64, F, L, N, h, l };

// One conversion as the framework's dialect reads it. The estimate and the
// write both parse with ParseConversion, so they take the same values ("*"
// included) in the same order and agree on width and precision.
struct Conversion {
    bool leftAlign = false, plusSign = false, spaceSign = false, alternate = false, zeroPad = false;
    std::int32_t alternateCount = 0;  // each "#" adds 2 to the estimate
    std::int32_t width = 0;
    bool hasPrecision = false;
    std::int32_t precision = 0;
    SizePrefix prefix = SizePrefix::None;
    char conversion = 0;
    const char* next = nullptr;  // the character after the conversion
};

// Whether p points into the block of capacity bytes at block; compared as
// addresses, since p may belong to another object altogether.
bool LiesInside(const char* p, const char* block, std::int32_t capacity) {
    if (p == nullptr || block == nullptr || capacity <= 0) return false;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p), begin = reinterpret_cast<std::uintptr_t>(block);
    return at >= begin && at - begin < static_cast<std::uintptr_t>(capacity);
}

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

bool IsKnownConversion(char c) { return c != 0 && std::strchr("cCsSdioxXupegGfn", c) != nullptr; }

// p is just after the "%". False for an unknown conversion character or a
// format that ends inside the conversion.
bool ParseConversion(const char* p, ValueCursor& cursor, Conversion& out) {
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
        out.prefix = SizePrefix::I64;
        p += 3;
    } else {
        static constexpr struct {
            char letter;
            SizePrefix prefix;
        } kOneLetterPrefixes[] = {{'F', SizePrefix::F},
                                  {'L', SizePrefix::L},
                                  {'N', SizePrefix::N},
                                  {'h', SizePrefix::h},
                                  {'l', SizePrefix::l}};
        for (const auto& known : kOneLetterPrefixes) {
            if (*p == known.letter) {
                out.prefix = known.prefix;
                ++p;
                break;
            }
        }
    }
    if (!IsKnownConversion(*p)) return false;
    out.conversion = *p;
    out.next = p + 1;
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

// Takes the conversion's value from cursor and answers its estimated size.
std::int32_t EstimateItem(const Conversion& c, ValueCursor& cursor) {
    const std::int32_t w = c.width, p = c.precision;
    switch (c.conversion) {
    case 'c':
    case 'C': (void)va_arg(cursor.values, int); return Max(2, w);
    case 's':
    case 'S': {
        const char* item = va_arg(cursor.values, const char*);
        std::int32_t length = item == nullptr ? 6 : TextLength(item);
        return Max(Max(length, 1), w);
    }
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (c.prefix == SizePrefix::I64)
            (void)va_arg(cursor.values, long long);
        else
            (void)va_arg(cursor.values, int);
        return Max(32, WrapAdd(w, p));
    case 'p':
        // A pointer: one 32-bit slot on the host's target, read as what it is.
        if (c.prefix == SizePrefix::I64)
            (void)va_arg(cursor.values, long long);
        else
            (void)va_arg(cursor.values, void*);
        return Max(32, WrapAdd(w, p));
    case 'e':
    case 'g':
    case 'G': (void)va_arg(cursor.values, double); return Max(128, WrapAdd(w, p));
    case 'f': return MeasureFixed(w, p, va_arg(cursor.values, double));
    case 'n': (void)va_arg(cursor.values, void*); return 0;
    default: return 0;  // not reached: ParseConversion admits only the cases above
    }
}

// One conversion's value, taken from the list once so that it can be
// formatted more than once.
struct Item {
    enum Kind { Int, LongLong, Double, Text, Pointer, None } kind = None;
    int i = 0;
    long long ll = 0;
    double d = 0;
    const char* text = nullptr;
    void* pointer = nullptr;
};

// What the C library is asked to write for c: the C spelling of its size
// prefix and conversion, and its value. The prefix is rewritten for what the
// value really is: "I64" -> "ll"; "h" kept for integers (it narrows the
// value); "F", "N", "L" and "l" dropped ("l" is 32 bits on the host's
// target, values of e/f/g are doubles, and texts and characters are always
// read narrow, as the estimate reads them).
struct CItem {
    const char* lengthModifier = "";
    char conversion = 0;
    Item value;
};

CItem TakeItem(const Conversion& c, ValueCursor& cursor) {
    CItem out;
    out.conversion = c.conversion;
    switch (c.conversion) {
    case 'c':
    case 'C':
        out.conversion = 'c';
        out.value.kind = Item::Int;
        out.value.i = va_arg(cursor.values, int);
        break;
    case 's':
    case 'S': {
        out.conversion = 's';
        out.value.kind = Item::Text;
        const char* item = va_arg(cursor.values, const char*);
        // Spelled out rather than left to the C library, which differs on null.
        out.value.text = item == nullptr ? "(null)" : item;
        break;
    }
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (c.prefix == SizePrefix::I64) {
            out.lengthModifier = "ll";
            out.value.kind = Item::LongLong;
            out.value.ll = va_arg(cursor.values, long long);
        } else {
            if (c.prefix == SizePrefix::h) out.lengthModifier = "h";
            out.value.kind = Item::Int;
            out.value.i = va_arg(cursor.values, int);
        }
        break;
    case 'p':
        out.value.kind = Item::Pointer;
        out.value.pointer = c.prefix == SizePrefix::I64
                                ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(va_arg(cursor.values, long long)))
                                : va_arg(cursor.values, void*);
        break;
    case 'e':
    case 'g':
    case 'G':
    case 'f':
        out.value.kind = Item::Double;
        out.value.d = va_arg(cursor.values, double);
        break;
    case 'n':
        // Takes its pointer and stores nothing: no format may write into memory.
        (void)va_arg(cursor.values, void*);
        break;
    default: break;
    }
    return out;
}

// The C library's spelling of c: each flag once, width and precision always
// passed as "*" values.
void BuildConversionText(const Conversion& c, const char* lengthModifier, char conversion, char* conversionText) {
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
    for (const char* m = lengthModifier; *m != 0; ++m) *out++ = *m;
    *out++ = conversion;
    *out = 0;
}

template <typename Value>
int PutValue(char* out, std::size_t room, const char* conversionText, const Conversion& c, Value value) {
    return c.hasPrecision ? std::snprintf(out, room, conversionText, c.width, c.precision, value)
                          : std::snprintf(out, room, conversionText, c.width, value);
}

// snprintf of item under c (width and precision as c holds them) into out.
int PutItem(char* out, std::size_t room, const Conversion& c, const CItem& item) {
    char conversionText[24];
    BuildConversionText(c, item.lengthModifier, item.conversion, conversionText);
    switch (item.value.kind) {
    case Item::Int: return PutValue(out, room, conversionText, c, item.value.i);
    case Item::LongLong: return PutValue(out, room, conversionText, c, item.value.ll);
    case Item::Double: return PutValue(out, room, conversionText, c, item.value.d);
    case Item::Text: return PutValue(out, room, conversionText, c, item.value.text);
    case Item::Pointer: return PutValue(out, room, conversionText, c, item.value.pointer);
    case Item::None: break;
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
bool WritePlainItem(char* out, std::size_t room, const Conversion& c, const CItem& item, std::int64_t& written) {
    if (c.leftAlign || c.plusSign || c.spaceSign || c.alternate || c.zeroPad || c.width != 0 || c.hasPrecision)
        return false;
    if (item.value.kind == Item::Text) {
        const char* text = item.value.text;
        std::size_t n = 0;
        while (n + 1 < room && text[n] != 0) {
            out[n] = text[n];
            ++n;
        }
        out[n] = 0;
        written = static_cast<std::int64_t>(n) + (text[n] != 0 ? 1 : 0);  // more than fits is enough to say
        return true;
    }
    if (item.lengthModifier[0] == 'h') return false;
    if (item.conversion == 'd' || item.conversion == 'i') {
        const long long v = item.value.kind == Item::LongLong ? item.value.ll : item.value.i;
        const unsigned long long magnitude =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        written = PutDecimal(out, room, v < 0, magnitude);
        return true;
    }
    if (item.conversion == 'u') {
        const unsigned long long v = item.value.kind == Item::LongLong ? static_cast<unsigned long long>(item.value.ll)
                                                                       : static_cast<unsigned int>(item.value.i);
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
void FitToRoom(Conversion& c, const CItem& item, std::int64_t visible) {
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
        switch (item.conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
            if (precision > visible + 32) cutPrecision = visible + 32;
            showsWholePrecision = true;
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'G': {
            const std::int64_t enough = visible > kExactPrecision ? visible : kExactPrecision;
            if (precision > enough) cutPrecision = enough;
            // "g" drops the trailing zeros unless "#" keeps them.
            showsWholePrecision = item.conversion == 'e' || item.conversion == 'f' || c.alternate;
            break;
        }
        default: break;  // a text's precision only cuts it
        }
        c.precision = static_cast<std::int32_t>(cutPrecision);
    }

    // Width: padding beyond the visible characters cannot be seen. The
    // padding is computed against the uncut item's length.
    if (width > visible) {
        Conversion bare = c;
        bare.width = 0;
        const std::int64_t cutLength = PutItem(nullptr, 0, bare, item);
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

// Writes one conversion at out (room bytes, room >= 2), taking its value from
// cursor. Answers the characters the item needs, which may exceed room - 1.
std::int64_t WriteItem(char* out, std::size_t room, const Conversion& parsed, ValueCursor& cursor) {
    const CItem item = TakeItem(parsed, cursor);
    if (item.value.kind == Item::None) return 0;  // "%n"
    std::int64_t written = 0;
    if (WritePlainItem(out, room, parsed, item, written)) return written;
    Conversion c = parsed;
    FitToRoom(c, item, static_cast<std::int64_t>(room) - 1);
    written = PutItem(out, room, c, item);
    if (written < 0) {  // the C library refused
        out[0] = 0;
        return 0;
    }
    return written;
}

}  // namespace

String::String() : text(NewZeroedBlock(kSmallestBlock)), length(0), capacity(kSmallestBlock) {}

String::String(const char* source) : text(nullptr), length(0), capacity(0) {
    const std::int32_t count = TextLength(source);
    capacity = Max(count + 1, kSmallestBlock);
    text = NewZeroedBlock(capacity);
    if (count > 0) std::memcpy(text, source, static_cast<std::size_t>(count));
    length = count;
}

String::String(const String& other) : String(other.text) {}

String::~String() { std::free(text); }

String& String::operator=(const char* source) {
    if (source == nullptr) {
        if (text != nullptr && capacity > 0) std::memset(text, 0, static_cast<std::size_t>(capacity));
        length = 0;
        return *this;
    }
    const std::int32_t needed = TextLength(source) + 1;
    if (needed > capacity) {
        capacity = needed + kAssignReserve;
        text = ResizeBlock(text, capacity);
    }
    // memmove: the source may lie inside this very block (it then fits).
    std::memmove(text, source, static_cast<std::size_t>(needed));
    length = needed - 1;
    text[capacity - 1] = 0;
    return *this;
}

String& String::operator=(const String& other) {
    if (&other == this) return *this;
    return *this = other.text;
}

void String::Format(const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    FormatV(format, values);
    va_end(values);
}

void String::FormatV(const char* format, std::va_list values) {
    // A format inside the own block (at its start or anywhere in it): the
    // block may move or be overwritten while the format is read, so work
    // from a copy.
    char* ownCopy = nullptr;
    if (LiesInside(format, text, capacity)) {
        const std::size_t size = std::strlen(format) + 1;
        ownCopy = static_cast<char*>(std::malloc(size));
        if (ownCopy == nullptr) TolvOutOfMemory(static_cast<std::int64_t>(size));
        std::memcpy(ownCopy, format, size);
        format = ownCopy;
    }

    // Size estimate, on a cursor of its own; the values stay untouched.
    std::int32_t total = 0;
    bool understood = true;
    {
        ValueCursor estimate;
        va_copy(estimate.values, values);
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
            Conversion c;
            if (!ParseConversion(p + 1, estimate, c)) {
                understood = false;
                break;
            }
            total = WrapAdd(total, WrapAdd(c.alternateCount, c.alternateCount));
            total = WrapAdd(total, EstimateItem(c, estimate));
            p = c.next;
        }
        va_end(estimate.values);
    }
    if (!understood) {  // unknown conversion: the String stays exactly as it was
        std::free(ownCopy);
        return;
    }

    // Growth, compared in wrapping 32-bit arithmetic like the host. Where
    // estimate + 110 passes the largest 32-bit size, the block stops there
    // instead of wrapping to a negative size; a wrapped (negative) estimate
    // asks for no growth. Either way the write below stays in the block.
    if (capacity < WrapAdd(total, kFormatMargin)) {
        std::int64_t grown = static_cast<std::int64_t>(total) + kFormatReserve;
        if (grown > INT32_MAX) grown = INT32_MAX;
        text = ResizeBlock(text, grown);
        capacity = static_cast<std::int32_t>(grown);
    }
    if (text == nullptr || capacity <= 0) {  // a host String without a block, not grown
        std::free(ownCopy);
        return;
    }

    // The write: literal characters copied, each conversion handed to the C
    // library's snprintf in its own dialect (plain texts and decimals are
    // copied and converted here), bounded by what is left of the block, so
    // no width, precision or text can write past it, and with width and
    // precision cut to what can still be seen there, so none costs more.
    {
        ValueCursor write;
        va_copy(write.values, values);
        const std::int64_t last = capacity - 1;  // room for characters
        std::int64_t at = 0;
        for (const char* p = format; *p != 0 && at < last;) {
            if (*p != '%') {
                text[at++] = *p++;
                continue;
            }
            if (p[1] == '%') {
                text[at++] = '%';
                p += 2;
                continue;
            }
            Conversion c;
            ParseConversion(p + 1, write, c);  // accepted by the estimate already
            at += WriteItem(text + at, static_cast<std::size_t>(last - at + 1), c, write);
            if (at > last) at = last;
            p = c.next;
        }
        text[at] = 0;
        va_end(write.values);
    }
    text[capacity - 1] = 0;
    length = static_cast<std::int32_t>(std::strlen(text));
    std::free(ownCopy);
}

bool String::operator==(const char* other) const {
    if (other == nullptr) return false;
    return std::strcmp(text == nullptr ? "" : text, other) == 0;
}

String operator+(const String& left, const String& right) {
    const char* a = left.text == nullptr ? "" : left.text;
    const char* b = right.text == nullptr ? "" : right.text;
    const std::int32_t lengthA = TextLength(a), lengthB = TextLength(b);
    if (lengthB > INT32_MAX - kAssignReserve - 1 - lengthA)
        TolvOutOfMemory(static_cast<std::int64_t>(lengthA) + lengthB + 1);
    const std::int32_t total = lengthA + lengthB;
    String result;  // construction from text of the joined characters
    if (total + 1 > result.capacity) {
        std::free(result.text);
        result.capacity = total + 1;
        result.text = NewZeroedBlock(result.capacity);
    }
    std::memcpy(result.text, a, static_cast<std::size_t>(lengthA));
    std::memcpy(result.text + lengthA, b, static_cast<std::size_t>(lengthB));
    result.length = total;
    return result;
}

}  // namespace TolvWorkFlow
