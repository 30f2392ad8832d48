// Mutex: the framework's abstract lock; WIN32_Mutex: its kernel-mutex form.
//
// The lock is recursive (each take needs its own release) and may be used
// from any thread. A take that also names a WIN32_Thread gives up with
// ThreadTerminateException when that thread's termination handle is
// signalled before the mutex can be had. Every failure reported by exception
// throws ThreadTerminateException; see each operation for which answer false.
#pragma once

#include <cstdint>

#include "framework/thread.h"
#include "platform/win32.h"

namespace TolvBase {

class Mutex {
public:
    // A new valid WIN32_Mutex, owned by the caller (delete through this
    // base); none when memory or the kernel mutex cannot be had.
    // [thread: any] [owner: the caller] [fails: null]
    static Mutex* Create();

    Mutex() : timeout_(-1) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // True when the lock has a kernel object behind it. [thread: any]
    virtual bool IsValid() = 0;
    // Waits up to timeout ms (-1: no limit). True: taken (also, with a
    // thread, when the mutex was abandoned). False: timed out, or without a
    // thread abandoned or failed. Throws when invalid, when thread is not a
    // WIN32_Thread, or with a thread on termination or a failed wait.
    // [thread: any] [fails: false or ThreadTerminateException, as above]
    virtual bool TimedLock(std::int32_t timeout, Thread* thread) = 0;
    // Waits with the stored timeout; returns when taken, throws otherwise
    // (including abandoned and timed out).
    // [thread: any] [fails: ThreadTerminateException, nothing taken]
    virtual void Lock(Thread* thread) = 0;
    // Releases one level of the caller's hold; a non-holder changes nothing.
    // Throws when invalid. [thread: any; a non-holder's call changes
    // nothing] [fails: ThreadTerminateException when invalid]
    virtual void Unlock() = 0;
    // Releases nothing; the kernel object belongs to the derived class.
    // [thread: any] [state: no other thread uses the lock any more]
    virtual ~Mutex() {}
    // Applies to later Lock calls; takes no lock (change it only while no
    // other thread uses the mutex).
    // [thread: any] [state: no other thread uses the lock]
    virtual void SetTimeout(std::int32_t timeout) { timeout_ = timeout; }

protected:
    std::int32_t timeout_;  // ms for Lock; -1 (all bits set) means no limit
};

// Final, so that a caller that knows it holds one (the node, from
// Mutex::Create) calls it directly: the node takes its lock twice a run.
class WIN32_Mutex final : public Mutex {
public:
    // CreateMutexA(unnamed, not owned); the handle stays null on failure.
    WIN32_Mutex();
    // Closes the handle when present, held or not.
    ~WIN32_Mutex() override;

    bool IsValid() override;
    bool TimedLock(std::int32_t timeout, Thread* thread) override;
    // A plain take that succeeds is inline in a direct caller; the rest is
    // LockOtherwise.
    void Lock(Thread* thread) override {
        if (thread == nullptr && handle_ != nullptr) {
            const Win32::DWORD result = Win32::WaitForSingleObject(handle_, static_cast<Win32::DWORD>(timeout_));
            if (result == Win32::kWaitObject0) {
                __atomic_store_n(&ownerThread_, Win32::GetCurrentThreadId(), __ATOMIC_RELAXED);
                return;
            }
            PlainLockFailed(result);
        }
        LockOtherwise(thread);
    }
    void Unlock() override {
        if (handle_ == nullptr) throw ThreadTerminateException();
        // Relaxed: a non-holder's Unlock writes it too (see StoreOwner).
        __atomic_store_n(&ownerThread_, kNoOwner, __ATOMIC_RELAXED);
        Win32::ReleaseMutex(handle_);  // refused for a non-holder: nothing changes
    }

private:
    static constexpr Win32::DWORD kNoOwner = 0xFFFFFFFFu;

    // Shared first steps of TimedLock and Lock: the raw wait result.
    Win32::DWORD Wait(Win32::DWORD timeout, Thread* thread);
    // Lock with a thread, or on an invalid mutex.
    void LockOtherwise(Thread* thread);
    // Lock's end when a plain wait did not simply take the mutex.
    [[noreturn]] void PlainLockFailed(Win32::DWORD result);

    Win32::DWORD ownerThread_;  // set by a take without thread; -1 by Unlock
    Win32::HANDLE handle_;      // the kernel mutex; null when creation failed
};

}  // namespace TolvBase
