// Heap on Linux: glibc's allocator statistics. A sanitizer's allocator
// answers them with zeros, which reads as "not told".
#include "platform/heap.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <alloca.h>
#include <dirent.h>
#include <malloc.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace TolvPlatform {

bool HeapBytesInUse(std::int64_t& bytes) {
    const struct mallinfo2 info = ::mallinfo2();
    const std::int64_t inUse = static_cast<std::int64_t>(info.uordblks) + static_cast<std::int64_t>(info.hblkhd);
    if (inUse <= 0) return false;
    bytes = inUse;
    return true;
}

bool KeepMemoryOutOfCoreDumps(std::string* error) {
    const struct rlimit none = {0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const int limitError = errno;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    if (limited && undumpable) return true;
    if (error != nullptr) {
        *error = std::error_code(limited ? errno : limitError, std::generic_category()).message();
    }
    return false;
}

void WipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

__attribute__((noinline)) void WipeStack(std::size_t bytes) {
    if (bytes > 0) ::explicit_bzero(::alloca(bytes), bytes);
}

bool HandlesInUse(std::int64_t& count) {
    // The listing's own descriptor is counted too, the same each time.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return false;
    std::int64_t n = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(folder);
    count = n;
    return true;
}

}  // namespace TolvPlatform
