/*
 * Calls are answered from memory: nearly every operation adds an entry to one call list, and
 * variables are kept in two separate stores. SetVariable and CallExternalEntry write the root
 * variables that GetVariable reads, while PutVariable appends to a list of its own or feeds the
 * sink, so a put value is not seen by GetVariable. Deliver is the way back, passing a command to
 * the listener.
 */
#include "host/recording_flash_renderer.h"

#include <utility>

namespace TolvHost {

namespace {

// A missing argument and a String without text both become "". The text is copied, so the record
// does not depend on the caller's String.
std::string TextOf(const String* s) { return (s != nullptr && s->text != nullptr) ? s->text : ""; }

}  // namespace

RecordingFlashRenderer::RecordingFlashRenderer(Ownership ownership)
    : HostObject(TolvWorkFlow::kFlashRendererType, TolvWorkFlow::kFlashRendererInterface, ownership) {}

// The caller already holds lock_; it is not recursive, so taking it here again would deadlock.
void RecordingFlashRenderer::Record(const char* operation, const String* first, const String* second) {
    calls_.push_back(Call{operation, TextOf(first), TextOf(second)});
}

bool RecordingFlashRenderer::Show() {
    std::lock_guard<std::mutex> hold(lock_);
    Record("Show");
    return true;
}

bool RecordingFlashRenderer::Hide() {
    std::lock_guard<std::mutex> hold(lock_);
    Record("Hide");
    return true;
}

// Forgets the root variables and the listener, but keeps the call list, the put variables and the
// sink, so a record spans resets.
bool RecordingFlashRenderer::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    Record("Reset");
    rootVariables_.clear();
    listener_ = nullptr;
    return true;
}

bool RecordingFlashRenderer::LoadMovie(const String& path) {
    std::lock_guard<std::mutex> hold(lock_);
    Record("LoadMovie", &path);
    return true;
}

bool RecordingFlashRenderer::Play() {
    std::lock_guard<std::mutex> hold(lock_);
    Record("Play");
    return true;
}

bool RecordingFlashRenderer::Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    Record("Stop");
    return true;
}

bool RecordingFlashRenderer::SetVariable(const String& name, const String& value) {
    std::lock_guard<std::mutex> hold(lock_);
    Record("SetVariable", &name, &value);
    rootVariables_[TextOf(&name)] = TextOf(&value);
    return true;
}

bool RecordingFlashRenderer::GetVariable(const String& name, String& out) {
    std::lock_guard<std::mutex> hold(lock_);
    Record("GetVariable", &name);
    auto it = rootVariables_.find(TextOf(&name));
    // An unknown name gives "" and still true, so callers cannot tell it from a variable set to
    // "".
    out = it != rootVariables_.end() ? it->second.c_str() : "";
    return true;
}

bool RecordingFlashRenderer::CallExternalEntry(const String& name) {
    std::lock_guard<std::mutex> hold(lock_);
    Record("CallExternalEntry", &name);
    // The entry name is stored as a root variable, where GetVariable can read it back; the next
    // call overwrites it.
    rootVariables_[TolvWorkFlow::kExternalEntryActionVariable] = TextOf(&name);
    return true;
}

bool RecordingFlashRenderer::SetEventListener(TolvWorkFlow::IFlashEventListener* listener) {
    std::lock_guard<std::mutex> hold(lock_);
    Record("SetEventListener");
    listener_ = listener;
    return true;
}

bool RecordingFlashRenderer::PutVariable(const String& name, const String& value) {
    std::lock_guard<std::mutex> hold(lock_);
    if (putVariableSink_) {
        // The sink runs with lock_ held, so it must not call back into this renderer.
        putVariableSink_(name, value);
        return true;
    }
    Record("PutVariable", &name, &value);
    putVariables_.emplace_back(TextOf(&name), TextOf(&value));
    return true;
}

void RecordingFlashRenderer::SetPutVariableSink(PutVariableSink sink) {
    std::lock_guard<std::mutex> hold(lock_);
    putVariableSink_ = std::move(sink);
}

std::vector<RecordingFlashRenderer::Variable> RecordingFlashRenderer::PutVariables() const {
    std::lock_guard<std::mutex> hold(lock_);
    return putVariables_;
}

std::vector<RecordingFlashRenderer::Call> RecordingFlashRenderer::Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

// The listener is copied under the lock and called after it is released. SetEventListener does not
// wait for such a call, so a replaced listener must stay valid until a running Deliver returns.
void RecordingFlashRenderer::Deliver(const std::string& command, const std::string& argument) {
    TolvWorkFlow::IFlashEventListener* listener;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
    }
    if (listener != nullptr) listener->OnFlashEvent(0, String(command.c_str()), String(argument.c_str()));
}

}  // namespace TolvHost
