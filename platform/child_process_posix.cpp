// ChildProcess on POSIX: fork/exec, a socket pair for the child's stdin (so
// that writes can refuse SIGPIPE), a pipe for its stdout (and one for its
// report channel), poll for timed reads, waitpid for the exit, a process
// group and setrlimit for the limits.
#include "platform/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a helper program through fork and execve and exchanges lines with it. Start prepares
// strings, pointers and descriptors, forks, and learns over a close-on-exec pipe whether execve
// worked; only then is a PosixChildProcess built around the parent's ends. Reading repeats three
// steps (take a buffered line, poll, fill the buffer) and holds no lock, so it relies on a single
// reader. Writing and exit handling each have their own mutex, so a blocked write does not hold up
// Wait or Kill. The started program finds its report channel through an environment variable that
// carries the descriptor number.
extern char** environ;

namespace TolvPlatform {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves -1 behind, so a second call does nothing. closeAll and CloseInput rely on that: a number
// closed twice could by then belong to another open file.
void CloseQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// One pipe from the child, cut into lines.
struct LineStream {
    // Stays -1 for a report channel that was not asked for; Take then answers kClosed and Open
    // keeps it out of the poll.
    int fd = -1;
    // Bytes read but not yet answered. Read fills it only when no whole line is held, so under a
    // line limit it holds at most the limit plus one chunk.
    std::string buffer;
    bool ended = false;
    bool skipping = false;  // inside a line answered kTooLong

    // A line already held, or kTimeout when more bytes are needed.
    ChildProcess::ReadResult Take(std::string& line, std::size_t limit) {
        for (;;) {
            const auto end = buffer.find('\n');
            // With a limit of 5, "abcdefg" without a line end is answered kTooLong and dropped.
            // When "hi\nok\n" follows, "hi\n" is erased as the rest of that line and the next pass
            // answers "ok".
            if (skipping) {
                // The rest of a line already answered kTooLong.
                if (end == std::string::npos) {
                    // Leaving the loop here leads to the end test below, so a stream that ends
                    // inside an overlong line gives kClosed and no fragment.
                    buffer.clear();
                    break;
                }
                buffer.erase(0, end + 1);
                skipping = false;
                continue;
            }
            // An unfinished line is measured by the bytes held so far, so it is refused as soon as
            // it passes the limit. Exactly limit bytes still pass. If the line end is already
            // held, the whole line goes at once and skipping stays off.
            if ((end == std::string::npos ? buffer.size() : end) > limit) {
                if (end == std::string::npos) {
                    buffer.clear();
                    skipping = true;
                } else {
                    buffer.erase(0, end + 1);
                }
                return ChildProcess::ReadResult::kTooLong;
            }
            if (end != std::string::npos) {
                line.assign(buffer, 0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer.erase(0, end + 1);
                return ChildProcess::ReadResult::kLine;
            }
            break;
        }
        if (ended || fd < 0) {
            if (!buffer.empty()) {
                // The swap leaves the caller's old text in buffer; without the clear it would be
                // answered as one more line.
                line.swap(buffer);
                buffer.clear();
                return ChildProcess::ReadResult::kLine;
            }
            return ChildProcess::ReadResult::kClosed;
        }
        return ChildProcess::ReadResult::kTimeout;
    }

    bool Open() const { return fd >= 0 && !ended; }

    // One read of what the pipe holds now.
    void Fill() {
        char chunk[4096];
        // One read per poll: a second could block on a pipe the first has emptied.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of file or a lasting error. EINTR and EAGAIN leave the stream open for the next
            // pass.
            ended = true;
        }
    }
};

// inputMutex_ guards input_; exitMutex_ guards reaped_ and exitCode_ and the signals sent on their
// strength. No method holds both at once, so they need no order.
class PosixChildProcess final : public ChildProcess {
public:
    PosixChildProcess(int pid, int input, int output, int report, bool ownGroup)
        : pid_(pid), input_(input), ownGroup_(ownGroup) {
        streams_[0].fd = output;
        streams_[1].fd = report;
    }

    // Closing stdin gives the child no time to finish: Wait(0) looks once, and a child still
    // running is killed. The unlimited Wait then reaps it, so no zombie stays.
    ~PosixChildProcess() override {
        CloseInput();
        int code = 0;
        if (!Wait(0, code)) {
            Kill();
            Wait(-1, code);
        } else if (ownGroup_) {
            Kill();  // what the child left behind
        }
        for (LineStream& stream : streams_) CloseQuietly(stream.fd);
    }

    ReadResult ReadLine(std::string& line, int timeoutMs) override { return Read(line, nullptr, timeoutMs); }

    ReadResult ReadAnyLine(std::string& line, Stream& from, int timeoutMs) override {
        return Read(line, &from, timeoutMs);
    }

    // With from null only stdout is looked at; report lines stay where they are until ReadAnyLine
    // is called.
    ReadResult Read(std::string& line, Stream* from, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        const int count = from != nullptr ? 2 : 1;
        for (;;) {
            bool allClosed = true;
            // Held lines go out before anything is read, so several lines from one read need no
            // further poll. When both streams hold a line, stdout's comes first.
            for (int i = 0; i < count; ++i) {
                const ReadResult got = streams_[i].Take(line, lineLimit_);
                if (got == ReadResult::kClosed) continue;
                allClosed = false;
                if (got == ReadResult::kTimeout) continue;
                if (from != nullptr) *from = i == 0 ? Stream::kOutput : Stream::kReport;
                return got;
            }
            if (allClosed) return ReadResult::kClosed;
            // The deadline is looked at on every pass: a child that writes
            // without pause cannot keep the reader past it.
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                // The time left is cut to whole milliseconds, so less than one counts as expired.
                // A timeout of 0 thus answers only from bytes already buffered.
                if (left.count() <= 0) return ReadResult::kTimeout;
                wait = static_cast<int>(left.count());
            }
            pollfd entries[2];
            int polled[2];
            int n = 0;
            for (int i = 0; i < count; ++i) {
                // An ended stream must stay out: poll would report its hang-up at once on every
                // pass and the loop would spin. At least one stream is open here, since kTimeout
                // comes only from an open one.
                if (!streams_[i].Open()) continue;
                entries[n] = pollfd{streams_[i].fd, POLLIN, 0};
                // Maps a poll entry back to its stream: with stdout ended, entry 0 is stream 1.
                polled[n++] = i;
            }
            const int ready = ::poll(entries, static_cast<nfds_t>(n), wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                // Marking the streams ended lets Take hand out the remaining bytes and then
                // kClosed, where polling again could fail forever.
                for (int k = 0; k < n; ++k) streams_[polled[k]].ended = true;
                continue;
            }
            for (int k = 0; k < n; ++k) {
                // Any event counts, not only POLLIN: a closed pipe without data may show just
                // POLLHUP, and the read that returns 0 is what sets ended.
                if (entries[k].revents != 0) streams_[polled[k]].Fill();
            }
        }
    }

    bool WriteLine(const std::string& text) override {
        // Held for the whole line, so CloseInput cannot close the descriptor under a running send.
        std::lock_guard<std::mutex> hold(inputMutex_);
        if (input_ < 0) return false;
        std::string data = text;
        data.push_back('\n');
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(input_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // send may take only a part: of 10 bytes with 6 sent, the next pass sends 4 from
            // offset 6.
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void CloseInput() override {
        std::lock_guard<std::mutex> hold(inputMutex_);
        CloseQuietly(input_);
    }

    // More than a query: the Wait inside reaps a child that has exited and keeps its status for
    // later calls.
    bool IsAlive() override {
        int code = 0;
        return !Wait(0, code);
    }

    bool Wait(int timeoutMs, int& exitCode) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            {
                // Taken anew for each look and released before the sleep, so Kill gets in while
                // another thread waits without limit. WNOHANG keeps the look short.
                std::lock_guard<std::mutex> hold(exitMutex_);
                if (!reaped_) {
                    int status = 0;
                    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
                    if (done == pid_) {
                        reaped_ = true;
                        // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
                        exitCode_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                          : 255;
                    } else if (done < 0 && errno == ECHILD) {
                        reaped_ = true;  // reaped elsewhere; nothing more to learn
                        exitCode_ = 255;
                    }
                }
                if (reaped_) {
                    exitCode = exitCode_;
                    return true;
                }
            }
            // Tested after the look at the child, so a timeout of 0 still checks once.
            if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Kill() override {
        // The lock Wait reaps under: the id cannot be freed between the test of reaped_ and the
        // signal.
        std::lock_guard<std::mutex> hold(exitMutex_);
        // Never signal a reaped id: the system may have given it to another.
        // A group's id stays taken while any member lives, so the group may
        // be signalled after its leader was reaped.
        if (ownGroup_) ::kill(-pid_, SIGKILL);
        if (!reaped_) ::kill(pid_, SIGKILL);
    }

    bool GroupStillRuns() override {
        if (!ownGroup_) return IsAlive();
        // Signal 0 reaches a group while any member (a zombie included) is
        // left; the leader is reaped by Wait.
        if (IsAlive()) return true;
        return ::kill(-pid_, 0) == 0;
    }

    int Id() const override { return pid_; }

private:
    const pid_t pid_;
    std::mutex inputMutex_;
    int input_;
    const bool ownGroup_;
    LineStream streams_[2];  // stdout, the report channel
    std::mutex exitMutex_;
    bool reaped_ = false;
    int exitCode_ = 0;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                  std::string* errorOut) {
    return Start(program, arguments, ChildOptions{}, errorOut);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                  const ChildOptions& options, std::string* errorOut) {
    std::string ignored;
    std::string& error = errorOut != nullptr ? *errorOut : ignored;
    // Everything the child needs is made before fork: after it, a threaded
    // parent's child may call only async-signal-safe functions.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once words is complete, because growth would move the strings.
    // environment and envp below keep the same order.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // Carries only the errno of a failed start. The report channel of ChildOptions is channel,
    // whose read end becomes the constructor's report.
    int report[2] = {-1, -1};
    int channel[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &report[0], &report[1], &channel[0], &channel[1]})
            CloseQuietly(*fd);
    };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0 || (!options.reportVariable.empty() && ::pipe2(channel, O_CLOEXEC) != 0)) {
        // Built before closeAll, since close may change errno.
        error = program + ": cannot make pipes: " + std::strerror(errno);
        closeAll();
        return nullptr;
    }

    std::vector<std::string> environment;
    // Drops inherited entries that are set anew; otherwise the child's getenv could find the old
    // one first. The test for '=' makes "PATH" match "PATH=/bin" but not "PATHS=x".
    auto overridden = [&](const char* entry) {
        auto same = [entry](const std::string& name) {
            return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
        };
        if (!options.reportVariable.empty() && same(options.reportVariable)) return true;
        for (const auto& pair : options.environment) {
            if (same(pair.first)) return true;
        }
        return false;
    };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!overridden(*entry)) environment.emplace_back(*entry);
    }
    for (const auto& pair : options.environment) environment.push_back(pair.first + "=" + pair.second);
    if (!options.reportVariable.empty()) {
        // The number holds in the child too, because fork keeps descriptor numbers.
        environment.push_back(options.reportVariable + "=" + std::to_string(channel[1]));
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        error = program + ": cannot start: " + std::strerror(errno);
        closeAll();
        return nullptr;
    }
    if (pid == 0) {
        if (options.ownGroup) ::setpgid(0, 0);
        // dup2 clears close-on-exec on the copies.
        if (::dup2(input[1], 0) < 0 || ::dup2(output[1], 1) < 0 ||
            (options.errorIntoOutput && ::dup2(output[1], 2) < 0) ||
            (channel[1] >= 0 && ::fcntl(channel[1], F_SETFD, 0) < 0)) {
            const int code = errno;
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(127);
        }
        // Set between fork and execve, the limits bind the child alone and stay in force across
        // execve.
        if (options.memoryBytes > 0) {
            const rlimit limit{static_cast<rlim_t>(options.memoryBytes), static_cast<rlim_t>(options.memoryBytes)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (options.cpuSeconds > 0) {
            // SIGXCPU at the soft limit, SIGKILL a second later.
            const rlimit limit{static_cast<rlim_t>(options.cpuSeconds), static_cast<rlim_t>(options.cpuSeconds + 1)};
            ::setrlimit(RLIMIT_CPU, &limit);
        }
        ::signal(SIGPIPE, SIG_DFL);
        // The signal mask survives execve; without this the program would start with whatever the
        // calling thread had blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent.
        const int code = errno;
        (void)!::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    // Also here, so that a Kill right after Start already finds the group.
    if (options.ownGroup) ::setpgid(pid, pid);

    CloseQuietly(input[1]);
    CloseQuietly(output[1]);
    // Must be closed before the read below, which would otherwise never see end of file.
    CloseQuietly(report[1]);
    CloseQuietly(channel[1]);
    int code = 0;
    ssize_t got;
    do {
        // Waits for the outcome of execve: success closes the child's end and gives 0 bytes,
        // failure delivers the errno.
        got = ::read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    CloseQuietly(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        // The child has left through _exit; this collects it, so no zombie remains.
        int status = 0;
        ::waitpid(pid, &status, 0);
        error = program + ": cannot run: " + std::strerror(code);
        closeAll();
        return nullptr;
    }
    return std::make_unique<PosixChildProcess>(pid, input[0], output[0], channel[0], options.ownGroup);
}

namespace {

class PosixReportChannel final : public ReportChannel {
public:
    explicit PosixReportChannel(int fd) : fd_(fd) {}
    ~PosixReportChannel() override { ::close(fd_); }
    bool WriteLine(const std::string& text) override {
        // Keeps lines of several threads from mixing when a write takes only part of one.
        std::lock_guard<std::mutex> hold(lock_);
        std::string data = text + "\n";
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::write(fd_, data.data() + sent, data.size() - sent);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    std::mutex lock_;
    int fd_;
};

}  // namespace

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // The fallback when the affinity cannot be read; it may itself answer 0 for unknown, hence the
    // 1.
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? static_cast<int>(all) : 1;
}

std::string TakeEnvironmentVariable(const char* name) {
    char* value = std::getenv(name);
    if (value == nullptr) return {};
    // Copied first, as value points into the very memory wiped below.
    std::string text = value;
    // The text lives in the environment's own block (also what the system
    // shows of the process's environment): wiped in place.
    std::memset(value, 0, text.size());
    ::unsetenv(name);
    return text;
}

std::unique_ptr<ReportChannel> ReportChannel::Take(const char* variable) {
    const std::string text = TakeEnvironmentVariable(variable);
    if (text.empty()) return nullptr;
    char* end = nullptr;
    const long fd = std::strtol(text.c_str(), &end, 10);
    // "12x" is refused because end stops at the x.
    if (end == text.c_str() || *end != '\0' || fd < 0 || fd > 65535) return nullptr;
    // Moved above the low numbers a program closes or reuses, and kept
    // from programs it starts.
    const int moved = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 200);
    if (moved < 0) return nullptr;
    ::close(static_cast<int>(fd));
    return std::make_unique<PosixReportChannel>(moved);
}

std::string FindProgramOnPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= gives a trailing colon its empty entry, which means the current folder: "/bin:" has
    // size 5, start becomes 5 after the first pass, and that pass looks in ".".
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // The regular-file test keeps out folders, which can carry execute permission too.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace TolvPlatform
