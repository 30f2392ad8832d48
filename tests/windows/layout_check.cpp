// The shared value types as the host sees them on the 32-bit target: field
// offsets as well as sizes (the headers assert the sizes), since the host
// reads and grows these objects itself. A mismatch fails the build.
#include <cstddef>

#include "framework/byte_buffer.h"
#include "framework/text_string.h"
#include "framework/value_arrays.h"

namespace {

using namespace TolvWorkFlow;

static_assert(sizeof(void*) == 4 && sizeof(long) == 4, "a 32-bit target");

static_assert(sizeof(String) == 12 && offsetof(String, text) == 0 && offsetof(String, length) == 4 &&
                  offsetof(String, capacity) == 8,
              "String: text, length, capacity");

template <typename Array>
constexpr bool HasArrayLayout() {
    return sizeof(Array) == 16 && offsetof(Array, items) == 0 && offsetof(Array, count) == 4 &&
           offsetof(Array, capacity) == 8 && offsetof(Array, growthStep) == 12;
}
static_assert(HasArrayLayout<StringArray>(), "StringArray: items, count, capacity, growthStep");
static_assert(HasArrayLayout<IntArray>(), "IntArray: items, count, capacity, growthStep");

static_assert(sizeof(ByteBuffer) == 16 && offsetof(ByteBuffer, data) == 0 && offsetof(ByteBuffer, length) == 4 &&
                  offsetof(ByteBuffer, capacity) == 8 && offsetof(ByteBuffer, growthStep) == 12,
              "ByteBuffer: data, length, capacity, growthStep");

}  // namespace
