// A DLL linked without a .def file: the linker exports all it holds, the
// creator interface's members and this class's alike.
#include "framework/factory_object_creator.h"

namespace {

class Creator final : public TolvWorkFlow::IFactoryObjectCreator {
public:
    void GetTypeName(TolvWorkFlow::String&) override {}
    void GetVersion(TolvWorkFlow::String&) override {}
    TolvWorkFlow::IWorkNode* CreateInstance() override { return nullptr; }
    bool QueryFlag() override { return true; }
    TolvWorkFlow::IFactoryObjectCreator* Clone() override { return new Creator; }
    void Release() override { delete this; }
};

}  // namespace

TolvWorkFlow::IFactoryObjectCreator* MakeCreator() { return new Creator; }
