// Loaded modules on Linux: shared objects through the dynamic loader.
//
// A module handle is the loader's handle (dlopen). The loader answers the
// same handle for every open of one object, so handles compare equal the way
// Win32 module handles do. The null module is the main program.
#include "platform/win32.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace Win32 {
namespace {

constexpr DWORD kErrorInsufficientBuffer = 122;

HMODULE MainProgram() {
    // Never closed: the main program stays loaded anyway.
    static HMODULE main = ::dlopen(nullptr, RTLD_LAZY);
    return main;
}

// A pointer below 64 Ki is a numeric ordinal, as in Win32.
bool IsOrdinal(const char* name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000u; }

// Another reference to the object that link names (the main program
// when its name is empty). Null when it is not loaded.
HMODULE Reopen(const struct link_map* link) {
    if (link->l_name == nullptr || link->l_name[0] == '\0') return ::dlopen(nullptr, RTLD_LAZY);
    return ::dlopen(link->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

}  // namespace

namespace {
thread_local std::string lastLoadError;
}  // namespace

const char* GetLastLoadErrorText() { return lastLoadError.c_str(); }

HMODULE LoadLibraryA(const char* fileName) {
    lastLoadError.clear();
    if (fileName == nullptr || fileName[0] == '\0') {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // A path is made absolute so that GetModuleFileNameA answers a full
    // path, as on Windows, whatever the working directory later becomes.
    std::string path = fileName;
    if (path.find('/') != std::string::npos) {
        std::error_code ignored;
        std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
        if (!absolute.empty()) path = absolute.lexically_normal().string();
    }
    HMODULE module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        lastLoadError = reason != nullptr ? reason : "";
        SetLastError(kErrorModNotFound);
        return nullptr;
    }
    return module;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(kErrorInvalidHandle);
        return kFalse;
    }
    return kTrue;
}

void* GetProcAddress(HMODULE module, const char* procName) {
    if (IsOrdinal(procName)) {  // shared objects export no ordinals
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    void* symbol = ::dlsym(module != nullptr ? module : MainProgram(), procName);
    if (symbol == nullptr) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    return symbol;
}

BOOL GetModuleHandleExA(DWORD flags, const char* name, HMODULE* module) {
    constexpr DWORD kKnownFlags = kGetModuleHandleExFlagUnchangedRefcount | kGetModuleHandleExFlagFromAddress;
    if (module == nullptr || (flags & ~kKnownFlags) != 0) {
        SetLastError(kErrorInvalidParameter);
        return kFalse;
    }
    *module = nullptr;

    HMODULE found = nullptr;
    if (flags & kGetModuleHandleExFlagFromAddress) {
        Dl_info info;
        struct link_map* link = nullptr;
        if (::dladdr1(name, &info, reinterpret_cast<void**>(&link), RTLD_DL_LINKMAP) == 0 || link == nullptr) {
            SetLastError(kErrorModNotFound);
            return kFalse;
        }
        found = Reopen(link);
    } else if (name == nullptr) {
        found = ::dlopen(nullptr, RTLD_LAZY);
    } else {
        found = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    }
    if (found == nullptr) {
        SetLastError(kErrorModNotFound);
        return kFalse;
    }
    // The loader counted a reference; give it back at once when asked to.
    if (flags & kGetModuleHandleExFlagUnchangedRefcount) ::dlclose(found);
    *module = found;
    return kTrue;
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    std::string path;
    struct link_map* link = nullptr;
    if (::dlinfo(module != nullptr ? module : MainProgram(), RTLD_DI_LINKMAP, &link) != 0 || link == nullptr) {
        SetLastError(kErrorModNotFound);
        return 0;
    }
    if (link->l_name != nullptr && link->l_name[0] != '\0') {
        path = link->l_name;
    } else {
        std::error_code error;
        path = std::filesystem::read_symlink("/proc/self/exe", error).string();
        if (error) {
            SetLastError(kErrorModNotFound);
            return 0;
        }
    }
    // As on Windows: a short buffer gets size - 1 characters and a zero, the
    // answer is size and the last error tells of the truncation.
    if (size == 0 || fileName == nullptr) {
        SetLastError(kErrorInsufficientBuffer);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(kErrorInsufficientBuffer);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

}  // namespace Win32
