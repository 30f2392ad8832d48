// Hex digits and JSON escapes, shared by the readers of dictionary
// documents and of form-encoded texts, and by the writers of JSON text.
#pragma once

namespace TolvHost {

// The value of a hex digit, or -1.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at p (there are four bytes), or -1.
inline long Hex4(const char* p) {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexDigit(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Appends the escape of c, one of '"', '\\' or a C0 control, as
// nlohmann-json's dump writes it: the short form where JSON has one, else
// \u00XX. Out is any string type (one that wipes what it frees, too).
template <class Out>
void AppendEscape(Out& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += '\\';
    switch (c) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '\b': out += 'b'; break;
    case '\f': out += 'f'; break;
    case '\n': out += 'n'; break;
    case '\r': out += 'r'; break;
    case '\t': out += 't'; break;
    default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
}

// The character of the checked escape at r (just past its backslash), as
// UTF-8 at w; answers where the escape ends. w may be r - 1: it never
// writes past what it read.
inline const char* Unescape(const char* r, char*& w) {
    const char c = *r++;
    switch (c) {
    case 'b': *w++ = '\b'; return r;
    case 'f': *w++ = '\f'; return r;
    case 'n': *w++ = '\n'; return r;
    case 'r': *w++ = '\r'; return r;
    case 't': *w++ = '\t'; return r;
    case 'u': break;
    default: *w++ = c; return r;  // '"', '\\', '/'
    }
    unsigned long code = static_cast<unsigned long>(Hex4(r));
    r += 4;
    if (code >= 0xD800 && code <= 0xDBFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(Hex4(r + 2)) - 0xDC00);
        r += 6;
    }
    if (code < 0x80) {
        *w++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *w++ = static_cast<char>(0xC0 | (code >> 6));
        *w++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (code >> 12));
        *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (code >> 18));
        *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return r;
}

}  // namespace TolvHost
