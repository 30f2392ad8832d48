// Heap on Windows: the C runtime's heap, block by block.
#include "platform/heap.h"

#include <cstring>
#include <vector>

#include <malloc.h>
#include <windows.h>

namespace TolvPlatform {

// Answers the heap header on Windows by walking the C runtime's heap and by asking the system for
// handle counts. HandlesInUse tries the direct call first and falls back to CountFromSystemList,
// then adds the GUI objects to either result. Outputs are written only once a full answer is
// known.
bool HeapBytesInUse(std::int64_t& bytes) {
    // Zeroed because a null entry pointer makes _heapwalk start at the first block; each call then
    // advances the same entry.
    _HEAPINFO entry{};
    std::int64_t inUse = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) inUse += static_cast<std::int64_t>(entry._size);
    }
    // Any end other than _HEAPEND means the walk broke off, so the partial sum is dropped.
    if (status != _HEAPEND || inUse <= 0) return false;
    bytes = inUse;
    return true;
}

bool KeepMemoryOutOfCoreDumps(std::string*) { return true; }

void WipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) SecureZeroMemory(data, size);
}

__attribute__((noinline)) void WipeStack(std::size_t bytes) {
    if (bytes > 0) SecureZeroMemory(_alloca(bytes), bytes);
}

// Not yet done on Windows: what a dump of a Windows process would hold
// has not been looked at.
void WipeVectorRegisters() {}

namespace {

// The system's list of open handles (what Wine answers where it answers
// GetProcessHandleCount with 0), counted for this process.
bool CountFromSystemList(std::int64_t& count) {
    // Mirrors the system's record, so field order and padding matter: 24 bytes in 64-bit builds,
    // 16 in 32-bit ones.
    struct Entry {
        ULONG process;
        BYTE type;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto query =
        ntdll ? reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")))
              : nullptr;
    if (query == nullptr) return false;
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buffer(256 * 1024);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        // Ten doublings take the buffer from 256 KiB to 256 MiB; a mismatch at that size falls
        // through to the failure below.
        if (status == kInfoLengthMismatch && buffer.size() < (256u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) return false;
        break;
    }
    ULONG entries = 0;
    std::memcpy(&entries, buffer.data(), sizeof entries);
    // The count takes 4 bytes, but the records start at pointer alignment.
    const std::size_t first = sizeof(void*) == 8 ? 8 : 4;
    // Keeps the loop inside the buffer: 1000 records in a 64-bit build need 8 + 24000 bytes.
    if (first + static_cast<std::size_t>(entries) * sizeof(Entry) > buffer.size()) return false;
    const DWORD me = GetCurrentProcessId();
    std::int64_t mine = 0;
    for (ULONG i = 0; i < entries; ++i) {
        Entry entry;
        std::memcpy(&entry, buffer.data() + first + i * sizeof(Entry), sizeof entry);
        if (entry.process == me) ++mine;
    }
    count = mine;
    return true;
}

}  // namespace

bool HandlesInUse(std::int64_t& count) {
    DWORD kernel = 0;
    std::int64_t handles = 0;
    // A count of 0 is taken as no answer, even when the call succeeds.
    if (GetProcessHandleCount(GetCurrentProcess(), &kernel) && kernel > 0) {
        handles = kernel;
    } else if (!CountFromSystemList(handles)) {
        return false;
    }
    count = handles + GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS) +
            GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    return true;
}

}  // namespace TolvPlatform
