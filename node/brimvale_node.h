// BrimvaleNode: the one work-node type this module contributes.
//
// It writes a configured list of (name, value) pairs into the host's global
// Flash renderer when entered through "start", lets the user edit that list
// in the configuration movie, and saves/loads it through a private host
// dictionary. Operations run on the calling host thread; movie commands may
// arrive on the renderer's thread (OnFlashEvent).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "framework/flash_renderer.h"
#include "framework/host_services.h"
#include "framework/mutex.h"
#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "framework/work_node.h"
#include "identity/brimvale_identity.h"
#include "node/node_configuration.h"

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

constexpr const char* kTypeName = Identity::kTypeName;
constexpr const char* kVersion = Identity::kVersion;

// A read-back announcing more pairs than this is refused: a broken movie
// must not make the host issue billions of variable reads.
constexpr std::int32_t kMaxConfiguredPairs = 10000;

// Flag i of a flag list, clamped like At. An empty list reads 0: its block
// holds no meaningful value (possibly the flags of an earlier
// configuration), and an unset flag means a literal. An index in range is
// read in place: a run asks for every pair's flags.
inline std::int32_t FlagAt(const IntArray& flags, std::int32_t index) {
    if (index >= 0 && index < flags.count) return flags.items[index];
    return flags.count == 0 ? 0 : flags.At(index);
}

// Entry i of a list, clamped like At; an index in range is read in place.
inline const String& EntryAt(const StringArray& list, std::int32_t index) {
    return index >= 0 && index < list.count ? list.items[index] : list.At(index);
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
    // When nothing else holds the configuration in force (no run, save or
    // movie on another thread), the load refills it in place; a run,
    // GetInstanceName or a movie read-back that comes meanwhile on another
    // thread waits until the load's last getter has answered. A host whose
    // dictionary getters wait for such a thread must not load the node
    // while that thread may start it.
    bool LoadState(const String& path) override;
    bool SaveState(const String& path) override;
    bool SetEncryptionKey(const String& key) override;
    bool GetTypeName(String& out) override;
    bool Initialize(IWorkFlowContext* context) override;
    bool GetRequiredGlobals(StringArray& list) override;
    bool GetRequiredObjects(StringArray& list) override;
    // Gives back what the node made and destroys it. Waits until no run of
    // the node is in progress on another thread; a run on the calling
    // thread (Release from the work listener's OnExit) ends without
    // touching the node again. A caller that holds the node lock from
    // IsRunning (answered true) without StopWork gets what StopWork does
    // first: the run's report is suppressed and the lock given back, so the
    // run can end.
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
    void OnFlashEvent(std::int32_t source, const String& command, const String& argument) override;

private:
    ~BrimvaleNode();

    // Records message as the last error and logs it under
    // "Brimvale/<instance name>/ErrorMsg". At most 999 characters are kept.
    void ReportError(const char* format, ...)
// clang knows only printf (which on MinGW it already checks as C99's);
// GCC needs gnu_printf there, since its printf means the MSVC runtime's.
#if defined(__clang__)
        __attribute__((format(printf, 2, 3)))
#elif defined(__GNUC__)
        __attribute__((format(gnu_printf, 2, 3)))
#endif
        ;

    // Run.

    // One StartWork("start") on the calling thread, from its start until it
    // returns. A run is linked into the node's runs while it is in
    // progress: in the hold of the node lock that sets the flags, and out
    // again in the one that reports the exit, so that counting it costs no
    // atomic operation of its own. Release waits for the runs of other
    // threads and tells those of its own thread that the node is gone.
    class RunScope {
    public:
        explicit RunScope(BrimvaleNode& runNode) : node(&runNode), thread(std::this_thread::get_id()) {}
        // Unlinks a run that left by an exception while linked.
        ~RunScope() {
            if (linked && !released) UnlinkAfterException();
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

        BrimvaleNode* const node;
        const std::thread::id thread;
        RunScope* next = nullptr;
        bool linked = false;
        // The configuration this run reads through the node's pin, or null
        // (then it holds a reference of its own).
        const NodeConfiguration* pinned = nullptr;
        // Set by Release on this run's thread: the node is gone, and the
        // run must not touch it again.
        bool released = false;
        // While its listener is told the exit: the run holds the node lock
        // once, a hold that Release from the listener gives back to wait.
        bool reporting = false;

    private:
        void UnlinkAfterException();
    };

    // Under the node lock (or, without one, taking lifetimeGuard_).
    void LinkRun(RunScope& run);
    void UnlinkRun(RunScope& run);
    void LinkRunHeld(RunScope& run);
    void UnlinkRunHeld(RunScope& run);
    // Tells a waiting Release that a run ended.
    void TellRelease();
    // Whether runs_ holds a run of another thread than the caller's.
    bool RunsElsewhere() const;
    // Under the node lock: the holds of it that this thread's runs keep
    // while their listener is told the exit.
    std::int32_t ReportHoldsOfThisThread() const;
    // Under the node lock: the configuration in force, pinned for run if
    // the pin is free (else null), and the pin given back, with the
    // configuration a load kept alive for it if this was its last use.
    const NodeConfiguration* Pin();
    void Unpin(RunScope& run, ConfigurationRef& unpinned);
    void TakeRetired(ConfigurationRef& unpinned);

    void DoWork(RunScope& run);
    // DoWork's pairs from first on, each looked up where flagged.
    void WritePairsFrom(const NodeConfiguration& pairs, std::int32_t first, IFlashRenderer* renderer);
    // Resolve the name or value key of the pair at position (counted from
    // 1) into out. False, reported, when the global dictionary cannot
    // answer it; a value is then left empty.
    bool LookUpName(const String& key, std::int32_t position, String& out);
    bool LookUpValue(const String& key, std::int32_t position, String& out);
    // Unlinks run in the same hold of the node lock; afterwards the run
    // must not touch the node (a Release on another thread may destroy it
    // as soon as the lock is given back).
    void ReportExit(const String& exitName, RunScope& run);
    void TakeNodeLock() {
        if (nodeLock_ != nullptr) nodeLock_->Lock(nullptr);
    }
    void ReleaseNodeLock() {
        if (nodeLock_ != nullptr) nodeLock_->Unlock();
    }

    // The configuration in force, and its replacement by a whole new one.
    // Both wait while a load refills the configuration in force in place
    // (see TakeForRefill), except on the loading thread itself.
    ConfigurationRef CurrentConfiguration();
    // Counts its literal pairs first (it is not yet shared).
    void Publish(std::shared_ptr<NodeConfiguration> configuration);
    // For a load: the configuration in force, to be refilled in place, when
    // nothing but the node holds it (no run, save or movie has it); null
    // otherwise. Until EndRefill it is unpublished: a run that starts
    // meanwhile reads it through a reference, and CurrentConfiguration
    // waits for the refill. A load refilled in place needs no memory that
    // the last one did not, so a node's second load does not meet memory
    // new to the process.
    std::shared_ptr<NodeConfiguration> TakeForRefill();
    // Publishes the refilled configuration again (counted, marked, and its
    // texts past the lists' ends cleared if it holds secrets) and lets the
    // waiting readers go on.
    void EndRefill(std::shared_ptr<NodeConfiguration> refilled);
    // Under configurationGuard_: waits while another thread refills.
    void AwaitRefill(std::unique_lock<std::mutex>& guard);
    // Under configurationGuard_: configuration (or null) becomes what
    // published_ says, and then the pin is read, ordered against Pin.
    const NodeConfiguration* PublishThenReadPin(const NodeConfiguration* configuration);
    // For a load: the spare, its lists emptied (every field is written
    // before it is published), or a new empty configuration.
    std::shared_ptr<NodeConfiguration> TakeSpare();
    // After a load's Publish: keeps replaced as the spare when nothing else
    // holds it, its texts cleared if it holds secrets (otherwise its last
    // holder frees it, which wipes them).
    void KeepAsSpare(ConfigurationRef replaced);

    // Configuration user interface.
    // False (reported) when the file system refused the write.
    bool WriteConfigMovie();
    // The object's last error, or "no reason given".
    static String HostError(TolvWorkFlow::IWorkFlowObject& object);
    void PopulateMovie();
    void ReadBackConfiguration();
    bool ValidateConfiguration(const String& instanceName);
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
    // Read by movie events on the renderer's thread.
    std::atomic<IConfigureListener*> configureListener_;

    String lastError_;
    // The instance name and the pairs; never changed once published (see
    // NodeConfiguration).
    ConfigurationRef configuration_;
    // The configuration a load replaced, once nothing else held it: the
    // next load fills its lists again instead of making new ones, so that
    // a later load costs no more than the first (which frees nothing).
    // Never published while kept here; guarded like configuration_.
    std::shared_ptr<NodeConfiguration> spare_;

    // A run reads the configuration without a reference of its own while
    // it holds the node's one pin: published_ mirrors configuration_ (set
    // under configurationGuard_; null while a load refills it in place,
    // when a starting run takes the reference road), pinned_ is what the pinning run reads
    // (set under the node lock). A load that replaces the pinned
    // configuration keeps it in retired_ (guarded like configuration_)
    // until the pin is given back or the next load, so at most one
    // replaced configuration outlives its replacement for the pin's sake.
    // Runs that find the pin taken (several threads running the node at
    // once) take a reference as before.
    // The pin and a load's look at it pair a store with a later load on
    // each side: with asymmetricPin_ the run's side has only a compiler
    // barrier and the load pays with a process-wide one; otherwise both
    // are sequentially consistent.
    std::atomic<const NodeConfiguration*> published_;
    std::atomic<const NodeConfiguration*> pinned_;
    const bool asymmetricPin_;
    bool pinTaken_;
    ConfigurationRef retired_;
    std::atomic<bool> retiredKept_;

    bool running_;
    bool stopRequested_;
    String validationMessage_;
    // Null when the kernel mutex could not be made. What Mutex::Create
    // makes, held as such so that its calls are direct.
    TolvBase::WIN32_Mutex* nodeLock_;
    // The thread that holds the node lock from IsRunning (answered true)
    // until StopWork, and how many times; changed only by that thread while
    // it holds the lock, read by Release to tell whether it owes a StopWork.
    std::atomic<std::thread::id> stopHolder_;
    std::int32_t stopHolds_;
    // Whether the local dictionary holds a key (SetEncryptionKey accepted a
    // text that is not empty): what the node loads or is given then is
    // secret (see NodeConfiguration::holdsSecrets).
    std::atomic<bool> keyed_;

    // Guards configuration_ (the reference, not what it refers to) and the
    // last error, which calls on the renderer's thread also write. Held only
    // to copy or swap the reference or the text, never across a host call.
    std::mutex configurationGuard_;
    // The thread refilling the configuration in force, or none; guarded by
    // configurationGuard_. refilled_ is told when the refill ends.
    std::thread::id refiller_;
    std::condition_variable refilled_;

    // The runs in progress, innermost first, and whether a Release waits
    // for them to end; both guarded by the node lock (by lifetimeGuard_
    // when there is none). A run that ends while Release waits tells
    // runsEnded_ under lifetimeGuard_.
    RunScope* runs_;
    bool releaseWaits_;
    std::mutex lifetimeGuard_;
    std::condition_variable runsEnded_;
};

}  // namespace Brimvale
