// Scatter prototypes: a prefab's Mesh nodes become parts placed through
// their ancestors, a mesh file its own meshes, and a reference that draws
// nothing is warned about once, only when the renderer is up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "play/scatter_protos.hpp"
#include "project/models.hpp"
#include "support/temp_files.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/scatter_api.hpp"

namespace scatter_protos_test {

namespace fs = std::filesystem;
using namespace vexmora_editor;
using vexmora_core::math::Vec4;

// Parents are indices into this same list. Glow and Shade hang under node 0, while Loop names
// index 3, which is itself, so a walk up its ancestors would never end unless the code stops it.
constexpr const char* kLamp =
    "[(name: \"Root\", transform: (translation: (0.0, 2.0, 0.0), scale: (2.0, 2.0, 2.0))),"
    " (name: \"Glow\", matter: PointLight(color: (1.0, 1.0, 1.0), intensity: 1.0, range: 3.0), parent: Some(0)),"
    " (name: \"Shade\", transform: (translation: (1.0, 0.0, 0.0)), matter: Mesh(asset_path: \"models/rock.gltf\"),"
    "  parent: Some(0)),"
    " (name: \"Loop\", transform: (translation: (0.0, 0.0, 5.0)), matter: Mesh(asset_path: \"models/flat.gltf\"),"
    "  parent: Some(3))]";

// An editor on a fresh project folder with two models entered by hand, so no model file has to be
// read: rock has two meshes and size 1, flat has one mesh and size 0. The folder is declared
// before the editor because the editor's initialiser reads it. The destructor's body runs before
// the members are destroyed, so the folder goes while the editor still exists.
struct Props {
  Props() : dir(test_support::fresh_test_dir("scatter_protos_")) {
    editor.app.console.echo = false;
    auto& models = editor.project.models.loaded_models;
    models["models/rock.gltf"] = project::LoadedModel{.mesh_ids = {7, 8}, .size = 1.0f};
    models["models/flat.gltf"] = project::LoadedModel{.mesh_ids = {3}, .size = 0.0f};
  }
  ~Props() { fs::remove_all(dir); }
  // Each inner list becomes one source, its strings the assets of that source's levels in order.
  // The mutable borrow is local and ends on return, before the caller runs the update.
  void sources(const std::vector<std::vector<std::string>>& lists) {
    auto state = editor.script.scatter->borrow_mut();
    for (const auto& assets : lists) {
      vexmora_script::ScatterSource s;
      for (const auto& a : assets) s.levels.push_back({a, 50.0f});
      state->sources.push_back(std::move(s));
    }
  }
  // Writes an entry out as often as its count says, so a message that was repeated but folded into
  // one entry still shows up as a repeat.
  std::vector<std::string> console() const {
    std::vector<std::string> out;
    for (const auto& entry : editor.app.console.entries())
      for (std::uint32_t i = 0; i < entry.count; ++i) out.push_back(entry.text);
    return out;
  }
  world::ScatterPrototypes& t() { return play::scatter_prototypes(editor); }
  fs::path dir;
  app::Editor editor{app::EditorInit{"t", dir}};
};

TEST(ScatterProtos, PrefabMeshNodesArePlacedThroughTheirAncestors) {
  Props p;
  test_support::write_file(p.dir / "prefabs" / "lamp.prefab.ron", kLamp);
  // The lamp is named by two sources, yet there is one parts list for it, since parts are keyed by
  // the reference.
  p.sources({{"lamp", "models/flat.gltf"}, {"lamp"}});
  play::update_scatter_prototypes(p.editor, true);
  const auto& lamp = p.t().parts.at("lamp");
  // The light adds nothing; rock's two meshes sit at root x shade, the
  // self-parented node at its own place.
  ASSERT_EQ(lamp.size(), 3u);
  EXPECT_EQ(lamp[0].mesh_id, 7u);
  EXPECT_EQ(lamp[1].mesh_id, 8u);
  EXPECT_EQ(lamp[2].mesh_id, 3u);
  EXPECT_EQ(lamp[0].kind, 0u);
  EXPECT_EQ(lamp[0].columns[0], Vec4(2, 0, 0, 0));
  // The root moves up by 2 and doubles what hangs under it: (0, 2, 0) + 2 x (1, 0, 0) = (2, 2, 0).
  EXPECT_EQ(lamp[0].columns[3], Vec4(2, 2, 0, 1));
  EXPECT_EQ(lamp[1].columns, lamp[0].columns);
  EXPECT_EQ(lamp[2].columns[3], Vec4(0, 0, 5, 1));
  // The flat model's radius 0 makes its node's reach infinite: no extent.
  EXPECT_FALSE(p.t().extents.contains("lamp"));
  const auto& flat = p.t().parts.at("models/flat.gltf");
  ASSERT_EQ(flat.size(), 1u);
  // A mesh file named directly has no node to place it, so its part sits at the origin.
  EXPECT_EQ(flat[0].columns[3], Vec4(0, 0, 0, 1));
  EXPECT_FALSE(p.t().extents.contains("models/flat.gltf"));
  EXPECT_TRUE(p.console().empty());
}

TEST(ScatterProtos, TheExtentHoldsEveryMesh) {
  Props p;
  test_support::write_file(p.dir / "prefabs" / "rock.prefab.ron",
                           "[(name: \"R\", transform: (translation: (3.0, 4.0, 0.0), scale: (1.0, 2.0, 1.0)),"
                           " matter: Mesh(asset_path: \"models/rock.gltf\"))]");
  p.sources({{"rock", "models/rock.gltf"}});
  play::update_scatter_prototypes(p.editor, true);
  // The node lies 5 from the origin (a 3-4-5 triangle). The mesh reaches half the diagonal of a
  // unit cube, 0.866, times the largest axis scale, 2, which gives 5 + 1.732 = 6.732.
  EXPECT_FLOAT_EQ(p.t().extents.at("rock"), 5.0f + 0.8660254f * 2.0f);
  EXPECT_FLOAT_EQ(p.t().extents.at("models/rock.gltf"), 0.8660254f);
}

TEST(ScatterProtos, NothingToDrawIsWarnedOnceAndWaitsForTheRenderer) {
  Props p;
  test_support::write_file(p.dir / "notes.txt", "not a model");
  test_support::write_file(p.dir / "prefabs" / "bare.prefab.ron", "[(name: \"Only\")]");
  // The missing name stands in both sources, so a warning given per source rather than per
  // reference would show twice.
  p.sources({{"notes.txt", "ghost"}, {"ghost", "bare"}});
  const std::string ghost =
      "scatter: `ghost` has nothing to draw — no prefab and no model file of that name. A scatter prototype is a "
      "mesh file, or a prefab containing at least one Mesh node.";
  auto nothing = [](const std::string& ref) {
    return "scatter: `" + ref +
           "` has nothing to draw — a mesh file, or a prefab containing at least one Mesh node, is what a scatter "
           "prototype is";
  };
  // Before the renderer exists, what exists waits; what does not is final.
  play::update_scatter_prototypes(p.editor, false);
  EXPECT_EQ(p.console(), std::vector<std::string>{ghost});
  EXPECT_EQ(p.t().pending, (std::set<std::string>{"bare", "notes.txt"}));
  play::update_scatter_prototypes(p.editor, true);
  // The second call with the renderer up must add no message.
  play::update_scatter_prototypes(p.editor, true);
  // The two late warnings follow the order in which the sources list the names, not the
  // alphabetical order of the pending set.
  EXPECT_EQ(p.console(), (std::vector<std::string>{ghost, nothing("notes.txt"), nothing("bare")}));
  EXPECT_TRUE(p.t().pending.empty());
  // A reference with nothing to draw still gets an entry, an empty one; without it, at() would
  // throw.
  for (const char* ref : {"notes.txt", "ghost", "bare"}) EXPECT_TRUE(p.t().parts.at(ref).empty()) << ref;
}

}  // namespace scatter_protos_test
