// FormatPlan: the framework's printf dialect, read once and then written.
//
// String::Format estimates the output size before it writes, and both steps
// need every conversion's value. A plan reads the format and takes each
// value from the list exactly once, in order; the estimate and the write
// are both made from what it read, so they cannot disagree on which values
// were passed or on their types.
//
// The dialect is the framework's own: 64-bit integers take the prefix
// "I64" (not "ll"); "F", "L", "N", "h" and "l" are accepted prefixes;
// "S" and "C" read narrow values; "%n" takes its pointer and stores nothing;
// an unknown conversion character, or a format that ends inside a
// conversion, refuses the whole format.
//
// [thread: any; a plan is used by one thread] [owner: the caller keeps the
// format text and every text value alive while the plan is in use]
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace TolvWorkFlow {

// One conversion's value, as the C library is to be handed it.
struct FormatValue {
    enum Kind { None, Int, LongLong, Double, Text, Pointer } kind = None;
    union {
        int i;
        long long ll;
        double d;
        const char* text;  // never null: a null text is read as "(null)"
        void* pointer;
    };
    FormatValue() : ll(0) {}
};

enum class FormatSizePrefix { None, I64, F, L, N, h, l };

// What a conversion character converts, as the estimate, the value read
// and the write treat it: c C; s S; d i o u x X; p; e g G; f; n.
enum class FormatClass { Character, Text, Integer, Pointer, Floating, Fixed, Count };

// One conversion as the dialect reads it, with its value.
struct FormatConversion {
    const char* start = nullptr;  // the "%"
    const char* next = nullptr;   // the character after the conversion
    bool leftAlign = false, plusSign = false, spaceSign = false, alternate = false, zeroPad = false;
    std::int32_t alternateCount = 0;  // each "#" adds 2 to the estimate
    std::int32_t width = 0;
    bool hasPrecision = false;
    std::int32_t precision = 0;
    FormatSizePrefix prefix = FormatSizePrefix::None;
    char conversion = 0;  // as written in the format
    FormatClass kind = FormatClass::Count;
    // What the C library is asked to write: the C spelling of the size
    // prefix ("ll" for "I64", "h" kept on integers, the rest dropped) and
    // the conversion ("S" and "C" read as "s" and "c").
    const char* lengthModifier = "";
    char cConversion = 0;
    FormatValue value;
};

class FormatPlan {
public:
    FormatPlan() = default;
    ~FormatPlan();
    FormatPlan(const FormatPlan&) = delete;
    FormatPlan& operator=(const FormatPlan&) = delete;

    // Reads format and takes the values its conversions convert ("*" widths
    // and precisions included) from values, which stays untouched (a copy is
    // read). False for a refused format: a null one, an unknown conversion
    // character or a conversion cut off by the end of the format; nothing
    // may then be written. Call once per plan.
    // [fails: false, the plan holds nothing to write] [allocates: only past
    // kInlineConversions conversions; ends the process when out of memory]
    bool Read(const char* format, std::va_list values);

    // Growth by the host's rule, in wrapping 32-bit arithmetic: a block of
    // capacity bytes must grow when fewer than 10 bytes of margin remain
    // beyond the estimate; then to estimate + 110, stopped at the largest
    // 32-bit size. A wrapped (negative) estimate asks for no growth.
    // [state: after a Read that answered true]
    bool NeedsGrowth(std::int32_t capacity) const;
    std::int32_t GrownCapacity() const;
    std::int32_t Estimate() const { return estimate_; }

    // Writes the formatted text into block (capacity bytes, at least 1) and
    // terminates it, never past the block and at a cost bounded by the
    // block (however large a width or precision): what does not fit is cut.
    // [state: after a Read that answered true]
    void Write(char* block, std::int32_t capacity) const;

    // Formats with at most this many conversions need no allocation.
    static constexpr std::size_t kInlineConversions = 16;

private:
    // A fresh conversion after the last one read, growing the storage.
    FormatConversion& NextSlot();

    const char* format_ = nullptr;
    std::int32_t estimate_ = 0;
    // Raw storage, so that a plan costs nothing to set up; conversions are
    // copied in as they are read.
    alignas(FormatConversion) unsigned char inline_[kInlineConversions * sizeof(FormatConversion)];
    FormatConversion* conversions_ = reinterpret_cast<FormatConversion*>(inline_);
    std::size_t count_ = 0, room_ = kInlineConversions;
};

}  // namespace TolvWorkFlow
