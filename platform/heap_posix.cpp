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

// Answers the Linux side of the heap header from three sources: glibc's statistics, the kernel's
// process settings and the listing in /proc. The wipes go through explicit_bzero or inline
// assembly, which the compiler must keep even though nothing reads the zeros afterwards. The
// functions share no state of their own. The two counting functions write to their output only on
// success, so a caller's earlier value survives a false.
bool HeapBytesInUse(std::int64_t& bytes) {
    const struct mallinfo2 info = ::mallinfo2();
    // glibc reports blocks it mapped singly in hblkhd, not in uordblks, so large allocations would
    // be missed without the second term: 3000 and 200000 give 203000.
    const std::int64_t inUse = static_cast<std::int64_t>(info.uordblks) + static_cast<std::int64_t>(info.hblkhd);
    if (inUse <= 0) return false;
    bytes = inUse;
    return true;
}

bool KeepMemoryOutOfCoreDumps(std::string* error) {
    const struct rlimit none = {0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    // Saved at once, because the prctl call below may overwrite errno. That call is made even when
    // the limit was refused, so one protection can hold without the other.
    const int limitError = errno;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    if (limited && undumpable) return true;
    // If both calls failed, the limit's error is the one reported; errno itself is used only when
    // prctl alone failed.
    if (error != nullptr) {
        *error = std::error_code(limited ? errno : limitError, std::generic_category()).message();
    }
    return false;
}

void WipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

// Must stay out of line: inlined, the block would belong to the caller's own frame instead of
// overlaying what earlier calls left below it.
__attribute__((noinline)) void WipeStack(std::size_t bytes) {
    if (bytes > 0) ::explicit_bzero(::alloca(bytes), bytes);
}

__attribute__((noinline)) void WipeVectorRegisters() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Every vector register is the caller's to save: none needs keeping.
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        // The memcpy and memset of the C library use zmm16-31 where they
        // can, which vzeroall leaves alone.
        asm volatile(
            "vpxorq %%zmm16, %%zmm16, %%zmm16\n\tvpxorq %%zmm17, %%zmm17, %%zmm17\n\t"
            "vpxorq %%zmm18, %%zmm18, %%zmm18\n\tvpxorq %%zmm19, %%zmm19, %%zmm19\n\t"
            "vpxorq %%zmm20, %%zmm20, %%zmm20\n\tvpxorq %%zmm21, %%zmm21, %%zmm21\n\t"
            "vpxorq %%zmm22, %%zmm22, %%zmm22\n\tvpxorq %%zmm23, %%zmm23, %%zmm23\n\t"
            "vpxorq %%zmm24, %%zmm24, %%zmm24\n\tvpxorq %%zmm25, %%zmm25, %%zmm25\n\t"
            "vpxorq %%zmm26, %%zmm26, %%zmm26\n\tvpxorq %%zmm27, %%zmm27, %%zmm27\n\t"
            "vpxorq %%zmm28, %%zmm28, %%zmm28\n\tvpxorq %%zmm29, %%zmm29, %%zmm29\n\t"
            "vpxorq %%zmm30, %%zmm30, %%zmm30\n\tvpxorq %%zmm31, %%zmm31, %%zmm31\n\t"
            "vpxorq %%zmm0, %%zmm0, %%zmm0\n\tvpxorq %%zmm1, %%zmm1, %%zmm1\n\t"
            "vpxorq %%zmm2, %%zmm2, %%zmm2\n\tvpxorq %%zmm3, %%zmm3, %%zmm3\n\t"
            "vpxorq %%zmm4, %%zmm4, %%zmm4\n\tvpxorq %%zmm5, %%zmm5, %%zmm5\n\t"
            "vpxorq %%zmm6, %%zmm6, %%zmm6\n\tvpxorq %%zmm7, %%zmm7, %%zmm7\n\t"
            "vpxorq %%zmm8, %%zmm8, %%zmm8\n\tvpxorq %%zmm9, %%zmm9, %%zmm9\n\t"
            "vpxorq %%zmm10, %%zmm10, %%zmm10\n\tvpxorq %%zmm11, %%zmm11, %%zmm11\n\t"
            "vpxorq %%zmm12, %%zmm12, %%zmm12\n\tvpxorq %%zmm13, %%zmm13, %%zmm13\n\t"
            "vpxorq %%zmm14, %%zmm14, %%zmm14\n\tvpxorq %%zmm15, %%zmm15, %%zmm15\n\t"
            "vzeroupper" ::
                : "memory");
        return;
    }
#endif
    // Also taken by 32-bit builds on AVX-512 processors, as the test above is compiled for x86-64
    // only.
    if (__builtin_cpu_supports("avx")) {
        asm volatile("vzeroall" ::: "memory");
        return;
    }
    // Without AVX the xmm registers have no upper halves to clear, and numbers 8 to 15 exist only
    // in 64-bit mode.
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
#if defined(__x86_64__)
        "\n\tpxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
#endif
        ::
            : "memory");
#endif
}

bool HandlesInUse(std::int64_t& count) {
    // The listing's own descriptor is counted too, the same each time.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return false;
    std::int64_t n = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and ".."; descriptors are listed by number, so entries ".", "..", "0", "1",
        // "2" and "3" count as 4.
        if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(folder);
    count = n;
    return true;
}

}  // namespace TolvPlatform
