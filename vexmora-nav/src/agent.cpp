/*
 * Moves a crowd of agents over a navigation mesh, one time step per call. Each step first notices
 * mesh changes, then queues and runs a limited number of path searches, then copies the agents
 * into a snapshot with a grid over it, and then advances the slots in index order. Rules about
 * neighbours read that snapshot and not the live agents, so an agent sees the others as they stood
 * before the pass, whichever slot moves first. Handles pair a slot index with a generation, which
 * lets slots be reused while old handles stop matching.
 */
#include "vexmora_nav/agent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "vexmora_nav/index.hpp"

namespace vexmora_nav {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

float flat_dist(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

float length3(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

using vexmora_core::math::finite;

/// The crowd-grid coordinate of a position: 4-unit cells, saturating at the
/// signed 32-bit limits, NaN in cell 0.
std::int32_t grid_coord(float v) {
  // Floor and not truncation, so that -0.5 falls in cell -1 and 10 in cell 2; truncating would
  // make cell 0 twice as wide as the others.
  const float f = std::floor(v * 0.25f);
  if (std::isnan(f)) return 0;
  // Casting a float outside the integer's range is undefined, so both ends are caught before the
  // cast.
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// The casts to unsigned keep a negative z from spreading its sign bits into the x half: z = -1
// fills just the low 32 bits. The decoding in around() relies on this layout.
std::uint64_t grid_key(std::int32_t x, std::int32_t z) {
  return (std::uint64_t{static_cast<std::uint32_t>(x)} << 32) | static_cast<std::uint32_t>(z);
}

// Tells whether a corner is the entry of a link. Such a corner has to stay until enter_link
// consumes it, or the agent would walk on as if no link were there.
bool has_crossing_at(const NavAgent& a, std::uint64_t corner) {
  return std::any_of(a.crossings.begin(), a.crossings.end(),
                     [&](const LinkCrossing& c) { return c.corner == corner; });
}

/// Drops the next corner; the crossings' corner indices follow.
void drop_first_corner(NavAgent& a) {
  // Needs a non-empty list and no crossing at corner 0: the indices are unsigned, and decrementing
  // 0 would wrap. Callers test has_crossing_at(a, 0) first.
  a.corners.erase(a.corners.begin());
  for (LinkCrossing& c : a.crossings) --c.corner;
}

// The fan of avoidance candidates turns by 0.35, 0.7, 1.05 and 1.4 radians;
// the cosines and sines are fixed here so that every machine samples the
// same velocities.
constexpr float kFanCos[4] = {0.9393727f, 0.7648422f, 0.49757108f, 0.16996716f};
constexpr float kFanSin[4] = {0.3428978f, 0.64421767f, 0.8674232f, 0.98544973f};

/// One step of the crowd: the mesh, the clamped dt and the crowd's scratch.
class Stepper {
 public:
  Stepper(NavAgents& crowd, const NavMesh& mesh, float dt) : c_(crowd), mesh_(mesh), dt_(dt) {}

  // The order matters: the revision check raises needs_path before the queue is filled, and the
  // searches come before the snapshot so that an agent they find to be at its goal is already seen
  // as arrived.
  void run() {
    check_revision();
    queue_searches();
    run_searches();
    build_snapshot();
    const std::size_t count = c_.slots.size();
    for (std::size_t k = 0; k < count; ++k)
      if (c_.slots[k]) advance(*c_.slots[k], static_cast<std::uint32_t>(k));
  }

 private:
  NavAgents& c_;
  const NavMesh& mesh_;
  const float dt_;
  std::vector<std::uint64_t> cell_keys_;

  void check_revision() {
    for (std::size_t k = 0; k < c_.slots.size(); ++k) {
      if (c_.seen_revision[k] == c_.revision) continue;
      // Marked as seen even for an empty slot or an agent without a target, so one revision is
      // handled once per slot.
      c_.seen_revision[k] = c_.revision;
      if (!c_.slots[k] || !c_.slots[k]->target) continue;
      NavAgent& a = *c_.slots[k];
      a.needs_path = true;
      // A changed mesh may have opened a way, so a blocked agent gets another try. An infinite
      // best_remaining makes its next measured distance count as progress.
      if (a.state == NavAgentState::Blocked) {
        a.state = NavAgentState::Moving;
        a.best_remaining = kInf;
        a.stall_time = 0;
      }
    }
  }

  void queue_searches() {
    for (std::size_t k = 0; k < c_.slots.size(); ++k) {
      const auto& a = c_.slots[k];
      // An agent on a link keeps needs_path set and is queued in a later step, once it has landed.
      // The queued flag keeps a waiting slot from being added twice.
      if (!a || !a->needs_path || a->on_link() || c_.queued[k]) continue;
      c_.repath_queue.push_back(static_cast<std::uint32_t>(k));
      c_.queued[k] = 1;
    }
  }

  // Serves the queue first in, first out. With a budget of 2 and five agents waiting, three keep
  // their places for the next steps; a budget of 0 leaves the queue untouched.
  void run_searches() {
    if (c_.path_budget == 0) return;
    std::uint64_t counted = 0;
    while (!c_.repath_queue.empty()) {
      const std::uint32_t k = c_.repath_queue.front();
      c_.repath_queue.pop_front();
      if (k < c_.queued.size()) c_.queued[k] = 0;
      // An entry can be stale: the agent was removed, lost its target or arrived while it waited.
      // Such entries are dropped without using up budget.
      if (k >= c_.slots.size() || !c_.slots[k] || !c_.slots[k]->needs_path) continue;
      NavAgent& a = *c_.slots[k];
      a.needs_path = false;
      ++counted;
      if (a.target) search(a);
      if (counted >= c_.path_budget) break;
    }
  }

  void search(NavAgent& a) {
    const float reach = std::fmax(std::fmax(mesh_.settings.agent_height, a.params.radius), 0.5f);
    auto path = find_nav_path(mesh_, a.pos, *a.target, reach, a.params.filter);
    // No path at all empties the route and blocks the agent, unless it is in the middle of a link,
    // where traverse() goes on moving it and sets the state on landing.
    if (!path) {
      a.off_mesh = true;
      a.corners.clear();
      a.crossings.clear();
      a.complete = false;
      if (!a.on_link()) a.state = NavAgentState::Blocked;
      return;
    }
    a.off_mesh = false;
    a.complete = path->complete;
    a.crossings = std::move(path->crossings);
    a.corners = std::move(path->corners);
    // The first corner is where the agent stands, unless a link starts there.
    if (!a.corners.empty() && !has_crossing_at(a, 0)) drop_first_corner(a);
    // Nothing is left once the starting corner is dropped, so the agent already stands at the end
    // of its path.
    if (a.corners.empty())
      a.state = NavAgentState::Arrived;
    else if (a.state != NavAgentState::Crossing)
      a.state = NavAgentState::Moving;
  }

  void build_snapshot() {
    c_.snapshot.clear();
    // Emptying the lists in place lets cells that stay occupied reuse their storage; cells left
    // without an agent are erased at the end.
    for (auto& [key, list] : c_.grid) list.clear();
    c_.max_radius = 0;
    for (std::size_t k = 0; k < c_.slots.size(); ++k) {
      if (!c_.slots[k]) continue;
      const NavAgent& a = *c_.slots[k];
      NavAgentSnapshot s;
      // An arrived agent counts just while it has a target, so touches_arrived can read the target
      // of an entry marked here without a further test.
      s.arrived = a.state == NavAgentState::Arrived && a.target ? 1 : 0;
      if (a.target) s.target = *a.target;
      s.slot = static_cast<std::uint32_t>(k);
      s.pos = a.pos;
      s.vel = a.vel;
      s.radius = a.params.radius;
      s.priority = a.params.priority;
      // The largest radius widens the neighbour queries, so that a big agent is found even when
      // its centre lies several cells away.
      c_.max_radius = std::fmax(c_.max_radius, s.radius);
      const auto index = static_cast<std::uint32_t>(c_.snapshot.size());
      c_.snapshot.push_back(s);
      c_.grid[grid_key(grid_coord(s.pos.x), grid_coord(s.pos.z))].push_back(index);
    }
    // around() derives its limit from the number of cells, which should therefore count occupied
    // ones.
    std::erase_if(c_.grid, [](const auto& cell) { return cell.second.empty(); });
  }

  /// Calls `visit` with every snapshot index in the cells around `p`, cells
  /// in ascending z then x, each cell's entries in snapshot order.
  template <class Visit>
  void around(Vec3 p, float w, Visit&& visit) {
    // Whole cells are visited, so entries farther away than w are passed on too; callers test the
    // distance themselves.
    if (c_.grid.empty()) return;
    const std::int32_t x0 = grid_coord(p.x - w), x1 = grid_coord(p.x + w);
    const std::int32_t z0 = grid_coord(p.z - w), z1 = grid_coord(p.z + w);
    if (x0 > x1 || z0 > z1) return;
    // The difference is taken in 64 bits because the range may span all 32-bit coordinates, which
    // gives 2^32 columns.
    const std::uint64_t nx = std::uint64_t(std::int64_t{x1} - x0) + 1, nz = std::uint64_t(std::int64_t{z1} - z0) + 1;
    const std::uint64_t limit = 4 * c_.grid.size() + 16;
    auto cell = [&](std::uint64_t key) {
      const auto it = c_.grid.find(key);
      if (it == c_.grid.end()) return;
      for (std::uint32_t i : it->second) visit(i);
    };
    // Each side is compared before the product, since 2^32 times 2^32 would wrap to 0 and pass.
    // With 10 occupied cells the limit is 56: a 7 by 8 range is looked up cell by cell, an 8 by 8
    // range takes the scan below.
    if (nx <= limit && nz <= limit && nx * nz <= limit) {
      // The loops leave on equality because x1 or z1 can be the largest 32-bit value, and stepping
      // past it would overflow.
      for (std::int32_t z = z0;; ++z) {
        for (std::int32_t x = x0;; ++x) {
          cell(grid_key(x, z));
          if (x == x1) break;
        }
        if (z == z1) break;
      }
      return;
    }
    // A range wider than the grid holds: take the grid's own cells within
    // it, put in the same z-then-x order.
    cell_keys_.clear();
    for (const auto& [key, list] : c_.grid) {
      const auto x = static_cast<std::int32_t>(key >> 32), z = static_cast<std::int32_t>(key & 0xFFFFFFFFu);
      if (x >= x0 && x <= x1 && z >= z0 && z <= z1) cell_keys_.push_back(key);
    }
    auto order = [](std::uint64_t k) {
      const auto x = static_cast<std::int32_t>(k >> 32), z = static_cast<std::int32_t>(k & 0xFFFFFFFFu);
      return std::pair(z, x);
    };
    // The order must match the loop above: separate_and_snap adds floats per visit, and their sum
    // depends on the sequence.
    std::sort(cell_keys_.begin(), cell_keys_.end(), [&](std::uint64_t a, std::uint64_t b) { return order(a) < order(b); });
    for (std::uint64_t key : cell_keys_) cell(key);
  }

  // ---- Neighbour rules ----

  bool touches_arrived(const NavAgent& a, std::uint32_t slot) {
    // Lets a crowd settle around a shared goal: an agent touching one that has already arrived at
    // nearly the same target counts as arrived too, instead of pushing on towards an occupied
    // spot.
    const float r = a.params.radius;
    const Vec3 target = *a.target;
    const float same_target = std::fmax(a.params.arrive, 1.0f);
    bool found = false;
    // The query reaches 0.2 past the two radii while the contact test allows 0.1, so the cells
    // visited cover each possible contact.
    around(a.pos, std::fmax(c_.max_radius + r + 0.2f, 0.0f), [&](std::uint32_t i) {
      const NavAgentSnapshot& n = c_.snapshot[i];
      if (found || n.slot == slot || n.arrived != 1) return;
      if (flat_dist(n.target, target) <= same_target && flat_dist(n.pos, a.pos) <= n.radius + r + 0.1f) found = true;
    });
    return found;
  }

  // What stays the same while the candidate velocities of one agent are compared: r is its radius,
  // q its priority and horizon the number of seconds looked ahead.
  struct Context {
    Vec3 pos;
    float r, q, horizon;
    bool last_leg;
    float dx, dz;  ///< the desired velocity
  };

  // Scores a velocity by its most pressing collision, tripled, plus its distance from the desired
  // velocity. Neighbours are assumed to keep their snapshot velocity; lower is better.
  float candidate_cost(const Context& cx, float ux, float uz) const {
    float worst = 0;
    for (std::uint32_t i : c_.neighbours) {
      const NavAgentSnapshot& n = c_.snapshot[i];
      // On the last leg, neighbours already in contact are ignored, as they would otherwise hold
      // the agent off a crowded goal.
      if (cx.last_leg && flat_dist(n.pos, cx.pos) <= cx.r + n.radius + 0.15f) continue;
      // Equal priorities give 0.5, so both sides yield. A neighbour 0.5 higher counts fully, and
      // one 0.5 lower is ignored.
      const float weight = std::min(std::max(n.priority - cx.q + 0.5f, 0.0f), 1.0f);
      if (!(weight > 0)) continue;
      const float px = n.pos.x - cx.pos.x, pz = n.pos.z - cx.pos.z;
      const float R = cx.r + n.radius;
      // The time t until the circles touch solves ww*t² - 2*pw*t + k = 0, of which the smaller
      // root is the first contact. If k is not positive the circles already overlap, and t stays
      // 0.
      const float k = (px * px + pz * pz) - R * R;
      float t = 0;
      if (!(k <= 0)) {
        const float wx = ux - n.vel.x, wz = uz - n.vel.z;
        const float ww = wx * wx + wz * wz;
        // With almost no relative motion the gap does not close, and dividing by ww would blow up.
        if (ww <= 1e-6f) continue;
        const float pw = px * wx + pz * wz;
        // The two are moving apart, or at right angles to the line between them.
        if (pw <= 0) continue;
        const float disc = pw * pw - ww * k;
        // The paths pass each other without overlapping.
        if (disc <= 0) continue;
        t = (pw - std::sqrt(disc)) / ww;
      }
      if (t < cx.horizon) {
        // The 0.1 keeps the penalty finite at contact. With weight 0.5 and a horizon of 2, t = 0
        // costs 10 and t = 1 about 0.45.
        const float penalty = weight * (cx.horizon - t) / (t + 0.1f);
        if (penalty > worst) worst = penalty;
      }
    }
    const float ex = ux - cx.dx, ez = uz - cx.dz;
    return 3 * worst + std::sqrt(ex * ex + ez * ez);
  }

  /// The chosen velocity (x, z) for the desired one; sets `crowd_slowed`.
  std::pair<float, float> avoid(NavAgent& a, std::uint32_t slot, float dx, float dz, bool last_leg, float D) {
    const float r = a.params.radius;
    float horizon = 2.0f;
    // Near the goal, collisions that would happen beyond it do not matter, so the horizon shrinks
    // to 90% of the travel time, within 0.25 to 2 seconds. With D = 2 and speed 4 it is 0.45.
    if (last_leg) horizon = std::fmin(std::fmax(D / std::fmax(a.params.speed, 0.1f) * 0.9f, 0.25f), 2.0f);
    c_.neighbours.clear();
    around(a.pos, std::fmax(c_.max_radius + 6 * r, 0.0f), [&](std::uint32_t i) {
      const NavAgentSnapshot& n = c_.snapshot[i];
      if (n.slot != slot && flat_dist(n.pos, a.pos) < n.radius + 6 * r) c_.neighbours.push_back(i);
    });
    a.crowd_slowed = false;
    if (c_.neighbours.empty()) return {dx, dz};
    const Context cx{a.pos, r, a.params.priority, horizon, last_leg, dx, dz};
    float bx = dx, bz = dz;
    float best = candidate_cost(cx, dx, dz);
    auto score = [&](float ux, float uz) {
      const float cost = candidate_cost(cx, ux, uz);
      // Strictly less, so that on a tie the earlier candidate stays, above all the desired
      // velocity, which is scored first.
      if (cost < best) {
        best = cost;
        bx = ux;
        bz = uz;
      }
    };
    // Four angles, two sides and two speeds give 16 alternatives to the desired velocity, with
    // small turns tried first.
    for (int m = 0; m < 4; ++m) {
      for (const float s : {1.0f, -1.0f}) {
        const float cs = kFanCos[m], sn = s * kFanSin[m];
        const float ux = dx * cs - dz * sn, uz = dx * sn + dz * cs;
        score(ux, uz);
        score(0.55f * ux, 0.55f * uz);
      }
    }
    // Standing still is scored last and must beat the best moving candidate outright.
    if (best > candidate_cost(cx, 0, 0)) bx = bz = 0;
    // Squared speeds are compared, so 0.25 means less than half the desired speed. follow_corners
    // reads the flag in the next step to slow its stall clock.
    a.crowd_slowed = (bx * bx + bz * bz) < 0.25f * (dx * dx + dz * dz);
    return {bx, bz};
  }

  void separate_and_snap(NavAgent& a, std::uint32_t slot) {
    const float r = a.params.radius;
    if (a.params.separation > 0) {
      float push_x = 0, push_z = 0;
      around(a.pos, std::fmax(c_.max_radius + r, 0.0f), [&](std::uint32_t i) {
        const NavAgentSnapshot& n = c_.snapshot[i];
        if (n.slot == slot) return;
        const float R = n.radius + r;
        const float ex = a.pos.x - n.pos.x, ez = a.pos.z - n.pos.z;
        const float l = std::sqrt(ex * ex + ez * ez);
        // Agents at practically the same point have no direction to be pushed in and are skipped.
        // Otherwise the push grows with the overlap: R = 1 and l = 0.75 give 0.25.
        if (l < R && l > 1e-5f) {
          const float f = (R - l) / R;
          push_x += f * ex / l;
          push_z += f * ez / l;
        }
      });
      // Scaling by dt keeps the push independent of the frame rate. Separation 1, radius 0.5 and
      // dt 0.05 give a gain of 0.1.
      const float gain = a.params.separation * r * 4 * dt_;
      a.pos.x += gain * push_x;
      a.pos.z += gain * push_z;
    }
    // An agent at a non-finite point is never put back on the mesh.
    if (!finite(a.pos)) return;
    // This also sets the height, since steering works in x and z. If no polygon is near enough,
    // the position stays as it is.
    if (auto hit = nearest_poly(mesh_, a.pos, std::fmax(mesh_.settings.agent_height, 1.0f), a.params.filter))
      a.pos = hit->point;
  }

  // ---- Agent pass ----

  void brake(NavAgent& a, std::uint32_t slot) {
    // The velocity decays exponentially and cannot overshoot zero however large dt is: accel 8 and
    // dt 0.1 remove about 55%. It is not added to the position here; separation and the snap alone
    // move a braking agent.
    const float f = 1 - std::exp(-std::fmax(a.params.accel, 0.0f) * dt_);
    a.vel.x = a.vel.x + (0 - a.vel.x) * f;
    a.vel.y = a.vel.y + (0 - a.vel.y) * f;
    a.vel.z = a.vel.z + (0 - a.vel.z) * f;
    separate_and_snap(a, slot);
  }

  void advance(NavAgent& a, std::uint32_t slot) {
    a.repath_clock += dt_;
    // Links come before the target test, so a crossing is finished even if the target was cleared
    // on the way.
    if (a.on_link()) {
      traverse(a);
      return;
    }
    if (!a.target) {
      brake(a, slot);
      return;
    }
    if (a.state == NavAgentState::Blocked) {
      brake(a, slot);
      // An agent that stalled on a complete path retries by itself. stall_time goes on from the
      // value that blocked it: with give_up_after 3 it blocks after 3 seconds and searches again
      // about 3 seconds later. With an incomplete path it waits for a new target or mesh revision.
      if (a.complete) {
        a.stall_time += dt_;
        if (a.stall_time > 2 * std::fmax(a.params.give_up_after, 0.5f)) {
          a.state = NavAgentState::Moving;
          a.needs_path = true;
          a.best_remaining = kInf;
          a.stall_time = 0;
        }
      }
      return;
    }
    follow_corners(a, slot);
  }

  void traverse(NavAgent& a) {
    // Places the agent by progress along the link, without asking the mesh or the neighbours,
    // since the line between entry and exit may cross open air.
    LinkTraversal& t = a.traversal;
    const float duration = std::fmax(t.duration, 0.05f);
    const float tp = std::min(dt_ / duration + t.progress, 1.0f);
    const float u = std::clamp(tp, 0.0f, 1.0f);
    const Vec3 d = t.exit - t.entry;
    Vec3 p;
    p.x = t.entry.x + d.x * u;
    p.z = t.entry.z + d.z * u;
    if (t.kind == static_cast<std::uint8_t>(OffMeshLinkKind::Drop)) {
      // Falling is quadratic: halfway across, a quarter of the height is gone.
      p.y = t.entry.y + d.y * u * u;
    } else if (t.kind == static_cast<std::uint8_t>(OffMeshLinkKind::Jump)) {
      const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // Adds an arc to the straight line, zero at both ends and highest in the middle. A link 3
      // long rises by 0.66, and the height is capped at 1.
      p.y = t.entry.y + d.y * u + (1 - u) * 4 * u * std::fmin(0.22f * len, 1.0f);
    } else {
      p.y = t.entry.y + d.y * u;
    }
    // The velocity is derived from the actual movement, so that the next snapshot shows neighbours
    // how the agent really travels.
    if (dt_ > 1e-6f) {
      a.vel.x = (p.x - a.pos.x) / dt_;
      a.vel.y = (p.y - a.pos.y) / dt_;
      a.vel.z = (p.z - a.pos.z) / dt_;
    } else {
      a.vel = d / duration;
    }
    a.pos = p;
    if (tp >= 1) {
      a.pos = t.exit;
      a.vel = Vec3(0);
      t.direction = kNotOnLink;
      if (!a.target)
        a.state = NavAgentState::Idle;
      else
        a.state = a.corners.empty() ? NavAgentState::Arrived : NavAgentState::Moving;
    } else {
      t.progress = tp;
    }
  }

  void arrive(NavAgent& a, std::uint32_t slot) {
    // The target stays set, which is what makes the snapshot report this agent as arrived.
    a.state = NavAgentState::Arrived;
    a.corners.clear();
    a.crossings.clear();
    brake(a, slot);
  }

  void follow_corners(NavAgent& a, std::uint32_t slot) {
    const NavAgentParams& pr = a.params;
    const float reach = std::fmax(std::fmax(pr.radius * 0.5f, mesh_.cell_size), 0.1f);
    // Stops at the last corner, which the arrival rules further down have to judge, and at a link
    // entry, which enter_link has to consume.
    while (a.corners.size() >= 2 && !has_crossing_at(a, 0) && flat_dist(a.pos, a.corners[0]) <= reach)
      drop_first_corner(a);

    a.shortcut_clock = std::min(a.shortcut_clock + dt_, 1.0f);
    // At most every 0.15 seconds, tries to walk straight to the second corner and skips the first
    // if nothing blocks the ray. Link entries at either corner rule this out.
    if (a.corners.size() >= 2 && a.shortcut_clock >= 0.15f && !has_crossing_at(a, 0) && !has_crossing_at(a, 1)) {
      a.shortcut_clock = 0;
      const NavRaycastHit hit =
          nav_raycast(mesh_, a.pos, a.corners[1], std::fmax(mesh_.settings.agent_height, 0.5f), pr.filter);
      if (!hit.blocked) drop_first_corner(a);
    }

    // The route is empty but a search is still due, so arrival cannot be judged yet; the agent
    // brakes until its turn in the queue.
    if (a.corners.empty() && a.needs_path) {
      brake(a, slot);
      return;
    }
    if (a.corners.size() < 2 && touches_arrived(a, slot)) {
      a.needs_path = false;
      arrive(a, slot);
      return;
    }
    const float D = flat_dist(a.pos, *a.target);
    if (a.corners.empty()) {
      // Running out of corners is an arrival if the path was complete or the target is close
      // enough; the end of a partial path blocks the agent.
      if (D <= pr.arrive || a.complete) {
        arrive(a, slot);
      } else {
        a.state = NavAgentState::Blocked;
        brake(a, slot);
      }
      return;
    }
    if (a.corners.size() == 1 && D <= pr.arrive) {
      arrive(a, slot);
      return;
    }

    float remaining = length3(a.pos, a.corners[0]);
    for (std::size_t i = 0; i + 1 < a.corners.size(); ++i) remaining += length3(a.corners[i], a.corners[i + 1]);
    // Progress means beating the shortest remaining length so far by 0.05, so jitter on the spot
    // does not reset the stall clock.
    if (remaining < a.best_remaining - 0.05f) {
      a.best_remaining = remaining;
      a.stall_time = 0;
    } else if (pr.give_up_after > 0) {
      // Time held up by the crowd counts a quarter: with give_up_after 2, a queueing agent holds
      // out for 8 seconds.
      a.stall_time += a.crowd_slowed ? dt_ * 0.25f : dt_;
      if (a.stall_time > pr.give_up_after) {
        a.state = NavAgentState::Blocked;
        a.vel = Vec3(0);
        return;
      }
    }

    if (pr.repath > 0 && a.repath_clock >= pr.repath) {
      a.repath_clock = 0;
      // A timed repeat is for partial paths; complete ones are renewed when the mesh revision
      // changes.
      if (!a.complete) a.needs_path = true;
    }

    const bool last_leg = a.corners.size() < 2;
    float dx = 0, dz = 0;
    const float ex = a.corners[0].x - a.pos.x, ez = a.corners[0].z - a.pos.z;
    const float el = std::sqrt(ex * ex + ez * ez);
    if (!(el <= 1e-5f)) {
      float s = pr.speed;
      // Slows down linearly inside the slow distance: speed 4, slow 2 and D = 0.5 give 1. The 5%
      // floor keeps the agent creeping on until an arrival rule applies.
      if (last_leg && pr.slow > 0) s = s * std::max(std::min(D / pr.slow, 1.0f), 0.05f);
      dx = s * ex / el;
      dz = s * ez / el;
    }
    float cx = dx, cz = dz;
    if (pr.avoid)
      std::tie(cx, cz) = avoid(a, slot, dx, dz, last_leg, D);
    else
      a.crowd_slowed = false;

    const float f = 1 - std::exp(-std::fmax(pr.accel, 0.0f) * dt_);
    a.vel.x = a.vel.x + (cx - a.vel.x) * f;
    a.vel.y = a.vel.y + (0 - a.vel.y) * f;
    a.vel.z = a.vel.z + (cz - a.vel.z) * f;
    a.pos.x = a.pos.x + a.vel.x * dt_;
    a.pos.y = a.pos.y + a.vel.y * dt_;
    a.pos.z = a.pos.z + a.vel.z * dt_;
    separate_and_snap(a, slot);

    // Comes after the snap, so the distance to the link is measured from the agent's final
    // position in this step.
    enter_link(a);
  }

  void enter_link(NavAgent& a) {
    const auto crossing = std::find_if(a.crossings.begin(), a.crossings.end(),
                                       [](const LinkCrossing& c) { return c.corner == 0; });
    if (crossing == a.crossings.end() || a.corners.empty()) return;
    if (!(flat_dist(a.pos, a.corners[0]) <= std::fmax(a.params.radius, mesh_.cell_size))) return;
    const auto link = std::find_if(mesh_.links.begin(), mesh_.links.end(),
                                   [&](const OffMeshLink& l) { return l.id == crossing->link; });
    if (link == mesh_.links.end()) return;
    const bool forward = crossing->forward == 1;
    // The link may have been disabled or detached since the path was found, or may not allow this
    // direction. A new search replaces the route.
    if (!link->enabled || link->from_poly == kNoPoly || link->to_poly == kNoPoly || !(forward || link->bidirectional)) {
      a.needs_path = true;
      return;
    }
    LinkTraversal& t = a.traversal;
    t.entry = forward ? link->from : link->to;
    t.exit = forward ? link->to : link->from;
    // Without a duration of its own, the link takes as long as its length at the agent's speed: 3
    // units at speed 2 take 1.5 seconds.
    t.duration = link->duration > 0
                     ? link->duration
                     : std::fmax(length3(t.exit, t.entry) / std::fmax(a.params.speed, 0.01f), 0.05f);
    t.link = link->id;
    t.progress = 0;
    t.kind = static_cast<std::uint8_t>(link->kind);
    t.direction = forward ? 1 : 0;
    a.pos = t.entry;
    a.vel = Vec3(0);
    a.state = NavAgentState::Crossing;
    a.corners.erase(a.corners.begin());
    // Crossings at the consumed corner must go before the rest are renumbered, or their index 0
    // would wrap.
    std::erase_if(a.crossings, [](const LinkCrossing& c) { return c.corner == 0; });
    for (LinkCrossing& c : a.crossings) --c.corner;
  }
};

}  // namespace

// Reuses the slot freed last, if there is one. Its generation was already raised by remove(), so
// the new handle differs from the old one.
AgentId NavAgents::add(const NavAgentParams& params, Vec3 pos) {
  std::uint32_t index = 0;
  if (!free_slots.empty()) {
    index = free_slots.back();
    free_slots.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
    generations.push_back(0);
    queued.push_back(0);
    seen_revision.push_back(0);
  }
  queued[index] = 0;
  // A new agent has no target, so the current mesh revision holds nothing it must react to.
  seen_revision[index] = revision;
  NavAgent a;
  a.params = params;
  a.pos = pos;
  a.best_remaining = kInf;
  // Neighbouring slots reach their corner-skip tests at different times.
  a.shortcut_clock = std::fmod(static_cast<float>(index) * 0.037f, 0.15f);
  slots[index] = std::move(a);
  return {index, generations[index]};
}

void NavAgents::remove(AgentId id) {
  if (!get(id)) return;
  slots[id.index].reset();
  // Raising the generation invalidates handles still held: after slot 3 is freed, {3, 0} no longer
  // matches. A leftover queue entry is skipped by run_searches.
  ++generations[id.index];
  free_slots.push_back(id.index);
}

void NavAgents::clear() {
  slots.clear();
  generations.clear();
  free_slots.clear();
  repath_queue.clear();
  queued.clear();
  seen_revision.clear();
  grid.clear();
}

NavAgent* NavAgents::get(AgentId id) {
  if (id.index >= generations.size() || generations[id.index] != id.generation || id.index >= slots.size() ||
      !slots[id.index])
    return nullptr;
  return &*slots[id.index];
}

const NavAgent* NavAgents::get(AgentId id) const { return const_cast<NavAgents*>(this)->get(id); }

bool NavAgents::move_to(AgentId id, Vec3 p) {
  NavAgent* a = get(id);
  if (!a) return false;
  // Repeating the same target changes nothing, so a caller may issue it every frame without
  // restarting the search or the stall clock.
  if (a->target && length3(p, *a->target) < 1e-4f) return true;
  a->target = p;
  a->state = NavAgentState::Moving;
  // The old corners are kept, so a moving agent follows its previous route until the search has
  // run.
  a->needs_path = true;
  a->repath_clock = 0;
  a->best_remaining = kInf;
  a->stall_time = 0;
  return true;
}

bool NavAgents::clear_target(AgentId id) {
  NavAgent* a = get(id);
  if (!a) return false;
  a->target.reset();
  a->corners.clear();
  a->crossings.clear();
  a->needs_path = false;
  // On a link the agent first finishes crossing; traverse() then sets it to Idle.
  if (!a->on_link()) a->state = NavAgentState::Idle;
  return true;
}

void NavAgents::step(const NavMesh* mesh, float dt) {
  // Written as a negation so that a NaN dt is turned away together with zero and negative ones.
  if (!mesh || !(dt > 0)) return;
  // After a long pause the crowd loses time instead of making one huge move.
  dt = std::min(dt, 0.25f);
  Stepper(*this, *mesh, dt).run();
}

}  // namespace vexmora_nav
