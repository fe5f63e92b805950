#include "project/bake_caches.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "project/scene_file.hpp"
#include "render/reflect_capture.hpp"
#include "render/scene_sync.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_gi/lib.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_script/data_files.hpp"
#include "vexmora_script/nav_api.hpp"
#include "world/nav_bake.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;

std::optional<std::uint32_t> find_navmesh_node(const vexmora_core::ecs::World& world) {
  if (auto node = world::find_navmesh_node(world)) return node->second.id;
  return std::nullopt;
}

fs::path resolve_bake_dir(const app::Editor& editor) { return scene_file_path(editor); }

namespace {

// The largest probe grid: its header and 32,768 probes; anything after
// them is never read.
constexpr std::size_t kMaxProbeGridBytes = 44 + 56 * 32768;

// The probe grid beside the scene, or none when it is missing, is not a
// regular file (a FIFO would block the opening) or is refused.
std::optional<vexmora_gi::BakedGi> read_probe_grid_cache(const fs::path& path) {
  // Through the file door; only the part a grid may hold is read.
  auto opened = vexmora_core::door::open_read(path);
  if (!opened) return std::nullopt;
  std::vector<std::uint8_t> bytes(kMaxProbeGridBytes);
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(opened->fd(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return vexmora_gi::read_gi_probe_grid(bytes);
}

}  // namespace

void load_bake_caches(app::Editor& editor) {
  BakeCaches& caches = editor.bake_caches;
  render::new_reflection_bake(editor.render);
  caches.bake_path = resolve_bake_dir(editor);
  // Every scene replaces the grid, with none when it has no readable one.
  render::install_baked_gi(editor.render, read_probe_grid_cache(fs::path(caches.bake_path).replace_extension("vgi")));
  caches.level_navmesh.reset();
  caches.navmesh_cache.reset();
  if (const auto id = find_navmesh_node(editor.world.entities)) {
    vexmora_nav::NavCacheRead read = vexmora_nav::read_navmesh_cache(caches.bake_path, *id);
    if (read.mesh) {
      caches.level_navmesh = std::move(read.mesh);
      caches.navmesh_cache = vexmora_nav::navmesh_cache_path(caches.bake_path, *id);
    } else if (read.warning) {
      app::console_log(editor.app.console, app::Level::Warning, *read.warning);
    }
  }
  push_navmesh_to_scripts(editor);
}

void push_navmesh_to_scripts(app::Editor& editor) {
  std::optional<vexmora_nav::NavMesh> copy;
  if (editor.bake_caches.level_navmesh) copy = *editor.bake_caches.level_navmesh;
  vexmora_script::set_navmesh(editor.script, std::move(copy));
}

}  // namespace vexmora_editor::project
