/*
 * Loads one module for one check, works out which node types that load registered, and keeps the
 * check's verdict. Module tries the load once, and Types, Creator and BrimvaleCreator go through
 * it first, so a check can begin with whichever it needs. Verdict, reason and failure count share
 * one mutex because several threads may report; the module handle, type list and random stream
 * have no lock and stay with the check's own thread. The hooks and the Brimvale switch are
 * process-wide and must be set before the call they affect.
 */
#include "validator/validation.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <thread>

#include "registry/work_flow_factory.h"

namespace TolvValidate {

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::kPassed: return "passed";
    case Verdict::kFailed: return "failed";
    case Verdict::kSkipped: return "skipped";
    case Verdict::kWarning: return "warning";
    }
    return "?";
}

namespace {

std::uint64_t Mix(std::uint64_t seed, const std::string& name) {
    // Each check draws from its own stream: adding a check changes no other
    // check's inputs for the same seed.
    std::uint64_t hash = 1469598103934665603ull;
    // The product wraps modulo 2^64, which unsigned arithmetic defines; with seed 0 the result is
    // this hash alone, so differently named checks still get their own streams.
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return seed ^ hash;
}

std::vector<std::string> TypeNames() {
    TolvWorkFlow::StringArray names(10, 10);
    TolvWorkFlow::WorkFlowFactory::GetTypeNames(names);
    std::vector<std::string> out;
    // Copies each text, so the list outlives names and can be compared after a later load.
    for (std::int32_t i = 0; i < names.count; ++i) out.push_back(names.items[i].text);
    return out;
}

}  // namespace

namespace {
void (*loadedHook)() = nullptr;
}  // namespace

void Check::SetLoadedHook(void (*hook)()) { loadedHook = hook; }

Check::Check(std::string modulePath, std::string checkName, std::uint64_t seed)
    : modulePath_(std::move(modulePath)), name_(checkName), seed_(seed), random_(Mix(seed, checkName)) {}

Check::~Check() {
    if (module_ != nullptr) Win32::FreeLibrary(module_);
}

Win32::HMODULE Check::Module() {
    // Set on failure too: a second call returns null without counting another failure. After
    // Unload it also returns null and does not load again.
    if (loadTried_) return module_;
    loadTried_ = true;
    // Taken before the load, since registrations made during it show up only as a difference
    // between the two lists.
    const std::vector<std::string> before = TypeNames();
    module_ = Win32::LoadLibraryA(modulePath_.c_str());
    if (loadedHook != nullptr) loadedHook();
    if (module_ == nullptr) {
        const std::string why = Win32::GetLastLoadErrorText();
        Fail("the module does not load: " + (why.empty() ? "error " + std::to_string(Win32::GetLastError()) : why));
        return nullptr;
    }
    std::vector<std::string> after = TypeNames();
    // With A before and A, B, B after, types_ becomes just B.
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Types registered before the load belong to someone else; a type
        // registered twice by this module is counted once here.
        bool seen = false;
        for (const std::string& old : before) seen = seen || old == after[i];
        for (const std::string& mine : types_) seen = seen || mine == after[i];
        if (!seen) types_.push_back(after[i]);
    }
    return module_;
}

// Clearing the handle keeps the destructor from freeing it twice. types_ stays filled, so Types
// still answers afterwards.
void Check::Unload() {
    if (module_ != nullptr) Win32::FreeLibrary(module_);
    module_ = nullptr;
}

namespace {
void (*abandonHook)(Check&) = nullptr;
}  // namespace

void Check::SetAbandonHook(void (*hook)(Check&)) { abandonHook = hook; }

void Check::Abandon(const std::string& reason) {
    // Recorded first so that the hook sees a failed verdict; an earlier failure keeps its reason
    // and this one is only counted.
    Fail(reason);
    if (abandonHook != nullptr) abandonHook(*this);
    std::_Exit(1);
}

const std::vector<std::string>& Check::Types() {
    Module();
    return types_;
}

TolvWorkFlow::IFactoryObjectCreator* Check::Creator(const std::string& type) {
    if (Module() == nullptr) return nullptr;
    // Searches the whole factory, not just types_.
    TolvWorkFlow::IFactoryObjectCreator* creator =
        TolvWorkFlow::WorkFlowFactory::FindCreator(TolvWorkFlow::String(type.c_str()));
    if (creator == nullptr) Fail("no creator is registered for the type " + Quoted(type));
    return creator;
}

namespace {
bool brimvaleRequired = false;
}  // namespace

void Check::SetBrimvaleRequired(bool required) { brimvaleRequired = required; }

TolvWorkFlow::IFactoryObjectCreator* Check::BrimvaleCreator() {
    if (Module() == nullptr) return nullptr;
    for (const std::string& type : types_) {
        if (type == kBrimvaleType) return Creator(type);
    }
    if (brimvaleRequired) {
        Fail("the module registers no Brimvale node type, which the brimvale profile requires");
    } else {
        Skip("the module registers no Brimvale node type");
    }
    return nullptr;
}

// Failure overrides every other verdict. Warn "a", Fail "b", Fail "c" ends as failed with "b (and
// 1 more)".
void Check::Fail(const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock_);
    if (verdict_ == Verdict::kFailed) {
        ++moreFailures_;
        return;
    }
    verdict_ = Verdict::kFailed;
    reason_ = reason;
}

void Check::Skip(const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock_);
    // A skip replaces a pass or a warning, but never a failure or an earlier skip.
    if (verdict_ != Verdict::kPassed && verdict_ != Verdict::kWarning) return;
    verdict_ = Verdict::kSkipped;
    reason_ = reason;
}

void Check::Warn(const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock_);
    if (verdict_ != Verdict::kPassed) return;
    verdict_ = Verdict::kWarning;
    reason_ = reason;
}

bool Check::Failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return verdict_ == Verdict::kFailed;
}

Verdict Check::Result() {
    std::lock_guard<std::mutex> hold(lock_);
    return verdict_;
}

std::string Check::Reason() {
    std::lock_guard<std::mutex> hold(lock_);
    if (moreFailures_ == 0) return reason_;
    return reason_ + " (and " + std::to_string(moreFailures_) + " more)";
}

// Needs low <= high. Each draw advances the shared stream, so reordering draws changes later
// inputs for the same seed.
int Check::Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

bool FinishesWithin(int milliseconds, std::function<void()> body) {
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared ownership, because after a timeout the worker still uses the state when this function
    // has returned. Whatever body refers to must live as long.
    auto state = std::make_shared<State>();
    std::thread worker([state, body = std::move(body)] {
        body();
        std::lock_guard<std::mutex> hold(state->lock);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock<std::mutex> hold(state->lock);
    // The predicate covers a body that finishes before the wait starts, and spurious wake-ups.
    const bool finished =
        state->done.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return state->finished; });
    hold.unlock();
    if (finished) {
        worker.join();
    } else {
        // Destroying a thread that is neither joined nor detached would terminate the process.
        worker.detach();
    }
    return finished;
}

}  // namespace TolvValidate
