// Helpers shared by the checks: random texts, the heap probe, and a node
// made by the module's creator on the recording host.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/work_node.h"
#include "validator/recording_host/configuration_entries.h"
#include "validator/recording_host/host_objects.h"
#include "validator/recording_host/recorded_node.h"
#include "validator/validation.h"

namespace TolvValidate {

// Random texts for names, values and keys: letters, digits, blanks and the
// characters that break careless formatting (%, quotes, backslash).
std::string RandomText(Check& t, int shortest, int longest);

// True where the C library tells the heap's bytes in use; otherwise the
// check is skipped and this answers false.
bool HeapCanBeMeasured(Check& t);

// The module's node types with their creators, in registration order, the
// module loaded first: empty when it cannot be (the check has then failed).
// A type whose creator is not found fails the check and is left out. (A
// lambda in a loop over them names the bindings it uses in its captures.)
std::vector<std::pair<std::string, TolvWorkFlow::IFactoryObjectCreator*>> TypeCreators(Check& t);

// A node of one type made by creator, its calls recorded as "node", given
// back when the check ends unless the check already did.
class Node : public RecordedNode {
public:
    Node(Check& t, HostWorld& world, TolvWorkFlow::IFactoryObjectCreator* creator);
    ~Node();
};

}  // namespace TolvValidate
