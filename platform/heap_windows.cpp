// Heap on Windows: the C runtime's heap, block by block.
#include "platform/heap.h"

#include <windows.h>

#include <malloc.h>

namespace TolvPlatform {

bool HeapBytesInUse(std::int64_t& bytes) {
    _HEAPINFO entry{};
    std::int64_t inUse = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) inUse += static_cast<std::int64_t>(entry._size);
    }
    if (status != _HEAPEND || inUse <= 0) return false;
    bytes = inUse;
    return true;
}

bool KeepMemoryOutOfCoreDumps(std::string*) { return true; }

void WipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) SecureZeroMemory(data, size);
}

}  // namespace TolvPlatform
