#pragma once
// Script-kind matching and the messages of the script lookups: which kind a
// name a script passes means, and what it is told when none or several do.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora_script {

/// Which script kind a name means.
struct ScriptKindMatch {
  enum class Kind : std::uint8_t { unique, not_found, ambiguous };
  Kind kind = Kind::not_found;
  std::string unique;
  std::vector<std::string> candidates;  // in the order met, each once
};
/// A kind equal to `name` wins at once; otherwise kinds whose last segment
/// equals it are candidates.
ScriptKindMatch match_script_kind(std::span<const std::string_view> kinds, std::string_view name);

/// "{function}: \"{name}\" could mean a or b — say which one, ...".
std::string script_name_ambiguity_error(std::string_view function, std::string_view name,
                                        std::span<const std::string> candidates);

/// The warning of `findScript`/`findScripts` that found nothing, given the
/// kinds the scene runs (in any order).
std::string script_lookup_message(std::string_view call, std::string_view name, std::vector<std::string> kinds);


}  // namespace vexmora_script
