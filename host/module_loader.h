// ModuleLoader: loads the plug-in modules of a folder and unloads them.
//
// Every file ending in the platform's module suffix (".so" on Linux, ".dll"
// on Windows) is loaded with Win32::LoadLibraryA, in name order; loading
// runs the module's static registration, after which its node types are
// found with WorkFlowFactory::FindCreator. The host library and the registry are
// skipped when they lie in the same folder. The handles are kept and
// given back with FreeLibrary, last loaded first, by UnloadAll or the
// destructor; every node made from a module must be released before.
// One thread (the host's).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace TolvHost {

class ModuleLoader {
public:
    struct Failure {
        std::string file;
        std::string problem;
    };

    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads every module file of folder. False when the folder cannot be
    // listed; a module that fails to load is recorded in Failures() and the
    // others are still loaded.
    bool LoadDirectory(const std::string& folder, std::string* error);
    // Loads one module file; false (recorded in Failures()) when it fails.
    // A module that ends the process from its initialisers (exit()) ends it
    // with status 1 and "error: FILE: the module ended the process while
    // being loaded" on stderr instead of its own status. One load at a time.
    bool LoadFile(const std::string& file);
    void UnloadAll();

    const std::vector<std::string>& LoadedFiles() const { return files_; }
    const std::vector<Failure>& Failures() const { return failures_; }

    // ".so" or ".dll".
    static const char* ModuleSuffix();

private:
    std::vector<Win32::HMODULE> handles_;
    std::vector<std::string> files_;
    std::vector<Failure> failures_;
};

}  // namespace TolvHost
