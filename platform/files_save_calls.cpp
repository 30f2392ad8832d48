/*
 * Picks the table of calls a save goes through and numbers its temporary files.
 */
#include "platform/files_save_calls.h"

#include <atomic>

namespace TolvPlatform {
namespace Files {

namespace {

std::atomic<const SaveCalls*> g_override{nullptr};
std::atomic<unsigned> g_temporaryCounter{0};

}  // namespace

const SaveCalls& CurrentSaveCalls() {
    // One load, so the null test and the dereference see the same pointer.
    const SaveCalls* calls = g_override.load();
    return calls != nullptr ? *calls : SystemSaveCalls();
}

void OverrideSaveCalls(const SaveCalls* calls) { g_override.store(calls); }

unsigned NextTemporaryNumber() { return g_temporaryCounter.fetch_add(1); }

}  // namespace Files
}  // namespace TolvPlatform
