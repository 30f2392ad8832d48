// IWorkFlowObject: the fourteen operations with which every framework object
// begins (the node and every host object alike), in their fixed order.
//
// Conventions for every interface of the framework:
// - Texts cross as String references; lists as StringArray/IntArray. An
//   output String is overwritten by assignment; an output list is emptied
//   with RemoveAll and then filled with Append.
// - Operations answer a success flag unless noted; they never throw, except
//   ThreadTerminateException from a node lock.
// - Interfaces have no virtual destructor: an object made for a caller is
//   given back once with Release; shared (global) objects never are.
// - Unless an operation says otherwise, the caller's thread runs it and the
//   object takes no lock of its own.
//
// Every call carries the same tags, read as follows:
//   [thread: host]     the host's thread that made the object and drives its
//                      configuration (Initialize, state, Configure);
//   [thread: run]      the thread that called StartWork, during that run;
//   [thread: any]      any thread, also while other calls run on others;
//   [thread: player]   whatever thread delivers a movie's commands.
//   [state: ...]       what must have happened before the call (no tag: at
//                      any time between creation and Release).
//   [owner: ...]       who owns what crosses (no tag: the caller keeps its
//                      arguments; outputs are the caller's, overwritten).
//   [fails: ...]       what a failure answers and leaves behind (no tag: the
//                      call cannot fail and answers true).
#pragma once

#include <cstdint>

#include "framework/text_string.h"
#include "framework/value_arrays.h"

namespace TolvWorkFlow {

class IWorkFlowContext;

class IWorkFlowObject {
public:
    // 1. The reference to use for the named interface (exact, case-sensitive
    //    name), or null. Not counted: the answer lives as long as the object.
    //    [thread: any] [owner: the object; never give the answer back on its
    //    own] [fails: null for any other name, also a near miss]
    virtual IWorkFlowObject* GetInterface(const String& name) = 0;
    // 2. The object's version text into out.
    //    [thread: any] [owner: out is overwritten by String assignment, so a
    //    String of any block size (empty, longer old text) ends well formed]
    virtual bool GetVersion(String& out) = 0;
    // 3. The most recent error text into out (empty when none); not cleared.
    //    [thread: any] [state: empty on a new object] Never holds a key.
    virtual bool GetLastError(String& out) = 0;
    // 4-6. State hooks; a node passes them on to its private dictionary,
    //    unchanged and in order, and answers true whether or not one exists.
    //    [thread: host] [state: any; before Initialize they reach nothing]
    virtual bool ResetState() = 0;
    virtual bool SetStateValue(std::int32_t value) = 0;
    virtual bool SetStateText(const String& text) = 0;
    // 7-8. The object's state from or to the file at path.
    //    [thread: host] [state: after Initialize; a node without its private
    //    dictionary answers false] [fails: false, reported in the last
    //    error; a refused load leaves the state exactly as it was, a refused
    //    save leaves the file as it was]
    virtual bool LoadState(const String& path) = 0;
    virtual bool SaveState(const String& path) = 0;
    // 9. Key for later loads and saves; empty turns enciphering off. The
    //    key is copied where kept, never logged. A node passes it unchanged
    //    to its private dictionary and to nothing else (no log line, no
    //    error text, no other host call) and answers the dictionary's answer.
    //    [thread: host] [state: after Initialize] [fails: false, reported in
    //    the last error without the key]
    virtual bool SetEncryptionKey(const String& key) = 0;
    // 10. The object's type name into out: the name its creator registers.
    //    [thread: any]
    virtual bool GetTypeName(String& out) = 0;
    // 11. Binds the object to a host context (not owned, may be null) and
    //    acquires the host objects it needs. See framework/work_node.h for
    //    what a node answers and reports. [thread: host] [state: after
    //    creation; again at any time, acquiring only what is still missing]
    //    [owner: context outlives the object]
    virtual bool Initialize(IWorkFlowContext* context) = 0;
    // 12-13. Type names of the shared objects the object fetches and of the
    //    objects it makes through the context. [thread: any] [owner: list
    //    is emptied first, then filled]
    virtual bool GetRequiredGlobals(StringArray& list) = 0;
    virtual bool GetRequiredObjects(StringArray& list) = 0;
    // 14. Gives the object back: a made object is destroyed and must not be
    //    used afterwards; for a shared object it does nothing.
    //    A work node is destroyed only once no run of it is in progress:
    //    called on another thread during a run (StartWork), Release waits
    //    until that run has ended, its exit reported, and a thread holding
    //    the node lock after IsRunning must call StopWork first, or both
    //    wait for ever. Called from the work listener's OnExit, on the run's
    //    own thread, it destroys the node at once: the run then ends
    //    without touching the node, and StartWork still answers true.
    //    [thread: any, or run from inside OnExit] [state: any, also before
    //    Initialize] [owner: every object it made is given back exactly
    //    once, no shared one ever; the C heap is left as before creation]
    virtual void Release() = 0;

protected:
    IWorkFlowObject() = default;
    IWorkFlowObject(const IWorkFlowObject&) = default;
    IWorkFlowObject& operator=(const IWorkFlowObject&) = default;
    ~IWorkFlowObject() = default;
};

}  // namespace TolvWorkFlow
