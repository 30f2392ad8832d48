/*
 * Plays the workflow host for a node under test and records what the node asks of it. Calls on the
 * fakes pass through Record into a call log, which tests read back as lines of text. FakeHost
 * makes objects or lends shared ones, wrapped in a FakeShell that yields the inner fake only for
 * the right interface name. A shell and its inner fake share one Lifetime, whose release count
 * OwnershipProblems checks at the end. Dictionaries save to and load from a table of files that
 * FakeHost keeps in memory. The state is guarded by mutexes that are not recursive, so recording
 * and hooks run before a lock is taken.
 */
#include "tests/node/recording_fakes.h"

#include <ostream>
#include <type_traits>
#include <utility>

namespace TolvTesting {

namespace {

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before every part but the first, so no parts give an empty string and
        // one part stands alone.
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out;
}

// The texts are written without quotes: "a" and "b" give [a, b], and an empty list gives []. The
// text pointer of an entry must not be null, since a std::string is built from it.
std::string ListText(const StringArray& list) {
    std::vector<std::string> parts;
    for (std::int32_t i = 0; i < list.count; ++i) parts.push_back(list.items[i].text);
    return "[" + Join(parts) + "]";
}

std::string ListText(const IntArray& list) {
    std::vector<std::string> parts;
    for (std::int32_t i = 0; i < list.count; ++i) parts.push_back(std::to_string(list.items[i]));
    return "[" + Join(parts) + "]";
}

// The role a made object of type plays for a node.
std::string MadeName(const std::string& type) {
    if (type == TolvWorkFlow::kDictionaryType) return "localDictionary";
    if (type == TolvWorkFlow::kLoggerType) return "logger";
    if (type == TolvWorkFlow::kFileSystemType) return "fileSystem";
    if (type == TolvWorkFlow::kFlashRendererType) return "configRenderer";
    // Make turns away types that InterfaceOf does not know before it asks for a name, so this form
    // is not reached from there.
    return "made(" + type + ")";
}

// Null means that the host cannot make this type, and Make relies on that. A new type needs an
// entry here and in MadeName, and also a branch in Make, where the last else builds a
// FakeRenderer.
const char* InterfaceOf(const std::string& type) {
    if (type == TolvWorkFlow::kDictionaryType) return TolvWorkFlow::kDictionaryInterface;
    if (type == TolvWorkFlow::kLoggerType) return TolvWorkFlow::kLoggerInterface;
    if (type == TolvWorkFlow::kFileSystemType) return TolvWorkFlow::kFileSystemInterface;
    if (type == TolvWorkFlow::kFlashRendererType) return TolvWorkFlow::kFlashRendererInterface;
    return nullptr;
}

}  // namespace

// ---- CallLog ----

std::string FormatCall(const std::string& op, const std::vector<std::string>& args) {
    // For example, op "Log" with the argument hi gives Log(hi), and an op without arguments keeps
    // its empty brackets, as in Show().
    return op + "(" + Join(args) + ")";
}

// The thread id is taken here, so Add has to run on the thread that made the call.
void CallLog::Add(const std::string& object, const std::string& op, std::vector<std::string> args) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(Call{object, op, std::move(args), std::this_thread::get_id()});
}

// Returns a copy taken under the lock. The readers below format that copy without holding the
// mutex, and they must not lock it themselves before calling this, as the second lock would hang.
std::vector<Call> CallLog::Calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

std::vector<std::string> CallLog::Lines() const {
    std::vector<std::string> lines;
    for (const Call& c : Calls()) lines.push_back(c.object + "." + FormatCall(c.op, c.args));
    return lines;
}

// The object name is left out of the lines, because the caller has already chosen it.
std::vector<std::string> CallLog::Lines(const std::string& object) const {
    std::vector<std::string> lines;
    for (const Call& c : Calls()) {
        if (c.object == object) lines.push_back(FormatCall(c.op, c.args));
    }
    return lines;
}

// The object name stays in the lines here, since different objects may receive the same op.
std::vector<std::string> CallLog::LinesWithOp(const std::string& op) const {
    std::vector<std::string> lines;
    for (const Call& c : Calls()) {
        if (c.op == op) lines.push_back(c.object + "." + FormatCall(c.op, c.args));
    }
    return lines;
}

// Both names must match exactly, so calls on a shell, logged under a name ending in .shell, are
// not counted for the object inside it.
std::size_t CallLog::Count(const std::string& object, const std::string& op) const {
    std::size_t n = 0;
    for (const Call& c : Calls()) n += (c.object == object && c.op == op) ? 1 : 0;
    return n;
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

// ---- Configuration ----

const char* const kInstanceNameKey = "/WorkNodes/Brimvale/InstanceName";
const char* const kFlashVariableKey = "/WorkNodes/Brimvale/FlashVariable";
const char* const kFlashVariableInDictKey = "/WorkNodes/Brimvale/FlashVariableInDict";
const char* const kValueKey = "/WorkNodes/Brimvale/Value";
const char* const kValueInDictKey = "/WorkNodes/Brimvale/ValueInDict";

// Lists are equal only with the same length and order, so {0, 1} differs from {1, 0}.
bool Configuration::operator==(const Configuration& o) const {
    return instanceName == o.instanceName && names == o.names && nameFlags == o.nameFlags && values == o.values &&
           valueFlags == o.valueFlags;
}

// GoogleTest finds this function by its name and argument type, and uses it to show a
// Configuration when a comparison fails.
void PrintTo(const Configuration& c, std::ostream* os) {
    auto ints = [](const std::vector<std::int32_t>& v) {
        std::vector<std::string> parts;
        for (std::int32_t n : v) parts.push_back(std::to_string(n));
        return "[" + Join(parts) + "]";
    };
    *os << "{name \"" << c.instanceName << "\", names [" << Join(c.names) << "], nameFlags " << ints(c.nameFlags)
        << ", values [" << Join(c.values) << "], valueFlags " << ints(c.valueFlags) << "}";
}

// The type of a field decides which alternative of Entry is stored, and FromEntries asks for
// exactly that type again.
Entries ToEntries(const Configuration& c) {
    return Entries{{kInstanceNameKey, c.instanceName},
                   {kFlashVariableKey, c.names},
                   {kFlashVariableInDictKey, c.nameFlags},
                   {kValueKey, c.values},
                   {kValueInDictKey, c.valueFlags}};
}

// A key that is missing or holds another type is passed over and its field stays as
// default-constructed, so damaged entries give an incomplete result, not an error.
Configuration FromEntries(const Entries& entries) {
    Configuration c;
    auto read = [&entries](const char* key, auto& field) {
        auto it = entries.find(key);
        using Field = std::decay_t<decltype(field)>;
        // The type is tested before std::get, which would throw on a different alternative.
        if (it != entries.end() && std::holds_alternative<Field>(it->second)) {
            field = std::get<Field>(it->second);
        }
    };
    read(kInstanceNameKey, c.instanceName);
    read(kFlashVariableKey, c.names);
    read(kFlashVariableInDictKey, c.nameFlags);
    read(kValueKey, c.values);
    read(kValueInDictKey, c.valueFlags);
    return c;
}

// ---- FakeBase ----

FakeBase::FakeBase(FakeHost& host, std::shared_ptr<Lifetime> lifetime, std::string suffix)
    : host_(host), lifetime_(std::move(lifetime)), logName_(lifetime_->name + suffix) {}

// Logs the call first and runs the onCall hook last, so the hook finds its own call in the log.
// Callers must not hold their mutex_ here, because a hook may call back into the same fake. A call
// on an object already given back is noted as a problem but still carried out; shared objects are
// exempt.
void FakeBase::Record(const char* op, std::vector<std::string> args) {
    if (!lifetime_->shared && lifetime_->releases.load() > 0) {
        host_.NoteProblem(logName_ + "." + op + " called after its Release");
    }
    // The arguments are copied into the log, not moved, because the hook still needs them.
    host_.log.Add(logName_, op, args);
    if (onCall) onCall(op, args);
}

// Counts the release and destroys nothing, so the count can still be read and a second release can
// be seen. It writes to the log directly instead of through Record, which would report a second
// release as a call after Release and would run the hook.
void FakeBase::CountRelease() {
    if (lifetime_->shared) host_.NoteProblem(logName_ + " is shared but was given back");
    host_.log.Add(logName_, "Release", {});
    lifetime_->releases.fetch_add(1);
}

// ---- FakeShell ----

FakeShell::FakeShell(FakeHost& host, std::shared_ptr<Lifetime> lifetime, IWorkFlowObject* inner,
                     const char* interfaceName)
    : FakeObject(host, std::move(lifetime), interfaceName, ".shell"), inner_(inner), interfaceName_(interfaceName) {}

IWorkFlowObject* FakeShell::GetInterface(const String& name) {
    // The request is logged before it is judged, so a refused one can be seen too.
    Record("GetInterface", {name.text});
    // A shell without an inner object refuses even the right name, which is how an object lacking
    // its interface is played.
    if (inner_ == nullptr || !(name == interfaceName_)) return nullptr;
    return inner_;
}

// ---- FakeDictionary ----

FakeDictionary::FakeDictionary(FakeHost& host, std::shared_ptr<Lifetime> lifetime, Mode mode)
    : FakeObject(host, std::move(lifetime), TolvWorkFlow::kDictionaryInterface), mode_(mode) {}

// The mode decides two things: whether values from the setters are kept, and whether LoadState and
// SaveState use files or the answers given in advance.
void FakeDictionary::SetMode(Mode mode) {
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
}

// The load and save answers count only in scripted mode, while the key answer is used in both
// modes.
void FakeDictionary::SetAnswers(bool load, bool save, bool key) {
    std::lock_guard<std::mutex> guard(mutex_);
    loadAnswer_ = load;
    saveAnswer_ = save;
    keyAnswer_ = key;
}

// Stores in either mode, unlike Store, so entries can be planted in a scripted dictionary as well.
void FakeDictionary::Put(const std::string& key, Entry value) {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_[key] = std::move(value);
}

// A code set here wins over the real type of the entry in GetValueType, even when there is no
// entry. The typed getters take no notice of it.
void FakeDictionary::AnswerType(const std::string& key, std::int32_t code) {
    std::lock_guard<std::mutex> guard(mutex_);
    typeAnswers_[key] = code;
}

// Succeeds only if the stored type is exactly T, with no conversion: a 32-bit number asked for as
// 64-bit is not found. When it fails, out keeps its old value.
template <class T>
bool FakeDictionary::Find(const String& key, T& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(key.text);
    if (it == entries_.end() || !std::holds_alternative<T>(it->second)) return false;
    out = std::get<T>(it->second);
    return true;
}

// In scripted mode the value is dropped, yet the setters calling this still answer true.
void FakeDictionary::Store(const String& key, Entry value) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (mode_ == Mode::kStoring) entries_[key.text] = std::move(value);
}

bool FakeDictionary::LoadState(const String& path) {
    Record("LoadState", {path.text});
    std::lock_guard<std::mutex> guard(mutex_);
    if (mode_ == Mode::kScripted) return loadAnswer_;
    // Reading into a separate table keeps the present entries when the file is missing. On success
    // they are replaced as a whole, not merged.
    Entries loaded;
    // ReadFile takes the host's mutex while this dictionary's is held. FakeHost must therefore not
    // lock a dictionary while holding its own mutex, or the two could wait for each other.
    if (!Host().ReadFile(path.text, loaded)) return false;
    entries_ = std::move(loaded);
    return true;
}

bool FakeDictionary::SaveState(const String& path) {
    Record("SaveState", {path.text});
    Entries copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (mode_ == Mode::kScripted) return saveAnswer_;
        // The entries are copied inside the block so that the dictionary's lock is released before
        // WriteFile takes the host's.
        copy = entries_;
    }
    Host().WriteFile(path.text, std::move(copy));
    return true;
}

bool FakeDictionary::SetEncryptionKey(const String& key) {
    Record("SetEncryptionKey", {key.text});
    std::lock_guard<std::mutex> guard(mutex_);
    // The answer does not depend on the mode, and the key is not put among the entries.
    return keyAnswer_;
}

bool FakeDictionary::SetIntList(const String& key, const IntArray& list) {
    Record("SetIntList", {key.text, ListText(list)});
    Store(key, std::vector<std::int32_t>(list.items, list.items + list.count));
    return true;
}

bool FakeDictionary::SetStringList(const String& key, const StringArray& list) {
    Record("SetStringList", {key.text, ListText(list)});
    Store(key, Texts(list));
    return true;
}

bool FakeDictionary::SetString(const String& key, const String& value) {
    Record("SetString", {key.text, value.text});
    // Building a std::string explicitly selects the text alternative of Entry, the one GetString
    // looks for.
    Store(key, std::string(value.text));
    return true;
}

bool FakeDictionary::GetIntList(const String& key, IntArray& out) {
    Record("GetIntList", {key.text});
    std::vector<std::int32_t> found;
    if (!Find(key, found)) return false;
    // The list is emptied only once the value has been found, so a failed read leaves the caller's
    // list as it was. Without this step the new numbers would be added to the old ones.
    out.RemoveAll();
    for (std::int32_t n : found) out.Append(n);
    return true;
}

bool FakeDictionary::GetStringList(const String& key, StringArray& out) {
    Record("GetStringList", {key.text});
    std::vector<std::string> found;
    if (!Find(key, found)) return false;
    out.RemoveAll();
    for (const std::string& s : found) out.Append(String(s.c_str()));
    return true;
}

bool FakeDictionary::GetString(const String& key, String& out) {
    Record("GetString", {key.text});
    std::string found;
    if (!Find(key, found)) return false;
    out = found.c_str();
    return true;
}

bool FakeDictionary::GetEightByteValue(const String& key, std::int64_t& out) {
    Record("GetEightByteValue", {key.text});
    return Find(key, out);
}

bool FakeDictionary::GetInt(const String& key, std::int32_t& out) {
    Record("GetInt", {key.text});
    return Find(key, out);
}

std::int32_t FakeDictionary::GetValueType(const String& key) {
    Record("GetValueType", {key.text});
    std::lock_guard<std::mutex> guard(mutex_);
    auto answer = typeAnswers_.find(key.text);
    // A prepared answer is given before the entries are searched.
    if (answer != typeAnswers_.end()) return answer->second;
    auto it = entries_.find(key.text);
    if (it == entries_.end()) return TolvWorkFlow::kValueTypeNone;
    // The numbers are the positions of the alternatives in Entry: text, 32-bit and 64-bit.
    // Reordering Entry would change the answers without a compile error. Lists have no case and
    // count as kValueTypeNone.
    switch (it->second.index()) {
    case 0: return TolvWorkFlow::kValueTypeText;
    case 1: return TolvWorkFlow::kValueTypeInt;
    case 2: return TolvWorkFlow::kValueTypeEightByte;
    default: return TolvWorkFlow::kValueTypeNone;
    }
}

// The comma runs Record first and then yields true, which keeps such one-line methods to a single
// return statement.
bool FakeDictionary::EndStateTransfer() { return Record("EndStateTransfer"), true; }

// ---- FakeLogger ----

bool FakeLogger::SetLogPath(const char* path) { return Record("SetLogPath", {path}), true; }
bool FakeLogger::Log(const char* text) { return Record("Log", {text}), true; }
bool FakeLogger::LogError(const char* key, const char* text) { return Record("LogError", {key, text}), true; }

// ---- FakeFileSystem ----

bool FakeFileSystem::ExpandPath(const String& path, String& out) {
    Record("ExpandPath", {path.text});
    std::string p = path.text;
    // Only a leading $TEMP is replaced: $TEMP/a.swf becomes /fake-temp/a.swf, and other paths pass
    // through unchanged.
    if (p.compare(0, 5, "$TEMP") == 0) p = "/fake-temp" + p.substr(5);
    // A refusal comes before out is written, so the caller's string keeps its value.
    if (refused_ == "ExpandPath") return false;
    out = p.c_str();
    return true;
}

bool FakeFileSystem::WriteBuffer(const String& path, const ByteBuffer& bytes) {
    // Only the number of bytes is logged, not their content.
    Record("WriteBuffer", {path.text, std::to_string(bytes.length)});
    return refused_ != "WriteBuffer";
}

// One call name is held at a time, so a second Refuse replaces the first. ExpandPath and
// WriteBuffer are the names that are compared with it.
void FakeFileSystem::Refuse(const std::string& call, const std::string& reason) {
    refused_ = call;
    reason_ = reason;
}

bool FakeFileSystem::GetLastError(String& out) {
    Record("GetLastError");
    // The reason stays until the next Refuse, so asking twice gives the same text.
    out = reason_.c_str();
    return true;
}

// ---- FakeRenderer ----

void FakeRenderer::SetMovieVariable(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    movie_[name] = value;
}

std::string FakeRenderer::MovieVariable(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = movie_.find(name);
    // An unknown name gives an empty string, the same as a variable that was set to empty.
    return it == movie_.end() ? std::string() : it->second;
}

// The answer is read after Record, so an onCall hook can still change it for this very call.
bool FakeRenderer::Show() { return Record("Show"), showAnswer_.load(); }
bool FakeRenderer::Hide() { return Record("Hide"), true; }
bool FakeRenderer::Reset() { return Record("Reset"), true; }
bool FakeRenderer::LoadMovie(const String& path) { return Record("LoadMovie", {path.text}), true; }
bool FakeRenderer::Play() { return Record("Play"), true; }
bool FakeRenderer::Stop() { return Record("Stop"), true; }

bool FakeRenderer::SetVariable(const String& name, const String& value) {
    // The value is stored before the call is recorded, so a hook waiting for SetVariable already
    // sees the new value.
    SetMovieVariable(name.text, value.text);
    Record("SetVariable", {name.text, value.text});
    return true;
}

bool FakeRenderer::GetVariable(const String& name, String& out) {
    // The value is read before the call is recorded, so a change made by the hook shows only at
    // the next read.
    out = MovieVariable(name.text).c_str();
    Record("GetVariable", {name.text});
    return true;
}

bool FakeRenderer::CallExternalEntry(const String& name) { return Record("CallExternalEntry", {name.text}), true; }

bool FakeRenderer::SetEventListener(IFlashEventListener* listener) {
    // The listener is in place before the hook runs, and null takes it away. The log gets a fixed
    // word because a pointer would differ from run to run.
    listener_.store(listener);
    Record("SetEventListener", {listener == nullptr ? "none" : "listener"});
    return true;
}

bool FakeRenderer::PutVariable(const String& name, const String& value) {
    // This is only logged; the variables that MovieVariable reads do not change.
    return Record("PutVariable", {name.text, value.text}), true;
}

// ---- FakeContext ----

namespace {
// This lifetime is not entered in the host's list, so OwnershipProblems does not look at it.
// Nothing is lost, as shared lifetimes are skipped there and CountRelease reports them at once.
std::shared_ptr<Lifetime> SharedLifetime(const std::string& name) {
    auto lifetime = std::make_shared<Lifetime>();
    lifetime->name = name;
    lifetime->shared = true;
    return lifetime;
}
}  // namespace

FakeContext::FakeContext(FakeHost& host, const std::string& name)
    : FakeObject(host, SharedLifetime(name), "IWorkFlowContext") {}

IWorkFlowObject* FakeContext::GetGlobalObject(const String& type) {
    Record("GetGlobalObject", {type.text});
    // Record has returned before the host takes its mutex in Global, so a hook may still change
    // what the host supplies for this request.
    return Host().Global(type.text);
}

IWorkFlowObject* FakeContext::CreateObject(const String& type) {
    Record("CreateObject", {type.text});
    return Host().Make(type.text);
}

// ---- listeners ----

bool FakeWorkListener::OnExit(IWorkNode* node, const String& exitName) {
    // The node is stored before the line is logged, so a thread that has seen the line can already
    // read the node.
    lastNode_.store(node);
    log_.Add(name_, "OnExit", {exitName.text});
    // The callback comes last, when the exit is already in the log.
    if (onExit) onExit(node);
    return true;
}

void FakeConfigureListener::OnConfigureStart(IWorkNode* node) {
    lastNode_.store(node);
    log_.Add(name_, "OnConfigureStart", {});
}

void FakeConfigureListener::OnConfigureDone(IWorkNode* node, bool accepted) {
    lastNode_.store(node);
    // The decision is logged as a word, so an accepted configuration reads OnConfigureDone(true).
    log_.Add(name_, "OnConfigureDone", {accepted ? "true" : "false"});
}

// ---- FakeHost ----

FakeHost::FakeHost() : context(*this, "context") {
    // The global dictionary starts scripted: it drops what the setters hand it and touches no
    // files until its mode is changed.
    globalDictionary_ =
        std::make_unique<FakeDictionary>(*this, NewLifetime("globalDictionary", true), FakeDictionary::Mode::kScripted);
    globalRenderer_ = std::make_unique<FakeRenderer>(*this, NewLifetime("globalRenderer", true),
                                                     TolvWorkFlow::kFlashRendererInterface);
    // The shell takes over the lifetime of the object inside it, so both log under one base name
    // and a release of either is counted in the same place.
    globalDictionaryShell_ = std::make_unique<FakeShell>(*this, globalDictionary_->GetLifetime(),
                                                         globalDictionary_.get(), TolvWorkFlow::kDictionaryInterface);
    globalRendererShell_ = std::make_unique<FakeShell>(*this, globalRenderer_->GetLifetime(), globalRenderer_.get(),
                                                       TolvWorkFlow::kFlashRendererInterface);
    // These shells have no inner object and refuse every interface. They carry the same name as
    // the working ones, so the log reads alike in both set-ups.
    globalDictionaryNoInterface_ = std::make_unique<FakeShell>(*this, NewLifetime("globalDictionary", true), nullptr,
                                                               TolvWorkFlow::kDictionaryInterface);
    globalRendererNoInterface_ = std::make_unique<FakeShell>(*this, NewLifetime("globalRenderer", true), nullptr,
                                                             TolvWorkFlow::kFlashRendererInterface);
}

FakeHost::~FakeHost() = default;

// Takes no lock, because Make calls it while already holding mutex_ and locking again would hang.
std::shared_ptr<Lifetime> FakeHost::NewLifetime(const std::string& name, bool shared) {
    auto lifetime = std::make_shared<Lifetime>();
    lifetime->name = name;
    lifetime->shared = shared;
    lifetimes_.push_back(lifetime);
    return lifetime;
}

// Applies to objects made from now on. A type with no setting is supplied as a full object.
void FakeHost::SetMade(const std::string& type, Supply supply) {
    std::lock_guard<std::mutex> guard(mutex_);
    madeSupply_[type] = supply;
}

void FakeHost::SetGlobal(const std::string& type, Supply supply) {
    std::lock_guard<std::mutex> guard(mutex_);
    globalSupply_[type] = supply;
}

// An object set here is handed out whatever SetGlobal says, and a null pointer makes the global
// object missing.
void FakeHost::SetGlobalObject(const std::string& type, IWorkFlowObject* object) {
    std::lock_guard<std::mutex> guard(mutex_);
    globalOverride_[type] = object;
}

// Dictionaries already made keep their mode; SetMode on the dictionary itself changes those.
void FakeHost::SetMadeDictionaryMode(FakeDictionary::Mode mode) {
    std::lock_guard<std::mutex> guard(mutex_);
    madeDictionaryMode_ = mode;
}

// Searches in the order of creation and skips objects made without an interface, which have no
// fake. The pointer stays valid as long as the host, even when made_ grows, because the fake lives
// on the heap and only its owner moves.
FakeBase* FakeHost::FirstMade(const std::string& type) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Made& m : made_) {
        if (m.type == type && m.fake != nullptr) return m.fake.get();
    }
    return nullptr;
}

FakeDictionary* FakeHost::LocalDictionary() const {
    // The cast holds because Make pairs this type with a FakeDictionary and no other class. Null
    // passes through when none has been made.
    return static_cast<FakeDictionary*>(FirstMade(TolvWorkFlow::kDictionaryType));
}
FakeLogger* FakeHost::Logger() const { return static_cast<FakeLogger*>(FirstMade(TolvWorkFlow::kLoggerType)); }
FakeFileSystem* FakeHost::FileSystem() const {
    return static_cast<FakeFileSystem*>(FirstMade(TolvWorkFlow::kFileSystemType));
}
FakeRenderer* FakeHost::ConfigRenderer() const {
    return static_cast<FakeRenderer*>(FirstMade(TolvWorkFlow::kFlashRendererType));
}

IWorkFlowObject* FakeHost::Make(const std::string& type) {
    std::lock_guard<std::mutex> guard(mutex_);
    const char* interfaceName = InterfaceOf(type);
    auto supply = madeSupply_.find(type);
    Supply s = supply == madeSupply_.end() ? Supply::kObject : supply->second;
    // Nothing is registered before this return, so a supply of kNone leaves no lifetime that would
    // be reported as not given back.
    if (interfaceName == nullptr || s == Supply::kNone) return nullptr;

    std::size_t sameType = 0;
    for (const Made& m : made_) sameType += (m.type == type && m.fake != nullptr) ? 1 : 0;
    std::string name = MadeName(type);
    // The first object keeps the plain name and later ones get a number: logger, then logger#2.
    if (sameType > 0 && s == Supply::kObject) name += "#" + std::to_string(sameType + 1);
    auto lifetime = NewLifetime(name, false);

    Made made;
    made.type = type;
    IWorkFlowObject* inner = nullptr;
    // For a supply without an interface this block is skipped and inner stays null. The shell is
    // made all the same, and it too has to be given back.
    if (s == Supply::kObject) {
        if (type == TolvWorkFlow::kDictionaryType) {
            auto d = std::make_unique<FakeDictionary>(*this, lifetime, madeDictionaryMode_);
            inner = d.get();
            made.fake = std::move(d);
        } else if (type == TolvWorkFlow::kLoggerType) {
            auto l = std::make_unique<FakeLogger>(*this, lifetime, interfaceName);
            inner = l.get();
            made.fake = std::move(l);
        } else if (type == TolvWorkFlow::kFileSystemType) {
            auto f = std::make_unique<FakeFileSystem>(*this, lifetime, interfaceName);
            inner = f.get();
            made.fake = std::move(f);
        } else {
            // Only the renderer type gets here, since InterfaceOf has already turned away unknown
            // types.
            auto r = std::make_unique<FakeRenderer>(*this, lifetime, interfaceName);
            inner = r.get();
            made.fake = std::move(r);
        }
    }
    made.shell = std::make_unique<FakeShell>(*this, lifetime, inner, interfaceName);
    // The pointer is taken before made is moved into the list. It stays good because the move
    // hands over ownership and leaves the shell where it is.
    IWorkFlowObject* answer = made.shell.get();
    made_.push_back(std::move(made));
    return answer;
}

IWorkFlowObject* FakeHost::Global(const std::string& type) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An override is consulted first, then the supply setting, then the objects built in the
    // constructor. Types other than dictionary and renderer have no built-in global and give null.
    auto override = globalOverride_.find(type);
    if (override != globalOverride_.end()) return override->second;
    auto supply = globalSupply_.find(type);
    Supply s = supply == globalSupply_.end() ? Supply::kObject : supply->second;
    if (s == Supply::kNone) return nullptr;
    if (type == TolvWorkFlow::kDictionaryType) {
        return s == Supply::kObject ? globalDictionaryShell_.get() : globalDictionaryNoInterface_.get();
    }
    if (type == TolvWorkFlow::kFlashRendererType) {
        return s == Supply::kObject ? globalRendererShell_.get() : globalRendererNoInterface_.get();
    }
    return nullptr;
}

void FakeHost::WriteFile(const std::string& path, Entries entries) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An existing file is replaced as a whole, so entries of an earlier save do not linger.
    files_[path] = std::move(entries);
}

bool FakeHost::ReadFile(const std::string& path, Entries& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = files_.find(path);
    // A missing file leaves out untouched, whereas an empty file is found and gives no entries.
    if (it == files_.end()) return false;
    out = it->second;
    return true;
}

void FakeHost::NoteProblem(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    problems_.push_back(text);
}

// Adds the release counts to a copy of the noted problems, so it can be called more than once
// without repeating itself. An object made but still held reads as "logger given back 0 times", so
// the node has to be gone before this is asked.
std::vector<std::string> FakeHost::OwnershipProblems() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> problems = problems_;
    for (const auto& lifetime : lifetimes_) {
        int releases = lifetime->releases.load();
        // An object made for the node must be given back exactly once; both 0 and 2 are reported.
        if (!lifetime->shared && releases != 1) {
            problems.push_back(lifetime->name + " given back " + std::to_string(releases) + " times");
        }
    }
    return problems;
}

// ---- helpers ----

std::string Text(const String& s) { return s.text == nullptr ? std::string() : s.text; }

std::vector<std::string> Texts(const StringArray& list) {
    std::vector<std::string> out;
    // The text must not be null here, whereas Text above turns null into an empty string.
    for (std::int32_t i = 0; i < list.count; ++i) out.push_back(list.items[i].text);
    return out;
}

}  // namespace TolvTesting
