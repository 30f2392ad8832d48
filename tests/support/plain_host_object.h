// A host object that answers every IWorkFlowObject operation plainly, for
// tests that need a host object and care about one or two of its calls:
// GetInterface answers itself for its own interface name only, the state
// operations succeed without doing anything, and Release only notes that
// it happened (the test owns the object).
#pragma once

#include <cstdint>

#include "framework/value_arrays.h"
#include "framework/work_flow_object.h"

namespace TolvTesting {

template <class Interface>
class PlainHostObject : public Interface {
public:
    explicit PlainHostObject(const char* interfaceName) : interfaceName_(interfaceName) {}
    virtual ~PlainHostObject() = default;
    TolvWorkFlow::IWorkFlowObject* GetInterface(const TolvWorkFlow::String& name) override {
        return name == interfaceName_ ? this : nullptr;
    }
    bool GetVersion(TolvWorkFlow::String& out) override { return (out = "1"), true; }
    bool GetLastError(TolvWorkFlow::String& out) override { return (out = ""), true; }
    bool ResetState() override { return true; }
    bool SetStateValue(std::int32_t) override { return true; }
    bool SetStateText(const TolvWorkFlow::String&) override { return true; }
    bool LoadState(const TolvWorkFlow::String&) override { return false; }
    bool SaveState(const TolvWorkFlow::String&) override { return false; }
    bool SetEncryptionKey(const TolvWorkFlow::String&) override { return true; }
    bool GetTypeName(TolvWorkFlow::String& out) override { return (out = interfaceName_), true; }
    bool Initialize(TolvWorkFlow::IWorkFlowContext*) override { return true; }
    bool GetRequiredGlobals(TolvWorkFlow::StringArray& list) override { return list.RemoveAll(), true; }
    bool GetRequiredObjects(TolvWorkFlow::StringArray& list) override { return list.RemoveAll(), true; }
    void Release() override { released = true; }
    bool released = false;

private:
    const char* interfaceName_;
};

}  // namespace TolvTesting
