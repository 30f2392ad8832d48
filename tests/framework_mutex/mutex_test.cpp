// The framework lock over a kernel mutex, with real threads: every outcome
// of a take (with and without a thread to watch) and the edges around it.
// Only the framework, Win32:: and the standard library are used, so the same
// source runs against kernel32 on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/mutex.h"
#include "framework/thread.h"

namespace {

using TolvBase::Mutex;
using TolvBase::ThreadTerminateException;
using TolvBase::WIN32_Thread;
using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::unique_ptr<Mutex> NewMutex() {
    std::unique_ptr<Mutex> m(Mutex::Create());
    EXPECT_NE(m, nullptr);
    return m;
}

// Whether another thread can take the lock now; it gives it back at once.
bool FreeForOthers(Mutex& m) {
    bool taken = false;
    std::thread t([&] {
        taken = m.TimedLock(0, nullptr);
        if (taken) m.Unlock();
    });
    t.join();
    return taken;
}

// A thread that takes the lock and keeps it until Release, or ends without
// releasing it (EndHolding), which abandons the kernel mutex.
class Holder {
public:
    explicit Holder(Mutex& m, int depth = 1) : mutex_(m) {
        thread_ = std::thread([this, depth] {
            for (int i = 0; i < depth; ++i) mutex_.Lock(nullptr);
            taken_.set_value();
            if (release_.get_future().get()) {
                for (int i = 0; i < depth; ++i) mutex_.Unlock();
            }
        });
        taken_.get_future().wait();
    }
    ~Holder() { Release(); }
    void Release() { Finish(true); }
    void EndHolding() { Finish(false); }

private:
    void Finish(bool release) {
        if (!thread_.joinable()) return;
        release_.set_value(release);
        thread_.join();
    }
    Mutex& mutex_;
    std::promise<void> taken_;
    std::promise<bool> release_;
    std::thread thread_;
};

class PlainThread : public TolvBase::Thread {};

TEST(FrameworkMutex, CreateGivesAValidLock) {
    std::unique_ptr<Mutex> m = NewMutex();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->IsValid());
    TolvBase::WIN32_Mutex direct;
    EXPECT_TRUE(direct.IsValid());
}

// The outcome table: each situation against the four ways to take the lock.
enum class Form { kTimedLockAlone, kTimedLockWithThread, kLockAlone, kLockWithThread };
enum class Outcome { kTrue, kFalse, kReturned, kThrew };

const char* Name(Form f) {
    switch (f) {
    case Form::kTimedLockAlone: return "TimedLock(none)";
    case Form::kTimedLockWithThread: return "TimedLock(thread)";
    case Form::kLockAlone: return "Lock(none)";
    case Form::kLockWithThread: return "Lock(thread)";
    }
    return "?";
}

enum class Situation {
    kFree,
    kFreeTerminated,  // termination already signalled: the mutex still wins
    kAbandoned,       // the last holder ended without releasing
    kHeldTerminated,  // held elsewhere, termination signalled
    kHeldTimeout,     // held elsewhere until the timeout elapses
    kWaitFails,       // the termination handle is no longer a handle
};

const char* Name(Situation s) {
    switch (s) {
    case Situation::kFree: return "free";
    case Situation::kFreeTerminated: return "free, termination signalled";
    case Situation::kAbandoned: return "abandoned";
    case Situation::kHeldTerminated: return "held elsewhere, termination signalled";
    case Situation::kHeldTimeout: return "held elsewhere, timeout";
    case Situation::kWaitFails: return "wait fails";
    }
    return "?";
}

struct Row {
    Situation situation;
    Form form;
    Outcome expected;
    bool callerHoldsAfter;
};

TEST(FrameworkMutex, OutcomeTable) {
    using F = Form;
    using O = Outcome;
    using S = Situation;
    const Row rows[] = {
        {S::kFree, F::kTimedLockAlone, O::kTrue, true},
        {S::kFree, F::kTimedLockWithThread, O::kTrue, true},
        {S::kFree, F::kLockAlone, O::kReturned, true},
        {S::kFree, F::kLockWithThread, O::kReturned, true},

        {S::kFreeTerminated, F::kTimedLockWithThread, O::kTrue, true},
        {S::kFreeTerminated, F::kLockWithThread, O::kReturned, true},

        // Failure answers give back the hold the abandoned wait gave.
        {S::kAbandoned, F::kTimedLockAlone, O::kFalse, false},
        {S::kAbandoned, F::kTimedLockWithThread, O::kTrue, true},
        {S::kAbandoned, F::kLockAlone, O::kThrew, false},
        {S::kAbandoned, F::kLockWithThread, O::kThrew, false},

        {S::kHeldTerminated, F::kTimedLockWithThread, O::kThrew, false},
        {S::kHeldTerminated, F::kLockWithThread, O::kThrew, false},

        {S::kHeldTimeout, F::kTimedLockAlone, O::kFalse, false},
        {S::kHeldTimeout, F::kTimedLockWithThread, O::kFalse, false},
        {S::kHeldTimeout, F::kLockAlone, O::kThrew, false},
        {S::kHeldTimeout, F::kLockWithThread, O::kThrew, false},

#if !defined(_WIN32)
        // Made by closing the termination handle under the thread object,
        // which later closes it again: harmless here, but Windows reuses
        // handle values at once, so that second close could hit another
        // object there.
        {S::kWaitFails, F::kTimedLockWithThread, O::kThrew, false},
        {S::kWaitFails, F::kLockWithThread, O::kThrew, false},
#endif
    };
    constexpr std::int32_t kShort = 60;    // ms, where the timeout is meant to elapse
    constexpr std::int32_t kLong = 10000;  // ms, where it must not matter

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(Name(row.situation)) + ", " + Name(row.form));
        std::unique_ptr<Mutex> m = NewMutex();
        ASSERT_NE(m, nullptr);
        WIN32_Thread thread;
        std::unique_ptr<Holder> holder;
        std::int32_t timeout = kLong;
        switch (row.situation) {
        case S::kFree: break;
        case S::kFreeTerminated: thread.RequestTermination(); break;
        case S::kAbandoned: Holder(*m, 2).EndHolding(); break;
        case S::kHeldTerminated:
            holder = std::make_unique<Holder>(*m);
            thread.RequestTermination();
            break;
        case S::kHeldTimeout:
            holder = std::make_unique<Holder>(*m);
            timeout = kShort;
            break;
        case S::kWaitFails: Win32::CloseHandle(thread.GetTerminateHandle()); break;
        }
        m->SetTimeout(timeout);

        Outcome outcome = Outcome::kReturned;
        const auto start = Clock::now();
        try {
            switch (row.form) {
            case F::kTimedLockAlone: outcome = m->TimedLock(timeout, nullptr) ? O::kTrue : O::kFalse; break;
            case F::kTimedLockWithThread: outcome = m->TimedLock(timeout, &thread) ? O::kTrue : O::kFalse; break;
            case F::kLockAlone: m->Lock(nullptr); break;
            case F::kLockWithThread: m->Lock(&thread); break;
            }
        } catch (const ThreadTerminateException&) {
            outcome = O::kThrew;
        }
        const long long elapsed = MillisecondsSince(start);

        EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(row.expected));
        if (row.situation == S::kHeldTimeout) {
            EXPECT_GE(elapsed, kShort * 8 / 10);
        }
        EXPECT_LT(elapsed, kLong / 2) << "waited where it should not";

        if (row.callerHoldsAfter) {
            EXPECT_FALSE(FreeForOthers(*m));
            m->Unlock();
        }
        holder.reset();
        EXPECT_TRUE(FreeForOthers(*m)) << "the caller kept a hold";
    }
}

TEST(FrameworkMutex, RecursiveLockNeedsAsManyUnlocks) {
    std::unique_ptr<Mutex> m = NewMutex();
    m->Lock(nullptr);
    m->Lock(nullptr);
    m->Unlock();
    EXPECT_FALSE(FreeForOthers(*m));
    m->Unlock();
    EXPECT_TRUE(FreeForOthers(*m));
}

TEST(FrameworkMutex, UnlockByANonHolderChangesNothing) {
    std::unique_ptr<Mutex> m = NewMutex();
    EXPECT_NO_THROW(m->Unlock()) << "free";
    Holder holder(*m);
    EXPECT_NO_THROW(m->Unlock());
    EXPECT_FALSE(FreeForOthers(*m));
    holder.Release();
    EXPECT_TRUE(FreeForOthers(*m));
}

TEST(FrameworkMutex, ThreadThatIsNotWin32ThrowsWithoutWaitingOrTaking) {
    PlainThread plain;
    {
        SCOPED_TRACE("free mutex");
        std::unique_ptr<Mutex> m = NewMutex();
        EXPECT_THROW(m->TimedLock(0, &plain), ThreadTerminateException);
        EXPECT_THROW(m->Lock(&plain), ThreadTerminateException);
        EXPECT_TRUE(FreeForOthers(*m));
    }
    {
        SCOPED_TRACE("held elsewhere");
        std::unique_ptr<Mutex> m = NewMutex();
        Holder holder(*m);
        const auto start = Clock::now();
        EXPECT_THROW(m->TimedLock(10000, &plain), ThreadTerminateException);
        EXPECT_LT(MillisecondsSince(start), 5000);
    }
}

TEST(FrameworkMutex, DefaultTimeoutWaitsForTheRelease) {
    std::unique_ptr<Mutex> m = NewMutex();
    m->Lock(nullptr);
    std::atomic<bool> released{false};
    bool sawRelease = false;
    std::thread waiter([&] {
        m->Lock(nullptr);  // stored timeout -1: no limit
        sawRelease = released.load();
        m->Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    released = true;
    m->Unlock();
    waiter.join();
    EXPECT_TRUE(sawRelease);
}

TEST(FrameworkMutex, TerminationEndsAWaitInProgress) {
    std::unique_ptr<Mutex> m = NewMutex();
    Holder holder(*m);
    WIN32_Thread thread;
    std::atomic<bool> requested{false};
    std::promise<std::string> result;
    std::thread waiter([&] {
        try {
            const bool taken = m->TimedLock(10000, &thread);
            result.set_value(taken ? "taken" : "timed out");
        } catch (const ThreadTerminateException&) {
            result.set_value(requested.load() ? "threw after the request" : "threw before the request");
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    requested = true;
    const auto start = Clock::now();
    thread.RequestTermination();
    std::future<std::string> outcome = result.get_future();
    EXPECT_EQ(outcome.get(), "threw after the request");
    EXPECT_LT(MillisecondsSince(start), 5000);
    waiter.join();
}

TEST(FrameworkMutex, DestroyedWhileHeld) {
    std::unique_ptr<Mutex> m = NewMutex();
    m->Lock(nullptr);
    m->Lock(nullptr);
    EXPECT_NO_THROW(m.reset());
}

}  // namespace
