// Heap on Windows: the C runtime's heap, block by block.
#include "platform/heap.h"

#include <malloc.h>
#include <windows.h>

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

bool HandlesInUse(std::int64_t& count) {
    DWORD kernel = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &kernel)) return false;
    count = static_cast<std::int64_t>(kernel) + GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS) +
            GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    return true;
}

}  // namespace TolvPlatform
