// Saving and loading the node's configuration through its private
// dictionary. The dictionary owns the file format and its enciphering.
#include "node/brimvale_node.h"
#include "node/configuration_keys.h"

#include <memory>
#include <utility>

namespace Brimvale {

bool BrimvaleNode::LoadState(const String& path) {
    String line;
    line.Format("Loading state from file: %s", path.text);
    if (logger_ != nullptr) logger_->Log(line.text);

    if (localDictionary_ == nullptr) {
        ReportError("Local dictonary object does not exist");
        return false;
    }
    if (!localDictionary_->LoadState(path)) {
        ReportError("Failed to load the configuration file.");
        return false;
    }
    // Nothing but the node holds the configuration in force: the getters
    // refill it in place. A getter that finds no entry leaves its field
    // untouched, so the field keeps its value, as below.
    if (std::shared_ptr<NodeConfiguration> refilled = TakeForRefill()) {
        localDictionary_->GetString(String(kInstanceNameKey), refilled->instanceName);
        localDictionary_->GetStringList(String(kFlashVariableKey), refilled->variableNames);
        localDictionary_->GetIntList(String(kFlashVariableInDictKey), refilled->variableInDictionary);
        localDictionary_->GetStringList(String(kValueKey), refilled->values);
        localDictionary_->GetIntList(String(kValueInDictKey), refilled->valueInDictionary);
        EndRefill(std::move(refilled));
        localDictionary_->EndStateTransfer();
        return true;
    }
    // Otherwise the getters fill a new configuration, which then replaces
    // the one in force whole: a run on another thread keeps the one it
    // started with. A field whose getter finds no entry keeps its value
    // from the configuration in force; only those are copied, each list
    // growing once.
    ConfigurationRef current = CurrentConfiguration();
    std::shared_ptr<NodeConfiguration> loaded = TakeSpare();
    if (!localDictionary_->GetString(String(kInstanceNameKey), loaded->instanceName)) {
        loaded->instanceName = current->instanceName;
    }
    if (!localDictionary_->GetStringList(String(kFlashVariableKey), loaded->variableNames)) {
        AssignList(current->variableNames, loaded->variableNames);
    }
    if (!localDictionary_->GetIntList(String(kFlashVariableInDictKey), loaded->variableInDictionary)) {
        AssignList(current->variableInDictionary, loaded->variableInDictionary);
    }
    if (!localDictionary_->GetStringList(String(kValueKey), loaded->values)) {
        AssignList(current->values, loaded->values);
    }
    if (!localDictionary_->GetIntList(String(kValueInDictKey), loaded->valueInDictionary)) {
        AssignList(current->valueInDictionary, loaded->valueInDictionary);
    }
    Publish(std::move(loaded));
    // current is no longer published (a read-back on another thread may
    // have replaced it even before this load did): it is kept for the next
    // load unless a run still holds it.
    KeepAsSpare(std::move(current));
    localDictionary_->EndStateTransfer();
    return true;
}

bool BrimvaleNode::SaveState(const String& path) {
    if (localDictionary_ == nullptr) {
        ReportError("Local dictonary object does not exist");
        return false;
    }
    const ConfigurationRef saved = CurrentConfiguration();
    localDictionary_->SetString(String(kInstanceNameKey), saved->instanceName);
    localDictionary_->SetStringList(String(kFlashVariableKey), saved->variableNames);
    localDictionary_->SetIntList(String(kFlashVariableInDictKey), saved->variableInDictionary);
    localDictionary_->SetStringList(String(kValueKey), saved->values);
    localDictionary_->SetIntList(String(kValueInDictKey), saved->valueInDictionary);
    if (!localDictionary_->SaveState(path)) {
        ReportError("Failed while trying to save local dictionary to %s", path.text);
        return false;
    }
    localDictionary_->EndStateTransfer();
    return true;
}

bool BrimvaleNode::SetEncryptionKey(const String& key) {
    if (localDictionary_ == nullptr) {
        ReportError("Local dictonary object does not exist");
        return false;
    }
    bool accepted = localDictionary_->SetEncryptionKey(key);
    if (!accepted) ReportError("Failed to set the encryption key");
    if (accepted) keyed_.store(key.text != nullptr && key.text[0] != '\0');
    return accepted;
}

}  // namespace Brimvale
