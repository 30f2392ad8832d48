// The node used from several threads: runs halted from other threads, a
// configuration loaded while runs go on, and Release racing a run's end.
// Each test is bounded by a watchdog and meant to stay clean under
// ThreadSanitizer and AddressSanitizer.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using Brimvale::BrimvaleNode;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Holds a run inside a host call until opened: Hold is called from the
// run (in a fake's hook), the test waits for the run to get there, acts,
// then opens. One use.
class Gate {
public:
    void Hold() {
        reached_.set_value();
        opened_.get_future().wait();
    }
    void AwaitRun() { reached_.get_future().wait(); }
    void Open() { opened_.set_value(); }

private:
    std::promise<void> reached_;
    std::promise<void> opened_;
};

class Concurrency : public NodeFixture {
protected:
    // Holds the next run inside its PutVariable for the variable name.
    void HoldRunAt(const std::string& variable, Gate& gate) {
        ScriptedRenderer& renderer = host.world.GlobalRenderer();
        renderer.onPutVariable = [&renderer, &gate, variable](std::size_t put) {
            if (renderer.Put(put).first == variable) gate.Hold();
        };
    }

    std::vector<std::string> Written() { return host.Lines("globalRenderer"); }
};

TEST_F(Concurrency, AStoppedRunIsNeverReportedAndEveryOtherRunIs) {
    Watchdog watchdog("runs halted from other threads", 90s);
    Initialize();
    Load(Configuration{"n", {"a", "b", "c"}, {0, 0, 0}, {"1", "2", "3"}, {0, 0, 0}});

    constexpr int kRuns = 300;
    std::atomic<int> currentRun{-1};
    std::atomic<bool> finished{false};
    std::mutex stoppedMutex;
    std::set<int> stopped;  // runs a stopper halted
    std::vector<int> reported;
    std::vector<int> reportedAfterStop;

    workListener.onExit = [&](IWorkNode*) {
        const int run = currentRun.load();
        reported.push_back(run);
        std::lock_guard<std::mutex> guard(stoppedMutex);
        if (stopped.count(run) != 0) reportedAfterStop.push_back(run);
    };
    node->SetWorkListener(&workListener);

    std::vector<std::thread> stoppers;
    for (int t = 0; t < 3; ++t) {
        stoppers.emplace_back([&] {
            while (!finished.load()) {
                if (node->IsRunning()) {
                    // The lock is held: the run cannot end before StopWork.
                    {
                        std::lock_guard<std::mutex> guard(stoppedMutex);
                        stopped.insert(currentRun.load());
                    }
                    node->StopWork();
                }
                std::this_thread::yield();
            }
        });
    }
    std::thread runner([&] {
        for (int run = 0; run < kRuns; ++run) {
            currentRun.store(run);
            EXPECT_TRUE(node->StartWork(String("start")));
        }
        finished.store(true);
    });
    runner.join();
    for (std::thread& s : stoppers) s.join();

    EXPECT_TRUE(reportedAfterStop.empty());
    EXPECT_EQ(reported.size() + stopped.size(), static_cast<std::size_t>(kRuns));
    EXPECT_EQ(host.Count("globalRenderer", "PutVariable"), 3u * kRuns);
}

// Runs on one thread, or on several at once (then only one of them reads
// through the node's pin, the others through references of their own),
// while another thread keeps loading.
TEST_F(Concurrency, ALoadDuringRunsNeverMixesTwoPairs) {
    Watchdog watchdog("loads during runs", 90s);
    Initialize();
    const Configuration three{"three", {"a0", "a1", "a2"}, {0, 0, 0}, {"A0", "A1", "A2"}, {0, 0, 0}};
    const Configuration five{
        "five", {"b0", "b1", "b2", "b3", "b4"}, {0, 0, 0, 0, 0}, {"B0", "B1", "B2", "B3", "B4"}, {0, 0, 0, 0, 0}};
    host.world.PutDictionaryFile("three.cfg", ToEntries(three));
    host.world.PutDictionaryFile("five.cfg", ToEntries(five));
    node->SetWorkListener(&workListener);

    for (const int runners : {1, 3}) {
        SCOPED_TRACE(std::to_string(runners) + " running threads");
        ASSERT_TRUE(node->LoadState(String("three.cfg")));
        host.Clear();
        // The loads' calls outnumber what the log keeps: the runs' calls
        // are taken as they are recorded.
        std::vector<CallEntry> runCalls;
        host.log.SetSink([&runCalls](const CallEntry& entry) {
            if (entry.object == "workListener" || entry.object == "globalRenderer") runCalls.push_back(entry);
        });

        constexpr int kRuns = 300;
        std::atomic<int> running{runners};
        std::thread loader([&] {
            for (int i = 0; running.load() > 0; ++i) {
                node->LoadState(String(i % 2 == 0 ? "five.cfg" : "three.cfg"));
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> threads;
        for (int r = 0; r < runners; ++r) {
            threads.emplace_back([&] {
                for (int run = 0; run < kRuns / runners; ++run) EXPECT_TRUE(node->StartWork(String("start")));
                running.fetch_sub(1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        loader.join();
        host.log.SetSink(nullptr);

        // On each thread, between two exits lie one run's writes: all the
        // pairs of the one configuration in force when it began.
        struct Progress {
            std::size_t inRun = 0;
            char configuration = 0;
        };
        std::map<int, Progress> threadRuns;
        std::size_t runs = 0;
        for (const CallEntry& call : runCalls) {
            Progress& at = threadRuns[call.thread];
            if (call.object == "workListener") {
                EXPECT_EQ(at.inRun, at.configuration == 'a' ? 3u : 5u) << "a run wrote " << at.inRun << " pairs";
                at = Progress();
                ++runs;
            } else if (call.object == "globalRenderer") {
                const std::vector<std::string> pair = QuotedTexts(call.arguments);
                ASSERT_EQ(pair.size(), 2u);
                const std::string& name = pair[0];
                const std::string& value = pair[1];
                ASSERT_EQ(name.size(), 2u);
                const char upper = name[0] == 'a' ? 'A' : 'B';
                EXPECT_EQ(value, (std::string{upper, name[1]})) << "torn pair " << name;
                if (at.configuration == 0) at.configuration = name[0];
                EXPECT_EQ(name[0], at.configuration) << "a run mixed two configurations";
                EXPECT_EQ(name[1], static_cast<char>('0' + at.inRun)) << "a run skipped or repeated a pair";
                ++at.inRun;
            }
        }
        EXPECT_EQ(runs, static_cast<std::size_t>(kRuns));
        EXPECT_EQ(threadRuns.size(), static_cast<std::size_t>(runners));
    }
}

// Whatever replaces the configuration mid-run, the run finishes the one it
// began with, and the next run uses the new one.
TEST_F(Concurrency, ARunKeepsTheConfigurationItStartedWith) {
    Watchdog watchdog("configuration replaced mid-run", 60s);
    Initialize();
    node->SetWorkListener(&workListener);
    ASSERT_TRUE(node->Configure(&configureListener));
    ScriptedRenderer& movie = *host.ConfigRenderer();
    Configuration forty{"forty", {}, {}, {}, {}};
    for (int i = 0; i < 40; ++i) {
        forty.names.push_back("b" + std::to_string(i));
        forty.nameFlags.push_back(0);
        forty.values.push_back("B" + std::to_string(i));
        forty.valueFlags.push_back(0);
        movie.SetMovieVariable("CurrentVars" + std::to_string(i), forty.names.back());
        movie.SetMovieVariable("CurrentVarsFlags" + std::to_string(i), "0");
        movie.SetMovieVariable("CurrentValues" + std::to_string(i), forty.values.back());
        movie.SetMovieVariable("CurrentValuesFlags" + std::to_string(i), "0");
    }
    host.world.PutDictionaryFile("forty.cfg", ToEntries(forty));
    const Configuration three{"three", {"a0", "a1", "a2"}, {0, 0, 0}, {"A0", "A1", "A2"}, {0, 0, 0}};

    const struct {
        const char* what;
        std::function<void()> replace;
    } replacements[] = {
        {"LoadState", [&] { EXPECT_TRUE(node->LoadState(String("forty.cfg"))); }},
        // The second load must not refill the configuration the run reads.
        {"LoadState twice",
         [&] {
             EXPECT_TRUE(node->LoadState(String("forty.cfg")));
             EXPECT_TRUE(node->LoadState(String("forty.cfg")));
         }},
        {"movie read-back",
         [&] {
             movie.SetMovieVariable("InstanceName", "forty");
             movie.SetMovieVariable("NumEntries", "40");
             movie.Listener()->OnFlashEvent(0, String("Notice"), String("PrepareVars"));
         }},
    };
    for (const auto& r : replacements) {
        SCOPED_TRACE(r.what);
        Load(three);
        Gate gate;
        HoldRunAt("a0", gate);
        std::thread run([&] { EXPECT_TRUE(node->StartWork(String("start"))); });
        gate.AwaitRun();
        std::thread(r.replace).join();
        gate.Open();
        run.join();
        host.world.GlobalRenderer().onPutVariable = nullptr;
        EXPECT_THAT(Written(), ElementsAre(R"(PutVariable("a0", "A0"))", R"(PutVariable("a1", "A1"))",
                                           R"(PutVariable("a2", "A2"))"));

        host.Clear();
        EXPECT_TRUE(node->StartWork(String("start")));
        EXPECT_EQ(Written().size(), 40u);
        EXPECT_EQ(Saved(), forty);
    }
}

// A load with nothing else holding the configuration may refill it in
// place. Whatever reads it meanwhile on another thread reads one whole
// configuration, never the new names with the old values. The load is held
// after its getter of the names.
TEST_F(Concurrency, WhatReadsTheConfigurationDuringARefillSeesItWhole) {
    Watchdog watchdog("a read during a refill", 60s);
    Initialize();
    node->SetWorkListener(&workListener);
    const Configuration three{"three", {"a0", "a1", "a2"}, {0, 0, 0}, {"A0", "A1", "A2"}, {0, 0, 0}};
    const Configuration five{
        "fives", {"b0", "b1", "b2", "b3", "b4"}, {0, 0, 0, 0, 0}, {"B0", "B1", "B2", "B3", "B4"}, {0, 0, 0, 0, 0}};
    host.world.PutDictionaryFile("five.cfg", ToEntries(five));
    const auto writes = [](const Configuration& c) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            lines.push_back("PutVariable(\"" + c.names[i] + "\", \"" + c.values[i] + "\")");
        }
        return lines;
    };

    // What each reader saw, and the two whole answers it may give.
    const struct {
        const char* what;
        std::function<std::vector<std::string>()> read;
        std::vector<std::string> before, after;
    } readers[] = {
        {"a run",
         [&] {
             EXPECT_TRUE(node->StartWork(String("start")));
             return Written();
         },
         writes(three), writes(five)},
        {"the instance name",
         [&] {
             String name;
             EXPECT_TRUE(node->GetInstanceName(name));
             return std::vector<std::string>{name.text};
         },
         {"three"},
         {"fives"}},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.what);
        Load(three);
        Gate gate;
        std::atomic<bool> held{false};
        host.LocalDictionary()->onGet = [&](const std::string& key) {
            if (key == "/WorkNodes/Brimvale/FlashVariable" && !held.exchange(true)) gate.Hold();
        };
        std::thread loader([&] { EXPECT_TRUE(node->LoadState(String("five.cfg"))); });
        gate.AwaitRun();
        std::vector<std::string> seen;
        std::thread reader([&] { seen = r.read(); });
        // Time for a reader that does not wait to read the half-filled lists.
        std::this_thread::sleep_for(50ms);
        gate.Open();
        loader.join();
        reader.join();
        host.LocalDictionary()->onGet = nullptr;
        EXPECT_THAT(seen, ::testing::AnyOf(r.before, r.after));
        EXPECT_EQ(Saved(), five);
    }
}

// A refused entry changes nothing of a run in progress on another thread:
// the run stays running, and a stop already requested stays requested.
TEST_F(Concurrency, ARefusedEntryLeavesARunInProgressAlone) {
    Watchdog watchdog("a refused entry during a run", 30s);
    Initialize();
    Load(Configuration{"n", {"a", "b"}, {0, 0}, {"1", "2"}, {0, 0}});
    node->SetWorkListener(&workListener);
    Gate gate;
    HoldRunAt("a", gate);
    std::thread run([&] { EXPECT_TRUE(node->StartWork(String("start"))); });
    gate.AwaitRun();

    EXPECT_FALSE(node->StartWork(String("begin")));
    bool running = false;
    std::thread stopper([&] {
        running = node->IsRunning();
        if (running) node->StopWork();
    });
    stopper.join();
    EXPECT_TRUE(running);
    EXPECT_FALSE(node->StartWork(String("Start")));

    gate.Open();
    run.join();
    host.world.GlobalRenderer().onPutVariable = nullptr;
    EXPECT_EQ(host.Count("globalRenderer", "PutVariable"), 2u);
    EXPECT_EQ(host.Count("workListener", "OnExit"), 0u);
}

// Release on another thread while a run writes its pairs waits for the run
// to end (its exit reported) before anything is given back.
TEST_F(Concurrency, ReleaseDuringARunWaitsUntilTheRunHasEnded) {
    Watchdog watchdog("Release during a run", 30s);
    Initialize();
    Load(Configuration{"n", {"a", "b", "c"}, {0, 0, 0}, {"1", "2", "3"}, {0, 0, 0}});
    node->SetWorkListener(&workListener);
    Gate gate;
    HoldRunAt("a", gate);
    BrimvaleNode* running = node;
    std::thread run([running] { EXPECT_TRUE(running->StartWork(String("start"))); });
    gate.AwaitRun();

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        ReleaseNode();
        released.store(true);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(released.load()) << "Release returned while the run was writing pairs";
    gate.Open();
    run.join();
    releaser.join();
    host.world.GlobalRenderer().onPutVariable = nullptr;

    EXPECT_THAT(host.Lines(),
                ElementsAre(R"(globalRenderer.PutVariable("a", "1"))", R"(globalRenderer.PutVariable("b", "2"))",
                            R"(globalRenderer.PutVariable("c", "3"))", R"(workListener.OnExit(node, "done"))",
                            "localDictionary.Release()", "logger.Release()"));
}

// The work listener may give the node back from inside OnExit, on the run's
// own thread: no deadlock, and the run touches nothing of the node after.
TEST_F(Concurrency, ReleaseFromTheListenerOnTheRunsThreadEndsTheRunCleanly) {
    Watchdog watchdog("Release from inside OnExit", 30s);
    for (bool askFirst : {false, true}) {
        SCOPED_TRACE(askFirst ? "after IsRunning answered true" : "at once");
        BrimvaleNode* released = new BrimvaleNode;
        released->Initialize(&host.world.Context());
        RecordingWorkListener listener(host.world, "workListener");
        listener.onExit = [askFirst](IWorkNode* n) {
            // IsRunning answers true here and leaves the lock held once more.
            if (askFirst) {
                EXPECT_TRUE(n->IsRunning());
            }
            n->Release();
        };
        released->SetWorkListener(&listener);
        bool answer = false;
        std::thread run([&] { answer = released->StartWork(String("start")); });
        run.join();
        EXPECT_TRUE(answer);
    }  // TearDown checks that each node gave back what it made
}

// The listener gives the node back from inside OnExit while a run on
// another thread is still writing: Release waits for that run, which must
// be able to report its own exit (the listener's thread gives back the
// lock its report holds), and only then destroys the node.
TEST_F(Concurrency, ReleaseFromTheListenerWaitsForARunOnAnotherThread) {
    Watchdog watchdog("Release from OnExit during a run elsewhere", 30s);
    Initialize();
    Load(Configuration{"n", {"a"}, {0}, {"1"}, {0}});
    Gate gate;
    ScriptedRenderer& renderer = host.world.GlobalRenderer();
    renderer.onPutVariable = [&gate](std::size_t put) {
        if (put == 0) gate.Hold();  // the first run's only pair
    };
    std::atomic<int> exitsTold{0};
    std::thread::id releasing;
    workListener.onExit = [&](IWorkNode* n) {
        ++exitsTold;
        if (std::this_thread::get_id() != releasing) return;
        gate.Open();
        n->Release();
    };
    node->SetWorkListener(&workListener);

    BrimvaleNode* running = node;
    std::thread elsewhere([running] { EXPECT_TRUE(running->StartWork(String("start"))); });
    gate.AwaitRun();
    node = nullptr;  // given back by the listener
    std::thread reporting([&] {
        releasing = std::this_thread::get_id();
        EXPECT_TRUE(running->StartWork(String("start")));
    });
    reporting.join();
    elsewhere.join();
    renderer.onPutVariable = nullptr;

    EXPECT_EQ(exitsTold.load(), 2) << "the run elsewhere must report before the node goes";
    EXPECT_EQ(host.Count("workListener", "OnExit"), 2u);
}

// A thread that held the node lock (IsRunning answered true) ends without
// StopWork while a run is writing: the run's exit report finds the lock
// abandoned and StartWork throws ThreadTerminateException, but once no run
// is in progress the node is not running, and it runs again.
TEST_F(Concurrency, AnAbandonedNodeLockLeavesTheNodeNotRunning) {
    Watchdog watchdog("a node lock abandoned during a run", 30s);
    Initialize();
    Load(Configuration{"n", {"a"}, {0}, {"1"}, {0}});
    node->SetWorkListener(&workListener);
    Gate gate;
    HoldRunAt("a", gate);
    bool threw = false;
    std::thread run([&] {
        try {
            node->StartWork(String("start"));
        } catch (const TolvBase::ThreadTerminateException&) {
            threw = true;
        }
    });
    gate.AwaitRun();
    bool held = false;
    std::thread([&] { held = node->IsRunning(); }).join();  // ends holding the lock
    ASSERT_TRUE(held);
    gate.Open();
    run.join();
    host.world.GlobalRenderer().onPutVariable = nullptr;
    EXPECT_TRUE(threw);
    EXPECT_EQ(host.Count("workListener", "OnExit"), 0u);

    const bool runningHere = node->IsRunning();
    if (runningHere) node->StopWork();
    EXPECT_FALSE(runningHere);
    bool runningElsewhere = true;
    std::thread([&] {
        runningElsewhere = node->IsRunning();
        if (runningElsewhere) node->StopWork();
    }).join();
    EXPECT_FALSE(runningElsewhere);

    host.Clear();
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_THAT(host.Lines("workListener"), ElementsAre(R"(OnExit(node, "done"))"));
}

TEST_F(Concurrency, ReleaseWaitsUntilTheListenerHasReturned) {
    Watchdog watchdog("Release during the report", 30s);
    Initialize();
    std::promise<void> told;
    std::atomic<bool> listenerReturned{false};
    workListener.onExit = [&](IWorkNode*) {
        told.set_value();
        std::this_thread::sleep_for(100ms);
        listenerReturned.store(true);
    };
    node->SetWorkListener(&workListener);

    BrimvaleNode* running = node;
    std::thread run([running] { running->StartWork(String("start")); });
    told.get_future().wait();
    ReleaseNode();
    EXPECT_TRUE(listenerReturned.load());
    run.join();
}

// A thread that holds the node lock from IsRunning (once or twice) and
// gives the node back without StopWork: Release stops the run as StopWork
// would (no report), lets the lock go so the run can end, waits for it and
// destroys the node. The run is either still writing or already waiting
// for the lock to report.
TEST_F(Concurrency, ReleaseByTheHolderOfTheNodeLockStopsTheRunAndEndsCleanly) {
    Watchdog watchdog("Release while holding the node lock", 30s);
    struct Case {
        const char* what;
        int holds;
        bool runWaitsForTheLock;
    } cases[] = {
        {"one hold, the run writing", 1, false},
        {"one hold, the run waiting to report", 1, true},
        {"two holds, the run waiting to report", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (node == nullptr) node = new BrimvaleNode;
        Initialize();
        Load(Configuration{"n", {"a"}, {0}, {"1"}, {0}});
        BrimvaleNode* held = node;
        node = nullptr;  // the holder gives it back
        held->SetWorkListener(&workListener);
        Gate gate;
        HoldRunAt("a", gate);
        std::thread run([held] { EXPECT_TRUE(held->StartWork(String("start"))); });
        gate.AwaitRun();
        std::thread holder([&] {
            for (int i = 0; i < c.holds; ++i) EXPECT_TRUE(held->IsRunning());
            if (c.runWaitsForTheLock) {
                gate.Open();
                std::this_thread::sleep_for(100ms);
            }
            held->Release();
        });
        if (!c.runWaitsForTheLock) {
            std::this_thread::sleep_for(100ms);
            gate.Open();
        }
        holder.join();
        run.join();
        host.world.GlobalRenderer().onPutVariable = nullptr;
        EXPECT_EQ(host.Count("workListener", "OnExit"), 0u);
    }  // TearDown checks that each node gave back what it made
}

// For the sanitizers: Release following the report as closely as it can
// must not touch a node the run is still leaving.
TEST_F(Concurrency, ReleaseRacingTheEndOfARunIsClean) {
    Watchdog watchdog("Release racing runs", 60s);
    for (int i = 0; i < 50; ++i) {
        BrimvaleNode* racing = new BrimvaleNode;
        racing->Initialize(&host.world.Context());
        RecordingWorkListener listener(host.world, "workListener");
        std::promise<void> told;
        listener.onExit = [&](IWorkNode*) { told.set_value(); };
        racing->SetWorkListener(&listener);
        std::thread run([racing] { racing->StartWork(String("start")); });
        told.get_future().wait();
        racing->Release();
        run.join();
    }
}

}  // namespace
}  // namespace TolvTesting
