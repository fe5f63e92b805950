#pragma once
// The level-F crowd shared by the crowd tests, the harness and the
// benchmarks: agent i walks from query pair i's start to its end.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "level_f.hpp"
#include "vexmora_nav/agent.hpp"

namespace vexmora_nav::test_support {

inline NavAgentParams level_f_agent() {
  NavAgentParams p;
  p.radius = 0.4f;
  p.speed = 3.5f;
  p.accel = 12.0f;
  return p;
}

/// `count` agents (at most 1,000), each ordered to its pair's end.
inline NavAgents level_f_crowd(std::size_t count) {
  const auto pairs = level_f_pairs();
  NavAgents crowd;
  for (std::size_t i = 0; i < count && i < pairs.size(); ++i) {
    const AgentId id = crowd.add(level_f_agent(), pairs[i].a);
    crowd.move_to(id, pairs[i].b);
  }
  return crowd;
}

inline constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

/// FNV-1a, continued from `h`, over every bit of the position and velocity
/// of the agents in the first `slots` slots, in slot order.
inline std::uint64_t crowd_hash(const NavAgents& crowd, std::uint64_t h = kFnvStart,
                                std::size_t slots = static_cast<std::size_t>(-1)) {
  auto mix = [&](float f) {
    std::uint32_t b = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i, b >>= 8) {
      h ^= b & 0xFFu;
      h *= 0x100000001B3ull;
    }
  };
  for (std::size_t k = 0; k < crowd.slots.size() && k < slots; ++k) {
    const auto& slot = crowd.slots[k];
    if (!slot) continue;
    for (int i = 0; i < 3; ++i) mix(slot->pos[i]);
    for (int i = 0; i < 3; ++i) mix(slot->vel[i]);
  }
  return h;
}

/// Runs `steps` steps of 1/60 s on `mesh`, chaining the hash after each;
/// answers the hash over the first `slots` slots.
inline std::uint64_t run_crowd(NavAgents& crowd, const NavMesh& mesh, std::uint64_t steps,
                               std::size_t slots = static_cast<std::size_t>(-1)) {
  std::uint64_t h = kFnvStart;
  for (std::uint64_t i = 0; i < steps; ++i) {
    crowd.step(&mesh, 1.0f / 60);
    h = crowd_hash(crowd, h, slots);
  }
  return h;
}

/// "idle N moving N arrived N blocked N crossing N".
inline void print_states(const NavAgents& crowd) {
  std::size_t n[5] = {};
  for (const auto& slot : crowd.slots)
    if (slot) ++n[static_cast<int>(slot->state) % 5];
  std::printf("idle %zu moving %zu arrived %zu blocked %zu crossing %zu\n", n[0], n[1], n[2], n[3], n[4]);
}

}  // namespace vexmora_nav::test_support
