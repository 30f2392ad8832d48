/*
 * Plays the host for a node under test: dictionary, logger, file system, renderer and context live
 * in memory, write their calls to the CallLog and turn misuse into problem texts. HostWorld owns
 * the objects until it is destroyed; the context finds or makes them through it, and Release only
 * counts, so a late call on a given-back object can still be noticed. Entries, files and variables
 * are guarded by the world's recursive lock, the listeners' records by locks of their own. The
 * methods here let go of the world's lock before they record a call or run a check's callback.
 */
#include "validator/recording_host/host_objects.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/win32.h"

namespace TolvValidate {

using TolvWorkFlow::ByteBuffer;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

namespace {

// A String without a buffer shows as null, since Quote accepts a null pointer.
std::string Q(const String& text) { return CallLog::Quote(text.text); }
std::string B(bool value) { return value ? "true" : "false"; }

// A list as the trace shows it: its first eight items, then its length.
template <class List, class Show>
std::string ListText(const List& list, Show show) {
    std::string out = "[";
    for (std::int32_t i = 0; i < list.count; ++i) {
        if (i > 0) out += ", ";
        // The separator is already written when index 8 is reached, so nine items give eight texts
        // and then ", ... 9 items]", while eight items get no marker.
        if (i == 8) {
            out += "... " + std::to_string(list.count) + " items";
            break;
        }
        out += show(list.items[i]);
    }
    return out + "]";
}

std::string ListText(const StringArray& list) {
    return ListText(list, [](const String& item) { return CallLog::Quote(item.text); });
}

std::string ListText(const IntArray& list) {
    return ListText(list, [](std::int32_t item) { return std::to_string(item); });
}

}  // namespace

// Sets no kind, so it depends on a new DictionaryEntry starting out as kText; with another default
// GetString would not find what SetString stored.
DictionaryEntry DictionaryEntry::Text(std::string value) {
    DictionaryEntry entry;
    entry.text = std::move(value);
    return entry;
}

DictionaryEntry DictionaryEntry::Int(std::int32_t value) {
    DictionaryEntry entry;
    entry.kind = Kind::kInt;
    entry.number = value;
    return entry;
}

DictionaryEntry DictionaryEntry::EightByte(std::int64_t value) {
    DictionaryEntry entry;
    entry.kind = Kind::kEightByte;
    entry.quantity = value;
    return entry;
}

DictionaryEntry DictionaryEntry::TextList(std::vector<std::string> values) {
    DictionaryEntry entry;
    entry.kind = Kind::kTextList;
    entry.texts = std::move(values);
    return entry;
}

DictionaryEntry DictionaryEntry::IntList(std::vector<std::int32_t> values) {
    DictionaryEntry entry;
    entry.kind = Kind::kIntList;
    entry.numbers = std::move(values);
    return entry;
}

// Compares only the field that kind selects; what the other fields hold has no say.
bool DictionaryEntry::operator==(const DictionaryEntry& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::kText: return text == other.text;
    case Kind::kInt: return number == other.number;
    case Kind::kEightByte: return quantity == other.quantity;
    case Kind::kTextList: return texts == other.texts;
    case Kind::kIntList: return numbers == other.numbers;
    }
    // Reached only for a kind without a case above. A new kind has to be added there, or two equal
    // entries of it compare as different.
    return false;
}

// Lists give their full length first and then at most six items, so seven texts print as "text
// list of 7 [" with six of them and ", ...]".
std::string DescribeEntry(const DictionaryEntry& entry) {
    switch (entry.kind) {
    case DictionaryEntry::Kind::kText: return "text " + Quoted(entry.text);
    case DictionaryEntry::Kind::kInt: return "int " + std::to_string(entry.number);
    case DictionaryEntry::Kind::kEightByte: return "eight-byte " + std::to_string(entry.quantity);
    case DictionaryEntry::Kind::kTextList: {
        std::string out = "text list of " + std::to_string(entry.texts.size()) + " [";
        for (std::size_t i = 0; i < entry.texts.size() && i < 6; ++i) {
            out += (i ? ", " : "") + Quoted(entry.texts[i]);
        }
        return out + (entry.texts.size() > 6 ? ", ...]" : "]");
    }
    case DictionaryEntry::Kind::kIntList: {
        std::string out = "int list of " + std::to_string(entry.numbers.size()) + " [";
        for (std::size_t i = 0; i < entry.numbers.size() && i < 6; ++i) {
            out += (i ? ", " : "") + std::to_string(entry.numbers[i]);
        }
        return out + (entry.numbers.size() > 6 ? ", ...]" : "]");
    }
    }
    return "?";
}

// ---- HostObject -------------------------------------------------------------

template <class Interface>
HostObject<Interface>::HostObject(HostWorld& world, std::string type, std::string interfaceName, bool shared,
                                  bool answersInterface, std::string name)
    : world_(world),
      type_(std::move(type)),
      interfaceName_(std::move(interfaceName)),
      name_(std::move(name)),
      shared_(shared),
      answersInterface_(answersInterface) {
    // Reads the members, not the parameter type, which was moved from above. NameFor hands out
    // numbers, so the order in which objects are built decides their names. It also takes the
    // world's lock, which Make already holds when it builds an object: one reason that lock must
    // be recursive.
    if (name_.empty()) name_ = world.NameFor(type_, shared_);
}

template <class Interface>
void HostObject<Interface>::Record(const char* operation, const std::string& arguments, const std::string& answer) {
    // The call is logged before the check below, so the trace holds it even when it is a problem.
    world_.log.Add(name_, operation, arguments, answer);
    // Shared objects are left out because giving one back is a problem that Release reports
    // itself. Release is left out because it counts repeats on its own. For example, a GetString
    // after the first Release of a made dictionary adds "GetString on ... after its Release", and
    // the call is still answered.
    if (!shared_ && ledger_->load() > 0 && std::strcmp(operation, "Release") != 0) {
        world_.AddProblem(std::string(operation) + " on " + name_ + " after its Release");
    }
}

template <class Interface>
bool HostObject<Interface>::AnswerTrue(const char* operation, const std::string& arguments) {
    Record(operation, arguments, "true");
    return true;
}

template <class Interface>
TolvWorkFlow::IWorkFlowObject* HostObject<Interface>::GetInterface(const String& name) {
    // Hands out the same object and raises no count, so a node that asks for the interface still
    // owes one Release, not two. An object made without its interface answers null even to the
    // right name.
    TolvWorkFlow::IWorkFlowObject* answer = answersInterface_ && name == interfaceName_.c_str() ? this : nullptr;
    Record("GetInterface", Q(name), answer ? "itself" : "null");
    return answer;
}

template <class Interface>
bool HostObject<Interface>::GetVersion(String& out) {
    out = "1.0";
    Record("GetVersion", "", "true");
    return true;
}

template <class Interface>
bool HostObject<Interface>::GetLastError(String& out) {
    // Success with an empty text: the plain objects have no error to tell. MemoryFileSystem
    // answers with a text the check can set.
    out = "";
    Record("GetLastError", "", "true");
    return true;
}

template <class Interface>
bool HostObject<Interface>::ResetState() {
    return AnswerTrue("ResetState");
}

template <class Interface>
bool HostObject<Interface>::SetStateValue(std::int32_t value) {
    return AnswerTrue("SetStateValue", std::to_string(value));
}

template <class Interface>
bool HostObject<Interface>::SetStateText(const String& text) {
    return AnswerTrue("SetStateText", Q(text));
}

template <class Interface>
bool HostObject<Interface>::LoadState(const String& path) {
    // Refused here because the plain objects keep no state; MemoryDictionary has its own LoadState
    // and SaveState.
    Record("LoadState", Q(path), "false");
    return false;
}

template <class Interface>
bool HostObject<Interface>::SaveState(const String& path) {
    Record("SaveState", Q(path), "false");
    return false;
}

template <class Interface>
bool HostObject<Interface>::SetEncryptionKey(const String&) {
    // The key itself never reaches the trace.
    Record("SetEncryptionKey", "(key)", "false");
    return false;
}

template <class Interface>
bool HostObject<Interface>::GetTypeName(String& out) {
    out = type_.c_str();
    Record("GetTypeName", "", "true");
    return true;
}

template <class Interface>
bool HostObject<Interface>::Initialize(TolvWorkFlow::IWorkFlowContext*) {
    return AnswerTrue("Initialize", "context");
}

template <class Interface>
bool HostObject<Interface>::GetRequiredGlobals(StringArray& list) {
    // Emptied before answering true, so that names the caller left in the list are not taken for
    // requirements.
    list.RemoveAll();
    Record("GetRequiredGlobals", "list", "true");
    return true;
}

template <class Interface>
bool HostObject<Interface>::GetRequiredObjects(StringArray& list) {
    list.RemoveAll();
    Record("GetRequiredObjects", "list", "true");
    return true;
}

template <class Interface>
void HostObject<Interface>::Release() {
    // Recorded first, then counted. Nothing is freed here: the object stays valid until the world
    // is destroyed, which is what lets later calls on it be reported.
    Record("Release", "", "");
    // fetch_add gives the count before this call in one atomic step. Two threads that release at
    // once get 0 and 1, so just one of them reports, with "given back 2 times".
    const int before = ledger_->fetch_add(1);
    if (shared_) {
        world_.AddProblem("the shared object " + name_ + " was given back with Release");
    } else if (before > 0) {
        world_.AddProblem(name_ + " was given back " + std::to_string(before + 1) + " times");
    }
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiations listed here. A host object for a further interface needs a line of its own.
template class HostObject<TolvWorkFlow::IDictionary>;
template class HostObject<TolvWorkFlow::ILogger>;
template class HostObject<TolvWorkFlow::IFileSystem>;
template class HostObject<TolvWorkFlow::IFlashRenderer>;
template class HostObject<TolvWorkFlow::IWorkFlowContext>;
template class HostObject<TolvWorkFlow::IWorkFlowObject>;

// Gives out the wrapped object, not the shell. A node that casts the handed-out pointer without
// asking for the interface is therefore left with the shell, which is a different object.
TolvWorkFlow::IWorkFlowObject* ObjectShell::GetInterface(const String& name) {
    // Answered without a call on the object, whose log stays the node's.
    TolvWorkFlow::IWorkFlowObject* answer = AnswersInterface() && name == InterfaceName().c_str() ? inner_ : nullptr;
    Record("GetInterface", Q(name), answer ? "the object" : "null");
    return answer;
}

// ---- MemoryDictionary -------------------------------------------------------

MemoryDictionary::MemoryDictionary(HostWorld& world, bool shared, bool answersInterface)
    : HostObject(world, "Dictionary", TolvWorkFlow::kDictionaryInterface, shared, answersInterface) {}

template <class Decide>
bool MemoryDictionary::Decided(const char* operation, const std::string& arguments, Decide decide) {
    // Runs decide as one step under the world's lock, so a refusal flag and the state it protects
    // are read together. The result is recorded after the lock is released, because the log has a
    // lock and a sink of its own and Record may report a problem.
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        ok = decide();
    }
    Record(operation, arguments, B(ok));
    return ok;
}

bool MemoryDictionary::LoadState(const String& path) {
    return Decided("LoadState", Q(path), [&] {
        auto file = world_.dictionaryFiles.find(path.text);
        auto seal = world_.sealedUnder.find(path.text);
        // A sealed file read under another key (or none) is unreadable.
        const bool readable = seal == world_.sealedUnder.end() || seal->second.empty() || seal->second == key;
        if (refuseLoad || file == world_.dictionaryFiles.end() || !readable) return false;
        // Replaces the whole content, so entries set before the load are gone. A refused load
        // leaves them as they were.
        content = file->second;
        return true;
    });
}

bool MemoryDictionary::SaveState(const String& path) {
    return Decided("SaveState", Q(path), [&] {
        if (refuseSave) return false;
        // Stores a copy, so later changes to this dictionary do not reach the file until the next
        // save. The seal is written each time, also when the key is empty; otherwise a file saved
        // again without a key would keep its old seal and refuse to open.
        world_.dictionaryFiles[path.text] = content;
        world_.sealedUnder[path.text] = key;
        return true;
    });
}

bool MemoryDictionary::SetEncryptionKey(const String& newKey) {
    // The trace gets the length of the key and not its text. A new key counts for later loads and
    // saves; files already saved keep the seal they have. A refused key leaves the earlier one in
    // force.
    return Decided("SetEncryptionKey", "(key of " + std::to_string(newKey.length) + " bytes)", [&] {
        if (refuseKey) return false;
        key = newKey.text;
        return true;
    });
}

void MemoryDictionary::Store(const String& k, DictionaryEntry entry) {
    std::lock_guard<std::recursive_mutex> hold(world_.Lock());
    // Replaces an existing entry together with its kind: after SetString on a key that held an int
    // list, GetIntList answers false for it.
    content[k.text] = std::move(entry);
}

bool MemoryDictionary::SetIntList(const String& k, const IntArray& list) {
    // The numbers are copied, so the caller may change its list afterwards. An empty list is
    // stored as an entry too, and GetIntList then answers true with no items, unlike for a missing
    // key.
    Store(k, DictionaryEntry::IntList(std::vector<std::int32_t>(list.items, list.items + list.count)));
    return AnswerTrue("SetIntList", Q(k) + ", " + ListText(list));
}

bool MemoryDictionary::SetStringList(const String& k, const StringArray& list) {
    std::vector<std::string> texts;
    for (std::int32_t i = 0; i < list.count; ++i) texts.push_back(list.items[i].text);
    Store(k, DictionaryEntry::TextList(std::move(texts)));
    return AnswerTrue("SetStringList", Q(k) + ", " + ListText(list));
}

bool MemoryDictionary::SetString(const String& k, const String& value) {
    Store(k, DictionaryEntry::Text(value.text));
    return AnswerTrue("SetString", Q(k) + ", " + Q(value));
}

// The caller holds the world's lock and uses the pointer only while holding it, since a Store or
// LoadState on another thread may replace the entry. A null key is looked up as "". An entry of
// another kind counts as not found; nothing is converted.
const DictionaryEntry* MemoryDictionary::FindLocked(const String& k, DictionaryEntry::Kind kind) {
    auto found = content.find(k.text ? k.text : "");
    if (found == content.end() || found->second.kind != kind) return nullptr;
    return &found->second;
}

// Shared path of the typed getters: find the entry, then let take copy it out while the lock is
// still held. When nothing is found take does not run, so the caller's output keeps its former
// value.
template <class Take>
bool MemoryDictionary::Fetch(const String& k, DictionaryEntry::Kind kind, Take take) {
    // Held until take has finished, because entry points into content.
    std::lock_guard<std::recursive_mutex> hold(world_.Lock());
    const DictionaryEntry* entry = FindLocked(k, kind);
    if (entry == nullptr) return false;
    take(*entry);
    return true;
}

bool MemoryDictionary::GetIntList(const String& k, IntArray& out) {
    const bool ok = Fetch(k, DictionaryEntry::Kind::kIntList, [&](const DictionaryEntry& entry) {
        // Cleared only once the entry is found, so a miss leaves the caller's list alone and a hit
        // never mixes old items with new ones.
        out.RemoveAll();
        for (std::int32_t value : entry.numbers) out.Append(value);
    });
    // The trace shows the list as the node received it, read back from out and not from the entry.
    Record("GetIntList", Q(k), ok ? B(ok) + " " + ListText(out) : "false");
    // Runs on a miss as well, and after the answer is settled and the lock released: a callback
    // that changes the entry affects the next read, not this one.
    if (onGet) onGet(k.text != nullptr ? k.text : "");
    return ok;
}

bool MemoryDictionary::GetStringList(const String& k, StringArray& out) {
    const bool ok = Fetch(k, DictionaryEntry::Kind::kTextList, [&](const DictionaryEntry& entry) {
        out.RemoveAll();
        for (const std::string& value : entry.texts) out.Append(String(value.c_str()));
    });
    Record("GetStringList", Q(k), ok ? B(ok) + " " + ListText(out) : "false");
    if (onGet) onGet(k.text != nullptr ? k.text : "");
    return ok;
}

bool MemoryDictionary::GetString(const String& k, String& out) {
    const bool ok =
        Fetch(k, DictionaryEntry::Kind::kText, [&](const DictionaryEntry& entry) { out = entry.text.c_str(); });
    Record("GetString", Q(k), ok ? "true " + Q(out) : "false");
    if (onGet) onGet(k.text != nullptr ? k.text : "");
    return ok;
}

// Kinds must match exactly: a key stored as a 32-bit int is a miss here, just as an eight-byte
// entry is one for GetInt. Neither of the two calls onGet.
bool MemoryDictionary::GetEightByteValue(const String& k, std::int64_t& out) {
    const bool ok =
        Fetch(k, DictionaryEntry::Kind::kEightByte, [&](const DictionaryEntry& entry) { out = entry.quantity; });
    Record("GetEightByteValue", Q(k), ok ? "true " + std::to_string(out) : "false");
    return ok;
}

bool MemoryDictionary::GetInt(const String& k, std::int32_t& out) {
    const bool ok = Fetch(k, DictionaryEntry::Kind::kInt, [&](const DictionaryEntry& entry) { out = entry.number; });
    Record("GetInt", Q(k), ok ? "true " + std::to_string(out) : "false");
    return ok;
}

std::int32_t MemoryDictionary::GetValueType(const String& k) {
    std::int32_t type = TolvWorkFlow::kValueTypeNone;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        auto found = content.find(k.text ? k.text : "");
        auto answer = typeAnswers.find(k.text ? k.text : "");
        // An answer set for the key wins over the stored kind, even when the key has no entry, so
        // a check can make the reported type disagree with the content.
        if (answer != typeAnswers.end()) {
            type = answer->second;
        } else if (found != content.end()) {
            switch (found->second.kind) {
            case DictionaryEntry::Kind::kText: type = TolvWorkFlow::kValueTypeText; break;
            case DictionaryEntry::Kind::kInt: type = TolvWorkFlow::kValueTypeInt; break;
            case DictionaryEntry::Kind::kEightByte: type = TolvWorkFlow::kValueTypeEightByte; break;
            // Both list kinds keep kValueTypeNone, the answer for a missing key, so by this call
            // alone a node can't tell a list from nothing.
            default: break;
            }
        }
    }
    Record("GetValueType", Q(k), std::to_string(type));
    return type;
}

bool MemoryDictionary::EndStateTransfer() { return AnswerTrue("EndStateTransfer"); }

// ---- Logger, file system ----------------------------------------------------

MemoryLogger::MemoryLogger(HostWorld& world, bool answersInterface)
    : HostObject(world, "Logger", TolvWorkFlow::kLoggerInterface, false, answersInterface) {}

bool MemoryLogger::SetLogPath(const char* path) { return AnswerTrue("SetLogPath", CallLog::Quote(path)); }

bool MemoryLogger::Log(const char* text) {
    Record("Log", CallLog::Quote(text), "true");
    // A null text becomes an empty one in the log line, while the trace entry above still shows
    // null.
    world_.AddLogLine(std::string("log: ") + (text ? text : ""));
    return true;
}

bool MemoryLogger::LogError(const char* key, const char* text) {
    Record("LogError", CallLog::Quote(key) + ", " + CallLog::Quote(text), "true");
    // Key "load" with text "no file" gives the line "error: load: no file".
    world_.AddLogLine(std::string("error: ") + (key ? key : "") + ": " + (text ? text : ""));
    return true;
}

MemoryFileSystem::MemoryFileSystem(HostWorld& world, bool answersInterface)
    : HostObject(world, "FileSystem", TolvWorkFlow::kFileSystemInterface, false, answersInterface) {}

namespace {
const char kTempPrefix[] = "$TEMP";
const char kTempFolder[] = "/validator-temp";

std::string Expand(const char* path) {
    std::string text = path ? path : "";
    // sizeof counts the closing zero, hence the minus one. Only a prefix is replaced:
    // "$TEMP/a.swf" becomes "/validator-temp/a.swf", and a $TEMP further inside the path stays. A
    // text shorter than the prefix just compares unequal.
    if (text.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0) {
        return kTempFolder + text.substr(sizeof kTempPrefix - 1);
    }
    return text;
}
}  // namespace

bool MemoryFileSystem::ExpandPath(const String& path, String& out) {
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // refused holds the name of the one operation that has to fail, so ExpandPath can be
        // refused while WriteBuffer still works, and the reverse.
        ok = refused != "ExpandPath";
    }
    // On a refusal out is not written, and the trace then shows only false.
    if (ok) out = Expand(path.text).c_str();
    Record("ExpandPath", Q(path), ok ? "true " + Q(out) : "false");
    return ok;
}

bool MemoryFileSystem::WriteBuffer(const String& path, const ByteBuffer& bytes) {
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        ok = refused != "WriteBuffer";
        if (ok) {
            // Filed under the expanded path, so a write to "$TEMP/a.swf" and one to the path that
            // ExpandPath gave for it reach the same file.
            std::vector<unsigned char>& file = world_.byteFiles[Expand(path.text)];
            // assign replaces the former bytes. A length of zero or less gives an empty file,
            // which still exists under its path, so an empty write can be told from no write.
            file.assign(bytes.data, bytes.data + (bytes.length > 0 ? bytes.length : 0));
        }
    }
    Record("WriteBuffer", Q(path) + ", " + std::to_string(bytes.length) + " bytes", B(ok));
    return ok;
}

bool MemoryFileSystem::GetLastError(String& out) {
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // Copied under the lock, since a check may set lastError from another thread.
        out = lastError.c_str();
    }
    Record("GetLastError", "", "true");
    return true;
}

// ---- ScriptedRenderer -------------------------------------------------------

ScriptedRenderer::ScriptedRenderer(HostWorld& world, bool shared, bool answersInterface)
    : HostObject(world, "FlashRenderer", TolvWorkFlow::kFlashRendererInterface, shared, answersInterface) {}

bool ScriptedRenderer::Show() {
    bool answer;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // The answer is fixed before onShow runs, so a callback that changes showAnswer sets it
        // for the next Show.
        answer = showAnswer;
    }
    Record("Show", "", B(answer));
    if (onShow) onShow();
    return answer;
}

bool ScriptedRenderer::Hide() { return AnswerTrue("Hide"); }

bool ScriptedRenderer::Reset() { return AnswerTrue("Reset"); }

bool ScriptedRenderer::LoadMovie(const String& path) { return AnswerTrue("LoadMovie", Q(path)); }

bool ScriptedRenderer::Play() { return AnswerTrue("Play"); }

bool ScriptedRenderer::Stop() { return AnswerTrue("Stop"); }

bool ScriptedRenderer::SetVariable(const String& name, const String& value) {
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // The last value wins, and GetVariable reads it back. The callback below gets just the
        // name and can fetch the value with MovieVariable, as the lock is free again by then.
        variables[name.text] = value.text;
    }
    Record("SetVariable", Q(name) + ", " + Q(value), "true");
    if (onSetVariable) onSetVariable(name.text);
    return true;
}

bool ScriptedRenderer::GetVariable(const String& name, String& out) {
    bool record;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // Counts each read, recorded or not: the thousandth still reaches the trace, the next one
        // does not. The answer is the same either way.
        record = ++getVariableCalls <= 1000;
        auto found = variables.find(name.text);
        // A variable that was never set reads as an empty text, and the call still answers true.
        out = found == variables.end() ? "" : found->second.c_str();
    }
    // A read-back of an absurd count would flood the trace: only the first
    // thousand reads are recorded.
    if (record) Record("GetVariable", Q(name), "true " + Q(out));
    return true;
}

bool ScriptedRenderer::CallExternalEntry(const String& name) {
    Record("CallExternalEntry", Q(name), "true");
    // Runs inside the node's own call and without the world's lock, so the callback can answer the
    // node with SendEvent before this call returns.
    if (onCallExternalEntry) onCallExternalEntry(name.text);
    return true;
}

bool ScriptedRenderer::SetEventListener(TolvWorkFlow::IFlashEventListener* newListener) {
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // Only the pointer is kept; the listener stays the caller's. Null takes the listener away,
        // after which SendEvent answers false.
        listener = newListener;
    }
    Record("SetEventListener", newListener ? "listener" : "null", "true");
    if (onSetEventListener) onSetEventListener();
    return true;
}

// Kept as a sequence, with repeats, and apart from variables: a value put here does not show in
// MovieVariable.
bool ScriptedRenderer::PutVariable(const String& name, const String& value) {
    std::size_t index;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // Taken in the same locked step as the two appends, so each call gets its own index and
        // putThreads[index] belongs to puts[index] even when several threads put at once.
        index = puts.size();
        puts.emplace_back(name.text, value.text);
        putThreads.push_back(Win32::GetCurrentThreadId());
    }
    Record("PutVariable", Q(name) + ", " + Q(value), "true");
    // The callback gets the index rather than the texts and reads them with Put.
    if (onPutVariable) onPutVariable(index);
    return true;
}

bool ScriptedRenderer::SendEvent(const std::string& command, const std::string& argument) {
    TolvWorkFlow::IFlashEventListener* target;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        // Copied so that the listener is called without the world's lock. The node's handler may
        // wait for another thread of the node, and that thread would block on its first dictionary
        // or renderer call if the lock were held here.
        target = listener;
    }
    // Logged before the event is delivered, so the calls the node makes in answer come after it in
    // the trace. An event without a listener is logged too, and the false answer tells the check
    // about it.
    world_.log.Add(Name() + " -> listener", "OnFlashEvent",
                   "0, " + CallLog::Quote(command) + ", " + CallLog::Quote(argument), "");
    if (target == nullptr) return false;
    target->OnFlashEvent(0, String(command.c_str()), String(argument.c_str()));
    return true;
}

// For the check's own reading: unlike GetVariable it leaves no trace entry and does not use up the
// thousand recorded reads.
std::string ScriptedRenderer::MovieVariable(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(world_.Lock());
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

// Changes the value as the movie would, so it is neither recorded as a call of the node nor passed
// to onSetVariable.
void ScriptedRenderer::SetMovieVariable(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> hold(world_.Lock());
    variables[name] = value;
}

TolvWorkFlow::IFlashEventListener* ScriptedRenderer::Listener() {
    std::lock_guard<std::recursive_mutex> hold(world_.Lock());
    return listener;
}

std::pair<std::string, std::string> ScriptedRenderer::Put(std::size_t index) {
    std::lock_guard<std::recursive_mutex> hold(world_.Lock());
    // Returns a copy, as later puts may move the stored pairs. An index past the end throws
    // std::out_of_range.
    return puts.at(index);
}

// ---- Context ----------------------------------------------------------------

HostContext::HostContext(HostWorld& world, std::string name)
    : HostObject(world, "Context", "IWorkFlowContext", true, true, std::move(name)) {}

// Three things decide the answer, in this order: a type marked kMissing gives null, an object set
// in answeredGlobals comes next, and then the world's own dictionary or renderer. Other types give
// null, since only these two exist as globals.
TolvWorkFlow::IWorkFlowObject* HostContext::GetGlobalObject(const String& type) {
    TolvWorkFlow::IWorkFlowObject* answer = nullptr;
    std::string description = "null";
    const std::string name = type.text ? type.text : "";
    Availability availability = Availability::kPresent;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        auto chosen = world_.globals.find(name);
        // A type that globals does not mention counts as present, so a check names only the
        // exceptions.
        if (chosen != world_.globals.end()) availability = chosen->second;
    }
    if (availability != Availability::kMissing) {
        HostWorld& w = world_;
        // Held across HandOut and Make, which take it again; this works because the lock is
        // recursive.
        std::lock_guard<std::recursive_mutex> hold(w.Lock());
        auto instead = w.answeredGlobals.find(name);
        if (instead != w.answeredGlobals.end()) {
            answer = instead->second;
        } else if (name == TolvWorkFlow::kDictionaryType) {
            // Any availability left other than kPresent leads to the second, interface-less
            // global, a separate object with its own content.
            answer = availability == Availability::kPresent ? w.HandOut(w.GlobalDictionary())
                                                            : w.Make("global Dictionary without interface");
        } else if (name == TolvWorkFlow::kFlashRendererType) {
            answer = availability == Availability::kPresent ? w.HandOut(w.GlobalRenderer())
                                                            : w.Make("global FlashRenderer without interface");
        }
    }
    // answeredGlobals may hold a null on purpose, so the description follows the pointer and not
    // the branch taken.
    if (answer) description = "object";
    Record("GetGlobalObject", Q(type), description);
    return answer;
}

// Availability comes from made, apart from the globals, so a check can have the global dictionary
// present and a new one refused. A type made does not mention is present.
TolvWorkFlow::IWorkFlowObject* HostContext::CreateObject(const String& type) {
    const std::string name = type.text ? type.text : "";
    Availability availability = Availability::kPresent;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        auto chosen = world_.made.find(name);
        if (chosen != world_.made.end()) availability = chosen->second;
    }
    TolvWorkFlow::IWorkFlowObject* answer = nullptr;
    if (availability == Availability::kPresent) {
        answer = world_.Make(name);
    } else if (availability == Availability::kNoInterface) {
        // The wording matters: Make takes the type from before the first space and looks for
        // "without interface" in the text.
        answer = world_.Make(name + " without interface");
    }
    Record("CreateObject", Q(type), answer ? "new object" : "null");
    return answer;
}

// ---- Listeners --------------------------------------------------------------

bool RecordingWorkListener::OnExit(TolvWorkFlow::IWorkNode* node, const String& exitName) {
    // Logged before the callback, so whatever onExit sets off follows the exit in the trace.
    world_.log.Add(name_, "OnExit", "node, " + Q(exitName), "true");
    {
        std::lock_guard<std::mutex> hold(lock_);
        exits_.push_back(Exit{node, exitName.text ? exitName.text : "", Win32::GetCurrentThreadId()});
    }
    // Called after lock_ is released. It is a plain mutex that Exits and Clear take as well, so a
    // callback that used them would otherwise lock it twice.
    if (onExit) onExit(node);
    return true;
}

std::vector<RecordingWorkListener::Exit> RecordingWorkListener::Exits() {
    std::lock_guard<std::mutex> hold(lock_);
    // The copy is made while the lock is held, so exits arriving afterwards do not disturb the
    // caller's list.
    return exits_;
}

void RecordingWorkListener::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    exits_.clear();
}

void RecordingConfigureListener::OnConfigureStart(TolvWorkFlow::IWorkNode* node) {
    world_.log.Add(name_, "OnConfigureStart", "node", "");
    std::lock_guard<std::mutex> hold(lock_);
    // Starts and outcomes are counted apart, so a check can see a start that was never followed by
    // a done.
    ++starts;
    lastNode_ = node;
}

void RecordingConfigureListener::OnConfigureDone(TolvWorkFlow::IWorkNode* node, bool accepted) {
    world_.log.Add(name_, "OnConfigureDone", "node, " + B(accepted), "");
    std::lock_guard<std::mutex> hold(lock_);
    outcomes_.push_back(accepted);
    // Set by both calls, so LastNode tells the node of whichever came last.
    lastNode_ = node;
}

TolvWorkFlow::IWorkNode* RecordingConfigureListener::LastNode() {
    std::lock_guard<std::mutex> hold(lock_);
    return lastNode_;
}

std::vector<bool> RecordingConfigureListener::Outcomes() {
    std::lock_guard<std::mutex> hold(lock_);
    return outcomes_;
}

// ---- HostWorld --------------------------------------------------------------

template <class T>
T* HostWorld::Keep(T* object) {
    // Takes ownership; each object may pass here once, or it would be deleted twice. The lambdas
    // hide T, so one list can hold all object types, and the release count is read when asked for,
    // not now. No lock is taken: the callers hold it, except the constructor, which runs before
    // the world is shared.
    owned_.push_back(
        Owned{[object] { return object->Releases(); }, object->Name(), object->Shared(), [object] { delete object; }});
    return object;
}

// style_ has to be set before the body runs, because each object built there asks NameFor for its
// name.
HostWorld::HostWorld(CallLog& callLog, WorldStyle style) : log(callLog), style_(style) {
    context_ = Keep(new HostContext(*this));
    globalDictionary_ = Keep(new MemoryDictionary(*this, true, true));
    globalRenderer_ = Keep(new ScriptedRenderer(*this, true, true));
    // Built on first use by SharedWithoutInterface.
    globalDictionaryNoInterface_ = nullptr;
    globalRendererNoInterface_ = nullptr;
}

HostWorld::~HostWorld() {
    // Backwards, so a shell, which is added after the object it wraps, is destroyed before it.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) it->destroy();
}

std::string HostWorld::NameFor(const std::string& type, bool shared) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Global and made objects of a type share one counter: the world's own dictionary is "global
    // Dictionary#1", so the first one a node makes is "Dictionary#2".
    if (!style_.namesByRole) return (shared ? "global " : "") + type + "#" + std::to_string(++numbers_[type]);
    std::string role = type;
    if (type == "Context") role = "context";
    if (type == TolvWorkFlow::kDictionaryType) role = shared ? "globalDictionary" : "localDictionary";
    if (type == TolvWorkFlow::kFlashRendererType) role = shared ? "globalRenderer" : "configRenderer";
    if (type == TolvWorkFlow::kLoggerType) role = "logger";
    if (type == TolvWorkFlow::kFileSystemType) role = "fileSystem";
    // Counted by role, so global and local objects no longer share numbers. The first has no
    // suffix: "localDictionary", then "localDictionary#2".
    const int number = ++numbers_[role];
    return number == 1 ? role : role + "#" + std::to_string(number);
}

HostContext& HostWorld::AddContext(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The world owns the context, so the reference lasts as long as the world. A context counts as
    // shared, and a Release on it is reported.
    return *Keep(new HostContext(*this, name));
}

template <class Interface>
TolvWorkFlow::IWorkFlowObject* HostWorld::HandOut(HostObject<Interface>& object) {
    if (!style_.shells) return &object;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // operator[] adds a null the first time, which leads to a new shell below. Later requests for
    // a shared object get that same shell, so a node that compares the pointers of two requests
    // finds them equal.
    ObjectShell* shell = object.Shared() ? sharedShells_[&object] : nullptr;
    if (shell != nullptr) return shell;
    shell = new ObjectShell(*this, object);
    if (object.Shared()) sharedShells_[&object] = shell;
    // Kept as shared: its ledger is its object's, and counted there.
    owned_.push_back(Owned{[] { return 0; }, shell->Name(), true, [shell] { delete shell; }});
    return shell;
}

void HostWorld::PutDictionaryFile(const std::string& path, DictionaryContent content) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    dictionaryFiles[path] = std::move(content);
    // Without this, a seal left by an earlier SaveState on the path would make the new content
    // unreadable to a dictionary with another key.
    sealedUnder.erase(path);
}

// Reads past any seal, so a check sees the content whatever key it was saved under. False leaves
// content untouched.
bool HostWorld::DictionaryFile(const std::string& path, DictionaryContent& content) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto found = dictionaryFiles.find(path);
    if (found == dictionaryFiles.end()) return false;
    content = found->second;
    return true;
}

template <class T>
TolvWorkFlow::IWorkFlowObject* HostWorld::Made(std::vector<T*>& made, T* object) {
    // Kept twice: in owned_ for its lifetime and in the typed list, in order of making, for the
    // check to look at.
    made.push_back(Keep(object));
    return HandOut(*object);
}

template <class T>
TolvWorkFlow::IWorkFlowObject* HostWorld::SharedWithoutInterface(T*& object) {
    // object is a reference to the world's member, so the first request fills it and later ones
    // return the same object. The arguments mean shared, and not answering for its interface.
    if (object == nullptr) object = Keep(new T(*this, true, false));
    return HandOut(*object);
}

TolvWorkFlow::IWorkFlowObject* HostWorld::Make(const std::string& what) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The request is plain text: an optional "global ", the type, an optional "without interface".
    // In "global Dictionary without interface" the next space is at 17, so the type is the 10
    // characters from 7 on. In "Logger" no space is found, and substr stops at the end of the
    // text.
    const bool shared = what.compare(0, 7, "global ") == 0;
    const std::string type = what.substr(shared ? 7 : 0, what.find(' ', shared ? 7 : 0) - (shared ? 7 : 0));
    const bool answers = what.find("without interface") == std::string::npos;
    // A recycling world hands a given-back object out again instead of building one, so repeated
    // runs stop adding objects once enough exist.
    if (recycle && !shared) {
        auto reuse = [&](auto& pool) -> TolvWorkFlow::IWorkFlowObject* {
            for (auto* object : pool) {
                // Only an object the node has released may be reused, and only for the same type
                // with the same interface answer. The lambda is generic because each pool holds
                // another pointer type.
                if (object->Releases() > 0 && object->AnswersInterface() == answers && object->Type() == type) {
                    object->Revive();
                    return object;
                }
            }
            return nullptr;
        };
        TolvWorkFlow::IWorkFlowObject* again = reuse(dictionaries_);
        if (!again) again = reuse(loggers_);
        if (!again) again = reuse(fileSystems_);
        if (!again) again = reuse(renderers_);
        if (again) return again;
    }
    if (type == TolvWorkFlow::kDictionaryType) {
        // A shared request always means the interface-less global here; the ordinary one is handed
        // out by GetGlobalObject without coming through Make.
        return shared ? SharedWithoutInterface(globalDictionaryNoInterface_)
                      : Made(dictionaries_, new MemoryDictionary(*this, false, answers));
    }
    if (type == TolvWorkFlow::kFlashRendererType) {
        return shared ? SharedWithoutInterface(globalRendererNoInterface_)
                      : Made(renderers_, new ScriptedRenderer(*this, false, answers));
    }
    if (type == TolvWorkFlow::kLoggerType) return Made(loggers_, new MemoryLogger(*this, answers));
    if (type == TolvWorkFlow::kFileSystemType) return Made(fileSystems_, new MemoryFileSystem(*this, answers));
    // An unknown type is no error: CreateObject passes the null on and records it.
    return nullptr;
}

template <class T>
T HostWorld::Locked(const T& value) {
    // value is a reference, so the copy is made after the lock is taken; a parameter by value
    // would be copied before it. The pointers in a copied list stay valid as long as the world.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return value;
}

std::vector<MemoryDictionary*> HostWorld::MadeDictionaries() { return Locked(dictionaries_); }
std::vector<MemoryLogger*> HostWorld::MadeLoggers() { return Locked(loggers_); }
std::vector<MemoryFileSystem*> HostWorld::MadeFileSystems() { return Locked(fileSystems_); }
std::vector<ScriptedRenderer*> HostWorld::MadeRenderers() { return Locked(renderers_); }

std::vector<std::string> HostWorld::LogLines() { return Locked(logLines_); }

void HostWorld::AddLogLine(const std::string& line) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (recycle) return;  // a recycling world measures the heap: it keeps nothing new
    logLines_.push_back(line);
}

std::vector<std::string> HostWorld::Problems() { return Locked(problems_); }

void HostWorld::AddProblem(const std::string& problem) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Kept in a recycling world too, unlike log lines.
    problems_.push_back(problem);
}

std::vector<std::string> HostWorld::Unreleased() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<std::string> names;
    for (const Owned& object : owned_) {
        // Skips contexts, globals and shells, which are all kept as shared. An object given back
        // twice is not listed here; Release has put it among the problems.
        if (!object.shared && object.releases() == 0) names.push_back(object.name);
    }
    return names;
}

}  // namespace TolvValidate
