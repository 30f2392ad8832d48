// WorkFlowFactory: the host library's registry of node types.
//
// A module registers a node type by constructing one WorkFlowFactory (with
// static storage) around a creator; destroying it withdraws the type. The
// host finds creators by type name. Construction and destruction run during
// module load and unload; lookups may come from any thread (the registry
// has its own lock). The registry owns a registered creator and Releases it
// when the registration is destroyed.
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
    explicit WorkFlowFactory(IFactoryObjectCreator* creator);
    // Withdraws the registration and Releases the creator.
    ~WorkFlowFactory();
    WorkFlowFactory(const WorkFlowFactory&) = delete;
    WorkFlowFactory& operator=(const WorkFlowFactory&) = delete;

    // The handle of the module that registered the node type name, or null.
    // Valid while that module stays loaded.
    static Win32::HMODULE GetSharedLibrary(const String& name);

    // Host side: the registered creator for type name, or null. Owned by the
    // registry; valid until the registering module unloads.
    static IFactoryObjectCreator* FindCreator(const String& name);
    // Host side: the registered type names, in registration order.
    static void GetTypeNames(StringArray& names);

private:
    IFactoryObjectCreator* creator_;
    Win32::HMODULE module_;
};

}  // namespace TolvWorkFlow
