#pragma once
// Read-through lookups: a node property a script assigned earlier in the
// stretch answers what it assigned; otherwise the snapshot's mirror answers.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "vexmora_script/host.hpp"
#include "vexmora_script/snapshot.hpp"

namespace vexmora_script::bridge {

/// The pending value when there is one, else a copy of the node's entry in
/// `table`, else none.
template <class V>
std::optional<V> pending_or_snapshot(std::optional<V> pending, const ByNode<V>& table, std::uint32_t id) {
  if (pending) return pending;
  if (table.empty()) return std::nullopt;
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

/// The velocity a script wrote, else the body's velocity, else none.
inline std::optional<vexmora_core::math::Vec3> pending_or_body_velocity(
    std::optional<vexmora_core::math::Vec3> pending, const std::unordered_map<std::uint32_t, BodyState>& bodies,
    std::uint32_t id) {
  if (pending) return pending;
  if (bodies.empty()) return std::nullopt;
  auto it = bodies.find(id);
  if (it == bodies.end()) return std::nullopt;
  return it->second.velocity;
}

}  // namespace vexmora_script::bridge
