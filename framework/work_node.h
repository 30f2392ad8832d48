// IWorkNode: a work node as the host drives it, and the host's listeners.
//
// Life cycle (tags as in framework/work_flow_object.h). `tolv validate`
// checks every rule below against every node type a module registers.
//
// 1. Made: IFactoryObjectCreator::CreateInstance, on the host thread; two
//    calls make two distinct nodes. A new node's last error and instance
//    name are empty. Before Initialize every call that needs no host object
//    already works: the fixed answers (version and type name as the
//    creator's, the name lists, the default entry, which is one of the
//    entries, the required globals and objects), the hooks (ExitHook,
//    EntryHook, QueryHook, OptionHook answer true for every value) and the
//    state hooks (answer true, reaching nothing).
// 2. Initialize(context), on the host thread, once or more. It makes the
//    objects it needs through the context and fetches the shared ones, and
//    answers true in every case, a null context included: each object that
//    cannot be had (absent, or without the interface asked for) is reported
//    in the last error; a made object without its interface is given back
//    at once. After a complete Initialize the last error is empty. A later
//    Initialize acquires only what is still missing: with nothing missing
//    it makes, fetches and reports nothing.
// 3. Configured, on the host thread, in any order after Initialize:
//    LoadState, SaveState, SetEncryptionKey, Configure. A refused load or
//    save leaves the configuration unchanged and is reported in the last
//    error; so is a refused key, whose text appears nowhere but in the call
//    to the private dictionary. A configuration saved and loaded into a
//    new node gives the same entries again.
// 4. Running: StartWork(entry) on any thread, after SetWorkListener. Each
//    run tells the listener exactly one of the node's exits, once, on the
//    run's thread, with the node itself; IsRunning answers false once it
//    has ended. A StartWork with a name that is not an entry writes
//    nothing, tells no exit and changes nothing of a run on another
//    thread. A configuration loaded during a run: the run writes one whole
//    configuration, the old or the new. IsRunning (true) then StopWork from
//    another thread at any moment: the run is either told its exit or
//    stopped, never both, and nothing deadlocks.
// 5. Given back: Release at any time (before, between or after any of the
//    calls above); every made object goes back exactly once, no shared
//    object ever, and the C heap is left as it was before CreateInstance.
//    During a run on another thread Release waits for the run; from inside
//    OnExit it destroys the node at once (see IWorkFlowObject::Release).
//
// Misuse the host must avoid: calling any object after its Release; calling
// StopWork without the IsRunning (true) of the same thread before it;
// calling Configure, LoadState or SaveState from two threads at once.
#pragma once

#include <cstdint>

#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "framework/work_flow_object.h"

namespace TolvWorkFlow {

class IWorkNode;

// Told the exit a run leaves through. Host-owned; called on the thread of
// the run, with the node's lock held. exitName is valid only during the call.
class IWorkListener {
public:
    // [thread: run, node lock held] [state: once per run that was not
    // stopped] [owner: node stays valid for the call unless the listener
    // calls its Release, which is allowed here] [fails: the answer is
    // ignored]
    virtual bool OnExit(IWorkNode* node, const String& exitName) = 0;

protected:
    IWorkListener() = default;
    IWorkListener(const IWorkListener&) = default;
    IWorkListener& operator=(const IWorkListener&) = default;
    ~IWorkListener() = default;
};

// Told the end of a configuration. Host-owned; called on whatever thread
// delivers the movie's commands.
class IConfigureListener {
public:
    // A configuration has begun (not called by the node). [thread: host]
    virtual void OnConfigureStart(IWorkNode* node) = 0;
    // accepted: the user's edits were read back and taken over; false: the
    // user cancelled. [thread: player, possibly from inside the node's own
    // call into the renderer] [state: after a Configure that answered true;
    // once per outcome: an accepted read-back tells true once, a cancel
    // false once with the configuration unchanged; a refused read-back (an
    // empty instance name, an absurd entry count) tells nothing and changes
    // nothing; commands the movie does not define are ignored]
    virtual void OnConfigureDone(IWorkNode* node, bool accepted) = 0;

protected:
    IConfigureListener() = default;
    IConfigureListener(const IConfigureListener&) = default;
    IConfigureListener& operator=(const IConfigureListener&) = default;
    ~IConfigureListener() = default;
};

// Operations 15-28 follow IWorkFlowObject's fourteen.
class IWorkNode : public IWorkFlowObject {
public:
    // 15. The user's name for this node instance. [thread: any] [state:
    //     empty until a configuration names it]
    virtual bool GetInstanceName(String& out) = 0;
    // 16. The exits the node may leave through. [thread: any] [owner: list
    //     emptied first, then filled; never empty]
    virtual bool GetExitNames(StringArray& list) = 0;
    // 17. Host hook; ignored. [thread: any] Answers true for every value.
    virtual bool ExitHook(std::int32_t value) = 0;
    // 18. The entries the node may be entered through. [thread: any]
    //     [owner: list emptied first, then filled; never empty]
    virtual bool GetEntryNames(StringArray& list) = 0;
    // 19. Host hook; ignored. [thread: any] Answers true for every value.
    virtual bool EntryHook(std::int32_t value) = 0;
    // 20. Further names the node offers (none). [thread: any] [owner: list
    //     emptied first]
    virtual bool GetAuxiliaryNames(StringArray& list) = 0;
    // 21. Runs the node synchronously on the caller's thread when entry is
    //     one of its entries; false for any other, which changes nothing of
    //     a run in progress on another thread. May throw
    //     ThreadTerminateException when the node lock cannot be taken: when
    //     a thread that held it (IsRunning answered true) ended without
    //     StopWork, the run's exit report finds it abandoned; the exit is
    //     then not reported and the exception leaves StartWork, after every
    //     pair was written. The node is not left running.
    //     [thread: any; it becomes the run's thread] [state: after
    //     Initialize and SetWorkListener] [fails: false for a name that is
    //     not an entry, with nothing written and no exit told; a value the
    //     run cannot look up is reported in the last error, and never
    //     carries another pair's text]
    virtual bool StartWork(const String& entry) = 0;
    // 22. True while a run is in progress; then returns holding the node lock,
    //     which the same thread's StopWork releases. False once no run is in
    //     progress, also after a run that left through the exception above.
    //     [thread: any] [owner: a true answer hands this thread the node
    //     lock, which it must give back with StopWork before anything else
    //     of the node]
    virtual bool IsRunning() = 0;
    // 23. Suppresses the running exit report; releases the lock IsRunning kept.
    //     [thread: the one whose IsRunning answered true] [state: right
    //     after that IsRunning]
    virtual bool StopWork() = 0;
    // 24. The listener told the exit (not owned). [thread: host] [state:
    //     before StartWork; not during a run] [owner: listener outlives the
    //     node's runs]
    virtual bool SetWorkListener(IWorkListener* listener) = 0;
    // 25. The entry the host uses by default; one of GetEntryNames'.
    //     [thread: any]
    virtual bool GetDefaultEntryName(String& out) = 0;
    // 26. Opens the configuration user interface; the outcome reaches
    //     listener (not owned) later. False when it cannot be opened.
    //     [thread: host] [state: after Initialize] [owner: listener outlives
    //     the configuration; commands arriving while the interface is shown
    //     and filled already reach it] [fails: false when the interface
    //     cannot be shown or a host object it needs cannot be made
    //     (reported in the last error, no file written); true means it is
    //     on screen]
    virtual bool Configure(IConfigureListener* listener) = 0;
    // 27-28. Host hooks. [thread: any] Answer true for every value.
    virtual bool QueryHook() = 0;
    virtual bool OptionHook(std::int32_t value) = 0;

protected:
    ~IWorkNode() = default;
};

}  // namespace TolvWorkFlow
