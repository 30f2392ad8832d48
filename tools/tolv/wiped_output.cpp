#include "tools/tolv/wiped_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/json_escape.h"
#include "platform/files.h"
#include "platform/terminal_text.h"
#include "tools/tolv/command.h"
#include "validator/command_line.h"

namespace Tolv {

namespace {

// The UTF-8 character at text[at]: its length when it is complete and
// well-formed (no overlong form, surrogate or code point past U+10FFFF),
// otherwise 0, with prefix set to how many bytes from at begin one (at
// least 1): the bytes one replacement character stands for.
std::size_t Utf8Character(std::string_view text, std::size_t at, std::size_t& prefix) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    prefix = 1;
    if (length == 0) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return 0;
        const unsigned char c = byte(at + i);
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
        prefix = i + 1;
    }
    return length;
}

}  // namespace

void AppendJsonString(WipedLine& out, std::string_view text) {
    out += '"';
    std::size_t plain = 0;  // start of the bytes not yet appended, which go as they are
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        std::size_t prefix = 1;
        if (c >= 0x80 && Utf8Character(text, at, prefix) > 0) {
            at += prefix;
            continue;
        }
        out.append(text.data() + plain, at - plain);
        if (c >= 0x80) {
            out += "\xEF\xBF\xBD";  // U+FFFD for what is not UTF-8
            at += prefix;
        } else {
            TolvHost::AppendEscape(out, c);
            ++at;
        }
        plain = at;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void AppendPrintable(WipedLine& out, std::string_view text) {
    TolvPlatform::AppendTerminalLine(out, text.data(), text.size());
}

void PrintWipedWarning(const std::string& place, std::string_view text) {
    WipedLine line;
    line += "tolv: warning: ";
    line += TolvCommandLine::MessageText(place + ": ");
    TolvPlatform::AppendMessageLine(line, text.data(), text.size());
    line += '\n';
    // stderr is unbuffered: the bytes go out from the line itself.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

WipedStandardOutput::WipedStandardOutput() : terminal_(TolvPlatform::Files::StandardOutputIsTerminal()) {
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

WipedStandardOutput::~WipedStandardOutput() {
    Flush();
    TolvPlatform::WipeMemory(buffer_, sizeof buffer_);
}

void WipedStandardOutput::Write(const char* data, std::size_t size) {
    if (failed_) return;
    const bool lineEnds = terminal_ && std::memchr(data, '\n', size) != nullptr;
    while (size > 0) {
        if (used_ == 0 && size >= sizeof buffer_) {
            // Already in memory the caller wipes: no copy needed.
            failed_ = !TolvPlatform::Files::WriteStandardOutput(data, size, &problem_);
            return;
        }
        const std::size_t taken = std::min(size, sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, data, taken);
        used_ += taken;
        data += taken;
        size -= taken;
        if (used_ == sizeof buffer_) Flush();
    }
    if (lineEnds) Flush();
}

void WipedStandardOutput::Flush() {
    if (used_ > 0 && !failed_) failed_ = !TolvPlatform::Files::WriteStandardOutput(buffer_, used_, &problem_);
    used_ = 0;
}

int WipedStandardOutput::Finish(int status) {
    Flush();
    if (!failed_ || told_) return status;
    told_ = true;
    PrintError("cannot write the output" + (problem_.empty() ? std::string() : ": " + problem_));
    return status == kExitOk ? kExitFailure : status;
}

}  // namespace Tolv
