#include "tools/tolv/command.h"

#include <cstdio>

#include "host/file_logger.h"

namespace Tolv {

std::string Printable(const std::string& text) { return TolvHost::OneLine(text); }

void PrintError(const std::string& message) { std::fprintf(stderr, "tolv: %s\n", Printable(message).c_str()); }

void PrintWarning(const std::string& message) {
    std::fprintf(stderr, "tolv: warning: %s\n", Printable(message).c_str());
}

}  // namespace Tolv
