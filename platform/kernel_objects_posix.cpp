// Kernel objects on Linux: mutexes and events behind Win32-style handles.
//
// A mutex that is free, or held by the caller, is taken and given back with
// atomic operations alone, its handle found in a small per-thread cache:
// the node takes its lock a few times per run, and that should cost what
// an uncontended lock costs. A mutex taken again and again by one thread
// alone is biased to it: that thread then takes and gives it back with
// plain loads and stores, and another thread that wants it first revokes
// the bias through a process-wide barrier (see Object). Everything else — waits that must wait, waits
// on several handles, events, closing — happens under one process-wide
// lock; every change that can end a wait (release with waiters, set, close,
// a thread ending while it owns mutexes) wakes all waiters, which
// re-examine their handles.
#include "platform/win32.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace Win32 {
namespace {

// The hold count of a mutex biased to a thread, in that thread's state:
// written by that thread alone, so a take it starts and backs out of never
// overwrites anyone else's count, however late its stores land.
struct BiasSlot {
    std::atomic<DWORD> held{0};
};

// Owner words of a biased mutex: kBiased | thread id, and kRevoking while
// another thread takes the bias away. Linux thread ids stay below 2^22.
constexpr DWORD kBiased = 0x80000000u;
constexpr DWORD kRevoking = 0x40000000u;

struct Object {
    enum class Kind { kMutex, kEvent };
    explicit Object(Kind k) : kind(k) {}

    const Kind kind;
    std::atomic<bool> closed{false};  // its handle was closed; waits in progress fail

    // Mutex: owner is 0 while free, and then only a compare-and-swap from 0
    // takes it. count (the owner's recursion) is read and written only by
    // the owner. abandoned: the last owner ended holding it; set before its
    // owner is cleared, so the next take sees it, and reports it once.
    std::atomic<DWORD> owner{0};
    DWORD count = 0;
    std::atomic<bool> abandoned{false};

    // Bias. Its thread (owner kBiased | id) holds the mutex while its slot
    // counts holds; it takes by raising the count and then looking at the
    // owner again, with only a compiler barrier between. A thread that
    // wants the mutex, under the kernel lock, marks the owner kRevoking,
    // makes every thread of the process pass a full barrier, and only then
    // reads the count: so either it sees the holder's count, or the holder
    // sees the mark and backs out. Once the count is 0 the owner word goes
    // back to 0 and the compare-and-swap takes rule again. The owner word
    // of a biased mutex is written only under the kernel lock.
    // A mutex is biased on a release by a thread that took it biasAfter
    // times in a row; every revocation doubles that, so threads that take
    // turns pay for few barriers. lastTaker and takesInARow are written
    // only by the holder.
    std::atomic<BiasSlot*> biasSlot{nullptr};
    std::atomic<DWORD> biasAfter{4};
    DWORD lastTaker = 0;
    DWORD takesInARow = 0;

    // Event (under the kernel lock).
    bool manualReset = false;
    bool signalled = false;
};

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> handles;
    // Handle values are never reused, so a stale handle always fails.
    std::uintptr_t nextHandle = 0x1000;
    // Threads in a wait under the lock: a release that frees a mutex wakes
    // them only when there are any.
    std::atomic<int> waiters{0};
    // A release stores "free" and then reads waiters; a waiter counts
    // itself and then reads the owner. One of the two must see the other's
    // write. With the process registered for expedited membarrier, the
    // waiter (rare, about to sleep anyway) pays for that with a barrier on
    // every running thread of the process, and the release (every run,
    // twice) needs no fence instruction of its own. Fixed before the first
    // handle is made.
    const bool asymmetricFences = RegisterForMembarrier();

    // Every running thread of the process passes a full memory barrier
    // before this returns. Only with asymmetricFences. A failure (memory,
    // at worst) is waited out: callers cannot go on without it.
    void ProcessBarrier() const {
        while (::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    static bool RegisterForMembarrier() {
#if defined(__SANITIZE_THREAD__)
        return false;  // the sanitizer checks only the orderings it knows
#else
        const long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
        return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
    }
};

// Never destroyed: thread-exit hooks may run while the process tears down.
Kernel& TheKernel() {
    static Kernel* kernel = new Kernel;
    return *kernel;
}

thread_local DWORD t_lastError = kErrorSuccess;

HANDLE ToHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::uintptr_t ToKey(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Caller holds k.lock. Null when the handle is unknown.
Object* Find(Kernel& k, HANDLE handle) {
    auto it = k.handles.find(ToKey(handle));
    return it == k.handles.end() ? nullptr : it->second.get();
}

// What a thread keeps for its waits and releases: its id, the objects of
// the handles it used last, and whether it ever took a mutex.
//
// A cache entry keeps its object alive; a closed one is dropped when next
// looked up, and since handle values are never reused an entry never
// stands for another object. When the thread ends, every mutex it still
// owns is marked abandoned (only if it ever took one).
struct ThreadState {
    static constexpr std::size_t kCacheSize = 8;
    struct alignas(32) Entry {  // a power of two: the index is a shift
        std::uintptr_t key = 0;
        std::shared_ptr<Object> object;
    };
    // The mutexes biased to this thread, at most kBiasSlots at once; a
    // slot keeps its object alive while it may still be biased.
    static constexpr std::size_t kBiasSlots = 8;
    struct Bias {
        BiasSlot slot;
        std::shared_ptr<Object> object;
    };

    DWORD id = static_cast<DWORD>(::gettid());
    bool tookMutex = false;
    Entry cache[kCacheSize];
    Bias biases[kBiasSlots];
    std::size_t nextBias = 0;

    Entry& CacheEntry(HANDLE handle) { return cache[(ToKey(handle) >> 2) % kCacheSize]; }

    // The open object of handle, from the cache or the kernel (then
    // cached); null when unknown or closed.
    // The hit is inline; the rest is not, to keep the callers' fast paths
    // small.
    Object* Lookup(HANDLE handle) {
        Entry& e = CacheEntry(handle);
        if (e.key == ToKey(handle) && e.object != nullptr && !e.object->closed.load(std::memory_order_acquire)) {
            return e.object.get();
        }
        return LookupMissed(e, handle);
    }

    // The cached open mutex of handle when it is biased to this thread
    // alone (not being revoked), else null; looks nowhere else.
    Object* CachedBiasedMutex(HANDLE handle) {
        const Entry& e = CacheEntry(handle);
        Object* o = e.object.get();
        if (e.key != ToKey(handle) || o == nullptr) return nullptr;
        if (o->owner.load(std::memory_order_relaxed) != (kBiased | id)) return nullptr;
        return o->closed.load(std::memory_order_acquire) ? nullptr : o;
    }

    __attribute__((noinline)) Object* LookupMissed(Entry& e, HANDLE handle) {
        e = Entry();
        std::shared_ptr<Object> object;
        {
            Kernel& k = TheKernel();
            std::lock_guard<std::mutex> guard(k.lock);
            auto it = k.handles.find(ToKey(handle));
            if (it == k.handles.end()) return nullptr;
            object = it->second;
        }
        e.key = ToKey(handle);
        e.object = std::move(object);
        return e.object.get();
    }

    // Whether b's mutex is still biased to this thread through b (being
    // revoked or not).
    bool Active(const Bias& b) const {
        return b.object != nullptr && (b.object->owner.load() & ~kRevoking) == (kBiased | id) &&
               b.object->biasSlot.load(std::memory_order_relaxed) == &b.slot;
    }

    // Under the kernel lock: a slot for a new bias, freed of a bias that
    // has ended or whose mutex was closed (nobody can take it any more)
    // or, failing that, taken from a mutex biased to this thread that it
    // does not hold now; null when every one is held.
    Bias* FreeBias(Kernel& k) {
        for (Bias& b : biases) {
            if (!Active(b) || b.object->closed.load()) {
                // A closed mutex keeps no bias that points at a reused slot.
                if (Active(b)) b.object->owner.store(0);
                b.object = nullptr;
                return &b;
            }
        }
        for (std::size_t n = 0; n < kBiasSlots; ++n) {
            Bias& b = biases[nextBias];
            nextBias = (nextBias + 1) % kBiasSlots;
            if (b.slot.held.load(std::memory_order_relaxed) != 0) continue;
            // Not in a take of it (this thread is here): no barrier needed.
            const bool revoking = (b.object->owner.load() & kRevoking) != 0;
            b.object->owner.store(0, std::memory_order_release);
            if (revoking) k.changed.notify_all();
            b.object = nullptr;
            return &b;
        }
        return nullptr;
    }

    ~ThreadState() {
        for (Entry& e : cache) e = Entry();
        if (!tookMutex) return;
        Kernel& k = TheKernel();
        std::lock_guard<std::mutex> guard(k.lock);
        bool any = false;
        for (Bias& b : biases) {
            if (!Active(b)) continue;
            Object& o = *b.object;
            if (b.slot.held.load(std::memory_order_relaxed) != 0) o.abandoned.store(true);
            b.slot.held.store(0, std::memory_order_relaxed);
            o.owner.store(0);
            any = true;
        }
        for (auto& entry : k.handles) {
            Object& o = *entry.second;
            if (o.kind == Object::Kind::kMutex && o.owner.load() == id) {
                o.count = 0;
                o.abandoned.store(true);
                o.owner.store(0);
                any = true;
            }
        }
        if (any) k.changed.notify_all();
        for (Bias& b : biases) b.object = nullptr;
    }
};

// The calling thread's state, reached with one load from the thread
// pointer: every wait and release starts here, and a C++ thread_local with
// a destructor would cost a call and a guard in a shared library. The
// variable is a single pointer, so its static TLS need is negligible even
// when the library is loaded late.
thread_local ThreadState* t_state __attribute__((tls_model("initial-exec"))) = nullptr;

// Ends the state when its thread ends. A key's destructor runs after every
// thread_local destructor, so code that runs those may still wait and
// release; a state made again by a later destructor is ended in the
// next round.
void EndThreadState(void* state) {
    t_state = nullptr;
    delete static_cast<ThreadState*>(state);
}

pthread_key_t StateKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, EndThreadState) != 0) std::abort();
        return made;
    }();
    return key;
}

ThreadState* NewThreadState() {
    const pthread_key_t key = StateKey();
    ThreadState* state = new ThreadState;
    if (pthread_setspecific(key, state) != 0) std::abort();
    t_state = state;
    return state;
}

ThreadState& State() {
    ThreadState* state = t_state;
    if (__builtin_expect(state == nullptr, 0)) state = NewThreadState();
    return *state;
}

DWORD CurrentThreadId() { return State().id; }

HANDLE Insert(std::shared_ptr<Object> object) {
    Kernel& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    const std::uintptr_t key = k.nextHandle;
    k.handles.emplace(key, std::move(object));
    k.nextHandle += 4;
    return ToHandle(key);
}

// The biased thread's take of o, whose owner word was w (biased to the
// caller, perhaps being revoked): true when taken. No read-modify-write;
// see Object for why the second look at the owner is enough.
__attribute__((noinline)) void BackOutOfBiasedTake(BiasSlot& slot);

__attribute__((always_inline)) inline bool TakeBiased(Object& o, DWORD w) {
    BiasSlot& slot = *o.biasSlot.load(std::memory_order_relaxed);
    const DWORD held = slot.held.load(std::memory_order_relaxed);
    if (held != 0) {  // recursive: nobody else can have it
        slot.held.store(held + 1, std::memory_order_relaxed);
        return true;
    }
    if ((w & kRevoking) != 0) return false;
    slot.held.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (o.owner.load(std::memory_order_relaxed) == w) return true;
    BackOutOfBiasedTake(slot);
    return false;
}

// Caller holds the kernel lock; o is biased to another thread or being
// revoked. Revokes the bias, and answers whether the owner word is 0 now
// (false: its holder holds it, and tells the waiters when it lets go).
bool RevokeBias(Kernel& k, Object& o, ThreadState& t) {
    DWORD w = o.owner.load();
    if ((w & kBiased) == 0) return true;
    BiasSlot& slot = *o.biasSlot.load(std::memory_order_relaxed);
    if ((w & ~kRevoking) == (kBiased | t.id)) {
        // The caller's own bias, revoked by another thread: it is not in a
        // take of it, so nothing is in flight.
        if (slot.held.load(std::memory_order_relaxed) != 0) return false;
    } else {
        if ((w & kRevoking) == 0) {
            o.owner.store(w | kRevoking);
            const DWORD after = o.biasAfter.load(std::memory_order_relaxed);
            if (after < (1u << 20)) o.biasAfter.store(after * 2, std::memory_order_relaxed);
            k.ProcessBarrier();
        }
        if (slot.held.load(std::memory_order_acquire) != 0) return false;
    }
    o.owner.store(0);
    k.changed.notify_all();  // other waiters may take it now
    return true;
}

// Takes mutex o for thread me if it is free or me's already; answers
// whether it did, and the wait result for index i in result. Any thread,
// with or without the kernel lock; a mutex biased to another thread is
// only taken under it (revoke true).
inline bool TryTakeMutex(Object& o, ThreadState& t, DWORD i, DWORD& result, Kernel* revoke = nullptr) {
    const DWORD me = t.id;
    // A waiter's look at the owner comes after it was counted and fenced
    // (see WaitUnderLock and Kernel).
    const DWORD w = o.owner.load();
    if (w == me) {  // recursive take by the owner
        ++o.count;
        result = kWaitObject0 + i;
        return true;
    }
    if ((w & ~kRevoking) == (kBiased | me) && TakeBiased(o, w)) {
        result = kWaitObject0 + i;
        return true;
    }
    if (w != 0 && (revoke == nullptr || (w & kBiased) == 0 || !RevokeBias(*revoke, o, t))) return false;
    DWORD free = 0;
    if (!o.owner.compare_exchange_strong(free, me)) return false;
    t.tookMutex = true;
    o.count = 1;
    if (o.lastTaker == me) {
        ++o.takesInARow;
    } else {
        o.lastTaker = me;
        o.takesInARow = 1;
    }
    result = kWaitObject0 + i;
    if (o.abandoned.load(std::memory_order_relaxed) && o.abandoned.exchange(false)) result = kWaitAbandoned0 + i;
    return true;
}

// Caller holds the lock. True, with the wait result, when object i ends a
// wait of thread me (and is taken).
bool TryTake(Kernel& k, Object& o, ThreadState& t, DWORD i, DWORD& result) {
    if (o.kind == Object::Kind::kMutex) return TryTakeMutex(o, t, i, result, &k);
    if (!o.signalled) return false;
    if (!o.manualReset) o.signalled = false;
    result = kWaitObject0 + i;
    return true;
}

// A wait that must wait, or look at several objects: under the kernel lock.
__attribute__((noinline)) DWORD WaitUnderLock(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    ThreadState& t = State();
    DWORD result = kWaitFailed;

    Kernel& k = TheKernel();
    // Counted before the objects are looked at: a release that frees a
    // mutex after this thread found it held then sees the count and wakes
    // it. Then the waiter's half of the fence pair (see Kernel), outside
    // the kernel lock; should the barrier fail, the waits below poll.
    k.waiters.fetch_add(1);
    struct Uncount {
        Kernel& k;
        ~Uncount() { k.waiters.fetch_sub(1); }
    } uncount{k};
    const bool fenced = !k.asymmetricFences || ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;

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

    std::chrono::steady_clock::time_point deadline;
    bool deadlineSet = false;
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->closed.load()) {
                t_lastError = kErrorInvalidHandle;
                return kWaitFailed;
            }
        }
        for (DWORD i = 0; i < count; ++i) {
            if (TryTake(k, *objects[i], t, i, result)) return result;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadlineSet && milliseconds != kInfinite) {
            deadline = now + std::chrono::milliseconds(milliseconds);
            deadlineSet = true;
        }
        if (deadlineSet && now >= deadline) return kWaitTimeout;
        if (fenced && !deadlineSet) {
            k.changed.wait(guard);
        } else if (fenced) {
            k.changed.wait_until(guard, deadline);
        } else {
            const auto poll = now + std::chrono::milliseconds(1);
            k.changed.wait_until(guard, deadlineSet && deadline < poll ? deadline : poll);
        }
    }
}

// Tells the threads waiting in the kernel lock that something changed.
__attribute__((noinline)) void WakeWaiters() {
    Kernel& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    k.changed.notify_all();
}

// A revoker that saw this count may be waiting for it to fall again.
void BackOutOfBiasedTake(BiasSlot& slot) {
    slot.held.store(0, std::memory_order_relaxed);
    WakeWaiters();
}

// The biased thread's release of o; false when it holds none. The count
// is read by a revoker after its barrier (see Object): either the revoker
// sees it at 0, or this release sees the revoker's mark and wakes it.
__attribute__((always_inline)) inline bool ReleaseBiased(Object& o) {
    BiasSlot& slot = *o.biasSlot.load(std::memory_order_relaxed);
    const DWORD held = slot.held.load(std::memory_order_relaxed);
    if (held == 0) return false;
    slot.held.store(held - 1, std::memory_order_release);
    if (held == 1) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if ((o.owner.load(std::memory_order_relaxed) & kRevoking) != 0) WakeWaiters();
    }
    return true;
}

// On the release that frees mutex o (handle): biases it to thread t
// instead, unless a thread waits in the kernel or t has no slot to spare.
// Refused, it waits for another run of takes before it asks again.
__attribute__((noinline)) bool BiasToCaller(Kernel& k, Object& o, ThreadState& t, HANDLE handle) {
    o.takesInARow = 0;
    std::lock_guard<std::mutex> guard(k.lock);
    if (k.waiters.load() > 0) return false;
    auto it = k.handles.find(ToKey(handle));
    if (it == k.handles.end() || it->second.get() != &o) return false;
    ThreadState::Bias* bias = t.FreeBias(k);
    if (bias == nullptr) return false;
    bias->object = it->second;
    bias->slot.held.store(0, std::memory_order_relaxed);
    o.biasSlot.store(&bias->slot, std::memory_order_relaxed);
    o.owner.store(kBiased | t.id, std::memory_order_release);
    return true;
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
            State().tookMutex = true;
            object->owner.store(CurrentThreadId());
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

namespace {

__attribute__((noinline)) BOOL ReleaseOne(HANDLE mutex) {
    ThreadState& t = State();
    const DWORD me = t.id;
    Object* o = t.Lookup(mutex);
    if (o == nullptr || o->kind != Object::Kind::kMutex) {
        t_lastError = kErrorInvalidHandle;
        return kFalse;
    }
    const DWORD w = o->owner.load(std::memory_order_relaxed);
    if (w != me) {
        if ((w & ~kRevoking) == (kBiased | me) && ReleaseBiased(*o)) return kTrue;
        t_lastError = kErrorNotOwner;
        return kFalse;
    }
    if (--o->count == 0) {
        Kernel& k = TheKernel();
        if (k.asymmetricFences && o->takesInARow >= o->biasAfter.load(std::memory_order_relaxed) &&
            BiasToCaller(k, *o, t, mutex)) {
            return kTrue;
        }
        // The count is read after the store: a waiter counted before it
        // looked (see WaitUnderLock), so either it finds the mutex free or
        // it is woken here. Kernel says why a compiler barrier can be
        // enough; otherwise both are sequentially consistent.
        if (k.asymmetricFences) {
            o->owner.store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            o->owner.store(0);
        }
        if (k.waiters.load() > 0) {
            std::lock_guard<std::mutex> guard(k.lock);
            k.changed.notify_all();
        }
    }
    return kTrue;
}

__attribute__((noinline)) BOOL WakeWaitersAndSucceed() {
    WakeWaiters();
    return kTrue;
}

}  // namespace

BOOL ReleaseMutex(HANDLE mutex) {
    // First the cached mutex biased to the caller, as in the wait
    // (ReleaseBiased, its rare end a tail call).
    if (ThreadState* t = t_state) {
        if (Object* o = t->CachedBiasedMutex(mutex)) {
            BiasSlot& slot = *o->biasSlot.load(std::memory_order_relaxed);
            const DWORD held = slot.held.load(std::memory_order_relaxed);
            if (held > 1) {
                slot.held.store(held - 1, std::memory_order_relaxed);
                return kTrue;
            }
            if (held == 1) {
                slot.held.store(0, std::memory_order_release);
                std::atomic_signal_fence(std::memory_order_seq_cst);
                if ((o->owner.load(std::memory_order_relaxed) & kRevoking) == 0) return kTrue;
                return WakeWaitersAndSucceed();
            }
        }
    }
    return ReleaseOne(mutex);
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
        gone->closed.store(true, std::memory_order_release);
        k.changed.notify_all();
    }
    return kTrue;
}

namespace {

__attribute__((noinline)) DWORD WaitForOne(HANDLE handle, DWORD milliseconds) {
    // A free mutex, or the caller's own: no kernel lock.
    ThreadState& t = State();
    Object* o = t.Lookup(handle);
    if (o == nullptr) {
        t_lastError = kErrorInvalidHandle;
        return kWaitFailed;
    }
    DWORD result = kWaitFailed;
    if (o->kind == Object::Kind::kMutex && TryTakeMutex(*o, t, 0, result)) return result;
    return WaitUnderLock(1, &handle, milliseconds);
}

// The biased take found the bias being revoked after it raised the count.
__attribute__((noinline)) DWORD BackOutAndWaitForOne(HANDLE handle, DWORD milliseconds) {
    BackOutOfBiasedTake(*State().Lookup(handle)->biasSlot.load(std::memory_order_relaxed));
    return WaitForOne(handle, milliseconds);
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // First the cached mutex biased to the caller (the node's run, again),
    // with nothing to call and no register to save: TakeBiased, with its
    // rare ends in tail calls.
    if (ThreadState* t = t_state) {
        if (Object* o = t->CachedBiasedMutex(handle)) {
            BiasSlot& slot = *o->biasSlot.load(std::memory_order_relaxed);
            const DWORD held = slot.held.load(std::memory_order_relaxed);
            slot.held.store(held + 1, std::memory_order_relaxed);
            if (held != 0) return kWaitObject0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (o->owner.load(std::memory_order_relaxed) == (kBiased | t->id)) return kWaitObject0;
            return BackOutAndWaitForOne(handle, milliseconds);
        }
    }
    return WaitForOne(handle, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (waitAll != kFalse) {  // wait-all is outside the subset
        t_lastError = kErrorInvalidParameter;
        return kWaitFailed;
    }
    if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
        t_lastError = kErrorInvalidParameter;
        return kWaitFailed;
    }
    return WaitUnderLock(count, handles, milliseconds);
}

void FlushProcessWriteBuffers() {
    const Kernel& k = TheKernel();
    if (k.asymmetricFences) k.ProcessBarrier();
}

bool ProcessWriteBuffersFlushable() { return TheKernel().asymmetricFences; }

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
