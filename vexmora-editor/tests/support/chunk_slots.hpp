#pragma once
// A renderer slot table without a GPU for the chunk-mesh tests: slot
// numbers, live flags and capacities as the renderer keeps them, and a
// count of the writes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "terrain/terrain_meshes.hpp"
#include "vexmora_field/chunks.hpp"

namespace vexmora_editor::test_support {

struct FakeChunkSlots final : terrain::ChunkSlotTable {
  std::vector<bool> live;
  std::vector<std::uint32_t> capacity;
  std::vector<std::uint32_t> free_list;
  std::uint32_t writes = 0;
  std::uint32_t frees = 0;

  std::uint32_t alloc(std::uint32_t vertices, std::uint32_t) override {
    std::uint32_t slot;
    if (!free_list.empty()) {
      slot = free_list.back();
      free_list.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(live.size());
      live.push_back(false);
      capacity.push_back(0);
    }
    live[slot] = true;
    capacity[slot] = std::max<std::uint32_t>(1024, vertices);
    return slot;
  }
  bool write(std::uint32_t slot, const vexmora_render::MeshData& mesh) override {
    if (slot >= live.size() || !live[slot]) return false;
    ++writes;
    capacity[slot] = std::max<std::uint32_t>(capacity[slot], static_cast<std::uint32_t>(mesh.vertices.size()));
    return true;
  }
  void free(std::uint32_t slot) override {
    if (slot >= live.size() || !live[slot]) return;
    live[slot] = false;
    free_list.push_back(slot);
    ++frees;
  }
  std::size_t live_count() const { return static_cast<std::size_t>(std::count(live.begin(), live.end(), true)); }
};

/// A field whose surface lies flat at voxel height `surface` across the
/// listed chunks (all at chunk height 0), coloured `colour`.
inline vexmora_field::Field flat_chunks_field(const std::vector<vexmora_field::ChunkKey>& keys, float voxel = 1.0f,
                                              float surface = 12.5f, std::uint32_t colour = 0xff808080u) {
  vexmora_field::Field field(voxel);
  const float band = field.band();
  for (const vexmora_field::ChunkKey key : keys) {
    vexmora_field::DenseChunk& chunk = field.chunk_for_write(key);
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const std::size_t i = static_cast<std::size_t>(x | y << 5 | z << 10);
          const float height = static_cast<float>(key.y * 32 + y);
          chunk.distances[i] = std::clamp((height - surface) * voxel, -band, band);
          chunk.colours[i] = colour;
        }
  }
  return field;
}

}  // namespace vexmora_editor::test_support
