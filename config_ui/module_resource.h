// Reading a resource of this module into a byte buffer.
#pragma once

#include <cstdint>

#include "framework/byte_buffer.h"

namespace Brimvale {

// Copies resource (type, numeric id) of the module registered as node type
// Identity::kTypeName into buffer, followed by one zero byte (length counts it).
// A missing or empty resource leaves buffer as it was; nothing is reported.
void LoadModuleResource(const char* type, std::int32_t id, TolvWorkFlow::ByteBuffer& buffer);

}  // namespace Brimvale
