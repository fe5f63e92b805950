#pragma once
// A field of a game-UI record that is carried as written: any well-formed
// RON value, kept as a value tree and written back in the same form. Records
// hold such fields until their typed readers exist.
#include "vexmora_scene/ron/ron.hpp"
#include "vexmora_scene/ron/value.hpp"

namespace vexmora_ui {

struct KeptValue {
  bool present = false;  // the key was given
  vexmora_scene::ron::Value value;
  bool operator==(const KeptValue&) const = default;
};
bool ron_read(vexmora_scene::ron::Reader& r, KeptValue& v);
void ron_write(vexmora_scene::ron::Writer& w, const KeptValue& v);

constexpr bool kept(const KeptValue& v) { return v.present; }

}  // namespace vexmora_ui
