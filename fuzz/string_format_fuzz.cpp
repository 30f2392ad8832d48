// String::Format with a fuzzed format text against a fixed set of safe
// values. The harness reads the format as Format does and passes exactly
// the values it will take, of the types it will take them as (at most
// four); a format asking for more, or with a width or precision of more
// than three digits (a request for a huge text, not a fault), is skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/text_string.h"

namespace {

enum Kind { kStar, kInt, kLong, kText, kPointer, kDouble };
constexpr int kMaxValues = 4;
constexpr int kStarValue = 5;

char g_scratch[64];

bool Has(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }

// The values Format takes for format, in order; false to skip the input.
bool ValuesOf(const char* p, std::vector<Kind>& kinds) {
    while (*p != 0) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        ++p;
        int width = 0;
        for (;; ++p) {
            if (*p == '*') {
                kinds.push_back(kStar);
                width = kStarValue;
            } else if (!Has("#-+0 ", *p)) {
                break;
            }
        }
        auto digits = [&] {
            int n = 0;
            while (*p >= '0' && *p <= '9') ++p, ++n;
            return n <= 3;
        };
        if (width == 0 && !digits()) return false;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                kinds.push_back(kStar);
                ++p;
            } else if (!digits()) {
                return false;
            }
        }
        bool wide = false;
        if (std::strncmp(p, "I64", 3) == 0) {
            wide = true;
            p += 3;
        } else if (Has("FLNhl", *p)) {
            ++p;
        }
        const char c = *p;
        if (!Has("cCsSdioxXupegGfn", c)) return kinds.size() <= kMaxValues;  // Format stops here
        ++p;
        if (Has("cC", c))
            kinds.push_back(kInt);
        else if (Has("sS", c))
            kinds.push_back(kText);
        else if (Has("dioxXu", c))
            kinds.push_back(wide ? kLong : kInt);
        else if (c == 'p')
            kinds.push_back(wide ? kLong : kPointer);
        else if (c == 'n')
            kinds.push_back(kPointer);
        else
            kinds.push_back(kDouble);
        if (kinds.size() > kMaxValues) return false;
    }
    return true;
}

template <int Left>
struct Caller {
    template <class... Values>
    static void Call(TolvWorkFlow::String& s, const char* format, const Kind* kinds, std::size_t n, Values... values) {
        if (n == 0) {
            s.Format(format, values...);
            return;
        }
        static const int kInts[] = {kStarValue, 0, 999, -42};
        static const double kDoubles[] = {3.25, -1e300, 1e-300, 0.0};
        const std::size_t i = sizeof...(Values);
        switch (kinds[0]) {
        case kStar: return Caller<Left - 1>::Call(s, format, kinds + 1, n - 1, values..., kStarValue);
        case kInt: return Caller<Left - 1>::Call(s, format, kinds + 1, n - 1, values..., kInts[i]);
        case kLong: return Caller<Left - 1>::Call(s, format, kinds + 1, n - 1, values..., -1234567890123ll);
        case kText: return Caller<Left - 1>::Call(s, format, kinds + 1, n - 1, values..., "safe text");
        case kPointer:
            return Caller<Left - 1>::Call(s, format, kinds + 1, n - 1, values..., static_cast<void*>(g_scratch));
        case kDouble: return Caller<Left - 1>::Call(s, format, kinds + 1, n - 1, values..., kDoubles[i]);
        }
    }
};

template <>
struct Caller<0> {
    template <class... Values>
    static void Call(TolvWorkFlow::String& s, const char* format, const Kind*, std::size_t, Values... values) {
        s.Format(format, values...);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string format(reinterpret_cast<const char*>(data + 1), size - 1);  // up to its first zero
    std::vector<Kind> kinds;
    if (!ValuesOf(format.c_str(), kinds)) return 0;
    // The target starts empty, holding text, or holding the format itself
    // (Format must then work from a copy).
    TolvWorkFlow::String s;
    if (mode & 1) s = std::string(mode, 'x').c_str();
    const char* used = format.c_str();
    if (mode & 2) {
        s = format.c_str();
        used = s.text;
    }
    Caller<kMaxValues>::Call(s, used, kinds.data(), kinds.size());
    if (s.text == nullptr || s.length < 0 || s.length >= s.capacity ||
        static_cast<std::size_t>(s.length) != std::strlen(s.text)) {
        std::abort();
    }
    return 0;
}
