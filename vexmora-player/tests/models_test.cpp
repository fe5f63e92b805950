// Plays a project whose scene shows models and checks what the opening's
// model preload writes: a static file named twice is imported once, a file
// without triangles fails on each load but reaches the console once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace fs = std::filesystem;

namespace {
using player_test::count_of;
using player_test::write;

// Runs the player on `project` for one frame without a display; its standard error.
std::string play(const fs::path& cwd, const std::string& project) {
  const auto r = player_test::run({"vexmora-player", project, "--shot", (cwd / "shot.png").string(), "--frames", "1"}, cwd);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.err;
}

constexpr const char* kBuffer =
    R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)";

std::string model(int mode) {
  return std::string(R"({"asset":{"version":"2.0"},)") + kBuffer +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":)" + std::to_string(mode) +
         R"(}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}
}  // namespace

TEST(PlayerModels, SceneModelsAreImportedOnceAndFailuresReportedOnce) {
  const fs::path root = fs::path(testing::TempDir()) / ("player_models_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path proj = root / "proj";
  write(proj / "project.ron", "(script_vec3: Some(Fast))");
  write(proj / "models" / "tri.gltf", model(4));
  write(proj / "models" / "lines.gltf", model(1));
  write(proj / "scenes" / "first.ron",
        "(name: \"first\", nodes: ["
        "(name: \"a\", matter: Mesh(asset_path: \"models/tri.gltf\")),"
        "(name: \"b\", matter: Mesh(asset_path: \"./models/tri.gltf\")),"
        "(name: \"c\", matter: Mesh(asset_path: \"models/lines.gltf\")),"
        "(name: \"d\", matter: Mesh(asset_path: \"models/lines.gltf\"))])");
  const std::string err = play(root, "proj");
  EXPECT_EQ(count_of(err, "  imported models/tri.gltf\n"), 1u) << err;
  EXPECT_EQ(count_of(err, "imported ./models/tri.gltf"), 0u) << err;
  EXPECT_EQ(count_of(err, "  import models/lines.gltf failed: glTF contained no triangle geometry\n"), 2u) << err;
  EXPECT_EQ(count_of(err, "vexmora: error: model models/lines.gltf did not load: glTF contained no triangle geometry\n"),
            1u)
      << err;
  fs::remove_all(root);
}
