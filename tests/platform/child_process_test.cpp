// ChildProcess against small shell programs: lines both ways, timeouts,
// exit codes, a child that is gone, a program that cannot run.
#include "platform/child_process.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using TolvPlatform::ChildProcess;
using ReadResult = ChildProcess::ReadResult;

// Runs script with /bin/sh -c. A failed start is recorded but does not end the test, and the
// pointer comes back null, so callers assert it before using it.
std::unique_ptr<ChildProcess> Shell(const std::string& script) {
    std::string error;
    auto child = ChildProcess::Start("/bin/sh", {"-c", script}, &error);
    EXPECT_TRUE(child) << error;
    return child;
}

TEST(ChildProcess, ReadsLinesUntilOutputEnds) {
    struct Case {
        const char* script;
        std::vector<std::string> lines;
        int exitCode;
    };
    // A CR before the line end is dropped with it, text after the last line end still counts as a
    // line ("last without end"), and two bare line ends are two empty lines rather than none.
    const Case cases[] = {
        {"printf 'one\\ntwo\\n'", {"one", "two"}, 0},
        {"printf 'crlf\\r\\nlast without end'; exit 7", {"crlf", "last without end"}, 7},
        {"printf '\\n\\n'", {"", ""}, 0},
        {"exit 0", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = Shell(c.script);
        ASSERT_TRUE(child);
        std::vector<std::string> lines;
        std::string line;
        while (child->ReadLine(line, 5000) == ReadResult::kLine) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        // The loop above stops at a timeout as well as at the end, so this tells the two apart.
        // The end was already seen, hence the wait of 0 ms.
        EXPECT_EQ(child->ReadLine(line, 0), ReadResult::kClosed);
        int code = -1;
        ASSERT_TRUE(child->Wait(5000, code));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_FALSE(child->IsAlive());
    }
}

// A line past the limit is never held whole: it is answered kTooLong and
// the lines after it are read as usual.
TEST(ChildProcess, ALineLongerThanTheLimitIsDroppedAndReadingGoesOn) {
    auto child = Shell("printf 'short\\n'; head -c 100000 /dev/zero | tr '\\0' x; printf '\\nafter\\n'");
    ASSERT_TRUE(child);
    child->SetLineLimit(1000);
    std::string line;
    ASSERT_EQ(child->ReadLine(line, 5000), ReadResult::kLine);
    EXPECT_EQ(line, "short");
    EXPECT_EQ(child->ReadLine(line, 5000), ReadResult::kTooLong);
    ASSERT_EQ(child->ReadLine(line, 5000), ReadResult::kLine);
    EXPECT_EQ(line, "after");
    EXPECT_EQ(child->ReadLine(line, 5000), ReadResult::kClosed);
}

TEST(ChildProcess, WritesLinesAndEndsInput) {
    // read fails only once the input ends, so "done" shows that the child saw CloseInput.
    auto child = Shell("while read -r line; do echo \"got $line\"; done; echo done");
    ASSERT_TRUE(child);
    std::string line;
    ASSERT_TRUE(child->WriteLine("a b"));
    ASSERT_EQ(child->ReadLine(line, 5000), ReadResult::kLine);
    EXPECT_EQ(line, "got a b");
    // A long line arrives whole.
    const std::string big(100000, 'x');
    // The shell takes in the whole line before it echoes any of it, so this write can finish
    // although nobody is reading the answer yet.
    ASSERT_TRUE(child->WriteLine(big));
    ASSERT_EQ(child->ReadLine(line, 5000), ReadResult::kLine);
    EXPECT_EQ(line, "got " + big);
    child->CloseInput();
    // Closing a second time must change nothing.
    child->CloseInput();
    ASSERT_EQ(child->ReadLine(line, 5000), ReadResult::kLine);
    EXPECT_EQ(line, "done");
    EXPECT_EQ(child->ReadLine(line, 5000), ReadResult::kClosed);
    EXPECT_FALSE(child->WriteLine("too late"));
}

TEST(ChildProcess, ReadTimesOutThenKillEndsChild) {
    // With exec the sleep takes over the shell's process, so Kill hits the sleep itself and no
    // grandchild stays behind holding the output open.
    auto child = Shell("exec sleep 30");
    ASSERT_TRUE(child);
    std::string line;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child->ReadLine(line, 100), ReadResult::kTimeout);
    // Far below the sleep's 30 seconds, so the read returned on its own timeout and not because
    // the child ended, yet loose enough for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    int code = -1;
    EXPECT_FALSE(child->Wait(50, code));
    EXPECT_TRUE(child->IsAlive());
    child->Kill();
    ASSERT_TRUE(child->Wait(5000, code));
    // The shell's convention for death by a signal: 128 plus SIGKILL's 9, so 137.
    EXPECT_EQ(code, 128 + 9);
    child->Kill();  // harmless once reaped
}

TEST(ChildProcess, WriteToExitedChildFailsWithoutSignal) {
    auto child = Shell("exit 0");
    ASSERT_TRUE(child);
    int code = -1;
    // Once the child is reaped, nobody can read its input. Without this wait the write might still
    // reach a living shell and succeed.
    ASSERT_TRUE(child->Wait(5000, code));
    // Without protection this write would end the test program (SIGPIPE).
    EXPECT_FALSE(child->WriteLine("nobody reads this"));
}

TEST(ChildProcess, ProgramThatCannotRunIsRefusedWithItsName) {
    // One path does not exist, the other is a file without execute permission. Both must fail in
    // Start itself, not show up later as a child that exits at once.
    for (const char* program : {"/no/such/program", "/etc/passwd"}) {
        SCOPED_TRACE(program);
        std::string error;
        EXPECT_FALSE(ChildProcess::Start(program, {}, &error));
        EXPECT_NE(error.find(program), std::string::npos) << error;
    }
}

TEST(ChildProcess, DestroyingARunningChildEndsIt) {
    auto child = Shell("exec sleep 30");
    ASSERT_TRUE(child);
    const auto start = std::chrono::steady_clock::now();
    child.reset();
    // A destructor that merely waited for the child would take the sleep's full 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ChildProcess, FindsProgramsOnPath) {
    EXPECT_FALSE(TolvPlatform::FindProgramOnPath("sh").empty());
    EXPECT_TRUE(TolvPlatform::FindProgramOnPath("no-such-program-here").empty());
    EXPECT_EQ(TolvPlatform::FindProgramOnPath("/bin/sh"), "/bin/sh");
}

}  // namespace
