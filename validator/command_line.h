// The conventions every tolv program keeps on its command line (tolv on
// Linux, tolv.exe on Windows): -V/--version gives the project's version,
// `tolv help [COMMAND]`, an unknown command is named with the nearest one,
// every message begins "tolv: ", and output that cannot be written is a
// failure. Single-threaded: called from main() only.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace TolvCommandLine {

// "2.0.0.0": the project's one version, the module's too.
const char* Version();

// Call before adding any subcommand (they inherit the error format): the
// version flag and the "tolv: " prefix of parse errors.
void Prepare(CLI::App& app);

// Call after the subcommands are added: the `help [COMMAND]` subcommand.
// Answers it, for Parse.
CLI::App* AddHelp(CLI::App& app);

// The nearest of names to word ("rn" -> "run"), or "" when none is near.
std::string Nearest(const std::string& word, const std::vector<std::string>& names);

// Parses argv. Answers -1 when a subcommand is to run; else the exit
// status of what was done instead: help or the version printed (0), or
// an error reported (2). valueOptions are the top-level options that take
// a value as the next argument ("--log"), so the command word is found.
int Parse(CLI::App& app, CLI::App* help, int argc, char** argv, const std::vector<std::string>& valueOptions);

// text with every argument of the command line Parse was given that is
// too long to be a path quoted only in part wherever text names it (for
// the log too).
std::string ArgumentsExcerpted(const std::string& text);

// message as a tolv program prints it on stderr: ArgumentsExcerpted, then
// the whole bounded and cleaned.
std::string MessageText(const std::string& message);

// The last step of main(): flushes stdout and stderr. A write that failed
// (a full disk, a closed pipe) is reported on stderr where it still can be
// and turns status 0 into 1; other statuses are kept.
int Finish(int status);

}  // namespace TolvCommandLine
