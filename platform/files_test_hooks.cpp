/*
 * Keeps the fault and the mid-write hook in atomics, set through the two outer functions and
 * handed out again through Hooks.
 */
#include "platform/files_test_hooks.h"

#include <atomic>

namespace TolvPlatform {
namespace Files {

namespace {

std::atomic<Fault> g_fault{Fault::kNone};
std::atomic<void (*)()> g_midWriteHook{nullptr};
std::atomic<unsigned> g_temporaryCounter{0};

}  // namespace

void InjectFault(Fault fault) { g_fault.store(fault); }

void SetMidWriteHook(void (*hook)()) { g_midWriteHook.store(hook); }

namespace Hooks {

// Reading does not clear the fault; it stays until InjectFault stores another.
Fault CurrentFault() { return g_fault.load(); }

void RunMidWriteHook() {
    if (void (*hook)() = g_midWriteHook.load()) hook();
}

unsigned NextTemporaryNumber() { return g_temporaryCounter.fetch_add(1); }

}  // namespace Hooks
}  // namespace Files
}  // namespace TolvPlatform
