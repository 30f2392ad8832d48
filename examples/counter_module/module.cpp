// The module's entry points: loading it registers the RunCounter type with
// the host's registry, unloading withdraws it.
#include <new>

#include "registry/work_flow_factory.h"
#include "run_counter_node.h"

namespace RunCounter {

class Creator final : public TolvWorkFlow::IFactoryObjectCreator {
public:
    void GetTypeName(TolvWorkFlow::String& name) override { name = kTypeName; }
    void GetVersion(TolvWorkFlow::String& version) override { version = kVersion; }
    TolvWorkFlow::IWorkNode* CreateInstance() override { return new (std::nothrow) RunCounterNode; }
    bool QueryFlag() override { return true; }
    TolvWorkFlow::IFactoryObjectCreator* Clone() override { return new (std::nothrow) Creator; }
    void Release() override { delete this; }
};

namespace {

// Static storage: constructed when the module loads, destroyed when it
// unloads. A creator that cannot be allocated registers nothing.
TolvWorkFlow::WorkFlowFactory registration(new (std::nothrow) Creator);

}  // namespace

}  // namespace RunCounter
