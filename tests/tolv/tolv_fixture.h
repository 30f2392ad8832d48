// The tolv command run as a user runs it, for the end-to-end tests: a fresh
// folder per test, tolv started through the shell in it, its status and
// output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace TolvTesting {

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The output of a shell command, without its last line end.
inline std::string Shell(const std::string& command) {
    TempFolder folder;
    const std::string out = folder.File("out.txt");
    std::system((command + " >" + Quote(out) + " 2>/dev/null").c_str());
    std::string text = ReadFile(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

class Tolv : public ::testing::Test {
protected:
    // Runs tolv with args (and "VAR=value" environment settings) through
    // the shell, at most 60 s; the log goes to the test's folder unless
    // args name one.
    // prefix: a command that runs tolv ("setpriv --reuid=..."), or "".
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
               bool ownLog = true, const std::string& prefix = "") {
        std::string command = "cd " + Quote(folder_.Path().string()) + " && env";
        for (const std::string& setting : environment) command += " " + Quote(setting);
        if (!prefix.empty()) command += " " + prefix;
        // A hang is a failure of its own (status 124), not a stuck test.
        command += " timeout -k 5 60 " + Quote(TOLV_PROGRAM);
        if (ownLog) command += " --log " + Quote(log_);
        for (const std::string& arg : args) command += " " + Quote(arg);
        const std::string out = folder_.File("stdout.txt"), err = folder_.File("stderr.txt"),
                          rc = folder_.File("status.txt");
        command += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null; echo $? >" + Quote(rc);
        EXPECT_EQ(std::system(("sh -c " + Quote(command)).c_str()), 0);
        return Result{std::atoi(ReadFile(rc).c_str()), ReadFile(out), ReadFile(err)};
    }

    std::string File(const std::string& name) const { return folder_.File(name); }

    // A small node file, written with tolv new (under key file keyFile when given).
    void NewNode(const std::string& file, const std::string& keyFile = "") {
        std::vector<std::string> args = {"new",           file, "--name", "Card", "--pair", "greeting=Hello", "--pair",
                                         "who=@user.name"};
        if (!keyFile.empty()) {
            args.push_back("--key-file");
            args.push_back(keyFile);
        }
        Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempFolder folder_;
    const std::string log_ = folder_.File("tolv.log");
};

}  // namespace TolvTesting
