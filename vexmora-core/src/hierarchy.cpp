/*
 * Resolves what entities inherit through their parents, and uses that for name lookup, camera
 * choice and 2D camera motion; it also hands out map ids. The chain walks share one step limit, so
 * a loop of parents still ends. The camera update gathers its cameras, resolves the names they
 * follow, steps each one in world space and writes the result back relative to its parent. Follow,
 * shake and snap state lives in the camera component from one step to the next.
 */
#include "vexmora_core/hierarchy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexmora_core::ecs {

using camera2d::Camera2D;
using matter::Disabled;
using matter::Matter;
using matter::Name;
using matter::Parent;
using matter::Persistent;
using matter::Visible;

namespace {

// A missing column or a missing entry both give the shared identity, so an entity without a
// transform passes its parent's on unchanged.
const Transform& transform_or_identity(const ComponentColumn<Transform>* transforms, std::uint32_t index) {
  static const Transform identity = Transform::identity();
  const Transform* t = transforms ? transforms->value_of(index) : nullptr;
  return t ? *t : identity;
}

const Parent* parent_of(const ComponentColumn<Parent>* parents, std::uint32_t index) {
  return parents ? parents->value_of(index) : nullptr;
}

// Starts from the entity's own transform and puts each ancestor on the left: for C under B under A
// the result is A with (B with C). Ancestors beyond kMaxParentSteps are ignored.
Transform compose_up_the_chain(const ComponentColumn<Transform>* transforms, const ComponentColumn<Parent>* parents,
                               std::uint32_t index) {
  Transform result = transform_or_identity(transforms, index);
  std::uint32_t current = index;
  for (int step = 0; step < kMaxParentSteps; ++step) {
    const Parent* parent = parent_of(parents, current);
    if (!parent) break;
    current = parent->entity.index;
    result = compose_transform(transform_or_identity(transforms, current), result);
  }
  return result;
}

// True when the entity or one of its nearest 63 ancestors holds a mark.
template <class T>
bool held_up_the_chain(const ComponentColumn<T>* marks, const ComponentColumn<Parent>* parents, std::uint32_t index) {
  if (!marks) return false;
  std::uint32_t current = index;
  // The first check is spent on the entity itself, so this looks at one ancestor fewer than
  // compose_up_the_chain does under the same limit.
  for (int check = 0; check < kMaxParentSteps; ++check) {
    if (marks->find(current)) return true;
    const Parent* parent = parent_of(parents, current);
    if (!parent) return false;
    current = parent->entity.index;
  }
  return false;
}

// Visible is read from the entity alone and counts as true when absent, while a Disabled mark on
// an ancestor hides the entity too.
bool visible_in(const ComponentColumn<Visible>* visible, const ComponentColumn<Disabled>* disabled,
                const ComponentColumn<Parent>* parents, std::uint32_t index) {
  const Visible* v = visible ? visible->value_of(index) : nullptr;
  if (v && !v->value) return false;
  return !held_up_the_chain(disabled, parents, index);
}

}  // namespace

Transform world_transform(const World& world, std::uint32_t index) {
  return compose_up_the_chain(world.column<Transform>(), world.column<Parent>(), index);
}

// The generation is ignored: the answer is for whichever entity holds the index now.
bool is_disabled(const World& world, std::uint32_t index, std::uint32_t /*generation*/) {
  const auto* marks = world.column<Disabled>();
  return marks && held_up_the_chain(marks, world.column<Parent>(), index);
}

bool is_persistent(const World& world, std::uint32_t index) {
  const auto* marks = world.column<Persistent>();
  return marks && held_up_the_chain(marks, world.column<Parent>(), index);
}

// The columns are looked up once, so many queries avoid repeating it. The view must not outlive
// the world, and a column that was absent here stays absent for this view.
HierarchyView::HierarchyView(const World& world)
    : transforms_(world.column<Transform>()),
      parents_(world.column<Parent>()),
      disabled_(world.column<Disabled>()),
      visible_(world.column<Visible>()) {}

Transform HierarchyView::world_transform(std::uint32_t index) const {
  return compose_up_the_chain(transforms_, parents_, index);
}

bool HierarchyView::is_disabled(std::uint32_t index) const { return held_up_the_chain(disabled_, parents_, index); }

bool HierarchyView::is_visible(std::uint32_t index) const { return visible_in(visible_, disabled_, parents_, index); }

// Disabled entities are left out. When a name repeats, the lowest index wins whatever the column
// order: "Door" at 7 and 3 gives 3.
std::unordered_map<std::string, Entity> name_table(const World& world) {
  std::unordered_map<std::string, Entity> names;
  const ComponentColumn<Name>* col = world.column<Name>();
  if (!col) return names;
  for (const auto& entry : col->dense()) {
    if (is_disabled(world, entry.entity.index)) continue;
    auto [it, inserted] = names.try_emplace(entry.value.value, entry.entity);
    if (!inserted && entry.entity.index < it->second.index) it->second = entry.entity;
  }
  return names;
}

// With several active cameras, the first in the column's storage order wins, not the lowest index.
std::optional<Entity> active_camera(const World& world) {
  const ComponentColumn<Matter>* col = world.column<Matter>();
  if (!col) return std::nullopt;
  for (const auto& entry : col->dense()) {
    const Matter::Camera* cam = entry.value.as<Matter::Camera>();
    if (cam && cam->active && !is_disabled(world, entry.entity.index)) return entry.entity;
  }
  return std::nullopt;
}

bool is_ortho_camera(const World& world, std::uint32_t index) {
  const Matter* m = world.get<Matter>(index);
  if (!m) return false;
  const Matter::Camera* cam = m->as<Matter::Camera>();
  return cam && cam->ortho;
}

// Works in a fixed order: follow, limits, shake, snap. The position after limits is kept as
// follow_pos, and what shake and snap add is kept apart in draw_offset, so they affect the picture
// without steering the follow.
DVec2 camera2d_step(Camera2D& c, double x, double y, std::optional<DVec2> target, float dt, double time) {
  // The incoming position still contains the last step's shake and snap. Taking them off first,
  // 10.3 with an offset of 0.3 gives 10, keeps them from piling up when there is no target.
  const DVec2 base{x - c.draw_offset.x, y - c.draw_offset.y};
  if (!c.follow_started) {
    c.follow_pos = base;
    c.follow_started = true;
  }
  const double d = dt > 0 ? static_cast<double>(dt) : 0.0;

  DVec2 e;
  if (target) {
    const DVec2 p = c.follow_pos;
    // The camera moves only as far as brings the target back to the dead zone's edge. From 0 with
    // a dead zone of 2, a target at 5 asks for 3, and one at 1 leaves it still.
    auto desired_axis = [](double t, double p, float dead) {
      const double h = std::max(static_cast<double>(dead), 0.0);
      if (t - p > h) return t - h;
      if (t - p < -h) return t + h;
      return p;
    };
    const DVec2 desired{desired_axis(target->x, p.x, c.dead_zone.x),
                        desired_axis(target->y, p.y, c.dead_zone.y)};
    const double k = std::max(static_cast<double>(c.smoothing), 0.0);
    // The exponential makes smoothing independent of the frame rate: two half steps towards a
    // fixed point cover the same distance as one whole step. With smoothing 0.5 and a step of 0.1
    // it covers about 18%. Smoothing near zero jumps straight there, which also avoids dividing by
    // zero.
    const double factor = k > 1e-6 ? 1.0 - std::exp(-d / k) : 1.0;
    e = DVec2{p.x + factor * (desired.x - p.x), p.y + factor * (desired.y - p.y)};
  } else {
    e = base;
  }
  c.follow_pos = e;

  if (c.limits_on) {
    // An axis with a non-finite bound is left free. Crossed bounds, such as 10 and 4, pin it to
    // their middle, 7. The follow position is limited too; otherwise it would run on past the edge
    // and the camera would lag on the way back.
    auto limit_axis = [](double& value, double& follow, float lo, float hi) {
      if (!std::isfinite(lo) || !std::isfinite(hi)) return;
      if (lo <= hi) {
        value = std::min(static_cast<double>(hi), std::max(static_cast<double>(lo), value));
      } else {
        value = (static_cast<double>(lo) + static_cast<double>(hi)) * 0.5;
      }
      follow = value;
    };
    limit_axis(e.x, c.follow_pos.x, c.limit_min.x, c.limit_max.x);
    limit_axis(e.y, c.follow_pos.y, c.limit_min.y, c.limit_max.y);
  }

  DVec2 drawn = e;
  if (c.shake_left > 0 && c.shake_amount > 0) {
    const double r = time * 27.0 * 6.283185307179586;
    // Strength stays full until shake_left drops below shake_time, then falls in a straight line:
    // 0.25 left of 0.5 gives half. The y wave has its own rate and phase, so the path is not a
    // straight line.
    const float fade = std::min(1.0f, c.shake_left / std::max(c.shake_time, 1e-6f));
    const double amp = static_cast<double>(c.shake_amount) * static_cast<double>(fade);
    drawn = DVec2{e.x + amp * std::sin(r), e.y + amp * std::sin(1.37 * r + 1.7)};
    c.shake_left = std::max(c.shake_left - static_cast<float>(d), 0.0f);
    if (!(c.shake_left > 0)) c.shake_amount = 0;
  }

  // Snapping follows the shake so the drawn position always lands on the grid. With 16 steps per
  // unit, 1.03 becomes round(16.48) / 16 = 1.
  if (std::isfinite(c.pixel_snap) && c.pixel_snap > 0) {
    const double g = c.pixel_snap;
    drawn = DVec2{std::round(drawn.x * g) / g, std::round(drawn.y * g) / g};
  }

  c.draw_offset = DVec2{drawn.x - e.x, drawn.y - e.y};
  return drawn;
}

// Cameras are stepped one after another, and each reads transforms already moved by those before
// it. Only enabled orthographic cameras take part, and a followed name that is not found acts as
// no target.
void update_cameras_2d(World& world, float dt, float time) {
  struct Collected {
    Entity entity;
    std::string follow;
  };
  std::vector<Collected> cameras;
  {
    const ComponentColumn<Camera2D>* col = world.column<Camera2D>();
    if (!col) return;
    for (const auto& entry : col->dense()) {
      const std::uint32_t i = entry.entity.index;
      if (is_ortho_camera(world, i) && !is_disabled(world, i))
        cameras.push_back({entry.entity, entry.value.follow});
    }
  }

  std::unordered_map<std::string, Entity> names;
  const bool any_follow =
      std::any_of(cameras.begin(), cameras.end(), [](const Collected& c) { return !c.follow.empty(); });
  // The table visits every named entity, so it is built only when some camera follows one.
  if (any_follow) names = name_table(world);

  for (const Collected& cam : cameras) {
    const std::uint32_t i = cam.entity.index;
    const Transform w = world_transform(world, i);

    std::optional<DVec2> target;
    if (!cam.follow.empty()) {
      if (auto it = names.find(cam.follow); it != names.end()) {
        const Transform t = world_transform(world, it->second.index);
        target = DVec2{t.position.x, t.position.y};
      }
    }

    Transform frame = Transform::identity();
    if (const Parent* parent = world.get<Parent>(i)) frame = world_transform(world, parent->entity.index);

    Camera2D* c = world.get_mut<Camera2D>(i);
    if (!c) continue;
    const DVec2 n = camera2d_step(*c, w.position.x, w.position.y, target, dt, static_cast<double>(time));

    if (Transform* t = world.get_mut<Transform>(i)) {
      // Undoes the parent's world transform in reverse order: position, rotation, then scale. For
      // an unrotated parent at x = 10 with s.x = 2, a world x of 16 becomes a local 3. Using w's z
      // keeps the camera's world depth.
      const Vec3 s = guard_scale(frame.scale);
      const DVec3 d{n.x - frame.position.x, n.y - frame.position.y, w.position.z - frame.position.z};
      const DVec3 r = rotate_conj(frame.rotation, d);
      t->position = DVec3{r.x / s.x, r.y / s.y, r.z / s.z};
    }
  }
}

// Counts ids on entities and in the map table alike, so neither can clash with the new one. Ids 2
// and 5 with table key 7 give 8; no ids at all give 0.
std::uint32_t next_map_id(const World& world, std::span<const std::uint32_t> map_table_keys) {
  std::optional<std::uint32_t> largest;
  auto consider = [&](std::uint32_t id) { largest = largest ? std::max(*largest, id) : id; };
  const ComponentColumn<Matter>* col = world.column<Matter>();
  if (col) {
    for (const auto& entry : col->dense())
      if (const auto* map = entry.value.as<Matter::MapMesh>()) consider(map->id);
  }
  for (std::uint32_t key : map_table_keys) consider(key);
  if (!largest) return 0;
  if (*largest != std::numeric_limits<std::uint32_t>::max()) return *largest + 1;

  // The largest id is taken: one above it would wrap onto id 0, which may be
  // in use. Hand out the smallest free id instead.
  std::vector<std::uint32_t> used(map_table_keys.begin(), map_table_keys.end());
  if (col) {
    for (const auto& entry : col->dense())
      if (const auto* map = entry.value.as<Matter::MapMesh>()) used.push_back(map->id);
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::uint32_t candidate = 0;
  // Stops at the first gap: 0, 1, 3 gives 2. It relies on the repeats being gone, since 0, 0, 1
  // would stop at 1, which is taken.
  for (std::uint32_t id : used) {
    if (id != candidate) break;
    ++candidate;
  }
  return candidate;
}

}  // namespace vexmora_core::ecs
