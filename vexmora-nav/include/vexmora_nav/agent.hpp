#pragma once
// The crowd of navigation agents: each walks the mesh towards its target
// along a searched route, crosses off-mesh links on timed arcs, gives up when
// it stops making progress, and steers round the others with a sampled fan
// of velocities and a push apart, all once per step.
//
// Positions and velocities are mesh-local, y up; "flat" distances use x and
// z only. Steps are bit-reproducible: the same orders and steps give the
// same bits on every run.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vexmora_nav/mesh.hpp"
#include "vexmora_nav/path.hpp"

namespace vexmora_nav {

struct AgentId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  bool operator==(const AgentId&) const = default;
};

struct NavAgentParams {
  float radius = 0.5f;
  float speed = 3.5f;
  float accel = 12.0f;
  float arrive = 0.5f;
  float slow = 1.5f;
  float priority = 0.5f;
  float separation = 1.0f;
  float repath = 0.75f;
  float give_up_after = 4.0f;
  NavQueryFilter filter;
  bool avoid = true;
};

enum class NavAgentState : std::uint8_t { Idle = 0, Moving = 1, Arrived = 2, Blocked = 3, Crossing = 4 };

/// `direction` 2: not on a link.
inline constexpr std::uint8_t kNotOnLink = 2;

struct LinkTraversal {
  std::uint32_t link = 0;
  float progress = 0;
  Vec3 entry{};
  Vec3 exit{};
  float duration = 0;
  std::uint8_t kind = 0;
  std::uint8_t direction = kNotOnLink;
};

struct NavAgent {
  std::vector<Vec3> corners;  ///< still to walk; [0] is the next
  std::vector<LinkCrossing> crossings;
  std::optional<Vec3> target;
  NavAgentParams params;
  LinkTraversal traversal;
  Vec3 pos{};
  Vec3 vel{};
  float repath_clock = 0;
  float best_remaining = 0;
  float stall_time = 0;
  float shortcut_clock = 0;
  bool complete = true;
  bool needs_path = false;
  bool crowd_slowed = false;
  bool off_mesh = false;
  NavAgentState state = NavAgentState::Idle;

  bool on_link() const { return traversal.direction != kNotOnLink; }
};

/// One agent as the others see it during a step.
struct NavAgentSnapshot {
  std::uint32_t arrived = 0;
  Vec3 target{};
  std::uint32_t slot = 0;
  Vec3 pos{};
  Vec3 vel{};
  float radius = 0;
  float priority = 0;
};

/// A 4 × 4 unit flat cell of the crowd grid, packed (x high, z low).
struct CrowdCellHash {
  std::size_t operator()(std::uint64_t k) const {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
};

struct NavAgents {
  std::vector<std::optional<NavAgent>> slots;
  std::vector<std::uint32_t> generations;
  std::vector<std::uint32_t> free_slots;
  std::deque<std::uint32_t> repath_queue;
  std::vector<std::uint8_t> queued;
  std::vector<std::uint64_t> seen_revision;
  std::vector<NavAgentSnapshot> snapshot;
  std::vector<std::uint32_t> neighbours;
  /// Looked up, never walked in its own order, so steps stay reproducible.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, CrowdCellHash> grid;
  std::uint64_t path_budget = 8;
  std::uint64_t revision = 0;
  float max_radius = 0;

  AgentId add(const NavAgentParams& params, Vec3 pos);
  /// Ignores stale and foreign ids.
  void remove(AgentId id);
  void clear();

  /// The agent of a live id, or nothing.
  NavAgent* get(AgentId id);
  const NavAgent* get(AgentId id) const;

  /// Orders the agent to a mesh-local point; the same point again (within
  /// 1e-4) changes nothing. False for a dead id.
  bool move_to(AgentId id, Vec3 point);
  /// Withdraws the order; a link being crossed is finished first.
  bool clear_target(AgentId id);

  /// Advances every agent once. Nothing happens without a mesh or when dt
  /// is not above 0; dt is capped at 0.25 s.
  void step(const NavMesh* mesh, float dt);
};

}  // namespace vexmora_nav
