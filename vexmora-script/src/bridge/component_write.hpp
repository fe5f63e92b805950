#pragma once
// The write-back's component steps, run after the node writes.
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// Applies and empties what component handles held (numbers, then colours,
/// then texts), then lands the shader parameter, shader texture and screen
/// shader requests in call order, warning once per node, name and part about
/// a request that finds nothing to drive.
void apply_component_writes(ScriptHost& host, World& world);

}  // namespace vexmora_script
