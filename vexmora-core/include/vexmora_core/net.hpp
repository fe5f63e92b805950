#pragma once
// A node's network replication settings.
#include <cstdint>
#include <optional>
#include <string_view>

#include "vexmora_core/component.hpp"

namespace vexmora_core::net {

/// The settings of a replicated node. Its network id is not kept here: the
/// session maps ids to entities itself, so the id of a node can never
/// disagree between the component and the session's tables.
struct Replicated {
  static constexpr std::string_view component_type_name = "vexmora_core::net::Replicated";
  enum : std::uint8_t { kPlain = 0, kPredicted = 1, kRollback = 2 };
  /// The peer that controls the node; none means the host.
  std::optional<std::uint64_t> owner;
  bool transform = true;
  bool physics = false;
  bool animator = true;
  bool interp = true;
  bool always_relevant = false;
  std::uint8_t mode = kPlain;
  /// Ticks a client shows the node behind the newest host sample.
  std::uint8_t interp_delay = 6;
  bool operator==(const Replicated&) const = default;
};

}  // namespace vexmora_core::net
