#pragma once
// A model's rig overrides sidecar (`<model>.rig.ron`): joints re-attached to
// another parent, joint pivots, and one filter for all of the model's
// textures. Only read, never written.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_render/raster.hpp"

namespace vexmora_editor::project {

struct RigOverrides {
  std::map<std::string, std::string> reparent;        ///< joint name -> new parent name
  std::map<std::string, std::array<float, 3>> pivot;  ///< joint name -> pivot point
  std::optional<vexmora_render::FilterMode> texture_filter;
  bool operator==(const RigOverrides&) const = default;
};

/// The sidecar's path: the model path with its last extension replaced by
/// "rig.ron" (models/hero.glb -> models/hero.rig.ron).
std::filesystem::path rig_overrides_path(const std::filesystem::path& model);

/// The overrides a sidecar's text gives; the default record for text that
/// is not UTF-8 or does not parse.
RigOverrides rig_overrides_from_text(std::string_view text);

/// Reads the model's sidecar. Never fails: a missing, unreadable, non-UTF-8
/// or unparsable file gives the default record, silently.
RigOverrides read_rig_overrides(const std::filesystem::path& model);

}  // namespace vexmora_editor::project
