// The keys under which a node keeps its configuration in a dictionary: the
// prefix "/WorkNodes/<type>/" and five entries. Used by the node's
// persistence and by hosts that read or write node files themselves.
#pragma once

#include "identity/brimvale_identity.h"

namespace Brimvale {

// Every node type's keys start with this, then the type name and "/".
constexpr const char kNodeKeyPrefix[] = "/WorkNodes/";
// This module's node type.
constexpr const char kNodeTypeName[] = BRIMVALE_TYPE_NAME;

// The entries below the prefix: the instance name (text), the variable
// names and their "in the dictionary" flags, the values and theirs (lists).
constexpr const char kInstanceNameEntry[] = "InstanceName";
constexpr const char kFlashVariableEntry[] = "FlashVariable";
constexpr const char kFlashVariableInDictEntry[] = "FlashVariableInDict";
constexpr const char kValueEntry[] = "Value";
constexpr const char kValueInDictEntry[] = "ValueInDict";

// The five keys of a Brimvale node, whole.
constexpr const char kInstanceNameKey[] = "/WorkNodes/" BRIMVALE_TYPE_NAME "/InstanceName";
constexpr const char kFlashVariableKey[] = "/WorkNodes/" BRIMVALE_TYPE_NAME "/FlashVariable";
constexpr const char kFlashVariableInDictKey[] = "/WorkNodes/" BRIMVALE_TYPE_NAME "/FlashVariableInDict";
constexpr const char kValueKey[] = "/WorkNodes/" BRIMVALE_TYPE_NAME "/Value";
constexpr const char kValueInDictKey[] = "/WorkNodes/" BRIMVALE_TYPE_NAME "/ValueInDict";

}  // namespace Brimvale
