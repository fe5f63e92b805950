#pragma once
// A project folder with an editor on it whose current scene is
// "scenes/first.ron", on a fake frame clock, for the terrain tests: Terrain
// nodes, files beside the scene, and the console's texts.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame_harness.hpp"
#include "temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_field/chunks.hpp"

namespace vexmora_editor::test_support {

struct TerrainScene {
  TerrainScene() : dir(fresh_test_dir("terrain_")) {
    std::filesystem::create_directories(dir);
    editor.app.console.echo = false;
    editor.project.scene_name = "first";
    editor.project.scene_ref = "scenes/first.ron";
    editor.frame.clock = clock;
    // The script host's folders are the project's, as Play start sets them:
    // the game's file list ("save/project-writes.txt") stays in this folder,
    // never in the folder the tests run from.
    *editor.script.project_folder->borrow_mut() = dir;
  }
  ~TerrainScene() { std::filesystem::remove_all(dir); }

  vexmora_core::ecs::World& w() { return editor.world.entities; }

  vexmora_core::ecs::Entity terrain_node(const std::string& name, std::uint32_t id,
                                         vexmora_core::math::DVec3 at = vexmora_core::math::DVec3(0.0),
                                         vexmora_core::math::Vec3 scale = vexmora_core::math::Vec3(1.0f)) {
    namespace m = vexmora_core::matter;
    const vexmora_core::ecs::Entity e = w().spawn();
    vexmora_core::ecs::Transform t;
    t.position = at;
    t.scale = scale;
    w().insert(e, t);
    w().insert(e, m::Name{name});
    w().insert(e, m::Matter{m::Matter::Terrain{id}});
    return e;
  }

  std::filesystem::path terrain_file(const std::string& name) const { return dir / "terrain" / name; }

  std::vector<std::string> console_texts() const {
    std::vector<std::string> out;
    for (const auto& entry : editor.app.console.entries()) out.push_back(entry.text);
    return out;
  }

  std::filesystem::path dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  app::Editor editor{app::EditorInit{"t", dir}};
};

/// One solid chunk at the origin, voxel size 1.
inline vexmora_field::Field solid_chunk_field() {
  vexmora_field::Field f(1.0f);
  f.insert_chunk({0, 0, 0}, vexmora_field::FieldChunk(-4.0f));
  return f;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  write_file(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vexmora_editor::test_support
