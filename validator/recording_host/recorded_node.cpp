/*
 * Wraps a work node so that the calls a host makes through these methods leave entries in the
 * world's log, with arguments and answer. Load and Saved build on LoadState and SaveState, moving
 * a whole configuration through the world's dictionary files and handing a refusal to fail_ with
 * the node's own last error.
 */
#include "validator/recording_host/recorded_node.h"

#include <utility>

namespace TolvValidate {

using TolvWorkFlow::String;

void RecordNodeCall(HostWorld& world, const std::string& operation, const std::string& arguments,
                    const std::string& answer) {
    world.log.Add("node", operation, arguments, answer);
}

namespace {
std::string B(bool value) { return value ? "true" : "false"; }
}  // namespace

RecordedNode::RecordedNode(HostWorld& world, TolvWorkFlow::IWorkNode* node, Failure fail)
    : world_(world), node_(node), fail_(std::move(fail)) {}

bool RecordedNode::Initialize(TolvWorkFlow::IWorkFlowContext* context) {
    const bool answer = node_->Initialize(context);
    RecordNodeCall(world_, "Initialize", context ? "context" : "null", B(answer));
    return answer;
}

void RecordedNode::Release() {
    if (node_ == nullptr) return;
    // Recorded while the node still exists; node_ is cleared before the node's Release runs, so a
    // nested call here finds null and returns.
    RecordNodeCall(world_, "Release", "", "");
    TolvWorkFlow::IWorkNode* node = node_;
    node_ = nullptr;
    node->Release();
}

bool RecordedNode::StartWork(const std::string& entry) {
    // Two entries frame the work, so calls logged while StartWork runs stand between "(begins)"
    // and the answer.
    RecordNodeCall(world_, "StartWork", CallLog::Quote(entry), "(begins)");
    const bool answer = node_->StartWork(String(entry.c_str()));
    RecordNodeCall(world_, "StartWork", CallLog::Quote(entry), B(answer));
    return answer;
}

bool RecordedNode::LoadState(const std::string& path) {
    const bool answer = node_->LoadState(String(path.c_str()));
    RecordNodeCall(world_, "LoadState", CallLog::Quote(path), B(answer));
    return answer;
}

bool RecordedNode::SaveState(const std::string& path) {
    const bool answer = node_->SaveState(String(path.c_str()));
    RecordNodeCall(world_, "SaveState", CallLog::Quote(path), B(answer));
    return answer;
}

bool RecordedNode::Configure(TolvWorkFlow::IConfigureListener* listener) {
    RecordNodeCall(world_, "Configure", listener ? "listener" : "null", "(begins)");
    const bool answer = node_->Configure(listener);
    RecordNodeCall(world_, "Configure", listener ? "listener" : "null", B(answer));
    return answer;
}

std::string RecordedNode::LastError() {
    // A marker text: if it shows up in the log, the node answered without writing to out.
    String out("(left unchanged)");
    const bool answer = node_->GetLastError(out);
    RecordNodeCall(world_, "GetLastError", "", B(answer) + " " + CallLog::Quote(out.text));
    return out.text;
}

std::string RecordedNode::InstanceName() {
    String out("(left unchanged)");
    const bool answer = node_->GetInstanceName(out);
    RecordNodeCall(world_, "GetInstanceName", "", B(answer) + " " + CallLog::Quote(out.text));
    return out.text;
}

bool RecordedNode::Load(const Configuration& configuration, const std::string& path) {
    // The file must be in the world before LoadState, which makes the node read path.
    world_.PutDictionaryFile(path, ToEntries(configuration));
    if (!LoadState(path)) {
        fail_("LoadState of a stored configuration answered false: " + LastError());
        return false;
    }
    return true;
}

bool RecordedNode::Saved(Configuration& configuration) {
    // A fresh name for each save, saved-1, then saved-2, so an earlier save's file cannot pass for
    // this one.
    const std::string path = "validator/saved-" + std::to_string(++saves_);
    if (!SaveState(path)) {
        fail_("SaveState answered false: " + LastError());
        return false;
    }
    DictionaryContent entries;
    // A true answer from SaveState is not enough: the file must exist and convert back into a
    // configuration.
    if (!world_.DictionaryFile(path, entries) || !FromEntries(entries, configuration)) {
        fail_("the saved configuration lacks one of the five entries or holds one as another type");
        return false;
    }
    return true;
}

MemoryDictionary* RecordedNode::LocalDictionary() {
    std::vector<MemoryDictionary*> made = world_.MadeDictionaries();
    return made.empty() ? nullptr : made.front();
}

}  // namespace TolvValidate
