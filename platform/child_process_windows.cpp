// ChildProcess on Windows: CreateProcessA with anonymous pipes for the
// child's stdin and stdout, the parent's stderr passed on, timed reads by
// polling the pipe (anonymous pipes have no overlapped reads).
#include "platform/child_process.h"

#include <chrono>
#include <mutex>

#include <windows.h>

namespace TolvPlatform {
namespace {

using Clock = std::chrono::steady_clock;

void CloseQuietly(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// One command-line word as the C runtime's parser reads it back.
std::string QuoteArgument(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string Describe(DWORD code) {
    char* text = nullptr;
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = (n > 0 && text != nullptr) ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

// Inheritable handles exist only while this lock is held, so a child
// started by another thread never inherits this child's pipe ends.
std::mutex& StartLock() {
    static std::mutex lock;
    return lock;
}

class WindowsChildProcess final : public ChildProcess {
public:
    WindowsChildProcess(HANDLE process, DWORD id, HANDLE input, HANDLE output)
        : process_(process), id_(id), input_(input), output_(output) {}

    ~WindowsChildProcess() override {
        CloseInput();
        int code = 0;
        if (!Wait(0, code)) {
            Kill();
            Wait(-1, code);
        }
        CloseQuietly(output_);
        CloseQuietly(process_);
    }

    ReadResult ReadLine(std::string& line, int timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                line.assign(buffer_, 0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, end + 1);
                return ReadResult::kLine;
            }
            if (ended_) {
                if (!buffer_.empty()) {
                    line.swap(buffer_);
                    buffer_.clear();
                    return ReadResult::kLine;
                }
                return ReadResult::kClosed;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
                ended_ = true;  // broken pipe: every writer has closed it
                continue;
            }
            if (available == 0) {
                if (timeoutMs >= 0 && Clock::now() >= deadline) return ReadResult::kTimeout;
                Sleep(2);
                continue;
            }
            char chunk[4096];
            DWORD got = 0;
            if (!ReadFile(output_, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) ||
                got == 0) {
                ended_ = true;
                continue;
            }
            buffer_.append(chunk, got);
        }
    }

    bool WriteLine(const std::string& text) override {
        std::lock_guard<std::mutex> hold(inputMutex_);
        if (input_ == nullptr) return false;
        std::string data = text + "\n";
        std::size_t sent = 0;
        while (sent < data.size()) {
            DWORD written = 0;
            if (!WriteFile(input_, data.data() + sent, static_cast<DWORD>(data.size() - sent), &written, nullptr)) {
                return false;
            }
            sent += written;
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
        const DWORD wait = WaitForSingleObject(process_, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (wait != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exitCode = static_cast<int>(code);
        return true;
    }

    void Kill() override {
        // Harmless after the exit: the handle keeps the process object.
        TerminateProcess(process_, 1);
    }

    int Id() const override { return static_cast<int>(id_); }

private:
    HANDLE process_;
    DWORD id_;
    std::mutex inputMutex_;
    HANDLE input_;
    HANDLE output_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                  std::string* errorOut) {
    std::string ignored;
    std::string& error = errorOut != nullptr ? *errorOut : ignored;
    std::string commandLine = QuoteArgument(program);
    for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);

    std::lock_guard<std::mutex> hold(StartLock());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr, ourInput = nullptr, ourOutput = nullptr, childOutput = nullptr, childError = nullptr;
    auto closeAll = [&] {
        for (HANDLE* h : {&childInput, &ourInput, &ourOutput, &childOutput, &childError}) CloseQuietly(*h);
    };
    if (!CreatePipe(&childInput, &ourInput, &inherit, 0) || !CreatePipe(&ourOutput, &childOutput, &inherit, 0) ||
        !SetHandleInformation(ourInput, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(ourOutput, HANDLE_FLAG_INHERIT, 0)) {
        error = program + ": cannot make pipes: " + Describe(GetLastError());
        closeAll();
        return nullptr;
    }
    // The child's stderr is ours; a copy that it may inherit.
    HANDLE ourError = GetStdHandle(STD_ERROR_HANDLE);
    if (ourError != nullptr && ourError != INVALID_HANDLE_VALUE) {
        DuplicateHandle(GetCurrentProcess(), ourError, GetCurrentProcess(), &childError, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    PROCESS_INFORMATION info{};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        error = program + ": cannot start: " + Describe(GetLastError());
        closeAll();
        return nullptr;
    }
    CloseHandle(info.hThread);
    CloseQuietly(childInput);
    CloseQuietly(childOutput);
    CloseQuietly(childError);
    return std::make_unique<WindowsChildProcess>(info.hProcess, info.dwProcessId, ourInput, ourOutput);
}

std::string FindProgramOnPath(const std::string& name) {
    char found[MAX_PATH];
    const DWORD n = SearchPathA(nullptr, name.c_str(), ".exe", sizeof found, found, nullptr);
    return n > 0 && n < sizeof found ? std::string(found, n) : std::string();
}

}  // namespace TolvPlatform
