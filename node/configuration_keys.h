// The keys under which a node keeps its configuration in a dictionary: the
// prefix "/WorkNodes/<type>/" and five entries. Used by the node's
// persistence and by hosts that read or write node files themselves.
#pragma once

namespace Brimvale {

// Every node type's keys start with this, then the type name and "/".
constexpr const char kNodeKeyPrefix[] = "/WorkNodes/";
// This module's node type.
constexpr const char kNodeTypeName[] = "Brimvale";

// The entries below the prefix: the instance name (text), the variable
// names and their "in the dictionary" flags, the values and theirs (lists).
constexpr const char kInstanceNameEntry[] = "InstanceName";
constexpr const char kFlashVariableEntry[] = "FlashVariable";
constexpr const char kFlashVariableInDictEntry[] = "FlashVariableInDict";
constexpr const char kValueEntry[] = "Value";
constexpr const char kValueInDictEntry[] = "ValueInDict";

// The five keys of a Brimvale node, whole.
constexpr const char kInstanceNameKey[] = "/WorkNodes/Brimvale/InstanceName";
constexpr const char kFlashVariableKey[] = "/WorkNodes/Brimvale/FlashVariable";
constexpr const char kFlashVariableInDictKey[] = "/WorkNodes/Brimvale/FlashVariableInDict";
constexpr const char kValueKey[] = "/WorkNodes/Brimvale/Value";
constexpr const char kValueInDictKey[] = "/WorkNodes/Brimvale/ValueInDict";

}  // namespace Brimvale
