#include "host/masked_json_input.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "host/json_escape.h"
#include "host/state_cipher.h"

namespace TolvHost {

namespace {

constexpr char kStopsAnyToken = '\x01';  // a control character: no token holds one

// Every byte the text's block holds, not only its current characters.
void WipeString(std::string& text) {
    if (text.capacity() > 0) WipeBytes(&text[0], text.capacity());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that stand for themselves outside strings and numbers: space,
// punctuation, the letters of true, false and null, and the NUL that ends
// the input. Anything else starts no token and ends any literal.
bool Structural(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '[':
    case ']':
    case '{':
    case '}':
    case ':':
    case ',':
    case '\0':
    case 't':
    case 'r':
    case 'u':
    case 'e':
    case 'f':
    case 'a':
    case 'l':
    case 's':
    case 'n': return true;
    default: return false;
    }
}

}  // namespace

MaskedJsonInput::~MaskedJsonInput() {
    WipeString(string_);
    WipeString(number_);
}

char MaskedJsonInput::At(std::size_t at) {
    if (at < from_ || at >= to_) Enter(at);
    if (!inString_) return masked_[at - from_];
    if (at == from_) return '"';
    return at == close_ ? closeAs_ : 'x';
}

void MaskedJsonInput::Enter(std::size_t at) {
    const char c = text_[at];
    if (at < 3 && static_cast<unsigned char>(text_[0]) == 0xEF) {
        // A byte order mark is read before the first token, byte by byte.
        static const char kMark[] = "\xEF\xBB\xBF";
        bool mark = true;
        for (std::size_t i = 0; i <= at; ++i) mark = mark && text_[i] == kMark[i];
        inString_ = false;
        from_ = at;
        to_ = at + 1;
        masked_.assign(1, mark ? c : kStopsAnyToken);
    } else if (c == '"') {
        EnterString(at);
    } else if (c == '-' || IsDigit(c)) {
        EnterNumber(at);
    } else {
        inString_ = false;
        from_ = at;
        to_ = at + 1;
        masked_.assign(1, Structural(c) ? c : kStopsAnyToken);
    }
}

void MaskedJsonInput::EnterString(std::size_t open) {
    bool closed = false;
    const std::size_t stop = StringEnd(open + 1, closed);
    inString_ = true;
    from_ = open;
    close_ = stop;
    closeAs_ = closed ? '"' : kStopsAnyToken;
    to_ = stop < text_.size() ? stop + 1 : text_.size();
    if (closed) DecodeString(open + 1, stop);
}

// Where the string whose inside starts at i ends as the parser reads it:
// the closing quote (closed), or the byte at which the parser refuses it
// (the end of the text when the text ends first).
std::size_t MaskedJsonInput::StringEnd(std::size_t i, bool& closed) const {
    const std::size_t n = text_.size();
    closed = false;
    // The four hex digits at i, or where the first that is not one is.
    const auto hex4 = [&](std::size_t at, long& code) -> std::size_t {
        code = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int digit = at + k < n ? HexDigit(text_[at + k]) : -1;
            if (digit < 0) return at + k < n ? at + k : n;
            code = code * 16 + digit;
        }
        return std::string::npos;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            closed = true;
            return i;
        }
        if (c == '\\') {
            if (++i >= n) return n;
            switch (text_[i]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': ++i; continue;
            case 'u': break;
            default: return i;
            }
            long first = 0;
            const std::size_t bad = hex4(i + 1, first);
            if (bad != std::string::npos) return bad;
            i += 5;
            if (first >= 0xDC00 && first <= 0xDFFF) return i - 1;  // refused once its last digit is read
            if (first >= 0xD800 && first <= 0xDBFF) {
                if (i >= n) return n;
                if (text_[i] != '\\') return i;
                if (++i >= n) return n;
                if (text_[i] != 'u') return i;
                long second = 0;
                const std::size_t bad2 = hex4(i + 1, second);
                if (bad2 != std::string::npos) return bad2;
                i += 5;
                if (second < 0xDC00 || second > 0xDFFF) return i - 1;
            }
            continue;
        }
        if (c < 0x20) return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Well-formed UTF-8 only: the ranges each following byte must be in.
        unsigned char ranges[6];
        int count = 0;
        const auto follow = [&](unsigned char low, unsigned char high) {
            ranges[count++] = low;
            ranges[count++] = high;
        };
        if (c >= 0xC2 && c <= 0xDF) {
            follow(0x80, 0xBF);
        } else if (c == 0xE0) {
            follow(0xA0, 0xBF), follow(0x80, 0xBF);
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            follow(0x80, 0xBF), follow(0x80, 0xBF);
        } else if (c == 0xED) {
            follow(0x80, 0x9F), follow(0x80, 0xBF);
        } else if (c == 0xF0) {
            follow(0x90, 0xBF), follow(0x80, 0xBF), follow(0x80, 0xBF);
        } else if (c >= 0xF1 && c <= 0xF3) {
            follow(0x80, 0xBF), follow(0x80, 0xBF), follow(0x80, 0xBF);
        } else if (c == 0xF4) {
            follow(0x80, 0x8F), follow(0x80, 0xBF), follow(0x80, 0xBF);
        } else {
            return i;
        }
        for (int k = 0; k < count; k += 2) {
            if (++i >= n) return n;
            const unsigned char next = static_cast<unsigned char>(text_[i]);
            if (next < ranges[k] || next > ranges[k + 1]) return i;
        }
        ++i;
    }
    return n;
}

// The checked string [inside, close) with its escapes undone, into string_.
// No escape makes a text longer, so its block is never outgrown.
void MaskedJsonInput::DecodeString(std::size_t inside, std::size_t close) {
    WipeString(string_);
    string_.assign(close - inside, '\0');
    char* const begin = &string_[0];
    char* w = begin;
    const char* r = text_.data() + inside;
    const char* const end = text_.data() + close;
    while (r < end) {
        if (*r != '\\') {
            *w++ = *r++;
        } else {
            r = Unescape(r + 1, w);
        }
    }
    string_.resize(static_cast<std::size_t>(w - begin));
}

void MaskedJsonInput::EnterNumber(std::size_t first) {
    const std::size_t n = text_.size();
    inString_ = false;
    from_ = first;
    // The parser's reading of a number: where it stops, or the byte it
    // refuses. Groups of digits: the integer part, the fraction, the
    // exponent (each [begin, end)).
    std::size_t i = first, bad = std::string::npos;
    std::size_t fraction = std::string::npos, exponent = std::string::npos;
    const auto digits = [&] {
        while (i < n && IsDigit(text_[i])) ++i;
    };
    if (text_[i] == '-') ++i;
    if (i >= n || !IsDigit(text_[i])) {
        bad = i;
    } else if (text_[i++] != '0') {
        digits();
    }
    if (bad == std::string::npos && i < n && text_[i] == '.') {
        fraction = ++i;
        if (i >= n || !IsDigit(text_[i])) bad = i;
        digits();
    }
    if (bad == std::string::npos && i < n && (text_[i] == 'e' || text_[i] == 'E')) {
        ++i;
        if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
        exponent = i;
        if (i >= n || !IsDigit(text_[i])) bad = i;
        digits();
    }
    const std::string_view number = text_.substr(first, (bad == std::string::npos ? i : bad) - first);
    // Which group the digit at k of the number is in: 0, 1 or 2.
    const auto group = [&](std::size_t k) {
        const std::size_t at = first + k;
        return exponent != std::string::npos && at >= exponent ? 2 : fraction != std::string::npos && at >= fraction;
    };
    // A mask of the number: every digit of a group the smallest or the
    // largest it can be, keeping a lone leading zero.
    const auto mask = [&](unsigned largest) {
        masked_.assign(number.size(), '\0');
        bool leading = true;
        for (std::size_t k = 0; k < number.size(); ++k) {
            const char c = number[k];
            if (!IsDigit(c)) {
                masked_[k] = c;
                continue;
            }
            const int g = group(k);
            const bool large = (largest >> g) & 1u;
            if (g == 0 && leading) {
                masked_[k] = c == '0' ? '0' : large ? '9' : '1';
                leading = false;
            } else {
                masked_[k] = large ? '9' : '0';
            }
        }
    };
    if (bad != std::string::npos) {
        // Refused: what the parser read before is only of the right form.
        mask(0);
        if (bad < n) masked_ += kStopsAnyToken;
        to_ = bad < n ? bad + 1 : n;
        return;
    }
    to_ = i;
    std::int64_t realSigned = 0, maskSigned = 0;
    std::uint64_t realUnsigned = 0, maskUnsigned = 0;
    const Kind kind = Read(number, number_, &realSigned, &realUnsigned);
    signed_ = realSigned;
    unsigned_ = realUnsigned;
    // How a number reads grows with each group's digits (or shrinks, for an
    // exponent below zero), so one of the corners reads as the number does.
    std::string scratch;
    for (unsigned largest = 0; largest < 8; ++largest) {
        mask(largest);
        if (Read(masked_, scratch, &maskSigned, &maskUnsigned) == kind) return;
    }
    mask(0);  // not reached
}

// How the parser reads a number: as an unsigned or a signed integer when it
// has neither fraction nor exponent and fits, else as a double.
MaskedJsonInput::Kind MaskedJsonInput::Read(std::string_view number, std::string& buffer, std::int64_t* asSigned,
                                            std::uint64_t* asUnsigned) {
    WipeString(buffer);
    buffer.assign(number.data(), number.size());
    const char point = *std::localeconv()->decimal_point;
    bool integer = true;
    for (char& c : buffer) {
        if (c == '.') c = point;
        if (c == '.' || c == point || c == 'e' || c == 'E') integer = false;
    }
    char* end = nullptr;
    errno = 0;
    if (integer && buffer[0] != '-') {
        const unsigned long long value = std::strtoull(buffer.c_str(), &end, 10);
        if (errno == 0) {
            *asUnsigned = value;
            return Kind::kUnsigned;
        }
    } else if (integer) {
        const long long value = std::strtoll(buffer.c_str(), &end, 10);
        if (errno == 0) {
            *asSigned = value;
            return Kind::kSigned;
        }
    }
    return std::isfinite(std::strtod(buffer.c_str(), &end)) ? Kind::kFinite : Kind::kInfinite;
}

}  // namespace TolvHost
