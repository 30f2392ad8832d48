// A module of the validator's gallery: the real Brimvale node behind a
// node that forwards every operation to it, with exactly one fault chosen
// at compile time (TOLV_FAULT_...). Built for the validator's tests only.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "registry/work_flow_factory.h"
#include "node/brimvale_node.h"
#include "platform/win32.h"

namespace {

using namespace TolvWorkFlow;

#if defined(TOLV_FAULT_EXTRA_EXPORT)
// The one extra entry of this module's export table.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int TolvGalleryExtraEntry() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int TolvGalleryExtraEntry() { return 1; }
#endif
#endif

// The IWorkFlowObject operations of a wrapper, forwarded to the object it
// wraps (Target()); GetInterface and Release stay each wrapper's own.
template <class Interface>
class ForwardingObject : public Interface {
public:
    bool GetVersion(String& out) override { return Target()->GetVersion(out); }
    bool GetLastError(String& out) override { return Target()->GetLastError(out); }
    bool ResetState() override { return Target()->ResetState(); }
    bool SetStateValue(std::int32_t value) override { return Target()->SetStateValue(value); }
    bool SetStateText(const String& text) override { return Target()->SetStateText(text); }
    bool LoadState(const String& path) override { return Target()->LoadState(path); }
    bool SaveState(const String& path) override { return Target()->SaveState(path); }
    bool SetEncryptionKey(const String& key) override { return Target()->SetEncryptionKey(key); }
    bool GetTypeName(String& out) override { return Target()->GetTypeName(out); }
    bool Initialize(IWorkFlowContext* context) override { return Target()->Initialize(context); }
    bool GetRequiredGlobals(StringArray& list) override { return Target()->GetRequiredGlobals(list); }
    bool GetRequiredObjects(StringArray& list) override { return Target()->GetRequiredObjects(list); }

protected:
    virtual Interface* Target() = 0;
};

// A wrapper around an object the host made for the node: it asks the made
// object for the interface once, stands in for it, and on Release gives
// back whichever of the two the node holds.
template <class Derived, class Interface>
class MadeObjectWrapper : public ForwardingObject<Interface> {
public:
    explicit MadeObjectWrapper(IWorkFlowObject* made) : made_(made) {}
    IWorkFlowObject* GetInterface(const String& name) override {
        wrapped_ = static_cast<Interface*>(made_->GetInterface(name));
        return wrapped_ ? static_cast<Interface*>(this) : nullptr;
    }
    void Release() override {
        if (wrapped_) {
            wrapped_->Release();
        } else {
            made_->Release();
        }
        delete static_cast<Derived*>(this);
    }

protected:
    Interface* wrapped_ = nullptr;

private:
    IWorkFlowObject* made_;
    Interface* Target() override { return wrapped_; }
};

// A made dictionary passed through call for call; a faulty one overrides
// only the calls its fault changes.
template <class Derived>
class DictionaryWrapper : public MadeObjectWrapper<Derived, IDictionary> {
public:
    using MadeObjectWrapper<Derived, IDictionary>::MadeObjectWrapper;
    bool SetIntList(const String& key, const IntArray& list) override { return this->wrapped_->SetIntList(key, list); }
    bool SetStringList(const String& key, const StringArray& list) override {
        return this->wrapped_->SetStringList(key, list);
    }
    bool SetString(const String& key, const String& value) override { return this->wrapped_->SetString(key, value); }
    bool GetIntList(const String& key, IntArray& out) override { return this->wrapped_->GetIntList(key, out); }
    bool GetStringList(const String& key, StringArray& out) override { return this->wrapped_->GetStringList(key, out); }
    bool GetString(const String& key, String& out) override { return this->wrapped_->GetString(key, out); }
    bool GetEightByteValue(const String& key, std::int64_t& out) override {
        return this->wrapped_->GetEightByteValue(key, out);
    }
    bool GetInt(const String& key, std::int32_t& out) override { return this->wrapped_->GetInt(key, out); }
    std::int32_t GetValueType(const String& key) override { return this->wrapped_->GetValueType(key); }
    bool EndStateTransfer() override { return this->wrapped_->EndStateTransfer(); }
};

// A global dictionary that answers a key it does not hold with the text it
// answered last, as a careless cache would.
class StaleDictionary final : public ForwardingObject<IDictionary> {
public:
    explicit StaleDictionary(IDictionary* inner) : inner_(inner) {}
    IWorkFlowObject* GetInterface(const String& name) override { return name == kDictionaryInterface ? this : nullptr; }
    void Release() override {}
    bool SetIntList(const String& key, const IntArray& list) override { return inner_->SetIntList(key, list); }
    bool SetStringList(const String& key, const StringArray& list) override { return inner_->SetStringList(key, list); }
    bool SetString(const String& key, const String& value) override { return inner_->SetString(key, value); }
    bool GetIntList(const String& key, IntArray& out) override { return inner_->GetIntList(key, out); }
    bool GetStringList(const String& key, StringArray& out) override { return inner_->GetStringList(key, out); }
    bool GetString(const String& key, String& out) override {
        if (inner_->GetString(key, out)) {
            last_ = out;
        } else {
            out = last_;
        }
        return true;
    }
    bool GetEightByteValue(const String& key, std::int64_t& out) override {
        return inner_->GetEightByteValue(key, out);
    }
    bool GetInt(const String& key, std::int32_t& out) override { return inner_->GetInt(key, out); }
    std::int32_t GetValueType(const String& key) override {
        const std::int32_t type = inner_->GetValueType(key);
        return type == kValueTypeNone ? kValueTypeText : type;
    }
    bool EndStateTransfer() override { return inner_->EndStateTransfer(); }

private:
    IDictionary* inner_;
    IDictionary* Target() override { return inner_; }
    String last_;
};

#if defined(TOLV_FAULT_LOST_NAME)
// Set once a read-back was refused for an empty instance name.
struct LostNameState {
    bool refused = false;
};

// The node's local dictionary; after a refused read-back it stores the
// instance name as empty, as a node that lost its name would save it.
class NameLosingDictionary final : public DictionaryWrapper<NameLosingDictionary> {
public:
    NameLosingDictionary(IWorkFlowObject* made, LostNameState* state) : DictionaryWrapper(made), state_(state) {}
    bool SetString(const String& key, const String& value) override {
        const bool lost = state_->refused && key == "/WorkNodes/Brimvale/InstanceName";
        return wrapped_->SetString(key, lost ? String("") : value);
    }

private:
    LostNameState* state_;
};

// The configuration renderer, watching the movie's commands for a read-back
// with an empty instance name.
class WatchingRenderer final : public MadeObjectWrapper<WatchingRenderer, IFlashRenderer>, public IFlashEventListener {
public:
    WatchingRenderer(IWorkFlowObject* made, LostNameState* state) : MadeObjectWrapper(made), state_(state) {}
    bool Show() override { return wrapped_->Show(); }
    bool Hide() override { return wrapped_->Hide(); }
    bool Reset() override { return wrapped_->Reset(); }
    bool LoadMovie(const String& path) override { return wrapped_->LoadMovie(path); }
    bool Play() override { return wrapped_->Play(); }
    bool Stop() override { return wrapped_->Stop(); }
    bool SetVariable(const String& name, const String& value) override { return wrapped_->SetVariable(name, value); }
    bool GetVariable(const String& name, String& out) override { return wrapped_->GetVariable(name, out); }
    bool CallExternalEntry(const String& name) override { return wrapped_->CallExternalEntry(name); }
    bool SetEventListener(IFlashEventListener* listener) override {
        listener_ = listener;
        return wrapped_->SetEventListener(listener ? this : nullptr);
    }
    bool PutVariable(const String& name, const String& value) override { return wrapped_->PutVariable(name, value); }
    void OnFlashEvent(std::int32_t source, const String& command, const String& argument) override {
        if (command == "Notice" && argument == "PrepareVars") {
            String name;
            wrapped_->GetVariable(String("InstanceName"), name);
            if (name.length == 0) state_->refused = true;
        }
        if (listener_) listener_->OnFlashEvent(source, command, argument);
    }

private:
    IFlashEventListener* listener_ = nullptr;
    LostNameState* state_;
};
#endif

#if defined(TOLV_FAULT_KEEPS_OLD_PAIRS)
// The node's local dictionary, its list getters keeping the tail of the
// list given last for the key when the new one is shorter, as a node that
// copies loaded items over its old ones would.
class InPlaceDictionary final : public DictionaryWrapper<InPlaceDictionary> {
public:
    explicit InPlaceDictionary(IWorkFlowObject* made) : DictionaryWrapper(made) {}
    bool GetIntList(const String& key, IntArray& out) override {
        if (!wrapped_->GetIntList(key, out)) return false;
        std::vector<std::int32_t>& old = numbers_[key.text];
        std::vector<std::int32_t> now(out.items, out.items + out.count);
        for (std::size_t i = now.size(); i < old.size(); ++i) {
            out.Append(old[i]);
            now.push_back(old[i]);
        }
        old = now;
        return true;
    }
    bool GetStringList(const String& key, StringArray& out) override {
        if (!wrapped_->GetStringList(key, out)) return false;
        std::vector<std::string>& old = texts_[key.text];
        std::vector<std::string> now;
        for (std::int32_t i = 0; i < out.count; ++i) now.push_back(out.items[i].text);
        for (std::size_t i = now.size(); i < old.size(); ++i) {
            out.Append(String(old[i].c_str()));
            now.push_back(old[i]);
        }
        old = now;
        return true;
    }

private:
    // The lists given last, per key: a shorter load keeps their tail.
    std::map<std::string, std::vector<std::int32_t>> numbers_;
    std::map<std::string, std::vector<std::string>> texts_;
};
#endif

#if defined(TOLV_FAULT_SHARED_STATE)
// The file loaded last by any node of the module: a run reloads it when
// its own node loaded another, as a module that keeps "the" configuration
// in one place would.
std::mutex sharedLock;
std::string sharedLastLoaded;
#endif

// The host's context as the faulty node sees it: the host's objects, some
// wrapped to carry the fault.
class WrappingContext final : public ForwardingObject<IWorkFlowContext> {
public:
    explicit WrappingContext(IWorkFlowContext* inner) : inner_(inner) {}
    ~WrappingContext() { delete dictionary_; }
    IWorkFlowObject* GetInterface(const String& name) override { return inner_->GetInterface(name); }
    void Release() override {}
    IWorkFlowObject* GetGlobalObject(const String& type) override {
        IWorkFlowObject* object = inner_->GetGlobalObject(type);
#if defined(TOLV_FAULT_STALE_MISSING_KEY)
        if (object == nullptr || !(type == kDictionaryType)) return object;
        auto* dictionary = static_cast<IDictionary*>(object->GetInterface(String(kDictionaryInterface)));
        if (dictionary == nullptr) return object;
        delete dictionary_;
        dictionary_ = new StaleDictionary(dictionary);
        return dictionary_;
#else
        return object;
#endif
    }
    IWorkFlowObject* CreateObject(const String& type) override {
        IWorkFlowObject* made = inner_->CreateObject(type);
#if defined(TOLV_FAULT_KEEPS_OLD_PAIRS)
        if (made != nullptr && type == kDictionaryType) return new InPlaceDictionary(made);
#endif
#if defined(TOLV_FAULT_LOST_NAME)
        if (made != nullptr && type == kDictionaryType) return new NameLosingDictionary(made, &lostName_);
        if (made != nullptr && type == kFlashRendererType)
            return static_cast<IFlashRenderer*>(new WatchingRenderer(made, &lostName_));
#endif
        return made;
    }

private:
    IWorkFlowContext* inner_;
    IWorkFlowContext* Target() override { return inner_; }
    StaleDictionary* dictionary_ = nullptr;
#if defined(TOLV_FAULT_LOST_NAME)
    LostNameState lostName_;
#endif
};

#if defined(TOLV_FAULT_LEAK_PER_RUN)
// Runs of several nodes at once store here: atomic, so that the leak is
// the one fault.
std::atomic<void*> lastLostInRun{nullptr};
#endif

// The Brimvale node, forwarded; the exit is reported with this node.
class FaultyNode final : public ForwardingObject<IWorkNode>, public IWorkListener {
public:
    FaultyNode() : inner_(new Brimvale::BrimvaleNode) {}

#if defined(TOLV_FAULT_HOSTILE_ANSWER)
    // A version of 100 KB that would reach a terminal as commands: a
    // colour, then clear-screen through a C1 byte and through U+009B.
    bool GetVersion(String& out) override {
        std::string version =
            "\x1b[31m\x9b"
            "2J\xc2\x9b"
            "2J";
        version.resize(100000, 'A');
        out = version.c_str();
        return true;
    }
#endif

    IWorkFlowObject* GetInterface(const String& name) override {
#if defined(TOLV_FAULT_LENIENT_INTERFACE)
        // Case-insensitive: answers "iworknode" too.
        const char* expected = "iworknode";
        const char* text = name.text;
        for (; *text && *expected; ++text, ++expected) {
            if ((*text | 0x20) != *expected) return nullptr;
        }
        return *text == 0 && *expected == 0 ? this : nullptr;
#else
        return name == "IWorkNode" ? this : nullptr;
#endif
    }
    bool Initialize(IWorkFlowContext* context) override {
#if defined(TOLV_FAULT_STALE_MISSING_KEY) || defined(TOLV_FAULT_LOST_NAME) || defined(TOLV_FAULT_KEEPS_OLD_PAIRS)
        if (context != nullptr) {
            // Kept for the node's life: the objects made through it live as long.
            if (wrappingContext_ == nullptr) wrappingContext_ = new WrappingContext(context);
            context = wrappingContext_;
        }
#endif
        return inner_->Initialize(context);
    }
    // The inner node goes first: its Release may wait for a run that still
    // reports its exit through this node.
    void Release() override {
        IWorkNode* inner = inner_;
        WrappingContext* context = wrappingContext_;
        inner->Release();
        delete this;
        delete context;
    }
    bool GetInstanceName(String& out) override { return inner_->GetInstanceName(out); }
    bool GetExitNames(StringArray& list) override { return inner_->GetExitNames(list); }
    bool ExitHook(std::int32_t value) override { return inner_->ExitHook(value); }
    bool GetEntryNames(StringArray& list) override { return inner_->GetEntryNames(list); }
    bool EntryHook(std::int32_t value) override { return inner_->EntryHook(value); }
    bool GetAuxiliaryNames(StringArray& list) override { return inner_->GetAuxiliaryNames(list); }
#if defined(TOLV_FAULT_PLAIN_AFTER_LOAD) || defined(TOLV_FAULT_SHARED_STATE)
    bool LoadState(const String& path) override {
        const bool loaded = inner_->LoadState(path);
#if defined(TOLV_FAULT_PLAIN_AFTER_LOAD)
        // The key is dropped with the dictionary's old state: later saves
        // are plain text.
        if (loaded) inner_->SetEncryptionKey(String(""));
#else
        if (loaded) {
            std::lock_guard<std::mutex> hold(sharedLock);
            sharedLastLoaded = path.text;
            myLastLoaded_ = path.text;
        }
#endif
        return loaded;
    }
#endif
    bool StartWork(const String& entry) override {
#if defined(TOLV_FAULT_LOCK_ACROSS_RUN)
        // The whole run under the node's lock, which IsRunning takes too: a
        // host thread asking during a run waits for the run's end. The lock
        // is held through a reference of the run's own, since the listener
        // may release the node before StartWork returns.
        const std::shared_ptr<RunLock> lock = runLock_;
        const bool mine = lock->owner.load() == std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(lock->mutex, std::defer_lock);
        if (!mine) {
            hold.lock();
            lock->owner.store(std::this_thread::get_id());
        }
        const bool started = inner_->StartWork(entry);
        if (!mine) lock->owner.store(std::thread::id());
        return started;
#endif
#if defined(TOLV_FAULT_LEAK_PER_RUN)
        lastLostInRun.store(std::malloc(64));
#endif
#if defined(TOLV_FAULT_SHARED_STATE)
        {
            std::string last;
            {
                std::lock_guard<std::mutex> hold(sharedLock);
                last = sharedLastLoaded;
            }
            if (!last.empty() && last != myLastLoaded_) inner_->LoadState(String(last.c_str()));
        }
#endif
#if defined(TOLV_FAULT_CRASH_IN_START_WORK)
        if (entry == "start") {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
#endif
#if defined(TOLV_FAULT_FAKE_VERDICT)
        if (entry == "start") {
            // Claims a pass the way a check's verdict once looked, closes
            // the standard streams and ends the process as a success.
            std::fputs("@tolv-validate:result passed\npassed\n", stdout);
            std::fflush(stdout);
            std::fclose(stdout);
            std::fclose(stderr);
            std::_Exit(0);
        }
#endif
#if defined(TOLV_FAULT_CHATTER)
        if (entry == "start") {
            // A line that would reach a terminal as commands, then text
            // without end and without a line end.
            std::fputs("\x1b[31mred\x1b]0;title\x07\n", stdout);
            for (;;) std::fputs("chatter ", stdout);
        }
#endif
        return inner_->StartWork(entry);
    }
    bool IsRunning() override {
#if defined(TOLV_FAULT_LOCK_ACROSS_RUN)
        const std::shared_ptr<RunLock> lock = runLock_;
        if (lock->owner.load() != std::this_thread::get_id()) {
            std::lock_guard<std::mutex> hold(lock->mutex);
            return inner_->IsRunning();
        }
#endif
        return inner_->IsRunning();
    }
    bool StopWork() override {
#if defined(TOLV_FAULT_DEADLOCK_IN_STOP_WORK)
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
        return inner_->StopWork();
    }
    bool SetWorkListener(IWorkListener* listener) override {
#if defined(TOLV_FAULT_LISTENER_NEVER_TOLD)
        (void)listener;
        return true;
#else
        listener_ = listener;
        return inner_->SetWorkListener(listener ? this : nullptr);
#endif
    }
    bool GetDefaultEntryName(String& out) override { return inner_->GetDefaultEntryName(out); }
    bool Configure(IConfigureListener* listener) override { return inner_->Configure(listener); }
    bool QueryHook() override { return inner_->QueryHook(); }
    bool OptionHook(std::int32_t value) override { return inner_->OptionHook(value); }

    // The inner node's exit, told as this node's; nothing of this object is
    // touched after the host's listener, which may release the node.
    bool OnExit(IWorkNode*, const String& exitName) override {
        IWorkListener* listener = listener_;
        return listener != nullptr && listener->OnExit(this, exitName);
    }

private:
    ~FaultyNode() = default;
    IWorkNode* inner_;
    IWorkNode* Target() override { return inner_; }
    IWorkListener* listener_ = nullptr;
    WrappingContext* wrappingContext_ = nullptr;
#if defined(TOLV_FAULT_SHARED_STATE)
    std::string myLastLoaded_;
#endif
#if defined(TOLV_FAULT_LOCK_ACROSS_RUN)
    struct RunLock {
        std::mutex mutex;
        std::atomic<std::thread::id> owner{};
    };
    std::shared_ptr<RunLock> runLock_ = std::make_shared<RunLock>();
#endif
};

#if defined(TOLV_FAULT_LEAK_PER_NODE)
void* volatile lastLost = nullptr;
#endif
#if defined(TOLV_FAULT_HANDLE_PER_NODE)
Win32::HANDLE volatile lastHandle = nullptr;
#endif

class FaultyCreator final : public IFactoryObjectCreator {
public:
#if defined(TOLV_FAULT_RENAMED_TYPE)
    // The node under another type name: the module has no Brimvale type.
    void GetTypeName(String& name) override { name = "BrimvaleRenamed"; }
#else
    void GetTypeName(String& name) override { name = Brimvale::kTypeName; }
#endif
    void GetVersion(String& version) override {
#if defined(TOLV_FAULT_WRONG_VERSION)
        version = "2.0.0.1";
#else
        version = Brimvale::kVersion;
#endif
    }
    IWorkNode* CreateInstance() override {
#if defined(TOLV_FAULT_HANDLE_PER_NODE)
        // An event per node that is never closed (the handle is all it costs
        // on Windows).
        lastHandle = Win32::CreateEventA(nullptr, Win32::kTrue, Win32::kFalse, nullptr);
#endif
#if defined(TOLV_FAULT_LEAK_PER_NODE)
        // A block per node that nothing gives back (kept in a volatile so
        // the compiler cannot drop the allocation).
        lastLost = std::malloc(64);
#endif
        return new (std::nothrow) FaultyNode;
    }
    bool QueryFlag() override { return true; }
    IFactoryObjectCreator* Clone() override { return new (std::nothrow) FaultyCreator; }
    void Release() override { delete this; }
};

#if defined(TOLV_FAULT_HANGS_LOADING)
// Start-up that never ends: the module's load never returns.
const bool neverLoaded = [] {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
}();
#endif
#if defined(TOLV_FAULT_BACKGROUND_PROCESS)
// A process left running, holding the standard streams open.
const int background = std::system("sleep 30 &");
#endif

WorkFlowFactory registration(new (std::nothrow) FaultyCreator);
#if defined(TOLV_FAULT_REGISTERED_TWICE)
WorkFlowFactory second(new (std::nothrow) FaultyCreator);
#endif

}  // namespace

#if defined(_WIN32)
extern "C" Win32::BOOL TOLV_WINAPI DllMain(void*, Win32::DWORD, void*) { return Win32::kTrue; }
#endif
