// Heap on Linux: glibc's allocator statistics. A sanitizer's allocator
// answers them with zeros, which reads as "not told".
#include "platform/heap.h"

#include <malloc.h>

namespace TolvPlatform {

bool HeapBytesInUse(std::int64_t& bytes) {
    const struct mallinfo2 info = ::mallinfo2();
    const std::int64_t inUse = static_cast<std::int64_t>(info.uordblks) + static_cast<std::int64_t>(info.hblkhd);
    if (inUse <= 0) return false;
    bytes = inUse;
    return true;
}

}  // namespace TolvPlatform
