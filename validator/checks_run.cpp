// Checks of the run: what reaches the global renderer, the exit, and the
// run against StopWork, Release and configuration changes from elsewhere.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "validator/checks.h"
#include "validator/checks_support.h"

namespace TolvValidate {

using TolvWorkFlow::String;

namespace {

// Upper limit, in milliseconds, for the waits that would otherwise hang the validator when a node
// deadlocks. The failure messages spell it out as "5 s", so a new value needs new texts too.
constexpr int kDeadlineMs = 5000;

using Puts = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the puts and prints at most eight of them, so a long list stays readable in a
// failure message. Nine puts give eight pairs followed by ", ... 9 in all".
std::string DescribePuts(const Puts& puts) {
    std::string out = "[";
    for (std::size_t i = 0; i < puts.size() && i < 8; ++i) {
        out += (i ? ", " : "") + Quoted(puts[i].first) + "=" + Quoted(puts[i].second);
    }
    if (puts.size() > 8) out += ", ... " + std::to_string(puts.size()) + " in all";
    return out + "]";
}

// A ready Brimvale node in world with a work listener.
struct RunFixture {
    RunFixture(Check& t, TolvWorkFlow::IFactoryObjectCreator* creator)
        : world(t.Log()), listener(world), node(t, world, creator) {
        // A node that could not be created leaves the fixture half built, which is why callers
        // test f.node before they use it.
        if (!node) return;
        node.Initialize(&world.Context());
        node->SetWorkListener(&listener);
        RecordNodeCall(world, "SetWorkListener", "listener", "true");
    }
    // The order of these members matters: the listener is built from the world and the node uses
    // both, and destruction runs backwards, so the node goes first while the world and the
    // listener still exist.
    HostWorld world;
    RecordingWorkListener listener;
    Node node;
};

// A configuration of n pairs with literal names A0.. and values.
Configuration Literal(const std::string& prefix, int n) {
    Configuration c;
    c.instanceName = prefix;
    for (int i = 0; i < n; ++i) {
        c.names.push_back(prefix + std::to_string(i));
        // Flag 0 marks the text as literal, so these pairs need no dictionary entry and the
        // expected output is the configuration's own strings. Literal("A", 3) yields A0="value of
        // A0" up to A2="value of A2".
        c.nameFlags.push_back(0);
        c.values.push_back("value of " + prefix + std::to_string(i));
        c.valueFlags.push_back(0);
    }
    return c;
}

// One random pair and what a sound run writes for it; resolvable keys only
// unless missing is set.
struct PairCase {
    std::string name, value;
    int nameFlag = 0, valueFlag = 0;
    // Cleared when the name key is missing: the whole pair is then expected to be absent from the
    // output. A missing value key leaves it set, and the pair is expected with an empty value.
    bool written = true;
    bool unresolved = false;  // a key the dictionary cannot answer
    std::string expectedName, expectedValue;
};

// Builds one pair and, as a side effect, stores the dictionary entries it refers to in globals, so
// it has to run before the node does. The index goes into the keys, which keeps the pairs of one
// configuration from overwriting each other's entries.
PairCase RandomPair(Check& t, MemoryDictionary& globals, int index, bool missing) {
    PairCase p;
    const std::string tag = "/Run/" + std::to_string(index) + "/";
    const int nameKind = t.Uniform(0, missing ? 2 : 1);  // 0 literal, 1 key, 2 missing key
    p.expectedName = RandomText(t, 1, 16);
    if (nameKind == 0) {
        p.name = p.expectedName;
    } else {
        p.name = tag + "name";
        p.nameFlag = t.Uniform(0, 3) == 0 ? -7 : 1;  // any nonzero flag marks a key
        if (nameKind == 1) {
            DictionaryEntry e;
            e.text = p.expectedName;
            globals.content[p.name] = e;
        } else {
            p.written = false;
            p.unresolved = true;
        }
    }
    // Kinds 5 and 6 are the unanswerable ones and are drawn just when missing is set. The draw is
    // independent of the name's, so a missing name can meet any kind of value.
    const int valueKind = t.Uniform(0, missing ? 6 : 4);
    DictionaryEntry e;
    switch (valueKind) {
    // A literal value returns early: its flag stays 0 and nothing is stored under the value key.
    // The text may have length 0, and the pair is still expected to be written.
    case 0:
        p.value = RandomText(t, 0, 24);
        p.expectedValue = p.value;
        return p;
    case 1:
        e.text = RandomText(t, 0, 24);
        p.expectedValue = e.text;
        break;
    case 2:
        e.kind = DictionaryEntry::Kind::kInt;
        e.number = static_cast<std::int32_t>(t.Random()());
        p.expectedValue = std::to_string(e.number);
        break;
    case 3:
        e.kind = DictionaryEntry::Kind::kEightByte;
        e.quantity = static_cast<std::int64_t>(t.Random()());
        p.expectedValue = std::to_string(e.quantity);
        break;
    // Small numbers get their own case because a full-width random draw would rarely give zero, a
    // single digit or a small negative.
    case 4:
        e.kind = DictionaryEntry::Kind::kInt;
        e.number = t.Uniform(-9, 9);
        p.expectedValue = std::to_string(e.number);
        break;
    case 5:  // a key the dictionary does not hold
        p.expectedValue = "";
        p.unresolved = true;
        break;
    default:  // a key holding a list: no value type
        e.kind = DictionaryEntry::Kind::kTextList;
        e.texts = {"list entry"};
        p.expectedValue = "";
        p.unresolved = true;
        break;
    }
    p.value = tag + "value";
    p.valueFlag = 1;
    // Kind 5 must leave the key out of the dictionary to be missing, while kind 6 stores its list
    // so that the key exists but has no usable value.
    if (valueKind != 5) globals.content[p.value] = e;
    return p;
}

// Each round builds a configuration together with its expected output, runs it once and compares.
// The loop ends at the first failed round, so the report shows one configuration and not a string
// of follow-up failures.
void RunRandomConfigurations(Check& t, bool missing) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    constexpr int kConfigurations = 150;
    for (int round = 0; round < kConfigurations && !t.Failed(); ++round) {
        // A new world and node per round, so the puts and exits read below belong to this run
        // alone.
        RunFixture f(t, creator);
        if (!f.node) return;
        Configuration c;
        c.instanceName = "run " + std::to_string(round);
        std::vector<PairCase> pairs;
        bool anyMissing = false;
        // Zero pairs is a valid draw: the run must then write nothing and still tell its exit. The
        // index passed on is the size before the push, so the pairs are numbered from 0.
        for (int i = t.Uniform(0, 8); i > 0; --i) {
            pairs.push_back(RandomPair(t, f.world.GlobalDictionary(), static_cast<int>(pairs.size()), missing));
            const PairCase& p = pairs.back();
            anyMissing = anyMissing || p.unresolved;
            c.names.push_back(p.name);
            c.nameFlags.push_back(p.nameFlag);
            c.values.push_back(p.value);
            c.valueFlags.push_back(p.valueFlag);
        }
        if (!f.node.Load(c)) return;
        // A list and not a map, because the order of writing counts and two pairs may draw the
        // same name; both writes are then expected.
        Puts expected;
        for (const PairCase& p : pairs) {
            if (p.written) expected.emplace_back(p.expectedName, p.expectedValue);
        }
        const bool answer = f.node.StartWork("start");
        t.Expect(answer, "StartWork(\"start\") answers false");
        const Puts& got = f.world.GlobalRenderer().puts;
        if (got != expected) {
            t.Fail("configuration " + std::to_string(round + 1) + " (" + c.Describe() + ") wrote " + DescribePuts(got) +
                   ", expected " + DescribePuts(expected));
        }
        const auto exits = f.listener.Exits();
        // The size is tested first, so exits[0] is not read when no exit was told.
        t.Expect(exits.size() == 1 && exits[0].name == "done", "configuration " + std::to_string(round + 1) +
                                                                   ": the listener was told " +
                                                                   std::to_string(exits.size()) + " exits");
        // Names and values both count here: one unanswerable key anywhere in the configuration is
        // enough to require an error text.
        if (missing && anyMissing) {
            t.Expect(!f.node.LastError().empty(), "configuration " + std::to_string(round + 1) + " (" + c.Describe() +
                                                      "): a key the dictionary cannot answer is not reported");
        }
    }
}

}  // namespace

void CheckRunRandomConfigurations(Check& t) { RunRandomConfigurations(t, false); }

void CheckRunMissingKeys(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    // The fixed case first: a pair whose value key is missing right after a
    // pair whose value came from the dictionary.
    {
        RunFixture f(t, creator);
        if (!f.node) return;
        DictionaryEntry e;
        e.text = "first pair's text";
        f.world.GlobalDictionary().content["/Run/known"] = e;
        Configuration c;
        c.instanceName = "missing";
        c.names = {"First", "Second", "/Run/missing name", "Fourth"};
        c.nameFlags = {0, 0, 1, 0};
        c.values = {"/Run/known", "/Run/missing", "third", "/Run/missing too"};
        c.valueFlags = {1, 1, 0, 1};
        if (!f.node.Load(c)) return;
        f.node.StartWork("start");
        // First resolves to its text. Second has a missing value key and must come out empty, not
        // with the text left over from First. The third pair has a missing name key and is
        // dropped, though its value is literal. Fourth shows that the run goes on after a dropped
        // pair.
        const Puts expected = {{"First", "first pair's text"}, {"Second", ""}, {"Fourth", ""}};
        const Puts& got = f.world.GlobalRenderer().puts;
        t.Expect(got == expected, "with keys the dictionary cannot answer the run wrote " + DescribePuts(got) +
                                      ", expected " + DescribePuts(expected));
        t.Expect(!f.node.LastError().empty(), "the missing keys are not reported");
    }
    RunRandomConfigurations(t, true);
}

// Runs the same node three times per type. The listener keeps its exits across runs, so after run
// 2 it must hold exactly two; a lost exit and a doubled one both show up as a wrong count.
void CheckRunExitOnce(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        RunFixture f(t, creator);
        if (!f.node) return;
        String entry;
        f.node->GetDefaultEntryName(entry);
        TolvWorkFlow::StringArray exitNames(10, 10);
        f.node->GetExitNames(exitNames);
        for (int run = 1; run <= 3; ++run) {
            const bool answer = f.node.StartWork(entry.text);
            t.Expect(answer, type + ": StartWork(" + Quoted(entry.text) + ") answers false");
            const auto exits = f.listener.Exits();
            // A wrong count ends the series for this type, since exits.back() below needs at least
            // one exit and later counts would be off as well.
            if (!t.Expect(exits.size() == static_cast<std::size_t>(run), type + ": after run " + std::to_string(run) +
                                                                             " the listener was told " +
                                                                             std::to_string(exits.size()) + " exits")) {
                break;
            }
            const auto& exit = exits.back();
            bool known = false;
            // Just the first count items of the array are compared, as the array may have room for
            // more.
            for (std::int32_t i = 0; i < exitNames.count; ++i) known = known || exit.name == exitNames.items[i].text;
            t.Expect(known, type + ": the run left through " + Quoted(exit.name) + ", not one of its exits");
            t.Expect(exit.node == f.node.get(), type + ": OnExit was not given the node itself");
            // StartWork was called on this thread, so the exit has to arrive on it too, before
            // StartWork returns.
            t.Expect(exit.thread == Win32::GetCurrentThreadId(), type + ": OnExit was called on another thread");
            if (f.node->IsRunning()) {
                f.node->StopWork();
                t.Fail(type + ": IsRunning answers true after the run ended");
            }
        }
    }
}

void CheckRunRefusedEntry(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        RunFixture f(t, creator);
        if (!f.node) return;
        // Two pairs are loaded so that a start accepted by mistake would leave visible writes
        // behind for the check after the loop.
        if (type == kBrimvaleType && !f.node.Load(Literal("refused", 2))) return;
        String entry;
        f.node->GetDefaultEntryName(entry);
        const std::string base = entry.text;
        std::string upper = base;
        // Flips the case of the first letter by the ASCII distance of 32: "start" becomes "Start".
        // A character that is no lower-case letter moves up by 32, so the name differs from the
        // entry in that case as well. An empty name has no character to change.
        if (!upper.empty())
            upper[0] = static_cast<char>(upper[0] >= 'a' && upper[0] <= 'z' ? upper[0] - 32 : upper[0] + 32);
        for (const std::string& wrong : {upper, base + " ", " " + base, std::string(), base + "x"}) {
            t.Expect(!f.node.StartWork(wrong), type + ": StartWork(" + Quoted(wrong) + ") answers true");
            if (f.node->IsRunning()) {
                f.node->StopWork();
                t.Fail(type + ": IsRunning answers true after a refused StartWork");
            }
        }
        // Looked at once after the loop, so it covers the five wrong names together.
        t.Expect(f.world.GlobalRenderer().puts.empty(), type + ": a refused StartWork wrote variables");
        t.Expect(f.listener.Exits().empty(), type + ": a refused StartWork told an exit");
    }
}

// The refused StartWork is made from inside the renderer's callback, that is, in the middle of a
// run. It must leave the outer run's state alone: the run still counts as running, can be stopped,
// and writes its remaining pairs.
void CheckRunRefusedStartDuringRun(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    RunFixture f(t, creator);
    if (!f.node || !f.node.Load(Literal("during", 3))) return;
    bool refused = false;
    bool stillRunning = false;
    f.world.GlobalRenderer().onPutVariable = [&](std::size_t index) {
        // Acts on the first pair alone; otherwise the refused start and the stop would be repeated
        // for each of the three pairs.
        if (index != 0) return;
        refused = !f.node.StartWork("not an entry");
        // From another thread, as a host halts a run: the run must still be
        // seen running after the refused call.
        std::thread stopper([&] {
            stillRunning = f.node->IsRunning();
            RecordNodeCall(f.world, "IsRunning", "", stillRunning ? "true" : "false");
            if (stillRunning) {
                f.node->StopWork();
                RecordNodeCall(f.world, "StopWork", "", "true");
            }
        });
        // Joining here holds the run inside its first pair until the stop has been made, so the
        // stop is certain to fall within the run. It also means that a node holding a lock across
        // the callback blocks both threads, which the deadline below catches.
        stopper.join();
    };
    if (!FinishesWithin(kDeadlineMs, [&] { f.node.StartWork("start"); })) {
        t.Abandon("a StartWork refused during a run left the run without an end within 5 s");
    }
    t.Expect(refused, "StartWork(\"not an entry\") during a run answers true");
    t.Expect(stillRunning, "after a refused StartWork during a run, IsRunning from another thread answers false");
    // A stop takes away the exit but does not cut the writing short: the two pairs after the stop
    // are still expected.
    t.Expect(f.world.GlobalRenderer().puts.size() == 3,
             "the run wrote " + std::to_string(f.world.GlobalRenderer().puts.size()) + " of its 3 pairs");
    t.Expect(f.listener.Exits().empty(), "the run was stopped, yet the listener was told its exit");
}

// Races IsRunning and StopWork from a second thread against many short runs and checks after each
// run that it ended in one way: with its exit told, or stopped while seen running.
void CheckRunStopInterleavings(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    // Up to kRuns runs, at least kLeastRuns: a loaded machine ends the
    // series after kBudgetMs. A deadlock is the series not ending within
    // kDeadlockMs, below the validator's default timeout.
    constexpr int kRuns = 3000;
    constexpr int kLeastRuns = 100;
    constexpr int kBudgetMs = 4000;
    constexpr int kDeadlockMs = 8000;
    RunFixture f(t, creator);
    if (!f.node || !f.node.Load(Literal("stop", 3))) return;
    std::vector<int> delays;
    // Drawn before the threads start, so they merely read the list. A value serves twice: below 50
    // it marks a forced run (50 of the 401 possible values, about one in eight), otherwise it sets
    // the stopper's delay.
    for (int i = 0; i < kRuns; ++i) delays.push_back(t.Uniform(0, 400));
    f.world.log.Add("validator", "interleavings", "up to " + std::to_string(kRuns) + " runs, calls not recorded", "");
    f.world.log.Pause(true);
    int stopped = 0;
    int runs = 0;
    std::string problem;
    // One stopper thread, started once: per run it waits for the run's
    // number, waits its random share of a run's length, then tries
    // IsRunning/StopWork. One run in eight is forced: the stopper waits
    // until the run is inside its first pair, and the run waits there for
    // the try, so that stops inside runs happen however the threads are
    // scheduled (a kernel lock costs a server round trip under Wine).
    std::atomic<int> phase{-1};
    // The three counters carry run numbers, with -1 for none yet. For run i the main loop sets
    // phase, the renderer sets inside at the first pair, and the stopper sets tried when its
    // attempt is over; the main loop waits for that before the next run.
    std::atomic<int> inside{-1};
    std::atomic<int> tried{-1};
    std::atomic<bool> seenRunning{false};
    std::atomic<bool> quit{false};
    // The lower bound matters during calibration, when phase is still -1 and would index outside
    // the list.
    auto forced = [&](int run) { return run >= 0 && delays[static_cast<std::size_t>(run)] < 50; };
    // Each pair takes a moment, so that a stop can land anywhere in a run.
    f.world.GlobalRenderer().onPutVariable = [&](std::size_t index) {
        const int run = phase.load();
        // Three pairs are loaded, so an index divisible by 3 is a run's first pair as long as each
        // run writes all of its pairs.
        if (index % 3 == 0 && run >= 0) {
            inside.store(run);
            if (forced(run)) {
                // The wait is bounded because the stopper may itself be blocked on the node until
                // the run moves on; without a limit the two would wait for each other forever.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                while (tried.load() != run && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
        }
        // The volatile counter keeps the compiler from removing the empty loop.
        for (volatile int spin = 0; spin < 2000; ++spin) {
        }
    };
    // A run's length here, so that the delays cover it.
    const auto calibration = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) f.node->StartWork(String("start"));
    // At least 1000 ns, so that a clock too coarse to measure the 20 runs does not turn the delays
    // into zero.
    const auto runLength = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(1000),
                                                              (std::chrono::steady_clock::now() - calibration) / 20);
    const auto start = std::chrono::steady_clock::now();
    const bool finished = FinishesWithin(kDeadlockMs, [&] {
        std::thread stopper([&] {
            for (int seen = -1;;) {
                int now;
                while ((now = phase.load()) == seen && !quit.load()) std::this_thread::yield();
                // Checked before phase is used, since the wait above also ends on quit, when there
                // is no new run to try.
                if (quit.load()) return;
                seen = now;
                const auto begun = std::chrono::steady_clock::now();
                if (forced(now)) {
                    while (inside.load() != now &&
                           std::chrono::steady_clock::now() - begun < std::chrono::milliseconds(50)) {
                        std::this_thread::yield();
                    }
                } else {
                    // Multiplying before dividing keeps the integer arithmetic precise. With a run
                    // length of 8000 ns, a draw of 200 waits 6000 ns and the largest, 400, waits
                    // 12000 ns. Delays thus reach to one and a half run lengths, and some attempts
                    // come after the run has ended.
                    const auto delay = runLength * delays[static_cast<std::size_t>(now)] * 3 / 800;
                    // Spins instead of sleeping, because a sleep is too coarse for delays that may
                    // be a few microseconds.
                    while (std::chrono::steady_clock::now() - begun < delay) {
                    }
                }
                // These are two separate calls, and the run may reach its end between them. The
                // check still demands that no exit is told once IsRunning has answered true and
                // StopWork follows.
                if (f.node->IsRunning()) {
                    seenRunning.store(true);
                    f.node->StopWork();
                }
                // Stored last: once the main loop sees this run's number, seenRunning is final and
                // the stopper no longer touches the node for this run.
                tried.store(now);
            }
        });
        for (int i = 0; i < kRuns && problem.empty(); ++i) {
            // The time budget counts only after the first 100 runs, so a slow machine still does a
            // meaningful number.
            if (i >= kLeastRuns && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kBudgetMs))
                break;
            // The listener also holds the exits of the calibration and of earlier runs, so this
            // run's share is a difference.
            const std::size_t before = f.listener.Exits().size();
            // Must be cleared before phase is published; in the other order the stopper could set
            // it for this run and have it wiped again.
            seenRunning.store(false);
            phase.store(i);
            if (!f.node->StartWork(String("start"))) problem = "StartWork(\"start\") answered false";
            while (tried.load() != i) std::this_thread::yield();
            ++runs;
            const std::size_t told = f.listener.Exits().size() - before;
            // Read after the wait for tried, so the stopper's answer for this run is settled.
            const bool stoppedThisRun = seenRunning.load();
            if (stoppedThisRun) ++stopped;
            // Exactly one of the two: the exit was told, or a stop was made
            // while the run was seen running.
            if (told + (stoppedThisRun ? 1 : 0) != 1) {
                problem = "run " + std::to_string(i + 1) + " (delay " +
                          std::to_string(delays[static_cast<std::size_t>(i)]) +
                          "): " + (stoppedThisRun ? "stopped while running, yet " : "not stopped, yet ") +
                          "the listener was told " + std::to_string(told) + " exits";
            }
        }
        // The stopper is spinning on an unchanged phase at this point and would not return from
        // its loop without this flag.
        quit.store(true);
        stopper.join();
    });
    if (!finished) {
        t.Abandon("runs with IsRunning/StopWork from another thread did not end within " +
                  std::to_string(kDeadlockMs / 1000) + " s (a deadlock)");
    }
    f.world.log.Pause(false);
    if (!problem.empty()) t.Fail(problem);
    f.world.log.Add("validator", "interleavings",
                    std::to_string(runs) + " runs, " + std::to_string(stopped) + " of them stopped", "");
    // Runs that wait for the stopper are seen running by it unless IsRunning
    // misreports them.
    if (problem.empty() && stopped == 0) t.Fail("IsRunning from another thread never answered true during a run");
}

void CheckRunReleaseDuringRun(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    {
        // Release from another thread while the run is inside PutVariable.
        RunFixture f(t, creator);
        if (!f.node || !f.node.Load(Literal("release", 2))) return;
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, resume = false;
        // Parks the run in its first pair until resume is set. Waiting on the condition variable
        // gives the mutex up meanwhile, so the main thread can take it to see inside and to set
        // resume.
        f.world.GlobalRenderer().onPutVariable = [&](std::size_t index) {
            if (index != 0) return;
            std::unique_lock<std::mutex> hold(lock);
            inside = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::milliseconds(kDeadlineMs), [&] { return resume; });
        };
        std::atomic<bool> released{false};
        // Taken while the wrapper still holds the node, because the Release below goes through
        // this pointer after Forget.
        TolvWorkFlow::IWorkNode* node = f.node.get();
        std::thread runner([&] { f.node.StartWork("start"); });
        {
            std::unique_lock<std::mutex> hold(lock);
            // The Release must not start before the run is in its first pair, or it would not test
            // a release during a run.
            changed.wait_for(hold, std::chrono::milliseconds(kDeadlineMs), [&] { return inside; });
        }
        // The wrapper gives the node up first, so that the explicit Release is the one that
        // counts.
        f.node.Forget();
        std::thread releaser([&] {
            RecordNodeCall(f.world, "Release", "", "(from another thread, during the run)");
            node->Release();
            released.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Sampled after 200 ms and before resume is set: the run is still parked, so a Release
        // that has returned by now did not wait for it. Read later, the flag could be true for a
        // good reason.
        const bool early = released.load();
        {
            std::lock_guard<std::mutex> hold(lock);
            resume = true;
            changed.notify_all();
        }
        if (!FinishesWithin(kDeadlineMs, [&] {
                runner.join();
                releaser.join();
            })) {
            t.Abandon("a Release during a run did not return within 5 s after the run could end");
        }
        // Release has to wait for the run, and the run must still write both pairs before the node
        // goes.
        t.Expect(!early, "Release returned while a run was still in progress");
        t.Expect(f.world.GlobalRenderer().puts.size() == 2, "the released node's run wrote " +
                                                                std::to_string(f.world.GlobalRenderer().puts.size()) +
                                                                " of its 2 pairs");
        for (const std::string& problem : f.world.Problems()) t.Fail("Release during a run: " + problem);
    }
    {
        // Release from inside OnExit, on the run's own thread.
        RunFixture f(t, creator);
        if (!f.node || !f.node.Load(Literal("exit", 1))) return;
        // The opposite demand to the case above: here Release is called on the run's own thread,
        // so a node that waited for its run to end would wait for itself.
        f.listener.onExit = [&](TolvWorkFlow::IWorkNode* node) {
            f.node.Forget();
            RecordNodeCall(f.world, "Release", "", "(from inside OnExit)");
            node->Release();
        };
        // StartWork is called on the plain pointer, since the wrapper forgets the node while the
        // call is still in progress.
        TolvWorkFlow::IWorkNode* node = f.node.get();
        bool answer = false;
        if (!FinishesWithin(kDeadlineMs, [&] { answer = node->StartWork(String("start")); })) {
            t.Abandon("a Release from inside OnExit did not return within 5 s");
        }
        // The node has to remain usable until StartWork has returned its answer, although its
        // owner let go of it inside the call.
        t.Expect(answer, "StartWork answers false when the listener released the node in OnExit");
        for (const std::string& problem : f.world.Problems()) t.Fail("Release inside OnExit: " + problem);
        t.Expect(f.world.Unreleased().empty(),
                 "a node released inside OnExit did not give back " + Joined(f.world.Unreleased()));
    }
}

// A run has to write one configuration from start to end, even when another is loaded after its
// first pair.
void CheckRunOneConfiguration(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    for (int variant = 0; variant < 2; ++variant) {
        RunFixture f(t, creator);
        const Configuration first = Literal("A", 3);
        // The new configuration is longer than the old one in the first variant (5 pairs against
        // 3) and shorter in the second (1 against 3). The shorter one catches a run that goes on
        // counting to 3 in a list that now holds a single pair.
        const Configuration second = Literal("B", variant == 0 ? 5 : 1);
        if (!f.node || !f.node.Load(first)) return;
        f.world.dictionaryFiles["validator/second"] = ToEntries(second);
        // Declared outside the callback because the thread can outlive it: when the load waits for
        // the run, it ends after the callback has given up, and it is joined once StartWork has
        // returned.
        std::thread loader;
        std::mutex loadLock;
        std::condition_variable loadEnded;
        bool loaded = false;
        f.world.GlobalRenderer().onPutVariable = [&](std::size_t index) {
            // One load per run. Assigning a second thread to loader while the first is unjoined
            // would terminate the process.
            if (index != 0) return;
            // The load comes from another thread while the run is parked
            // after its first pair, until the load has returned: the run
            // goes on after a whole load every time the check runs. A node
            // whose load waits for the run is let go after a second.
            loader = std::thread([&] {
                f.node.LoadState("validator/second");
                std::lock_guard<std::mutex> hold(loadLock);
                loaded = true;
                loadEnded.notify_all();
            });
            std::unique_lock<std::mutex> hold(loadLock);
            loadEnded.wait_for(hold, std::chrono::seconds(1), [&] { return loaded; });
        };
        if (!FinishesWithin(kDeadlineMs, [&] {
                f.node.StartWork("start");
                // If the run wrote nothing, the callback did not start the thread, and joining it
                // would throw.
                if (loader.joinable()) loader.join();
            })) {
            t.Abandon("a LoadState during a run and the run did not both end within 5 s");
        }
        Puts a, b;
        for (std::size_t i = 0; i < first.names.size(); ++i) a.emplace_back(first.names[i], first.values[i]);
        for (std::size_t i = 0; i < second.names.size(); ++i) b.emplace_back(second.names[i], second.values[i]);
        const Puts& got = f.world.GlobalRenderer().puts;
        // Either configuration is accepted, but whole: A0, A1, A2 passes, while A0, B1, B2 or a
        // list that breaks off after A0 fails.
        t.Expect(got == a || got == b, "a run during which another configuration was loaded wrote " +
                                           DescribePuts(got) + ": neither the old configuration " + DescribePuts(a) +
                                           " nor the new one " + DescribePuts(b));
    }
}

}  // namespace TolvValidate
