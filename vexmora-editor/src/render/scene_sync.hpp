#pragma once
// Keeps the raymarcher's sky in step with the scene's Skybox nodes: the sky
// image and the sky shader.
#include <cstdint>
#include <filesystem>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

/// Loads the first Skybox image into the raymarcher when its reference
/// changes; a file that cannot be decoded gives a white sky, silently.
void refresh_skybox_texture(app::Editor& editor);
/// Compiles the first Skybox sky shader when its reference or the file's
/// time changes and splices it into the raymarcher; a failure is logged and
/// the last good sky stays.
void refresh_sky_shaders(app::Editor& editor);

/// Whole seconds since 1970 of the file's last change; 0 when it cannot be
/// read or lies before 1970.
std::uint64_t file_modified_seconds(const std::filesystem::path& path);

}  // namespace vexmora_editor::render
