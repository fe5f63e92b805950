// The sky of a view, the point-light cap note and the view's performance counts.
#include <set>
#include <string>
#include <tuple>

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

std::uint64_t count_draws(const DrawRecords& records) {
  // A texture id of ~0 stands for "untextured": the texture table never gets that large.
  using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>;
  const auto texture_key = [](const std::optional<std::uint32_t>& t) -> std::uint64_t {
    return t ? *t : ~std::uint64_t{0};
  };
  std::set<Key> plain, custom, skinned;
  for (const auto& e : records.meshes) plain.emplace(e.mesh, texture_key(e.texture), 0);
  for (const auto& e : records.materials) custom.emplace(e.mesh, texture_key(e.texture), e.material);
  for (const auto& e : records.skinned) skinned.emplace(e.mesh, texture_key(e.texture), 0);
  return plain.size() + custom.size() + skinned.size();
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
