/*
 * Finds a model's sidecar, reads it and parses it, turning each kind of failure into the default
 * record, so callers have no error to handle.
 */
#include "project/rig_overrides.hpp"

#include "vexmora_core/text.hpp"
#include "vexmora_scene/texture_modes_ron.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_editor::project {

constexpr auto ron_record(vx_ron::Tag<RigOverrides>) {
  namespace ron = vx_ron;
  using R = RigOverrides;
  return ron::record<R>("RigOverrides", ron::field<&R::reparent>("reparent"), ron::field<&R::pivot>("pivot"),
                        ron::field<&R::texture_filter>("texture_filter"));
}

std::filesystem::path rig_overrides_path(const std::filesystem::path& model) {
  // A leading dot alone does not start an extension: ".hero" has none.
  std::filesystem::path sidecar = model;
  // The dot is added by the call, and only the last extension goes: "hero.v2.glb" gives
  // "hero.v2.rig.ron", and plain "hero" gives "hero.rig.ron".
  sidecar.replace_extension("rig.ron");
  return sidecar;
}

RigOverrides rig_overrides_from_text(std::string_view text) {
  // Needed for callers that hand in text of their own, which no file read has checked.
  if (!vexmora_core::text::is_utf8(text)) return {};
  auto record = vx_ron::from_str<RigOverrides>(text);
  if (!record) return {};
  return std::move(*record);
}

RigOverrides read_rig_overrides(const std::filesystem::path& model) {
  auto text = vexmora_core::text::read_text_file(rig_overrides_path(model));
  if (!text) return {};
  return rig_overrides_from_text(*text);
}

}  // namespace vexmora_editor::project
