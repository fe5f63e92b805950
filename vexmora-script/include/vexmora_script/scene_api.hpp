#pragma once
// The `scene` table: scripts queue scene switches and layer loads, hear when
// a load is done, and read the running scene's name and the project's scene
// list.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// The step that builds the `scene` table and sets the global.
InstallStep scene_table_step(const ScriptHost& host);

/// Every ".ron" file below `scenes` of the project folder, by its path
/// relative to `scenes` with '/' and without ".ron", in byte order.
std::vector<std::string> list_project_scenes(const std::filesystem::path& project_folder);

/// Calls every `scene.onLoaded` callback whose node still has a script with
/// the scene's name and whether it came additively; the others are dropped.
/// A failing callback is one Console line "scene.onLoaded: ..." from
/// "scene" and stays registered.
void dispatch_scene_loaded(ScriptHost& host, World& world, std::string_view name, bool additive);

}  // namespace vexmora_script
