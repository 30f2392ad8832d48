// BrimvaleNode: the one work-node type this module contributes.
//
// It writes a configured list of (name, value) pairs into the host's global
// Flash renderer when entered through "start", lets the user edit that list
// in the configuration movie, and saves/loads it through a private host
// dictionary. Operations run on the calling host thread; movie commands may
// arrive on the renderer's thread (OnFlashEvent).
#pragma once

#include <cstdint>
#include <mutex>

#include "framework/flash_renderer.h"
#include "framework/host_services.h"
#include "framework/mutex.h"
#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "framework/work_node.h"

namespace Brimvale {

using TolvWorkFlow::IConfigureListener;
using TolvWorkFlow::IDictionary;
using TolvWorkFlow::IFileSystem;
using TolvWorkFlow::IFlashEventListener;
using TolvWorkFlow::IFlashRenderer;
using TolvWorkFlow::ILogger;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::IWorkFlowContext;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::IWorkListener;
using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

constexpr const char* kTypeName = "Brimvale";
constexpr const char* kVersion = "2.0.0.0";

// A read-back announcing more pairs than this is refused: a broken movie
// must not make the host issue billions of variable reads.
constexpr std::int32_t kMaxConfiguredPairs = 10000;

// Flag i of a flag list, clamped like At. An empty list reads 0: its block
// holds no meaningful value (possibly the flags of an earlier
// configuration), and an unset flag means a literal.
inline std::int32_t FlagAt(const IntArray& flags, std::int32_t index) {
    return flags.count == 0 ? 0 : flags.At(index);
}

// A new host object of type through the context, as interface Interface;
// null when none can be made. An object that does not answer the interface
// is given back at once, so the caller owns exactly what it is answered.
template <class Interface>
Interface* MakeHostObject(IWorkFlowContext* context, const char* type, const char* interfaceName) {
    if (context == nullptr) return nullptr;
    IWorkFlowObject* made = context->CreateObject(String(type));
    if (made == nullptr) return nullptr;
    Interface* answer = static_cast<Interface*>(made->GetInterface(String(interfaceName)));
    if (answer == nullptr) made->Release();
    return answer;
}

// The host's shared object of type, as interface Interface; null when there
// is none. Shared objects are never given back, whatever they answer.
template <class Interface>
Interface* FetchGlobalObject(IWorkFlowContext* context, const char* type, const char* interfaceName) {
    if (context == nullptr) return nullptr;
    IWorkFlowObject* shared = context->GetGlobalObject(String(type));
    if (shared == nullptr) return nullptr;
    return static_cast<Interface*>(shared->GetInterface(String(interfaceName)));
}

class BrimvaleNode final : public IWorkNode, public IFlashEventListener {
public:
    BrimvaleNode();
    BrimvaleNode(const BrimvaleNode&) = delete;
    BrimvaleNode& operator=(const BrimvaleNode&) = delete;

    // IWorkFlowObject
    IWorkFlowObject* GetInterface(const String& name) override;
    bool GetVersion(String& out) override;
    bool GetLastError(String& out) override;
    bool ResetState() override;
    bool SetStateValue(std::int32_t value) override;
    bool SetStateText(const String& text) override;
    bool LoadState(const String& path) override;
    bool SaveState(const String& path) override;
    bool SetEncryptionKey(const String& key) override;
    bool GetTypeName(String& out) override;
    bool Initialize(IWorkFlowContext* context) override;
    bool GetRequiredGlobals(StringArray& list) override;
    bool GetRequiredObjects(StringArray& list) override;
    // Gives back what the node made and destroys it. Waits while another
    // thread holds the node lock (a run reporting its exit). Must not be
    // called while a run is still writing pairs on another thread.
    void Release() override;

    // IWorkNode
    bool GetInstanceName(String& out) override;
    bool GetExitNames(StringArray& list) override;
    bool ExitHook(std::int32_t value) override;
    bool GetEntryNames(StringArray& list) override;
    bool EntryHook(std::int32_t value) override;
    bool GetAuxiliaryNames(StringArray& list) override;
    bool StartWork(const String& entry) override;
    bool IsRunning() override;
    bool StopWork() override;
    bool SetWorkListener(IWorkListener* listener) override;
    bool GetDefaultEntryName(String& out) override;
    bool Configure(IConfigureListener* listener) override;
    bool QueryHook() override;
    bool OptionHook(std::int32_t value) override;

    // IFlashEventListener
    void OnFlashEvent(std::int32_t source, const String& command,
                      const String& argument) override;

private:
    ~BrimvaleNode();

    // Records message as the last error and logs it under
    // "Brimvale/<instance name>/ErrorMsg". At most 999 characters are kept.
    void ReportError(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(gnu_printf, 2, 3)))
#endif
        ;

    // Run.
    void DoWork();
    void ReportExit(String exitName);
    void TakeNodeLock();
    void ReleaseNodeLock();

    // Configuration user interface.
    void WriteConfigMovie();
    void PopulateMovie();
    void ReadBackConfiguration();
    bool ValidateConfiguration();
    void ShowValidationMessage();

    // Host objects: made ones are owned and given back in the destructor.
    IWorkFlowContext* context_;
    IDictionary* localDictionary_;
    IDictionary* globalDictionary_;
    ILogger* logger_;
    IFileSystem* fileSystem_;
    IFlashRenderer* configRenderer_;
    IFlashRenderer* globalRenderer_;
    IWorkListener* workListener_;
    IConfigureListener* configureListener_;

    String lastError_;
    String instanceName_;
    // The pairs: entry i of the four lists is pair i; the count of
    // variableNames_ is the number of pairs.
    StringArray variableNames_;
    IntArray variableInDictionary_;
    StringArray values_;
    IntArray valueInDictionary_;

    bool running_;
    bool stopRequested_;
    String validationMessage_;
    TolvBase::Mutex* nodeLock_;  // null when the kernel mutex could not be made

    // Keeps a run from reading the pairs while a load or a read-back rewrites
    // them (those may come from other threads), and guards the instance name
    // and the last error, which a read-back on the renderer's thread writes.
    // A run holds it only while it copies one pair's entries; it is never
    // held across a call to the renderer or the logger.
    std::mutex configurationGuard_;
};

}  // namespace Brimvale
