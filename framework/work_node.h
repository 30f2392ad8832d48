// IWorkNode: a work node as the host drives it, and the host's listeners.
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
    // A configuration has begun (not called by the node).
    virtual void OnConfigureStart(IWorkNode* node) = 0;
    // accepted: the user's edits were read back and taken over; false: the
    // user cancelled.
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
    // 15. The user's name for this node instance.
    virtual bool GetInstanceName(String& out) = 0;
    // 16. The exits the node may leave through.
    virtual bool GetExitNames(StringArray& list) = 0;
    // 17. Host hook; ignored.
    virtual bool ExitHook(std::int32_t value) = 0;
    // 18. The entries the node may be entered through.
    virtual bool GetEntryNames(StringArray& list) = 0;
    // 19. Host hook; ignored.
    virtual bool EntryHook(std::int32_t value) = 0;
    // 20. Further names the node offers (none).
    virtual bool GetAuxiliaryNames(StringArray& list) = 0;
    // 21. Runs the node synchronously on the caller's thread when entry is
    //     one of its entries; false for any other, which changes nothing of
    //     a run in progress on another thread. May throw
    //     ThreadTerminateException when the node lock cannot be taken: when
    //     a thread that held it (IsRunning answered true) ended without
    //     StopWork, the run's exit report finds it abandoned; the exit is
    //     then not reported and the exception leaves StartWork, after every
    //     pair was written. The node is not left running.
    virtual bool StartWork(const String& entry) = 0;
    // 22. True while a run is in progress; then returns holding the node lock,
    //     which the same thread's StopWork releases. False once no run is in
    //     progress, also after a run that left through the exception above.
    virtual bool IsRunning() = 0;
    // 23. Suppresses the running exit report; releases the lock IsRunning kept.
    virtual bool StopWork() = 0;
    // 24. The listener told the exit (not owned).
    virtual bool SetWorkListener(IWorkListener* listener) = 0;
    // 25. The entry the host uses by default.
    virtual bool GetDefaultEntryName(String& out) = 0;
    // 26. Opens the configuration user interface; the outcome reaches
    //     listener (not owned) later. False when it cannot be opened.
    virtual bool Configure(IConfigureListener* listener) = 0;
    // 27-28. Host hooks.
    virtual bool QueryHook() = 0;
    virtual bool OptionHook(std::int32_t value) = 0;

protected:
    ~IWorkNode() = default;
};

}  // namespace TolvWorkFlow
