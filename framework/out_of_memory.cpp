#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "framework/text_string.h"

namespace TolvWorkFlow {

// The value types promise their callers a block that is never null, so a
// failed allocation has no answer to give: say what failed and end at once,
// as a failed operator new would under a no-exception rule. Formatted into a
// stack buffer: nothing here may need the heap that has just failed.
void TolvOutOfMemory(std::int64_t size) {
    char line[96];
    std::snprintf(line, sizeof line, "Out of memory: a block of %" PRId64 " bytes could not be had\n", size);
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace TolvWorkFlow
