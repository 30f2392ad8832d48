// Checks of the module file, its registration, its creators and the fixed
// answers of its nodes.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "registry/work_flow_factory.h"
#include "validator/checks.h"
#include "validator/checks_support.h"
#include "validator/module_file.h"

namespace TolvValidate {

using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

namespace {

std::vector<std::string> RegisteredNames() {
    StringArray names(10, 10);
    TolvWorkFlow::WorkFlowFactory::GetTypeNames(names);
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < names.count; ++i) out.push_back(names.items[i].text);
    return out;
}

std::vector<std::string> Items(const StringArray& list) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < list.count; ++i) out.push_back(list.items[i].text);
    return out;
}

// A list that holds entries already, as a host's reused list does.
void Prefill(StringArray& list) {
    list.RemoveAll();
    for (const char* junk : {"(old 1)", "(old 2)", "(old 3)"}) list.Append(String(junk));
}

// Checks that a String written by the module is well formed and says text.
void ExpectString(Check& t, const String& s, const std::string& text, const std::string& what) {
    if (s.text == nullptr) {
        t.Fail(what + " left a null text");
        return;
    }
    const std::size_t length = std::strlen(s.text);
    t.Expect(s.text == text, what + " gave " + Quoted(s.text) + ", expected " + Quoted(text));
    t.Expect(static_cast<std::size_t>(s.length) == length,
             what + " left length " + std::to_string(s.length) + " for a text of " + std::to_string(length));
    t.Expect(s.capacity > s.length,
             what + " left capacity " + std::to_string(s.capacity) + " for length " + std::to_string(s.length));
}

// A String in each shape a host hands over: empty, holding a longer old
// text, and with a block too small for any name.
void WithEveryShape(const std::function<void(String&, const char* shape)>& fill) {
    String empty;
    fill(empty, "an empty String");
    String longer("an older text that is longer than any type name or version should be");
    fill(longer, "a String holding a longer text");
    String tiny;
    std::free(tiny.text);
    tiny.text = static_cast<char*>(std::malloc(2));
    if (tiny.text == nullptr) TolvWorkFlow::TolvOutOfMemory(2);
    tiny.text[0] = 'x';
    tiny.text[1] = '\0';
    tiny.length = 1;
    tiny.capacity = 2;
    fill(tiny, "a String with a 2-byte block");
}

std::string CreatorText(TolvWorkFlow::IFactoryObjectCreator* creator, bool version) {
    String out;
    if (version) {
        creator->GetVersion(out);
    } else {
        creator->GetTypeName(out);
    }
    return out.text;
}

// The module file's bytes, where it is a PE module; otherwise the check
// fails (the file cannot be read) or is skipped (an ELF module carries no
// `part`), and this answers false.
bool ReadPeModule(Check& t, const char* part, std::string& bytes) {
    std::string error;
    if (!ReadModuleFile(t.ModulePath(), bytes, error)) {
        t.Fail(t.ModulePath() + ": " + error);
        return false;
    }
    if (FormatOf(bytes) != ModuleFormat::kPe) {
        t.Skip(std::string("an ELF module carries no ") + part);
        return false;
    }
    return true;
}

}  // namespace

// ---- Module ---------------------------------------------------------------

void CheckModuleLoads(Check& t) {
    if (t.Module() == nullptr) return;
    t.Expect(!t.Types().empty(), "the module loads but registers no node type");
}

void CheckModuleRegistration(Check& t) {
    const std::vector<std::string> before = RegisteredNames();
    if (t.Module() == nullptr) return;
    std::vector<std::string> after = RegisteredNames();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), after.size())));
    if (after.empty()) {
        t.Fail("the module loads but registers no node type");
        return;
    }
    std::set<std::string> seen;
    for (const std::string& type : after) {
        if (!seen.insert(type).second) {
            t.Fail("the type " + Quoted(type) + " is registered more than once");
            continue;
        }
        TolvWorkFlow::IFactoryObjectCreator* creator = TolvWorkFlow::WorkFlowFactory::FindCreator(String(type.c_str()));
        if (!t.Expect(creator != nullptr, "no creator is found for the registered type " + Quoted(type))) continue;
        const std::string name = CreatorText(creator, false);
        t.Expect(name == type, "the creator registered as " + Quoted(type) + " names its type " + Quoted(name));
        t.Expect(TolvWorkFlow::WorkFlowFactory::GetSharedLibrary(String(type.c_str())) == t.Module(),
                 "the type " + Quoted(type) + " is not registered under the module's own handle");
    }
    t.Unload();
    for (const std::string& type : seen) {
        t.Expect(TolvWorkFlow::WorkFlowFactory::FindCreator(String(type.c_str())) == nullptr,
                 "the type " + Quoted(type) + " is still registered after the module was unloaded");
    }
    t.Expect(RegisteredNames().size() == before.size(), "registrations remain after the module was unloaded");
}

void CheckModuleExports(Check& t) {
    std::string bytes;
    std::string error;
    if (!ReadModuleFile(t.ModulePath(), bytes, error)) {
        t.Fail(t.ModulePath() + ": " + error);
        return;
    }
    std::vector<std::string> names;
    if (!ExportedNames(bytes, names, error)) {
        t.Fail("the export table cannot be read: " + error);
        return;
    }
    // The creator interface's implicit members and its table of operations:
    // what a host's own copy of the interface declaration needs.
    static const std::set<std::string> kAllowed = {
        "_ZN12TolvWorkFlow21IFactoryObjectCreatorC1Ev",     "_ZN12TolvWorkFlow21IFactoryObjectCreatorC2Ev",
        "_ZN12TolvWorkFlow21IFactoryObjectCreatorC1ERKS0_", "_ZN12TolvWorkFlow21IFactoryObjectCreatorC2ERKS0_",
        "_ZN12TolvWorkFlow21IFactoryObjectCreatoraSERKS0_", "_ZTVN12TolvWorkFlow21IFactoryObjectCreatorE",
    };
    std::vector<std::string> extra;
    for (const std::string& name : names) {
        if (kAllowed.count(name) == 0) extra.push_back(name);
    }
    if (!extra.empty()) {
        const std::size_t shown = extra.size() < 5 ? extra.size() : 5;
        std::vector<std::string> first(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(shown));
        t.Fail("the module exports " + std::to_string(extra.size()) +
               " names beyond the creator interface's members: " + Joined(first) +
               (extra.size() > shown ? " ..." : ""));
    }
}

void CheckModuleVersionRecord(Check& t) {
    std::string bytes;
    if (!ReadPeModule(t, "version record", bytes)) return;
    std::string error;
    if (t.Module() == nullptr) return;
    Win32::HRSRC found = Win32::FindResourceA(t.Module(), "#1", "#16");
    if (found == nullptr) {
        t.Fail("the module has no version record");
        return;
    }
    const auto* data = static_cast<const unsigned char*>(Win32::LockResource(Win32::LoadResource(t.Module(), found)));
    const std::size_t size = Win32::SizeofResource(t.Module(), found);
    VersionInfo info;
    if (data == nullptr || !ReadVersionInfo(data, size, info, error)) {
        t.Fail(error.empty() ? "the version record cannot be read" : error);
        return;
    }
    const std::string& fileVersion = info.fileVersion;
    const std::string& productVersion = info.productVersion;
    // The whole record agrees with itself: a DLL's file type, string tables
    // whose versions are the fixed ones, and each table's language and code
    // page among the translations.
    t.Expect(info.fileType == 2,
             "the version record's file type is " + std::to_string(info.fileType) + ", expected 2 (a DLL)");
    t.Expect(!info.stringTables.empty(), "the version record has no string table");
    auto digits = [](const std::string& text) {
        // "2, 0, 0, 0" and "2.0.0.0" alike.
        std::string out;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                out.push_back(c);
            } else if ((c == '.' || c == ',') && !out.empty() && out.back() != '.') {
                out.push_back('.');
            }
        }
        return out;
    };
    for (const VersionInfo::StringTable& table : info.stringTables) {
        for (const char* name : {"FileVersion", "ProductVersion"}) {
            const std::string& fixed = std::string(name) == "FileVersion" ? fileVersion : productVersion;
            const std::pair<std::string, std::string>* found = nullptr;
            for (const auto& value : table.values) {
                if (value.first == name) found = &value;
            }
            if (!t.Expect(found != nullptr,
                          "the version record's string table " + Quoted(table.key) + " has no " + name)) {
                continue;
            }
            t.Expect(digits(found->second) == fixed, std::string("the version record's ") + name + " text is " +
                                                         Quoted(found->second) + ", its fixed " + name + " " + fixed);
        }
        char* end = nullptr;
        const unsigned long code = std::strtoul(table.key.c_str(), &end, 16);
        const bool wellFormed = table.key.size() == 8 && end != nullptr && *end == '\0';
        bool listed = false;
        for (std::uint32_t translation : info.translations) listed = listed || translation == code;
        t.Expect(wellFormed && listed, "the version record's string table " + Quoted(table.key) +
                                           " is for a language and code page its translations do not list");
    }
    for (const auto& [type, creator] : TypeCreators(t)) {
        const std::string version = CreatorText(creator, true);
        t.Expect(fileVersion == version, "the version record's file version is " + fileVersion + ", the creator of " +
                                             Quoted(type) + " answers " + Quoted(version));
        t.Expect(productVersion == version, "the version record's product version is " + productVersion +
                                                ", the creator of " + Quoted(type) + " answers " + Quoted(version));
    }
}

void CheckModuleResourceTable(Check& t) {
    std::string bytes;
    if (!ReadPeModule(t, "resource table", bytes)) return;
    std::string error;
    std::vector<ResourceEntry> entries;
    if (!ResourceTable(bytes, entries, error)) {
        t.Fail("the resource table cannot be read: " + error);
        return;
    }
    std::set<std::string> seen;
    const ResourceEntry* version = nullptr;
    for (const ResourceEntry& entry : entries) {
        const std::string id = entry.type + " " + entry.name + " language " + std::to_string(entry.language);
        t.Expect(seen.insert(id).second, "the resource table holds " + id + " twice");
        if (entry.type == "#16") {
            t.Expect(version == nullptr, "the resource table holds more than one version record");
            version = &entry;
        }
    }
    if (!t.Expect(version != nullptr, "the resource table holds no version record")) return;
    t.Expect(version->name == "#1", "the version record is resource " + version->name + ", expected #1");
    // The record read from its place in the file: it names its own
    // resource's language among its translations.
    VersionInfo info;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + version->offset;
    if (!ReadVersionInfo(data, static_cast<std::size_t>(version->size), info, error)) {
        t.Fail("the version record in the resource table: " + error);
        return;
    }
    bool listed = false;
    for (std::uint32_t translation : info.translations) listed = listed || (translation >> 16) == version->language;
    t.Expect(listed, "the version record is filed under language " + std::to_string(version->language) +
                         ", which its translations do not list");
    if (t.Module() == nullptr) return;
    Win32::HRSRC loaded = Win32::FindResourceA(t.Module(), "#1", "#16");
    t.Expect(loaded != nullptr && Win32::SizeofResource(t.Module(), loaded) == version->size,
             "the loader's version record is not the one of the file's resource table");
    bool brimvale = false;
    for (const std::string& type : t.Types()) brimvale = brimvale || type == kBrimvaleType;
    if (brimvale) {
        bool movie = false;
        for (const ResourceEntry& entry : entries) movie = movie || (entry.type == "GUI_INFO" && entry.name == "#3014");
        t.Expect(movie, "the resource table holds no GUI_INFO #3014 for the Brimvale movie");
    }
}

void CheckModuleMovieResource(Check& t) {
    if (t.BrimvaleCreator() == nullptr) return;
    Win32::HRSRC found = Win32::FindResourceA(t.Module(), "#3014", "GUI_INFO");
    if (found == nullptr) {
        t.Fail("the module has no resource GUI_INFO #3014");
        return;
    }
    const auto* data = static_cast<const unsigned char*>(Win32::LockResource(Win32::LoadResource(t.Module(), found)));
    const std::size_t size = Win32::SizeofResource(t.Module(), found);
    if (data == nullptr || size == 0) {
        t.Fail("the movie resource is empty");
        return;
    }
    SwfFacts facts;
    std::string error;
    if (!ReadSwf(data, size, facts, error)) {
        t.Fail("the movie resource: " + error);
        return;
    }
    if (!t.Expect(!facts.compressed, "the movie resource is a compressed SWF file")) return;
    t.Expect(facts.version == 5,
             "the movie resource is an SWF file of version " + std::to_string(facts.version) + ", not 5");
    t.Expect(facts.declaredLength <= size, "the movie declares " + std::to_string(facts.declaredLength) +
                                               " bytes but the resource holds " + std::to_string(size));
    bool labelled = false;
    for (const std::string& label : facts.frameLabels) labelled = labelled || label == "ExternalEntryFrame";
    t.Expect(labelled, "the movie has no frame labelled \"ExternalEntryFrame\" on its main timeline");
}

// ---- Creator --------------------------------------------------------------

namespace {

void CheckCreatorText(Check& t, bool version) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        const std::string expected = version ? CreatorText(creator, true) : type;
        t.Expect(!expected.empty(), "the creator of " + Quoted(type) + " answers an empty version");
        WithEveryShape([&, creator = creator, &type = type](String& s, const char* shape) {
            if (version) {
                creator->GetVersion(s);
            } else {
                creator->GetTypeName(s);
            }
            ExpectString(
                t, s, expected,
                std::string(version ? "GetVersion" : "GetTypeName") + " of " + Quoted(type) + " into " + shape);
        });
    }
}

}  // namespace

void CheckCreatorTypeName(Check& t) { CheckCreatorText(t, false); }
void CheckCreatorVersion(Check& t) { CheckCreatorText(t, true); }

void CheckCreatorInstances(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        TolvWorkFlow::IWorkNode* first = creator->CreateInstance();
        TolvWorkFlow::IWorkNode* second = creator->CreateInstance();
        t.Expect(first != nullptr && second != nullptr, "CreateInstance of " + Quoted(type) + " answered no node");
        t.Expect(first != second, "two CreateInstance calls of " + Quoted(type) + " answered the same node");
        if (first) first->Release();
        if (second && second != first) second->Release();
    }
}

void CheckCreatorClone(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        const bool flag = creator->QueryFlag();
        t.Expect(creator->QueryFlag() == flag, "QueryFlag of " + Quoted(type) + " changes from call to call");
        TolvWorkFlow::IFactoryObjectCreator* one = creator->Clone();
        TolvWorkFlow::IFactoryObjectCreator* two = creator->Clone();
        if (!t.Expect(one != nullptr && two != nullptr, "Clone of " + Quoted(type) + " answered no creator")) {
            if (one) one->Release();
            if (two) two->Release();
            continue;
        }
        t.Expect(one != two && one != creator && two != creator,
                 "Clone of " + Quoted(type) + " answered a creator that is not new");
        one->Release();
        t.Expect(CreatorText(two, false) == type, "a clone of " + Quoted(type) + " names another type");
        t.Expect(CreatorText(two, true) == CreatorText(creator, true),
                 "a clone of " + Quoted(type) + " answers another version");
        t.Expect(two->QueryFlag() == flag, "a clone of " + Quoted(type) + " answers another QueryFlag");
        TolvWorkFlow::IWorkNode* node = two->CreateInstance();
        t.Expect(node != nullptr, "a clone of " + Quoted(type) + " makes no node once the other clone is released");
        if (node) node->Release();
        two->Release();
        // The registered creator still works after its clones are gone.
        TolvWorkFlow::IWorkNode* again = creator->CreateInstance();
        t.Expect(again != nullptr, "the creator of " + Quoted(type) + " makes no node after its clones were released");
        if (again) again->Release();
    }
}

void CheckCreatorBrimvale(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    String version;
    creator->GetVersion(version);
    ExpectString(t, version, "2.0.0.0", "GetVersion into an empty String");
    t.Expect(version.capacity == 50, "GetVersion into an empty String grew its block to " +
                                         std::to_string(version.capacity) + " bytes; it fits in 50");
    t.Expect(creator->QueryFlag(), "QueryFlag answers false");
    TolvWorkFlow::IFactoryObjectCreator* clone = creator->Clone();
    if (clone) {
        t.Expect(clone->QueryFlag(), "QueryFlag of a clone answers false");
        clone->Release();
    }
}

// ---- Node object ----------------------------------------------------------

void CheckNodeFixedAnswers(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        CallLog& log = t.Log();
        HostWorld world(log);
        Node node(t, world, creator);
        if (!node) continue;
        const std::string what = "a " + type + " node's ";
        String text("(old text)");
        t.Expect(node->GetVersion(text), what + "GetVersion answers false");
        t.Expect(
            std::string(text.text) == CreatorText(creator, true),
            what + "GetVersion gives " + Quoted(text.text) + ", its creator " + Quoted(CreatorText(creator, true)));
        t.Expect(node->GetTypeName(text), what + "GetTypeName answers false");
        t.Expect(std::string(text.text) == type, what + "GetTypeName gives " + Quoted(text.text));
        struct ListCall {
            const char* name;
            bool (TolvWorkFlow::IWorkNode::*call)(StringArray&);
            bool mayBeEmpty;
        };
        const ListCall lists[] = {
            {"GetExitNames", &TolvWorkFlow::IWorkNode::GetExitNames, false},
            {"GetEntryNames", &TolvWorkFlow::IWorkNode::GetEntryNames, false},
            {"GetAuxiliaryNames", &TolvWorkFlow::IWorkNode::GetAuxiliaryNames, true},
            {"GetRequiredGlobals", &TolvWorkFlow::IWorkNode::GetRequiredGlobals, true},
            {"GetRequiredObjects", &TolvWorkFlow::IWorkNode::GetRequiredObjects, true},
        };
        std::vector<std::string> entries;
        for (const ListCall& call : lists) {
            StringArray list(10, 30);
            Prefill(list);
            const bool answer = (node.get()->*call.call)(list);
            RecordNodeCall(world, call.name, "list of 3",
                           std::string(answer ? "true " : "false ") + CallLog::QuoteList(Items(list)));
            t.Expect(answer, what + call.name + " answers false");
            for (const std::string& item : Items(list)) {
                t.Expect(item.compare(0, 5, "(old ") != 0, what + call.name + " leaves the list's old entries in it");
            }
            t.Expect(call.mayBeEmpty || list.count > 0, what + call.name + " gives an empty list");
            if (call.call == &TolvWorkFlow::IWorkNode::GetEntryNames) entries = Items(list);
        }
        t.Expect(node->GetDefaultEntryName(text), what + "GetDefaultEntryName answers false");
        bool known = false;
        for (const std::string& entry : entries) known = known || entry == text.text;
        t.Expect(known, what + "default entry " + Quoted(text.text) + " is not one of its entries " + Joined(entries));
    }
}

void CheckNodeGetInterface(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        Node node(t, world, creator);
        if (!node) continue;
        TolvWorkFlow::IWorkFlowObject* self = node.get();
        TolvWorkFlow::IWorkFlowObject* answer = node->GetInterface(String("IWorkNode"));
        RecordNodeCall(world, "GetInterface", "\"IWorkNode\"", answer == self ? "itself" : answer ? "another" : "null");
        t.Expect(answer == self, "GetInterface(\"IWorkNode\") does not answer the node itself");
        for (const char* other : {"iworknode", "IWorkNode ", " IWorkNode", "IWorkNod", "IWorkNodes", "",
                                  "IFlashEventListener", "IWorkFlowObject", "IDictionary"}) {
            TolvWorkFlow::IWorkFlowObject* wrong = node->GetInterface(String(other));
            RecordNodeCall(world, "GetInterface", CallLog::Quote(other), wrong ? "an object" : "null");
            t.Expect(wrong == nullptr, "GetInterface(" + Quoted(other) + ") answers an object");
        }
    }
}

void CheckNodeHooks(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        Node node(t, world, creator);
        if (!node) continue;
        const std::string what = "a " + type + " node's ";
        for (std::int32_t value : {INT_MIN, -1, 0, 1, INT_MAX}) {
            t.Expect(node->ExitHook(value), what + "ExitHook(" + std::to_string(value) + ") answers false");
            t.Expect(node->EntryHook(value), what + "EntryHook(" + std::to_string(value) + ") answers false");
            t.Expect(node->OptionHook(value), what + "OptionHook(" + std::to_string(value) + ") answers false");
        }
        t.Expect(node->QueryHook(), what + "QueryHook answers false");
        // Without a local dictionary the state hooks still answer true.
        t.Expect(node->ResetState() && node->SetStateValue(7) && node->SetStateText(String("before")),
                 what + "state hooks answer false before Initialize");
        node.Initialize(&world.Context());
        MemoryDictionary* local = node.LocalDictionary();
        const std::size_t mark = world.log.Entries().size();
        t.Expect(node->ResetState(), what + "ResetState answers false");
        t.Expect(node->SetStateValue(-42), what + "SetStateValue answers false");
        t.Expect(node->SetStateText(String("state %s text")), what + "SetStateText answers false");
        if (local == nullptr) continue;  // a node may keep no dictionary
        std::vector<std::string> passed;
        const std::vector<CallEntry> entries = world.log.Entries();
        for (std::size_t i = mark; i < entries.size(); ++i) {
            if (entries[i].object == local->Name())
                passed.push_back(entries[i].operation + "(" + entries[i].arguments + ")");
        }
        const std::vector<std::string> expected = {"ResetState()", "SetStateValue(-42)",
                                                   "SetStateText(\"state %s text\")"};
        t.Expect(passed == expected, what + "state hooks reach its local dictionary as " + Joined(passed) +
                                         ", expected " + Joined(expected));
    }
}

void CheckNodeFreshTexts(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        Node node(t, world, creator);
        if (!node) continue;
        const std::string error = node.LastError();
        const std::string name = node.InstanceName();
        t.Expect(error.empty(), "a new " + type + " node's last error is " + Quoted(error));
        t.Expect(name.empty(), "a new " + type + " node's instance name is " + Quoted(name));
    }
}

void CheckNodeBrimvaleAnswers(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    HostWorld world(t.Log());
    Node node(t, world, creator);
    if (!node) return;
    struct ListCall {
        const char* name;
        bool (TolvWorkFlow::IWorkNode::*call)(StringArray&);
        std::vector<std::string> expected;
    };
    const ListCall lists[] = {
        {"GetExitNames", &TolvWorkFlow::IWorkNode::GetExitNames, {"done"}},
        {"GetEntryNames", &TolvWorkFlow::IWorkNode::GetEntryNames, {"start"}},
        {"GetAuxiliaryNames", &TolvWorkFlow::IWorkNode::GetAuxiliaryNames, {}},
        {"GetRequiredGlobals", &TolvWorkFlow::IWorkNode::GetRequiredGlobals, {"Dictionary", "FlashRenderer"}},
        {"GetRequiredObjects",
         &TolvWorkFlow::IWorkNode::GetRequiredObjects,
         {"Dictionary", "Logger", "FlashRenderer", "FileSystem"}},
    };
    for (const ListCall& call : lists) {
        StringArray list(10, 30);
        Prefill(list);
        (node.get()->*call.call)(list);
        t.Expect(Items(list) == call.expected,
                 std::string(call.name) + " gives " + Joined(Items(list)) + ", expected " + Joined(call.expected));
    }
    String text;
    node->GetDefaultEntryName(text);
    t.Expect(text == "start", "GetDefaultEntryName gives " + Quoted(text.text));
    node->GetVersion(text);
    t.Expect(text == "2.0.0.0", "GetVersion gives " + Quoted(text.text));
    node->GetTypeName(text);
    t.Expect(text == "Brimvale", "GetTypeName gives " + Quoted(text.text));
}

}  // namespace TolvValidate
