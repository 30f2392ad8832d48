// A fresh node on a fake host for each test. TearDown gives the node back
// and checks that every made host object was given back exactly once,
// shared ones never, and nothing was used after its Release.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "node/brimvale_node.h"
#include "tests/node/recording_fakes.h"

namespace TolvTesting {

class NodeFixture : public ::testing::Test {
protected:
    FakeHost host;
    Brimvale::BrimvaleNode* node = new Brimvale::BrimvaleNode;
    FakeWorkListener workListener{host.log};
    FakeConfigureListener configureListener{host.log};

    void TearDown() override {
        ReleaseNode();
        EXPECT_THAT(host.OwnershipProblems(), ::testing::IsEmpty());
    }

    void ReleaseNode() {
        if (node != nullptr) node->Release();
        node = nullptr;
    }

    // Binds the node to the host's context; the log is empty afterwards.
    void Initialize() {
        node->Initialize(&host.context);
        host.log.Clear();
    }

    // Gives the node c through a file of the storing local dictionary; the
    // log is empty afterwards.
    void Load(const Configuration& c) {
        host.WriteFile("loaded.cfg", ToEntries(c));
        ASSERT_TRUE(node->LoadState(String("loaded.cfg")));
        host.log.Clear();
    }

    // The node's configuration as SaveState hands it to the storing local
    // dictionary; leaves the log as it was.
    Configuration Saved() {
        auto before = host.log.Calls();
        EXPECT_TRUE(node->SaveState(String("saved.cfg")));
        Entries entries;
        EXPECT_TRUE(host.ReadFile("saved.cfg", entries));
        host.log.Clear();
        for (const Call& c : before) host.log.Add(c.object, c.op, c.args);
        return FromEntries(entries);
    }

    std::string LastError() {
        String out;
        node->GetLastError(out);
        return Text(out);
    }

    std::string InstanceName() {
        String out;
        node->GetInstanceName(out);
        return Text(out);
    }

    IWorkNode* AsWorkNode() { return static_cast<IWorkNode*>(node); }
    IFlashEventListener* AsEventListener() { return static_cast<IFlashEventListener*>(node); }
};

// Ends the test program when a scope takes longer than it may: a deadlock
// then fails the run instead of hanging it.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds limit) : what_(what) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish in time\n", what_);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const char* what_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace TolvTesting
