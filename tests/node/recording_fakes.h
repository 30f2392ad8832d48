// Recording fakes of the host objects a node works with.
//
// Every fake writes each call it receives into one CallLog shared by the
// whole fake host, so a test can assert the order of calls across objects,
// their arguments, and ownership. Objects reached through the context come
// wrapped: CreateObject/GetGlobalObject answer a shell whose GetInterface
// answers the fake itself (a different address), so a node that keeps the
// shell instead of the interface reference is caught. The host keeps every
// fake alive until it is destroyed; Release only counts, so a test can check
// that each made object was given back exactly once, shared ones never, and
// that nothing was called after its Release.
//
// Thread use: the log, the release counts and each fake's stored data are
// guarded, so fakes may be called from several threads. Hooks (onCall) are
// set before the calls that use them and run on the calling thread, outside
// every lock of the fakes, so they may call back into the node.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "framework/flash_renderer.h"
#include "framework/host_services.h"
#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "framework/work_flow_object.h"
#include "framework/work_node.h"

namespace TolvTesting {

using TolvWorkFlow::ByteBuffer;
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

// ---- the shared log ----

struct Call {
    std::string object;  // the fake's role: "localDictionary", "globalRenderer", ...
    std::string op;      // the operation's name
    std::vector<std::string> args;
    std::thread::id thread;
};

class CallLog {
public:
    void Add(const std::string& object, const std::string& op, std::vector<std::string> args);
    std::vector<Call> Calls() const;
    // "object.Op(a, b)" for every call.
    std::vector<std::string> Lines() const;
    // "Op(a, b)" for the calls of one object.
    std::vector<std::string> Lines(const std::string& object) const;
    // "object.Op(a, b)" for the calls of op on any object.
    std::vector<std::string> LinesWithOp(const std::string& op) const;
    std::size_t Count(const std::string& object, const std::string& op) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// "Op(a, b)"
std::string FormatCall(const std::string& op, const std::vector<std::string>& args);

// ---- dictionary contents ----

// One stored entry: text, 32-bit, 8-byte, list of texts, list of integers.
using Entry =
    std::variant<std::string, std::int32_t, std::int64_t, std::vector<std::string>, std::vector<std::int32_t>>;
using Entries = std::map<std::string, Entry>;

// A node's configuration as its five dictionary keys hold it.
struct Configuration {
    std::string instanceName;
    std::vector<std::string> names;
    std::vector<std::int32_t> nameFlags;
    std::vector<std::string> values;
    std::vector<std::int32_t> valueFlags;
    bool operator==(const Configuration& other) const;
};
void PrintTo(const Configuration& c, std::ostream* os);

extern const char* const kInstanceNameKey;
extern const char* const kFlashVariableKey;
extern const char* const kFlashVariableInDictKey;
extern const char* const kValueKey;
extern const char* const kValueInDictKey;

Entries ToEntries(const Configuration& c);
// Missing or mistyped keys read as empty.
Configuration FromEntries(const Entries& entries);

class FakeHost;

// ---- lifetime bookkeeping ----

// Shared by a shell and the fake behind it: one made object, one Release.
struct Lifetime {
    std::string name;
    bool shared = false;
    std::atomic<int> releases{0};
};

class FakeBase {
public:
    // suffix is added to the name in the log (".shell" for shells).
    FakeBase(FakeHost& host, std::shared_ptr<Lifetime> lifetime, std::string suffix = "");
    virtual ~FakeBase() = default;
    FakeBase(const FakeBase&) = delete;
    FakeBase& operator=(const FakeBase&) = delete;

    const std::string& Name() const { return lifetime_->name; }
    int Releases() const { return lifetime_->releases.load(); }
    const std::shared_ptr<Lifetime>& GetLifetime() const { return lifetime_; }

    // Runs after each call has been logged, on the caller's thread.
    std::function<void(const std::string& op, const std::vector<std::string>& args)> onCall;

protected:
    void Record(const char* op, std::vector<std::string> args = {});
    void CountRelease();
    FakeHost& Host() const { return host_; }

private:
    FakeHost& host_;
    std::shared_ptr<Lifetime> lifetime_;
    std::string logName_;
};

// The fourteen common operations, recorded; answers true unless noted.
template <class Interface>
class FakeObject : public Interface, public FakeBase {
public:
    FakeObject(FakeHost& host, std::shared_ptr<Lifetime> lifetime, const char* interfaceName, std::string suffix = "")
        : FakeBase(host, std::move(lifetime), std::move(suffix)), interfaceName_(interfaceName) {}

    IWorkFlowObject* GetInterface(const String& name) override {
        Record("GetInterface", {name.text});
        return name == interfaceName_ ? this : nullptr;
    }
    bool GetVersion(String& out) override { return Record("GetVersion"), (out = "fake"), true; }
    bool GetLastError(String& out) override { return Record("GetLastError"), (out = ""), true; }
    bool ResetState() override { return Record("ResetState"), true; }
    bool SetStateValue(std::int32_t value) override { return Record("SetStateValue", {std::to_string(value)}), true; }
    bool SetStateText(const String& text) override { return Record("SetStateText", {text.text}), true; }
    bool LoadState(const String& path) override { return Record("LoadState", {path.text}), true; }
    bool SaveState(const String& path) override { return Record("SaveState", {path.text}), true; }
    bool SetEncryptionKey(const String& key) override { return Record("SetEncryptionKey", {key.text}), true; }
    bool GetTypeName(String& out) override { return Record("GetTypeName"), (out = ""), true; }
    bool Initialize(IWorkFlowContext*) override { return Record("Initialize"), true; }
    bool GetRequiredGlobals(StringArray& list) override { return Record("GetRequiredGlobals"), list.RemoveAll(), true; }
    bool GetRequiredObjects(StringArray& list) override { return Record("GetRequiredObjects"), list.RemoveAll(), true; }
    void Release() override { CountRelease(); }

private:
    const char* interfaceName_;
};

// What CreateObject/GetGlobalObject answer: inner's GetInterface target, or
// (inner null) an object that answers no interface.
class FakeShell final : public FakeObject<IWorkFlowObject> {
public:
    FakeShell(FakeHost& host, std::shared_ptr<Lifetime> lifetime, IWorkFlowObject* inner, const char* interfaceName);
    IWorkFlowObject* GetInterface(const String& name) override;

private:
    IWorkFlowObject* inner_;
    const char* interfaceName_;
};

// ---- the fakes ----

class FakeDictionary final : public FakeObject<IDictionary> {
public:
    // kScripted: LoadState/SaveState/SetEncryptionKey answer the flags below,
    // setters are only recorded, getters answer what Put* stored.
    // kStoring: setters store copies; SaveState writes the whole contents to
    // the host's file store under the path, LoadState replaces the contents
    // from it (false for a path never saved). Both modes record every call.
    enum class Mode { kScripted, kStoring };

    FakeDictionary(FakeHost& host, std::shared_ptr<Lifetime> lifetime, Mode mode);

    void SetMode(Mode mode);
    void SetAnswers(bool load, bool save, bool key);
    void Put(const std::string& key, Entry value);
    // GetValueType answers code for key whatever is stored.
    void AnswerType(const std::string& key, std::int32_t code);

    bool LoadState(const String& path) override;
    bool SaveState(const String& path) override;
    bool SetEncryptionKey(const String& key) override;
    bool SetIntList(const String& key, const IntArray& list) override;
    bool SetStringList(const String& key, const StringArray& list) override;
    bool SetString(const String& key, const String& value) override;
    bool GetIntList(const String& key, IntArray& out) override;
    bool GetStringList(const String& key, StringArray& out) override;
    bool GetString(const String& key, String& out) override;
    bool GetEightByteValue(const String& key, std::int64_t& out) override;
    bool GetInt(const String& key, std::int32_t& out) override;
    std::int32_t GetValueType(const String& key) override;
    bool EndStateTransfer() override;

private:
    // The stored entry of type T under key, copied; false when absent or of
    // another type.
    template <class T>
    bool Find(const String& key, T& out) const;
    void Store(const String& key, Entry value);

    mutable std::mutex mutex_;
    Mode mode_;
    bool loadAnswer_ = true, saveAnswer_ = true, keyAnswer_ = true;
    Entries entries_;
    std::map<std::string, std::int32_t> typeAnswers_;
};

class FakeLogger final : public FakeObject<ILogger> {
public:
    using FakeObject::FakeObject;
    bool SetLogPath(const char* path) override;
    bool Log(const char* text) override;
    bool LogError(const char* key, const char* text) override;
};

class FakeFileSystem final : public FakeObject<IFileSystem> {
public:
    using FakeObject::FakeObject;
    // A leading "$TEMP" becomes "/fake-temp"; anything else is answered as is.
    bool ExpandPath(const String& path, String& out) override;
    // Records "WriteBuffer(path, <length>)".
    bool WriteBuffer(const String& path, const ByteBuffer& bytes) override;
    // Makes the named call ("WriteBuffer" or "ExpandPath") answer false
    // with reason as the last error ("" for every call answering true).
    void Refuse(const std::string& call, const std::string& reason);
    bool GetLastError(String& out) override;

private:
    std::string refused_, reason_;
};

class FakeRenderer final : public FakeObject<IFlashRenderer> {
public:
    using FakeObject::FakeObject;
    void SetShowAnswer(bool answer) { showAnswer_ = answer; }
    // The movie's root variables: SetVariable writes them, GetVariable reads
    // them (empty text when unset); a test edits them as the user would.
    void SetMovieVariable(const std::string& name, const std::string& value);
    std::string MovieVariable(const std::string& name) const;
    IFlashEventListener* EventListener() const { return listener_.load(); }

    bool Show() override;
    bool Hide() override;
    bool Reset() override;
    bool LoadMovie(const String& path) override;
    bool Play() override;
    bool Stop() override;
    bool SetVariable(const String& name, const String& value) override;
    bool GetVariable(const String& name, String& out) override;
    bool CallExternalEntry(const String& name) override;
    bool SetEventListener(IFlashEventListener* listener) override;
    bool PutVariable(const String& name, const String& value) override;

private:
    std::atomic<bool> showAnswer_{true};
    std::atomic<IFlashEventListener*> listener_{nullptr};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> movie_;
};

class FakeContext final : public FakeObject<IWorkFlowContext> {
public:
    FakeContext(FakeHost& host, const std::string& name);
    IWorkFlowObject* GetGlobalObject(const String& type) override;
    IWorkFlowObject* CreateObject(const String& type) override;
};

// Records "OnExit(exitName)"; onExit runs after that, still inside the call.
class FakeWorkListener final : public IWorkListener {
public:
    explicit FakeWorkListener(CallLog& log, std::string name = "workListener") : log_(log), name_(std::move(name)) {}
    bool OnExit(IWorkNode* node, const String& exitName) override;
    IWorkNode* LastNode() const { return lastNode_.load(); }
    std::function<void(IWorkNode* node)> onExit;

private:
    CallLog& log_;
    std::string name_;
    std::atomic<IWorkNode*> lastNode_{nullptr};
};

// Records "OnConfigureStart()" and "OnConfigureDone(true|false)".
class FakeConfigureListener final : public IConfigureListener {
public:
    explicit FakeConfigureListener(CallLog& log, std::string name = "configureListener")
        : log_(log), name_(std::move(name)) {}
    void OnConfigureStart(IWorkNode* node) override;
    void OnConfigureDone(IWorkNode* node, bool accepted) override;
    IWorkNode* LastNode() const { return lastNode_.load(); }

private:
    CallLog& log_;
    std::string name_;
    std::atomic<IWorkNode*> lastNode_{nullptr};
};

// ---- the host ----

// What a context answers for a type.
enum class Supply {
    kObject,       // a working fake
    kNone,         // null
    kNoInterface,  // an object whose GetInterface answers null
};

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    CallLog log;
    FakeContext context;

    // Change before the node asks. Types: "Dictionary", "Logger",
    // "FileSystem", "FlashRenderer".
    void SetMade(const std::string& type, Supply supply);
    void SetGlobal(const std::string& type, Supply supply);
    // Answers object for GetGlobalObject(type) instead of the fake (for
    // benchmarks that need a cheap global); not tracked.
    void SetGlobalObject(const std::string& type, IWorkFlowObject* object);
    // Mode of the dictionaries made from now on (kStoring unless changed).
    void SetMadeDictionaryMode(FakeDictionary::Mode mode);

    FakeDictionary& GlobalDictionary() { return *globalDictionary_; }
    FakeRenderer& GlobalRenderer() { return *globalRenderer_; }
    // The first made object of each kind; null until the node has made it.
    FakeDictionary* LocalDictionary() const;
    FakeLogger* Logger() const;
    FakeFileSystem* FileSystem() const;
    FakeRenderer* ConfigRenderer() const;

    // The store behind the storing dictionaries.
    void WriteFile(const std::string& path, Entries entries);
    bool ReadFile(const std::string& path, Entries& out) const;

    // Made objects not given back exactly once, shared objects given back,
    // calls after a Release. Empty when ownership was kept.
    std::vector<std::string> OwnershipProblems() const;

    // Used by the fakes.
    IWorkFlowObject* Make(const std::string& type);
    IWorkFlowObject* Global(const std::string& type);
    void NoteProblem(const std::string& text);

private:
    struct Made {
        std::string type;
        std::unique_ptr<FakeBase> fake;    // null for kNoInterface
        std::unique_ptr<FakeShell> shell;  // what the context answered
    };
    FakeBase* FirstMade(const std::string& type) const;
    std::shared_ptr<Lifetime> NewLifetime(const std::string& name, bool shared);

    mutable std::mutex mutex_;
    std::map<std::string, Supply> madeSupply_;
    std::map<std::string, Supply> globalSupply_;
    std::map<std::string, IWorkFlowObject*> globalOverride_;
    FakeDictionary::Mode madeDictionaryMode_ = FakeDictionary::Mode::kStoring;
    std::vector<Made> made_;
    std::vector<std::shared_ptr<Lifetime>> lifetimes_;
    std::vector<std::string> problems_;
    std::map<std::string, Entries> files_;

    std::unique_ptr<FakeDictionary> globalDictionary_;
    std::unique_ptr<FakeRenderer> globalRenderer_;
    std::unique_ptr<FakeShell> globalDictionaryShell_;
    std::unique_ptr<FakeShell> globalRendererShell_;
    std::unique_ptr<FakeShell> globalDictionaryNoInterface_;
    std::unique_ptr<FakeShell> globalRendererNoInterface_;
};

// Plain copies of framework values, for assertions.
std::string Text(const String& s);
std::vector<std::string> Texts(const StringArray& list);

}  // namespace TolvTesting
