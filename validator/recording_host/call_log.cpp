/*
 * Turns calls into numbered, quoted trace entries and keeps them under one mutex. Add stamps the
 * calling thread's number, hands the entry to the sink and then stores it if there is room;
 * Entries returns a copy with a closing line for what was dropped. The quoting helpers use no
 * shared state, so they can run while the log is in use.
 */
#include "validator/recording_host/call_log.h"

#include <cstdio>
#include <cstring>

#include "platform/terminal_text.h"
#include "platform/win32.h"

namespace TolvValidate {

// Linear search, then append: the position plus one is the number, so the third distinct id gets
// 3. The caller holds lock_.
int CallLog::ThreadNumberLocked() {
    const std::uint32_t id = Win32::GetCurrentThreadId();
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (threads_[i] == id) return static_cast<int>(i + 1);
    }
    threads_.push_back(id);
    return static_cast<int>(threads_.size());
}

void CallLog::Add(const std::string& object, const std::string& operation, const std::string& arguments,
                  const std::string& answer) {
    std::lock_guard<std::mutex> hold(lock_);
    // Leaves before ThreadNumberLocked, so a thread seen only during a pause takes no number.
    if (paused_) return;
    CallEntry entry{object, operation, arguments, answer, ThreadNumberLocked()};
    // Called with lock_ held, so the sink must not call back into this log.
    if (sink_) sink_(entry);
    // Bounded: a test of thousands of runs keeps its first calls and a count.
    if (entries_.size() >= kLimit) {
        ++dropped_;
        return;
    }
    entries_.push_back(std::move(entry));
}

std::vector<CallEntry> CallLog::Entries() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<CallEntry> copy = entries_;
    // After 20003 calls this adds "3 more calls not kept" behind the 20000 entries; thread 0 is a
    // number no real thread gets.
    if (dropped_ > 0)
        copy.push_back(CallEntry{"trace", "...", std::to_string(dropped_) + " more calls not kept", "", 0});
    return copy;
}

void CallLog::Pause(bool paused) {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
    dropped_ = 0;
}

std::string CallLog::Describe(const CallEntry& entry) {
    std::string line = "[thread " + std::to_string(entry.thread) + "] " + entry.object + "." + entry.operation + "(" +
                       entry.arguments + ")";
    if (!entry.answer.empty()) line += " -> " + entry.answer;
    return line;
}

std::string CallLog::Quote(const char* text) {
    if (text == nullptr) return "null";
    // A trace line stays readable: the first 120 bytes and the length.
    constexpr std::size_t kShown = 120;
    const std::size_t length = std::strlen(text);
    std::string out = "\"";
    // The limit counts input bytes: 120 control bytes print as 480 characters, since each becomes
    // four, like \x0a.
    for (std::size_t i = 0; i < length && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (length > kShown) out += "...(" + std::to_string(length) + " bytes)";
    return out;
}

namespace {

// items, each as quote gives it: the first few, and how many in all.
std::string List(const std::vector<std::string>& items, std::string (*quote)(const std::string&)) {
    constexpr std::size_t kShown = 12;
    std::string out = "[";
    for (std::size_t i = 0; i < items.size() && i < kShown; ++i) out += (i ? ", " : "") + quote(items[i]);
    // 15 items show 12 and then "... 15 in all".
    if (items.size() > kShown) out += ", ... " + std::to_string(items.size()) + " in all";
    return out + "]";
}

}  // namespace

std::string CallLog::QuoteList(const std::vector<std::string>& items) {
    return List(items, [](const std::string& text) { return Quote(text); });
}

std::string Quoted(const std::string& text) { return TolvPlatform::Excerpt(text, "", '"'); }

std::string Joined(const std::vector<std::string>& items) { return List(items, Quoted); }

}  // namespace TolvValidate
