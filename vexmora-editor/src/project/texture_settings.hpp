#pragma once
// The project's texture settings: `.vexmora/textures.ron` read into a map by
// texture key, and the lookup a texture load makes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/project_state.hpp"

namespace vexmora_editor::project {

/// The key of a path in the project: backslashes become '/'; a path under
/// the project folder (as written, or with either side made absolute, or
/// both resolved through the file system) becomes the part below it; any
/// other path stays as written with '/' separators.
std::string anim_rel_key(std::string_view path, const std::filesystem::path& project_root);

/// The settings of `.vexmora/textures.ron`, keyed by `anim_rel_key`; where
/// two entries come to the same key, the one written later wins. A missing,
/// unreadable or broken file gives no settings at all, silently.
TextureSettings read_texture_settings(const std::filesystem::path& project_root);

/// The settings a texture asked for by `reference` is made with: the exact
/// key first, then the reference's key; none when neither is there.
std::optional<vexmora_scene::TexSetting> texture_setting_for(const TextureSettings& settings,
                                                             const std::filesystem::path& project_root,
                                                             std::string_view reference);

}  // namespace vexmora_editor::project
