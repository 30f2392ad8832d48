// IFactoryObjectCreator: how the host makes nodes of a type a module
// contributes. No data and no virtual destructor. Its implicit members are
// declared here and defined out of line (factory_object_creator.cpp) so
// that a module can export exactly them and the table of operations.
#pragma once

#include "framework/text_string.h"
#include "framework/work_node.h"

namespace TolvWorkFlow {

class IFactoryObjectCreator {
public:
    IFactoryObjectCreator();
    IFactoryObjectCreator(const IFactoryObjectCreator& other);
    IFactoryObjectCreator& operator=(const IFactoryObjectCreator& other);

    // The node type name into name (by String assignment).
    virtual void GetTypeName(String& name) = 0;
    // The type's version text into version.
    virtual void GetVersion(String& version) = 0;
    // A new node owned by the caller (give it back with its Release), or
    // null when memory cannot be had.
    virtual IWorkNode* CreateInstance() = 0;
    // A flag the host may ask for; meaning is the host's.
    virtual bool QueryFlag() = 0;
    // A new, independent creator of the same class, or null.
    virtual IFactoryObjectCreator* Clone() = 0;
    // Frees this creator; it must not be used afterwards.
    virtual void Release() = 0;
};

}  // namespace TolvWorkFlow
