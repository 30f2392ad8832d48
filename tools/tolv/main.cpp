// tolv: runs, shows and writes workflow node configurations with the
// reference host.
#include <exception>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/terminal_text.h"
#include "tools/tolv/command.h"
#include "tools/tolv/help_pages.h"
#include "validator/command_line.h"

namespace {

std::string Indented(const std::string& lines) {
    std::string text = "  ";
    for (char c : lines) text += c == '\n' ? std::string("\n  ") : std::string(1, c);
    return text;
}

int Main(int argc, char** argv) {
    CLI::App app{"tolv - run, inspect and write workflow node files with the reference host", "tolv"};
    TolvCommandLine::Prepare(app);
    app.require_subcommand(1);
    Tolv::GlobalOptions options;
    app.add_option("--log", options.logFile,
                   "Log file, '-' for stderr (default: $XDG_STATE_HOME/tolv/tolv.log or "
                   "~/.local/state/tolv/tolv.log)");
    app.add_flag("-v,--verbose", options.verbose, "Also write the log lines to stderr");
    app.add_option("--progress", options.progress,
                   "Progress of steps that take over a second, on stderr: auto (when it is a terminal), "
                   "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    app.footer(
        "The log keeps every command's host messages; at 1 MiB it is renamed tolv.log.1 (the older ones\n"
        "move on to .2 and .3, the oldest is dropped) and a new one begun.\n"
        "Exit status: 0 on success, 1 on a failure (the message says which), 2 on a wrong command line;\n"
        "'tolv help COMMAND' shows a command's options and its own statuses.");

    std::vector<std::unique_ptr<Tolv::Command>> commands;
    std::vector<CLI::App*> subcommands;
    for (std::size_t i = 0; i < Tolv::kCommandCount; ++i) {
        const Tolv::CommandInfo& info = Tolv::kCommands[i];
        commands.push_back(info.make());
        CLI::App* sub = app.add_subcommand(info.name, info.summary);
        sub->group("Commands");
        sub->fallthrough();  // global options may follow the command name
        commands.back()->Define(*sub);
        if (info.exitStatus != nullptr) {
            const std::string footer = sub->get_footer();
            sub->footer((footer.empty() ? "" : footer + "\n") + "Exit status:\n" + Indented(info.exitStatus));
        }
        subcommands.push_back(sub);
    }
    CLI::App* help = TolvCommandLine::AddHelp(app);

    // Build-time generation of the manual pages and the shell completion,
    // from the same definitions as --help.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string word = argv[i];
        if (word == Tolv::kManPageOption) return Tolv::PrintManPage(app, argv[i + 1]) ? 0 : 2;
        if (word == Tolv::kCompletionOption) return Tolv::PrintCompletion(app, argv[i + 1]) ? 0 : 2;
        if (word == "--log" || word == "--progress")
            ++i;
        else if (word[0] != '-')
            break;  // a command's arguments are never these
    }

    const int parsed = TolvCommandLine::Parse(app, help, argc, argv, {"--log", "--progress"});
    if (parsed >= 0) return parsed;
    // The last guard: the commands answer every failure they know of; what
    // a library throws past them still ends in a message and exit 1, never
    // in an abort.
    try {
        for (std::size_t i = 0; i < subcommands.size(); ++i) {
            if (subcommands[i]->parsed()) return commands[i]->Run(options);
        }
    } catch (const std::bad_alloc&) {
        Tolv::PrintError("out of memory");
        return Tolv::kExitFailure;
    } catch (const std::exception& e) {
        Tolv::PrintError(std::string("unexpected failure: ") + e.what());
        return Tolv::kExitFailure;
    } catch (...) {
        Tolv::PrintError("unexpected failure");
        return Tolv::kExitFailure;
    }
    return Tolv::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = TolvCommandLine::Finish(Main(argc, argv));
    // A command may have held a key or deciphered values: what the calls
    // that returned left on the stack, and the last bytes copied, still in
    // the vector registers, go before the process ends.
    TolvPlatform::WipeStack(256 * 1024);
    TolvPlatform::WipeVectorRegisters();
    return status;
}
