// HostObject: the IWorkFlowObject part shared by every reference host object.
//
// A host object is either made for a caller (CreateObject: Release destroys
// it) or shared (GetGlobalObject: the context owns it and Release does
// nothing). GetInterface answers the object for its one interface name.
// Operations that make no sense for an object (LoadState on a logger...)
// answer false and leave a last error saying so.
#pragma once

#include <string>

#include "framework/host_services.h"
#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "framework/work_flow_object.h"

namespace TolvHost {

using TolvWorkFlow::IWorkFlowContext;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

// The version every reference host object answers.
constexpr const char* kHostVersion = "1.0.0";

enum class Ownership { kMade, kShared };

template <class Interface>
class HostObject : public Interface {
public:
    HostObject(const char* typeName, const char* interfaceName, Ownership ownership)
        : typeName_(typeName), interfaceName_(interfaceName), ownership_(ownership) {}
    virtual ~HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    IWorkFlowObject* GetInterface(const String& name) override {
        return (name.text != nullptr && interfaceName_ == name.text) ? this : nullptr;
    }
    bool GetVersion(String& out) override {
        out = kHostVersion;
        return true;
    }
    bool GetLastError(String& out) override {
        out = lastError_.c_str();
        return true;
    }
    bool ResetState() override { return true; }
    bool SetStateValue(std::int32_t) override { return true; }
    bool SetStateText(const String&) override { return true; }
    bool LoadState(const String&) override { return Unsupported("LoadState"); }
    bool SaveState(const String&) override { return Unsupported("SaveState"); }
    bool SetEncryptionKey(const String&) override { return Unsupported("SetEncryptionKey"); }
    bool GetTypeName(String& out) override {
        out = typeName_;
        return true;
    }
    bool Initialize(IWorkFlowContext* context) override {
        context_ = context;
        return true;
    }
    bool GetRequiredGlobals(StringArray& list) override {
        list.RemoveAll();
        return true;
    }
    bool GetRequiredObjects(StringArray& list) override {
        list.RemoveAll();
        return true;
    }
    void Release() override {
        if (ownership_ == Ownership::kMade) delete this;
    }

    bool IsShared() const { return ownership_ == Ownership::kShared; }
    const std::string& LastError() const { return lastError_; }

protected:
    void SetLastError(std::string text) { lastError_ = std::move(text); }
    IWorkFlowContext* Context() const { return context_; }

private:
    bool Unsupported(const char* operation) {
        lastError_ = std::string(typeName_) + " does not support " + operation;
        return false;
    }

    const char* typeName_;
    std::string interfaceName_;
    Ownership ownership_;
    std::string lastError_;
    IWorkFlowContext* context_ = nullptr;
};

}  // namespace TolvHost
