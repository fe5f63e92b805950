// Any bytes read as a small grid mesh with links, then a run of obstacle
// additions and removals, agents added, removed and ordered about, and
// crowd steps with any floats and any dt: nothing may crash or hang.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vexmora_nav/agent.hpp"
#include "fuzz_field.hpp"
#include "vexmora_nav/carve.hpp"

using namespace vexmora_nav;

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  /// Mostly a tame number in -10..10; a byte of 200 or more is followed by
  /// four raw bytes taken as any float (NaN, infinities, huge, tiny).
  float number() {
    const std::uint8_t b = byte();
    if (b < 200) return (static_cast<float>(b) - 100.0f) / 10.0f;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | byte();
    return std::bit_cast<float>(bits);
  }
  Vec3 point() {
    const float x = number(), y = number(), z = number();
    return Vec3(x, y, z);
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

NavMesh grid_mesh(Bytes& in) {
  WalkableField f;
  f.width = 1 + in.byte() % 10;
  f.depth = 1 + in.byte() % 10;
  // The grid itself stays finite (a mesh with infinite polygons is not one a
  // bake or a cache file can give); cells below the carving's 0.0001 floor
  // are allowed.
  const std::uint8_t scale = in.byte();
  f.cell_size = scale < 240 ? 0.25f * static_cast<float>(1 + scale % 8) : 0.00005f;
  f.origin = Vec3((static_cast<float>(in.byte()) - 128) / 4, 0, (static_cast<float>(in.byte()) - 128) / 4);
  f.step_height = 0.25f;
  fuzz::fill_fuzz_cells(f, in);
  NavBakeSettings s;
  s.step_height = 0.25f;
  s.agent_height = in.byte() % 2 ? 2.0f : in.number();
  auto built = build_nav_polys(f, s);
  NavMesh m = built ? std::move(*built) : NavMesh{};
  m.areas = default_nav_areas();
  const int links = in.byte() % 5;
  for (int i = 0; i < links; ++i) {
    OffMeshLink l;
    l.id = in.byte() % 4;
    l.from = in.point();
    l.to = in.point();
    const std::uint8_t flags = in.byte();
    l.kind = static_cast<OffMeshLinkKind>(flags % 3);
    l.bidirectional = (flags & 4) != 0;
    l.enabled = (flags & 8) == 0;
    l.duration = in.number();
    const std::uint32_t n = static_cast<std::uint32_t>(m.polys.size());
    l.from_poly = n && (flags & 16) == 0 ? in.byte() % n : kNoPoly;
    l.to_poly = n && (flags & 32) == 0 ? in.byte() % n : kNoPoly;
    m.links.push_back(l);
  }
  return m;
}

NavAgentParams agent_params(Bytes& in) {
  NavAgentParams p;
  const std::uint8_t which = in.byte();
  // Each set bit replaces one setting with a number from the input.
  if (which & 1) p.radius = in.number();
  if (which & 2) p.speed = in.number();
  if (which & 4) p.accel = in.number();
  if (which & 8) p.arrive = in.number();
  if (which & 16) p.slow = in.number();
  if (which & 32) p.priority = in.number();
  if (which & 64) p.separation = in.number();
  if (which & 128) {
    p.repath = in.number();
    p.give_up_after = in.number();
    p.avoid = in.byte() % 2 == 0;
    p.filter.include_mask = in.byte() % 2 ? 0xFFFFFFFFu : 0xFFFFFFFEu;
    p.filter.link_kinds = in.byte();
    p.filter.costs[0] = in.number();
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  NavMesh mesh = grid_mesh(in);
  NavAgents crowd;
  std::vector<AgentId> ids;
  std::vector<std::uint32_t> obstacles;
  auto pick = [&](auto& list) { return list[in.byte() % list.size()]; };
  for (int op = 0; op < 200 && !in.empty(); ++op) {
    switch (in.byte() % 10) {
      case 0: {
        const Vec3 c = in.point();
        obstacles.push_back(mesh.add_obstacle(c, in.point()));
        ++crowd.revision;
        break;
      }
      case 1:
        if (!obstacles.empty() && mesh.remove_obstacle(pick(obstacles))) ++crowd.revision;
        break;
      case 2:
        if (ids.size() < 24) {
          const NavAgentParams p = agent_params(in);
          ids.push_back(crowd.add(p, in.point()));
        }
        break;
      case 3:
        if (!ids.empty()) crowd.remove(pick(ids));
        break;
      case 4:
        if (!ids.empty()) {
          const AgentId id = pick(ids);
          crowd.move_to(id, in.point());
        }
        break;
      case 5:
        if (!ids.empty()) crowd.clear_target(pick(ids));
        break;
      case 6:
        crowd.path_budget = in.byte() % 4;
        break;
      case 7:
        if (clear_nav_obstacles(mesh) > 0) ++crowd.revision;
        break;
      default: {
        const float dt = in.byte() % 2 ? 1.0f / 60 : in.number();
        const int steps = 1 + in.byte() % 8;
        for (int s = 0; s < steps; ++s) crowd.step(in.byte() % 16 ? &mesh : nullptr, dt);
        break;
      }
    }
  }
  for (const auto& slot : crowd.slots) {
    if (!slot) continue;
    volatile float sink = slot->pos.x + slot->vel.z;
    (void)sink;
  }
  return 0;
}
