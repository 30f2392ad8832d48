// The manual pages and the shell completion of tolv, made from the same
// command-line definitions (and so the same texts) as --help. The build
// runs `tolv --internal-man-page NAME` and `tolv --internal-completion
// SHELL` to write them; nothing else needs the two options.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace Tolv {

constexpr const char* kManPageOption = "--internal-man-page";
constexpr const char* kCompletionOption = "--internal-completion";

// Prints the troff page of "tolv" or of one of its commands on stdout.
// False (nothing printed) when app has no such command.
bool PrintManPage(const CLI::App& app, const std::string& name);

// Prints the completion script of shell ("bash", "zsh", "fish"), or the
// command names one a line ("names"). False for another shell.
bool PrintCompletion(const CLI::App& app, const std::string& shell);

}  // namespace Tolv
