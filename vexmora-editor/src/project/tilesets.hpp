#pragma once
// The project's tile sets: every `.tileset.ron` file of its `tilesets` folder,
// loaded into the editor's registry under "tilesets/<file name>".
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "vexmora_tiles/tileset.hpp"

namespace vexmora_editor::app {
class Console;
}

namespace vexmora_editor::project {

/// Tile sets by key ("tilesets/" and the file name); a tilemap's `tileset`
/// field names one.
using TileSets = std::unordered_map<std::string, vexmora_tiles::TileSet>;

/// Loads every file of `project_root`'s `tilesets` folder whose name ends in
/// ".tileset.ron". A file that loads replaces what its key held and leaves
/// `unreadable`; one that does not is reported on `console` the first time
/// its key fails (until it loads again), and its key keeps what it held. A
/// missing folder means no tile sets, silently.
void load_tilesets(const std::filesystem::path& project_root, TileSets& tilesets,
                   std::unordered_set<std::string>& unreadable, app::Console& console);

}  // namespace vexmora_editor::project
