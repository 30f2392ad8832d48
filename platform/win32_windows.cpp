// On Windows the subset is kernel32 itself: each function forwards to the
// export of the same name. Our header comes first so that it is never read
// in the light of <windows.h>'s macros.
#include "platform/win32.h"

#include <windows.h>

namespace Win32 {

HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name) {
    return ::CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(attributes), initialOwner, name);
}

BOOL ReleaseMutex(HANDLE mutex) { return ::ReleaseMutex(mutex); }

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
    return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(attributes), manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) { return ::SetEvent(event); }
BOOL ResetEvent(HANDLE event) { return ::ResetEvent(event); }
BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return ::WaitForSingleObject(handle, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

void FlushProcessWriteBuffers() { ::FlushProcessWriteBuffers(); }
// Wine 8's FlushProcessWriteBuffers returns without a barrier (the pairing
// test misses there), and where kernel32 is real its mutexes cost a kernel
// call per take, which a fence more does not change: both sides keep
// their own fences.
bool ProcessWriteBuffersFlushable() { return false; }

DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD error) { ::SetLastError(error); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

namespace {
thread_local char lastLoadError[512];
}  // namespace

const char* GetLastLoadErrorText() { return lastLoadError; }

HMODULE LoadLibraryA(const char* fileName) {
    lastLoadError[0] = '\0';
    HMODULE module = ::LoadLibraryA(fileName);
    if (module == nullptr) {
        const ::DWORD code = ::GetLastError();
        ::DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     lastLoadError, sizeof lastLoadError, nullptr);
        while (n > 0 && (lastLoadError[n - 1] == '\n' || lastLoadError[n - 1] == '\r')) {
            lastLoadError[--n] = '\0';
        }
        ::SetLastError(code);
    }
    return module;
}

BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(static_cast<::HMODULE>(module)); }

void* GetProcAddress(HMODULE module, const char* procName) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<::HMODULE>(module), procName));
}

BOOL GetModuleHandleExA(DWORD flags, const char* name, HMODULE* module) {
    ::HMODULE found = nullptr;
    const BOOL ok = ::GetModuleHandleExA(flags, name, module != nullptr ? &found : nullptr);
    if (module != nullptr) *module = found;
    return ok;
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    return ::GetModuleFileNameA(static_cast<::HMODULE>(module), fileName, size);
}

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
    return ::FindResourceA(static_cast<::HMODULE>(module), name, type);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    return ::LoadResource(static_cast<::HMODULE>(module), static_cast<::HRSRC>(resource));
}

void* LockResource(HGLOBAL resourceData) { return ::LockResource(resourceData); }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    return ::SizeofResource(static_cast<::HMODULE>(module), static_cast<::HRSRC>(resource));
}

BOOL FreeResource(HGLOBAL resourceData) { return ::FreeResource(resourceData); }

}  // namespace Win32
