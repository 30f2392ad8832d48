// ChildProcess: a helper program run with its stdin and stdout connected to
// us, spoken to in lines. The one door to the system's process calls for
// the layers above (fork/exec, pipes, poll, signals, wait on POSIX;
// CreateProcess, anonymous pipes polled for timed reads on Windows).
//
// The child's stderr is our stderr, so its diagnostics reach the user
// unchanged. Writes never raise a signal: a child that has gone away makes
// WriteLine answer false. Descriptors are not inherited by other children.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TolvPlatform {

// How a child is started beyond its program and arguments.
struct ChildOptions {
    // A second one-way channel from the child, apart from its stdout, for
    // what the child's own output must not be able to imitate. The child
    // finds its end (a descriptor number on POSIX, a handle value on
    // Windows, in decimal) in this environment variable; empty: none.
    std::string reportVariable;
    // More environment variables set in the child (name, value).
    std::vector<std::pair<std::string, std::string>> environment;
    // The child's stderr goes into the pipe of its stdout, not to ours.
    bool errorIntoOutput = false;
    // The child and everything it starts form a group of their own (a
    // process group on POSIX, a job object on Windows): Kill ends all of
    // them, also those left behind after the child has exited.
    bool ownGroup = false;
    // Limits of the child's own resources; 0: none. The address space
    // (POSIX; the committed memory of the job on Windows) and the CPU time.
    std::uint64_t memoryBytes = 0;
    int cpuSeconds = 0;
};

class ChildProcess {
public:
    // kTooLong: a line longer than the line limit; its bytes up to the
    // next line end are dropped, and the next read goes on after it.
    enum class ReadResult { kLine, kTimeout, kClosed, kTooLong };

    // Starts program (a path; not searched on PATH) with arguments, argv[0]
    // being program itself. The caller owns the answer. Null when the
    // program cannot be started; *error (when not null) then names the
    // program and the cause.
    static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments,
                                               std::string* error);
    static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments,
                                               const ChildOptions& options, std::string* error);

    // Kills the child if it still runs and reaps it.
    virtual ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of the child's stdout without its line end into line.
    // timeoutMs < 0 waits without limit. kClosed once stdout has ended (a
    // last unterminated line is still answered as a line first). One thread
    // reads at a time.
    virtual ReadResult ReadLine(std::string& line, int timeoutMs) = 0;
    // Which stream ReadAnyLine answered from.
    enum class Stream { kOutput, kReport };
    // A line of whichever of stdout and the report channel has one first,
    // as ReadLine does for each; kClosed once both have ended (for a child
    // started without a report channel: once stdout has). The deadline
    // holds however much the child writes. One thread reads at a time.
    virtual ReadResult ReadAnyLine(std::string& line, Stream& from, int timeoutMs) = 0;
    // The longest line ReadLine holds (without its line end); longer ones
    // are answered kTooLong and never held whole. Default: no limit. Set it
    // before reading.
    void SetLineLimit(std::size_t bytes) { lineLimit_ = bytes; }
    // Writes text and a line end to the child's stdin, whole. False when the
    // child no longer reads. One thread writes at a time; a reader may run
    // at the same time.
    virtual bool WriteLine(const std::string& text) = 0;
    // Ends the child's stdin (it reads end of file). Idempotent.
    virtual void CloseInput() = 0;
    // True while the child has not exited. Any thread.
    virtual bool IsAlive() = 0;
    // Waits up to timeoutMs (< 0: without limit) for the child to exit.
    // True when it has; exitCode then holds its exit status, or 128 + the
    // signal number that ended it (POSIX); on Windows the process's exit
    // code (an exception code such as 0xC0000005 for a crash). Any thread.
    virtual bool Wait(int timeoutMs, int& exitCode) = 0;
    // Ends the child at once (SIGKILL, TerminateProcess), and with
    // ChildOptions::ownGroup every process of its group, also after the
    // child itself has exited. Any thread; harmless after exit.
    virtual void Kill() = 0;
    // With ChildOptions::ownGroup: true while a process of the child's
    // group still runs (the child itself or what it left behind). Any
    // thread; call it before Kill.
    virtual bool GroupStillRuns() = 0;
    // The child's process id.
    virtual int Id() const = 0;

protected:
    ChildProcess() = default;
    std::size_t lineLimit_ = static_cast<std::size_t>(-1);
};

// The child's end of ChildOptions::reportVariable.
class ReportChannel {
public:
    // The channel named by the environment variable, or null when there is
    // none. The variable's text is wiped and the variable removed, and the
    // channel is not inherited by programs the child starts, so that code
    // loaded later does not come upon it by accident.
    static std::unique_ptr<ReportChannel> Take(const char* variable);
    virtual ~ReportChannel() = default;
    // Writes text and a line end whole (one write at a time, any thread).
    // False once the reader has gone.
    virtual bool WriteLine(const std::string& text) = 0;
};

// The value of an environment variable ("" when unset), wiped from the
// environment's memory and removed.
std::string TakeEnvironmentVariable(const char* name);

// The processors this process may run on (its CPU affinity), at least 1.
int UsableProcessors();

// The first executable file called name in the folders of $PATH, or empty.
std::string FindProgramOnPath(const std::string& name);

}  // namespace TolvPlatform
