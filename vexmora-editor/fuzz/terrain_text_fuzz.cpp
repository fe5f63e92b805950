// Any bytes as a terrain meta sidecar and as a terrain palette: the meta
// gives three numbers or nothing, and what it gives writes back to text
// that reads the same; the palette always fills exactly its 32 slots, with
// scales that are finite and above 0.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terrain/terrain_load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto colour = vexmora_editor::terrain::parse_terrain_meta(text)) {
    const auto again = vexmora_editor::terrain::parse_terrain_meta(
        vexmora_editor::terrain::format_terrain_meta(*colour, vexmora_editor::terrain::genspec_hash(text)));
    if (!again) std::abort();
    for (int i = 0; i < 3; ++i) {
      const float a = (*colour)[static_cast<std::size_t>(i)], b = (*again)[static_cast<std::size_t>(i)];
      if (!(a == b || (std::isnan(a) && std::isnan(b)))) std::abort();
    }
  }
  const auto palette = vexmora_editor::terrain::parse_terrain_palette(text);
  for (float scale : palette.scales)
    if (!(scale > 0.0f) || !std::isfinite(scale)) std::abort();
  return 0;
}
