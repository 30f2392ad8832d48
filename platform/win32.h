// The Win32 subset the framework and the module rely on.
//
// This header is the one narrow door to the operating system for kernel
// objects, waits, threads ids, loaded modules and module resources. On
// Windows every function forwards to the real kernel32 export of the same
// name; on Linux it is our own implementation with the same semantics
// (recursive kernel mutexes with abandonment, manual-reset events, wait-any,
// resources embedded in the module file). Nothing above this layer includes
// a system header; it calls these instead.
//
// Values (handles, wait results, error codes, flags) are those of Win32, so
// the same tests run unchanged against both implementations. Constants carry
// a k prefix so that they never meet the macros of <windows.h>.
#pragma once

#include <cstdint>

namespace Win32 {

using BOOL = int;
using DWORD = std::uint32_t;
using HANDLE = void*;
using HMODULE = void*;
using HRSRC = void*;
using HGLOBAL = void*;

constexpr BOOL kFalse = 0;
constexpr BOOL kTrue = 1;

constexpr DWORD kInfinite = 0xFFFFFFFFu;
constexpr DWORD kWaitObject0 = 0x00000000u;
constexpr DWORD kWaitAbandoned0 = 0x00000080u;
constexpr DWORD kWaitTimeout = 0x00000102u;
constexpr DWORD kWaitFailed = 0xFFFFFFFFu;
constexpr DWORD kMaximumWaitObjects = 64;

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;
constexpr DWORD kErrorNotOwner = 288;
constexpr DWORD kErrorResourceDataNotFound = 1812;
constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr DWORD kErrorResourceNameNotFound = 1814;

// DLL entry notifications.
constexpr DWORD kDllProcessDetach = 0;
constexpr DWORD kDllProcessAttach = 1;
constexpr DWORD kDllThreadAttach = 2;
constexpr DWORD kDllThreadDetach = 3;

// GetModuleHandleExA flags.
constexpr DWORD kGetModuleHandleExFlagUnchangedRefcount = 0x00000002u;
constexpr DWORD kGetModuleHandleExFlagFromAddress = 0x00000004u;

// ---- Kernel objects -------------------------------------------------------
// Handles are process-wide and may be used from any thread. A handle is
// owned by whoever created it and is given back once with CloseHandle.

// A new unnamed mutex. attributes must be null and name must be null (the
// subset supports neither). initialOwner: the caller owns it once.
// Null on failure (GetLastError tells why).
HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name);

// Releases one level of the calling thread's ownership. Fails (kFalse,
// kErrorNotOwner) when the caller does not own the mutex; nothing changes.
BOOL ReleaseMutex(HANDLE mutex);

// A new unnamed event. manualReset: stays signalled until ResetEvent.
// Null on failure.
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Closes any handle made above. A mutex closed while owned is gone for
// everyone; waits already in progress on it end with kWaitFailed.
BOOL CloseHandle(HANDLE handle);

// Waits until the object is signalled or milliseconds pass (kInfinite: no
// limit). A free mutex is taken (recursively by its owner). Answers
// kWaitObject0, kWaitAbandoned0 (the mutex was taken from a thread that ended
// owning it; the caller now owns it), kWaitTimeout or kWaitFailed.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Wait-any over count handles (waitAll must be kFalse: the subset does not
// wait for all). Answers kWaitObject0 + i for the lowest ready index i,
// kWaitAbandoned0 + i when that is an abandoned mutex, kWaitTimeout or
// kWaitFailed. Only the object that ends the wait is taken.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Every thread of the process that is running passes a full memory barrier
// before this returns. The cheap side of an asymmetric pairing: a thread
// that stores and then loads with only a compiler barrier between, and a
// rare one that stores, calls this, then loads; one of the two sees the
// other's store. Only where ProcessWriteBuffersFlushable answers true.
void FlushProcessWriteBuffers();
// Not part of Win32: whether FlushProcessWriteBuffers is to be relied on
// here: on Linux where the kernel has the expedited process barrier, but
// never under ThreadSanitizer, which checks only the orderings it knows;
// not on Windows (Wine's does nothing). Where it answers false, both
// sides need their own fences.
bool ProcessWriteBuffersFlushable();

DWORD GetCurrentThreadId();
DWORD GetLastError();
void SetLastError(DWORD error);
void Sleep(DWORD milliseconds);

// ---- Modules --------------------------------------------------------------
// A module handle names a loaded shared library (a DLL on Windows, a shared
// object on Linux). LoadLibraryA counts a reference; FreeLibrary gives it
// back and unloads the module (running its static destructors) at zero.

HMODULE LoadLibraryA(const char* fileName);
// Not part of Win32: the system's description of why this thread's last
// failed LoadLibraryA failed ("" when none), valid until the next call on
// this thread. Hosts put it in their messages.
const char* GetLastLoadErrorText();
BOOL FreeLibrary(HMODULE module);
void* GetProcAddress(HMODULE module, const char* procName);

// With kGetModuleHandleExFlagFromAddress, name is an address inside the
// module wanted. With kGetModuleHandleExFlagUnchangedRefcount the module's
// reference count is not raised (the caller must know it stays loaded).
BOOL GetModuleHandleExA(DWORD flags, const char* name, HMODULE* module);

// The module's file path into fileName. Answers the characters written, 0
// on failure; an answer equal to size means the path was cut (Windows then
// writes no terminating zero, so treat the buffer as unterminated).
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);

// ---- Module resources -----------------------------------------------------
// A resource is found by type and name; either may be "#N" for numeric id N.
// Resources live as long as their module: FreeResource does nothing and
// LockResource answers memory that stays valid until the module unloads.

HRSRC FindResourceA(HMODULE module, const char* name, const char* type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL resourceData);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL resourceData);

}  // namespace Win32

// The module entry point's calling convention on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define TOLV_WINAPI __attribute__((stdcall))
#else
#define TOLV_WINAPI
#endif
