// The run: every configured pair into the global Flash renderer, then the
// exit "done" to the work listener, with the node-lock protocol that lets
// another thread halt the report (IsRunning followed by StopWork).
#include "node/brimvale_node.h"

namespace Brimvale {

void BrimvaleNode::TakeNodeLock() {
    if (nodeLock_ != nullptr) nodeLock_->Lock(nullptr);
}

void BrimvaleNode::ReleaseNodeLock() {
    if (nodeLock_ != nullptr) nodeLock_->Unlock();
}

bool BrimvaleNode::StartWork(const String& entry) {
    TakeNodeLock();
    stopRequested_ = false;
    ReleaseNodeLock();

    if (!(entry == "start")) {
        TakeNodeLock();
        running_ = false;
        ReleaseNodeLock();
        return false;
    }

    TakeNodeLock();
    running_ = true;
    ReleaseNodeLock();
    DoWork();
    return true;
}

// Missing host objects do not stop a run: without the global dictionary a
// key is looked up nowhere (the working text keeps what it held, as with a
// key the dictionary cannot answer); without the global renderer nothing is
// written. Either way the run ends by reporting "done".
void BrimvaleNode::DoWork() {
    String nameText;
    String valueText;
    // The run copies each pair's entries under the configuration guard and
    // makes its host calls with copies, so a load or a read-back arriving on
    // another thread never frees what the run is reading.
    String nameEntry;
    String valueEntry;
    std::int32_t count;
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        count = variableNames_.count;
    }

    for (std::int32_t i = 0; i < count; ++i) {
        bool nameIsKey;
        bool valueIsKey;
        {
            std::lock_guard<std::mutex> guard(configurationGuard_);
            nameIsKey = FlagAt(variableInDictionary_, i) != 0;
            valueIsKey = FlagAt(valueInDictionary_, i) != 0;
            if (nameIsKey) {
                nameEntry = variableNames_.At(i);
            } else {
                nameText = variableNames_.At(i);
            }
            if (valueIsKey) {
                valueEntry = values_.At(i);
            } else {
                valueText = values_.At(i);
            }
        }

        if (nameIsKey && globalDictionary_ != nullptr) {
            globalDictionary_->GetString(nameEntry, nameText);
        }

        if (valueIsKey && globalDictionary_ != nullptr) {
            // The type is asked afresh before each test.
            if (globalDictionary_->GetValueType(valueEntry) == TolvWorkFlow::kValueTypeText) {
                globalDictionary_->GetString(valueEntry, valueText);
            } else if (globalDictionary_->GetValueType(valueEntry) ==
                       TolvWorkFlow::kValueTypeInt) {
                std::int32_t number = 0;
                globalDictionary_->GetInt(valueEntry, number);
                valueText.Format("%d", number);
            } else if (globalDictionary_->GetValueType(valueEntry) ==
                       TolvWorkFlow::kValueTypeEightByte) {
                // An 8-byte quantity is a signed 64-bit integer, written in
                // decimal like the 32-bit ones.
                std::int64_t quantity = 0;
                globalDictionary_->GetEightByteValue(valueEntry, quantity);
                valueText.Format("%I64d", static_cast<long long>(quantity));
            }
        }

        if (globalRenderer_ != nullptr) globalRenderer_->PutVariable(nameText, valueText);
    }

    ReportExit(String("done"));
}

// Without a work listener there is nobody to tell: the exit is not reported
// and the run ends as usual.
void BrimvaleNode::ReportExit(String exitName) {
    TakeNodeLock();
    if (!stopRequested_ && workListener_ != nullptr) {
        workListener_->OnExit(this, exitName);
    }
    running_ = false;
    ReleaseNodeLock();
}

bool BrimvaleNode::IsRunning() {
    TakeNodeLock();
    bool running = running_;
    if (!running) ReleaseNodeLock();
    return running;
}

bool BrimvaleNode::StopWork() {
    stopRequested_ = true;
    running_ = false;
    if (logger_ != nullptr) logger_->Log("StopWork called");
    ReleaseNodeLock();
    return true;
}

}  // namespace Brimvale
