#include "framework/text_string.h"

#include "framework/string_format.h"
#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace TolvWorkFlow {

namespace {

constexpr std::int32_t kSmallestBlock = 50;   // every constructed String has at least this
constexpr std::int32_t kAssignReserve = 100;  // extra bytes when an assignment outgrows the block

// Blocks come from the C heap shared with the host. A failed allocation ends
// the process (TolvOutOfMemory) rather than leave a null block behind.
char* NewZeroedBlock(std::int64_t size) {
    void* block = std::calloc(static_cast<std::size_t>(size), 1);
    if (block == nullptr) TolvOutOfMemory(size);
    return static_cast<char*>(block);
}

// A String may hold a secret (a deciphered value, a key), and nothing says
// which: every block is wiped before it goes back to the heap, so no text
// outlives its String in freed memory.
void ReleaseBlock(char* block, std::int32_t capacity) {
    if (block == nullptr) return;
    if (capacity > 0) TolvPlatform::WipeMemory(block, static_cast<std::size_t>(capacity));
    std::free(block);
}

// After a shorter text replaced one of oldLength characters: the old
// characters past the new terminator are cleared, so that a replaced value
// does not linger in the live block either.
void ClearBeyond(char* block, std::int32_t capacity, std::int32_t newLength, std::int32_t oldLength) {
    if (block == nullptr || oldLength <= newLength || newLength < 0) return;
    const std::int32_t end = oldLength < capacity ? oldLength : capacity;
    if (end > newLength + 1) std::memset(block + newLength + 1, 0, static_cast<std::size_t>(end - newLength - 1));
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

std::int32_t Max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

// Whether p points into the block of capacity bytes at block; compared as
// addresses, since p may belong to another object altogether.
bool LiesInside(const char* p, const char* block, std::int32_t capacity) {
    if (p == nullptr || block == nullptr || capacity <= 0) return false;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p), begin = reinterpret_cast<std::uintptr_t>(block);
    return at >= begin && at - begin < static_cast<std::uintptr_t>(capacity);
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

String::~String() { ReleaseBlock(text, capacity); }

String& String::operator=(const char* source) {
    if (source == nullptr) {
        if (text != nullptr && capacity > 0) std::memset(text, 0, static_cast<std::size_t>(capacity));
        length = 0;
        return *this;
    }
    const std::int32_t needed = TextLength(source) + 1;
    if (needed > capacity || text == nullptr) {
        // Not realloc (see ReleaseBlock); copied before the old block is
        // wiped, since the source may lie in it.
        const std::int32_t grownCapacity = Max(needed + kAssignReserve, capacity);
        char* grown = NewZeroedBlock(grownCapacity);
        std::memcpy(grown, source, static_cast<std::size_t>(needed));
        ReleaseBlock(text, capacity);
        text = grown;
        capacity = grownCapacity;
    } else {
        // memmove: the source may lie inside this very block (it then fits).
        std::memmove(text, source, static_cast<std::size_t>(needed));
        ClearBeyond(text, capacity, needed - 1, length);
    }
    length = needed - 1;
    text[capacity - 1] = 0;
    return *this;
}

String& String::operator=(const String& other) {
    if (&other == this) return *this;
    return *this = other.text;
}

bool String::Format(const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    const bool written = FormatV(format, values);
    va_end(values);
    return written;
}

bool String::FormatV(const char* format, std::va_list values) {
    if (format == nullptr) {  // read as the empty format, and refused
        if (text != nullptr && capacity > 0) {
            text[0] = 0;
            length = 0;
        }
        return false;
    }
    // A format inside the own block (at its start or anywhere in it): the
    // block may move or be overwritten while the format is read, so work
    // from a copy.
    char* ownCopy = nullptr;
    std::size_t ownCopySize = 0;
    if (LiesInside(format, text, capacity)) {
        ownCopySize = std::strlen(format) + 1;
        ownCopy = static_cast<char*>(std::malloc(ownCopySize));
        if (ownCopy == nullptr) TolvOutOfMemory(static_cast<std::int64_t>(ownCopySize));
        std::memcpy(ownCopy, format, ownCopySize);
        format = ownCopy;
    }

    FormatPlan plan;
    bool written = plan.Read(format, values);  // refused: the String stays exactly as it was
    if (written && plan.NeedsGrowth(capacity)) {
        const std::int32_t grownCapacity = plan.GrownCapacity();
        // Not realloc, which would free a moved block with the text in it.
        // Nothing in the old block is read again: the format was copied
        // above if it lay there, and a value must not.
        char* grown = NewZeroedBlock(grownCapacity);
        ReleaseBlock(text, capacity);
        text = grown;
        capacity = grownCapacity;
    }
    if (text == nullptr || capacity <= 0) written = false;  // a host String without a block, not grown
    if (written) {
        const std::int32_t oldLength = length;
        plan.Write(text, capacity);
        text[capacity - 1] = 0;
        length = static_cast<std::int32_t>(std::strlen(text));
        ClearBeyond(text, capacity, length, oldLength);
    }
    if (ownCopy != nullptr) {
        TolvPlatform::WipeMemory(ownCopy, ownCopySize);
        std::free(ownCopy);
    }
    return written;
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
        std::free(result.text);  // empty and zeroed: nothing to wipe
        result.capacity = total + 1;
        result.text = NewZeroedBlock(result.capacity);
    }
    std::memcpy(result.text, a, static_cast<std::size_t>(lengthA));
    std::memcpy(result.text + lengthA, b, static_cast<std::size_t>(lengthB));
    result.length = total;
    return result;
}

}  // namespace TolvWorkFlow
