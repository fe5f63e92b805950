/*
 * Parses RON text into a MapTable and converts a parse failure to the core error type.
 */
#include "vexmora_scene/map_table.hpp"

namespace vexmora_scene {

vexmora_core::Result<MapTable> read_map_table(std::string_view text) {
  auto read = ron::from_str<MapTable>(text);
  if (!read) return std::unexpected(read.error().to_core());
  return std::move(*read);
}

}  // namespace vexmora_scene
