#include "framework/value_arrays.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace TolvWorkFlow {

namespace {

// The element number sits directly before the first element. Where String
// needs 8-byte alignment the header is padded to 8 bytes, the number in its
// last 4; on the host's 32-bit target the block is exactly number + elements.
constexpr std::size_t kHeaderBytes = alignof(String) > 4 ? alignof(String) : 4;
static_assert(kHeaderBytes >= sizeof(std::int32_t), "room for the element number");

// Blocks are taken with malloc and given back with free, so whichever side
// of the host boundary releases a block, it goes back to the heap it came
// from. Strings are constructed and destroyed in place with placement new
// and an explicit destructor call. A failed allocation ends the process
// (TolvOutOfMemory).
void* NewBlock(std::int64_t size) {
    void* block = std::malloc(static_cast<std::size_t>(size > 0 ? size : 1));
    if (block == nullptr) TolvOutOfMemory(size);
    return block;
}

// count + growthStep, refusing a capacity beyond 32 bits instead of wrapping.
std::int32_t GrownCapacity(std::int32_t count, std::int32_t step, std::int64_t elementBytes) {
    const std::int64_t wanted = static_cast<std::int64_t>(count) + step;
    if (wanted > INT32_MAX) TolvOutOfMemory(wanted * elementBytes);
    return static_cast<std::int32_t>(wanted);
}

// A negative capacity means none; a step below 1 would let Append write past
// a full block, so it is raised to 1.
std::int32_t UsableCapacity(std::int32_t capacity) { return capacity > 0 ? capacity : 0; }
std::int32_t UsableStep(std::int32_t step) { return step > 0 ? step : 1; }

// A block of capacity Strings, each constructed empty in place.
String* NewStringBlock(std::int32_t capacity) {
    const std::int64_t bytes = static_cast<std::int64_t>(kHeaderBytes) +
                               static_cast<std::int64_t>(capacity) * static_cast<std::int64_t>(sizeof(String));
    char* block = static_cast<char*>(NewBlock(bytes));
    String* items = reinterpret_cast<String*>(block + kHeaderBytes);
    std::memcpy(reinterpret_cast<char*>(items) - sizeof(std::int32_t), &capacity, sizeof capacity);
    for (std::int32_t i = 0; i < capacity; ++i) new (items + i) String();
    return items;
}

// Destroys every element the block was made with, last to first, then frees it.
void DeleteStringBlock(String* items) {
    if (items == nullptr) return;
    std::int32_t number;
    std::memcpy(&number, reinterpret_cast<char*>(items) - sizeof(std::int32_t), sizeof number);
    for (std::int32_t i = number; i > 0; --i) items[i - 1].~String();
    std::free(reinterpret_cast<char*>(items) - kHeaderBytes);
}

// Below 0: the first element; past the end: the last in use, or element 0 of
// an empty array (which exists in the block but is not in use).
std::int32_t ClampedIndex(std::int32_t index, std::int32_t count) {
    if (index < 0) return 0;
    if (index < count) return index;
    return count > 0 ? count - 1 : 0;
}

}  // namespace

// ---- StringArray ----

StringArray::StringArray(std::int32_t initialCapacity, std::int32_t step)
    : items(nullptr), count(0), capacity(UsableCapacity(initialCapacity)), growthStep(UsableStep(step)) {
    items = NewStringBlock(capacity);
}

StringArray::~StringArray() { DeleteStringBlock(items); }

void StringArray::Grow() {
    const std::int32_t grown = GrownCapacity(count, growthStep, sizeof(String));
    String* block = NewStringBlock(grown);
    for (std::int32_t i = 0; i < count; ++i) block[i] = items[i];  // the assignment rule
    DeleteStringBlock(items);
    items = block;
    capacity = grown;
}

void StringArray::Append(const String& source) {
    const String* from = &source;
    if (count >= capacity) {
        // An element of this very array would be freed by Grow: follow it to
        // its carried copy in the new block.
        const bool inBlock = from >= items && from < items + capacity;
        const std::int32_t index = inBlock ? static_cast<std::int32_t>(from - items) : 0;
        Grow();
        if (inBlock) from = items + index;
    }
    items[count] = *from;  // String assignment: does nothing when from is that element
    ++count;
}

String& StringArray::At(std::int32_t index) {
    // Only an array made with no elements has nothing to give; give it one.
    if (capacity <= 0) Grow();
    return items[ClampedIndex(index, count)];
}

const String& StringArray::At(std::int32_t index) const {
    if (capacity <= 0) {  // cannot grow here: a shared, read-only empty String
        static const String kEmpty;
        return kEmpty;
    }
    return items[ClampedIndex(index, count)];
}

void StringArray::RemoveAll() { count = 0; }

// ---- IntArray ----

IntArray::IntArray(std::int32_t initialCapacity, std::int32_t step)
    : items(nullptr), count(0), capacity(UsableCapacity(initialCapacity)), growthStep(UsableStep(step)) {
    // Not initialised: elements beyond count hold no meaningful value.
    items = static_cast<std::int32_t*>(NewBlock(static_cast<std::int64_t>(capacity) * 4));
}

IntArray::~IntArray() { std::free(items); }

void IntArray::Grow() {
    const std::int32_t grown = GrownCapacity(count, growthStep, 4);
    auto* block = static_cast<std::int32_t*>(NewBlock(static_cast<std::int64_t>(grown) * 4));
    if (count > 0) std::memcpy(block, items, static_cast<std::size_t>(count) * 4);
    std::free(items);
    items = block;
    capacity = grown;
}

void IntArray::Append(std::int32_t value) {
    if (count >= capacity) Grow();
    items[count] = value;
    ++count;
}

std::int32_t& IntArray::At(std::int32_t index) {
    if (capacity <= 0) Grow();
    return items[ClampedIndex(index, count)];
}

const std::int32_t& IntArray::At(std::int32_t index) const {
    if (capacity <= 0) {  // cannot grow here: a shared, read-only 0
        static const std::int32_t kNothing = 0;
        return kNothing;
    }
    return items[ClampedIndex(index, count)];
}

void IntArray::RemoveAll() { count = 0; }

}  // namespace TolvWorkFlow
