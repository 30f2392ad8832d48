// WorkFlowFactory: the host library's registry of node types.
//
// A module registers a node type by constructing one WorkFlowFactory (with
// static storage) around a creator; destroying it withdraws the type. The
// host finds creators by type name. Construction and destruction run during
// module load and unload; lookups may come from any thread (the registry
// has its own lock). The registry owns a registered creator and Releases it
// when the registration is destroyed. Tags as in
// framework/work_flow_object.h; [thread: loader] is the thread that loads
// or unloads the module.
//
// What `tolv validate` holds a module to: while it is loaded, each node
// type it contributes is registered exactly once, under that module's
// handle, and its creator names that very type; once it is unloaded, none
// of its types can be found and no registration of it remains.
#pragma once

#include <cstdint>

#include "framework/factory_object_creator.h"
#include "framework/text_string.h"
#include "platform/win32.h"

#if defined(_WIN32)
#if defined(TOLV_WORKFLOW_BUILDING)
#define TOLV_WORKFLOW_API __declspec(dllexport)
#else
#define TOLV_WORKFLOW_API __declspec(dllimport)
#endif
#else
#define TOLV_WORKFLOW_API __attribute__((visibility("default")))
#endif

namespace TolvWorkFlow {

class TOLV_WORKFLOW_API WorkFlowFactory {
public:
    // Registers creator under its GetTypeName and remembers the module that
    // made the call. A null creator registers nothing (and does not crash).
    // Not inline: the caller's return address identifies its module.
    // [thread: loader, during the module's static construction] [owner:
    // the registry takes creator] [fails: registers nothing for null]
    explicit WorkFlowFactory(IFactoryObjectCreator* creator);
    // Withdraws the registration and Releases the creator.
    // [thread: loader, during the module's static destruction] [state:
    // every node the creator made was given back first: their code leaves
    // with the module]
    ~WorkFlowFactory();
    WorkFlowFactory(const WorkFlowFactory&) = delete;
    WorkFlowFactory& operator=(const WorkFlowFactory&) = delete;

    // The handle of the module that registered the node type name, or null.
    // Valid while that module stays loaded. [thread: any] [fails: null]
    static Win32::HMODULE GetSharedLibrary(const String& name);

    // Host side: the registered creator for type name, or null. Owned by the
    // registry; valid until the registering module unloads. [thread: any]
    // [owner: the registry; never Release it, Clone it to keep one]
    // [fails: null]
    static IFactoryObjectCreator* FindCreator(const String& name);
    // Host side: the registered type names, in registration order.
    // [thread: any] [owner: names emptied first, then filled]
    static void GetTypeNames(StringArray& names);

private:
    IFactoryObjectCreator* creator_;
    Win32::HMODULE module_;
};

}  // namespace TolvWorkFlow
