// Output that may carry deciphered values (tolv run and show print a
// sealed file's texts): lines built in blocks that are wiped whenever they
// are let go, and standard output written through a buffer of our own,
// wiped once written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/heap.h"

namespace Tolv {

using TolvPlatform::WipingAllocator;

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

private:
    static constexpr std::size_t kInitialRoom = 256;
};

// text as nlohmann-json's dump writes a string (ensure_ascii off, bytes
// that are not UTF-8 replaced by U+FFFD), quotes included, appended to out.
void AppendJsonString(WipedLine& out, std::string_view text);

// text as Printable (the one cleaner) shows it, appended to out.
void AppendPrintable(WipedLine& out, std::string_view text);

// Texts that may name what a sealed file held (a run's warnings).
using WipedTexts = std::vector<TolvPlatform::WipedString, WipingAllocator<TolvPlatform::WipedString>>;

// "tolv: warning: PLACE: TEXT" on stderr as PrintWarning says it, for a
// text that may name a secret: built in a wiped line, no other copy made.
void PrintWipedWarning(const std::string& place, std::string_view text);

// Standard output through a buffer of ours, wiped once written, for
// output that may carry deciphered values: the C library's own stream
// buffer, which nobody wipes, never holds a byte of it. A terminal gets
// each line as it ends (line buffering, on every system), anything else a
// full buffer at a time. While it lives, stdout itself is unbuffered, so
// nothing waits in the stream either. One at a time, made before anything
// is written to standard output.
class WipedStandardOutput {
public:
    WipedStandardOutput();
    // Writes what is left (see Finish) and wipes the buffer.
    ~WipedStandardOutput();
    WipedStandardOutput(const WipedStandardOutput&) = delete;
    WipedStandardOutput& operator=(const WipedStandardOutput&) = delete;

    // Appends the bytes. After a failed write, the rest is dropped.
    void Write(const char* data, std::size_t size);
    void Write(std::string_view text) { Write(text.data(), text.size()); }

    // Writes what is left. status as it is, unless something could not be
    // written: then "cannot write the output" is said on stderr (once) and
    // a status of 0 becomes 1.
    int Finish(int status);

private:
    void Flush();

    char buffer_[1 << 15];
    std::size_t used_ = 0;
    bool terminal_;
    bool failed_ = false;
    bool told_ = false;
    std::string problem_;  // why the first failed write failed
};

}  // namespace Tolv
