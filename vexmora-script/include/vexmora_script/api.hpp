#pragma once
// Building a script host: a fresh state, its budget, the compatibility
// prelude, the shared cells and, in one fixed order, every global of the
// script API.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script {

struct InstallOptions {
  /// Where reported installation failures go, one line each; standard error
  /// when empty.
  std::function<void(std::string_view line)> report;
  /// Makes the step that sets this name fail (for testing the failure
  /// policies).
  std::string fail_name;
  /// Replaces the compatibility prelude's source (for testing its failure).
  std::optional<std::string> prelude_source;
};

/// Creates one complete script host. A failure of the compatibility prelude
/// ends the program; every other failure follows its area's policy.
ScriptHost install_global_api(const InstallOptions& options = {});

/// One step of an installation group: it sets the names it lists (recorded
/// in that order once it succeeds) and may raise a script error.
struct InstallStep {
  std::vector<InstalledName> names;
  std::function<void(lua_State*)> run;
};

/// A reported group: the steps run in order; the first failure abandons the
/// rest and writes `group_text` followed by the error's text (nothing more
/// when `with_error` is false). Returns whether every step succeeded.
bool run_reported_group(ScriptHost& host, const InstallOptions& options, std::string_view group_text,
                        std::span<const InstallStep> steps, bool with_error = true);

/// A silent step: on failure nothing is set or reported. Returns success.
bool run_silent_step(ScriptHost& host, const InstallOptions& options, const InstallStep& step);

}  // namespace vexmora_script
