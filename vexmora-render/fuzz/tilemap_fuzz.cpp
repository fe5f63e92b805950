// make_tilemap_mesh with any map: the first 20 bytes are the columns, rows,
// sheet columns and rows (u32 each) and the tile size; the rest are cells.
// Every index must stay below the vertex count, and the cost must follow the
// cell list, whatever the map's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexmora_render/mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::uint32_t head[5] = {};
  if (size > 0) std::memcpy(head, data, size < sizeof head ? size : sizeof head);
  float tile_size;
  std::memcpy(&tile_size, &head[4], 4);
  std::vector<std::uint32_t> cells;
  for (size_t i = sizeof head; i + 4 <= size; i += 4) {
    std::uint32_t cell;
    std::memcpy(&cell, data + i, 4);
    cells.push_back(cell);
  }
  const auto mesh = vexmora_render::make_tilemap_mesh(head[0], head[1], tile_size, head[2], head[3],
                                                      {1.0f / 64.0f, 1.0f / 32.0f}, cells);
  if (mesh.vertices.size() > cells.size() * 4 || mesh.indices.size() != mesh.vertices.size() / 4 * 6) std::abort();
  for (std::uint32_t index : mesh.indices)
    if (index >= mesh.vertices.size()) std::abort();
  return 0;
}
