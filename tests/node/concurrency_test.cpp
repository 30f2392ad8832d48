// The node used from several threads: runs halted from other threads, a
// configuration loaded while runs go on, and Release racing a run's end.
// Each test is bounded by a watchdog and meant to stay clean under
// ThreadSanitizer and AddressSanitizer.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/node/node_fixture.h"

namespace NodeFakes {
namespace {

using Brimvale::BrimvaleNode;
using namespace std::chrono_literals;

using Concurrency = NodeFixture;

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
    EXPECT_EQ(host.log.Count("globalRenderer", "PutVariable"), 3u * kRuns);
}

TEST_F(Concurrency, ALoadDuringRunsNeverMixesTwoPairs) {
    Watchdog watchdog("loads during runs", 90s);
    Initialize();
    const Configuration three{"three", {"a0", "a1", "a2"}, {0, 0, 0}, {"A0", "A1", "A2"},
                              {0, 0, 0}};
    const Configuration five{"five", {"b0", "b1", "b2", "b3", "b4"}, {0, 0, 0, 0, 0},
                             {"B0", "B1", "B2", "B3", "B4"}, {0, 0, 0, 0, 0}};
    host.WriteFile("three.cfg", ToEntries(three));
    host.WriteFile("five.cfg", ToEntries(five));
    ASSERT_TRUE(node->LoadState(String("three.cfg")));
    node->SetWorkListener(&workListener);
    host.log.Clear();

    std::atomic<bool> finished{false};
    std::thread loader([&] {
        for (int i = 0; !finished.load(); ++i) {
            node->LoadState(String(i % 2 == 0 ? "five.cfg" : "three.cfg"));
            std::this_thread::yield();
        }
    });
    for (int run = 0; run < 300; ++run) EXPECT_TRUE(node->StartWork(String("start")));
    finished.store(true);
    loader.join();

    // Between two exits lie one run's writes: as many as it found pairs
    // when it began, each a whole pair of one configuration.
    std::size_t inRun = 0;
    std::size_t runs = 0;
    for (const Call& call : host.log.Calls()) {
        if (call.object == "workListener") {
            EXPECT_TRUE(inRun == 3 || inRun == 5) << "a run wrote " << inRun << " pairs";
            inRun = 0;
            ++runs;
        } else if (call.object == "globalRenderer") {
            ASSERT_EQ(call.args.size(), 2u);
            const std::string& name = call.args[0];
            const std::string& value = call.args[1];
            ASSERT_EQ(name.size(), 2u);
            const char upper = name[0] == 'a' ? 'A' : 'B';
            EXPECT_EQ(value, (std::string{upper, name[1]})) << "torn pair " << name;
            ++inRun;
        }
    }
    EXPECT_EQ(runs, 300u);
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

// For the sanitizers: Release following the report as closely as it can
// must not touch a node the run is still leaving.
TEST_F(Concurrency, ReleaseRacingTheEndOfARunIsClean) {
    Watchdog watchdog("Release racing runs", 60s);
    for (int i = 0; i < 50; ++i) {
        BrimvaleNode* racing = new BrimvaleNode;
        racing->Initialize(&host.context);
        FakeWorkListener listener(host.log);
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
}  // namespace NodeFakes
