#include "framework/mutex.h"

#include <new>

namespace TolvBase {
namespace {

// The owner field is informational and may be written by a thread that does
// not hold the mutex (Unlock by a non-holder): relaxed atomic stores keep
// that from being a data race.
void StoreOwner(Win32::DWORD* field, Win32::DWORD value) { __atomic_store_n(field, value, __ATOMIC_RELAXED); }

}  // namespace

Mutex* Mutex::Create() {
    WIN32_Mutex* mutex = new (std::nothrow) WIN32_Mutex();
    if (mutex == nullptr) return nullptr;
    if (!mutex->IsValid()) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

WIN32_Mutex::WIN32_Mutex() : ownerThread_(kNoOwner), handle_(Win32::CreateMutexA(nullptr, Win32::kFalse, nullptr)) {}

WIN32_Mutex::~WIN32_Mutex() {
    if (handle_ != nullptr) Win32::CloseHandle(handle_);
}

bool WIN32_Mutex::IsValid() { return handle_ != nullptr; }

// The handle is tested directly rather than through the virtual IsValid:
// a node takes its lock twice a run.
Win32::DWORD WIN32_Mutex::Wait(Win32::DWORD timeout, Thread* thread) {
    if (handle_ == nullptr) throw ThreadTerminateException();
    if (thread == nullptr) return Win32::WaitForSingleObject(handle_, timeout);
    WIN32_Thread* win32Thread = dynamic_cast<WIN32_Thread*>(thread);
    if (win32Thread == nullptr) throw ThreadTerminateException();
    // The mutex first: when both are ready the lower index wins, so a free
    // mutex is still taken during termination.
    const Win32::HANDLE handles[2] = {handle_, win32Thread->GetTerminateHandle()};
    return Win32::WaitForMultipleObjects(2, handles, Win32::kFalse, timeout);
}

// A wait that found the mutex abandoned gave the caller a hold. Where that
// outcome is reported as failure (false or a throw) the caller will not call
// Unlock, so the hold is given back here; otherwise it would stay with the
// caller and be abandoned again when its thread ends.

bool WIN32_Mutex::TimedLock(std::int32_t timeout, Thread* thread) {
    const Win32::DWORD result = Wait(static_cast<Win32::DWORD>(timeout), thread);
    if (result == Win32::kWaitObject0) {
        if (thread == nullptr) StoreOwner(&ownerThread_, Win32::GetCurrentThreadId());
        return true;
    }
    if (result == Win32::kWaitAbandoned0) {
        if (thread != nullptr) return true;
        Win32::ReleaseMutex(handle_);
        return false;
    }
    if (result == Win32::kWaitTimeout) return false;
    if (thread == nullptr) return false;
    throw ThreadTerminateException();  // termination, failed or unexpected
}

void WIN32_Mutex::LockOtherwise(Thread* thread) {
    const Win32::DWORD result = Wait(static_cast<Win32::DWORD>(timeout_), thread);
    if (result == Win32::kWaitObject0) {
        if (thread == nullptr) StoreOwner(&ownerThread_, Win32::GetCurrentThreadId());
        return;
    }
    if (result == Win32::kWaitAbandoned0) Win32::ReleaseMutex(handle_);
    throw ThreadTerminateException();
}

void WIN32_Mutex::PlainLockFailed(Win32::DWORD result) {
    if (result == Win32::kWaitAbandoned0) Win32::ReleaseMutex(handle_);
    throw ThreadTerminateException();
}

}  // namespace TolvBase
