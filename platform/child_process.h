// ChildProcess: a helper program run with its stdin and stdout connected to
// us, spoken to in lines. The one door to the system's process calls for
// the layers above (fork/exec, pipes, poll, signals, wait on POSIX;
// CreateProcess, anonymous pipes polled for timed reads on Windows).
//
// The child's stderr is our stderr, so its diagnostics reach the user
// unchanged. Writes never raise a signal: a child that has gone away makes
// WriteLine answer false. Descriptors are not inherited by other children.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace TolvPlatform {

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

    // Kills the child if it still runs and reaps it.
    virtual ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of the child's stdout without its line end into line.
    // timeoutMs < 0 waits without limit. kClosed once stdout has ended (a
    // last unterminated line is still answered as a line first). One thread
    // reads at a time.
    virtual ReadResult ReadLine(std::string& line, int timeoutMs) = 0;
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
    // Ends the child at once (SIGKILL, TerminateProcess). Any thread;
    // harmless after exit.
    virtual void Kill() = 0;
    // The child's process id.
    virtual int Id() const = 0;

protected:
    ChildProcess() = default;
    std::size_t lineLimit_ = static_cast<std::size_t>(-1);
};

// The first executable file called name in the folders of $PATH, or empty.
std::string FindProgramOnPath(const std::string& name);

}  // namespace TolvPlatform
