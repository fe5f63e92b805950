/*
 * Turns manifest text into a GameManifest by way of a field table selected by its Tag type, and
 * passes a parse failure on as the core's own error.
 */
#include "app/manifest.hpp"

#include "vx_ron/ron.hpp"

namespace vexmora_editor::app {

constexpr auto ron_record(vx_ron::Tag<GameManifest>) {
  namespace ron = vx_ron;
  using R = GameManifest;
  // title and project are plain strings with no absent state, hence the required mark; the other
  // four are optionals.
  return ron::record<R>("GameManifest", ron::field<&R::title>("title", ron::required),
                        ron::field<&R::project>("project", ron::required), ron::field<&R::steam>("steam"),
                        ron::field<&R::data_id>("data_id"), ron::field<&R::studio>("studio"),
                        ron::field<&R::build>("build"));
}

vexmora_core::Result<GameManifest> read_game_manifest(std::string_view text) {
  auto manifest = vx_ron::from_str<GameManifest>(text);
  if (!manifest) return std::unexpected(manifest.error().to_core());
  return std::move(*manifest);
}

}  // namespace vexmora_editor::app
