// tolv validate: the conformance checks of the validator library.
#include "tools/tolv/command.h"
#include "validator/validate_command.h"

namespace Tolv {
namespace {

class ValidateCommand final : public Command {
public:
    void Define(CLI::App& command) override { TolvValidate::DefineValidateOptions(command, options_); }
    int Run(const GlobalOptions&) override { return TolvValidate::RunValidate(options_); }

private:
    TolvValidate::ValidateOptions options_;
};

}  // namespace
std::unique_ptr<Command> MakeValidateCommand() { return Make<ValidateCommand>(); }

}  // namespace Tolv
