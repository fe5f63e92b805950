#pragma once
// An editor on a fresh temporary project folder, quiet on standard error,
// with a helper that adds a named node at a place.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/editor.hpp"
#include "temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_editor::test_support {

struct PlayScene {
  explicit PlayScene(std::string_view prefix) : dir(fresh_test_dir(prefix)) { editor.app.console.echo = false; }
  ~PlayScene() { std::filesystem::remove_all(dir); }
  vexmora_core::ecs::World& w() { return editor.world.entities; }
  vexmora_core::ecs::Entity node(const std::string& name,
                                 vexmora_core::math::DVec3 at = vexmora_core::math::DVec3(0.0),
                                 vexmora_core::math::Vec3 scale = vexmora_core::math::Vec3(1.0f)) {
    const vexmora_core::ecs::Entity e = w().spawn();
    vexmora_core::ecs::Transform t;
    t.position = at;
    t.scale = scale;
    w().insert(e, t);
    if (!name.empty()) w().insert(e, vexmora_core::matter::Name{name});
    return e;
  }
  std::filesystem::path dir;
  vexmora_editor::app::Editor editor{vexmora_editor::app::EditorInit{"t", dir}};
};

}  // namespace vexmora_editor::test_support
