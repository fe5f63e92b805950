#pragma once
// A node's network replication settings.
#include <cstdint>
#include <optional>
#include <string_view>

#include "vexmora_core/component.hpp"

namespace vexmora_core::net {

struct Replicated {
  static constexpr std::string_view component_type_name = "vexmora_core::net::Replicated";
  enum : std::uint8_t { kPlain = 0, kPredicted = 1, kRollback = 2 };
  /// The network identity; unset until the session assigns one.
  std::optional<std::uint64_t> id;
  bool transform = true;
  bool physics = false;
  bool animator = true;
  bool interp = true;
  bool always_relevant = false;
  std::uint8_t interp_delay = 6;
  std::uint8_t mode = kPlain;
  bool operator==(const Replicated&) const = default;
};

}  // namespace vexmora_core::net
