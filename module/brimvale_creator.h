// BrimvaleCreator: how the host makes Brimvale nodes. Stateless; every
// instance is interchangeable.
#pragma once

#include "framework/factory_object_creator.h"

namespace Brimvale {

class BrimvaleCreator final : public TolvWorkFlow::IFactoryObjectCreator {
public:
    void GetTypeName(TolvWorkFlow::String& name) override;
    void GetVersion(TolvWorkFlow::String& version) override;
    // A new node, or null when memory cannot be had.
    TolvWorkFlow::IWorkNode* CreateInstance() override;
    bool QueryFlag() override;
    // A new creator, or null when memory cannot be had.
    TolvWorkFlow::IFactoryObjectCreator* Clone() override;
    void Release() override;
};

}  // namespace Brimvale
