/*
 * Loads the modules of a folder, or one named file, into the process and keeps their handles until
 * the loader is destroyed. LoadDirectory lists and sorts the candidates, leaves out the libraries
 * that hold this code and the registry, and passes the rest to LoadFile. LoadFile appends either
 * to the handles and file names or to the failures, so one bad module does not stop the others.
 * Around each load it also sets process-wide state, which an exit handler reads to report a module
 * that ends the program.
 */
#include "host/module_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <filesystem>
#include <system_error>

#include "platform/terminal_text.h"
#include "registry/work_flow_factory.h"

namespace TolvHost {

namespace {

// The file of the loaded library that holds `address`.
std::filesystem::path FileHolding(const void* address) {
    Win32::HMODULE self = nullptr;
    // The lookup takes no reference on the library, so no FreeLibrary is owed for self.
    if (!Win32::GetModuleHandleExA(
            Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount,
            static_cast<const char*>(address), &self)) {
        return {};
    }
    char name[4096];
    Win32::DWORD n = Win32::GetModuleFileNameA(self, name, sizeof name);
    if (n == 0) return {};
    return std::filesystem::path(std::string(name, n));
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ignored;
    // Compares the files themselves, so two spellings of a path or a link still match; an error
    // counts as different.
    return std::filesystem::equivalent(a, b, ignored);
}

}  // namespace

const char* ModuleLoader::ModuleSuffix() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

ModuleLoader::~ModuleLoader() { UnloadAll(); }

bool ModuleLoader::LoadDirectory(const std::string& folder, std::string* error) {
    std::error_code code;
    std::vector<std::filesystem::path> candidates;
    std::filesystem::directory_iterator it(folder, code), end;
    if (code) {
        if (error != nullptr) *error = code.message();
        return false;
    }
    for (; it != end; it.increment(code)) {
        if (code) break;
        const std::filesystem::path& path = it->path();
        std::error_code statCode;
        if (path.extension() == ModuleSuffix() && it->is_regular_file(statCode)) candidates.push_back(path);
    }
    // A listing that breaks off midway loads nothing, not even the candidates already found.
    if (code) {
        if (error != nullptr) *error = code.message();
        return false;
    }
    // Directory order is unspecified; sorting makes the load order repeatable.
    std::sort(candidates.begin(), candidates.end());
    // The host library and the registry often lie beside the modules; they
    // are not modules.
    static const char anchor = 0;
    const std::filesystem::path self = FileHolding(&anchor);
    const std::filesystem::path registry =
        FileHolding(reinterpret_cast<const void*>(&TolvWorkFlow::WorkFlowFactory::FindCreator));
    for (const std::filesystem::path& path : candidates) {
        if (SameFile(path, self) || SameFile(path, registry)) continue;
        // The result is dropped on purpose: true from LoadDirectory means the folder was listed,
        // and failed modules are found in failures_.
        LoadFile(path.string());
    }
    return true;
}

namespace {

// The module being loaded, while its initialisers run: a module that calls
// exit() from one would otherwise end the program silently, with whatever
// status it chose. Set and read only around one load at a time.
std::mutex loadingGuard;
std::string loadingFile;
std::atomic<bool> loadingNow{false};

void EndedWhileLoading() {
    // An ordinary exit passes through here. During a load, the exiting thread may already hold
    // loadingGuard, so locking it here could deadlock.
    if (!loadingNow.load()) return;
    std::fprintf(stderr, "error: %s: the module ended the process while being loaded; nothing was done\n",
                 TolvPlatform::MessageLine(loadingFile).c_str());
    std::fflush(stderr);
    // Replaces the module's chosen status with 1 and skips the remaining exit handlers.
    std::_Exit(1);
}

}  // namespace

bool ModuleLoader::LoadFile(const std::string& file) {
    // A static initialiser, so the handler is registered once, before the first load.
    static const bool guarded = std::atexit(&EndedWhileLoading) == 0;
    (void)guarded;
    std::lock_guard<std::mutex> one(loadingGuard);
    loadingFile = file;
    loadingNow.store(true);
    // Clears any older error, so the code read after a failure belongs to this load.
    Win32::SetLastError(Win32::kErrorSuccess);
    Win32::HMODULE handle = Win32::LoadLibraryA(file.c_str());
    loadingNow.store(false);
    if (handle == nullptr) {
        const Win32::DWORD code = Win32::GetLastError();
        const std::string reason = Win32::GetLastLoadErrorText();
        failures_.push_back(
            Failure{file, !reason.empty() ? "cannot be loaded as a module: " + reason
                          : code == Win32::kErrorModNotFound
                              ? "cannot be loaded as a module (not a module for this system, or a library it needs is "
                                "missing)"
                              : "cannot be loaded as a module (error " + std::to_string(code) + ")"});
        return false;
    }
    handles_.push_back(handle);
    files_.push_back(file);
    return true;
}

// Unloads in reverse order, so a module goes before those loaded ahead of it; a second call finds
// nothing to do.
void ModuleLoader::UnloadAll() {
    while (!handles_.empty()) {
        Win32::FreeLibrary(handles_.back());
        handles_.pop_back();
    }
    files_.clear();
}

}  // namespace TolvHost
