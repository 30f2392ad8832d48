/*
 * Shared text and checking helpers for the commands: messages pass through one escaping step on
 * their way to stderr, and numeric options get a check that names its range.
 */
#include "tools/tolv/command.h"

#include <cstdio>

#include "platform/terminal_text.h"
#include "validator/command_line.h"

namespace Tolv {

std::string Printable(const std::string& text) { return TolvPlatform::TerminalLine(text); }

CLI::Validator NumberFromTo(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            double value = 0;
            // Written as a negated test so that NaN, for which both comparisons are false, is
            // refused too.
            if (!CLI::detail::lexical_cast(text, value) || !(value >= min && value <= max)) {
                return "a number from " + CLI::detail::to_string(min) + " to " + CLI::detail::to_string(max) +
                       " is needed, not " + TolvPlatform::Excerpt(text, "", '\0');
            }
            // CLI11 takes an empty string as success and other text as the error.
            return std::string();
        },
        "NUMBER in [" + CLI::detail::to_string(min) + ", " + CLI::detail::to_string(max) + "]");
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tolv: %s\n", TolvCommandLine::MessageText(message).c_str());
}

void PrintWarning(const std::string& message) {
    std::fprintf(stderr, "tolv: warning: %s\n", TolvCommandLine::MessageText(message).c_str());
}

}  // namespace Tolv
