// tolv: runs, shows and writes workflow node configurations with the
// reference host.
#include <exception>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/terminal_text.h"
#include "tools/tolv/command.h"

int main(int argc, char** argv) {
    CLI::App app{"tolv - run, inspect and write workflow node files with the reference host"};
    app.set_version_flag("--version", "tolv 1.0.0");
    app.require_subcommand(1);
    Tolv::GlobalOptions options;
    app.add_option("--log", options.logFile,
                   "Log file (default: $XDG_STATE_HOME/tolv/tolv.log or ~/.local/state/tolv/tolv.log)");
    app.add_flag("-v,--verbose", options.verbose, "Also write the log lines to stderr");
    app.add_option("--progress", options.progress,
                   "Progress of steps that take over a second, on stderr: auto (when it is a terminal), "
                   "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();

    std::vector<std::unique_ptr<Tolv::Command>> commands;
    std::vector<CLI::App*> subcommands;
    for (const Tolv::CommandInfo& info : Tolv::RegisteredCommands()) {
        commands.push_back(info.make());
        CLI::App* sub = app.add_subcommand(info.name, info.summary);
        sub->fallthrough();  // global options may follow the command name
        commands.back()->Define(*sub);
        subcommands.push_back(sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parser quotes the arguments it refuses: through the one cleaner.
        std::fprintf(stderr, "%s\nRun with --help for more information.\n",
                     TolvPlatform::MessageLine(e.what()).c_str());
        return Tolv::kExitUsage;
    }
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
