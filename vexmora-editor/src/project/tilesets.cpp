#include "project/tilesets.hpp"

#include "app/console.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/doc_file.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTilesetSuffix = ".tileset.ron";

// The read error's text, or "line:column: message" for a document that does
// not read as a tile set.
std::string error_text(const vx_ron::Error& e) {
  if (e.position.line == 0 && e.position.column == 0) return e.message;
  return e.to_string();
}

}  // namespace

void load_tilesets(const fs::path& project_root, TileSets& tilesets, std::unordered_set<std::string>& unreadable,
                   app::Console& console) {
  // A tile set that is a link out of the project is not listed.
  vexmora_core::door::TreeWalk walk(project_root);
  const fs::path folder = project_root / "tilesets";
  auto listed = walk.enter(folder);
  if (!listed) return;
  for (const vexmora_core::door::Entry& entry : *listed) {
    const std::string& name = entry.name;
    // Names are compared as written: a backup such as "a.tileset.ron.bak" or
    // "a.TILESET.RON" is not a tile set.
    if (!vexmora_core::text::is_utf8(name) || !name.ends_with(kTilesetSuffix)) continue;
    const std::string key = "tilesets/" + name;
    std::string error;
    if (auto text = vexmora_scene::read_doc_text(folder / name); !text) {
      error = text.error().to_string();
    } else if (auto set = vexmora_tiles::tileset_load(*text); !set) {
      error = error_text(set.error());
    } else {
      unreadable.erase(key);
      tilesets.insert_or_assign(key, std::move(*set));
      continue;
    }
    if (unreadable.insert(key).second)
      app::console_log(console, app::Level::Error,
                       "tileset '" + key + "' could not be read (" + error +
                           ") \xE2\x80\x94 it will NOT be overwritten. Fix or remove the file; tiles from it collide "
                           "with nothing until then.");
  }
}

}  // namespace vexmora_editor::project
