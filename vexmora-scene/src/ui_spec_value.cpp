/*
 * Reads and writes a kept RON value as it stands, whatever its shape.
 */
#include "vexmora_scene/ui_spec_value.hpp"

namespace vexmora_ui {

const vx_ron::Value& KeptValue::value() const {
  // Static, so the reference returned for an empty holder stays valid after the call.
  static const vx_ron::Value kUnit;
  return value_ ? *value_ : kUnit;
}

bool ron_read(vx_ron::Reader& r, KeptValue& v) {
  vx_ron::Value value;
  if (!r.read_value(value)) return false;
  v = KeptValue(std::move(value));
  return true;
}

void ron_write(vx_ron::Writer& w, const KeptValue& v) { vx_ron::write_value(w, v.value()); }

}  // namespace vexmora_ui
