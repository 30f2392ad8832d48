/*
 * Runs a named entry that advances a counter, publishes it and tells a listener, with settings
 * moved in and out through a dictionary the node owns. Initialize gathers the host objects the
 * other methods use, so it comes first; LoadState then swaps in a configuration that StartWork
 * advances and SaveState writes. Three locks divide the state: guard_ covers the configuration and
 * last error, the node lock covers the running and stop flags, and lifetime_ covers changes to the
 * number of runs in progress. Release waits on that number for runs of other threads before it
 * deletes the node.
 */
#include "run_counter_node.h"

#include <climits>
#include <initializer_list>

namespace RunCounter {

using TolvWorkFlow::IConfigureListener;
using TolvWorkFlow::IDictionary;
using TolvWorkFlow::IFlashRenderer;
using TolvWorkFlow::ILogger;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::IWorkFlowContext;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::IWorkListener;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

namespace {

void FillNames(StringArray& list, std::initializer_list<const char*> names) {
    // Emptied first, so names the caller's list already held do not mix with the answer.
    list.RemoveAll();
    for (const char* name : names) list.Append(String(name));
}

// A new host object as Interface, or null. One that does not answer the
// interface is given back at once: the node owns exactly what it keeps.
template <class Interface>
Interface* MakeObject(IWorkFlowContext* context, const char* type, const char* interfaceName) {
    if (context == nullptr) return nullptr;
    IWorkFlowObject* made = context->CreateObject(String(type));
    if (made == nullptr) return nullptr;
    // static_cast checks nothing at run time: interfaceName must be the name that belongs to
    // Interface.
    auto* answer = static_cast<Interface*>(made->GetInterface(String(interfaceName)));
    if (answer == nullptr) made->Release();
    return answer;
}

// The host's shared object as Interface, or null; never given back.
template <class Interface>
Interface* SharedObject(IWorkFlowContext* context, const char* type, const char* interfaceName) {
    if (context == nullptr) return nullptr;
    IWorkFlowObject* shared = context->GetGlobalObject(String(type));
    if (shared == nullptr) return nullptr;
    return static_cast<Interface*>(shared->GetInterface(String(interfaceName)));
}

}  // namespace

// Head of the calling thread's chain of runs; null while the thread is in no StartWork.
thread_local RunCounterNode::RunScope* RunCounterNode::RunScope::innermost = nullptr;

// outer takes the old head before the body replaces it. Counting under lifetime_ keeps the number
// from changing between Release's check and its marking of the runs.
RunCounterNode::RunScope::RunScope(RunCounterNode& runNode) : node(&runNode), outer(innermost) {
    std::lock_guard<std::mutex> hold(node->lifetime_);
    node->runsInProgress_.fetch_add(1);
    innermost = this;
}

RunCounterNode::RunScope::~RunScope() {
    // The chain belongs to the thread, not the node, so it is unlinked even when the node is gone;
    // otherwise innermost would point at a dead stack object.
    innermost = outer;
    if (released) return;  // the node is gone
    std::lock_guard<std::mutex> hold(node->lifetime_);
    node->runsInProgress_.fetch_sub(1);
    // Notified with the lock still held: Release cannot wake, go on and delete the node while
    // notify_all is using runsEnded_.
    node->runsEnded_.notify_all();
}

RunCounterNode::RunCounterNode() : nodeLock_(TolvBase::Mutex::Create()) {}

RunCounterNode::~RunCounterNode() {
    if (localDictionary_ != nullptr) localDictionary_->Release();
    if (logger_ != nullptr) logger_->Release();
    delete nodeLock_;
}

IWorkFlowObject* RunCounterNode::GetInterface(const String& name) {
    if (name == "IWorkNode") return static_cast<IWorkNode*>(this);
    return nullptr;
}

bool RunCounterNode::GetVersion(String& out) {
    out = kVersion;
    return true;
}

// Gives the latest reported message. A later success does not clear it, so it tells what failed
// last, not whether the last call failed.
bool RunCounterNode::GetLastError(String& out) {
    std::lock_guard<std::mutex> hold(guard_);
    out = lastError_.c_str();
    return true;
}

// The state hooks belong to the private dictionary; without one (before
// Initialize) they still answer true.
bool RunCounterNode::ResetState() {
    if (localDictionary_ != nullptr) localDictionary_->ResetState();
    return true;
}

bool RunCounterNode::SetStateValue(std::int32_t value) {
    if (localDictionary_ != nullptr) localDictionary_->SetStateValue(value);
    return true;
}

bool RunCounterNode::SetStateText(const String& text) {
    if (localDictionary_ != nullptr) localDictionary_->SetStateText(text);
    return true;
}

bool RunCounterNode::LoadState(const String& path) {
    if (localDictionary_ == nullptr) {
        ReportError("no local dictionary to load the configuration with");
        return false;
    }
    if (!localDictionary_->LoadState(path)) {
        ReportError(std::string("cannot load the configuration from ") + path.text);
        return false;
    }
    // A file replaces the whole configuration: what it lacks takes the
    // defaults, nothing of an earlier file stays.
    Configuration loaded;
    String text;
    if (localDictionary_->GetString(String(kInstanceNameKey), text)) loaded.instanceName = text.text;
    if (localDictionary_->GetString(String(kCounterNameKey), text)) loaded.counterName = text.text;
    IntArray counts(4, 4);
    if (localDictionary_->GetIntList(String(kCountKey), counts)) {
        // Copies the whole list: [41, 7] gives a count of 41 and keeps the 7. An empty list leaves
        // counts empty, which the next run treats as 0.
        loaded.counts.assign(counts.items, counts.items + counts.count);
    }
    localDictionary_->EndStateTransfer();
    // Locked only for the swap. A run that counted while the file was being read has its increment
    // replaced by the loaded count.
    std::lock_guard<std::mutex> hold(guard_);
    configuration_ = std::move(loaded);
    return true;
}

bool RunCounterNode::SaveState(const String& path) {
    if (localDictionary_ == nullptr) {
        ReportError("no local dictionary to save the configuration with");
        return false;
    }
    // Works on a copy, so a run on another thread can go on counting during the save; the file
    // gets the count as it stood here.
    const Configuration saved = Current();
    // The extra 1 keeps this argument above zero when counts is empty.
    IntArray counts(static_cast<std::int32_t>(saved.counts.size()) + 1, 4);
    for (std::int32_t count : saved.counts) counts.Append(count);
    localDictionary_->SetString(String(kInstanceNameKey), String(saved.instanceName.c_str()));
    localDictionary_->SetString(String(kCounterNameKey), String(saved.counterName.c_str()));
    localDictionary_->SetIntList(String(kCountKey), counts);
    if (!localDictionary_->SaveState(path)) {
        ReportError(std::string("cannot save the configuration to ") + path.text);
        return false;
    }
    localDictionary_->EndStateTransfer();
    return true;
}

// The key goes to the private dictionary and nowhere else (never logged).
bool RunCounterNode::SetEncryptionKey(const String& key) {
    if (localDictionary_ == nullptr) {
        ReportError("no local dictionary to take the key");
        return false;
    }
    const bool accepted = localDictionary_->SetEncryptionKey(key);
    if (!accepted) ReportError("the local dictionary refused the key");
    return accepted;
}

bool RunCounterNode::GetTypeName(String& out) {
    out = kTypeName;
    return true;
}

// Answers true whatever is missing (also without a context): each object
// that cannot be had is reported, and a later Initialize acquires only what
// is still missing.
bool RunCounterNode::Initialize(IWorkFlowContext* context) {
    if (context == nullptr) {
        ReportError("Initialize without a host context");
        return true;
    }
    // Made before the logger, so on a first Initialize a failure here reaches only the last error;
    // failures after the logger exists are logged too.
    if (localDictionary_ == nullptr) {
        localDictionary_ =
            MakeObject<IDictionary>(context, TolvWorkFlow::kDictionaryType, TolvWorkFlow::kDictionaryInterface);
        if (localDictionary_ == nullptr) ReportError("cannot make a local dictionary");
    }
    if (logger_ == nullptr) {
        logger_ = MakeObject<ILogger>(context, TolvWorkFlow::kLoggerType, TolvWorkFlow::kLoggerInterface);
        if (logger_ != nullptr) {
            logger_->SetLogPath("/RunCounter");
        } else {
            ReportError("cannot make a logger");
        }
    }
    // Shared objects are optional to a run: StartWork skips whichever is null and still counts.
    if (globalDictionary_ == nullptr) {
        globalDictionary_ =
            SharedObject<IDictionary>(context, TolvWorkFlow::kDictionaryType, TolvWorkFlow::kDictionaryInterface);
        if (globalDictionary_ == nullptr) ReportError("no global dictionary");
    }
    if (globalRenderer_ == nullptr) {
        globalRenderer_ = SharedObject<IFlashRenderer>(context, TolvWorkFlow::kFlashRendererType,
                                                       TolvWorkFlow::kFlashRendererInterface);
        if (globalRenderer_ == nullptr) ReportError("no global Flash renderer");
    }
    return true;
}

// Names the types Initialize takes with SharedObject; the two have to be changed together.
bool RunCounterNode::GetRequiredGlobals(StringArray& list) {
    FillNames(list, {TolvWorkFlow::kDictionaryType, TolvWorkFlow::kFlashRendererType});
    return true;
}

// Names the types Initialize makes with MakeObject. The dictionary is in both lists because the
// node uses a private one and the shared one.
bool RunCounterNode::GetRequiredObjects(StringArray& list) {
    FillNames(list, {TolvWorkFlow::kDictionaryType, TolvWorkFlow::kLoggerType});
    return true;
}

void RunCounterNode::Release() {
    {
        std::unique_lock<std::mutex> hold(lifetime_);
        // Counts the runs of this node that the calling thread is inside, as when OnExit calls
        // Release. With one such run and one on another thread the total is 2 against 1, so the
        // wait lasts until the other run ends.
        std::int32_t ownRuns = 0;
        for (RunScope* run = RunScope::innermost; run != nullptr; run = run->outer) {
            if (run->node == this) ++ownRuns;
        }
        // Other threads' runs still use the node; this thread's cannot end
        // first, so they are told the node is gone instead.
        runsEnded_.wait(hold, [&] { return runsInProgress_.load() == ownRuns; });
        // Marked before the delete: StartWork and ~RunScope read the flag from the stack, the only
        // place still valid for them afterwards.
        for (RunScope* run = RunScope::innermost; run != nullptr; run = run->outer) {
            if (run->node == this) run->released = true;
        }
    }
    // Outside the inner block, so lifetime_ is unlocked before the destructor destroys it.
    delete this;
}

bool RunCounterNode::GetInstanceName(String& out) {
    out = Current().instanceName.c_str();
    return true;
}

bool RunCounterNode::GetExitNames(StringArray& list) {
    FillNames(list, {"done"});
    return true;
}

bool RunCounterNode::ExitHook(std::int32_t) { return true; }

bool RunCounterNode::GetEntryNames(StringArray& list) {
    FillNames(list, {"start"});
    return true;
}

bool RunCounterNode::EntryHook(std::int32_t) { return true; }

bool RunCounterNode::GetAuxiliaryNames(StringArray& list) {
    list.RemoveAll();
    return true;
}

// Counts one run and reports it. The node lock is taken twice, briefly at the start and again for
// the exit, so between the two another thread can get in with IsRunning and StopWork. A run
// stopped that way has still counted and written its number; it only leaves without OnExit, and
// the answer is true all the same.
bool RunCounterNode::StartWork(const String& entry) {
    // Any other entry touches nothing, also not a run on another thread.
    if (!(entry == "start")) return false;
    RunScope run(*this);
    TakeNodeLock();
    stopRequested_ = false;
    running_ = true;
    ReleaseNodeLock();

    std::string name;
    String count;
    {
        std::lock_guard<std::mutex> hold(guard_);
        std::vector<std::int32_t>& counts = configuration_.counts;
        if (counts.empty()) counts.push_back(0);
        // Stays at INT32_MAX instead of overflowing. A loaded 41 becomes 42 and is written as
        // "42"; an empty list becomes [0], then [1].
        if (counts[0] < INT32_MAX) ++counts[0];
        count.Format("%d", counts[0]);
        // Name and number are taken under one lock, so a load on another thread cannot pair the
        // old name with the new count. The host calls below use these copies without guard_.
        name = configuration_.counterName;
    }
    const String variable(name.c_str());
    if (globalRenderer_ != nullptr) globalRenderer_->PutVariable(variable, count);
    if (globalDictionary_ != nullptr) globalDictionary_->SetString(variable, count);

    // A caller that gets the lock before this line can still stop the run; one that comes later
    // waits until OnExit has returned and then finds running_ false.
    TakeNodeLock();
    if (!stopRequested_ && workListener_ != nullptr) {
        workListener_->OnExit(this, String("done"));
        // After a Release from OnExit the members no longer exist, so neither running_ nor the
        // node lock may be touched; run itself lives on this stack.
        if (run.released) return true;  // the listener gave the node back
    }
    running_ = false;
    ReleaseNodeLock();
    return true;
}

// An answer of true obliges the caller to call StopWork, which gives the lock back; until then the
// run cannot reach its exit. An answer of false leaves nothing to undo.
bool RunCounterNode::IsRunning() {
    TakeNodeLock();
    const bool running = running_ && runsInProgress_.load() > 0;
    if (!running) ReleaseNodeLock();
    return running;  // true: the lock stays taken until StopWork
}

// Takes no lock itself: it relies on the one IsRunning kept, and sets both flags before giving it
// back so that StartWork sees the stop when it gets in.
bool RunCounterNode::StopWork() {
    stopRequested_ = true;
    running_ = false;
    ReleaseNodeLock();
    return true;
}

// The listener is not owned. With null, runs still count and write but report no exit.
bool RunCounterNode::SetWorkListener(IWorkListener* listener) {
    workListener_ = listener;
    return true;
}

bool RunCounterNode::GetDefaultEntryName(String& out) {
    out = "start";
    return true;
}

// The counter has no configuration window: its node file is written with
// `tolv new --type RunCounter`.
bool RunCounterNode::Configure(IConfigureListener*) {
    ReportError("RunCounter has no configuration window");
    return false;
}

bool RunCounterNode::QueryHook() { return true; }

bool RunCounterNode::OptionHook(std::int32_t) { return true; }

// Must not be called with guard_ held: Current and the last lines both take it, and std::mutex
// cannot be taken twice by one thread. An instance named "Visit counter" logs under
// "RunCounter/Visit counter/ErrorMsg".
void RunCounterNode::ReportError(const std::string& message) {
    std::string key = std::string(kTypeName) + "/" + Current().instanceName + "/ErrorMsg";
    if (logger_ != nullptr) logger_->LogError(key.c_str(), message.c_str());
    std::lock_guard<std::mutex> hold(guard_);
    lastError_ = message;
}

// Returns a copy, so callers can read it and call the host after guard_ is given back.
RunCounterNode::Configuration RunCounterNode::Current() {
    std::lock_guard<std::mutex> hold(guard_);
    return configuration_;
}

// Without a kernel mutex this does nothing, and runs go on without the exclusion.
void RunCounterNode::TakeNodeLock() {
    if (nodeLock_ != nullptr) nodeLock_->Lock(nullptr);
}

void RunCounterNode::ReleaseNodeLock() {
    if (nodeLock_ != nullptr) nodeLock_->Unlock();
}

}  // namespace RunCounter
