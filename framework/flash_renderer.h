// The host's Flash renderers and the listener through which they deliver the
// commands a movie sends. Type "FlashRenderer", interface "IFlashRenderer".
#pragma once

#include <cstdint>

#include "framework/text_string.h"
#include "framework/work_flow_object.h"

namespace TolvWorkFlow {

// CallExternalEntry's names: the root variable that carries the entry's
// name, and the frame label a movie with entries puts before their script.
constexpr const char* kExternalEntryActionVariable = "ExternalEntryAction";
constexpr const char* kExternalEntryFrameLabel = "ExternalEntryFrame";

// Implemented by whoever wants a movie's commands (the node).
class IFlashEventListener {
public:
    // One call per command the movie sends (FSCommand command, argument).
    // source identifies the renderer and may be ignored. Any thread, and
    // possibly from within the listener's own call into the renderer. The
    // texts are valid only during the call.
    // [thread: player, also reentrant from inside CallExternalEntry, Show
    // or SetVariable] [state: after SetEventListener named this listener;
    // none after it was replaced or the renderer was given back] [owner:
    // command and argument are the renderer's, valid during the call]
    virtual void OnFlashEvent(std::int32_t source, const String& command, const String& argument) = 0;

protected:
    IFlashEventListener() = default;
    IFlashEventListener(const IFlashEventListener&) = default;
    IFlashEventListener& operator=(const IFlashEventListener&) = default;
    ~IFlashEventListener() = default;
};

// A movie player. The caller's thread runs every call; calls into one
// renderer are not made from two threads at once. Results are a success
// flag that the node mostly ignores. Calls take effect in the order they
// are made. SetVariable and PutVariable may return before the player has
// done them (their answer nobody waits for): a failure of such a call then
// surfaces as false from a later call that waits for the player (Show,
// GetVariable, CallExternalEntry) or, when the player ends, through the
// renderer's own notice of that.
class IFlashRenderer : public IWorkFlowObject {
public:
    // Puts the movie on screen and returns once it is up and interactive;
    // does not wait for the user. False when it cannot be shown.
    // [thread: the renderer's caller] [state: after LoadMovie] [fails:
    // false, also for an earlier SetVariable that failed]
    virtual bool Show() = 0;
    // Takes the movie off screen; it keeps its state.
    // [thread: the renderer's caller]
    virtual bool Hide() = 0;
    // Drops any loaded movie and listener state; ready for LoadMovie.
    // [thread: the renderer's caller] [state: any; first of a configuration]
    virtual bool Reset() = 0;
    // Loads the movie file at the real path (an ExpandPath answer).
    // [thread: the renderer's caller] [state: after Reset; the file is
    // written before this call] [fails: false, no movie loaded]
    virtual bool LoadMovie(const String& path) = 0;
    // Starts or resumes the main timeline.
    // [thread: the renderer's caller] [state: after LoadMovie]
    virtual bool Play() = 0;
    // Suspends the main timeline.
    // [thread: the renderer's caller] [state: after LoadMovie]
    virtual bool Stop() = 0;
    // The movie's root variable name holds value (as text) for every later
    // call; true may only mean that the call was taken (see above).
    // [thread: the renderer's caller] [state: after LoadMovie] [owner: both
    // texts are copied] [fails: false now or from a later waiting call]
    virtual bool SetVariable(const String& name, const String& value) = 0;
    // out holds the root variable's text; empty when it has none.
    // [thread: the renderer's caller] [state: after LoadMovie] [owner: out
    // overwritten] [fails: false, out empty]
    virtual bool GetVariable(const String& name, String& out) = 0;
    // Sets ExternalEntryAction to name, then plays from the frame labelled
    // "ExternalEntryFrame" (the two names above) so that the next frame's
    // script runs once.
    // Commands the script sends may reach the listener before this returns.
    // [thread: the renderer's caller] [state: after Show] [fails: false when
    // the player could not run the frame]
    virtual bool CallExternalEntry(const String& name) = 0;
    // Later commands go to listener (not owned; null: none).
    // [thread: the renderer's caller] [owner: listener outlives its
    // naming; a command already under way may still reach the old one]
    virtual bool SetEventListener(IFlashEventListener* listener) = 0;
    // The global presentation variable name holds value; like SetVariable,
    // true may only mean that the call was taken.
    // [thread: the renderer's caller; for the host's shared renderer, the
    // run's thread] [owner: both texts are copied] [fails: as SetVariable]
    virtual bool PutVariable(const String& name, const String& value) = 0;

protected:
    ~IFlashRenderer() = default;
};

}  // namespace TolvWorkFlow
