// The validate command: its options, its command line and its run. Used by
// `tolv validate` on Linux and by the Windows validator program alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace TolvValidate {

// Exit statuses.
constexpr int kExitPassed = 0;  // no check failed
constexpr int kExitFailed = 1;  // a check failed, or nothing was checked
constexpr int kExitUsage = 2;   // a wrong command line, or a file that is no module

struct ValidateOptions {
    std::vector<std::string> modules;
    bool list = false;
    std::string filter;  // ECMAScript regular expression, searched in the name
    bool onlyFailed = false;
    std::string json;  // "" none, "-" stdout, else a file
    bool trace = false;
    bool inProcess = false;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    double timeoutSeconds = 10;
    int jobs = 0;                 // 0: one per processor this process may use
    int memoryLimitMiB = 2048;    // each check's process's address space
    std::string level = "full";   // "quick" or "full"
    std::string profile = "any";  // "any" or "brimvale"
    int repeat = 1;               // each selected check this many times
    std::string exclusions;       // a file of "CHECK REASON" lines
    std::string child;            // internal: run this one check and report
};

// Adds the arguments and options to command (a CLI11 subcommand).
void DefineValidateOptions(CLI::App& command, ValidateOptions& options);

// Runs the command; answers the exit status. Messages go to stderr as
// "tolv: FILE: problem".
int RunValidate(ValidateOptions options);

}  // namespace TolvValidate
