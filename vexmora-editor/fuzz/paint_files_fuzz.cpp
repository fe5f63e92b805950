// Any bytes as a saved vertex-paint file and as a texture-paint file: the
// readers never read past the bytes, never allocate more than the bytes
// could hold, and what they return holds exactly what the table promised.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "world/paint_io.hpp"
#include "world/paint_tex_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::uint8_t patched[64];
  // Half the inputs get a valid header, so the tables are reached.
  if (size >= 2 && size <= sizeof patched && (data[0] & 1)) {
    std::copy(data, data + size, patched);
    const char* magic = (data[1] & 1) ? "VXVP" : "VXTP";
    for (std::size_t i = 0; i < 4 && i < size; ++i) patched[i] = std::uint8_t(magic[i]);
    if (size >= 6) patched[4] = (data[1] & 1) ? 1 : 2, patched[5] = 0;
    bytes = std::span<const std::uint8_t>(patched, size);
  }
  if (const auto v = vexmora_editor::world::parse_vertex_paint(bytes)) {
    std::size_t colours = 0;
    for (const auto& r : *v)
      for (const auto& p : r.parts) colours += p.colors.size();
    if (10 + 4 * colours > bytes.size()) std::abort();
  }
  if (const auto t = vexmora_editor::world::parse_texture_paint(bytes)) {
    std::size_t image = 0;
    for (const auto& [id, r] : *t) {
      if (id != r.id) std::abort();
      for (const auto& p : r.parts) image += p.image.size();
    }
    if (10 + image > bytes.size()) std::abort();
  }
  return 0;
}
