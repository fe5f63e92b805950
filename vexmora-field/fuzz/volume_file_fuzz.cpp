// Any bytes through the ".tfield" reader: it rejects them, or gives a volume
// that writes back to the bytes it read and turns into a field (at a voxel
// size that keeps the conversion small) without failing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_field/volume.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto volume = vexmora_field::read_terrain_volume_file(bytes);
  if (!volume) return 0;
  const auto written = vexmora_field::write_terrain_volume_file(*volume);
  if (written.size() > size || !std::equal(written.begin(), written.end(), bytes.begin())) std::abort();
  if (volume->cell_count() > 4096) return 0;
  float extent = 0.0f;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, std::fabs(volume->half[a]));
  const float voxel = std::isfinite(extent) ? std::max(extent / 8.0f, 0.25f) : 1.0f;
  auto field = vexmora_field::Field::from_volume(*volume, voxel);
  if (field) {
    for (const auto& [key, chunk] : field->chunks())
      if (const auto* dense = std::get_if<vexmora_field::DenseChunk>(&chunk))
        for (float d : dense->distances)
          if (std::isnan(d) || std::fabs(d) > field->band()) std::abort();
  }
  return 0;
}
