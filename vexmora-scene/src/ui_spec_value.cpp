#include "vexmora_scene/ui_spec_value.hpp"

namespace vexmora_ui {

bool ron_read(vexmora_scene::ron::Reader& r, KeptValue& v) {
  v = KeptValue{};
  if (!r.read_value(v.value)) return false;
  v.present = true;
  return true;
}

void ron_write(vexmora_scene::ron::Writer& w, const KeptValue& v) { vexmora_scene::ron::write_value(w, v.value); }

}  // namespace vexmora_ui
