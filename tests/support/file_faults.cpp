/*
 * Puts wrappers in place of the file layer's save calls; each fails at its own chosen step and
 * otherwise passes through to the system calls. Setting a fault or a hook stores it in a
 * process-wide atomic, and Apply then installs or removes the wrapper table. The wrappers read the
 * atomics on every call.
 */
#include "tests/support/file_faults.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <string>
#include <thread>

#include "platform/files_save_calls.h"

namespace TolvTesting {

namespace {

namespace Files = TolvPlatform::Files;

std::atomic<Fault> g_fault{Fault::kNone};
std::atomic<void (*)()> g_midWriteHook{nullptr};

int CreateNew(const std::string& path, bool privateFile, const void* security, Files::FileHandle* file) {
    if (g_fault.load() == Fault::kCreate) return Files::DiskFullError();
    return Files::SystemSaveCalls().createNew(path, privateFile, security, file);
}

// The first half rounds down: 5 bytes go out as 2, then 3. The write fault is checked between the
// halves, so the file already holds partial data when the error returns, and the hook is skipped.
int WriteAll(Files::FileHandle file, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    const std::size_t half = size / 2;
    if (int code = Files::SystemSaveCalls().writeAll(file, bytes, half)) return code;
    if (g_fault.load() == Fault::kWrite) return Files::DiskFullError();
    if (void (*hook)() = g_midWriteHook.load()) hook();
    return Files::SystemSaveCalls().writeAll(file, bytes + half, size - half);
}

int Flush(Files::FileHandle file) {
    if (g_fault.load() == Fault::kSync) return Files::DiskFailureError();
    return Files::SystemSaveCalls().flush(file);
}

int Replace(const std::string& from, const std::string& to) {
    if (g_fault.load() == Fault::kRename) return Files::DiskFailureError();
    return Files::SystemSaveCalls().replace(from, to);
}

const Files::SaveCalls kFaultyCalls{&CreateNew, &WriteAll, &Flush, &Replace};

// Clearing the fault while a hook is still set keeps the wrappers installed.
void Apply() {
    const bool active = g_fault.load() != Fault::kNone || g_midWriteHook.load() != nullptr;
    Files::OverrideSaveCalls(active ? &kFaultyCalls : nullptr);
}

}  // namespace

void InjectFault(Fault fault) {
    g_fault.store(fault);
    Apply();
}

void SetMidWriteHook(void (*hook)()) {
    g_midWriteHook.store(hook);
    Apply();
}

void PrintWritingAndWaitToBeKilled() {
    std::printf("writing\n");
    // Without the flush, a parent reading through a pipe might never see the line, as the loop
    // below never returns.
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace TolvTesting
