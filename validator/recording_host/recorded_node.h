// A node driven through the recording host: each call made on it is
// recorded as "node" in the world's log, and a whole configuration is
// loaded into it or read back from it through the world's dictionary
// files. The node stays the caller's: only Release gives it back.
//
// Calls come from one thread at a time, like a host's; an unexpected
// answer (a refused load or save) is handed to fail, on that thread.
#pragma once

#include <functional>
#include <string>

#include "framework/work_node.h"
#include "validator/recording_host/configuration_entries.h"
#include "validator/recording_host/host_objects.h"

namespace TolvValidate {

class RecordedNode {
public:
    using Failure = std::function<void(const std::string& reason)>;

    RecordedNode(HostWorld& world, TolvWorkFlow::IWorkNode* node, Failure fail);
    RecordedNode(const RecordedNode&) = delete;
    RecordedNode& operator=(const RecordedNode&) = delete;

    explicit operator bool() const { return node_ != nullptr; }
    TolvWorkFlow::IWorkNode* operator->() { return node_; }
    TolvWorkFlow::IWorkNode* get() { return node_; }

    bool Initialize(TolvWorkFlow::IWorkFlowContext* context);
    // Gives the node back (once; later calls do nothing).
    void Release();
    // The node already gone (given back another way).
    void Forget() { node_ = nullptr; }
    bool StartWork(const std::string& entry);
    bool LoadState(const std::string& path);
    bool SaveState(const std::string& path);
    bool Configure(TolvWorkFlow::IConfigureListener* listener);
    std::string LastError();
    std::string InstanceName();

    // Loads configuration through the world's dictionary file path.
    bool Load(const Configuration& configuration, const std::string& path = "validator/config");
    // The configuration as the node saves it; false (failed) when the save
    // fails or misses an entry.
    bool Saved(Configuration& configuration);

    // The first local dictionary made for a node of this world, or null.
    MemoryDictionary* LocalDictionary();

protected:
    HostWorld& world_;
    TolvWorkFlow::IWorkNode* node_;
    Failure fail_;

private:
    int saves_ = 0;
};

// Records one call the host makes on a node.
void RecordNodeCall(HostWorld& world, const std::string& operation, const std::string& arguments,
                    const std::string& answer);

}  // namespace TolvValidate
