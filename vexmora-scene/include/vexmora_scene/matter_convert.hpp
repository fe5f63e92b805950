#pragma once
// Conversion of a node's kind between its document form (`MatterDoc`) and
// the runtime `Matter` component, always to the variant of the same name.
// Documents may be hand-edited: making the component is where out-of-range
// values are brought into range. The other direction copies and never clamps.
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/matter_doc.hpp"

namespace vexmora_scene {

/// The component of a document's node kind. A map mesh keeps only its id; a
/// point light without spot gets the full cone (180 degrees, softness 0.25)
/// and emitter sizes of at least 0.001; camera target sizes are kept within
/// 8..4096, `target_hz` at least 0 and `ortho_height` within 0.001..1000000
/// (10 when not finite); navigation sizes and costs are kept non-negative,
/// `agent_height` and `cell_size` at least 0.01, `max_slope` within 0..89.9;
/// a reflection probe's `fade` within 0..10000. A NaN in a ranged field takes
/// the lower bound (10 for `ortho_height`). Never fails.
vexmora_core::matter::Matter matter_from_doc(const MatterDoc& doc);

/// The document of a component's node kind: no map geometry, and a spot only
/// when the cone angle is finite and below 180 degrees.
MatterDoc matter_to_doc(const vexmora_core::matter::Matter& matter);

}  // namespace vexmora_scene
