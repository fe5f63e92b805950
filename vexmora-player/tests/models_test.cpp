// Plays a project whose scene shows models and checks what the opening's
// model preload writes: a static file named twice is imported once, a file
// without triangles fails on each load but reaches the console once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace fs = std::filesystem;

namespace models_test {
using player_test::count_of;
using player_test::write;

// Runs the player on `project` for one frame without a display; its standard error.
std::string play(const fs::path& cwd, const std::string& project) {
  // The shot path is made absolute from `cwd`, while `project` is passed as given, so callers hand
  // over a name relative to `cwd`.
  const auto r = player_test::run({"vexmora-player", project, "--shot", (cwd / "shot.png").string(), "--frames", "1"}, cwd);
  // A non-fatal check, since ASSERT_* cannot be used in a function that returns a value. After a
  // failed run the caller still gets the text and its own checks print it too.
  EXPECT_EQ(r.code, 0) << r.err;
  return r.err;
}

// JSON members without the enclosing braces, ending in a comma, so a caller must open the object
// before them and add at least one member after. The sizes agree: 3 VEC3 positions of 4-byte
// floats are 3 * 3 * 4 = 36 bytes.
constexpr const char* kBuffer =
    R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)";

// One primitive over the shared positions, drawn with the glTF primitive mode `mode`: 4 is
// triangles, 1 is lines. Nothing else differs between the files made here, so the mode alone
// decides whether there is triangle geometry.
std::string model(int mode) {
  return std::string(R"({"asset":{"version":"2.0"},)") + kBuffer +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":)" + std::to_string(mode) +
         R"(}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

TEST(PlayerModels, SceneModelsAreImportedOnceAndFailuresReportedOnce) {
  // The process id keeps test processes running side by side out of each other's folder; the
  // removal below clears what an earlier process with the same id left.
  const fs::path root = fs::path(testing::TempDir()) / ("player_models_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path proj = root / "proj";
  write(proj / "project.ron", "(script_vec3: Some(Fast))");
  write(proj / "models" / "tri.gltf", model(4));
  write(proj / "models" / "lines.gltf", model(1));
  // Nodes a and b reach one file through two spellings, with and without "./"; c and d repeat the
  // file of lines under the same spelling.
  write(proj / "scenes" / "first.ron",
        "(name: \"first\", nodes: ["
        "(name: \"a\", matter: Mesh(asset_path: \"models/tri.gltf\")),"
        "(name: \"b\", matter: Mesh(asset_path: \"./models/tri.gltf\")),"
        "(name: \"c\", matter: Mesh(asset_path: \"models/lines.gltf\")),"
        "(name: \"d\", matter: Mesh(asset_path: \"models/lines.gltf\"))])");
  const std::string err = play(root, "proj");
  EXPECT_EQ(count_of(err, "  imported models/tri.gltf\n"), 1u) << err;
  // A second import under the other spelling would not match the text counted above, so it has to
  // be ruled out separately.
  EXPECT_EQ(count_of(err, "imported ./models/tri.gltf"), 0u) << err;
  // Nodes c and d both name the file, hence two of these lines against a single console error
  // below.
  EXPECT_EQ(count_of(err, "  import models/lines.gltf failed: glTF contained no triangle geometry\n"), 2u) << err;
  EXPECT_EQ(count_of(err, "vexmora: error: model models/lines.gltf did not load: glTF contained no triangle geometry\n"),
            1u)
      << err;
  fs::remove_all(root);
}

// Valid files in the forms other exporters write are imported and drawn, not
// refused: whole numbers written as 1.0, an accessor without a buffer view,
// an unused buffer without a uri, quantized positions, and an image that
// does not read, which is left out with one warning.
TEST(PlayerModels, ValidFormsOfOtherExportersImport) {
  const fs::path root = fs::path(testing::TempDir()) / ("player_model_forms_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path proj = root / "proj";
  write(proj / "project.ron", "(script_vec3: Some(Fast))");
  // Closes the root object, so it must come last. It gives no mode, and glTF then defaults to 4,
  // triangles.
  const std::string tri = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],)"
                          R"("scenes":[{"nodes":[0]}]})";
  struct Form {
    // Also the key by which the loop below picks the texts to patch, so a renamed entry must be
    // renamed there too.
    const char* file;
    std::string text;
  };
  // In the quantized form a position is three 2-byte integers, 6 bytes, padded to the stride of 8;
  // three of them fill the 24-byte buffer.
  const Form forms[] = {
      {"floats.gltf",
       R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36.0,"uri":"data:application/octet-stream;base64,)"
       R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],"bufferViews":[{"buffer":0.0,"byteLength":36.0}],)"
       R"("accessors":[{"bufferView":0.0,"componentType":5126.0,"count":3.0,"type":"VEC3"}],)"
       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0.0},"mode":4.0}]}],"nodes":[{"mesh":0.0}],)"
       R"("scenes":[{"nodes":[0.0]}]})"},
      {"zeros.gltf",
       std::string(R"({"asset":{"version":"2.0"},)") + kBuffer +
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1}}]}],"nodes":[{"mesh":0}],)"
           R"("scenes":[{"nodes":[0]}]})"},
      {"unused.gltf", std::string(R"({"asset":{"version":"2.0"},)") + kBuffer + tri},
      {"quantized.gltf",
       R"({"asset":{"version":"2.0"},"extensionsUsed":["KHR_mesh_quantization"],)"
       R"("extensionsRequired":["KHR_mesh_quantization"],"buffers":[{"byteLength":24,"uri":)"
       R"("data:application/octet-stream;base64,AAAAAAAAAAABAAAAAAAAAAAAAQAAAAAA"}],)"
       R"("bufferViews":[{"buffer":0,"byteLength":24,"byteStride":8}],)"
       R"("accessors":[{"bufferView":0,"componentType":5122,"count":3,"type":"VEC3"}],)" +
           tri},
      {"image.gltf",
       std::string(R"({"asset":{"version":"2.0"},)") + kBuffer +
           R"("images":[{"uri":"gone.png"}],"textures":[{"source":0}],)"
           R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],"nodes":[{"mesh":0}],)"
           R"("scenes":[{"nodes":[0]}]})"},
  };
  std::string nodes;
  for (const Form& f : forms) {
    std::string text = f.text;
    // The first "]}]," in this text ends the accessor list, after the bounds of accessor 0.
    // Inserting two characters in, behind the closing brace, makes the new entry accessor 1, the
    // index TEXCOORD_0 names.
    if (std::string(f.file) == "zeros.gltf") {
      // A second accessor with no buffer view: three zero texture coordinates.
      text.replace(text.find("]}],") + 2, 0, R"(,{"componentType":5126,"count":3,"type":"VEC2"})");
    } else if (std::string(f.file) == "unused.gltf") {
      // The first "}]," ends the buffer list as long as kBuffer puts buffers first. The new entry
      // becomes buffer 1, while the one buffer view keeps reading buffer 0.
      text.replace(text.find("}],") + 1, 0, R"(,{"byteLength":64})");
    }
    write(proj / "models" / f.file, text);
    nodes += "(name: \"" + std::string(f.file) + "\", matter: Mesh(asset_path: \"models/" + f.file + "\")),";
  }
  // All the forms share one scene and one run, so a file that stopped the player would fail the
  // checks of the others as well.
  write(proj / "scenes" / "first.ron", "(name: \"first\", nodes: [" + nodes + "])");
  const std::string err = play(root, "proj");
  for (const Form& f : forms)
    EXPECT_EQ(count_of(err, std::string("  imported models/") + f.file + "\n"), 1u) << f.file << "\n" << err;
  EXPECT_EQ(count_of(err, "glTF parse error"), 0u) << err;
  // gone.png is never written. The match stops before the reason, which is left open, and the loop
  // above still expects image.gltf to be imported.
  EXPECT_EQ(count_of(err, "vexmora: warning: model models/image.gltf: could not read texture gone.png: "), 1u) << err;
  fs::remove_all(root);
}

}  // namespace models_test
