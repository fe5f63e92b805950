#include "vexmora_scene/ui_spec_value.hpp"

namespace vexmora_ui {

const vexmora_scene::ron::Value& KeptValue::value() const {
  static const vexmora_scene::ron::Value unit;
  return value_ ? *value_ : unit;
}

bool ron_read(vexmora_scene::ron::Reader& r, KeptValue& v) {
  vexmora_scene::ron::Value value;
  if (!r.read_value(value)) return false;
  v = KeptValue(std::move(value));
  return true;
}

void ron_write(vexmora_scene::ron::Writer& w, const KeptValue& v) { vexmora_scene::ron::write_value(w, v.value()); }

}  // namespace vexmora_ui
