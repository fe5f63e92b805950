/*
 * Checks how a model's rig overrides are found and read: the sidecar's path comes from the model's
 * path, and its text becomes a RigOverrides record. The reading tests write only the sidecar,
 * never the model, so the model path serves just to find it. Problems show up as a default record,
 * which is why whole records are compared.
 */
#include "project/rig_overrides.hpp"

#include <gtest/gtest.h>

#include "support/temp_files.hpp"

namespace vexmora_editor::project {
namespace {
using test_support::fresh_test_dir;
using test_support::write_file;
using vexmora_render::FilterMode;

TEST(RigOverrides, SidecarPathReplacesTheLastExtension) {
  EXPECT_EQ(rig_overrides_path("models/hero.glb"), "models/hero.rig.ron");
  EXPECT_EQ(rig_overrides_path("models/hero.low.gltf"), "models/hero.low.rig.ron");
  EXPECT_EQ(rig_overrides_path("hero"), "hero.rig.ron");
  // A leading dot starts the name, not an extension, so nothing is cut off before the suffix is
  // added.
  EXPECT_EQ(rig_overrides_path("models/.hero"), "models/.hero.rig.ron");
}

TEST(RigOverrides, ReadsTheSidecarOfGlbAndGltfAlike) {
  const auto dir = fresh_test_dir("rig");
  write_file(dir / "models/door.rig.ron",
             "RigOverrides(\n  reparent: {\"Hinge\": \"Frame\"},\n  pivot: {\"Hinge\": (0.5, 1, -2)},\n"
             "  scale: 2.0,\n  texture_filter: Some(Pixelated),\n)\n");
  RigOverrides want;
  want.reparent = {{"Hinge", "Frame"}};
  want.pivot = {{"Hinge", {0.5f, 1.0f, -2.0f}}};
  want.texture_filter = FilterMode::Pixelated;
  EXPECT_EQ(read_rig_overrides(dir / "models/door.glb"), want);
  EXPECT_EQ(read_rig_overrides(dir / "models/door.gltf"), want);
}

TEST(RigOverrides, EveryProblemGivesTheDefaultRecord) {
  struct Case {
    const char* name;
    std::string text;
    RigOverrides want;
  };
  // Differs from the default record, so a case that expects it proves the text was really read.
  RigOverrides filter_only;
  filter_only.texture_filter = FilterMode::Smooth;
  // `Pivot` is an unknown key and is skipped along with its two-number value; the same value under
  // `pivot` fails the whole file. A failure also discards fields already read, such as the
  // reparent entry before the syntax error.
  const Case cases[] = {
      {"filter only", "(texture_filter: Some(Smooth))", filter_only},
      {"implicit some", "#![enable(implicit_some)]\n(texture_filter: Smooth)", filter_only},
      {"keys match with their case", "(Pivot: {\"A\": (1, 2)}, texture_filter: Some(Smooth))", filter_only},
      {"syntax error in the last line", "(\n  reparent: {\"A\": \"B\"},\n  pivot: {\"A\": (1, 2, 3)\n", {}},
      {"pivot twice", "(pivot: {}, pivot: {\"A\": (1, 2, 3)})", {}},
      {"another record name", "Overrides(reparent: {\"A\": \"B\"})", {}},
      {"wrong value form", "(pivot: {\"A\": (1, 2)})", {}},
      {"text after the record", "(reparent: {}) x", {}},
      {"not UTF-8", std::string("(reparent: {\"\xFF\": \"B\"})"), {}},
  };
  const auto dir = fresh_test_dir("rig");
  for (const Case& c : cases) {
    write_file(dir / "m.rig.ron", c.text);
    EXPECT_EQ(read_rig_overrides(dir / "m.glb"), c.want) << c.name;
  }
  EXPECT_EQ(read_rig_overrides(dir / "missing.glb"), RigOverrides{});
}

}  // namespace
}  // namespace vexmora_editor::project
