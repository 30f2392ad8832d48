// RunCounterNode: a work node that counts its runs.
//
// Entered through "start", it adds one to its count and writes the count,
// as decimal text, under its counter name into the host's global Flash
// renderer (PutVariable) and the global dictionary (SetString), then leaves
// through "done". Its configuration (instance name, counter name, count)
// is saved and loaded through a private host dictionary, so the count goes
// on where the last saved run left it.
//
// Threads: the host may run, stop, load and save from several threads; the
// configuration is guarded by one lock held only to copy it, never across
// a host call, and the run report follows the framework's node-lock
// protocol (IsRunning/StopWork).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/flash_renderer.h"
#include "framework/host_services.h"
#include "framework/mutex.h"
#include "framework/work_node.h"

namespace RunCounter {

constexpr const char* kTypeName = "RunCounter";
constexpr const char* kVersion = "1.0.0.0";

// The node file's entries.
constexpr const char* kInstanceNameKey = "/WorkNodes/RunCounter/InstanceName";  // text
constexpr const char* kCounterNameKey = "/WorkNodes/RunCounter/CounterName";    // text
// int-list: the dictionary keeps single integers only as lists. The first
// number is the count; any further ones are kept as loaded, so a save
// writes back what a load read.
constexpr const char* kCountKey = "/WorkNodes/RunCounter/Count";
constexpr const char* kDefaultCounterName = "runs";

class RunCounterNode final : public TolvWorkFlow::IWorkNode {
public:
    RunCounterNode();
    RunCounterNode(const RunCounterNode&) = delete;
    RunCounterNode& operator=(const RunCounterNode&) = delete;

    // IWorkFlowObject
    TolvWorkFlow::IWorkFlowObject* GetInterface(const TolvWorkFlow::String& name) override;
    bool GetVersion(TolvWorkFlow::String& out) override;
    bool GetLastError(TolvWorkFlow::String& out) override;
    bool ResetState() override;
    bool SetStateValue(std::int32_t value) override;
    bool SetStateText(const TolvWorkFlow::String& text) override;
    bool LoadState(const TolvWorkFlow::String& path) override;
    bool SaveState(const TolvWorkFlow::String& path) override;
    bool SetEncryptionKey(const TolvWorkFlow::String& key) override;
    bool GetTypeName(TolvWorkFlow::String& out) override;
    bool Initialize(TolvWorkFlow::IWorkFlowContext* context) override;
    bool GetRequiredGlobals(TolvWorkFlow::StringArray& list) override;
    bool GetRequiredObjects(TolvWorkFlow::StringArray& list) override;
    void Release() override;

    // IWorkNode
    bool GetInstanceName(TolvWorkFlow::String& out) override;
    bool GetExitNames(TolvWorkFlow::StringArray& list) override;
    bool ExitHook(std::int32_t value) override;
    bool GetEntryNames(TolvWorkFlow::StringArray& list) override;
    bool EntryHook(std::int32_t value) override;
    bool GetAuxiliaryNames(TolvWorkFlow::StringArray& list) override;
    bool StartWork(const TolvWorkFlow::String& entry) override;
    bool IsRunning() override;
    bool StopWork() override;
    bool SetWorkListener(TolvWorkFlow::IWorkListener* listener) override;
    bool GetDefaultEntryName(TolvWorkFlow::String& out) override;
    bool Configure(TolvWorkFlow::IConfigureListener* listener) override;
    bool QueryHook() override;
    bool OptionHook(std::int32_t value) override;

private:
    ~RunCounterNode();

    struct Configuration {
        std::string instanceName;
        std::string counterName = kDefaultCounterName;
        std::vector<std::int32_t> counts;  // counts[0] is the count; empty reads 0
    };

    // One StartWork on the calling thread. The runs of a thread form a
    // chain so that Release can tell its own thread's runs (Release from
    // OnExit) from other threads' runs, which it waits for.
    struct RunScope {
        explicit RunScope(RunCounterNode& node);
        ~RunScope();
        RunCounterNode* const node;
        RunScope* const outer;
        bool released = false;
        static thread_local RunScope* innermost;
    };

    void ReportError(const std::string& message);
    Configuration Current();
    void TakeNodeLock();
    void ReleaseNodeLock();

    // Host objects. Made ones (local dictionary, logger) are owned and given
    // back in the destructor; shared ones never are.
    TolvWorkFlow::IDictionary* localDictionary_ = nullptr;
    TolvWorkFlow::ILogger* logger_ = nullptr;
    TolvWorkFlow::IDictionary* globalDictionary_ = nullptr;
    TolvWorkFlow::IFlashRenderer* globalRenderer_ = nullptr;
    TolvWorkFlow::IWorkListener* workListener_ = nullptr;

    std::mutex guard_;  // configuration_ and lastError_
    Configuration configuration_;
    std::string lastError_;

    TolvBase::Mutex* nodeLock_;  // null when no kernel mutex could be made
    bool running_ = false;
    bool stopRequested_ = false;

    std::mutex lifetime_;  // runsInProgress_, told through runsEnded_
    std::condition_variable runsEnded_;
    std::atomic<std::int32_t> runsInProgress_{0};
};

}  // namespace RunCounter
