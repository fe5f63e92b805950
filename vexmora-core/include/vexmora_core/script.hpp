#pragma once
// The scripts attached to a node.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/component.hpp"

namespace vexmora_core::script {

/// One attached script, named by its path under `scripts` without ".lua",
/// with the parameters the scene gives it, in order.
struct ScriptEntry {
  std::string kind;
  bool enabled = true;
  std::vector<std::pair<std::string, float>> params;
  std::vector<std::pair<std::string, std::string>> refs;
  std::vector<std::pair<std::string, std::string>> strs;
  bool operator==(const ScriptEntry&) const = default;
};

struct Scripts {
  static constexpr std::string_view component_type_name = "vexmora_core::script::Scripts";
  std::vector<ScriptEntry> entries;
  bool operator==(const Scripts&) const = default;
};

}  // namespace vexmora_core::script
