/*
 * Advances a warpable clock and keeps the scene and its physics in step with it, one tick at a
 * time. update_space builds a SpaceSky, a table that lives for one tick, and rail_celestials fills
 * in where each celestial body now stands and how far it moved. The later passes read those
 * displacements to carry bodies, assemblies and statics, so they cannot run before it. What has to
 * outlive a tick (warp, last positions, rails, parked assemblies) sits in SpaceState. Because
 * passes can drop the warp to 1, the choice between later passes depends on what earlier ones
 * found.
 */
#include "play/space.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "play/play_physics.hpp"
#include "terrain/streaming.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/space_api.hpp"

namespace vexmora_editor::world {
// Defined where SpaceState is a complete type, so that an owner which sees only its forward
// declaration can still delete it.
void SpaceStateDeleter::operator()(SpaceState* state) const { delete state; }
}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

namespace {

namespace ecs = vexmora_core::ecs;
namespace m = vexmora_core::matter;
namespace orb = vexmora_core::orbits;
namespace phys = vexmora_physics;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

constexpr double kSpaceInf = std::numeric_limits<double>::infinity();
// Compared with squared lengths, so it stands for a move of 1e-9 units; shorter moves are not
// passed on.
constexpr double kSpaceMoveEpsilon = 1e-18;

// One tick's view of the celestial bodies.
struct SpaceSky {
  // The vectors run in parallel: one index means the same body in each of them, and a frame's
  // parent is such an index too.
  std::vector<ecs::Entity> entities;
  std::vector<std::string> names;
  std::vector<orb::ReferenceFrame> frames;
  std::vector<double> radius, soi;
  // Sized by build_space_sky but filled only by rail_celestials; previous() and the dominance
  // tests on tick positions mean nothing before that.
  std::vector<DVec3> position, velocity, displacement;
  // World position of the first root, added to each position that comes out of the frames.
  DVec3 anchor{0.0};
  std::size_t size() const { return entities.size(); }

  std::optional<std::size_t> find(ecs::Entity e) const {
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (entities[i] == e) return i;
    return std::nullopt;
  }
  // Matches the slot alone and ignores the generation, unlike find().
  std::optional<std::size_t> find_index(std::uint32_t index) const {
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (entities[i].index == index) return i;
    return std::nullopt;
  }
  // Takes any time, not just the end of the tick, which ride_bodies needs to search for the moment
  // a sphere was crossed.
  orb::OrbitState state_at(std::size_t i, double t) const {
    orb::OrbitState s = orb::frame_position(frames, i, t);
    s.position += anchor;
    return s;
  }
  // Where the body stood before this tick's move. Physics objects that have not been carried along
  // yet must be compared with this place, not with the new one.
  DVec3 previous(std::size_t i) const { return position[i] - displacement[i]; }
};

double space_dot(const DVec3& a, const DVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The body whose sphere holds `p` most tightly, the earlier on a tie.
template <class PositionOf>
std::optional<std::size_t> dominant_of(const SpaceSky& sky, const DVec3& p, PositionOf&& position_of) {
  // With a planet of soi 1000 and its moon of soi 50, a point 30 from the moon lies in both
  // spheres and goes to the moon. An infinite sphere takes whatever no smaller one holds.
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < sky.size(); ++i) {
    const double r = std::sqrt(space_dot(p - position_of(i), p - position_of(i)));
    // Written as a negation so that a NaN distance also rules the body out.
    if (!(sky.soi[i] >= r)) continue;
    if (!best || sky.soi[i] < sky.soi[*best]) best = i;
  }
  return best;
}
std::optional<std::size_t> dominant_previous(const SpaceSky& sky, const DVec3& p) {
  return dominant_of(sky, p, [&](std::size_t i) { return sky.previous(i); });
}
std::optional<std::size_t> dominant_current(const SpaceSky& sky, const DVec3& p) {
  return dominant_of(sky, p, [&](std::size_t i) { return sky.position[i]; });
}
// Works out the whole sky at `t` first, so each body is placed once and the comparison sees a
// single moment.
std::optional<std::size_t> dominant_at_time(const SpaceSky& sky, const DVec3& p, double t) {
  std::vector<DVec3> at(sky.size());
  for (std::size_t i = 0; i < sky.size(); ++i) at[i] = sky.state_at(i, t).position;
  return dominant_of(sky, p, [&](std::size_t i) { return at[i]; });
}

void space_info(app::Editor& e, std::string text) { app::console_log(e.app.console, app::Level::Info, std::move(text)); }
void space_entered(app::Editor& e, const std::string& name) { space_info(e, "entered " + name + "'s sphere of influence"); }
// Lowers the warp for the passes and ticks that follow; the loop that calls it still runs on to
// its end.
void space_surface_drop(app::Editor& e, world::SpaceState& s) {
  s.warp = 1.0;
  space_info(e, "time-warp dropped to 1× — surface proximity");
}

// A parent chain that comes back on itself has no position: the body that
// closes the loop becomes a root.
void space_break_parent_cycles(std::vector<orb::ReferenceFrame>& frames) {
  // Follows each chain for more steps than there are bodies; a chain that still has not ended must
  // contain a loop. If A names B and B names A, A is checked first and loses its parent, after
  // which B's chain ends at A and B keeps its own.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::optional<std::size_t> at = frames[i].parent;
    std::size_t steps = 0;
    while (at && steps <= frames.size()) {
      at = frames[*at].parent;
      ++steps;
    }
    if (at) frames[i].parent.reset();
  }
}

// Turns the components into frames in the column's order. Parents are given by name, so all names
// are gathered before the first one is looked up.
SpaceSky build_space_sky(const ecs::World& w, const ecs::ComponentColumn<m::CelestialBody>& col) {
  SpaceSky sky;
  std::vector<const m::CelestialBody*> bodies;
  for (const auto& entry : col.dense()) {
    sky.entities.push_back(entry.entity);
    const auto* name = w.get<m::Name>(entry.entity.index);
    sky.names.push_back(name ? name->value : std::string());
    bodies.push_back(&entry.value);
  }
  const std::size_t n = sky.size();
  for (std::size_t i = 0; i < n; ++i) {
    const m::CelestialBody& b = *bodies[i];
    orb::ReferenceFrame f;
    f.mu = b.mu;
    f.elements = orb::OrbitElements{b.a, b.e, b.i, b.lan, b.arg_pe, b.m0, 0.0};
    // The first body of that name wins. An empty or unknown name leaves the body a root, and a
    // body that names itself is caught by the cycle check below.
    if (!b.parent.empty())
      for (std::size_t j = 0; j < n; ++j)
        if (sky.names[j] == b.parent) {
          f.parent = j;
          break;
        }
    sky.frames.push_back(f);
  }
  // Has to come before the search for the root: once the loops are cut, at least one body is sure
  // to have no parent.
  space_break_parent_cycles(sky.frames);
  for (std::size_t i = 0; i < n; ++i) {
    const m::CelestialBody& b = *bodies[i];
    const auto& parent = sky.frames[i].parent;
    // An soi set on the component wins. Otherwise a child gets |a| * (mu / parent mu)^0.4: with a
    // = 1000 and a mass ratio of 0.00001 the factor is 0.01 and the sphere 10. A root without an
    // soi reaches everywhere.
    double soi = kSpaceInf;
    if (b.soi > 0.0)
      soi = b.soi;
    else if (parent)
      soi = std::abs(b.a) * std::pow(b.mu / bodies[*parent]->mu, 0.4);
    sky.radius.push_back(b.body_radius);
    sky.soi.push_back(soi);
  }
  std::size_t root = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!sky.frames[i].parent) {
      root = i;
      break;
    }
  sky.anchor = ecs::world_transform(w, sky.entities[root].index).position;
  sky.position.resize(n);
  sky.velocity.resize(n);
  sky.displacement.resize(n);
  return sky;
}

// Writes a world position into the node's own frame.
void space_place_node(ecs::World& w, std::uint32_t index, DVec3 position) {
  // Undoes the parent's translation, rotation and scale in that order. Under an unrotated parent
  // at x = 100 with scale 2, world x = 110 becomes local x = 5. The floor of 1e-9 keeps a zero
  // scale from dividing by zero.
  if (const auto* parent = w.get<m::Parent>(index)) {
    const ecs::Transform pt = ecs::world_transform(w, parent->entity.index);
    position = ecs::rotate_conj(pt.rotation, position - pt.position);
    position.x /= std::max(static_cast<double>(pt.scale.x), 1e-9);
    position.y /= std::max(static_cast<double>(pt.scale.y), 1e-9);
    position.z /= std::max(static_cast<double>(pt.scale.z), 1e-9);
  }
  if (auto* t = w.get_mut<ecs::Transform>(index)) t->position = position;
}

// Keeps both forms in agreement: the double world position is the exact one, and the float
// position is taken relative to the simulation's origin. The grid is marked stale because the
// collider has moved.
void space_place_static(phys::PhysicsWorld& pw, phys::StaticCollider& c, DVec3 world_position) {
  c.world_position = world_position;
  c.position = Vec3(world_position - pw.origin);
  pw.grid_current = false;
}

// Shifts the previous positions by the same amount, so the distance between previous and current
// stays as it was and the carry does not look like motion. prev_positions may be shorter than the
// body list, hence the check.
void space_move_body(phys::PhysicsWorld& pw, std::size_t b, Vec3 d) {
  pw.bodies[b].position += d;
  pw.bodies[b].prev_position += d;
  if (b < pw.prev_positions.size()) pw.prev_positions[b] += d;
}

// Clears the rest timer as well, or time already spent at rest would count towards the next sleep.
void space_wake(phys::SimBody& body) {
  body.asleep = false;
  body.rest_timer = 0.0f;
}

bool space_streams_terrain(const app::Editor& e, ecs::Entity body) {
  const std::uint64_t bits = body.to_bits();
  return e.terrain.pending_terrains.contains(bits) || e.terrain.streamed_terrains.contains(bits);
}

// Steps 4: every celestial body onto its rail.
void rail_celestials(app::Editor& e, world::SpaceState& s, SpaceSky& sky, phys::PhysicsWorld* pw,
                     std::vector<vexmora_script::SpaceBody>& out, double t1) {
  ecs::World& w = e.world.entities;
  // Tells the first tick after a reset, when nothing is recorded, from a body that joins a sky
  // already in motion.
  bool any_record = false;
  for (const auto& ent : sky.entities) any_record = any_record || s.previous_positions.contains(ent.to_bits());
  std::size_t root = 0;
  for (std::size_t i = 0; i < sky.size(); ++i)
    if (!sky.frames[i].parent) {
      root = i;
      break;
    }
  // Built afresh and swapped in at the end, so bodies that no longer exist drop out of the record.
  std::map<std::uint64_t, DVec3> recorded;
  for (std::size_t i = 0; i < sky.size(); ++i) {
    const ecs::Entity ent = sky.entities[i];
    const orb::OrbitState st = sky.state_at(i, t1);
    sky.position[i] = st.position;
    sky.velocity[i] = st.velocity;
    DVec3 prev = st.position;
    // On the first tick the body may jump from where it was placed in the scene to its rail, and
    // counting that jump as displacement brings along what was placed around it. A body that turns
    // up later starts with no displacement, so it drags nothing.
    if (auto it = s.previous_positions.find(ent.to_bits()); it != s.previous_positions.end())
      prev = it->second;
    else if (!any_record)
      prev = ecs::world_transform(w, ent.index).position;
    recorded[ent.to_bits()] = st.position;
    sky.displacement[i] = st.position - prev;
    // The anchor is read from this root's node every tick, so the node itself is left alone.
    if (i != root) space_place_node(w, ent.index, st.position);
    // Only bodies with resident terrain have their own collider moved here; ride_statics starts
    // its search at the parent and so does not match a body with itself.
    if (pw && e.terrain.resident_terrains.contains(ent.to_bits())) {
      for (phys::StaticCollider& c : pw->statics)
        if (c.owner == ent.index) {
          space_place_static(*pw, c, st.position);
          break;
        }
    }
    out.push_back(vexmora_script::SpaceBody{sky.names[i], st.position.x, st.position.y, st.position.z,
                                            st.velocity.x, st.velocity.y, st.velocity.z, sky.frames[i].mu,
                                            sky.radius[i], sky.soi[i]});
  }
  s.previous_positions = std::move(recorded);
}

// Step 8: the rigid bodies ride along, or follow rails of their own.
void ride_bodies(app::Editor& e, world::SpaceState& s, const SpaceSky& sky, phys::PhysicsWorld& pw, double t0,
                 double t1) {
  // Read once: if a body below drops the warp, the rest of this loop still treats the tick as
  // warped, which fits t1 as it was already computed.
  const bool warped = s.warp > kWarpedAbove;
  for (const phys::BodyLink& link : pw.links) {
    if (link.body >= pw.bodies.size()) continue;
    phys::SimBody& body = pw.bodies[link.body];
    const std::uint32_t id = link.entity.index;
    const DVec3 p = DVec3(body.position) + pw.origin;
    DVec3 v(body.velocity);
    // The body has not been carried yet, so it is tested against where the spheres were before the
    // tick.
    const auto j = dominant_previous(sky, p);
    if (!j) continue;
    // While warped, a body on a rail has its changes of sphere found and announced by the
    // transition loop below, and its velocity comes from the orbit.
    if (!(warped && s.body_rails.contains(id))) {
      auto [it, fresh] = s.dominant.try_emplace(id, sky.entities[*j]);
      if (!fresh && it->second != sky.entities[*j]) {
        if (const auto k = sky.find(it->second)) {
          // Velocity is held relative to the dominant body, so a change of body must change the
          // frame. At 5 relative to a body moving at 30, an object that passes to one moving at 10
          // gets 5 + 30 - 10 = 25.
          v += sky.velocity[*k] - sky.velocity[*j];
          body.velocity = Vec3(v);
          space_wake(body);
        }
        space_entered(e, sky.names[*j]);
      }
      it->second = sky.entities[*j];
    }
    const DVec3 rel = p - sky.previous(*j);
    // A rail needs a warped clock, open space (more than 8 above the radius), a speed above 0.1
    // and a body with gravity. Anything else rides along by plain displacement.
    const bool qualifies = warped && !body.grounded && std::sqrt(space_dot(rel, rel)) > sky.radius[*j] + 8.0 &&
                           space_dot(v, v) > 0.01 && sky.frames[*j].mu > 0.0;
    if (!qualifies) {
      s.body_rails.erase(id);
      const DVec3 d = sky.displacement[*j];
      if (space_dot(d, d) > kSpaceMoveEpsilon) space_move_body(pw, link.body, Vec3(d));
      continue;
    }
    auto rail_it = s.body_rails.find(id);
    // The orbit is fitted at t0 from the position relative to the body's previous place, so both
    // describe the start of the tick.
    if (rail_it == s.body_rails.end())
      rail_it = s.body_rails
                    .emplace(id, world::SpaceRail{sky.entities[*j], orb::orbit_elements_from_state(
                                                                         rel, v, sky.frames[*j].mu, t0)})
                    .first;
    world::SpaceRail rail = rail_it->second;
    std::size_t k = sky.find(rail.body).value_or(*j);
    double from = t0;
    // Follows the object through up to four changes of sphere in one tick, since a high warp can
    // cross several. Each pass ends early when the current body still dominates at t1.
    for (int transition = 0; transition < 4; ++transition) {
      const orb::OrbitState at = orb::orbit_state_at_time(rail.orbit, sky.frames[k].mu, t1);
      if (dominant_current(sky, at.position + sky.position[k]) == k) break;
      double lo = from, hi = t1;
      // Bisects for the crossing: at `lo` the old body still dominates, at `hi` it no longer does.
      // After 32 halvings a tick of 1000 seconds is narrowed to about 0.0000002 seconds.
      for (int step = 0; step < 32; ++step) {
        const double mid = 0.5 * (lo + hi);
        const orb::OrbitState ms = orb::orbit_state_at_time(rail.orbit, sky.frames[k].mu, mid);
        if (dominant_at_time(sky, ms.position + sky.state_at(k, mid).position, mid) == k)
          lo = mid;
        else
          hi = mid;
      }
      const orb::OrbitState cs = orb::orbit_state_at_time(rail.orbit, sky.frames[k].mu, hi);
      const orb::OrbitState kc = sky.state_at(k, hi);
      const DVec3 abs_p = cs.position + kc.position;
      const auto n = dominant_at_time(sky, abs_p, hi);
      // With no body to take over, or one without gravity, the object stays on the orbit it has.
      if (!n || *n == k || !(sky.frames[*n].mu > 0.0)) break;
      if (sky.frames[*n].parent == k)
        space_entered(e, sky.names[*n]);
      else
        space_info(e, "left " + sky.names[k] + "'s sphere of influence");
      const orb::OrbitState nc = sky.state_at(*n, hi);
      // Position and velocity are made absolute through the old body and then relative to the new
      // one, both at the crossing time `hi`, so the new orbit continues the old one at that point.
      rail = world::SpaceRail{sky.entities[*n],
                              orb::orbit_elements_from_state(abs_p - nc.position, cs.velocity + kc.velocity - nc.velocity,
                                                             sky.frames[*n].mu, hi)};
      k = *n;
      from = hi;
    }
    s.body_rails[id] = rail;
    s.dominant[id] = sky.entities[k];
    const orb::OrbitState at = orb::orbit_state_at_time(rail.orbit, sky.frames[k].mu, t1);
    const double r = std::sqrt(space_dot(at.position, at.position));
    // Terrain that streams in needs real time to arrive, so the warp ends already within 60 radii.
    // This is tested before the surface limit, which lies closer in for all but small bodies.
    if (space_streams_terrain(e, sky.entities[k]) && r < 60.0 * sky.radius[k]) {
      s.warp = 1.0;
      s.body_rails.erase(id);
      space_info(e, "time-warp dropped to 1× — streaming " + sky.names[k] + "'s terrain in (re-warp in a moment)");
    } else if (r < sky.radius[k] + 25.0) {
      s.body_rails.erase(id);
      space_surface_drop(e, s);
    } else {
      // Moves by the difference to the target, so that the previous positions shift along. The
      // velocity written is the orbital one, which the object flies on with once the warp ends.
      const Vec3 target(at.position + sky.position[k] - pw.origin);
      const Vec3 d = target - body.position;
      space_move_body(pw, link.body, d);
      body.velocity = Vec3(at.velocity);
      space_wake(body);
    }
  }
}

// Takes an absolute target and works out the difference in doubles before handing it to the
// simulation.
void space_translate_to(phys::PhysicsWorld& pw, const phys::AssemblyLink& link, const DVec3& target) {
  const DVec3 now = DVec3(pw.assemblies[link.assembly].position) + pw.origin;
  phys::translate_assembly(pw, link.root.index, target - now);
}

// Step 9: assemblies ride their dominant body.
void ride_assemblies(app::Editor& e, world::SpaceState& s, const SpaceSky& sky, phys::PhysicsWorld& pw) {
  for (const phys::AssemblyLink& link : pw.assembly_links) {
    if (link.assembly >= pw.assemblies.size()) continue;
    phys::Assembly& a = pw.assemblies[link.assembly];
    const DVec3 p = DVec3(a.position) + pw.origin;
    const auto j = dominant_previous(sky, p);
    if (!j) continue;
    auto [it, fresh] = s.dominant.try_emplace(link.root.index, sky.entities[*j]);
    if (!fresh && it->second != sky.entities[*j]) {
      // The same change of frame as for single bodies. If the old body is gone there is nothing to
      // convert from, and the velocity stays.
      if (const auto k = sky.find(it->second)) a.velocity += Vec3(sky.velocity[*k] - sky.velocity[*j]);
      space_entered(e, sky.names[*j]);
    }
    it->second = sky.entities[*j];
    const DVec3 d = sky.displacement[*j];
    // Assemblies on a rail are carried here as well; their own pass later sets them to an absolute
    // place, so the two moves do not add up.
    if (space_dot(d, d) > kSpaceMoveEpsilon) phys::translate_assembly(pw, link.root.index, d);
  }
}

// Step 10: static bodies below a celestial node move with it.
void ride_statics(const ecs::World& w, const SpaceSky& sky, phys::PhysicsWorld& pw) {
  const auto* col = w.column<m::RigidBody>();
  if (!col) return;
  for (const auto& entry : col->dense()) {
    if (entry.value.mode != m::RigidBody::kStatic) continue;
    std::optional<std::size_t> found;
    const auto* parent = w.get<m::Parent>(entry.entity.index);
    // Looks for the nearest celestial ancestor. The limit of 64 levels also ends the walk if the
    // parents form a loop.
    for (int level = 0; parent && level < 64 && !found; ++level) {
      found = sky.find(parent->entity);
      parent = w.get<m::Parent>(parent->entity.index);
    }
    if (!found) continue;
    const DVec3 d = sky.displacement[*found];
    if (!(space_dot(d, d) > kSpaceMoveEpsilon)) continue;
    // Moves every collider of the node, as one node may own several, and works from the double
    // world position so that rounding does not build up over the ticks.
    for (phys::StaticCollider& c : pw.statics)
      if (c.owner == entry.entity.index) space_place_static(pw, c, c.world_position + d);
  }
}

// Step 11: assemblies on rails of their own while the clock is warped.
void rail_assemblies(app::Editor& e, world::SpaceState& s, const SpaceSky& sky, phys::PhysicsWorld& pw, double t1) {
  for (const phys::AssemblyLink& link : pw.assembly_links) {
    if (link.assembly >= pw.assemblies.size()) continue;
    const std::uint32_t id = link.root.index;
    phys::Assembly& a = pw.assemblies[link.assembly];
    // A parked assembly already follows its orbit from its parking entry.
    if (s.parked.contains(id)) continue;
    const DVec3 v(a.velocity);
    // Anything held, standing or slower than 0.1 has no orbit worth keeping; it gets a new one
    // when it moves freely again.
    if (a.anchored || a.grounded || space_dot(v, v) < 0.01) {
      s.assembly_rails.erase(id);
      continue;
    }
    const DVec3 p = DVec3(a.position) + pw.origin;
    const auto j = dominant_current(sky, p);
    if (!j || !(sky.frames[*j].mu > 0.0)) continue;
    auto it = s.assembly_rails.find(id);
    // Fitted at t1, unlike the rails of single bodies, because ride_assemblies has already carried
    // the assembly to its place at the end of the tick.
    if (it == s.assembly_rails.end())
      it = s.assembly_rails
               .emplace(id, world::SpaceRail{sky.entities[*j], orb::orbit_elements_from_state(
                                                                    p - sky.position[*j], v, sky.frames[*j].mu, t1)})
               .first;
    const auto k = sky.find_index(it->second.body.index);
    if (!k) {
      s.assembly_rails.erase(it);
      continue;
    }
    const orb::OrbitState at = orb::orbit_state_at_time(it->second.orbit, sky.frames[*k].mu, t1);
    if (std::sqrt(space_dot(at.position, at.position)) < sky.radius[*k] + 25.0) {
      s.assembly_rails.erase(it);
      space_surface_drop(e, s);
      continue;
    }
    const DVec3 target = at.position + sky.position[*k];
    space_translate_to(pw, link, target);
    a.velocity = Vec3(at.velocity);
    // Checked once, at the end of the tick, without searching for the exact crossing. The new
    // orbit is fitted to the state at t1 and takes effect on the next tick.
    const auto n = dominant_current(sky, target);
    if (n && *n != *k && sky.frames[*n].mu > 0.0) {
      it->second = world::SpaceRail{sky.entities[*n],
                                    orb::orbit_elements_from_state(target - sky.position[*n],
                                                                   at.velocity + sky.velocity[*k] - sky.velocity[*n],
                                                                   sky.frames[*n].mu, t1)};
      space_entered(e, sky.names[*n]);
    }
  }
}

// Without an active camera there is no viewer, and parking is left as it stands. The terrain's
// detail anchor goes before the camera's own position.
std::optional<DVec3> space_viewer_position(const app::Editor& e) {
  const ecs::World& w = e.world.entities;
  const auto* col = w.column<m::Matter>();
  if (!col) return std::nullopt;
  std::optional<std::uint32_t> camera;
  for (const auto& entry : col->dense()) {
    const auto* cam = entry.value.as<m::Matter::Camera>();
    if (cam && cam->active) {
      camera = entry.entity.index;
      break;
    }
  }
  if (!camera) return std::nullopt;
  if (auto anchor = terrain::terrain_lod_anchor_pos(e)) return anchor;
  return ecs::world_transform(w, *camera).position;
}

void space_release(phys::Assembly& a) { a.anchored = false; }

// Step 12: far assemblies are held, and carried along their orbit.
void park_assemblies(const app::Editor& e, world::SpaceState& s, const SpaceSky& sky, phys::PhysicsWorld& pw, double t1) {
  const auto viewer = space_viewer_position(e);
  if (!viewer) return;
  for (const phys::AssemblyLink& link : pw.assembly_links) {
    if (link.assembly >= pw.assemblies.size()) continue;
    const std::uint32_t id = link.root.index;
    phys::Assembly& a = pw.assemblies[link.assembly];
    if (s.assembly_rails.contains(id)) continue;
    auto it = s.parked.find(id);
    // A split part gets its freedom back at once: with its orbital speed if it was flying, or
    // simply unheld if parking was what held it. The entry is copied because the erase would end
    // the reference.
    if (s.split_parts.contains(id)) {
      if (it != s.parked.end()) {
        const world::ParkingEntry entry = it->second;
        s.parked.erase(it);
        if (entry.on_rail) {
          space_release(a);
          if (const auto k = sky.find(entry.rail.body))
            a.velocity = Vec3(orb::orbit_state_at_time(entry.rail.orbit, sky.frames[*k].mu, t1).velocity);
        } else if (!entry.held_before) {
          space_release(a);
        }
      }
      continue;
    }
    if (it != s.parked.end()) {
      world::ParkingEntry& entry = it->second;
      if (entry.on_rail) {
        const auto k = sky.find(entry.rail.body);
        if (!k) {
          s.parked.erase(it);
          space_release(a);
          continue;
        }
        const orb::OrbitState at = orb::orbit_state_at_time(entry.rail.orbit, sky.frames[*k].mu, t1);
        space_translate_to(pw, link, at.position + sky.position[*k]);
        // Kept up to date although the assembly is anchored, so that a release just below lets it
        // go at its orbital speed.
        a.velocity = Vec3(at.velocity);
      }
      const DVec3 rel = DVec3(a.position) + pw.origin - *viewer;
      // Released under 500 but parked only beyond 700, so an assembly near one limit does not
      // switch back and forth every tick.
      if (std::sqrt(space_dot(rel, rel)) < 500.0) {
        // Something that was already anchored when it was parked stays anchored; parking must not
        // free it.
        const bool keep_held = !entry.on_rail && entry.held_before;
        s.parked.erase(it);
        if (!keep_held) space_release(a);
      }
      continue;
    }
    const DVec3 p = DVec3(a.position) + pw.origin;
    const DVec3 rel = p - *viewer;
    if (!(std::sqrt(space_dot(rel, rel)) > 700.0)) continue;
    world::ParkingEntry entry;
    entry.held_before = a.anchored;
    const DVec3 v(a.velocity);
    const auto j = dominant_current(sky, p);
    // Only a free assembly with a speed of at least 0.5 gets an orbit. The rest are held in place
    // and ride with their dominant body. The orbit has to be fitted before the velocity is zeroed
    // below.
    if (!a.grounded && !a.anchored && space_dot(v, v) >= 0.25 && j && sky.frames[*j].mu > 0.0) {
      entry.on_rail = true;
      entry.rail = world::SpaceRail{sky.entities[*j], orb::orbit_elements_from_state(p - sky.position[*j], v,
                                                                                     sky.frames[*j].mu, t1)};
    }
    s.parked.emplace(id, entry);
    a.anchored = true;
    a.velocity = Vec3(0.0f);
    a.angular_velocity = Vec3(0.0f);
  }
  // Entries go by slot index, so one left by a vanished assembly could otherwise be applied to a
  // later one in the same slot.
  std::erase_if(s.parked, [&](const auto& kv) {
    return std::none_of(pw.assembly_links.begin(), pw.assembly_links.end(),
                        [&](const phys::AssemblyLink& l) { return l.root.index == kv.first; });
  });
}

}  // namespace

world::SpaceState& space_state(app::Editor& e) {
  if (!e.world.space) e.world.space.reset(new world::SpaceState());
  return *e.world.space;
}

void reset_space(app::Editor& e) { space_state(e) = world::SpaceState{}; }

void update_space(app::Editor& e, double dt) {
  ecs::World& w = e.world.entities;
  const auto* col = w.column<m::CelestialBody>();
  if (!col || col->dense().empty()) return;
  world::SpaceState& s = space_state(e);

  // Takes the request and leaves none behind, so each one is applied once.
  if (auto request = std::exchange(*e.script.warp_request->borrow_mut(), std::nullopt))
    s.warp = std::clamp(*request, 1.0, 100000.0);
  // Phrased to catch NaN as well as zero and negative values.
  if (!(s.warp > 0.0)) s.warp = 1.0;
  const double t0 = s.time;
  // With dt = 0.02 and a warp of 1000, one tick covers 20 seconds of orbit. The passes work on the
  // span from t0 to t1.
  s.time += s.warp * dt;
  const double t1 = s.time;

  SpaceSky sky = build_space_sky(w, *col);
  phys::PhysicsWorld* pw = e.world.physics ? e.world.physics->simulation() : nullptr;
  if (pw) take_back_static_colliders(e, *pw);
  std::vector<vexmora_script::SpaceBody> bodies;
  bodies.reserve(sky.size());
  rail_celestials(e, s, sky, pw, bodies, t1);
  // Cleared before ride_bodies, so after a drop of the warp the objects fly on freely with the
  // last velocity their rail gave them.
  if (!(s.warp > kWarpedAbove)) s.body_rails.clear();

  if (pw) {
    ride_bodies(e, s, sky, *pw, t0, t1);
    ride_assemblies(e, s, sky, *pw);
    ride_statics(w, sky, *pw);
    // Asked again instead of remembered, since ride_bodies may just have dropped the warp.
    if (s.warp > kWarpedAbove)
      rail_assemblies(e, s, sky, *pw, t1);
    else
      s.assembly_rails.clear();
    // Runs after the rails are updated or cleared, because it passes over assemblies that have
    // one.
    park_assemblies(e, s, sky, *pw, t1);
  }

  *e.script.space->borrow_mut() = vexmora_script::SpaceSnapshot{std::move(bodies), s.time, s.warp};
  // Done last, when the celestial nodes stand at their new places, so that gravity pulls towards
  // where they are now.
  if (pw) pw->gravity_sources = build_gravity_sources(w, pw->origin);
}

}  // namespace vexmora_editor::play
