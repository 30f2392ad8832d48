// The tolv subcommands: each lives in its own file and registers itself
// with one line,
//   static const Tolv::CommandRegistration kRun("run", "Run a node ...", Tolv::Make<RunCommand>);
// main() adds every registered command to the command line in name order.
#pragma once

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
    std::string name;
    std::string summary;
    CommandMaker make;
};

// A static object of this class registers one command.
class CommandRegistration {
public:
    CommandRegistration(const char* name, const char* summary, CommandMaker make);
};

// The registered commands, sorted by name.
std::vector<CommandInfo> RegisteredCommands();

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
