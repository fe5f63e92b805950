/*
 * Exercises reading node lists from files and the contents of the built-in starter scene. The
 * table test writes each row's bytes to a file in the temp directory, reads it back through
 * `read_nodes_text`, and compares either the node count and first name or the start of the error,
 * which must begin with the file's path. The scene test needs no files: it checks the document
 * returned by `default_scene_doc`, taking nodes by index, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vexmora_scene/nodes_text.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_scene;
namespace fs = std::filesystem;

namespace {
// Binary mode keeps the bytes as given, including the invalid UTF-8 row and bare `\n`. The stream
// is a temporary, so the file is flushed and closed before the path is returned for reading.
fs::path write_temp(const std::string& name, std::string_view bytes) {
  const fs::path p = fs::path(testing::TempDir()) / ("nodes_text_" + name);
  vexmora_core::testing_support::hold_root_for_case(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}
}  // namespace

TEST(NodesText, FilesReadAsNodeListsOrFailWithTheirPath) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t nodes;  // when it reads
    std::string error;  // after "<path>: " when it does not
  };
  const std::vector<Case> cases = {
      {"header", "\n\n  //vexmora-nodes-v1\n[(name: \"a\")]\n", 1, ""},
      {"no_header", "[(name: \"a\")]", 1, ""},
      {"other_case_header", "//VEXMORA-NODES-V1\n[(name: \"a\"), (name: \"b\")]", 2, ""},
      {"header_then_list_on_its_line", "//vexmora-nodes-v1[(name: \"a\")]", 1, ""},
      {"empty_list", "[]", 0, ""},
      {"stray_word", "//vexmora-nodes-v1\n[(name: \"a\")] oops", 0,
       "not a prefab (2:15: Non-whitespace trailing characters)"},
      {"bad_variant", "[(name: \"a\", matter: Nothing)]", 0, "not a prefab (1:22: "},
      {"not_utf8", std::string("[\xFF]"), 0, "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  // The header is optional, and a list directly after it on the same line is still read, so it
  // must not be skipped as a comment running to the line end. Error positions count the header
  // line: `oops` is at 2:15.
  for (const Case& c : cases) {
    const fs::path p = write_temp(c.name, c.bytes);
    auto nodes = read_nodes_text(p);
    if (c.error.empty()) {
      ASSERT_TRUE(nodes) << c.name << ": " << nodes.error();
      ASSERT_EQ(nodes->size(), c.nodes) << c.name;
      if (c.nodes) {
        EXPECT_EQ((*nodes)[0].name, "a") << c.name;
      }
    } else {
      ASSERT_FALSE(nodes) << c.name;
      // Only the beginning is compared, which lets the `bad_variant` row fix the position, 1:22
      // where `Nothing` starts, and leave the rest of the message open.
      EXPECT_TRUE(nodes.error().starts_with(p.string() + ": " + c.error)) << c.name << ": " << nodes.error();
    }
  }
  const fs::path missing = fs::path(testing::TempDir()) / "nodes_text_missing.prefab.ron";
  vexmora_core::testing_support::hold_root_for_case(missing.parent_path());
  // Clears a leftover from an earlier run; removing a file that does not exist is not an error.
  fs::remove(missing);
  EXPECT_EQ(read_nodes_text(missing).error(), missing.string() + ": No such file or directory (os error 2)");
}

TEST(NodesText, DefaultSceneIsTheStarterScene) {
  const SceneDoc doc = default_scene_doc();
  EXPECT_EQ(doc.name, "first");
  // Fatal, because the checks below index nodes 0 to 3 directly.
  ASSERT_EQ(doc.nodes.size(), 4u);
  const char* names[] = {"Gravity", "crate", "ball", "capsule"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(doc.nodes[i].name, names[i]);
  EXPECT_TRUE(doc.lighting.fog);
  EXPECT_EQ(doc.lighting.fog_start, 45.0f);
  EXPECT_EQ(doc.lighting.fog_end, 220.0f);
  EXPECT_EQ(doc.lighting.fog_dither_strength, 0.4f);
  // Fields the template leaves out take the record's defaults.
  EXPECT_EQ(doc.lighting.shadow_softness, LightDoc{}.shadow_softness);
  EXPECT_EQ(doc.lighting.stars, LightDoc{}.stars);

  const auto* gravity = doc.nodes[0].matter->as<matter_doc::GravityVolume>();
  ASSERT_TRUE(gravity);
  EXPECT_EQ(gravity->radius, 80.0f);
  EXPECT_FALSE(doc.nodes[0].rigidbody);
  // The crate's rotation stays as written, not normalised.
  EXPECT_EQ(doc.nodes[1].transform.rotation, (std::array<float, 4>{0.0f, 0.13f, 0.0f, 0.99f}));
  ASSERT_TRUE(doc.nodes[1].rigidbody);
  EXPECT_TRUE(doc.nodes[1].rigidbody->boxed);
  ASSERT_TRUE(doc.nodes[2].rigidbody);
  EXPECT_EQ(doc.nodes[2].rigidbody->restitution, 0.45f);
  EXPECT_EQ(doc.nodes[2].rigidbody->friction, RigidBodyDoc{}.friction);
  ASSERT_TRUE(doc.nodes[3].rigidbody);
  EXPECT_TRUE(doc.nodes[3].rigidbody->capsule);
  const auto* capsule = doc.nodes[3].matter->as<matter_doc::Primitive>();
  ASSERT_TRUE(capsule);
  EXPECT_EQ(capsule->shape, ShapeDoc::Capsule);
}
