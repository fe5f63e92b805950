#pragma once
// The node handle metatable: what reading a property of a node handle answers.
#include <vector>

#include "vexmora_script/api.hpp"

namespace vexmora_script::node {

/// The steps that register the node handle metatable: its `__index`, then
/// the table itself under `kNodeMetatable`. `__index` answers from the
/// host's snapshot.
std::vector<InstallStep> node_reference_steps(const Shared<NodeSnapshot>& snapshot);

}  // namespace vexmora_script::node
