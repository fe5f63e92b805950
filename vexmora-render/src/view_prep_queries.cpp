// The small queries a view's preparation and the post chain ask of the world:
// post settings, fog, the depth-of-field focus, and geometry under a node.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/variant_index.hpp"
#include "vexmora_render/view_prep.hpp"
#include "view_prep_steps.hpp"
#include "view_prep_util.hpp"

namespace vexmora_render {

namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;
using namespace view_prep;

namespace {

/// A subtree deeper than this answers for its top node alone.
constexpr std::uint32_t kMaxGeometryDepth = 16;

// Looks for the component on this entity alone; its parents are not consulted.
bool carries_disabled(const World& world, std::uint32_t index) { return world.get<m::Disabled>(index) != nullptr; }

}  // namespace

namespace view_prep {

namespace {

// Resolves a variant alternative to its index at compile time, which lets it be a case label and
// keeps the switch correct if the alternatives are reordered.
template <class V>
constexpr std::size_t kind_index = vexmora_core::variant_index_v<V, m::Matter::Kind>;

}  // namespace

// Sorts one walk of the Matter column into lists per kind. The lists hold positions in the dense
// array, not entity indices, so they go stale once Matter is added or removed. Each list keeps
// column order, which is what "first" means to the steps that read them.
MatterKinds::MatterKinds(const World& world, std::vector<std::pair<Entity, m::Matter>>* copy) {
  const auto* matter = world.column<m::Matter>();
  if (!matter) return;
  const auto dense = matter->dense();
  // The pairs are appended to whatever `copy` already holds, hence the sum.
  if (copy) copy->reserve(copy->size() + dense.size());
  for (std::uint32_t i = 0; i < dense.size(); ++i) {
    const m::Matter& node = dense[i].value;
    if (copy) copy->emplace_back(dense[i].entity, node);
    switch (node.kind.index()) {
      case kind_index<m::Matter::PostProcess>:
        post.push_back(i);
        break;
      case kind_index<m::Matter::Skybox>:
        skies.push_back(i);
        break;
      case kind_index<m::Matter::WaterVolume>:
        water.push_back(i);
        break;
      case kind_index<m::Matter::PointLight>:
        lights.push_back(i);
        break;
      case kind_index<m::Matter::Camera>:
        cameras.push_back(i);
        break;
      // These three kinds share one list because `sort_2d` places them alike.
      case kind_index<m::Matter::Tilemap>:
      case kind_index<m::Matter::SpriteBatch>:
      case kind_index<m::Matter::Sprite>:
        sprites.push_back(i);
        break;
      default:
        break;
    }
  }
}

}  // namespace view_prep

// Walks the whole Matter column for this one answer. Code that already has a MatterKinds should
// call `post_settings` with it, as `prepare_view` does.
ViewPostSettings view_post_settings(const World& world) { return post_settings(world, MatterKinds(world)); }

// Also builds its own MatterKinds on each call; `lighting_knobs` passes the shared one to
// `fog_settings` instead.
FogRecord view_fog_settings(const m::Light& light, const World& world, const DVec3& camera) {
  return fog_settings(light, world, MatterKinds(world), camera);
}

// One PostProcess node decides everything; settings from several nodes are never blended. With no
// usable node the result keeps its defaults.
ViewPostSettings view_prep::post_settings(const World& world, const MatterKinds& kinds) {
  ViewPostSettings out;
  const auto* matter = world.column<m::Matter>();
  if (!matter) return out;
  for (const std::uint32_t pos : kinds.post) {
    const auto& entry = matter->dense()[pos];
    const auto* post = entry.value.as<m::Matter::PostProcess>();
    if (carries_disabled(world, entry.entity.index)) continue;
    // A node carrying Disabled is passed over and the next one is tried, but a node whose own
    // `enabled` is off ends the search and leaves post off.
    if (!post->enabled) return out;
    out.on = true;
    out.settings = *post;
    // Converts degrees to radians in the copy, so 90 becomes about 1.571. The component in the
    // world keeps its degrees.
    out.settings.dof_blade_rotation = post->dof_blade_rotation * 0.017453292f;
    // A tonemap number above 3 falls back to 0.
    if (out.settings.tonemap > 3) out.settings.tonemap = 0;
    // At most one kind of occlusion is turned on; any other mode leaves both weights at their
    // defaults.
    if (post->ao == m::Matter::AoMode::ScreenSpace) {
      out.ao_screen = 1.0f;
    } else if (post->ao == m::Matter::AoMode::Sdf) {
      out.ao_field_weight = 1.0f;
      out.ao_field = Vec2(post->ao_strength, post->ao_radius);
    }
    return out;
  }
  return out;
}

// Water replaces the light's fog entirely while the camera is inside a volume. Frozen and disabled
// volumes do not count.
FogRecord view_prep::fog_settings(const m::Light& light, const World& world, const MatterKinds& kinds,
                                  const DVec3& camera) {
  // Underwater: the deepest volume the camera is in wins.
  const m::Matter::WaterVolume* water = nullptr;
  // Starting at zero means a volume must contain the camera to win; outside, its depth is zero or
  // negative.
  float deepest = 0.0f;
  if (const auto* matter = world.column<m::Matter>()) {
    for (const std::uint32_t pos : kinds.water) {
      const auto& entry = matter->dense()[pos];
      const auto* volume = entry.value.as<m::Matter::WaterVolume>();
      if (volume->frozen || vexmora_core::ecs::is_disabled(world, entry.entity.index)) continue;
      const auto t = vexmora_core::ecs::world_transform(world, entry.entity.index);
      const Vec3 s = t.scale;
      float depth = 0.0f;
      if (volume->pool) {
        // Undoing the volume's rotation allows a rotated pool to be tested as an upright box.
        const Vec3 local(vexmora_core::ecs::rotate_conj(t.rotation, camera - t.position));
        const Vec3 half = glm::abs(volume->half_extents * s);
        // The top is not tested here, because a camera above it gets a negative depth and loses
        // below. With half height 2, a local y of 1.5 gives depth 0.5 and a local y of 3 gives -1.
        // The negated form also rejects NaN.
        if (!(std::abs(local.x) <= half.x && std::abs(local.z) <= half.z && local.y >= -half.y)) continue;
        depth = half.y - local.y;
      } else {
        // The largest scale applies to the whole sphere. With reach 100 and the camera 97 from the
        // centre, the depth is 3.
        const float reach = volume->radius * std::max({s.x, s.y, s.z, 0.0001f});
        depth = reach - static_cast<float>(glm::length(camera - t.position));
      }
      // The comparison is strict, so of two equally deep volumes the earlier in the column is
      // kept.
      if (depth > deepest) {
        deepest = depth;
        water = volume;
      }
    }
  }
  FogRecord fog;
  const float dither = light.fog_dither ? clamp_to(light.fog_dither_strength, 0.0f, 1.0f) : 0.0f;
  if (water) {
    // Visibility 10 makes the fog begin at 0.5 and end at 10. The floor of 0.5 keeps the end above
    // zero.
    const float v = at_least(water->visibility, 0.5f);
    fog.color = Vec4(water->tint[0], water->tint[1], water->tint[2], dither);
    fog.params = Vec4(0.05f * v, v, 1.0f, 0.0f);
    fog.extra = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
    fog.post = Vec4(0.05f * v, v, 1.0f, 0.0f);
    return fog;
  }
  const float on = light.fog ? 1.0f : 0.0f;
  // Corrects an end set at or before the start: start 5 and end 2 give an end of 5.001, so the
  // ramp does not run backwards.
  const float end = std::max(light.fog_end, light.fog_start + 0.001f);
  fog.color = Vec4(light.fog_color[0], light.fog_color[1], light.fog_color[2], dither);
  fog.params = Vec4(light.fog_start, end, on, 0.0f);
  fog.extra = Vec4(light.fog_volumetric ? 0.0f : clamp_to(light.fog_sky, 0.0f, 1.0f), 0.0f, 0.0f, 0.0f);
  if (light.fog && light.fog_volumetric) {
    // A density of 0.023 gives a far distance of 100, with the near one at 15. The floor on
    // density avoids a division by zero.
    const float far = 2.3f / at_least(light.fog_density, 0.0001f);
    fog.post = Vec4(0.15f * far, far, 1.0f, 0.0f);
  } else {
    fog.post = Vec4(light.fog_start, end, on, 0.0f);
  }
  return fog;
}

// Picks the Light as `scene_lighting` does, first in the column or a default, so both describe the
// same fog. Only the `post` lane is returned.
Vec4 view_fog_lane(const World& world, const DVec3& camera) {
  const auto* lights = world.column<m::Light>();
  const m::Light light = lights && !lights->empty() ? lights->dense().front().value : m::Light{};
  return view_fog_settings(light, world, camera).post;
}

// Works in two passes: the first finds which node name an enabled PostProcess focuses on, the
// second finds a node with that name. It gives no value when either pass comes up empty.
std::optional<float> view_focus_distance(const World& world, const DVec3& camera) {
  const auto* matter = world.column<m::Matter>();
  const auto* names = world.column<m::Name>();
  if (!matter || !names) return std::nullopt;
  const std::string* focus = nullptr;
  for (const auto& entry : matter->dense()) {
    const auto* post = entry.value.as<m::Matter::PostProcess>();
    if (post && post->enabled && !post->dof_focus_node.empty() && !carries_disabled(world, entry.entity.index)) {
      focus = &post->dof_focus_node;
      break;
    }
  }
  if (!focus) return std::nullopt;
  for (const auto& entry : names->dense()) {
    // Names need not be unique; the first match in column order that does not carry Disabled is
    // used.
    if (entry.value.value != *focus || carries_disabled(world, entry.entity.index)) continue;
    const auto t = vexmora_core::ecs::world_transform(world, entry.entity.index);
    return static_cast<float>(glm::length(t.position - camera));
  }
  return std::nullopt;
}

// Stores all children in one array, with `first_[p]` to `first_[p + 1]` bounding those of parent
// p. It is a snapshot, so reparenting or new entities call for a new map. Without any Parent both
// arrays stay empty.
ChildrenMap::ChildrenMap(const World& world) {
  const auto* parents = world.column<m::Parent>();
  if (!parents || parents->empty()) return;
  // A counting sort by parent index. Only indices of the World's slots can be
  // asked about; a link to an index past them is never looked up.
  const std::size_t slots = world.generations().size();
  first_.assign(slots + 1, 0);
  // Siblings usually stand together in the column: a run of one parent is
  // counted in a register, not through memory one child at a time.
  const auto dense = parents->dense();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < dense.size();) {
    const std::uint32_t p = dense[i].value.entity.index;
    std::size_t end = i + 1;
    while (end < dense.size() && dense[end].value.entity.index == p) ++end;
    if (p < slots) {
      // Adds rather than assigns, because one parent's children may stand in several separate
      // runs.
      first_[p] += static_cast<std::uint32_t>(end - i);
      kept += end - i;
    }
    i = end;
  }
  // Running ends, then each child placed backwards from its group's end, so
  // a group keeps column order and every entry ends at its group's start.
  for (std::size_t p = 1; p <= slots; ++p) first_[p] += first_[p - 1];
  first_[slots] = static_cast<std::uint32_t>(kept);
  children_.resize(kept);
  // With one child for parent 0, none for 1 and two for 2, the running ends are 1, 1, 3. Placing
  // backwards turns them into starts 0, 1, 1, and the closing 3 bounds the last group; parent 1
  // then spans 1 to 1 and is empty.
  for (std::size_t i = dense.size(); i > 0;) {
    const std::uint32_t p = dense[i - 1].value.entity.index;
    std::size_t start = i - 1;
    while (start > 0 && dense[start - 1].value.entity.index == p) --start;
    if (p < slots) {
      std::uint32_t at = first_[p];
      for (std::size_t k = i; k > start; --k) children_[--at] = dense[k - 1].entity;
      first_[p] = at;
    }
    i = start;
  }
}

// Returns an empty span for an index past the slots and for an empty map. Widening before adding 1
// keeps the largest 32-bit index from wrapping to 0 and passing the test.
std::span<const Entity> ChildrenMap::children_of(std::uint32_t parent) const {
  if (std::size_t(parent) + 1 >= first_.size()) return {};
  return std::span<const Entity>(children_).subspan(first_[parent], first_[parent + 1] - first_[parent]);
}

// Reports whether a primitive or mesh exists at or below this node, and whether one is visible.
// Recursion stops at the depth limit, which also ends it if parent links form a loop.
GeometryFlags subtree_geometry_flags(const World& world, const ChildrenMap& children, std::uint32_t index,
                                     std::uint32_t depth) {
  const auto* visible = world.get<m::Visible>(index);
  const bool shown = !visible || visible->value;
  const m::Matter* matter = world.get<m::Matter>(index);
  GeometryFlags flags;
  flags.holds = matter && (matter->as<m::Matter::Primitive>() || matter->as<m::Matter::Mesh>());
  flags.holds_visible = flags.holds && shown;
  if (depth >= kMaxGeometryDepth) return flags;
  for (const Entity& child : children.children_of(index)) {
    const GeometryFlags below = subtree_geometry_flags(world, children, child.index, depth + 1);
    flags.holds = flags.holds || below.holds;
    // Visibility needs every node on the path to be shown, so a hidden node cancels visible
    // geometry beneath it while `holds` still reports it.
    flags.holds_visible = flags.holds_visible || (below.holds_visible && shown);
  }
  return flags;
}

}  // namespace vexmora_render

namespace vexmora_render {

// Turns each line into two camera-relative vertices and splits them by depth test, keeping the
// input order within each list. The count in the first pass must use the same condition as the
// writing pass, since the writes are not bounds-checked.
PartitionedLines partition_draw_items(std::span<const ScriptLine> items, const vexmora_core::math::DVec3& camera) {
  std::size_t tested = 0;
  for (const ScriptLine& line : items) tested += line.depth_test ? 1 : 0;
  PartitionedLines out;
  out.on_top.resize(2 * (items.size() - tested));
  out.depth_tested.resize(2 * tested);
  // Both lists are sized once and written in place: this runs for every
  // view of every frame over all the lines scripts queued.
  LineVertex* top = out.on_top.data();
  LineVertex* depth = out.depth_tested.data();
  for (const ScriptLine& line : items) {
    // A reference to the chosen cursor, so advancing it by two moves that list's write position
    // and leaves the other where it was.
    LineVertex*& at = line.depth_test ? depth : top;
    // The subtraction is done in doubles before narrowing to floats, which keeps lines far from
    // the world origin precise near the camera.
    at[0] = {vexmora_core::math::Vec3(line.a - camera), line.color};
    at[1] = {vexmora_core::math::Vec3(line.b - camera), line.color};
    at += 2;
  }
  return out;
}

}  // namespace vexmora_render
