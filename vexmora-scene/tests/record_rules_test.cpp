// The reading rules of scene, node, script, transform, component and texture
// setting records, one table per record: what each rule accepts, the values
// absent keys take, and the exact error of each refusal. Every reader of
// these records (scene files, prefabs, node lists from peers) goes through
// the same code, so these texts hold for all of them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/node_records.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/tex_setting.hpp"

namespace record_rules_test {

using namespace vexmora_scene;

// One refusal: the rule it checks, the text, and the exact error.
struct Refusal {
  // Printed together with the text when a case fails, so it should state the rule and not repeat
  // the input.
  const char* rule;
  // `error` must match in full, including the leading line and column: `1:17` is the seventeenth
  // character of the first line. Changing the spacing of `text` therefore moves the position in
  // `error`.
  std::string text;
  std::string error;
};

// Returns `(read)` when the text is accepted, so a refusal case that stops being refused shows up
// as an ordinary mismatch. The signature has to stay exactly that of the function pointer taken by
// `check_refusals`, since instances such as `rules_error_of<NodeDoc>` are passed to it by name.
template <class T>
std::string rules_error_of(const std::string& text) {
  auto r = ron::from_str<T>(text);
  return r ? std::string("(read)") : r.error().to_string();
}

// Scene reading has its own error type with the parse error inside it. Only that inner part is
// compared here, which keeps these texts in the same form as those of `rules_error_of`.
std::string rules_scene_error(const std::string& text) {
  auto r = read_scene_text(text);
  return r ? std::string("(read)") : r.error().parse.to_string();
}

// A failed read marks the test as failed but still returns `T{}`, because the checks that end a
// test early cannot be used in a function that returns a value. Later comparisons with a default
// value may then pass, so the first failure is the one to look at.
template <class T>
T rules_read(const std::string& text) {
  auto r = ron::from_str<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : T{};
}

SceneDoc rules_scene(const std::string& text) {
  auto r = read_scene_text(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : SceneDoc{};
}

// Runs the whole table even after a mismatch. The texts and errors are compared one by one, so the
// order of cases has no effect.
void check_refusals(std::string (*read)(const std::string&), std::initializer_list<Refusal> cases) {
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.error) << c.rule << ": " << c.text;
}

// The refusal of an unknown node kind lists the accepted kinds in this order. Adding, renaming or
// reordering a kind changes that error, and this text has to follow.
const std::string kMatterNames =
    "expected one of `Primitive`, `Blob`, `Mesh`, `Empty`, `Terrain`, `MapMesh`, `Camera`, `PointLight`, "
    "`GravityVolume`, `WaterVolume`, `FieldShape`, `Tilemap`, `SpriteBatch`, `Sprite`, `Skybox`, `PostProcess`, "
    "`LightProbes`, `NavMesh`, `NavLink`, `NavArea`, `ReflectionProbe` instead";

TEST(RecordRules, IntegerEndsWhereItsFractionStarts) {
  // In `(interp_delay: 6.5)` the integer 6 is at column 16 and is taken whole. The record then
  // looks for a comma and finds the point at column 17, so the error speaks of a comma and not of
  // a bad number.
  check_refusals(rules_error_of<ReplicatedDoc>,
                 {{"a fraction in an 8-bit count is left to the record", "(interp_delay: 6.5)",
                   "1:17: Expected comma"},
                  {"a sign is no part of an unsigned count", "(interp_delay: +1)", "1:16: Expected integer"}});
  // The list shows the same effect one level down, at the point in column 17. The exponent case
  // differs: `e` is taken along with the digits, so the error stands at the start of the number,
  // column 15, and not at the letter.
  check_refusals(rules_error_of<MatterDoc>,
                 {{"a fraction inside a list of counts ends the element", "Tilemap(data: [1.5])",
                   "1:17: Expected comma"},
                  {"an exponent is a digit outside the base", "Tilemap(cols: 1e3)", "1:15: Expected integer"}});
  check_refusals(rules_error_of<vexmora_ui::UiLayer>,
                 {{"a fraction in a signed integer", "(design_height: 720, z: 1.5)", "1:26: Expected comma"}});
  // With the `0x` prefix the same `e` is a valid digit: 1 * 256 + 14 * 16 + 3 = 483.
  EXPECT_EQ(rules_read<MatterDoc>("Tilemap(cols: 0x1e3)"), rules_read<MatterDoc>("Tilemap(cols: 483)"));
}

TEST(RecordRules, SceneRecord) {
  // Without `lighting` the scene takes the default lighting; a written but
  // empty lighting record takes each key's own absent value, a white light.
  const SceneDoc bare = rules_scene("()");
  EXPECT_EQ(bare.lighting.color, (std::array<float, 3>{1.0f, 0.98f, 0.92f}));
  const SceneDoc empty_light = rules_scene("(lighting: ())");
  EXPECT_EQ(empty_light.lighting.color, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  LightDoc recoloured = empty_light.lighting;
  // Copying the one differing member lets the whole-record comparison cover every other lighting
  // value, without listing them here.
  recoloured.color = bare.lighting.color;
  EXPECT_EQ(recoloured, bare.lighting);  // the two differ in colour alone

  const LightDoc fog = rules_scene("(lighting: (fog: true, fog_start: 45.0))").lighting;
  EXPECT_TRUE(fog.fog);
  EXPECT_EQ(fog.fog_start, 45.0f);
  // `fog_end` was not written, so giving one fog distance leaves the other at its absent value.
  EXPECT_EQ(fog.fog_end, 200.0f);

  // Values are stored as written, whatever their range.
  const LightDoc steps = rules_scene("(lighting: (shadow_steps: 1000, refraction_layers: 0))").lighting;
  EXPECT_EQ(steps.shadow_steps, 1000u);
  EXPECT_EQ(steps.refraction_layers, 0u);

  // Unknown keys are skipped with their values, nested ones included; keys
  // match with their case.
  const SceneDoc skipped = rules_scene(
      "(version: 3, name: \"s\", lighting: (exposure: (a: [1, (2, \"x\")], b: Some({\"k\": ()})), Fog: true),"
      " extra: [[1], []], nodes: [NodeDoc(), (),])");
  EXPECT_EQ(skipped.name, "s");
  // No key inside this lighting record is recognised, so it ends up like the empty one.
  // `LightDoc{}` is thus the white light, not the lighting a scene gets when the key is missing.
  EXPECT_EQ(skipped.lighting, LightDoc{});
  // Both spellings of an empty node count, and the trailing comma adds no third one.
  EXPECT_EQ(skipped.nodes.size(), 2u);

  // The two wrong triples fail in different ways. With `(1, 2)` the reader meets the closing
  // parenthesis at column 29 and reports the length. With `(1, 2, 3, 4)` it has its three numbers
  // and the comma, then finds a fourth at column 34 where only the closing parenthesis may stand.
  check_refusals(rules_scene_error, {
      {"a node is a record in parentheses", "(nodes: [5])", "1:10: Expected opening `(` for struct `NodeDoc`"},
      {"a node may be named only NodeDoc", "(nodes: [Node()])", "1:10: Expected struct `NodeDoc` but found `Node`"},
      {"nodes are separated by commas", "(nodes: [() ()])", "1:13: Expected comma"},
      {"a key given twice fails at the second key", "(name: \"a\", name: \"b\")",
       "1:13: Unexpected duplicate field `name` in `SceneDoc`"},
      {"a lighting key given twice names LightDoc", "(lighting: (fog: true, fog: false))",
       "1:24: Unexpected duplicate field `fog` in `LightDoc`"},
      {"a triple has exactly three numbers", "(lighting: (direction: (1, 2)))",
       "1:29: Expected an array of length 3 but found 2 elements instead"},
      {"a triple of four numbers", "(lighting: (direction: (1, 2, 3, 4)))", "1:34: Expected closing `)`"},
      {"a triple is not a bracketed list", "(lighting: (direction: [1, 2, 3]))", "1:24: Expected opening `(`"},
      {"a flag is true or false", "(lighting: (fog: 1))", "1:18: Expected boolean"},
      {"a count is unsigned", "(lighting: (shadow_steps: -1))", "1:27: Expected integer"},
      {"a lighting record may be named only LightDoc", "(lighting: Light())",
       "1:12: Expected struct `LightDoc` but found `Light`"},
  });
}

TEST(NodeRecordRules, EmptyNodeTakesEveryAbsentValue) {
  const NodeDoc n = rules_read<NodeDoc>("()");
  // This equality alone would still hold if the reader and the C++ defaults changed together. The
  // lines below pin the values themselves.
  EXPECT_EQ(n, NodeDoc{});
  EXPECT_TRUE(n.name.empty());
  EXPECT_EQ(n.transform, TransformDoc{});
  EXPECT_TRUE(*n.matter == MatterDoc{});  // Empty
  EXPECT_TRUE(n.scripts.empty());
  EXPECT_TRUE(n.visible);
  EXPECT_TRUE(n.cast_shadow);
  EXPECT_FALSE(n.mesh_collider || n.disabled || n.collidable || n.trigger || n.nav_exclude);
  EXPECT_FALSE(n.material || n.rigidbody || n.attachment || n.ui_layer || n.ui || n.audio);
  EXPECT_FALSE(n.id || n.parent_id || n.parent);
  // `matter` and `extras` are reached through a dereference, so even a node read from `()` must
  // have both present.
  EXPECT_EQ(*n.extras, NodeExtrasDoc{});

  // The widest ids and positions read; the list position is 64 bits wide.
  const NodeDoc wide = rules_read<NodeDoc>("(id: Some(4294967295), parent: Some(18446744073709551615))");
  // This is 2^32 - 1, the last id that fits; the refusal table below tries the next number up.
  EXPECT_EQ(wide.id, 4294967295u);
  EXPECT_EQ(wide.parent, UINT64_MAX);
  // An empty map leaves the node equal to one where the key is absent.
  EXPECT_EQ(rules_read<NodeDoc>("(object_materials: {})"), NodeDoc{});
}

TEST(NodeRecordRules, Refusals) {
  // Wrappers count towards the position: in `(id: Some(4294967296))` the error is at column 11, on
  // the number inside `Some`. Tuples that are too short are reported at their closing parenthesis,
  // as in the three-member tint at column 19.
  check_refusals(rules_error_of<NodeDoc>, {
      {"Empty carries nothing: parentheses after it are a missing comma", "(matter: Empty())",
       "1:15: Expected comma"},
      {"node kinds match with their case", "(matter: empty)",
       "1:10: Unexpected variant named `empty` in enum `MatterDoc`, " + kMatterNames},
      {"an id is 32 bits wide", "(id: Some(4294967296))", "1:11: Integer is out of bounds"},
      {"an id is unsigned", "(id: Some(-1))", "1:11: Expected integer"},
      {"sorting is a pair of a name and an order", "(sorting: Some((\"Back\")))",
       "1:23: Expected a tuple of size 2 but found one element instead"},
      {"a tint has four members", "(tint: Some((1,1,1)))",
       "1:19: Expected an array of length 4 but found 3 elements instead"},
      {"an optional value is written with Some", "(tint: (1, 1, 1, 1))", "1:8: Expected option"},
      {"a key is a plain identifier", "(name.x: 1)",
       "1:2: Found invalid std identifier `name.x`, try the raw identifier `r#name.x` instead"},
      {"the audio record may be named only AudioSource", "(audio: Some(Audio()))",
       "1:14: Expected struct `AudioSource` but found `Audio`"},
      {"a component record may carry only its own name", "(camera_2d: Some(RigidBodyDoc()))",
       "1:18: Expected struct `Camera2DDoc` but found `RigidBodyDoc`"},
      // A script entry reads as its own record inside the node.
      {"a script key given twice names ScriptDoc", "(scripts: [(kind: \"k\", kind: \"k\")])",
       "1:24: Unexpected duplicate field `kind` in `ScriptDoc`"},
      {"a script entry may be named only ScriptDoc", "(scripts: [Script()])",
       "1:12: Expected struct `ScriptDoc` but found `Script`"},
      {"a script parameter is a pair", "(scripts: [(params: [(\"a\", 1, 2)])])", "1:31: Expected closing `)`"},
  });
  // The tint text refused above for lacking `Some` is accepted once the `implicit_some` extension
  // is switched on in the first line.
  EXPECT_EQ(rules_read<NodeDoc>("#![enable(implicit_some)]\n(tint: (1, 1, 1, 1))").extras->tint,
            (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(ComponentRecordRules, TransformAndComponents) {
  // An unknown key before a known one is skipped, the known one still read.
  EXPECT_EQ(rules_read<TransformDoc>("(pivot: (1, 2), scale: (2, 2, 2))").scale, (std::array<float, 3>{2, 2, 2}));
  // The key differs from the member name by one underscore. It is skipped like any unknown key, so
  // the flag silently stays false instead of raising an error.
  EXPECT_FALSE(rules_read<RigidBodyDoc>("(push_box_only: true)").pushbox_only);
  // The unknown key holds a nested record with a list. Skipping has to consume all of it to reach
  // `mass`, and the triple after it shows that a trailing comma is allowed.
  EXPECT_EQ(rules_read<RigidBodyDoc>("(extra: (a: [1, 2]), mass: 3.0, half_extents: (1, 2, 3,))").mass, 3.0f);
  // Orbit elements are 64-bit: 0.1 is the nearest double, not a widened float.
  EXPECT_EQ(rules_read<CelestialBodyDoc>("(e: 0.1, eccentricity: 0.5)").e, 0.1);
  // A nested record reads the same with and without its own name.
  EXPECT_EQ(rules_read<NodeDoc>("(audio: Some(AudioSource(clip: \"a\")), camera_2d: Some(Camera2DDoc()))"),
            rules_read<NodeDoc>("(audio: Some((clip: \"a\")), camera_2d: Some(()))"));

  // The underscore error points to column 16, where the float starts, although the underscore
  // itself is at column 17.
  check_refusals(rules_error_of<TransformDoc>, {
      {"a scale is a triple, not one number", "(scale: 2.0)", "1:9: Expected opening `(`"},
      {"a float has no digit separators", "(translation: (1_000.0, 0, 0))", "1:16: Unexpected underscore in float"},
  });
  // Numbers are not converted to flags: the first lock fails at its `1`. The repeated flag fails
  // at the second key, before its value matters.
  check_refusals(rules_error_of<RigidBodyDoc>, {
      {"body modes match with their case", "(mode: Sleeping)",
       "1:8: Unexpected variant named `Sleeping` in enum `BodyModeDoc`, expected one of `Dynamic`, `Kinematic`, "
       "`Static` instead"},
      {"axis locks are flags", "(lock_pos: (1, 0, 0))", "1:13: Expected boolean"},
      {"a flag given twice", "(gravity: false, gravity: true)",
       "1:18: Unexpected duplicate field `gravity` in `RigidBodyDoc`"},
  });
  // `(1.0)` is taken as the start of a pair, not as a number in brackets, so the error comes at
  // the closing parenthesis in column 17.
  check_refusals(rules_error_of<Camera2DDoc>, {
      {"a dead zone is a pair, not one parenthesised number", "(dead_zone: (1.0))",
       "1:17: Expected a tuple of size 2 but found one element instead"},
  });
  // This reads as an array, so the message says "array of length 3" where the dead zone says
  // "tuple of size 2".
  check_refusals(rules_error_of<CelestialBodyDoc>, {
      {"a star colour has three members", "(star_color: (1, 1))",
       "1:19: Expected an array of length 3 but found 2 elements instead"},
  });
}

TEST(TexSettingRules, FilterNamesAndAbsentValues) {
  EXPECT_EQ(rules_read<TexSetting>("()"), TexSetting{});
  // The record name is optional here too, as the unnamed `()` above shows.
  EXPECT_EQ(rules_read<TexSetting>("TexSetting(filter: SmoothMipmaps)").filter,
            vexmora_core::texture::FilterMode::SmoothMipmaps);
  check_refusals(rules_error_of<TexSetting>, {
      {"filter modes match with their case", "(filter: smooth)",
       "1:10: Unexpected variant named `smooth` in enum `FilterMode`, expected one of `Pixelated`, `Smooth`, "
       "`SmoothMipmaps` instead"},
  });
}

}  // namespace record_rules_test
