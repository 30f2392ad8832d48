// Kernel mutexes, events and waits, driven from real threads. Only Win32::
// and the standard library are used, so the same checks run against
// kernel32 on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

using Win32::DWORD;
using Win32::HANDLE;
using Clock = std::chrono::steady_clock;

// Creates kernel objects, drives them into a known state from one or more threads, and checks what
// waits, releases and error codes report. Because a mutex can be taken again by its owner,
// questions about whether it is held are put to another thread through OnOtherThread and
// FreeForOthers. Handle closes an object when its scope ends, so a thread that uses one has to be
// joined inside that scope. Threads that must meet in a fixed order hand over through events or
// atomics, while short sleeps only give a waiter time to block. Later tests cover the process-wide
// write-buffer flush, misuse of handles, and per-thread ids and last errors.
HANDLE NewMutex(Win32::BOOL initialOwner = Win32::kFalse) {
    HANDLE h = Win32::CreateMutexA(nullptr, initialOwner, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
}

HANDLE NewEvent(bool manualReset, bool signalled) {
    HANDLE h = Win32::CreateEventA(nullptr, manualReset ? Win32::kTrue : Win32::kFalse,
                                   signalled ? Win32::kTrue : Win32::kFalse, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
}

// Closes a handle at the end of a test.
struct Handle {
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        // A failed creation only records a failure and the test runs on, so null can reach this
        // point and is skipped.
        if (h != nullptr) Win32::CloseHandle(h);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets a Handle go straight into Win32 calls and HANDLE arrays. The converted value owns
    // nothing, so the Handle must outlive every use of it.
    operator HANDLE() const { return h; }
    HANDLE h;
};

// The cast drops the fraction, so 80.9 ms counts as 80.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs fn on a fresh thread and joins it before returning, which is why fn may capture locals by
// reference. The result type must be default-constructible and assignable, so fn cannot return
// void. The thread is over on return: a mutex that fn took and did not release is then abandoned.
template <class F>
auto OnOtherThread(F fn) -> decltype(fn()) {
    decltype(fn()) result{};
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

// Whether another thread can take the mutex now; it gives it back at once,
// so probing abandons nothing.
bool FreeForOthers(HANDLE mutex) {
    return OnOtherThread([&] {
        const DWORD r = Win32::WaitForSingleObject(mutex, 0);
        // An abandoned mutex is also owned after this wait, so it is released too, but the answer
        // is still false. Such a probe uses up the abandoned report, so a test that expects the
        // report must do its own wait first.
        if (r == Win32::kWaitObject0 || r == Win32::kWaitAbandoned0) Win32::ReleaseMutex(mutex);
        return r == Win32::kWaitObject0;
    });
}

// Ends a thread that still owns mutex, taken depth times.
void AbandonFromOtherThread(HANDLE mutex, int depth) {
    // The takes have to happen inside the new thread, since ownership belongs to the thread that
    // waited. Nothing is released, and the join makes sure the owner has ended before the caller
    // goes on.
    std::thread t([&] {
        for (int i = 0; i < depth; ++i) {
            EXPECT_EQ(Win32::WaitForSingleObject(mutex, 0), Win32::kWaitObject0);
        }
    });
    t.join();
}

TEST(KernelMutex, RecursiveTakesNeedAsManyReleases) {
    Handle m(NewMutex());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
    for (int i = 0; i < 3; ++i) {
        // Probed before each release: with three takes, the mutex must still be held after 0, 1
        // and 2 releases, and only the third frees it.
        EXPECT_FALSE(FreeForOthers(m)) << "after " << i << " releases";
        EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
    }
    EXPECT_TRUE(FreeForOthers(m));
    // Clears the last error so that the check below cannot pass on a value left by an earlier
    // call.
    Win32::SetLastError(0);
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kFalse);
    EXPECT_EQ(Win32::GetLastError(), Win32::kErrorNotOwner);
}

TEST(KernelMutex, InitialOwnerHoldsItOnce) {
    Handle m(NewMutex(Win32::kTrue));
    EXPECT_FALSE(FreeForOthers(m));
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
    EXPECT_TRUE(FreeForOthers(m));
    // The second release fails, which shows that initial ownership counts as one take and not
    // more.
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kFalse);
}

TEST(KernelMutex, ReleaseByNonOwnerFailsAndChangesNothing) {
    Handle m(NewMutex());
    // Free: nobody owns it, so nobody may release it.
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kFalse);
    EXPECT_EQ(Win32::GetLastError(), Win32::kErrorNotOwner);

    ASSERT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
    // The last error belongs to the thread whose call failed, so it has to be read there and
    // carried back. A result of 0 means the release wrongly succeeded.
    const DWORD error = OnOtherThread([&] {
        Win32::SetLastError(0);
        return Win32::ReleaseMutex(m) == Win32::kFalse ? Win32::GetLastError() : 0;
    });
    EXPECT_EQ(error, Win32::kErrorNotOwner);
    // The refused release must not have lowered the owner's count: the mutex is still held, and
    // one release by this thread frees it.
    EXPECT_FALSE(FreeForOthers(m));
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
    EXPECT_TRUE(FreeForOthers(m));
}

TEST(KernelMutex, ThreadEndingAfterReleaseAbandonsNothing) {
    Handle m(NewMutex());
    std::thread t([&] {
        EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
        EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
    });
    t.join();
    // A plain kWaitObject0, not the abandoned code, is the point here: the previous owner has
    // ended, but it owned nothing by then.
    EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
}

// The next wait that takes an abandoned mutex says so once, from whichever
// wait form; the new owner then holds it exactly once.
TEST(KernelMutex, AbandonedMutexGoesToTheNextWaiter) {
    struct Case {
        const char* name;
        int holderDepth;
        // Gets the abandoned mutex and an event that stays unsignalled, so in the two-handle forms
        // the mutex alone can end the wait.
        std::function<DWORD(HANDLE mutex, HANDLE idle)> wait;
        DWORD expected;
    };
    const std::vector<Case> cases = {
        {"single wait", 1, [](HANDLE m, HANDLE) { return Win32::WaitForSingleObject(m, 0); }, Win32::kWaitAbandoned0},
        {"single wait, held twice", 2, [](HANDLE m, HANDLE) { return Win32::WaitForSingleObject(m, 1000); },
         Win32::kWaitAbandoned0},
        {"multiple wait, index 0", 1,
         [](HANDLE m, HANDLE idle) {
             const HANDLE hs[2] = {m, idle};
             return Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 0);
         },
         Win32::kWaitAbandoned0},
        {"multiple wait, index 1", 1,
         [](HANDLE m, HANDLE idle) {
             // With the mutex in second place the index is added to the abandoned base, giving
             // kWaitAbandoned0 + 1.
             const HANDLE hs[2] = {idle, m};
             return Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 1000);
         },
         Win32::kWaitAbandoned0 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle m(NewMutex());
        Handle idle(NewEvent(true, false));
        // A new mutex for each case, as the abandoned state is used up by the first wait that
        // takes it.
        AbandonFromOtherThread(m, c.holderDepth);

        EXPECT_EQ(c.wait(m, idle), c.expected);
        EXPECT_FALSE(FreeForOthers(m));
        EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
        // Fails even where the dead owner had taken the mutex twice: its count is not inherited,
        // and the new owner starts at one.
        EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kFalse);
        EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0) << "reported twice";
        EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
    }
}

TEST(KernelMutex, AbandonmentWakesABlockedWaiter) {
    Handle m(NewMutex());
    Handle taken(NewEvent(true, false));
    std::thread holder([&] {
        EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
        Win32::SetEvent(taken);
        // Keeps the mutex held while the main thread gets into its wait. The thread then ends
        // without releasing, and that ending is what must wake the waiter.
        Win32::Sleep(50);
    });
    // Without this handover the main thread could take the free mutex first, and nothing would be
    // abandoned.
    ASSERT_EQ(Win32::WaitForSingleObject(taken, 5000), Win32::kWaitObject0);
    EXPECT_EQ(Win32::WaitForSingleObject(m, 10000), Win32::kWaitAbandoned0);
    holder.join();
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
}

TEST(KernelWait, LowestReadyIndexWinsAndOnlyItIsTaken) {
    {
        SCOPED_TRACE("two auto-reset events");
        Handle first(NewEvent(false, true));
        Handle second(NewEvent(false, true));
        const HANDLE hs[2] = {first, second};
        EXPECT_EQ(Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 0), Win32::kWaitObject0);
        // Auto-reset events show which one the wait consumed: the first is now unsignalled, while
        // the second still lets one wait through.
        EXPECT_EQ(Win32::WaitForSingleObject(first, 0), Win32::kWaitTimeout);
        EXPECT_EQ(Win32::WaitForSingleObject(second, 0), Win32::kWaitObject0);
    }
    {
        SCOPED_TRACE("event before a free mutex");
        Handle event(NewEvent(true, true));
        Handle m(NewMutex());
        const HANDLE hs[2] = {event, m};
        EXPECT_EQ(Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 0), Win32::kWaitObject0);
        // Has to be asked from another thread. If the wait had taken the mutex, this thread could
        // simply take it again and would notice nothing.
        EXPECT_TRUE(FreeForOthers(m)) << "the mutex was taken too";
    }
    {
        SCOPED_TRACE("free mutex before an event");
        Handle m(NewMutex());
        // Auto-reset, so that a wait which wrongly consumed it along with the mutex would leave it
        // unsignalled for the check at the end.
        Handle event(NewEvent(false, true));
        const HANDLE hs[2] = {m, event};
        EXPECT_EQ(Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 0), Win32::kWaitObject0);
        EXPECT_FALSE(FreeForOthers(m));
        EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
        EXPECT_EQ(Win32::WaitForSingleObject(event, 0), Win32::kWaitObject0) << "event consumed";
    }
}

TEST(KernelWait, MutexHeldElsewhereLetsTheEventEndTheWait) {
    Handle m(NewMutex());
    Handle event(NewEvent(true, false));
    Handle taken(NewEvent(true, false));
    Handle done(NewEvent(true, false));
    std::thread holder([&] {
        Win32::WaitForSingleObject(m, 0);
        Win32::SetEvent(taken);
        // Holds the mutex until the main thread has finished its waits, so only the event can
        // satisfy them.
        Win32::WaitForSingleObject(done, 10000);
        Win32::ReleaseMutex(m);
    });
    ASSERT_EQ(Win32::WaitForSingleObject(taken, 5000), Win32::kWaitObject0);
    const HANDLE hs[2] = {m, event};
    // A poll first shows that neither object is ready, so the success of the longer wait must come
    // from the later SetEvent.
    EXPECT_EQ(Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 0), Win32::kWaitTimeout);

    std::thread setter([&] {
        Win32::Sleep(30);
        Win32::SetEvent(event);
    });
    // The event is at index 1. The held mutex at index 0 must neither block the wait nor be
    // reported.
    EXPECT_EQ(Win32::WaitForMultipleObjects(2, hs, Win32::kFalse, 10000), Win32::kWaitObject0 + 1);
    setter.join();
    Win32::SetEvent(done);
    holder.join();
}

TEST(KernelWait, TimeoutsEndWaitsOnAHeldMutex) {
    Handle m(NewMutex());
    ASSERT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
    struct Result {
        DWORD poll, timed;
        long long pollMs, timedMs;
    };
    // Both waits run on another thread, because the owner's own wait would succeed at once as a
    // recursive take. Times and results are gathered there and checked here.
    const Result r = OnOtherThread([&] {
        Result out{};
        auto start = Clock::now();
        out.poll = Win32::WaitForSingleObject(m, 0);
        out.pollMs = MillisecondsSince(start);
        start = Clock::now();
        out.timed = Win32::WaitForSingleObject(m, 100);
        out.timedMs = MillisecondsSince(start);
        return out;
    });
    EXPECT_EQ(r.poll, Win32::kWaitTimeout);
    EXPECT_LT(r.pollMs, 2000);
    EXPECT_EQ(r.timed, Win32::kWaitTimeout);
    // The lower bound leaves 20 ms for a timer that fires early on the 100 ms wait. The upper
    // bounds are wide, so a busy machine does not fail the test.
    EXPECT_GE(r.timedMs, 80);
    EXPECT_LT(r.timedMs, 5000);
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
}

// m held once by this thread: a waiter blocked on it for good gets it only
// once this thread gives it back.
void ExpectTheReleaseLetsABlockedWaiterIn(HANDLE m, DWORD waitMs) {
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    std::thread waiter([&] {
        EXPECT_EQ(Win32::WaitForSingleObject(m, Win32::kInfinite), Win32::kWaitObject0);
        // Read while holding the mutex, so it tells whether the release had been announced by the
        // time the waiter got in.
        sawRelease = released.load();
        Win32::ReleaseMutex(m);
    });
    // Time for the waiter to block. If it starts later than this the checks still hold, but the
    // wake-up path is not exercised.
    Win32::Sleep(waitMs);
    // Must come before ReleaseMutex: in the other order the waiter could get in and read false
    // although the mutex was properly given back.
    released = true;
    EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
    waiter.join();
    EXPECT_TRUE(sawRelease);
}

TEST(KernelWait, InfiniteWaitEndsWhenTheOwnerReleases) {
    Handle m(NewMutex());
    ASSERT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
    ExpectTheReleaseLetsABlockedWaiterIn(m, 50);
}

// Threads taking one mutex by every kind of wait at once: each hold is
// the only one, and every release that frees the mutex lets a waiter on.
TEST(KernelMutex, ContendedTakesStayExclusiveAndEveryWaiterGetsItsTurn) {
    Handle m(NewMutex());
    Handle never(NewEvent(true, false));
    constexpr int kThreads = 4, kTakes = 3000;
    int counter = 0;  // guarded by m alone
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const HANDLE both[2] = {never, m};
            for (int i = 0; i < kTakes; ++i) {
                DWORD r = 0;
                // Rotates the wait form by thread and by round, so different forms compete at the
                // same time. Thread 1 begins with the timed wait, then the two-handle wait, then
                // the infinite one.
                switch ((t + i) % 3) {
                case 0: r = Win32::WaitForSingleObject(m, Win32::kInfinite); break;
                case 1: r = Win32::WaitForSingleObject(m, 10000); break;
                // The mutex is at index 1, so subtracting 1 brings success to kWaitObject0, as in
                // the other forms. An abandoned result stays different from it and still fails the
                // check.
                default: r = Win32::WaitForMultipleObjects(2, both, Win32::kFalse, Win32::kInfinite) - 1; break;
                }
                // A failed ASSERT leaves only this thread's lambda. The other threads go on, and
                // the final count then falls short as well.
                ASSERT_EQ(r, Win32::kWaitObject0);
                // fetch_add returns the value from before, so anything but 0 means another thread
                // was inside at the same time.
                EXPECT_EQ(inside.fetch_add(1), 0);
                // A plain int on purpose: two holders at once could lose an increment, leaving the
                // total below 4 * 3000 = 12000.
                ++counter;
                inside.fetch_sub(1);
                ASSERT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, kThreads * kTakes);
    EXPECT_TRUE(FreeForOthers(m));
}

// A thread that takes a mutex many times in a row, and gives it back each
// time, until told otherwise; meanwhile other threads want it.
void TakeManyTimes(HANDLE mutex, int times = 200) {
    for (int i = 0; i < times; ++i) {
        // The zero timeout means the mutex must be free, or already held by the caller, in every
        // round. Each take is paired with a release, so the hold count at the end is what it was
        // at the start.
        ASSERT_EQ(Win32::WaitForSingleObject(mutex, 0), Win32::kWaitObject0);
        ASSERT_EQ(Win32::ReleaseMutex(mutex), Win32::kTrue);
    }
}

// A mutex one thread has taken again and again is still the same mutex
// for everyone else: each case has the frequent taker (the test's thread,
// or one that ends holding it) and then another thread.
TEST(KernelMutex, AMutexTakenOftenByOneThreadStaysExclusiveForTheOthers) {
    struct Case {
        const char* name;
        std::function<void(HANDLE mutex)> check;
    };
    const std::vector<Case> cases = {
        {"free: another thread takes it, and the taker waits for it",
         [](HANDLE m) {
             TakeManyTimes(m);
             Handle taken(NewEvent(true, false));
             Handle done(NewEvent(true, false));
             std::thread other([&] {
                 EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
                 Win32::SetEvent(taken);
                 Win32::WaitForSingleObject(done, 10000);
                 EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
             });
             ASSERT_EQ(Win32::WaitForSingleObject(taken, 5000), Win32::kWaitObject0);
             // The repeated takes must leave no claim behind: while the other thread holds the
             // mutex, its former frequent owner can neither take nor release it.
             EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitTimeout);
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kFalse);
             Win32::SetEvent(done);
             // The other thread releases only after done is set, so this wait may have to block
             // until then.
             EXPECT_EQ(Win32::WaitForSingleObject(m, 10000), Win32::kWaitObject0);
             other.join();
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
             TakeManyTimes(m);
         }},
        {"held twice: others time out by either wait until the second release",
         [](HANDLE m) {
             TakeManyTimes(m);
             ASSERT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
             ASSERT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
             Handle idle(NewEvent(true, false));
             const HANDLE both[2] = {m, idle};
             // Two holds, two rounds. In each round a timed wait, a two-handle poll and a foreign
             // release all fail on other threads before this thread gives back one hold, so the
             // mutex is free only after the second round.
             for (int releases = 0; releases < 2; ++releases) {
                 SCOPED_TRACE(releases);
                 EXPECT_EQ(OnOtherThread([&] { return Win32::WaitForSingleObject(m, 30); }), Win32::kWaitTimeout);
                 EXPECT_EQ(OnOtherThread([&] { return Win32::WaitForMultipleObjects(2, both, Win32::kFalse, 0); }),
                           Win32::kWaitTimeout);
                 EXPECT_EQ(OnOtherThread([&] { return Win32::ReleaseMutex(m); }), Win32::kFalse);
                 EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
             }
             EXPECT_TRUE(FreeForOthers(m));
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kFalse);
         }},
        {"held: a blocked waiter gets it at the release",
         [](HANDLE m) {
             TakeManyTimes(m);
             ASSERT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
             ExpectTheReleaseLetsABlockedWaiterIn(m, 30);
             // The waiter has taken and released the mutex by now, so its earlier owner must be
             // able to take it again at once.
             EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
         }},
        {"its taker ends holding it: abandoned, once",
         [](HANDLE m) {
             std::thread taker([&] {
                 TakeManyTimes(m);
                 EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
                 // A second take, so the thread ends with two holds. The next owner must still
                 // need just one release, which the checks after the wait confirm.
                 EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
             });
             taker.join();
             Handle idle(NewEvent(true, false));
             const HANDLE both[2] = {idle, m};
             EXPECT_EQ(Win32::WaitForMultipleObjects(2, both, Win32::kFalse, 1000), Win32::kWaitAbandoned0 + 1);
             EXPECT_FALSE(FreeForOthers(m));
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
             EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0) << "reported twice";
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
         }},
        {"its taker ends after giving it back: nothing abandoned",
         [](HANDLE m) {
             std::thread taker([&] { TakeManyTimes(m); });
             taker.join();
             // The taker has ended but left no hold, so this must be an ordinary success however
             // often it took the mutex before.
             EXPECT_EQ(Win32::WaitForSingleObject(m, 0), Win32::kWaitObject0);
             EXPECT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle m(NewMutex());
        c.check(m);
    }
}

// Threads that take mutexes in runs of their own, of every length, some
// takes recursive, by turns: each thread starts its run when the one
// before is half-way through its own, so a run alone meets one that
// wants the mutex at every point. Each hold is the only one.
TEST(KernelMutex, RunsOfTakesByTurnsStayExclusive) {
    // The 240 turns are split evenly over 8 mutexes, 30 each: turns 0 to 29 use mutex 0 and turn
    // 239 uses 239 / 30 = 7. Changing kTurns, kMutexes or kTurnsPerMutex must keep that index
    // below kMutexes.
    constexpr int kThreads = 3, kTurns = 240, kMutexes = 8, kTurnsPerMutex = 30;
    std::vector<std::unique_ptr<Handle>> mutexes;
    for (int i = 0; i < kMutexes; ++i) mutexes.push_back(std::make_unique<Handle>(NewMutex()));
    int counters[kMutexes] = {};  // each guarded by its mutex alone
    std::atomic<int> inside[kMutexes] = {};
    std::atomic<int> turn{0};
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            unsigned seed = 12345u + static_cast<unsigned>(t);
            // Thread t plays turns t, t + 3, t + 6 and so on, so consecutive turns fall to
            // different threads.
            for (int mine = t; mine < kTurns; mine += kThreads) {
                while (turn.load() < mine) std::this_thread::yield();
                const int which = mine / kTurnsPerMutex;
                const HANDLE m = *mutexes[static_cast<std::size_t>(which)];
                // Unsigned arithmetic wraps by definition, and the start value depends only on t,
                // so the run lengths are the same on every run of the test.
                seed = seed * 1103515245u + 12345u;
                // Lengths run from 1 to 400, never 0. The shift skips the lowest bits, which
                // repeat quickly in a generator of this kind.
                const int length = 1 + static_cast<int>((seed >> 8) % 400);
                for (int i = 0; i < length; ++i) {
                    // True exactly once per run, since length / 2 is below length even for length
                    // 1, where it is 0. A run of 5 lets the next thread start at i = 2. A run that
                    // skipped this step would leave the later turns spinning.
                    if (i == length / 2) turn.fetch_add(1);
                    // Takes 0, 3, 6 and so on are doubled, and the loop further down releases
                    // exactly as often as this one took.
                    const int depth = i % 3 == 0 ? 2 : 1;
                    for (int d = 0; d < depth; ++d)
                        ASSERT_EQ(Win32::WaitForSingleObject(m, 10000), Win32::kWaitObject0);
                    EXPECT_EQ(inside[which].fetch_add(1), 0);
                    ++counters[which];
                    inside[which].fetch_sub(1);
                    for (int d = 0; d < depth; ++d) ASSERT_EQ(Win32::ReleaseMutex(m), Win32::kTrue);
                }
                // Adds rounds, not takes, to match the counters, which go up once per round
                // whatever the depth.
                total += length;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    int counted = 0;
    for (int i = 0; i < kMutexes; ++i) {
        counted += counters[i];
        EXPECT_TRUE(FreeForOthers(*mutexes[static_cast<std::size_t>(i)])) << i;
    }
    EXPECT_EQ(counted, total.load());
}

// One thread stores and loads with only a compiler barrier between; the
// other stores, flushes every thread's write buffers, and loads. However
// they meet, at least one of them sees the other's store. (Without the
// flush, the two loads both miss within a few thousand rounds.)
TEST(KernelBarrier, FlushingWriteBuffersPairsWithACompilerBarrier) {
    if (!Win32::ProcessWriteBuffersFlushable()) GTEST_SKIP() << "no process-wide barrier here";
    constexpr int kRounds = 20000;
    std::atomic<int> cheap{0}, flushing{0};
    // Both start at -1, so round 0 is neither begun nor finished before it is announced.
    std::atomic<int> round{-1}, done{-1};
    int missed = 0;
    std::atomic<int> cheapSaw{0};
    std::thread other([&] {
        for (int r = 0; r < kRounds; ++r) {
            while (round.load(std::memory_order_acquire) != r) {
            }
            cheap.store(1, std::memory_order_relaxed);
            // Restrains only the compiler. The processor may still let the load below overtake the
            // store above, and the other side's flush has to make up for that.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            cheapSaw.store(flushing.load(std::memory_order_relaxed), std::memory_order_relaxed);
            // The release store publishes cheapSaw along with the round number, which is why the
            // saw value itself can be relaxed.
            done.store(r, std::memory_order_release);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        cheap.store(0, std::memory_order_relaxed);
        flushing.store(0, std::memory_order_relaxed);
        // The resets above are safe from the other thread, which spins until it sees r here.
        // Release order makes the zeros visible before the round begins.
        round.store(r, std::memory_order_release);
        // About the time the other thread takes to see the round, more or
        // less, so that the two meet in every order.
        for (int spin = (r * 7919) % 400; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
        flushing.store(1, std::memory_order_relaxed);
        // Must stand between the store and the load. A store to cheap made before the flush
        // becomes visible to the load below, and a load of flushing made after it sees 1.
        Win32::FlushProcessWriteBuffers();
        const int flushingSaw = cheap.load(std::memory_order_relaxed);
        // cheapSaw is overwritten in each round, so it can be compared only once this round's
        // value is in, and only then may the flags be reset.
        while (done.load(std::memory_order_acquire) != r) {
        }
        if (flushingSaw == 0 && cheapSaw.load(std::memory_order_relaxed) == 0) ++missed;
    }
    other.join();
    EXPECT_EQ(missed, 0);
}

TEST(KernelEvent, ManualResetStaysSignalledUntilReset) {
    Handle e(NewEvent(true, false));
    EXPECT_EQ(Win32::WaitForSingleObject(e, 0), Win32::kWaitTimeout);
    EXPECT_EQ(Win32::SetEvent(e), Win32::kTrue);
    EXPECT_EQ(Win32::WaitForSingleObject(e, 0), Win32::kWaitObject0);
    // A second successful wait, now from another thread, shows that the first one did not consume
    // the signal.
    EXPECT_EQ(OnOtherThread([&] { return Win32::WaitForSingleObject(e, 0); }), Win32::kWaitObject0);
    EXPECT_EQ(Win32::ResetEvent(e), Win32::kTrue);
    EXPECT_EQ(Win32::WaitForSingleObject(e, 0), Win32::kWaitTimeout);
}

TEST(KernelEvent, AutoResetLetsOneWaiterThroughPerSet) {
    Handle initiallySet(NewEvent(false, true));
    EXPECT_EQ(Win32::WaitForSingleObject(initiallySet, 0), Win32::kWaitObject0);
    EXPECT_EQ(Win32::WaitForSingleObject(initiallySet, 0), Win32::kWaitTimeout);

    Handle e(NewEvent(false, false));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (Win32::WaitForSingleObject(e, 10000) == Win32::kWaitObject0) ++through;
        });
    }
    Win32::Sleep(30);
    Win32::SetEvent(e);
    // Waits up to 5 seconds for the first waiter, then 50 ms more, in which a second waiter let
    // through by mistake would show up in the count.
    const auto start = Clock::now();
    while (through.load() < 1 && MillisecondsSince(start) < 5000) Win32::Sleep(5);
    Win32::Sleep(50);
    EXPECT_EQ(through.load(), 1);
    // Frees the remaining waiter, which would otherwise sit out its 10 second timeout and leave
    // the count at 1.
    Win32::SetEvent(e);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through.load(), 2);
}

TEST(KernelHandles, MisuseFailsWithTheWin32Error) {
    Handle m(NewMutex());
    Handle e(NewEvent(true, false));
    // Kept as a raw HANDLE because the test closes it itself, and a Handle would close it again at
    // the end.
    HANDLE closed = NewEvent(true, true);
    ASSERT_EQ(Win32::CloseHandle(closed), Win32::kTrue);
    // Holds a real handle, so the count of zero is the only thing wrong with the call that uses
    // it.
    const HANDLE none[1] = {m};

    struct Case {
        const char* name;
        std::function<bool()> call;  // true when it answered failure
        DWORD error;
    };
    std::vector<Case> cases = {
        {"wait on null", [&] { return Win32::WaitForSingleObject(nullptr, 0) == Win32::kWaitFailed; },
         Win32::kErrorInvalidHandle},
        {"release an event", [&] { return Win32::ReleaseMutex(e) == Win32::kFalse; }, Win32::kErrorInvalidHandle},
        {"set a mutex", [&] { return Win32::SetEvent(m) == Win32::kFalse; }, Win32::kErrorInvalidHandle},
        {"reset a mutex", [&] { return Win32::ResetEvent(m) == Win32::kFalse; }, Win32::kErrorInvalidHandle},
        {"wait on no handles",
         [&] { return Win32::WaitForMultipleObjects(0, none, Win32::kFalse, 0) == Win32::kWaitFailed; },
         Win32::kErrorInvalidParameter},
    };
#if !defined(_WIN32)
    // Windows reuses handle values at once, so a closed one may already name
    // another object there; our handle values are never reused.
    cases.push_back(
        {"close twice", [&] { return Win32::CloseHandle(closed) == Win32::kFalse; }, Win32::kErrorInvalidHandle});
    cases.push_back({"wait on a closed handle",
                     [&] { return Win32::WaitForSingleObject(closed, 0) == Win32::kWaitFailed; },
                     Win32::kErrorInvalidHandle});
    // Taken and given back before it was closed: known to this thread.
    HANDLE closedMutex = NewMutex();
    // Uses the mutex on this thread before closing it, so the cases below check that earlier
    // ownership does not let a closed handle through.
    EXPECT_EQ(Win32::WaitForSingleObject(closedMutex, 0), Win32::kWaitObject0);
    EXPECT_EQ(Win32::ReleaseMutex(closedMutex), Win32::kTrue);
    EXPECT_EQ(Win32::CloseHandle(closedMutex), Win32::kTrue);
    cases.push_back({"wait on a closed mutex used before",
                     [&] { return Win32::WaitForSingleObject(closedMutex, 0) == Win32::kWaitFailed; },
                     Win32::kErrorInvalidHandle});
    cases.push_back({"release a closed mutex used before",
                     [&] { return Win32::ReleaseMutex(closedMutex) == Win32::kFalse; }, Win32::kErrorInvalidHandle});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, or the error of the case before could satisfy the check when a call
        // sets none.
        Win32::SetLastError(0);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(Win32::GetLastError(), c.error);
    }
    EXPECT_TRUE(FreeForOthers(m)) << "misuse changed the mutex";
}

#if !defined(_WIN32)
// Our own guarantee (Win32 leaves this undefined): closing a mutex ends the
// waits on it instead of leaving them blocked.
TEST(KernelHandles, ClosingAMutexFailsTheWaitsOnIt) {
    // Owned by this thread from the start, so the waiter cannot take it and closing is the only
    // thing that ends its wait early.
    HANDLE m = NewMutex(Win32::kTrue);
    std::thread waiter([&] { EXPECT_EQ(Win32::WaitForSingleObject(m, 10000), Win32::kWaitFailed); });
    Win32::Sleep(30);
    EXPECT_EQ(Win32::CloseHandle(m), Win32::kTrue);
    waiter.join();
}
#endif

TEST(KernelThreads, IdsAndLastErrorsArePerThread) {
    const DWORD mine = Win32::GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(Win32::GetCurrentThreadId(), mine);

    // Both threads set their error while the other is alive, then read it
    // back; they hand over with atomics only, since creating or joining a
    // thread may itself change the calling thread's last error.
    std::atomic<int> step{0};
    // Plain variables are enough: the other thread writes them, and they are read only after the
    // join.
    DWORD otherId = 0;
    DWORD otherError = 0;
    std::thread other([&] {
        otherId = Win32::GetCurrentThreadId();
        Win32::SetLastError(5);
        // Step 1 means the other thread has set 5, step 2 that this one has set 1234, step 3 that
        // 5 was read back, and step 4 that 1234 was. Both values are thus in place before either
        // is read.
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        otherError = Win32::GetLastError();
        step = 3;
        while (step.load() != 4) std::this_thread::yield();
    });
    while (step.load() != 1) std::this_thread::yield();
    Win32::SetLastError(1234);
    step = 2;
    while (step.load() != 3) std::this_thread::yield();
    const DWORD mainError = Win32::GetLastError();
    step = 4;
    other.join();

    EXPECT_EQ(otherError, 5u);
    EXPECT_EQ(mainError, 1234u);
    EXPECT_NE(otherId, 0u);
    // The other thread's id was taken while this thread was alive, so the two cannot be one reused
    // id.
    EXPECT_NE(otherId, mine);
}

}  // namespace
