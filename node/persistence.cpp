// Saving and loading the node's configuration through its private
// dictionary. The dictionary owns the file format and its enciphering.
#include "node/brimvale_node.h"
#include "node/configuration_keys.h"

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
    {
        // A run on another thread reads these lists; it must never see one
        // half-rewritten.
        std::lock_guard<std::mutex> guard(configurationGuard_);
        localDictionary_->GetString(String(kInstanceNameKey), instanceName_);
        localDictionary_->GetStringList(String(kFlashVariableKey), variableNames_);
        localDictionary_->GetIntList(String(kFlashVariableInDictKey), variableInDictionary_);
        localDictionary_->GetStringList(String(kValueKey), values_);
        localDictionary_->GetIntList(String(kValueInDictKey), valueInDictionary_);
    }
    localDictionary_->EndStateTransfer();
    return true;
}

bool BrimvaleNode::SaveState(const String& path) {
    if (localDictionary_ == nullptr) {
        ReportError("Local dictonary object does not exist");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        localDictionary_->SetString(String(kInstanceNameKey), instanceName_);
        localDictionary_->SetStringList(String(kFlashVariableKey), variableNames_);
        localDictionary_->SetIntList(String(kFlashVariableInDictKey), variableInDictionary_);
        localDictionary_->SetStringList(String(kValueKey), values_);
        localDictionary_->SetIntList(String(kValueInDictKey), valueInDictionary_);
    }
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
    return accepted;
}

}  // namespace Brimvale
