// The run: every configured pair into the global Flash renderer, then the
// exit "done" to the work listener, with the node-lock protocol that lets
// another thread halt the report (IsRunning followed by StopWork).
#include "node/brimvale_node.h"

#include <optional>

namespace Brimvale {

// The run's steps are inlined into StartWork, their only caller: at a few
// pairs their calls and frames would be a good part of the run.
#define BRIMVALE_RUN_STEP inline __attribute__((always_inline))

BRIMVALE_RUN_STEP const NodeConfiguration* BrimvaleNode::Pin() {
    // Without a lock the pin would have no owner: such runs take references.
    if (nodeLock_ == nullptr || pinTaken_) return nullptr;
    pinTaken_ = true;
    const NodeConfiguration* configuration = published_.load(std::memory_order_acquire);
    for (;;) {
        // Pinned before published_ is looked at again: a load that replaces
        // the configuration after the second look sees the pin and keeps
        // the configuration alive (see asymmetricPin_).
        if (asymmetricPin_) {
            pinned_.store(configuration, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            pinned_.store(configuration);
        }
        const NodeConfiguration* const now = published_.load();
        if (now == configuration) break;
        configuration = now;
    }
    // Nothing published: a load is refilling it in place. The run takes a
    // reference instead, which waits for the refill.
    if (configuration == nullptr) pinTaken_ = false;
    return configuration;
}

inline void BrimvaleNode::Unpin(RunScope& run, ConfigurationRef& unpinned) {
    if (run.pinned == nullptr) return;
    run.pinned = nullptr;
    pinned_.store(nullptr, std::memory_order_release);
    pinTaken_ = false;
    if (retiredKept_.load()) TakeRetired(unpinned);
}

void BrimvaleNode::TakeRetired(ConfigurationRef& unpinned) {
    // A load kept the configuration for the pin: it can go now (freed by
    // the caller once it has let the node go).
    std::lock_guard<std::mutex> guard(configurationGuard_);
    retiredKept_.store(false);
    unpinned = std::move(retired_);
}

inline void BrimvaleNode::LinkRun(RunScope& run) {
    if (nodeLock_ == nullptr) {
        std::lock_guard<std::mutex> hold(lifetimeGuard_);
        LinkRunHeld(run);
    } else {
        LinkRunHeld(run);
    }
}

inline void BrimvaleNode::LinkRunHeld(RunScope& run) {
    run.next = runs_;
    runs_ = &run;
    run.linked = true;
}

inline void BrimvaleNode::UnlinkRun(RunScope& run) {
    if (nodeLock_ == nullptr) {
        std::lock_guard<std::mutex> hold(lifetimeGuard_);
        UnlinkRunHeld(run);
        if (releaseWaits_) runsEnded_.notify_all();
        return;
    }
    UnlinkRunHeld(run);
    if (releaseWaits_) TellRelease();
}

inline void BrimvaleNode::UnlinkRunHeld(RunScope& run) {
    RunScope** link = &runs_;
    while (*link != &run) link = &(*link)->next;
    *link = run.next;
    run.linked = false;
}

void BrimvaleNode::TellRelease() {
    std::lock_guard<std::mutex> hold(lifetimeGuard_);
    runsEnded_.notify_all();
}

void BrimvaleNode::RunScope::UnlinkAfterException() {
    // Left by an exception (the exit report found the lock abandoned, or a
    // host call threw): unlinked under the lock as the report would have.
    // A take that finds the lock abandoned gives it back, so the next one
    // gets it.
    if (node->nodeLock_ != nullptr) {
        for (;;) {
            try {
                node->nodeLock_->Lock(nullptr);
                break;
            } catch (const TolvBase::ThreadTerminateException&) {
            }
        }
    }
    ConfigurationRef unpinned;
    node->Unpin(*this, unpinned);
    node->UnlinkRun(*this);
    node->ReleaseNodeLock();
}

bool BrimvaleNode::RunsElsewhere() const {
    const std::thread::id me = std::this_thread::get_id();
    for (const RunScope* run = runs_; run != nullptr; run = run->next) {
        if (run->thread != me) return true;
    }
    return false;
}

std::int32_t BrimvaleNode::ReportHoldsOfThisThread() const {
    const std::thread::id me = std::this_thread::get_id();
    std::int32_t holds = 0;
    for (const RunScope* run = runs_; run != nullptr; run = run->next) {
        if (run->thread == me && run->reporting) ++holds;
    }
    return holds;
}

namespace {

// entry == "start", byte by byte up to the terminator, inline: the library
// call was a measurable part of a short run.
bool IsStartEntry(const String& entry) {
    const char* t = entry.text;
    return t != nullptr && t[0] == 's' && t[1] == 't' && t[2] == 'a' && t[3] == 'r' && t[4] == 't' && t[5] == '\0';
}

}  // namespace

// Without a work listener there is nobody to tell: the exit is not reported
// and the run ends as usual.
BRIMVALE_RUN_STEP void BrimvaleNode::ReportExit(const String& exitName, RunScope& run) {
    TakeNodeLock();
    ConfigurationRef unpinned;  // freed after the lock is given back
    Unpin(run, unpinned);
    if (!stopRequested_ && workListener_ != nullptr) {
        run.reporting = true;
        workListener_->OnExit(this, exitName);
        // The listener may have given the node back: then its lock and
        // flags are gone with it.
        if (run.released) return;
        run.reporting = false;
    }
    running_ = false;
    UnlinkRun(run);
    ReleaseNodeLock();
}

// The run works from the configuration in force when it began: a load or a
// read-back on another thread swaps in a new one, which the next run uses.
// Without the global renderer nothing is written; the run still ends by
// reporting "done".
BRIMVALE_RUN_STEP void BrimvaleNode::DoWork(RunScope& run) {
    // The pinned configuration, or one held for this run.
    ConfigurationRef held;
    if (run.pinned == nullptr) held = CurrentConfiguration();
    const NodeConfiguration& pairs = run.pinned != nullptr ? *run.pinned : *held;
    IFlashRenderer* const renderer = globalRenderer_;

    // The literal pairs from the first, counted when the configuration was
    // published, go straight from the lists to the renderer; the others,
    // and lists of other lengths (read clamped), take the general road.
    std::int32_t i = 0;
    if (renderer != nullptr) {
        const String* const names = pairs.variableNames.items;
        const String* const values = pairs.values.items;
        for (const std::int32_t literal = pairs.literalPairs; i < literal; ++i) {
            renderer->PutVariable(names[i], values[i]);
        }
    }
    if (i < pairs.variableNames.count) WritePairsFrom(pairs, i, renderer);

    static const String kDone("done");
    ReportExit(kDone, run);
}

void BrimvaleNode::WritePairsFrom(const NodeConfiguration& pairs, std::int32_t first, IFlashRenderer* renderer) {
    // The texts of looked-up names and values, made at the first pair that
    // needs them: a run of literal pairs allocates nothing.
    std::optional<String> nameText;
    std::optional<String> valueText;
    const std::int32_t count = pairs.variableNames.count;
    for (std::int32_t i = first; i < count; ++i) {
        const std::int32_t position = i + 1;
        const String* name = &EntryAt(pairs.variableNames, i);
        if (FlagAt(pairs.variableInDictionary, i) != 0) {
            if (!nameText) nameText.emplace();
            // A pair without a name has no variable to write.
            if (!LookUpName(*name, position, *nameText)) continue;
            name = &*nameText;
        }
        const String* value = &EntryAt(pairs.values, i);
        if (FlagAt(pairs.valueInDictionary, i) != 0) {
            if (!valueText) valueText.emplace();
            LookUpValue(*value, position, *valueText);
            value = &*valueText;
        }
        if (renderer != nullptr) renderer->PutVariable(*name, *value);
    }
}

bool BrimvaleNode::LookUpName(const String& key, std::int32_t position, String& out) {
    if (globalDictionary_ == nullptr) {
        ReportError("Pair %d: no global dictionary to look up the name key %s; the pair is not written", position,
                    key.text);
        return false;
    }
    if (!globalDictionary_->GetString(key, out)) {
        ReportError("Pair %d: no variable name for key %s in the global dictionary; the pair is not written", position,
                    key.text);
        return false;
    }
    return true;
}

bool BrimvaleNode::LookUpValue(const String& key, std::int32_t position, String& out) {
    if (globalDictionary_ == nullptr) {
        out = "";
        ReportError("Pair %d: no global dictionary to look up the value key %s", position, key.text);
        return false;
    }
    bool found = false;
    // The type is asked afresh before each test.
    if (globalDictionary_->GetValueType(key) == TolvWorkFlow::kValueTypeText) {
        found = globalDictionary_->GetString(key, out);
    } else if (globalDictionary_->GetValueType(key) == TolvWorkFlow::kValueTypeInt) {
        std::int32_t number = 0;
        found = globalDictionary_->GetInt(key, number);
        if (found) out.Format("%d", number);
    } else if (globalDictionary_->GetValueType(key) == TolvWorkFlow::kValueTypeEightByte) {
        // An 8-byte quantity is a signed 64-bit integer, written in decimal
        // like the 32-bit ones.
        std::int64_t quantity = 0;
        found = globalDictionary_->GetEightByteValue(key, quantity);
        if (found) out.Format("%I64d", static_cast<long long>(quantity));
    }
    if (!found) {
        out = "";
        ReportError("Pair %d: no value for key %s in the global dictionary", position, key.text);
    }
    return found;
}

bool BrimvaleNode::StartWork(const String& entry) {
    // A refused entry touches nothing: a run in progress on another thread
    // keeps its running flag and its stop request.
    if (!IsStartEntry(entry)) return false;

    RunScope run(*this);
    // Both flags, and the run linked, in one hold of the lock: a run's
    // fixed cost is mostly the lock, and no other thread can tell one hold
    // from two.
    TakeNodeLock();
    LinkRun(run);
    run.pinned = Pin();
    stopRequested_ = false;
    running_ = true;
    ReleaseNodeLock();
    DoWork(run);
    return true;  // the node may be gone: the listener may have released it
}

bool BrimvaleNode::IsRunning() {
    TakeNodeLock();
    // A run that left through ThreadTerminateException (its exit report
    // found the lock abandoned) could not clear the flag; without a run in
    // progress the node is not running, whatever the flag says.
    bool running = running_ && runs_ != nullptr;
    if (!running) {
        ReleaseNodeLock();
        return false;
    }
    // Any earlier holder has let the lock go: the holds are this thread's.
    if (stopHolder_.load() != std::this_thread::get_id()) {
        stopHolds_ = 0;
        stopHolder_.store(std::this_thread::get_id());
    }
    ++stopHolds_;
    return true;
}

bool BrimvaleNode::StopWork() {
    if (stopHolder_.load() == std::this_thread::get_id() && --stopHolds_ == 0) stopHolder_.store(std::thread::id());
    stopRequested_ = true;
    running_ = false;
    if (logger_ != nullptr) logger_->Log("StopWork called");
    ReleaseNodeLock();
    return true;
}

}  // namespace Brimvale
