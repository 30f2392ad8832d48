// Helpers shared by the checks: a node driven with every call recorded, the
// Brimvale configuration as dictionary entries, and a ready world.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/work_node.h"
#include "validator/recording_host/host_objects.h"
#include "validator/validation.h"

namespace TolvValidate {

// The five configuration entries of a Brimvale node.
constexpr const char* kInstanceNameKey = "/WorkNodes/Brimvale/InstanceName";
constexpr const char* kVariableKey = "/WorkNodes/Brimvale/FlashVariable";
constexpr const char* kVariableInDictKey = "/WorkNodes/Brimvale/FlashVariableInDict";
constexpr const char* kValueKey = "/WorkNodes/Brimvale/Value";
constexpr const char* kValueInDictKey = "/WorkNodes/Brimvale/ValueInDict";

struct Configuration {
    std::string instanceName;
    std::vector<std::string> names;
    std::vector<std::int32_t> nameFlags;
    std::vector<std::string> values;
    std::vector<std::int32_t> valueFlags;
    bool operator==(const Configuration& other) const;
    bool operator!=(const Configuration& other) const { return !(*this == other); }
    std::string Describe() const;
};

DictionaryContent ToEntries(const Configuration& configuration);
// False when an entry is missing or of another kind.
bool FromEntries(const DictionaryContent& entries, Configuration& configuration);

// Random texts for names, values and keys: letters, digits, blanks and the
// characters that break careless formatting (%, quotes, backslash).
std::string RandomText(TestRun& t, int shortest, int longest);

// True where the C library tells the heap's bytes in use; otherwise the
// check is skipped and this answers false.
bool HeapCanBeMeasured(TestRun& t);

// A node of one type with its calls recorded as "node".
class Node {
public:
    Node(TestRun& t, HostWorld& world, TolvWorkFlow::IFactoryObjectCreator* creator);
    // Releases the node unless the check already did.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    explicit operator bool() const { return node_ != nullptr; }
    TolvWorkFlow::IWorkNode* operator->() { return node_; }
    TolvWorkFlow::IWorkNode* get() { return node_; }

    bool Initialize(TolvWorkFlow::IWorkFlowContext* context);
    void Release();
    // The node already gone (a check released it another way).
    void Forget() { node_ = nullptr; }
    bool StartWork(const std::string& entry);
    bool LoadState(const std::string& path);
    bool SaveState(const std::string& path);
    bool Configure(TolvWorkFlow::IConfigureListener* listener);
    std::string LastError();
    std::string InstanceName();

    // Loads configuration through the world's dictionary "file" path.
    bool Load(const Configuration& configuration, const std::string& path = "validator/config");
    // The configuration as the node saves it; false (check failed) when the
    // save fails or misses an entry.
    bool Saved(Configuration& configuration);

    // A made local dictionary the node received (the first), or null.
    MemoryDictionary* LocalDictionary();

private:
    TestRun& t_;
    HostWorld& world_;
    TolvWorkFlow::IWorkNode* node_ = nullptr;
    int saves_ = 0;
};

// Records one call the validator makes on the node.
void RecordNodeCall(HostWorld& world, const std::string& operation, const std::string& arguments,
                    const std::string& answer);

}  // namespace TolvValidate
