// The configuration movie's commands: Configure asks the movie to lay its
// edits out, the movie's notice triggers the read-back, Cancel ends it.
#include "config_ui/movie_variables.h"
#include "node/brimvale_node.h"

namespace Brimvale {


void BrimvaleNode::OnFlashEvent(std::int32_t, const String& command, const String& argument) {
    if (command == "Notice" && argument == "PrepareVars") {
        ReadBackConfiguration();
    } else if (command == "Button" && argument == "Configure") {
        // The movie answers with Notice/PrepareVars, possibly from within
        // this very call; nothing here runs after it.
        if (configRenderer_ != nullptr) configRenderer_->CallExternalEntry(String("PrepareVars"));
    } else if (command == "Button" && argument == "Cancel") {
        if (configureListener_ != nullptr) configureListener_->OnConfigureDone(this, false);
    }
}

bool BrimvaleNode::ValidateConfiguration() {
    if (instanceName_.length == 0) {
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

    // Everything is read into staging lists first and taken over in one
    // step under the guard: a run on another thread sees the old pairs or
    // the new ones, never a mixture, and no host call happens under it.
    String instanceName;
    configRenderer_->GetVariable(String("InstanceName"), instanceName);
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        instanceName_ = instanceName;
    }
    if (!ValidateConfiguration()) {
        ShowValidationMessage();
        return;
    }

    String w;
    configRenderer_->GetVariable(String("NumEntries"), w);
    std::int32_t count = ParseMovieInteger(w.text);
    if (count > kMaxConfiguredPairs) {
        validationMessage_.Format("The movie reported %d entries; at most %d can be configured.",
                                  count, kMaxConfiguredPairs);
        ShowValidationMessage();
        return;
    }

    StringArray names(10, 30);
    IntArray nameFlags(10, 30);
    StringArray values(10, 30);
    IntArray valueFlags(10, 30);
    for (std::int32_t i = 0; i < count; ++i) {
        configRenderer_->GetVariable(IndexedName("CurrentVars", i), w);
        names.Append(w);
        configRenderer_->GetVariable(IndexedName("CurrentVarsFlags", i), w);
        nameFlags.Append(ParseMovieInteger(w.text));
        configRenderer_->GetVariable(IndexedName("CurrentValues", i), w);
        values.Append(w);
        configRenderer_->GetVariable(IndexedName("CurrentValuesFlags", i), w);
        valueFlags.Append(ParseMovieInteger(w.text));
    }
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        variableNames_.RemoveAll();
        variableInDictionary_.RemoveAll();
        values_.RemoveAll();
        valueInDictionary_.RemoveAll();
        for (std::int32_t i = 0; i < names.count; ++i) {
            variableNames_.Append(names.At(i));
            variableInDictionary_.Append(nameFlags.At(i));
            values_.Append(values.At(i));
            valueInDictionary_.Append(valueFlags.At(i));
        }
    }
    if (configureListener_ != nullptr) configureListener_->OnConfigureDone(this, true);
}

}  // namespace Brimvale
