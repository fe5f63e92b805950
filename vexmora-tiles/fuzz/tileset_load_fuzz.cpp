// Any text read as a tile set document; a document that loads is prepared
// and asked about a few cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vexmora_tiles/tileset.hpp"

using namespace vexmora_tiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = tileset_load(text);
  if (!set) {
    (void)set.error().to_string();
    return 0;
  }
  for (const auto& [id, info] : set->tiles) {
    // Preparation leaves no group behind and drops records that carry nothing.
    if (info.group || info.mask != 0) std::abort();
    if (info.collision.is_none() && info.tags.empty() && info.frames.empty()) std::abort();
    (void)tile_shape(info.collision);
    (void)set->is_blank(id);
  }
  for (const AutotileGroup& g : set->groups)
    for (std::size_t i = 1; i < g.rules.size(); ++i) (void)g.rules[i];
  (void)set->is_animated();
  return 0;
}
