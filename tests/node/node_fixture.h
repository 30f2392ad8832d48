// A fresh node on the recording host for each test. The host names its
// objects by the part they play ("localDictionary", "configRenderer", ...)
// and hands them out in shells, so a node that keeps a shell instead of the
// interface is caught. TearDown gives the node back and checks that every
// made host object was given back exactly once, shared ones never, and
// nothing was used after its Release.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "node/brimvale_node.h"
#include "validator/recording_host/call_log.h"
#include "validator/recording_host/configuration_entries.h"
#include "validator/recording_host/host_objects.h"
#include "validator/recording_host/recorded_node.h"

namespace TolvValidate {
// For gtest's messages.
inline void PrintTo(const Configuration& c, std::ostream* os) { *os << c.Describe(); }
}  // namespace TolvValidate

namespace TolvTesting {

using TolvValidate::Availability;
using TolvValidate::CallEntry;
using TolvValidate::CallLog;
using TolvValidate::Configuration;
using TolvValidate::DictionaryContent;
using TolvValidate::DictionaryEntry;
using TolvValidate::FromEntries;
using TolvValidate::HostContext;
using TolvValidate::HostWorld;
using TolvValidate::MemoryDictionary;
using TolvValidate::MemoryFileSystem;
using TolvValidate::RecordedNode;
using TolvValidate::RecordingConfigureListener;
using TolvValidate::RecordingWorkListener;
using TolvValidate::ScriptedRenderer;
using TolvValidate::ToEntries;
using TolvWorkFlow::IFlashEventListener;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

// A text as the host's trace quotes it.
inline std::string Quoted(const std::string& text) { return TolvValidate::CallLog::Quote(text); }

// Plain copies of framework values, for assertions.
inline std::string Text(const String& s) { return s.text == nullptr ? std::string() : s.text; }
inline std::vector<std::string> Texts(const StringArray& list) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < list.count; ++i) out.push_back(list.items[i].text);
    return out;
}

// The quoted texts of a recorded call's arguments, unquoted, in order
// ("\"a\", \"b\"" gives a and b); other arguments are left out.
inline std::vector<std::string> QuotedTexts(const std::string& arguments) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != '"') continue;
        std::string text;
        for (++i; i < arguments.size() && arguments[i] != '"'; ++i) {
            if (arguments[i] == '\\' && i + 1 < arguments.size()) {
                ++i;
                if (arguments[i] == 'x' && i + 2 < arguments.size()) {
                    text += static_cast<char>(std::stoi(arguments.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                    continue;
                }
            }
            text += arguments[i];
        }
        texts.push_back(text);
    }
    return texts;
}

// The recording host as the node tests see it: the calls the node made on
// host objects and listeners (the host's own calls on the node, recorded as
// "node", left out), as "object.Operation(arguments)".
struct NodeHost {
    CallLog log;
    HostWorld world{log, TolvValidate::WorldStyle{true, true}};

    std::vector<CallEntry> Calls() {
        std::vector<CallEntry> calls;
        for (CallEntry& entry : log.Entries()) {
            if (entry.object != "node") calls.push_back(std::move(entry));
        }
        return calls;
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const CallEntry& c : Calls()) lines.push_back(c.object + "." + c.operation + "(" + c.arguments + ")");
        return lines;
    }
    // "Operation(arguments)" for the calls on one object.
    std::vector<std::string> Lines(const std::string& object) {
        std::vector<std::string> lines;
        for (const CallEntry& c : Calls()) {
            if (c.object == object) lines.push_back(c.operation + "(" + c.arguments + ")");
        }
        return lines;
    }
    std::vector<std::string> LinesWithOp(const std::string& operation) {
        std::vector<std::string> lines;
        for (const CallEntry& c : Calls()) {
            if (c.operation == operation) lines.push_back(c.object + "." + c.operation + "(" + c.arguments + ")");
        }
        return lines;
    }
    std::size_t Count(const std::string& object, const std::string& operation) {
        std::size_t n = 0;
        for (const CallEntry& c : Calls()) n += c.object == object && c.operation == operation ? 1 : 0;
        return n;
    }
    void Clear() { log.Clear(); }

    // Misuse of host objects, and made objects not given back. Empty when
    // ownership was kept.
    std::vector<std::string> OwnershipProblems() {
        std::vector<std::string> problems = world.Problems();
        for (const std::string& name : world.Unreleased()) problems.push_back(name + " was never given back");
        return problems;
    }

    // The first made object of each kind that answers its interface; null
    // until the node has made one.
    MemoryDictionary* LocalDictionary() { return FirstAnswering(world.MadeDictionaries()); }
    MemoryFileSystem* FileSystem() { return FirstAnswering(world.MadeFileSystems()); }
    ScriptedRenderer* ConfigRenderer() { return FirstAnswering(world.MadeRenderers()); }

private:
    template <class T>
    static T* FirstAnswering(const std::vector<T*>& made) {
        for (T* object : made) {
            if (object->AnswersInterface()) return object;
        }
        return nullptr;
    }
};

class NodeFixture : public ::testing::Test {
protected:
    NodeHost host;
    Brimvale::BrimvaleNode* node = new Brimvale::BrimvaleNode;
    RecordingWorkListener workListener{host.world, "workListener"};
    RecordingConfigureListener configureListener{host.world, "configureListener"};

    void TearDown() override {
        ReleaseNode();
        EXPECT_THAT(host.OwnershipProblems(), ::testing::IsEmpty());
    }

    void ReleaseNode() {
        if (node != nullptr) node->Release();
        node = nullptr;
    }

    // The node as the host drives it; failures go to the test.
    RecordedNode Recorded() {
        return RecordedNode(host.world, node, [](const std::string& reason) { ADD_FAILURE() << reason; });
    }

    // Binds the node to the host's context; the log is empty afterwards.
    void Initialize() {
        node->Initialize(&host.world.Context());
        host.Clear();
    }

    // Gives the node c through a dictionary file; the log is empty
    // afterwards.
    void Load(const Configuration& c) {
        ASSERT_TRUE(Recorded().Load(c, "loaded.cfg"));
        host.Clear();
    }

    // The node's configuration as SaveState hands it to the local
    // dictionary; leaves the log as it was.
    Configuration Saved() {
        Configuration saved;
        host.log.Pause(true);
        Recorded().Saved(saved);
        host.log.Pause(false);
        return saved;
    }

    std::string LastError() { return Recorded().LastError(); }
    std::string InstanceName() { return Recorded().InstanceName(); }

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
