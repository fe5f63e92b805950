#pragma once
// A scene's lighting record turned into the settings the renderer works with:
// the step counts and distances of the shadow, contact-shadow, reflection,
// refraction and fog passes are forced into the ranges the passes support.
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/lighting.hpp"

namespace vexmora_scene {

/// A copy of `doc` with its eleven ranged fields in range; every other field
/// is copied bit for bit. A float that is not a number passes unchanged.
LightDoc clamp_lighting(const LightDoc& doc);

/// The `Light` component for a scene's lighting: `clamp_lighting` of the
/// record, field for field.
vexmora_core::matter::Light light_from_doc(const LightDoc& doc);

/// The `Light` component back as a lighting record, every field copied as it
/// stands (no range is applied on the way out).
LightDoc light_to_doc(const vexmora_core::matter::Light& light);

}  // namespace vexmora_scene
