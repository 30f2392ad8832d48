#include "framework/factory_object_creator.h"

namespace TolvWorkFlow {

// These only install the table of operations; there is no data to copy.
IFactoryObjectCreator::IFactoryObjectCreator() = default;
IFactoryObjectCreator::IFactoryObjectCreator(const IFactoryObjectCreator&) = default;
IFactoryObjectCreator& IFactoryObjectCreator::operator=(const IFactoryObjectCreator&) = default;

}  // namespace TolvWorkFlow
