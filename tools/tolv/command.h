// The tolv subcommands: each lives in its own file and offers a maker
// (MakeRunCommand ...); the one table of them, kCommands in commands.cpp,
// names, describes and orders them. main() adds them to the command line,
// and the manual pages and the shell completion are generated from it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace Tolv {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a file or the node failed; the message says which
constexpr int kExitUsage = 2;    // the command line is wrong

// Options of the tolv command itself, valid for every subcommand.
struct GlobalOptions {
    std::string logFile;            // "" : the default log file
    bool verbose = false;           // log lines also to stderr
    std::string progress = "auto";  // progress of long steps on stderr: auto (a terminal), always, never
};

class Command {
public:
    virtual ~Command() = default;
    // Adds the command's arguments and options to its subcommand.
    virtual void Define(CLI::App& command) = 0;
    // Runs once the command line is parsed; answers the exit status.
    virtual int Run(const GlobalOptions& options) = 0;
};

using CommandMaker = std::unique_ptr<Command> (*)();

template <class T>
std::unique_ptr<Command> Make() {
    return std::make_unique<T>();
}

struct CommandInfo {
    const char* name;
    const char* summary;     // one line, for the command list and the manual page's NAME
    const char* exitStatus;  // the "Exit status:" paragraph of its help, one status a line
                             // (nullptr: the command's own footer tells them)
    CommandMaker make;
};

// The subcommands, in the order help lists them.
extern const CommandInfo kCommands[];
extern const std::size_t kCommandCount;

std::unique_ptr<Command> MakeNewCommand();
std::unique_ptr<Command> MakeShowCommand();
std::unique_ptr<Command> MakeRunCommand();
std::unique_ptr<Command> MakeConfigureCommand();
std::unique_ptr<Command> MakeValidateCommand();

// Prints "tolv: message" on stderr, its control characters escaped.
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);

// text for a terminal: line ends, tabs and every other control character
// (which a file may hold: an escape sequence could rewrite the screen)
// as the escapes \n, \r, \t and \xNN; everything else unchanged.
std::string Printable(const std::string& text);

// A command-line check: a number from min to max (NaN and infinities
// refused), with a message naming the range.
CLI::Validator NumberFromTo(double min, double max);

}  // namespace Tolv
