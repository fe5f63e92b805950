// Any bytes through the probe-grid reader: refused, or a grid that writes
// back to the bytes it read and whose texels and samples can be taken.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_gi/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto grid = vexmora_gi::read_gi_probe_grid(bytes);
  if (!grid) return 0;
  const auto written = vexmora_gi::write_gi_probe_grid(*grid);
  if (written.size() > size || !std::equal(written.begin(), written.end(), bytes.begin())) std::abort();
  const auto texels = grid->texels(1.0f, 1.0f);
  if (texels.size() != 4 * grid->probes.size()) std::abort();
  (void)grid->sample(texels, grid->centre, vexmora_gi::Vec3(0.0f, 1.0f, 0.0f), 0.5f, true);
  return 0;
}
