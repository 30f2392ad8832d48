// Helpers for the movie's flat contract variables.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "framework/text_string.h"

namespace Brimvale {

// A base name followed directly by the decimal index: "CurrentVars12".
inline TolvWorkFlow::String IndexedName(const char* base, std::int32_t index) {
    TolvWorkFlow::String number;
    number.Format("%d", index);
    return TolvWorkFlow::String(base) + number;
}

// atoi's reading (leading blanks, a sign, digits up to the first other
// character, 0 without digits), clamped to 32 bits where atoi would overflow.
inline std::int32_t ParseMovieInteger(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace Brimvale
