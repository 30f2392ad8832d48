#include "framework/text_string.h"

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
        case '#': out.alternate = true; out.alternateCount = WrapAdd(out.alternateCount, 1); continue;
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
        switch (*p) {
        case 'F': out.prefix = SizePrefix::F; ++p; break;
        case 'L': out.prefix = SizePrefix::L; ++p; break;
        case 'N': out.prefix = SizePrefix::N; ++p; break;
        case 'h': out.prefix = SizePrefix::h; ++p; break;
        case 'l': out.prefix = SizePrefix::l; ++p; break;
        default: break;
        }
    }
    if (!IsKnownConversion(*p)) return false;
    out.conversion = *p;
    out.next = p + 1;
    return true;
}

// Length of a floating value as the estimate measures it: "%*.*f" with the
// precision raised by 6, into a scratch block sized to hold any double at
// that precision. snprintf's answer is the full length even if the scratch
// were short (a negative "*" precision can make it so), so nothing overruns.
std::int32_t MeasureFixed(std::int32_t width, std::int32_t precision, double value) {
    std::int32_t size = Max(WrapAdd(width, 1), WrapAdd(precision, 318));
    if (size < 1) size = 1;
    char* scratch = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (scratch == nullptr) TolvOutOfMemory(size);
    int written = std::snprintf(scratch, static_cast<std::size_t>(size), "%*.*f", width,
                                WrapAdd(precision, 6), value);
    std::free(scratch);
    return written < 0 ? 0 : static_cast<std::int32_t>(written);
}

// Takes the conversion's value from cursor and answers its estimated size.
std::int32_t EstimateItem(const Conversion& c, ValueCursor& cursor) {
    const std::int32_t w = c.width, p = c.precision;
    switch (c.conversion) {
    case 'c': case 'C':
        (void)va_arg(cursor.values, int);
        return Max(2, w);
    case 's': case 'S': {
        const char* item = va_arg(cursor.values, const char*);
        std::int32_t length = item == nullptr ? 6 : TextLength(item);
        return Max(Max(length, 1), w);
    }
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (c.prefix == SizePrefix::I64) (void)va_arg(cursor.values, long long);
        else (void)va_arg(cursor.values, int);
        return Max(32, WrapAdd(w, p));
    case 'p':
        // A pointer: one 32-bit slot on the host's target, read as what it is.
        if (c.prefix == SizePrefix::I64) (void)va_arg(cursor.values, long long);
        else (void)va_arg(cursor.values, void*);
        return Max(32, WrapAdd(w, p));
    case 'e': case 'g': case 'G':
        (void)va_arg(cursor.values, double);
        return Max(128, WrapAdd(w, p));
    case 'f':
        return MeasureFixed(w, p, va_arg(cursor.values, double));
    case 'n':
        (void)va_arg(cursor.values, void*);
        return 0;
    default:
        return 0;  // not reached: ParseConversion admits only the cases above
    }
}

// Builds the C library's spelling of c: each flag once, width and precision
// always passed as "*" values, so the numbers are exactly the estimate's.
// The size prefix is rewritten for what the value really is: "I64" -> "ll";
// "h" kept for integers (it narrows the value); "F", "N", "L" and "l" dropped
// ("l" is 32 bits on the host's target, values of e/f/g are doubles, and
// texts and characters are always read narrow, as the estimate reads them).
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
int PutItem(char* out, std::size_t room, const Conversion& c, const char* lengthModifier,
            char conversion, Value value) {
    char conversionText[24];
    BuildConversionText(c, lengthModifier, conversion, conversionText);
    return c.hasPrecision ? std::snprintf(out, room, conversionText, c.width, c.precision, value)
                          : std::snprintf(out, room, conversionText, c.width, value);
}

// Writes one conversion at out (room bytes, room >= 2), taking its value from
// cursor. Answers the characters the item needs, which may exceed room - 1.
std::int64_t WriteItem(char* out, std::size_t room, const Conversion& c, ValueCursor& cursor) {
    int written = 0;
    switch (c.conversion) {
    case 'c': case 'C':
        written = PutItem(out, room, c, "", 'c', va_arg(cursor.values, int));
        break;
    case 's': case 'S': {
        const char* item = va_arg(cursor.values, const char*);
        // Spelled out rather than left to the C library, which differs on null.
        written = PutItem(out, room, c, "", 's', item == nullptr ? "(null)" : item);
        break;
    }
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (c.prefix == SizePrefix::I64)
            written = PutItem(out, room, c, "ll", c.conversion, va_arg(cursor.values, long long));
        else
            written = PutItem(out, room, c, c.prefix == SizePrefix::h ? "h" : "", c.conversion,
                              va_arg(cursor.values, int));
        break;
    case 'p': {
        void* item = c.prefix == SizePrefix::I64
                         ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(va_arg(cursor.values, long long)))
                         : va_arg(cursor.values, void*);
        written = PutItem(out, room, c, "", 'p', item);
        break;
    }
    case 'e': case 'g': case 'G': case 'f':
        written = PutItem(out, room, c, "", c.conversion, va_arg(cursor.values, double));
        break;
    case 'n':
        // Takes its pointer and stores nothing: no format may write into memory.
        (void)va_arg(cursor.values, void*);
        break;
    default:
        break;
    }
    if (written < 0) {  // the C library refused (e.g. more than INT_MAX characters)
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
    // Own format: the block may move or be overwritten while the format is
    // read, so work from a copy.
    char* ownCopy = nullptr;
    if (format == text) {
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
            if (*p != '%') { total = WrapAdd(total, 1); ++p; continue; }
            if (p[1] == '%') { total = WrapAdd(total, 1); p += 2; continue; }
            Conversion c;
            if (!ParseConversion(p + 1, estimate, c)) { understood = false; break; }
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
    // library's snprintf in its own dialect, bounded by what is left of the
    // block, so no width, precision or text can write past it.
    {
        ValueCursor write;
        va_copy(write.values, values);
        const std::int64_t last = capacity - 1;  // room for characters
        std::int64_t at = 0;
        for (const char* p = format; *p != 0 && at < last;) {
            if (*p != '%') { text[at++] = *p++; continue; }
            if (p[1] == '%') { text[at++] = '%'; p += 2; continue; }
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
