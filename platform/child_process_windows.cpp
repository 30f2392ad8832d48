// ChildProcess on Windows: CreateProcessA with anonymous pipes for the
// child's stdin, stdout and report channel, the parent's stderr passed on,
// timed reads by polling the pipes (anonymous pipes have no overlapped
// reads), a job object for the group and its limits.
#include "platform/child_process.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <windows.h>

namespace TolvPlatform {
namespace {

using Clock = std::chrono::steady_clock;

// Null is the mark for a closed or unused handle that the code below tests, so
// INVALID_HANDLE_VALUE ends up as null as well. A second call does nothing.
void CloseQuietly(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// One command-line word as the C runtime's parser reads it back.
std::string QuoteArgument(const std::string& word) {
    // Backslashes alone need no quotes, as they are special only before a quote. An empty word
    // does need them, or it would vanish from the command line.
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The parser halves backslashes before a quote, so n of them become 2n, plus one to
            // escape the quote itself: one backslash and a quote come out as three backslashes and
            // a quote.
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

// Lets the system allocate the message, hence the pointer passed as a buffer and the LocalFree.
// Trailing line ends and full stops go, so that the text fits into a longer message; a code
// without a text gives, for example, "error 1234".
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

// text and a line end, written whole to handle; false once a write fails.
bool WriteLineTo(HANDLE handle, const std::string& text) {
    const std::string data = text + "\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, data.data() + sent, static_cast<DWORD>(data.size() - sent), &written, nullptr)) {
            return false;
        }
        // A write may take only a part; the next pass goes on from there.
        sent += written;
    }
    return true;
}

// Inheritable handles exist only while this lock is held, so a child
// started by another thread never inherits this child's pipe ends.
std::mutex& StartLock() {
    static std::mutex lock;
    return lock;
}

// One pipe from the child, cut into lines.
struct LineStream {
    // Null for a report channel that was not asked for; Take then answers kClosed for it.
    HANDLE handle = nullptr;
    std::string buffer;
    bool ended = false;
    bool skipping = false;  // inside a line answered kTooLong

    ChildProcess::ReadResult Take(std::string& line, std::size_t limit) {
        for (;;) {
            const auto end = buffer.find('\n');
            // Still inside a refused line: everything up to its line end is dropped, over as many
            // fills as that takes. With "tail\nnext\n" held, "tail\n" is erased and the loop comes
            // round to answer "next".
            if (skipping) {
                if (end == std::string::npos) {
                    buffer.clear();
                    break;
                }
                buffer.erase(0, end + 1);
                skipping = false;
                continue;
            }
            // Without a line end the bytes held so far are measured, so buffer need not grow to
            // the full length of an overlong line. skipping is set only then, as otherwise the
            // whole line is already gone.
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
        // The last unterminated line goes out first; the clear after the swap removes the caller's
        // old text, so the next call answers kClosed.
        if (ended || handle == nullptr) {
            if (!buffer.empty()) {
                line.swap(buffer);
                buffer.clear();
                return ChildProcess::ReadResult::kLine;
            }
            return ChildProcess::ReadResult::kClosed;
        }
        return ChildProcess::ReadResult::kTimeout;
    }

    // Reads what the pipe holds now; false when it held nothing.
    bool Fill() {
        DWORD available = 0;
        // ReadFile on an empty pipe would block past any deadline, so the pipe is asked first and
        // at most the available bytes are read.
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
            ended = true;  // broken pipe: every writer has closed it
            return true;
        }
        if (available == 0) return false;
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(handle, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) || got == 0) {
            // Reported as true like real data, so that Read goes straight back to Take instead of
            // sleeping first.
            ended = true;
            return true;
        }
        buffer.append(chunk, got);
        return true;
    }
};

// Owns the process handle, the parent's pipe ends and, with a group, the job. Reading repeats
// Take, deadline check and Fill, without a lock and for one reader. inputMutex_ guards input_
// alone; process_ and job_ need no lock because they stay unchanged until the destructor.
class WindowsChildProcess final : public ChildProcess {
public:
    WindowsChildProcess(HANDLE process, DWORD id, HANDLE input, HANDLE output, HANDLE report, HANDLE job)
        : process_(process), id_(id), input_(input), job_(job) {
        streams_[0].handle = output;
        streams_[1].handle = report;
    }

    // The child gets no time after its stdin closes: one look, then Kill. TerminateProcess returns
    // before the process is gone, so the unlimited Wait follows; the handles are closed last
    // because Kill and Wait use them.
    ~WindowsChildProcess() override {
        CloseInput();
        int code = 0;
        if (!Wait(0, code)) {
            Kill();
            Wait(-1, code);
        } else if (job_ != nullptr) {
            Kill();  // what the child left behind
        }
        for (LineStream& stream : streams_) CloseQuietly(stream.handle);
        CloseQuietly(job_);
        CloseQuietly(process_);
    }

    ReadResult ReadLine(std::string& line, int timeoutMs) override { return Read(line, nullptr, timeoutMs); }

    ReadResult ReadAnyLine(std::string& line, Stream& from, int timeoutMs) override {
        return Read(line, &from, timeoutMs);
    }

    ReadResult Read(std::string& line, Stream* from, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        const int count = from != nullptr ? 2 : 1;
        for (;;) {
            bool allClosed = true;
            bool filled = false;
            // Held lines are answered before the pipes are touched, stdout's ahead of the report
            // channel's. ReadLine has a count of 1 and leaves the report channel alone.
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
            if (timeoutMs >= 0 && Clock::now() >= deadline) return ReadResult::kTimeout;
            for (int i = 0; i < count; ++i) {
                // Fill stands left of the || on purpose: the other way round, data on stdout would
                // keep the report channel from being filled in that pass.
                if (streams_[i].handle != nullptr && !streams_[i].ended) filled = streams_[i].Fill() || filled;
            }
            // Sleeps only when no pipe had anything, so a steady stream is read without pauses.
            if (!filled) Sleep(2);
        }
    }

    bool WriteLine(const std::string& text) override {
        // Held during the whole write, so CloseInput cannot close the handle under it.
        std::lock_guard<std::mutex> hold(inputMutex_);
        if (input_ == nullptr) return false;
        return WriteLineTo(input_, text);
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
        // A failed wait counts as not exited, just like a timeout.
        if (wait != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        // Large codes turn negative in an int: 0xC0000005 becomes -1073741819.
        exitCode = static_cast<int>(code);
        return true;
    }

    void Kill() override {
        // Harmless after the exit: the handle keeps the process object.
        if (job_ != nullptr) TerminateJobObject(job_, 1);
        TerminateProcess(process_, 1);
    }

    bool GroupStillRuns() override {
        if (IsAlive()) return true;
        // Without a job there is only the child to ask about, and it has exited.
        if (job_ == nullptr) return false;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                       nullptr)) {
            return false;
        }
        // The job counts its living processes, so those the child left behind show here.
        return accounting.ActiveProcesses > 0;
    }

    int Id() const override { return static_cast<int>(id_); }

private:
    HANDLE process_;
    DWORD id_;
    std::mutex inputMutex_;
    HANDLE input_;
    HANDLE job_;
    LineStream streams_[2];  // stdout, the report channel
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
    std::string commandLine = QuoteArgument(program);
    for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);

    // Covers two things shared by the whole process: the inheritable handles and the changed
    // environment variables. It is held until Start returns, by which time the child's ends are
    // closed and the variables put back.
    std::lock_guard<std::mutex> hold(StartLock());
    // Makes both ends of each pipe inheritable; SetHandleInformation then takes ours out again. If
    // the child held a copy of ourInput, closing ours would not end its stdin.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr, ourInput = nullptr, ourOutput = nullptr, childOutput = nullptr, childError = nullptr;
    HANDLE ourReport = nullptr, childReport = nullptr, job = nullptr;
    auto closeAll = [&] {
        for (HANDLE* h :
             {&childInput, &ourInput, &ourOutput, &childOutput, &childError, &ourReport, &childReport, &job})
            CloseQuietly(*h);
    };
    if (!CreatePipe(&childInput, &ourInput, &inherit, 0) || !CreatePipe(&ourOutput, &childOutput, &inherit, 0) ||
        !SetHandleInformation(ourInput, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(ourOutput, HANDLE_FLAG_INHERIT, 0) ||
        (!options.reportVariable.empty() && (!CreatePipe(&ourReport, &childReport, &inherit, 0) ||
                                             !SetHandleInformation(ourReport, HANDLE_FLAG_INHERIT, 0)))) {
        error = program + ": cannot make pipes: " + Describe(GetLastError());
        closeAll();
        return nullptr;
    }
    // The child's stderr is ours (or its stdout's pipe); a copy that it may
    // inherit.
    HANDLE ourError = options.errorIntoOutput ? childOutput : GetStdHandle(STD_ERROR_HANDLE);
    if (ourError != nullptr && ourError != INVALID_HANDLE_VALUE) {
        DuplicateHandle(GetCurrentProcess(), ourError, GetCurrentProcess(), &childError, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    }
    // The child inherits this process's environment as it is while the
    // start lock is held: the variables are set for that moment only.
    std::vector<std::pair<std::string, std::string>> variables = options.environment;
    if (!options.reportVariable.empty()) {
        // An inherited handle has the same value in the child, so the number can be passed as
        // text.
        variables.emplace_back(
            options.reportVariable,
            std::to_string(static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(childReport))));
    }
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& pair : variables) {
        char old[32768];
        const DWORD n = GetEnvironmentVariableA(pair.first.c_str(), old, sizeof old);
        // "\x01" marks a variable that had no value to save; the restoring loop below removes it
        // again.
        saved.emplace_back(pair.first, n > 0 && n < sizeof old ? std::string(old, n) : std::string("\x01"));
        SetEnvironmentVariableA(pair.first.c_str(), pair.second.c_str());
    }
    if (options.ownGroup) {
        // Without a job the start goes on, and the child is not created suspended.
        job = CreateJobObjectA(nullptr, nullptr);
        if (job != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            // Closing the last handle to the job ends its processes, so the group also goes when
            // this process dies without running the destructor.
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            // Both limits belong to the job, so they are set only together with ownGroup.
            if (options.memoryBytes > 0) {
                limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
                limits.JobMemoryLimit = static_cast<SIZE_T>(options.memoryBytes);
            }
            if (options.cpuSeconds > 0) {
                limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
                // Counted in units of 100 ns of user-mode time for each process: 3 seconds are
                // 30000000.
                limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
                    static_cast<LONGLONG>(options.cpuSeconds) * 10000000;
            }
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    PROCESS_INFORMATION info{};
    // CreateProcessA takes the command line as a writable, terminated buffer, hence the copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // The program's path is given apart from the command line, so it is not searched for on PATH.
    // With a job the child starts suspended, so that it cannot start processes before it belongs
    // to the group.
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        job != nullptr ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &info);
    // Read at once, because restoring the variables may overwrite the last error.
    const DWORD startError = GetLastError();
    for (const auto& pair : saved) {
        SetEnvironmentVariableA(pair.first.c_str(), pair.second == "\x01" ? nullptr : pair.second.c_str());
    }
    if (!started) {
        error = program + ": cannot start: " + Describe(startError);
        closeAll();
        return nullptr;
    }
    // Assign first, then resume. The resume comes also after a refused assignment, or the child
    // would stay suspended.
    if (job != nullptr) {
        // Without the job (a system that refuses it) the child still runs,
        // killed alone.
        if (!AssignProcessToJobObject(job, info.hProcess)) CloseQuietly(job);
        ResumeThread(info.hThread);
    }
    CloseHandle(info.hThread);
    CloseQuietly(childInput);
    // With our copy left open the pipe would keep a writer, and Fill would never see it broken
    // after the child's exit.
    CloseQuietly(childOutput);
    CloseQuietly(childError);
    CloseQuietly(childReport);
    // The process handle, our pipe ends and the job pass to the object, which closes them.
    return std::make_unique<WindowsChildProcess>(info.hProcess, info.dwProcessId, ourInput, ourOutput, ourReport, job);
}

namespace {

// Owns the handle. The mutex keeps a line whole when several threads write.
class WindowsReportChannel final : public ReportChannel {
public:
    explicit WindowsReportChannel(HANDLE handle) : handle_(handle) {}
    ~WindowsReportChannel() override { CloseHandle(handle_); }
    bool WriteLine(const std::string& text) override {
        std::lock_guard<std::mutex> hold(lock_);
        return WriteLineTo(handle_, text);
    }

private:
    std::mutex lock_;
    HANDLE handle_;
};

}  // namespace

int UsableProcessors() {
    DWORD_PTR mine = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine != 0) {
        int count = 0;
        // Each step clears the lowest set bit: 1011 goes to 1010, 1000 and 0, which counts 3.
        for (; mine != 0; mine &= mine - 1) ++count;
        return count;
    }
    // Used when the mask cannot be read or is empty.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

std::string TakeEnvironmentVariable(const char* name) {
    char value[32768];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // A result of at least the buffer's size is the size needed, not a length, and value then
    // holds no usable text.
    if (n == 0 || n >= sizeof value) return {};
    SetEnvironmentVariableA(name, nullptr);
    std::string text(value, n);
    // Wipes the copy on the stack; unlike a plain memset, this call is not optimized away.
    SecureZeroMemory(value, sizeof value);
    return text;
}

std::unique_ptr<ReportChannel> ReportChannel::Take(const char* variable) {
    const std::string text = TakeEnvironmentVariable(variable);
    if (text.empty()) return nullptr;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Refuses text with anything after the digits, and 0, which is the null handle.
    if (end == text.c_str() || *end != '\0' || value == 0) return nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(value));
    // Kept from programs the child starts.
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) return nullptr;
    // From here the channel owns the handle and closes it in its destructor.
    return std::make_unique<WindowsReportChannel>(handle);
}

std::string FindProgramOnPath(const std::string& name) {
    char found[MAX_PATH];
    // ".exe" is added only to a name without an extension. The null path selects the system's own
    // search order, in which PATH is one part. A result of at least the buffer's size means the
    // path did not fit, and gives an empty answer.
    const DWORD n = SearchPathA(nullptr, name.c_str(), ".exe", sizeof found, found, nullptr);
    return n > 0 && n < sizeof found ? std::string(found, n) : std::string();
}

}  // namespace TolvPlatform
