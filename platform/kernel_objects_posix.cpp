// Kernel objects on Linux: mutexes and events behind Win32-style handles.
//
// All object state lives under one process-wide lock; every change that can
// end a wait (release, set, close, a thread ending while it owns mutexes)
// wakes all waiters, which re-examine their handles. The node takes its lock
// a few times per run, so simplicity wins over a finer scheme.
#include "platform/win32.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace Win32 {
namespace {

struct Object {
    enum class Kind { kMutex, kEvent };
    explicit Object(Kind k) : kind(k) {}

    const Kind kind;
    bool closed = false;  // its handle was closed; waits in progress fail

    // Mutex: owner is 0 while free. abandoned: the last owner ended holding
    // it; the next take reports it once.
    DWORD owner = 0;
    DWORD count = 0;
    bool abandoned = false;

    // Event.
    bool manualReset = false;
    bool signalled = false;
};

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> handles;
    // Handle values are never reused, so a stale handle always fails.
    std::uintptr_t nextHandle = 0x1000;
};

// Never destroyed: thread-exit hooks may run while the process tears down.
Kernel& TheKernel() {
    static Kernel* kernel = new Kernel;
    return *kernel;
}

thread_local DWORD t_lastError = kErrorSuccess;
thread_local DWORD t_threadId = 0;

DWORD CurrentThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<DWORD>(::gettid());
    return t_threadId;
}

// Marks every mutex still owned by the ending thread as abandoned. Armed by
// the thread's first mutex take, so threads that never own one pay nothing.
struct ThreadExitWatch {
    bool armed = false;
    ~ThreadExitWatch() {
        if (!armed) return;
        const DWORD me = CurrentThreadId();
        Kernel& k = TheKernel();
        std::lock_guard<std::mutex> guard(k.lock);
        bool any = false;
        for (auto& entry : k.handles) {
            Object& o = *entry.second;
            if (o.kind == Object::Kind::kMutex && o.count > 0 && o.owner == me) {
                o.owner = 0;
                o.count = 0;
                o.abandoned = true;
                any = true;
            }
        }
        if (any) k.changed.notify_all();
    }
};
thread_local ThreadExitWatch t_exitWatch;

HANDLE ToHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::uintptr_t ToKey(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Caller holds k.lock. Null when the handle is unknown.
Object* Find(Kernel& k, HANDLE handle) {
    auto it = k.handles.find(ToKey(handle));
    return it == k.handles.end() ? nullptr : it->second.get();
}

HANDLE Insert(std::shared_ptr<Object> object) {
    Kernel& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    const std::uintptr_t key = k.nextHandle;
    k.handles.emplace(key, std::move(object));
    k.nextHandle += 4;
    return ToHandle(key);
}

// Caller holds the lock. True when the object can end a wait of thread me.
bool Ready(const Object& o, DWORD me) {
    if (o.kind == Object::Kind::kEvent) return o.signalled;
    return o.count == 0 || o.owner == me;
}

// Caller holds the lock and has seen Ready. Answers the wait result for
// index i.
DWORD Take(Object& o, DWORD me, DWORD i) {
    if (o.kind == Object::Kind::kEvent) {
        if (!o.manualReset) o.signalled = false;
        return kWaitObject0 + i;
    }
    if (o.count > 0) {  // recursive take by the owner
        ++o.count;
        return kWaitObject0 + i;
    }
    t_exitWatch.armed = true;
    o.owner = me;
    o.count = 1;
    if (o.abandoned) {
        o.abandoned = false;
        return kWaitAbandoned0 + i;
    }
    return kWaitObject0 + i;
}

DWORD WaitAny(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
        t_lastError = kErrorInvalidParameter;
        return kWaitFailed;
    }
    const DWORD me = CurrentThreadId();
    Kernel& k = TheKernel();
    std::unique_lock<std::mutex> guard(k.lock);

    // Held for the whole wait so that a close during it is seen, not a
    // dangling object.
    std::shared_ptr<Object> objects[kMaximumWaitObjects];
    for (DWORD i = 0; i < count; ++i) {
        auto it = k.handles.find(ToKey(handles[i]));
        if (it == k.handles.end()) {
            t_lastError = kErrorInvalidHandle;
            return kWaitFailed;
        }
        objects[i] = it->second;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->closed) {
                t_lastError = kErrorInvalidHandle;
                return kWaitFailed;
            }
        }
        for (DWORD i = 0; i < count; ++i) {
            if (Ready(*objects[i], me)) return Take(*objects[i], me, i);
        }
        if (milliseconds == kInfinite) {
            k.changed.wait(guard);
        } else {
            if (std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
            k.changed.wait_until(guard, deadline);
        }
    }
}

}  // namespace

HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name) {
    if (attributes != nullptr || name != nullptr) {
        t_lastError = kErrorInvalidParameter;
        return nullptr;
    }
    try {
        auto object = std::make_shared<Object>(Object::Kind::kMutex);
        if (initialOwner) {
            t_exitWatch.armed = true;
            object->owner = CurrentThreadId();
            object->count = 1;
        }
        HANDLE handle = Insert(std::move(object));
        t_lastError = kErrorSuccess;
        return handle;
    } catch (const std::bad_alloc&) {
        t_lastError = kErrorNotEnoughMemory;
        return nullptr;
    }
}

BOOL ReleaseMutex(HANDLE mutex) {
    const DWORD me = CurrentThreadId();
    Kernel& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    Object* o = Find(k, mutex);
    if (o == nullptr || o->kind != Object::Kind::kMutex) {
        t_lastError = kErrorInvalidHandle;
        return kFalse;
    }
    if (o->count == 0 || o->owner != me) {
        t_lastError = kErrorNotOwner;
        return kFalse;
    }
    if (--o->count == 0) {
        o->owner = 0;
        k.changed.notify_all();
    }
    return kTrue;
}

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
    if (attributes != nullptr || name != nullptr) {
        t_lastError = kErrorInvalidParameter;
        return nullptr;
    }
    try {
        auto object = std::make_shared<Object>(Object::Kind::kEvent);
        object->manualReset = manualReset != kFalse;
        object->signalled = initialState != kFalse;
        HANDLE handle = Insert(std::move(object));
        t_lastError = kErrorSuccess;
        return handle;
    } catch (const std::bad_alloc&) {
        t_lastError = kErrorNotEnoughMemory;
        return nullptr;
    }
}

namespace {
BOOL SetEventState(HANDLE event, bool signalled) {
    Kernel& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    Object* o = Find(k, event);
    if (o == nullptr || o->kind != Object::Kind::kEvent) {
        t_lastError = kErrorInvalidHandle;
        return kFalse;
    }
    o->signalled = signalled;
    if (signalled) k.changed.notify_all();
    return kTrue;
}
}  // namespace

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<Object> gone;  // freed after the lock is given back
    Kernel& k = TheKernel();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        auto it = k.handles.find(ToKey(handle));
        if (it == k.handles.end()) {
            t_lastError = kErrorInvalidHandle;
            return kFalse;
        }
        gone = std::move(it->second);
        k.handles.erase(it);
        gone->closed = true;
        k.changed.notify_all();
    }
    return kTrue;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitAny(1, &handle, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (waitAll != kFalse) {  // wait-all is outside the subset
        t_lastError = kErrorInvalidParameter;
        return kWaitFailed;
    }
    return WaitAny(count, handles, milliseconds);
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

void Sleep(DWORD milliseconds) {
    if (milliseconds == kInfinite) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace Win32
