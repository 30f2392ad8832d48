// CallLog: the ordered record of every call between the validator's host
// objects and the node under test, for --trace and for the checks that
// look at order. Any thread; each entry is appended whole.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TolvValidate {

struct CallEntry {
    std::string object;     // "node", "context", "dictionary#2", ...
    std::string operation;  // "StartWork"
    std::string arguments;  // quoted texts, numbers, joined with ", "
    std::string answer;     // "" for calls without one
    int thread = 0;         // 1 for the first thread seen in the check, ...
};

class CallLog {
public:
    // Records one call made on the current thread.
    void Add(const std::string& object, const std::string& operation, const std::string& arguments,
             const std::string& answer);
    // A copy of everything recorded so far.
    std::vector<CallEntry> Entries();
    // While paused, calls are neither kept nor counted.
    void Pause(bool paused);
    // Forgets the entries (threads keep their numbers).
    void Clear();
    // Also hands every entry, as it is added (kept or not), to sink: a
    // check's process streams them, so that the calls before a crash are
    // known. Set before the check starts.
    void SetSink(std::function<void(const CallEntry&)> sink) { sink_ = std::move(sink); }
    // One entry as --trace prints it.
    static std::string Describe(const CallEntry& entry);

    // Texts as the trace shows them: quoted, control bytes escaped, long
    // texts cut with their length given. The trace is a record of the
    // calls that checks read back, so a text keeps more than a reason
    // quotes of it, and a quote inside it stays told apart.
    static std::string Quote(const char* text);
    static std::string Quote(const std::string& text) { return Quote(text.c_str()); }
    // A list of texts as the trace shows it.
    static std::string QuoteList(const std::vector<std::string>& items);

private:
    int ThreadNumberLocked();

    std::mutex lock_;
    static constexpr std::size_t kLimit = 20000;
    std::vector<CallEntry> entries_;
    std::size_t dropped_ = 0;
    bool paused_ = false;
    std::vector<std::uint32_t> threads_;
    std::function<void(const CallEntry&)> sink_;
};

// A text (most often what a module answered) as a check's reason quotes
// it: the one excerpt of outside input (TolvPlatform::Excerpt) between
// double quotes, whole up to 40 bytes, else cut with its length. Not
// cleaned: a reason is cleaned where it is printed.
std::string Quoted(const std::string& text);
// A list of them as a reason shows it, readable for thousands: the first
// few, and how many in all.
std::string Joined(const std::vector<std::string>& items);

}  // namespace TolvValidate
