/*
 * Turns log calls into single stamped lines and appends them to a size-bounded file, to stderr, or
 * to both. A FileLogger adds its channel name and hands the text to the shared LogSink, which
 * filters and formats it before taking its lock, then writes it under that lock. The file, its
 * counted size, the last error and the collected errors are guarded by that one lock. Methods
 * ending in Locked expect the caller to hold it, since the mutex is not recursive.
 */
#include "host/file_logger.h"
#include "platform/heap.h"
#include "platform/terminal_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace TolvHost {

namespace {

// Civil date from days since 1970-01-01 (proleptic Gregorian), so that the
// time stamp needs no thread-unsafe gmtime.
void CivilFromDays(long long days, int& year, unsigned& month, unsigned& day) {
    // Counts from 0000-03-01 instead of 1970-01-01, so that a leap day falls at the end of a
    // counted year. Day 0 becomes 719468: era 4, day 135080 of the era, year 369, day 306 of that
    // year, mp 10, which gives 1 January 1970.
    days += 719468;
    // Division truncates toward zero, so a negative count is shifted first to round down; an era
    // is 400 years, or 146097 days.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are numbered from March as 0, and each run of five from there has 153 days. January
    // and February come out as 10 and 11 and belong to the next civil year, hence the added 1
    // below.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string OneLine(const std::string& text) { return TolvPlatform::MessageLine(text); }

namespace {

// The line FormatLine describes, appended to line (a string of any
// allocator: one that wipes what it lets go, for a text that names a secret).
template <class Line>
void AppendLogLine(Line& line, long long unixMilliseconds, LogLevel level, std::string_view channel,
                   std::string_view text) {
    long long seconds = unixMilliseconds / 1000;
    int millis = static_cast<int>(unixMilliseconds % 1000);
    // Times before 1970 leave negative remainders, which are borrowed from the next larger unit.
    // For -1 ms this gives 999 ms and second -1, then second 86399 of day -1:
    // 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60), millis);
    line += stamp;
    line += level == LogLevel::kError ? " ERROR " : " INFO  ";
    // A dash keeps the channel column filled, so the fields of a line can still be told apart.
    if (channel.empty()) channel = "-";
    TolvPlatform::AppendMessageLine(line, channel.data(), channel.size());
    line += ' ';
    TolvPlatform::AppendMessageLine(line, text.data(), text.size());
    line += '\n';
}

}  // namespace

std::string LogSink::FormatLine(long long unixMilliseconds, LogLevel level, const std::string& channel,
                                const std::string& text) {
    std::string line;
    AppendLogLine(line, unixMilliseconds, level, channel, text);
    return line;
}

bool LogSink::OpenFile(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string folder = TolvPlatform::Files::ParentDirectory(path);
    if (!folder.empty() && !TolvPlatform::Files::CreateDirectories(folder, error)) return false;
    if (!file_.Open(path, error)) return false;
    path_ = path;
    std::error_code code;
    // Only a regular file is measured and rotated; renaming a device would take it away from its
    // users. The error_code overloads report failure without throwing, and an unknown size counts
    // as 0.
    rotating_ = std::filesystem::is_regular_file(path, code);
    size_ = rotating_ ? std::filesystem::file_size(path, code) : 0;
    if (code) size_ = 0;
    return true;
}

void LogSink::SetRotation(std::uint64_t bytes, int kept) {
    std::lock_guard<std::mutex> hold(lock_);
    rotateBytes_ = bytes;
    // At least one old file is kept, because rotation renames the current file to path.1 in every
    // case.
    keptFiles_ = kept < 1 ? 1 : kept;
}

void LogSink::RotateLocked() {
    namespace fs = std::filesystem;
    std::error_code code;
    const std::uint64_t now = fs::file_size(path_, code);
    // Another tolv rotated it already (the file at path is smaller than
    // what this one wrote to it): follow it to the new file.
    if (code || now < size_) {
        // The open handle may still lead to the renamed file, so the path is opened afresh and the
        // count restarts from the size found there.
        file_.Close();
        file_.Open(path_, nullptr);
        size_ = code ? 0 : std::filesystem::file_size(path_, code);
        if (code) size_ = 0;
        return;
    }
    file_.Close();
    // Runs from the oldest down, so that no file is overwritten before it has moved. With three
    // kept, .2 replaces .3, then .1 becomes .2, and the current file becomes .1 after the loop. A
    // missing number just fails its rename, which is ignored.
    for (int i = keptFiles_ - 1; i >= 1; --i) {
        fs::rename(path_ + "." + std::to_string(i), path_ + "." + std::to_string(i + 1), code);
    }
    fs::rename(path_, path_ + ".1", code);
    size_ = 0;
    file_.Open(path_, nullptr);
}

void LogSink::SetMirrorToStderr(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    mirror_ = on;
}

namespace {

long long NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void LogSink::SetTextFilter(std::string (*filter)(const std::string& text)) {
    std::lock_guard<std::mutex> hold(lock_);
    filter_ = filter;
}

namespace {

// The line for text at this moment into line, filter (when not null)
// applied; every copy made of text on the way is wiped.
void FormatNow(std::string (*filter)(const std::string&), LogLevel level, std::string_view channel,
               std::string_view text, TolvPlatform::WipedString& line) {
    line.clear();
    // An estimate that spares most regrowth; a text full of line ends can still outgrow it, as
    // each becomes two characters.
    line.reserve(64 + channel.size() + std::min<std::size_t>(text.size(), TolvPlatform::kMessageBytes + 64));
    if (filter == nullptr) {
        AppendLogLine(line, NowMilliseconds(), level, channel, text);
        return;
    }
    std::string given(text);  // what the filter takes
    std::string filtered = filter(given);
    AppendLogLine(line, NowMilliseconds(), level, channel, filtered);
    TolvPlatform::WipeText(given);
    TolvPlatform::WipeText(filtered);
}

}  // namespace

LoggedError::~LoggedError() {
    TolvPlatform::WipeText(channel);
    TolvPlatform::WipeText(key);
    TolvPlatform::WipeText(text);
}

LogSink::~LogSink() { TolvPlatform::WipeText(lastErrorLine_); }

void LogSink::Write(LogLevel level, std::string_view channel, std::string_view text) {
    TolvPlatform::WipedString line;
    // Formatting happens outside the lock to keep the locked part short. Two threads may therefore
    // write their lines in a slightly different order than their time stamps.
    FormatNow(filter_, level, channel, text, line);
    std::lock_guard<std::mutex> hold(lock_);
    WriteLocked(level, line);
}

void LogSink::WriteError(std::string_view channel, std::string_view key, std::string_view text) {
    TolvPlatform::WipedString joined, line;
    joined.reserve(key.size() + 2 + text.size());
    joined.append(key).append(": ").append(text);
    FormatNow(filter_, LogLevel::kError, channel, joined, line);
    std::lock_guard<std::mutex> hold(lock_);
    WriteLocked(LogLevel::kError, line);
    // The error is kept as it was given, without the filter or the escapes of the line. Adding it
    // under the same lock as the write keeps the collected order equal to the order in the file.
    if (collecting_) collected_.push_back(LoggedError{channel, key, text});
}

void LogSink::WriteLocked(LogLevel level, std::string_view line) {
    if (level == LogLevel::kError) {
        // Without the time stamp and the line end.
        const std::size_t start = line.find(' ') + 1;
        // A shorter line leaves nothing of the one it replaces.
        TolvPlatform::WipeMemory(lastErrorLine_.data(), lastErrorLine_.capacity());
        // A line "<time> ERROR /a k: t" is kept as "ERROR /a k: t".
        lastErrorLine_.assign(line.substr(start, line.size() - 1 - start));
    }
    // A line that ends exactly at the bound still fits: with 1048576 bytes allowed, 1048500 plus
    // 76 stays and plus 77 rotates. The test for size_ > 0 lets a line longer than the bound go
    // into an empty file instead of rotating that file away.
    if (file_.IsOpen() && rotating_ && size_ > 0 && size_ + line.size() > rotateBytes_) RotateLocked();
    if (file_.IsOpen() && file_.Append(line)) size_ += line.size();
    if (mirror_) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

void LogSink::CollectErrors(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    collecting_ = on;
}

std::vector<LoggedError> LogSink::TakeCollectedErrors() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<LoggedError> taken;
    // The swap empties the store without copying the texts. Collecting stays on or off as it was.
    taken.swap(collected_);
    return taken;
}

std::string LogSink::LastErrorLine() const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::string(lastErrorLine_);
}

FileLogger::FileLogger(LogSink* sink, Ownership ownership)
    : HostObject(TolvWorkFlow::kLoggerType, TolvWorkFlow::kLoggerInterface, ownership), sink_(sink) {}

bool FileLogger::SetLogPath(const char* path) {
    std::lock_guard<std::mutex> hold(channelLock_);
    // The path serves only as the channel label; no file is opened here.
    channel_ = path != nullptr ? path : "";
    return true;
}

bool FileLogger::Log(const char* text) {
    if (sink_ == nullptr) return true;
    std::string channel;
    {
        std::lock_guard<std::mutex> hold(channelLock_);
        // Copied so that channelLock_ is released before the sink takes its own lock: a slow write
        // does not hold up SetLogPath.
        channel = channel_;
    }
    // A string_view must not be built from a null pointer, so null text is logged as empty.
    sink_->Write(LogLevel::kInfo, channel, text != nullptr ? std::string_view(text) : std::string_view());
    return true;
}

bool FileLogger::LogError(const char* key, const char* text) {
    if (sink_ == nullptr) return true;
    std::string channel;
    {
        std::lock_guard<std::mutex> hold(channelLock_);
        channel = channel_;
    }
    sink_->WriteError(channel, key != nullptr ? std::string_view(key) : std::string_view(),
                      text != nullptr ? std::string_view(text) : std::string_view());
    return true;
}

}  // namespace TolvHost
