// Output that may carry deciphered values (tolv run and show print a
// sealed file's texts): lines built in blocks that are wiped whenever they
// are let go, and standard output's own buffer, wiped once written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/heap.h"

namespace Tolv {

// std::allocator, with every block wiped before it goes back to the heap.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* block, std::size_t n) noexcept {
        TolvPlatform::WipeMemory(block, n * sizeof(T));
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

// A line of output: what growth leaves behind is wiped, and so is the
// line when it ends. It starts with room of its own on the heap, so that
// no text is ever kept in the string object itself, which nobody wipes.
// Reused with clear(), a line of a similar length costs no allocation.
class WipedLine : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    WipedLine() { reserve(kInitialRoom); }
    ~WipedLine() { TolvPlatform::WipeMemory(data(), capacity()); }
    WipedLine(const WipedLine&) = delete;
    WipedLine& operator=(const WipedLine&) = delete;

    // The bytes to the stream, whole; false when it refused them.
    bool WriteTo(std::FILE* stream) const;

private:
    static constexpr std::size_t kInitialRoom = 256;
};

// text as nlohmann-json's dump writes a string (ensure_ascii off, bytes
// that are not UTF-8 replaced by U+FFFD), quotes included, appended to out.
void AppendJsonString(WipedLine& out, std::string_view text);

// text as Printable (the one cleaner) shows it, appended to out.
void AppendPrintable(WipedLine& out, std::string_view text);

// While alive, standard output is written through a buffer of its own,
// wiped when it ends (after a flush). Made before anything is written to
// standard output. A terminal keeps the C library's own line buffering.
class WipedStandardOutput {
public:
    WipedStandardOutput();
    ~WipedStandardOutput();
    WipedStandardOutput(const WipedStandardOutput&) = delete;
    WipedStandardOutput& operator=(const WipedStandardOutput&) = delete;
};

}  // namespace Tolv
