/*
 * Answers the host's factory calls for the node type, making nodes and further creators without
 * throwing when memory runs out.
 */
#include "module/brimvale_creator.h"

#include <new>

#include "node/brimvale_node.h"

namespace Brimvale {

void BrimvaleCreator::GetTypeName(TolvWorkFlow::String& name) { name = kTypeName; }

void BrimvaleCreator::GetVersion(TolvWorkFlow::String& version) { version = kVersion; }

TolvWorkFlow::IWorkNode* BrimvaleCreator::CreateInstance() {
    BrimvaleNode* node = new (std::nothrow) BrimvaleNode;
    return node;
}

bool BrimvaleCreator::QueryFlag() { return true; }

TolvWorkFlow::IFactoryObjectCreator* BrimvaleCreator::Clone() { return new (std::nothrow) BrimvaleCreator; }

// The creator destroys itself, so it must come from new and not be used afterwards.
void BrimvaleCreator::Release() { delete this; }

}  // namespace Brimvale
