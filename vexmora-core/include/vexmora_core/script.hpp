#pragma once
// The scripts attached to a node; filled in by the script host.
#include <string_view>

#include "vexmora_core/component.hpp"

namespace vexmora_core::script {

struct Scripts {
  static constexpr std::string_view component_type_name = "vexmora_core::script::Scripts";
  bool operator==(const Scripts&) const = default;
};

}  // namespace vexmora_core::script
