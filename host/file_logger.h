// The host's log: one LogSink (a log file and, optionally, stderr) that
// every logger channel and every host object writes its lines to.
//
// Line format (one per call, UTF-8 or whatever 8-bit text was given):
//   2025-03-01T09:30:12.345Z INFO  /Brimvale Loading state from file: a.json
//   2025-03-01T09:30:12.346Z ERROR /Brimvale Brimvale//ErrorMsg: Failed ...
// The time is UTC with milliseconds. Texts are written literally; only a
// line break inside a text is written as the two characters \n (or \r), so
// that each call stays one line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_object.h"
#include "platform/files.h"

namespace TolvHost {

enum class LogLevel { kInfo, kError };

// text as one line that sends nothing to a terminal, at most
// TolvPlatform::kMessageBytes of it (TolvPlatform::MessageLine: line ends,
// tabs, C0 and C1 controls escaped). Used for the log and for what the
// host's tools print.
std::string OneLine(const std::string& text);

// One error as a logger channel reported it. A report may name what a
// sealed file held (a key of its configuration): the texts are wiped when
// the error ends.
struct LoggedError {
    std::string channel;
    std::string key;   // the reporter's error key, e.g. "Brimvale/Welcome/ErrorMsg"
    std::string text;  // the message itself

    LoggedError(std::string_view channel, std::string_view key, std::string_view text)
        : channel(channel), key(key), text(text) {}
    LoggedError(const LoggedError&) = default;
    LoggedError(LoggedError&&) noexcept = default;
    LoggedError& operator=(const LoggedError&) = default;
    LoggedError& operator=(LoggedError&&) noexcept = default;
    ~LoggedError();
};

class LogSink {
public:
    LogSink() = default;
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Appends to the file at path (folders made as needed). False with a
    // reason when it cannot be opened; lines then go to stderr only if
    // mirroring is on. Call before other threads log.
    //
    // The file is bounded: when a line would take a regular file past
    // kRotateBytes, it is renamed path.1 (path.1 to path.2 and so on; the
    // oldest of kKeptFiles is dropped) and a new file begun. Another
    // process rotating the same file meanwhile is noticed (the file is
    // small again) and only reopened.
    bool OpenFile(const std::string& path, std::string* error);
    static constexpr std::uint64_t kRotateBytes = 1024 * 1024;
    static constexpr int kKeptFiles = 3;
    // Other bounds, for tests: rotate past bytes, keep kept old files.
    void SetRotation(std::uint64_t bytes, int kept);
    // Every line also goes to stderr.
    void SetMirrorToStderr(bool on);
    // Every text written passes filter (null: none) before it is bounded
    // and cleaned: a program quotes its own outside input, an argument too
    // long to be a path say, only in part. Call before other threads log.
    void SetTextFilter(std::string (*filter)(const std::string& text));

    // Writes one line. Any thread; lines are never interleaved. A text may
    // name what a sealed file held: every copy made of it here is wiped.
    void Write(LogLevel level, std::string_view channel, std::string_view text);
    // Writes the error line "key: text" and, while collecting, keeps the
    // error for TakeCollectedErrors. Any thread.
    void WriteError(std::string_view channel, std::string_view key, std::string_view text);

    // From now on (on) or no longer (off), errors written with WriteError
    // are also kept, so a command can show what went wrong during one call.
    void CollectErrors(bool on);
    // The errors kept since collecting began or since the last take, in the
    // order written; the store is emptied.
    std::vector<LoggedError> TakeCollectedErrors();

    // The full text of the last error line written (without the time),
    // "" when none. Lets a command show the reason a host object logged.
    std::string LastErrorLine() const;

    // The line Write would produce at the given time (ms since 1970, UTC).
    // Channel and text are written as OneLine gives them.
    static std::string FormatLine(long long unixMilliseconds, LogLevel level, const std::string& channel,
                                  const std::string& text);

private:
    void WriteLocked(LogLevel level, std::string_view line);
    void RotateLocked();

    mutable std::mutex lock_;
    TolvPlatform::Files::AppendFile file_;
    std::string path_;
    bool rotating_ = false;  // a regular file (never a device such as /dev/null)
    std::uint64_t size_ = 0;
    std::uint64_t rotateBytes_ = kRotateBytes;
    int keptFiles_ = kKeptFiles;
    bool mirror_ = false;
    std::string (*filter_)(const std::string&) = nullptr;
    std::string lastErrorLine_;  // wiped before it is replaced, and at the end
    bool collecting_ = false;
    std::vector<LoggedError> collected_;
};

// ILogger, type "Logger": one channel of a LogSink. The channel is the text
// given to SetLogPath ("" until then). Thread-safe: the sink serialises.
class FileLogger : public HostObject<TolvWorkFlow::ILogger> {
public:
    // sink is not owned and may be null (lines are then dropped).
    FileLogger(LogSink* sink, Ownership ownership);

    bool SetLogPath(const char* path) override;
    bool Log(const char* text) override;
    bool LogError(const char* key, const char* text) override;

private:
    LogSink* sink_;
    std::mutex channelLock_;
    std::string channel_;
};

}  // namespace TolvHost
