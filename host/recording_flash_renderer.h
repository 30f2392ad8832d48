// RecordingFlashRenderer: an IFlashRenderer without a player, type
// "FlashRenderer". It records every call in order and keeps the variables
// it is given, so a command line or a test can show what a node wrote.
//
// Show, Reset, LoadMovie, Play... answer true (Show: the "movie" is up at
// once). SetVariable/GetVariable keep root variables by exact name;
// PutVariable records (name, value) pairs in order, repeats included.
// No movie runs, so the listener hears only what Deliver sends.
// Thread-safe: every operation takes the recorder's lock (a node's
// renderer thread and the host thread may both call it).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/flash_renderer.h"
#include "host/host_object.h"

namespace TolvHost {

class RecordingFlashRenderer : public HostObject<TolvWorkFlow::IFlashRenderer> {
public:
    struct Call {
        std::string operation;  // "Show", "PutVariable", ...
        std::string first;      // name or path, "" when none
        std::string second;     // value, "" when none
    };
    using Variable = std::pair<std::string, std::string>;

    explicit RecordingFlashRenderer(Ownership ownership);

    bool Show() override;
    bool Hide() override;
    bool Reset() override;
    bool LoadMovie(const String& path) override;
    bool Play() override;
    bool Stop() override;
    bool SetVariable(const String& name, const String& value) override;
    bool GetVariable(const String& name, String& out) override;
    bool CallExternalEntry(const String& name) override;
    bool SetEventListener(TolvWorkFlow::IFlashEventListener* listener) override;
    bool PutVariable(const String& name, const String& value) override;

    // Hands every later PutVariable to sink instead of recording it (the
    // call list and PutVariables then leave it out), so that a long run
    // costs no memory here. Called under the recorder's lock, in order; an
    // empty function records again.
    using PutVariableSink = std::function<void(const String& name, const String& value)>;
    void SetPutVariableSink(PutVariableSink sink);

    // Snapshots, safe while other threads call the renderer.
    std::vector<Variable> PutVariables() const;
    std::vector<Call> Calls() const;
    // Sends a movie command to the listener set last (none: dropped). Not
    // under the lock, so the listener may call back into the renderer.
    void Deliver(const std::string& command, const std::string& argument);

private:
    void Record(const char* operation, const String* first = nullptr, const String* second = nullptr);

    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::vector<Variable> putVariables_;
    std::map<std::string, std::string> rootVariables_;
    TolvWorkFlow::IFlashEventListener* listener_ = nullptr;
    PutVariableSink putVariableSink_;
};

}  // namespace TolvHost
