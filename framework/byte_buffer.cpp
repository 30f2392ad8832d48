#include "framework/byte_buffer.h"

#include <cstdint>
#include <cstdlib>

#include "framework/text_string.h"

namespace TolvWorkFlow {

// A negative initial capacity means an empty block.
ByteBuffer::ByteBuffer(std::int32_t initialCapacity, std::int32_t step)
    : data(nullptr), length(0), capacity(initialCapacity > 0 ? initialCapacity : 0), growthStep(step) {
    data = static_cast<unsigned char*>(std::calloc(capacity > 0 ? static_cast<std::size_t>(capacity) : 1, 1));
    if (data == nullptr) TolvOutOfMemory(capacity);
}

ByteBuffer::~ByteBuffer() { std::free(data); }

void ByteBuffer::SetLength(std::int32_t n) {
    if (n < 0) return;
    if (n > capacity) {
        // step + n, held to the largest 32-bit size rather than wrapping
        // (a negative step never takes the block below n).
        std::int64_t grown = static_cast<std::int64_t>(growthStep) + n;
        if (grown > INT32_MAX) grown = INT32_MAX;
        if (grown < n) grown = n;
        void* resized = std::realloc(data, static_cast<std::size_t>(grown));
        if (resized == nullptr) TolvOutOfMemory(grown);
        data = static_cast<unsigned char*>(resized);
        capacity = static_cast<std::int32_t>(grown);
    }
    length = n;
}

}  // namespace TolvWorkFlow
