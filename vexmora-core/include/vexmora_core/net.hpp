#pragma once
// A node's network replication settings; filled in by the networking subsystem.
#include <string_view>

#include "vexmora_core/component.hpp"

namespace vexmora_core::net {

struct Replicated {
  static constexpr std::string_view component_type_name = "vexmora_core::net::Replicated";
  bool operator==(const Replicated&) const = default;
};

}  // namespace vexmora_core::net
