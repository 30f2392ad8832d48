// Heap and process memory: how many bytes the process-wide C heap has
// handed out and not got back, and how many system handles the process
// holds, for checks that a module gives back what it takes (snapshots);
// memory kept out of core dumps; secrets wiped. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace TolvPlatform {

// The C heap's bytes in use into bytes. False when this C library (or a
// sanitizer's replacement heap) does not tell.
bool HeapBytesInUse(std::int64_t& bytes);

// Keeps the process's memory out of core dumps from now on, for a process
// about to hold key material: no core file is written (RLIMIT_CORE 0) and
// the process is not dumpable (PR_SET_DUMPABLE 0, which also keeps other
// processes of the user from reading its memory). On Windows nothing is
// needed for a program that writes no dump of its own. False with the
// reason when the system refuses; the process goes on either way.
bool KeepMemoryOutOfCoreDumps(std::string* error);

// Overwrites size bytes at data with zeros in a way the compiler cannot
// drop (for buffers that held secrets; null or 0 does nothing).
void WipeMemory(void* data, std::size_t size);

// std::allocator, with every block wiped before it goes back to the heap:
// for containers of secrets, whose growth would otherwise leave copies in
// freed memory.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* block, std::size_t n) noexcept {
        WipeMemory(block, n * sizeof(T));
        std::allocator<T>().deallocate(block, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept {
        return false;
    }
};

// A text whose blocks are wiped when growth or its end lets them go. A
// short one lives in the object itself (on the stack, say): ~WipedString
// wipes that room too.
class WipedString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    using Base::Base;
    WipedString() = default;
    WipedString(const WipedString&) = default;
    WipedString(WipedString&&) noexcept = default;
    WipedString& operator=(const WipedString&) = default;
    WipedString& operator=(WipedString&&) noexcept = default;
    ~WipedString() { WipeMemory(data(), capacity()); }
};

// text's characters and all the room it has (where a longer text it held
// may linger past its end), wiped; text is left empty. For a std::string
// that held a secret, before it ends or is reused.
inline void WipeText(std::string& text) {
    WipeMemory(text.data(), text.capacity());
    text.clear();
}

// Overwrites the bytes stack below the caller's frame with zeros: what
// calls that returned left there (copies of secrets spilled by the
// compiler, or vector registers the dynamic linker saved while binding a
// symbol) is gone. For the end of a program that held secrets; bytes must
// fit in the stack that is left.
void WipeStack(std::size_t bytes);

// Overwrites the processor's vector registers with zeros (on x86: every
// xmm/ymm/zmm register the processor has), which keep the last bytes a
// memcpy moved: a printed line, a deciphered text. For the end of a
// program that held secrets, after WipeStack; elsewhere nothing.
void WipeVectorRegisters();

// The handles the process holds into count: open descriptors on POSIX; on
// Windows kernel handles, GDI objects and USER objects, summed. False when
// the system does not tell.
bool HandlesInUse(std::int64_t& count);

}  // namespace TolvPlatform
