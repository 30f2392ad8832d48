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

    // The node type name into name (by String assignment), exactly the name
    // the creator registers; a String of any block size ends well formed.
    // [thread: any]
    virtual void GetTypeName(String& name) = 0;
    // The type's version text into version; never empty. The node's
    // GetVersion answers the same. [thread: any]
    virtual void GetVersion(String& version) = 0;
    // A new node owned by the caller (give it back with its Release), or
    // null when memory cannot be had. Each call makes a distinct node.
    // [thread: host] [owner: the caller] [fails: null]
    virtual IWorkNode* CreateInstance() = 0;
    // A flag the host may ask for; meaning is the host's. The same answer
    // on every call and on every clone. [thread: any]
    virtual bool QueryFlag() = 0;
    // A new, independent creator of the same class, or null: same type
    // name, version and flag, and still making nodes after the original or
    // another clone was released. [thread: any] [owner: the caller, who
    // gives it back with its Release] [fails: null]
    virtual IFactoryObjectCreator* Clone() = 0;
    // Frees this creator; it must not be used afterwards. Nodes it made
    // live on. [thread: any] [owner: once per made creator]
    virtual void Release() = 0;
};

}  // namespace TolvWorkFlow
