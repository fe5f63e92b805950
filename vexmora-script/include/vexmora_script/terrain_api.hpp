#pragma once
// The `terrain` table: sculpting and painting requests for the fixed tick,
// what each dig removed, point queries on the live terrain volumes, the
// save-slot folder of edited terrain, what terrain detail follows, and the
// planet generations the frame hands to its worker.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>

#include "vexmora_field/terrain.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/terrain_queue.hpp"

struct lua_State;

namespace vexmora_script {

struct InstallOptions;

/// Queues the edit under the next id; when 4096 wait it is dropped (0) and
/// the first drop of the state posts one warning.
std::uint64_t queue_script_terrain_edit(TerrainQueues& queues, Cell<ConsoleQueue>& console, TerrainEdit edit);

/// Whether a save-folder name stays inside its folder: relative, no ".."
/// part (either separator), no root or drive, and not the bare "user://".
bool user_path_check(std::string_view name);

/// The folder a save-folder name designates: "user://" names under the
/// root of `user://` paths, others under the game's data directory.
std::filesystem::path resolve_dir_path(const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& data_override,
                                       std::string_view name);

/// The planet settings of the options table at `index` (0, nil or none:
/// the defaults). Unknown keys, at the top or inside a layer, `pockets`,
/// `seam` or `iceCaps` table, are the only errors; a value of the wrong
/// kind keeps its default.
vexmora_core::Result<vexmora_field::PlanetFill> planet_spec_from_lua(lua_State* L, int index);

/// Creates the terrain table's functions and sets the global `terrain`.
void install_terrain_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
