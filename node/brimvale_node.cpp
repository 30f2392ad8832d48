// The node object: construction, host objects, fixed answers, errors and
// destruction. Persistence, the run and configuration live beside it.
#include "node/brimvale_node.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace Brimvale {

namespace {

constexpr int kMessageBufferSize = 1000;

// Replaces a host-owned list's content with the given names.
void FillNames(StringArray& list, std::initializer_list<const char*> names) {
    list.RemoveAll();
    for (const char* name : names) list.Append(String(name));
}

// After a shared_ptr answered a count of one, before the configuration is
// written: the count is read relaxed, and this orders the last other
// holder's reads of it (before its release of the count) before the
// writes. The thread sanitizer models no fences (and warns of them); it
// sees the count's own operations.
void AfterLastOtherHolder() {
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

}  // namespace

BrimvaleNode::BrimvaleNode()
    : context_(nullptr),
      localDictionary_(nullptr),
      globalDictionary_(nullptr),
      logger_(nullptr),
      fileSystem_(nullptr),
      configRenderer_(nullptr),
      globalRenderer_(nullptr),
      workListener_(nullptr),
      configureListener_(nullptr),
      configuration_(std::make_shared<const NodeConfiguration>()),
      published_(configuration_.get()),
      pinned_(nullptr),
      asymmetricPin_(Win32::ProcessWriteBuffersFlushable()),
      pinTaken_(false),
      retiredKept_(false),
      running_(false),
      stopRequested_(false),
      // Without a kernel mutex the node still works, unguarded.
      nodeLock_(static_cast<TolvBase::WIN32_Mutex*>(TolvBase::Mutex::Create())),
      stopHolder_(std::thread::id()),
      stopHolds_(0),
      keyed_(false),
      runs_(nullptr),
      releaseWaits_(false) {}

BrimvaleNode::~BrimvaleNode() {
    // Host objects first, so they are given back even if the lock fails.
    if (localDictionary_ != nullptr) {
        localDictionary_->Release();
        localDictionary_ = nullptr;
    }
    if (fileSystem_ != nullptr) {
        fileSystem_->Release();
        fileSystem_ = nullptr;
    }
    if (logger_ != nullptr) {
        logger_->Release();
        logger_ = nullptr;
    }
    if (configRenderer_ != nullptr) {
        configRenderer_->Release();
        configRenderer_ = nullptr;
    }
    if (nodeLock_ != nullptr) {
        // Waits for a run that is telling its listener the exit. A lock
        // abandoned by a thread that ended holding it throws; destruction
        // must still finish, so the exception stops here.
        try {
            nodeLock_->Lock(nullptr);
        } catch (const TolvBase::ThreadTerminateException&) {
        }
        delete nodeLock_;  // closes the kernel mutex while held
        nodeLock_ = nullptr;
    }
}

IWorkFlowObject* BrimvaleNode::GetInterface(const String& name) {
    if (name == "IWorkNode") return static_cast<IWorkNode*>(this);
    return nullptr;
}

bool BrimvaleNode::GetVersion(String& out) {
    out = kVersion;
    return true;
}

bool BrimvaleNode::GetLastError(String& out) {
    std::lock_guard<std::mutex> guard(configurationGuard_);
    out = lastError_;
    return true;
}

bool BrimvaleNode::ResetState() {
    if (localDictionary_ != nullptr) localDictionary_->ResetState();
    return true;
}

bool BrimvaleNode::SetStateValue(std::int32_t value) {
    if (localDictionary_ != nullptr) localDictionary_->SetStateValue(value);
    return true;
}

bool BrimvaleNode::SetStateText(const String& text) {
    if (localDictionary_ != nullptr) localDictionary_->SetStateText(text);
    return true;
}

bool BrimvaleNode::GetTypeName(String& out) {
    out = kTypeName;
    return true;
}

bool BrimvaleNode::Initialize(IWorkFlowContext* context) {
    context_ = context;

    if (localDictionary_ == nullptr) {
        localDictionary_ =
            MakeHostObject<IDictionary>(context_, TolvWorkFlow::kDictionaryType, TolvWorkFlow::kDictionaryInterface);
        if (localDictionary_ == nullptr) ReportError("Failed to create local dictionary");
    }

    if (logger_ == nullptr) {
        logger_ = MakeHostObject<ILogger>(context_, TolvWorkFlow::kLoggerType, TolvWorkFlow::kLoggerInterface);
        if (logger_ != nullptr) {
            logger_->SetLogPath("/" BRIMVALE_TYPE_NAME);
        } else {
            ReportError("Failed to create logger");
        }
    }

    if (globalDictionary_ == nullptr) {
        globalDictionary_ =
            FetchGlobalObject<IDictionary>(context_, TolvWorkFlow::kDictionaryType, TolvWorkFlow::kDictionaryInterface);
        if (globalDictionary_ == nullptr) ReportError("Failed to get the global dictionary");
    }

    if (globalRenderer_ == nullptr) {
        globalRenderer_ = FetchGlobalObject<IFlashRenderer>(context_, TolvWorkFlow::kFlashRendererType,
                                                            TolvWorkFlow::kFlashRendererInterface);
        if (globalRenderer_ == nullptr) ReportError("Failed to get the global Flash Renderer");
    }
    return true;
}

bool BrimvaleNode::GetRequiredGlobals(StringArray& list) {
    FillNames(list, {TolvWorkFlow::kDictionaryType, TolvWorkFlow::kFlashRendererType});
    return true;
}

bool BrimvaleNode::GetRequiredObjects(StringArray& list) {
    FillNames(list, {TolvWorkFlow::kDictionaryType, TolvWorkFlow::kLoggerType, TolvWorkFlow::kFlashRendererType,
                     TolvWorkFlow::kFileSystemType});
    return true;
}

void BrimvaleNode::Release() {
    // A caller between IsRunning and StopWork holds the lock a run on
    // another thread needs to end: it stops the run as StopWork would,
    // once for every hold, before waiting for it.
    while (nodeLock_ != nullptr && stopHolder_.load() == std::this_thread::get_id()) StopWork();
    // Runs on other threads still read the node: wait for them to end.
    // Runs on this thread (Release from the work listener) cannot end
    // first; they are told instead that nothing of the node remains.
    if (nodeLock_ == nullptr) {
        std::unique_lock<std::mutex> hold(lifetimeGuard_);
        releaseWaits_ = true;
        runsEnded_.wait(hold, [this] { return !RunsElsewhere(); });
        for (RunScope* run = runs_; run != nullptr; run = run->next) run->released = true;
    } else {
        // From a listener, this thread's reporting runs hold the lock too;
        // given back with the first wait, or a run elsewhere could never
        // report its exit. Those runs touch nothing of the node again.
        std::int32_t reportHolds = -1;
        for (;;) {
            try {
                nodeLock_->Lock(nullptr);
            } catch (const TolvBase::ThreadTerminateException&) {
                continue;  // its holder ended; the next take gets it
            }
            if (reportHolds < 0) reportHolds = ReportHoldsOfThisThread();
            if (!RunsElsewhere()) break;  // held on into the destructor
            // A run ends under the node lock and then tells runsEnded_
            // under lifetimeGuard_, held here until the wait: no end is
            // missed.
            std::unique_lock<std::mutex> hold(lifetimeGuard_);
            releaseWaits_ = true;
            for (; reportHolds > 0; --reportHolds) nodeLock_->Unlock();
            nodeLock_->Unlock();
            runsEnded_.wait(hold);
        }
        for (RunScope* run = runs_; run != nullptr; run = run->next) run->released = true;
    }
    delete this;
}

bool BrimvaleNode::GetInstanceName(String& out) {
    out = CurrentConfiguration()->instanceName;
    return true;
}

void BrimvaleNode::AwaitRefill(std::unique_lock<std::mutex>& guard) {
    // The loading thread itself may be asked back from inside a host call
    // of its load: it reads what it is filling rather than wait for itself.
    const std::thread::id me = std::this_thread::get_id();
    refilled_.wait(guard, [this, me] { return refiller_ == std::thread::id() || refiller_ == me; });
}

ConfigurationRef BrimvaleNode::CurrentConfiguration() {
    std::unique_lock<std::mutex> guard(configurationGuard_);
    AwaitRefill(guard);
    return configuration_;
}

const NodeConfiguration* BrimvaleNode::PublishThenReadPin(const NodeConfiguration* configuration) {
    // Published before the pin is looked at, as a run pins before it looks
    // at what is published: one of the two sees the other's store (see
    // asymmetricPin_).
    published_.store(configuration);
    if (asymmetricPin_) Win32::FlushProcessWriteBuffers();
    return pinned_.load();
}

std::shared_ptr<NodeConfiguration> BrimvaleNode::TakeForRefill() {
    std::lock_guard<std::mutex> guard(configurationGuard_);
    // Every reference is copied from configuration_ under this guard, so
    // nobody else can take one while it is held.
    if (configuration_.use_count() != 1) return nullptr;
    AfterLastOtherHolder();
    const NodeConfiguration* const current = configuration_.get();
    // A run that pinned it is seen here, and one that pins after this finds
    // nothing published and takes a reference instead, which waits for the
    // refill (see Pin).
    if (PublishThenReadPin(nullptr) == current) {
        published_.store(current);
        return nullptr;
    }
    refiller_ = std::this_thread::get_id();
    return std::const_pointer_cast<NodeConfiguration>(configuration_);
}

void BrimvaleNode::EndRefill(std::shared_ptr<NodeConfiguration> refilled) {
    refilled->CountLiteralPairs();
    // Values a getter did not replace stay, so a mark stays too.
    refilled->holdsSecrets = refilled->holdsSecrets || keyed_.load();
    // What a longer configuration left past the lists' new ends was
    // replaced: under a key it goes now, as a replaced configuration's does.
    if (refilled->holdsSecrets) refilled->ClearTextsPastCount();
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        published_.store(refilled.get());
        refiller_ = std::thread::id();
    }
    refilled_.notify_all();
}

void BrimvaleNode::Publish(std::shared_ptr<NodeConfiguration> made) {
    made->CountLiteralPairs();
    made->holdsSecrets = keyed_.load();
    ConfigurationRef configuration = std::move(made);
    ConfigurationRef unpinned;
    std::unique_lock<std::mutex> guard(configurationGuard_);
    AwaitRefill(guard);
    configuration_.swap(configuration);
    // A run that pinned the replaced configuration is seen here, or sees
    // the new one when it checks its pin (see Pin).
    const NodeConfiguration* const pinned = PublishThenReadPin(configuration_.get());
    if (retired_ != nullptr && retired_.get() != pinned) unpinned = std::move(retired_);
    if (configuration.get() == pinned) retired_ = std::move(configuration);
    retiredKept_.store(retired_ != nullptr);
}  // the replaced one goes when its last reader lets it go

std::shared_ptr<NodeConfiguration> BrimvaleNode::TakeSpare() {
    std::shared_ptr<NodeConfiguration> spare;
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        spare.swap(spare_);
    }
    if (spare == nullptr) return std::make_shared<NodeConfiguration>();
    // Emptied, so that a host's getter that appends finds what a new
    // configuration would give it; the blocks stay for the refill.
    spare->variableNames.RemoveAll();
    spare->variableInDictionary.RemoveAll();
    spare->values.RemoveAll();
    spare->valueInDictionary.RemoveAll();
    return spare;
}

void BrimvaleNode::KeepAsSpare(ConfigurationRef replaced) {
    // Unpublished, so nobody can take a new hold of it: a count of one
    // stays one, and the lists may be filled again.
    if (replaced == nullptr || replaced.use_count() != 1) return;
    AfterLastOtherHolder();
    std::shared_ptr<NodeConfiguration> spare = std::const_pointer_cast<NodeConfiguration>(std::move(replaced));
    // Replaced: values deciphered under a key go now, not at the next load.
    // Plain values (the file holds them in the clear) are overwritten by
    // the refill, which costs a repeated load nothing more.
    if (spare->holdsSecrets) spare->ClearTexts();
    std::lock_guard<std::mutex> guard(configurationGuard_);
    spare_ = std::move(spare);
}

bool BrimvaleNode::GetExitNames(StringArray& list) {
    FillNames(list, {"done"});
    return true;
}

bool BrimvaleNode::ExitHook(std::int32_t) { return true; }

bool BrimvaleNode::GetEntryNames(StringArray& list) {
    FillNames(list, {"start"});
    return true;
}

bool BrimvaleNode::EntryHook(std::int32_t) { return true; }

bool BrimvaleNode::GetAuxiliaryNames(StringArray& list) {
    list.RemoveAll();
    return true;
}

bool BrimvaleNode::SetWorkListener(IWorkListener* listener) {
    workListener_ = listener;
    return true;
}

bool BrimvaleNode::GetDefaultEntryName(String& out) {
    out = "start";
    return true;
}

bool BrimvaleNode::QueryHook() { return true; }

bool BrimvaleNode::OptionHook(std::int32_t) { return true; }

void BrimvaleNode::ReportError(const char* format, ...) {
    // vsnprintf bounds the message to the buffer: a long path is cut at 999
    // characters instead of running past it.
    char message[kMessageBufferSize];
    std::va_list values;
    va_start(values, format);
    int written = std::vsnprintf(message, sizeof message, format, values);
    va_end(values);
    if (written < 0) message[0] = '\0';

    String key;
    key.Format("%s/%s/ErrorMsg", kTypeName, CurrentConfiguration()->instanceName.text);
    if (logger_ != nullptr) logger_->LogError(key.text, message);
    std::lock_guard<std::mutex> guard(configurationGuard_);
    lastError_ = message;
}

}  // namespace Brimvale
