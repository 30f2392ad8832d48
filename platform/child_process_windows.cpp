// ChildProcess on Windows: not provided. The live Flash player runs in the
// Linux build only; on Windows the host's own renderer is used.
#include "platform/child_process.h"

namespace TolvPlatform {

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>&,
                                                  std::string* errorOut) {
    std::string ignored;
    std::string& error = errorOut != nullptr ? *errorOut : ignored;
    error = program + ": starting helper programs is not supported on this system";
    return nullptr;
}

std::string FindProgramOnPath(const std::string&) { return {}; }

}  // namespace TolvPlatform
