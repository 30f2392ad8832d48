// String: the framework's growable 8-bit text, shared with the host.
//
// The three fields and their order are part of the host boundary: the host
// and the module grow each other's Strings, so blocks always come from the
// process-wide C heap (malloc/realloc/free) and are never shared or shrunk.
// Any String may hold a secret: a block this code lets go of (destruction,
// growth) is wiped first, and a shorter text clears what is left of the
// longer one past its terminator. Growth therefore takes a new block and
// gives the old one back, instead of realloc. A block the host grows or
// frees itself is the host's to wipe.
// A String has no lock; one String used from two threads needs one outside.
// Every call below: [thread: one at a time per String] [fails: never,
// except Format as it says; out of memory ends the process].
//
// Out of memory: construction and growth never write through a null block.
// When the C heap cannot supply a block the process ends (TolvOutOfMemory
// writes one line to stderr and aborts), the same as a failed operator new
// under a no-exception rule: every caller relies on text never being null.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace TolvWorkFlow {

class String {
public:
    char* text;             // zero-terminated block; never null once constructed
    std::int32_t length;    // characters before the terminator
    std::int32_t capacity;  // bytes in the block; only grows

    // Empty: 50 zeroed bytes.
    String();
    // A copy of text (null reads as empty); capacity max(L + 1, 50), zeroed.
    String(const char* source);
    // Construction from the other String's text.
    String(const String& other);
    ~String();

    // Null clears the whole block; otherwise copies, growing to N + 100 when
    // the text and terminator (N bytes) do not fit.
    String& operator=(const char* source);
    // Self-assignment does nothing; otherwise assignment from other.text.
    String& operator=(const String& other);

    // printf-style, in the framework's dialect (framework/string_format.h:
    // 64-bit integers take the prefix "I64", not "ll", so the compiler's
    // printf checking does not apply). Estimates the size, grows to
    // estimate + 110 when fewer than 10 bytes of margin remain, then writes,
    // never past the block and at a cost bounded by what the block holds
    // (however large a width or precision). Each value is read once. A
    // format lying inside this String's own block (anywhere in it) is read
    // from a private copy; a value must not lie in it.
    // [fails: false for a refused format: an unknown conversion leaves the
    // String untouched, a null format leaves it empty] [allocates: the
    // block's growth, the own format's copy, and a list of the conversions
    // past 16 of them; out of memory ends the process]
    bool Format(const char* format, ...);
    bool FormatV(const char* format, std::va_list values);

    // Exact, case-sensitive; a null text is never equal.
    bool operator==(const char* other) const;
    bool operator!=(const char* other) const { return !(*this == other); }
};

// A new String: left's characters then right's (null text reads as empty).
String operator+(const String& left, const String& right);

// Ends the process after a failed allocation of size bytes.
[[noreturn]] void TolvOutOfMemory(std::int64_t size);

// The host reads and writes these fields directly: their order is fixed.
static_assert(offsetof(String, text) == 0 && offsetof(String, length) == sizeof(char*) &&
                  offsetof(String, capacity) == sizeof(char*) + 4,
              "String fields: text, length, capacity");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(String) == 12, "String is 12 bytes on a 32-bit target");
#endif

}  // namespace TolvWorkFlow
