// Whether a text lies anywhere in this process's writable memory, freed
// blocks included, for checks that secrets are wiped once let go. Linux
// only (/proc/self/mem); a sanitizer's shadow memory is too large to read.
#pragma once

#if defined(__linux__)

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace TolvTesting {

// A probe text that this process never spells out: it is kept with each
// byte's lowest bit flipped and only ever compared so. Where the plain text
// must be held (a String under test), it is flipped in place there.
struct Probe {
    std::string flipped;
    std::string Plain() const {
        std::string text = flipped;
        for (char& c : text) c = static_cast<char>(c ^ 0x01);
        return text;
    }
};

// Flips size bytes at text in place: a flipped probe becomes the plain one.
inline void FlipInPlace(char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(text[i] ^ 0x01);
}

// Every writable mapping read through /proc/self/mem, chunk by chunk, each
// chunk wiped once searched.
inline bool InMemory(const Probe& probe) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return false;
    const std::size_t n = probe.flipped.size();
    constexpr std::size_t kChunk = 1 << 20;
    void* mapped = ::mmap(nullptr, kChunk + n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char* chunk = static_cast<char*>(mapped);
    const char first = static_cast<char>(probe.flipped[0] ^ 0x01);
    bool found = false;
    std::string line;
    while (!found && std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[1] != 'w') continue;
        if (begin == reinterpret_cast<unsigned long>(chunk)) continue;
        for (unsigned long at = begin; at < end && !found; at += kChunk) {
            const std::size_t want = std::min<unsigned long>(kChunk + n, end - at);
            const ssize_t got = ::pread(mem, chunk, want, static_cast<off_t>(at));
            if (got <= 0) break;
            const std::size_t size = static_cast<std::size_t>(got);
            for (const char* p = chunk; !found && size >= n && p <= chunk + size - n; ++p) {
                p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(chunk + size - n - p) + 1));
                if (p == nullptr) break;
                std::size_t k = 1;
                while (k < n && static_cast<char>(p[k] ^ 0x01) == probe.flipped[k]) ++k;
                found = k == n;
            }
            std::memset(chunk, 0, size);
        }
    }
    ::munmap(mapped, kChunk + n);
    ::close(mem);
    return found;
}

}  // namespace TolvTesting

#endif
