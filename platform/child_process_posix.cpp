// ChildProcess on POSIX: fork/exec, a socket pair for the child's stdin (so
// that writes can refuse SIGPIPE), a pipe for its stdout, poll for timed
// reads and waitpid for the exit.
#include "platform/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TolvPlatform {
namespace {

using Clock = std::chrono::steady_clock;

void CloseQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

class PosixChildProcess final : public ChildProcess {
public:
    PosixChildProcess(int pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

    ~PosixChildProcess() override {
        CloseInput();
        int code = 0;
        if (!Wait(0, code)) {
            Kill();
            Wait(-1, code);
        }
        CloseQuietly(output_);
    }

    ReadResult ReadLine(std::string& line, int timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            const auto end = buffer_.find('\n');
            if (skipping_) {
                // The rest of a line already answered kTooLong.
                if (end == std::string::npos) {
                    buffer_.clear();
                } else {
                    buffer_.erase(0, end + 1);
                    skipping_ = false;
                    continue;
                }
            } else if ((end == std::string::npos ? buffer_.size() : end) > lineLimit_) {
                if (end == std::string::npos) {
                    buffer_.clear();
                    skipping_ = true;
                } else {
                    buffer_.erase(0, end + 1);
                }
                return ReadResult::kTooLong;
            }
            if (end != std::string::npos) {
                line.assign(buffer_, 0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, end + 1);
                return ReadResult::kLine;
            }
            if (ended_ || output_ < 0) {
                if (!buffer_.empty()) {
                    line.swap(buffer_);
                    buffer_.clear();
                    return ReadResult::kLine;
                }
                return ReadResult::kClosed;
            }
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            pollfd entry{output_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                ended_ = true;
                continue;
            }
            if (ready == 0) {
                if (timeoutMs >= 0 && Clock::now() >= deadline) return ReadResult::kTimeout;
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ended_ = true;
            }
        }
    }

    bool WriteLine(const std::string& text) override {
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
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void CloseInput() override {
        std::lock_guard<std::mutex> hold(inputMutex_);
        CloseQuietly(input_);
    }

    bool IsAlive() override {
        int code = 0;
        return !Wait(0, code);
    }

    bool Wait(int timeoutMs, int& exitCode) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(exitMutex_);
                if (!reaped_) {
                    int status = 0;
                    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
                    if (done == pid_) {
                        reaped_ = true;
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
            if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Kill() override {
        std::lock_guard<std::mutex> hold(exitMutex_);
        // Never signal a reaped id: the system may have given it to another.
        if (!reaped_) ::kill(pid_, SIGKILL);
    }

    int Id() const override { return pid_; }

private:
    const pid_t pid_;
    std::mutex inputMutex_;
    int input_;
    int output_;
    std::string buffer_;
    bool ended_ = false;
    bool skipping_ = false;  // inside a line answered kTooLong
    std::mutex exitMutex_;
    bool reaped_ = false;
    int exitCode_ = 0;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                  std::string* errorOut) {
    std::string ignored;
    std::string& error = errorOut != nullptr ? *errorOut : ignored;
    // Everything the child needs is made before fork: after it, a threaded
    // parent's child may call only async-signal-safe functions.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &report[0], &report[1]}) CloseQuietly(*fd);
    };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        error = program + ": cannot make pipes: " + std::strerror(errno);
        closeAll();
        return nullptr;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        error = program + ": cannot start: " + std::strerror(errno);
        closeAll();
        return nullptr;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies.
        if (::dup2(input[1], 0) < 0 || ::dup2(output[1], 1) < 0) {
            const int code = errno;
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(127);
        }
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.c_str(), argv.data());
        const int code = errno;
        (void)!::write(report[1], &code, sizeof code);
        ::_exit(127);
    }

    CloseQuietly(input[1]);
    CloseQuietly(output[1]);
    CloseQuietly(report[1]);
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    CloseQuietly(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        error = program + ": cannot run: " + std::strerror(code);
        closeAll();
        return nullptr;
    }
    return std::make_unique<PosixChildProcess>(pid, input[0], output[0]);
}

std::string FindProgramOnPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace TolvPlatform
