#pragma once
// Queries that walk the Parent chain, the active cameras and map ids.
//
// Every walk follows the parent's index only (the generation is never
// compared) and stops after 64 steps, so a parent loop cannot hang it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vexmora_core/camera2d.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_core::ecs {

/// The most ancestors a walk applies or checks above an entity.
inline constexpr int kMaxParentSteps = 64;

/// The entity's transform composed with those of up to 64 ancestors; a
/// missing transform counts as the identity.
Transform world_transform(const World& world, std::uint32_t index);

/// True when the entity or one of its 63 nearest ancestors is Disabled.
/// The generation is accepted and not used.
bool is_disabled(const World& world, std::uint32_t index, std::uint32_t generation = 0);
/// True when the entity or one of its 63 nearest ancestors is Persistent.
bool is_persistent(const World& world, std::uint32_t index);

/// The same queries with the columns they read looked up once, for loops that
/// ask about many entities of a World that does not change meanwhile (a
/// column added to the World after construction is not seen).
class HierarchyView {
 public:
  explicit HierarchyView(const World& world);
  Transform world_transform(std::uint32_t index) const;
  bool is_disabled(std::uint32_t index) const;
  /// False when the entity's own Visible is false, else not disabled.
  bool is_visible(std::uint32_t index) const;

 private:
  const ComponentColumn<Transform>* transforms_;
  const ComponentColumn<matter::Parent>* parents_;
  const ComponentColumn<matter::Disabled>* disabled_;
  const ComponentColumn<matter::Visible>* visible_;
};

/// Node names to entities, over the Name column's pairs in order, skipping
/// disabled entities; of two entities sharing a name the smaller index wins.
std::unordered_map<std::string, Entity> name_table(const World& world);

/// The first entity in the Matter column's order that is an active camera
/// and not disabled.
std::optional<Entity> active_camera(const World& world);
/// True when the entity's Matter is a Camera with `ortho` set.
bool is_ortho_camera(const World& world, std::uint32_t index);

/// Moves every orthographic, enabled 2D camera one frame: follow with dead
/// zone and smoothing, limits, shake and pixel snap. `dt` is the frame's
/// delta time, `time` a running clock, both in seconds.
void update_cameras_2d(World& world, float dt, float time);

/// One camera's step from its world position (x, y) towards an optional
/// target; returns the position to draw the camera at.
DVec2 camera2d_step(camera2d::Camera2D& camera, double x, double y, std::optional<DVec2> target, float dt,
                    double time);

/// A map id not in use: one above the largest id among the World's MapMesh
/// nodes and the keys of the shell's map table; 0 when neither holds any.
std::uint32_t next_map_id(const World& world, std::span<const std::uint32_t> map_table_keys);

/// The same, reading the keys of any associative container keyed by map id.
template <class MapTable>
requires std::is_convertible_v<typename MapTable::key_type, std::uint32_t> std::uint32_t next_map_id(
    const World& world, const MapTable& table) {
  std::vector<std::uint32_t> keys;
  keys.reserve(table.size());
  for (const auto& entry : table) keys.push_back(entry.first);
  return next_map_id(world, std::span<const std::uint32_t>(keys));
}

}  // namespace vexmora_core::ecs
