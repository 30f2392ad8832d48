// Loading the module registers the node type; unloading withdraws it. A
// creator that cannot be allocated registers nothing.
#include <new>

#include "registry/work_flow_factory.h"
#include "module/brimvale_creator.h"

namespace {

TolvWorkFlow::WorkFlowFactory registration(new (std::nothrow) Brimvale::BrimvaleCreator);

}  // namespace
