// The sky of a view, the point-light cap note and the view's performance counts.
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_render {

namespace m = vexmora_core::matter;
using vexmora_core::math::Vec3;

SkyValues view_sky(const World& world) {
  SkyValues sky;
  const auto* matter = world.column<m::Matter>();
  if (!matter) return sky;
  for (const auto& entry : matter->dense()) {
    const auto* box = entry.value.as<m::Matter::Skybox>();
    // Only the node's own Disabled counts here, not its ancestors'.
    if (!box || world.get<m::Disabled>(entry.entity.index)) continue;
    sky.color = Vec3(box->color[0], box->color[1], box->color[2]);
    sky.size = box->size;
    sky.tint = Vec3(box->tint[0], box->tint[1], box->tint[2]);
    sky.textured = box->texture.has_value();
    const auto t = vexmora_core::ecs::world_transform(world, entry.entity.index);
    sky.rotation = glm::mat3_cast(glm::conjugate(t.rotation));
    break;
  }
  return sky;
}

std::optional<std::string> point_light_note(LightNoteState& state, std::uint64_t scene_revision,
                                            std::uint32_t past_cap) {
  if (state.seen_revision == scene_revision) return std::nullopt;
  state.seen_revision = scene_revision;
  if (past_cap == 0 || past_cap == state.reported) {
    state.reported = past_cap;
    return std::nullopt;
  }
  state.reported = past_cap;
  return "💡 " + std::to_string(past_cap) +
         " point light(s) are past the 16-light cap this frame and are not shading anything — the sixteen "
         "contributing most at the camera win, the rest cost placement time for nothing (docs/lua-api.md, "
         "node:setPointLight).";
}

namespace {
// A draw's key packed in two words: (mesh, material) and the texture, whose
// ~0 stands for "untextured" (the texture table never gets that large).
struct DrawKey {
  std::uint64_t mesh_material = 0, texture = 0;
  bool operator==(const DrawKey&) const = default;
};

// The distinct keys of one list, counted in one pass through an open-addressed
// table of at least twice the list's size: a frame counts thousands of
// records, and a tree or a sort of them would cost a good share of building them.
template <class Item, class Material>
std::uint64_t distinct_draw_keys(const std::vector<Item>& items, Material material,
                                 std::vector<std::optional<DrawKey>>& slots) {
  if (items.empty()) return 0;
  std::size_t size = 16;
  while (size < 2 * items.size()) size *= 2;
  slots.assign(size, std::nullopt);
  std::uint64_t distinct = 0;
  for (const Item& e : items) {
    const DrawKey key{(std::uint64_t{e.mesh} << 32) | material(e), e.texture ? *e.texture : ~std::uint64_t{0}};
    std::uint64_t h = (key.mesh_material ^ (key.texture * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    for (std::size_t i = (h ^ (h >> 31)) & (size - 1);; i = (i + 1) & (size - 1)) {
      if (!slots[i]) {
        slots[i] = key;
        ++distinct;
        break;
      }
      if (*slots[i] == key) break;
    }
  }
  return distinct;
}
}  // namespace

std::uint64_t count_draws(const DrawRecords& records) {
  std::vector<std::optional<DrawKey>> slots;
  const auto none = [](const auto&) { return std::uint32_t{0}; };
  return distinct_draw_keys(records.meshes, none, slots) +
         distinct_draw_keys(records.materials, [](const auto& e) { return e.material; }, slots) +
         distinct_draw_keys(records.skinned, none, slots);
}

void write_view_counts(vexmora_core::profile::FrameProfiler& profiler, const DrawRecords& records,
                       std::uint64_t lights_placed, std::uint64_t lights_past_cap) {
  auto& c = profiler.counts;
  c[0] = records.nodes;
  c[1] = records.culled;
  c[2] = records.meshes.size();
  c[3] = count_draws(records);
  c[9] = lights_placed;
  c[10] = lights_past_cap;
  c[12] = records.flat.size();
  c[13] = c[14] = c[15] = 0;
}

void write_view_counts(vexmora_core::profile::FrameProfiler& profiler, const DrawRecords& records,
                       std::uint64_t lights_placed, std::uint64_t lights_past_cap, const FrameCounts& frame) {
  write_view_counts(profiler, records, lights_placed, lights_past_cap);
  auto& c = profiler.counts;
  c[4] = frame.chunks;
  c[5] = 0;
  c[6] = frame.particles;
  c[7] = frame.effects;
  c[8] = frame.effects_dropped;
  c[11] = frame.voices;
}

}  // namespace vexmora_render
