// ByteBuffer: a growable byte block handed to the host file system to have a
// file written. Block from malloc, resized with realloc, released with free.
// No lock. Out of memory ends the process (see TolvOutOfMemory).
// Every call below: [thread: one at a time per buffer] [fails: never].
#pragma once

#include <cstddef>
#include <cstdint>

namespace TolvWorkFlow {

class ByteBuffer {
public:
    unsigned char* data;      // the byte block
    std::int32_t length;      // bytes in use
    std::int32_t capacity;    // bytes in the block
    std::int32_t growthStep;  // extra bytes reserved whenever the block grows

    // A zeroed block of initialCapacity bytes, length 0.
    explicit ByteBuffer(std::int32_t initialCapacity = 100, std::int32_t step = 100);
    // Releases the block.
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Negative: ignored. Larger than capacity: block resized to step + n
    // (first bytes kept). Then length = n.
    void SetLength(std::int32_t n);
};

// The host reads these fields directly: their order is fixed.
static_assert(offsetof(ByteBuffer, data) == 0 && offsetof(ByteBuffer, length) == sizeof(void*) &&
                  offsetof(ByteBuffer, capacity) == sizeof(void*) + 4 &&
                  offsetof(ByteBuffer, growthStep) == sizeof(void*) + 8,
              "ByteBuffer fields: data, length, capacity, growthStep");

}  // namespace TolvWorkFlow
