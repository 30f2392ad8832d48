// The state behind the file layer's test hooks, shared by its Linux and
// Windows implementations. Internal to platform/.
#pragma once

#include "platform/files.h"

namespace TolvPlatform {
namespace Files {
namespace Hooks {

// The fault the next ReplaceFileAtomically must simulate.
Fault CurrentFault();
// Runs the mid-write hook when one is set.
void RunMidWriteHook();
// A number for a fresh temporary name, unique within the process.
unsigned NextTemporaryNumber();

}  // namespace Hooks
}  // namespace Files
}  // namespace TolvPlatform
