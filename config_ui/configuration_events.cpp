// The configuration movie's commands: Configure asks the movie to lay its
// edits out, the movie's notice triggers the read-back, Cancel ends it.
#include "config_ui/movie_variables.h"
#include "node/brimvale_node.h"

#include <memory>
#include <utility>

namespace Brimvale {

void BrimvaleNode::OnFlashEvent(std::int32_t, const String& command, const String& argument) {
    if (command == "Notice" && argument == "PrepareVars") {
        ReadBackConfiguration();
    } else if (command == "Button" && argument == "Configure") {
        // The movie answers with Notice/PrepareVars, possibly from within
        // this very call; nothing here runs after it.
        if (configRenderer_ != nullptr) configRenderer_->CallExternalEntry(String("PrepareVars"));
    } else if (command == "Button" && argument == "Cancel") {
        IConfigureListener* listener = configureListener_.load();
        if (listener != nullptr) listener->OnConfigureDone(this, false);
    }
}

bool BrimvaleNode::ValidateConfiguration(const String& instanceName) {
    if (instanceName.length == 0) {
        validationMessage_ = "You must enter an instance name.";
        return false;
    }
    return true;
}

// The user pressed Configure and nothing was taken over: say why, in the
// movie's speech balloon where the user is looking, and in the host's log.
void BrimvaleNode::ShowValidationMessage() {
    if (configRenderer_ != nullptr) {
        configRenderer_->SetVariable(String("MistaMouse.MrMouseSays"), validationMessage_);
    }
    ReportError("%s", validationMessage_.text);
}

void BrimvaleNode::ReadBackConfiguration() {
    if (configRenderer_ == nullptr) return;

    // Everything is read into a new configuration, checked, and only then
    // taken over whole: a refused read-back leaves the node's configuration
    // exactly as it was, and a run on another thread keeps the one it
    // started with. No host call happens under a lock.
    auto edited = std::make_shared<NodeConfiguration>();
    configRenderer_->GetVariable(String("InstanceName"), edited->instanceName);
    if (!ValidateConfiguration(edited->instanceName)) {
        ShowValidationMessage();
        return;
    }

    String w;
    configRenderer_->GetVariable(String("NumEntries"), w);
    std::int32_t count = ParseMovieInteger(w.text);
    if (count > kMaxConfiguredPairs) {
        validationMessage_.Format("The movie reported %d entries; at most %d can be configured.", count,
                                  kMaxConfiguredPairs);
        ShowValidationMessage();
        return;
    }

    // The count is known: each list grows once, not once per 30 entries.
    MakeRoomFor(edited->variableNames, count);
    MakeRoomFor(edited->variableInDictionary, count);
    MakeRoomFor(edited->values, count);
    MakeRoomFor(edited->valueInDictionary, count);
    for (std::int32_t i = 0; i < count; ++i) {
        configRenderer_->GetVariable(IndexedName("CurrentVars", i), w);
        edited->variableNames.Append(w);
        configRenderer_->GetVariable(IndexedName("CurrentVarsFlags", i), w);
        edited->variableInDictionary.Append(ParseMovieInteger(w.text));
        configRenderer_->GetVariable(IndexedName("CurrentValues", i), w);
        edited->values.Append(w);
        configRenderer_->GetVariable(IndexedName("CurrentValuesFlags", i), w);
        edited->valueInDictionary.Append(ParseMovieInteger(w.text));
    }
    Publish(std::move(edited));
    IConfigureListener* listener = configureListener_.load();
    if (listener != nullptr) listener->OnConfigureDone(this, true);
}

}  // namespace Brimvale
