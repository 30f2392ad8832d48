#include "validator/checks_support.h"

#include <cstdint>

#include "platform/heap.h"

namespace TolvValidate {

using TolvWorkFlow::String;

bool Configuration::operator==(const Configuration& other) const {
    return instanceName == other.instanceName && names == other.names && nameFlags == other.nameFlags &&
           values == other.values && valueFlags == other.valueFlags;
}

std::string Configuration::Describe() const {
    std::string out =
        "name " + Quoted(instanceName) + ", " + std::to_string(names.size()) + " names " + Joined(names) + " flags [";
    for (std::size_t i = 0; i < nameFlags.size(); ++i) out += (i ? "," : "") + std::to_string(nameFlags[i]);
    out += "], " + std::to_string(values.size()) + " values " + Joined(values) + " flags [";
    for (std::size_t i = 0; i < valueFlags.size(); ++i) out += (i ? "," : "") + std::to_string(valueFlags[i]);
    return out + "]";
}

DictionaryContent ToEntries(const Configuration& c) {
    DictionaryContent entries;
    DictionaryEntry name;
    name.kind = DictionaryEntry::Kind::kText;
    name.text = c.instanceName;
    entries[kInstanceNameKey] = name;
    DictionaryEntry texts;
    texts.kind = DictionaryEntry::Kind::kTextList;
    texts.texts = c.names;
    entries[kVariableKey] = texts;
    texts.texts = c.values;
    entries[kValueKey] = texts;
    DictionaryEntry numbers;
    numbers.kind = DictionaryEntry::Kind::kIntList;
    numbers.numbers = c.nameFlags;
    entries[kVariableInDictKey] = numbers;
    numbers.numbers = c.valueFlags;
    entries[kValueInDictKey] = numbers;
    return entries;
}

bool FromEntries(const DictionaryContent& entries, Configuration& c) {
    auto get = [&](const char* key, DictionaryEntry::Kind kind) -> const DictionaryEntry* {
        auto found = entries.find(key);
        return found != entries.end() && found->second.kind == kind ? &found->second : nullptr;
    };
    const DictionaryEntry* name = get(kInstanceNameKey, DictionaryEntry::Kind::kText);
    const DictionaryEntry* names = get(kVariableKey, DictionaryEntry::Kind::kTextList);
    const DictionaryEntry* nameFlags = get(kVariableInDictKey, DictionaryEntry::Kind::kIntList);
    const DictionaryEntry* values = get(kValueKey, DictionaryEntry::Kind::kTextList);
    const DictionaryEntry* valueFlags = get(kValueInDictKey, DictionaryEntry::Kind::kIntList);
    if (!name || !names || !nameFlags || !values || !valueFlags) return false;
    c.instanceName = name->text;
    c.names = names->texts;
    c.nameFlags = nameFlags->numbers;
    c.values = values->texts;
    c.valueFlags = valueFlags->numbers;
    return true;
}

std::string RandomText(TestRun& t, int shortest, int longest) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789  _-/.%\"'\\@#";
    const int length = t.Uniform(shortest, longest);
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(kAlphabet[t.Uniform(0, sizeof kAlphabet - 2)]);
    return text;
}

bool HeapCanBeMeasured(TestRun& t) {
    std::int64_t probe = 0;
    if (TolvPlatform::HeapBytesInUse(probe)) return true;
    t.Skip("this C library does not tell the heap's bytes in use");
    return false;
}

void RecordNodeCall(HostWorld& world, const std::string& operation, const std::string& arguments,
                    const std::string& answer) {
    world.log.Add("node", operation, arguments, answer);
}

namespace {
std::string B(bool value) { return value ? "true" : "false"; }
}  // namespace

Node::Node(TestRun& t, HostWorld& world, TolvWorkFlow::IFactoryObjectCreator* creator) : t_(t), world_(world) {
    if (creator == nullptr) return;
    node_ = creator->CreateInstance();
    world_.log.Add("creator", "CreateInstance", "", node_ ? "node" : "null");
    if (node_ == nullptr) t_.Fail("CreateInstance answered no node");
}

Node::~Node() { Release(); }

bool Node::Initialize(TolvWorkFlow::IWorkFlowContext* context) {
    const bool answer = node_->Initialize(context);
    RecordNodeCall(world_, "Initialize", context ? "context" : "null", B(answer));
    return answer;
}

void Node::Release() {
    if (node_ == nullptr) return;
    RecordNodeCall(world_, "Release", "", "");
    TolvWorkFlow::IWorkNode* node = node_;
    node_ = nullptr;
    node->Release();
}

bool Node::StartWork(const std::string& entry) {
    RecordNodeCall(world_, "StartWork", Quoted(entry), "(begins)");
    const bool answer = node_->StartWork(String(entry.c_str()));
    RecordNodeCall(world_, "StartWork", Quoted(entry), B(answer));
    return answer;
}

bool Node::LoadState(const std::string& path) {
    const bool answer = node_->LoadState(String(path.c_str()));
    RecordNodeCall(world_, "LoadState", Quoted(path), B(answer));
    return answer;
}

bool Node::SaveState(const std::string& path) {
    const bool answer = node_->SaveState(String(path.c_str()));
    RecordNodeCall(world_, "SaveState", Quoted(path), B(answer));
    return answer;
}

bool Node::Configure(TolvWorkFlow::IConfigureListener* listener) {
    RecordNodeCall(world_, "Configure", listener ? "listener" : "null", "(begins)");
    const bool answer = node_->Configure(listener);
    RecordNodeCall(world_, "Configure", listener ? "listener" : "null", B(answer));
    return answer;
}

std::string Node::LastError() {
    String out("(left unchanged)");
    const bool answer = node_->GetLastError(out);
    RecordNodeCall(world_, "GetLastError", "", B(answer) + " " + Quoted(out.text));
    return out.text;
}

std::string Node::InstanceName() {
    String out("(left unchanged)");
    const bool answer = node_->GetInstanceName(out);
    RecordNodeCall(world_, "GetInstanceName", "", B(answer) + " " + Quoted(out.text));
    return out.text;
}

bool Node::Load(const Configuration& configuration, const std::string& path) {
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        world_.dictionaryFiles[path] = ToEntries(configuration);
        world_.sealedUnder.erase(path);
    }
    if (!LoadState(path)) {
        t_.Fail("LoadState of a stored configuration answered false: " + LastError());
        return false;
    }
    return true;
}

bool Node::Saved(Configuration& configuration) {
    const std::string path = "validator/saved-" + std::to_string(++saves_);
    if (!SaveState(path)) {
        t_.Fail("SaveState answered false: " + LastError());
        return false;
    }
    DictionaryContent entries;
    {
        std::lock_guard<std::recursive_mutex> hold(world_.Lock());
        entries = world_.dictionaryFiles[path];
    }
    if (!FromEntries(entries, configuration)) {
        t_.Fail("the saved configuration lacks one of the five entries or holds one as another type");
        return false;
    }
    return true;
}

MemoryDictionary* Node::LocalDictionary() {
    std::vector<MemoryDictionary*> made = world_.MadeDictionaries();
    return made.empty() ? nullptr : made.front();
}

}  // namespace TolvValidate
