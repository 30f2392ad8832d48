// The recording host: a context, dictionaries, loggers, file systems,
// Flash renderers and listeners that live in memory, record every call in
// a CallLog and keep a ledger of what was made and given back. The
// validator's checks drive modules on it; the node's unit tests, the node.
//
// HostWorld owns every object it hands out and keeps them until it is
// destroyed, so a node that uses an object after giving it back, or gives
// it back twice, is recorded as a problem instead of corrupting memory.
// Objects may be called from any thread (one lock per world); callbacks
// set by a test (renderer scripts, listener reactions) run without it.
// Test-side fields are set while no call is under way, or under Lock().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/flash_renderer.h"
#include "framework/host_services.h"
#include "framework/work_node.h"
#include "validator/recording_host/call_log.h"

namespace TolvValidate {

// One dictionary entry in memory.
struct DictionaryEntry {
    enum class Kind { kText, kInt, kEightByte, kTextList, kIntList };
    Kind kind = Kind::kText;
    std::string text;
    std::int32_t number = 0;
    std::int64_t quantity = 0;
    std::vector<std::string> texts;
    std::vector<std::int32_t> numbers;
    static DictionaryEntry Text(std::string value);
    static DictionaryEntry Int(std::int32_t value);
    static DictionaryEntry EightByte(std::int64_t value);
    static DictionaryEntry TextList(std::vector<std::string> values);
    static DictionaryEntry IntList(std::vector<std::int32_t> values);
    bool operator==(const DictionaryEntry& other) const;
    bool operator!=(const DictionaryEntry& other) const { return !(*this == other); }
};
using DictionaryContent = std::map<std::string, DictionaryEntry>;
// An entry as a check's reason describes it.
std::string DescribeEntry(const DictionaryEntry& entry);

// How the context answers for one object type.
enum class Availability { kPresent, kMissing, kNoInterface };

// How a world shows its objects. The validator's checks use the defaults.
struct WorldStyle {
    // Objects named by the part they play for a node ("context",
    // "globalDictionary", "localDictionary", "logger", "fileSystem",
    // "globalRenderer", "configRenderer"; "#2" and on for later objects of
    // a part) instead of "Dictionary#2".
    bool namesByRole = false;
    // CreateObject and GetGlobalObject answer a shell: an object of its own
    // ("localDictionary.shell") whose GetInterface answers the object behind
    // it, at another address, so that a node keeping the shell instead of
    // the interface is caught. A shell and its object share one ledger: the
    // shell's Release gives the object back. Shells are never recycled.
    bool shells = false;
};

class HostWorld;

// The fourteen common operations, recorded; each host object derives from
// its interface through this.
template <class Interface>
class HostObject : public Interface {
public:
    // name: "" for the one the world gives objects of this type.
    HostObject(HostWorld& world, std::string type, std::string interfaceName, bool shared, bool answersInterface,
               std::string name = "");

    TolvWorkFlow::IWorkFlowObject* GetInterface(const TolvWorkFlow::String& name) override;
    bool GetVersion(TolvWorkFlow::String& out) override;
    bool GetLastError(TolvWorkFlow::String& out) override;
    bool ResetState() override;
    bool SetStateValue(std::int32_t value) override;
    bool SetStateText(const TolvWorkFlow::String& text) override;
    bool LoadState(const TolvWorkFlow::String& path) override;
    bool SaveState(const TolvWorkFlow::String& path) override;
    bool SetEncryptionKey(const TolvWorkFlow::String& key) override;
    bool GetTypeName(TolvWorkFlow::String& out) override;
    bool Initialize(TolvWorkFlow::IWorkFlowContext* context) override;
    bool GetRequiredGlobals(TolvWorkFlow::StringArray& list) override;
    bool GetRequiredObjects(TolvWorkFlow::StringArray& list) override;
    void Release() override;

    const std::string& Name() const { return name_; }
    const std::string& Type() const { return type_; }
    bool Shared() const { return shared_; }
    int Releases() const { return ledger_->load(); }
    bool AnswersInterface() const { return answersInterface_; }
    const std::string& InterfaceName() const { return interfaceName_; }
    // Made anew: a recycling world hands a given-back object out again.
    void Revive() { ledger_->store(0); }
    // The count of Releases, which a shell shares with its object.
    std::atomic<int>& Ledger() { return *ledger_; }

protected:
    // Records the call; a call on a made object after its Release is a problem.
    void Record(const char* operation, const std::string& arguments, const std::string& answer);
    // Records the call as answering true, and answers it.
    bool AnswerTrue(const char* operation, const std::string& arguments = "");
    // Counts this object's Releases in ledger from now on.
    void ShareLedger(std::atomic<int>& ledger) { ledger_ = &ledger; }
    HostWorld& world_;

private:
    std::string type_;
    std::string interfaceName_;
    std::string name_;
    bool shared_;
    bool answersInterface_;
    std::atomic<int> releases_{0};
    std::atomic<int>* ledger_ = &releases_;
};

// What the context hands out in a world with shells (see WorldStyle).
class ObjectShell final : public HostObject<TolvWorkFlow::IWorkFlowObject> {
public:
    template <class Interface>
    ObjectShell(HostWorld& world, HostObject<Interface>& inner)
        : HostObject(world, inner.Type(), inner.InterfaceName(), inner.Shared(), inner.AnswersInterface(),
                     inner.Name() + ".shell"),
          inner_(&inner) {
        ShareLedger(inner.Ledger());
    }
    TolvWorkFlow::IWorkFlowObject* GetInterface(const TolvWorkFlow::String& name) override;

private:
    TolvWorkFlow::IWorkFlowObject* inner_;
};

class MemoryDictionary final : public HostObject<TolvWorkFlow::IDictionary> {
public:
    MemoryDictionary(HostWorld& world, bool shared, bool answersInterface);

    bool LoadState(const TolvWorkFlow::String& path) override;
    bool SaveState(const TolvWorkFlow::String& path) override;
    bool SetEncryptionKey(const TolvWorkFlow::String& key) override;
    bool SetIntList(const TolvWorkFlow::String& key, const TolvWorkFlow::IntArray& list) override;
    bool SetStringList(const TolvWorkFlow::String& key, const TolvWorkFlow::StringArray& list) override;
    bool SetString(const TolvWorkFlow::String& key, const TolvWorkFlow::String& value) override;
    bool GetIntList(const TolvWorkFlow::String& key, TolvWorkFlow::IntArray& out) override;
    bool GetStringList(const TolvWorkFlow::String& key, TolvWorkFlow::StringArray& out) override;
    bool GetString(const TolvWorkFlow::String& key, TolvWorkFlow::String& out) override;
    bool GetEightByteValue(const TolvWorkFlow::String& key, std::int64_t& out) override;
    bool GetInt(const TolvWorkFlow::String& key, std::int32_t& out) override;
    std::int32_t GetValueType(const TolvWorkFlow::String& key) override;
    bool EndStateTransfer() override;

    // Test side (no recording).
    DictionaryContent content;
    std::string key;          // the encryption key last accepted
    bool refuseLoad = false;  // LoadState answers false, content unchanged
    bool refuseSave = false;
    bool refuseKey = false;
    // GetValueType answers these for their keys, whatever is stored.
    std::map<std::string, std::int32_t> typeAnswers;
    // Called with the key by GetString, GetStringList and GetIntList once
    // they have answered, on the caller's thread and outside every lock:
    // a test can hold a load between two of its getters.
    std::function<void(const std::string&)> onGet;

private:
    const DictionaryEntry* FindLocked(const TolvWorkFlow::String& key, DictionaryEntry::Kind kind);
    // Under the world's lock: entry replaces whatever key held.
    void Store(const TolvWorkFlow::String& key, DictionaryEntry entry);
    // decide() under the world's lock answers the call, then recorded.
    template <class Decide>
    bool Decided(const char* operation, const std::string& arguments, Decide decide);
    // Under the world's lock: take(entry) when key holds an entry of kind.
    template <class Take>
    bool Fetch(const TolvWorkFlow::String& key, DictionaryEntry::Kind kind, Take take);
};

class MemoryLogger final : public HostObject<TolvWorkFlow::ILogger> {
public:
    MemoryLogger(HostWorld& world, bool answersInterface);
    bool SetLogPath(const char* path) override;
    bool Log(const char* text) override;
    bool LogError(const char* key, const char* text) override;
};

class MemoryFileSystem final : public HostObject<TolvWorkFlow::IFileSystem> {
public:
    MemoryFileSystem(HostWorld& world, bool answersInterface);
    bool ExpandPath(const TolvWorkFlow::String& path, TolvWorkFlow::String& out) override;
    bool WriteBuffer(const TolvWorkFlow::String& path, const TolvWorkFlow::ByteBuffer& bytes) override;
    bool GetLastError(TolvWorkFlow::String& out) override;

    // Test side: the call that answers false ("ExpandPath" or
    // "WriteBuffer"; "" for none), and what GetLastError answers.
    std::string refused;
    std::string lastError;
};

// A renderer without a player: root variables in a map, and scripts a test
// sets to play the movie's part (send commands from within a call, block a
// run, change the configuration at a chosen moment).
class ScriptedRenderer final : public HostObject<TolvWorkFlow::IFlashRenderer> {
public:
    ScriptedRenderer(HostWorld& world, bool shared, bool answersInterface);
    bool Show() override;
    bool Hide() override;
    bool Reset() override;
    bool LoadMovie(const TolvWorkFlow::String& path) override;
    bool Play() override;
    bool Stop() override;
    bool SetVariable(const TolvWorkFlow::String& name, const TolvWorkFlow::String& value) override;
    bool GetVariable(const TolvWorkFlow::String& name, TolvWorkFlow::String& out) override;
    bool CallExternalEntry(const TolvWorkFlow::String& name) override;
    bool SetEventListener(TolvWorkFlow::IFlashEventListener* listener) override;
    bool PutVariable(const TolvWorkFlow::String& name, const TolvWorkFlow::String& value) override;

    // Sends one movie command to the listener set last (recorded); false
    // when none is set.
    bool SendEvent(const std::string& command, const std::string& argument);

    // Test side, under the world's lock: one root variable ("" when unset),
    // the listener set last, one put.
    std::string MovieVariable(const std::string& name);
    void SetMovieVariable(const std::string& name, const std::string& value);
    TolvWorkFlow::IFlashEventListener* Listener();
    std::pair<std::string, std::string> Put(std::size_t index);

    // Test side.
    std::map<std::string, std::string> variables;           // SetVariable / GetVariable
    std::vector<std::pair<std::string, std::string>> puts;  // PutVariable, in order
    std::vector<std::uint32_t> putThreads;                  // the thread of each put
    std::int64_t getVariableCalls = 0;
    bool showAnswer = true;
    TolvWorkFlow::IFlashEventListener* listener = nullptr;
    // Called after the call is recorded, without the world's lock.
    std::function<void()> onShow;
    std::function<void()> onSetEventListener;
    std::function<void(const std::string&)> onSetVariable;
    std::function<void(const std::string&)> onCallExternalEntry;
    std::function<void(std::size_t index)> onPutVariable;  // index of the put
};

// A context whose answers per type a test chooses.
class HostContext final : public HostObject<TolvWorkFlow::IWorkFlowContext> {
public:
    // name: "" for the world's own.
    explicit HostContext(HostWorld& world, std::string name = "");
    TolvWorkFlow::IWorkFlowObject* GetGlobalObject(const TolvWorkFlow::String& type) override;
    TolvWorkFlow::IWorkFlowObject* CreateObject(const TolvWorkFlow::String& type) override;
};

class RecordingWorkListener final : public TolvWorkFlow::IWorkListener {
public:
    explicit RecordingWorkListener(HostWorld& world, std::string name = "work listener")
        : world_(world), name_(std::move(name)) {}
    bool OnExit(TolvWorkFlow::IWorkNode* node, const TolvWorkFlow::String& exitName) override;
    struct Exit {
        TolvWorkFlow::IWorkNode* node;
        std::string name;
        std::uint32_t thread;
    };
    std::vector<Exit> Exits();
    // Forgets the exits told so far (their block is kept for the next).
    void Clear();
    std::function<void(TolvWorkFlow::IWorkNode*)> onExit;  // runs inside OnExit

private:
    HostWorld& world_;
    std::string name_;
    std::mutex lock_;
    std::vector<Exit> exits_;
};

class RecordingConfigureListener final : public TolvWorkFlow::IConfigureListener {
public:
    explicit RecordingConfigureListener(HostWorld& world, std::string name = "configure listener")
        : world_(world), name_(std::move(name)) {}
    void OnConfigureStart(TolvWorkFlow::IWorkNode* node) override;
    void OnConfigureDone(TolvWorkFlow::IWorkNode* node, bool accepted) override;
    std::vector<bool> Outcomes();
    // The node of the last call, or null before one.
    TolvWorkFlow::IWorkNode* LastNode();
    int starts = 0;

private:
    HostWorld& world_;
    std::string name_;
    TolvWorkFlow::IWorkNode* lastNode_ = nullptr;
    std::mutex lock_;
    std::vector<bool> outcomes_;
};

class HostWorld {
public:
    explicit HostWorld(CallLog& callLog, WorldStyle style = {});
    ~HostWorld();
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;

    CallLog& log;
    // Given-back objects are handed out again instead of new ones, so that
    // many node lives leave the validator's own heap use unchanged.
    bool recycle = false;

    // What the context answers, per type name ("Dictionary", "Logger",
    // "FlashRenderer", "FileSystem"); present unless set.
    std::map<std::string, Availability> made;
    std::map<std::string, Availability> globals;
    // GetGlobalObject answers these objects for their types instead of the
    // world's own (a benchmark's cheap renderer): the caller's, unrecorded.
    std::map<std::string, TolvWorkFlow::IWorkFlowObject*> answeredGlobals;

    HostContext& Context() { return *context_; }
    // Another context on the same objects, named in the log as name.
    HostContext& AddContext(const std::string& name);
    MemoryDictionary& GlobalDictionary() { return *globalDictionary_; }
    ScriptedRenderer& GlobalRenderer() { return *globalRenderer_; }

    // "Files" of the dictionaries' LoadState/SaveState and of WriteBuffer.
    std::map<std::string, DictionaryContent> dictionaryFiles;
    std::map<std::string, std::vector<unsigned char>> byteFiles;
    // The key each dictionary file was saved under ("" for plain text), as
    // the save was asked for. A sealed file loads only under its key.
    std::map<std::string, std::string> sealedUnder;
    // A plain dictionary file at path (replacing any); the file at path.
    void PutDictionaryFile(const std::string& path, DictionaryContent content);
    bool DictionaryFile(const std::string& path, DictionaryContent& content);

    // Objects made through CreateObject, in order.
    std::vector<MemoryDictionary*> MadeDictionaries();
    std::vector<MemoryLogger*> MadeLoggers();
    std::vector<MemoryFileSystem*> MadeFileSystems();
    std::vector<ScriptedRenderer*> MadeRenderers();

    // Every logged line: "log: text" and "error: key: text", in order.
    std::vector<std::string> LogLines();
    void AddLogLine(const std::string& line);

    // Misuse found so far: a made object given back twice or used after its
    // Release, a shared object given back.
    std::vector<std::string> Problems();
    void AddProblem(const std::string& problem);
    // Made objects not given back yet, by name.
    std::vector<std::string> Unreleased();

    // The world's lock for the objects' test-side state.
    std::recursive_mutex& Lock() { return lock_; }
    // The log's name for a new object of type (see WorldStyle).
    std::string NameFor(const std::string& type, bool shared);

    // What the context answers: an object of what ("Dictionary", "global
    // Dictionary without interface", ...), or in a world with shells its
    // shell. Null for a type the world does not make.
    TolvWorkFlow::IWorkFlowObject* Make(const std::string& what);
    // object, or in a world with shells a shell of it (one for each made
    // object, one for a shared one).
    template <class Interface>
    TolvWorkFlow::IWorkFlowObject* HandOut(HostObject<Interface>& object);

private:
    struct Owned {
        std::function<int()> releases;
        std::string name;
        bool shared;
        std::function<void()> destroy;
    };
    template <class T>
    T* Keep(T* object);
    // A copy of value taken under the lock.
    template <class T>
    T Locked(const T& value);
    // Under the lock: object kept and listed as made, as the context hands
    // it out; the one shared object of T that answers no interface.
    template <class T>
    TolvWorkFlow::IWorkFlowObject* Made(std::vector<T*>& made, T* object);
    template <class T>
    TolvWorkFlow::IWorkFlowObject* SharedWithoutInterface(T*& object);

    WorldStyle style_;
    std::recursive_mutex lock_;
    std::map<TolvWorkFlow::IWorkFlowObject*, ObjectShell*> sharedShells_;
    std::vector<Owned> owned_;
    std::vector<MemoryDictionary*> dictionaries_;
    std::vector<MemoryLogger*> loggers_;
    std::vector<MemoryFileSystem*> fileSystems_;
    std::vector<ScriptedRenderer*> renderers_;
    std::vector<std::string> logLines_;
    std::vector<std::string> problems_;
    std::map<std::string, int> numbers_;
    HostContext* context_;
    MemoryDictionary* globalDictionary_;
    MemoryDictionary* globalDictionaryNoInterface_;
    ScriptedRenderer* globalRenderer_;
    ScriptedRenderer* globalRendererNoInterface_;
};

}  // namespace TolvValidate
