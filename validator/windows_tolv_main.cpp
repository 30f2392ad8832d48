// tolv.exe on Windows: the validate subcommand alone, with the same command
// line as on Linux (`tolv validate Brimvale.dll ...`).
#include "validator/validate_command.h"

int main(int argc, char** argv) {
    CLI::App app{"tolv - validate workflow node modules"};
    app.require_subcommand(1);
    // A path such as /work/Brimvale.dll (under Wine) is an argument, never a
    // "/option".
    app.allow_windows_style_options(false);
    TolvValidate::ValidateOptions options;
    CLI::App* validate = app.add_subcommand("validate", "Check node modules against the host framework's contract");
    validate->allow_windows_style_options(false);
    TolvValidate::DefineValidateOptions(*validate, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return TolvValidate::kExitUsage;
    }
    return TolvValidate::RunValidate(options);
}
