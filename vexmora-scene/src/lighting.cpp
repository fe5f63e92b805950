#include "vexmora_scene/lighting.hpp"

namespace vexmora_scene {

LightDoc default_render_settings() {
  LightDoc doc;
  doc.color = {1.0f, 0.98f, 0.92f};
  return doc;
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in lighting.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::LightDoc);
