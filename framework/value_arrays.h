// StringArray and IntArray: the framework's growable lists, shared with the
// host. Field order, element blocks and their heap are part of the boundary.
//
// Element blocks come from the C heap and go back to it with free. A
// StringArray block holds a signed 32-bit element number directly before the
// first element (items - 4 bytes); every element is constructed empty in
// place when the block is made and destroyed in place, last to first, before
// the block is freed. Growth is by a fixed step, never by doubling. Growth
// and destruction let go of texts only by destroying Strings, which wipe
// their blocks (see String), so no element's text outlives the array.
// No lock: one array used from two threads needs one outside.
// Out of memory ends the process (see TolvOutOfMemory).
// Every call below: [thread: one at a time per array] [fails: never; out of
// memory ends the process].
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/text_string.h"

namespace TolvWorkFlow {

class StringArray {
public:
    String* items;            // the element block (capacity constructed Strings)
    std::int32_t count;       // elements in use
    std::int32_t capacity;    // elements in the block
    std::int32_t growthStep;  // elements added beyond count by Grow; >= 1

    // initialCapacity empty Strings constructed in place (below 0: none);
    // step below 1 reads as 1.
    StringArray(std::int32_t initialCapacity, std::int32_t step);
    // Destroys the elements last to first, then frees the block.
    ~StringArray();
    StringArray(const StringArray&) = delete;
    StringArray& operator=(const StringArray&) = delete;

    // Grows when full, then assigns source's text to element count.
    // [owner: source is copied; it may be an element of this array]
    void Append(const String& source);
    // capacity = count + growthStep; elements in use carried by assignment.
    void Grow();
    // Clamped: < 0 gives element 0, >= count the last in use (element 0 when
    // empty). Never fails; needs a block of at least one element.
    // [owner: the element stays the array's; valid until the next Grow]
    String& At(std::int32_t index);
    const String& At(std::int32_t index) const;
    // count = 0; block and element blocks kept for reuse.
    void RemoveAll();
};

class IntArray {
public:
    std::int32_t* items;
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t growthStep;

    IntArray(std::int32_t initialCapacity, std::int32_t step);
    ~IntArray();
    IntArray(const IntArray&) = delete;
    IntArray& operator=(const IntArray&) = delete;

    // As StringArray's, for 32-bit integers.
    void Append(std::int32_t value);
    void Grow();
    std::int32_t& At(std::int32_t index);
    const std::int32_t& At(std::int32_t index) const;
    void RemoveAll();
};

// The host reads and writes these fields directly: their order is fixed.
static_assert(offsetof(StringArray, items) == 0 && offsetof(StringArray, count) == sizeof(void*) &&
                  offsetof(StringArray, capacity) == sizeof(void*) + 4 &&
                  offsetof(StringArray, growthStep) == sizeof(void*) + 8,
              "StringArray fields: items, count, capacity, growthStep");
static_assert(offsetof(IntArray, items) == 0 && offsetof(IntArray, count) == sizeof(void*) &&
                  offsetof(IntArray, capacity) == sizeof(void*) + 4 &&
                  offsetof(IntArray, growthStep) == sizeof(void*) + 8,
              "IntArray fields: items, count, capacity, growthStep");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(StringArray) == 16 && sizeof(IntArray) == 16, "array layout on a 32-bit target");
#endif

}  // namespace TolvWorkFlow
