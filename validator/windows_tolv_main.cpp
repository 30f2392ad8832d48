// tolv.exe on Windows: the validate subcommand alone, with the same command
// line as on Linux (`tolv validate Brimvale.dll ...`).
#include "validator/command_line.h"
#include "validator/validate_command.h"

namespace {

int Main(int argc, char** argv) {
    CLI::App app{"tolv - validate workflow node modules", "tolv"};
    TolvCommandLine::Prepare(app);
    app.require_subcommand(1);
    // A path such as /work/Brimvale.dll (under Wine) is an argument, never a
    // "/option".
    app.allow_windows_style_options(false);
    TolvValidate::ValidateOptions options;
    CLI::App* validate = app.add_subcommand("validate", "Check node modules against the host framework's contract");
    validate->group("Commands");
    validate->allow_windows_style_options(false);
    TolvValidate::DefineValidateOptions(*validate, options);
    CLI::App* help = TolvCommandLine::AddHelp(app);
    const int parsed = TolvCommandLine::Parse(app, help, argc, argv, {});
    if (parsed >= 0) return parsed;
    return TolvValidate::RunValidate(options);
}

}  // namespace

int main(int argc, char** argv) { return TolvCommandLine::Finish(Main(argc, argv)); }
