/*
 * Tests for reading scene text and files into SceneDoc values and for the errors that come back.
 * Most cases go through read_scene_text, which also fills in a bare Terrain before parsing; the
 * file test goes through parse_scene, which adds file and UTF-8 failures. The helpers wrap a node
 * fragment in a one-node scene or turn a result into its error text, so tables of input and
 * expected text can drive the checks. Two tests guard cost instead of meaning: heap bytes for each
 * plain node, and the bound on the node list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes the program holds.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "vexmora_scene/scene.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_scene;
namespace fs = std::filesystem;

namespace {
// A text that reads without error gives "(read)", so a table of errors can also hold a row that
// must succeed, as the first row of NodeErrors does.
std::string scene_error(std::string_view text) {
  auto r = read_scene_text(text);
  return r ? std::string("(read)") : r.error().to_string();
}

// Bytes the program holds on the heap now.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Large blocks may be mapped on their own and are then counted in hblkhd, not uordblks. A list
  // of thousands of nodes is such a block, so leaving out either term could hide it.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Uses EXPECT because ASSERT needs a function returning void. After a failure it returns a default
// node, so the caller's later checks still run and may fail as well.
NodeDoc one_node(std::string_view node_text) {
  auto scene = read_scene_text("(nodes: [" + std::string(node_text) + "])");
  EXPECT_TRUE(scene) << node_text << " -> " << scene.error().to_string();
  if (!scene || scene->nodes.size() != 1) return {};
  return scene->nodes[0];
}
}  // namespace

TEST(Scene, RecordDefaultsAndErrors) {
  // The struct name is optional and comments may stand around the record. In the last text `Name`
  // is not the key `name`: it is skipped as unknown, and the result is still a default scene.
  for (std::string_view text : {"()", "SceneDoc()", "  // a comment\n SceneDoc ( ) /* trailing */ \n", "(Name: \"x\")"}) {
    auto scene = read_scene_text(text);
    ASSERT_TRUE(scene) << text << " -> " << scene.error().to_string();
    EXPECT_EQ(*scene, SceneDoc{}) << text;
    EXPECT_EQ(scene->lighting, default_render_settings());
  }
  // A missing lighting key and an empty lighting record differ. The first gives
  // default_render_settings(), the second gives LightDoc's own field values, and the colours of
  // the two are not the same.
  auto lit = read_scene_text("(name: \"Level\", lighting: LightDoc())");
  ASSERT_TRUE(lit);
  EXPECT_EQ(lit->name, "Level");
  EXPECT_EQ(lit->lighting, LightDoc{});  // the per-key values: a white key light
  EXPECT_NE(lit->lighting.color, default_render_settings().color);

  auto two = read_scene_text("(nodes: [NodeDoc(), ()])");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->nodes.size(), 2u);
  EXPECT_EQ(two->nodes[0], NodeDoc{});
  EXPECT_EQ(two->nodes[1], NodeDoc{});

  // The second string need only occur somewhere in the error. `Scene()` stands twice so that both
  // the expected and the found name are looked for. In `() ()` the second record opens at the
  // fourth character, hence 1:4.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "scene parse error: 1:1: Expected opening `(` for struct `SceneDoc`"},
      {"Scene()", "`SceneDoc`"},
      {"Scene()", "`Scene`"},
      {"(name: \"a\", name: \"a\")", "Unexpected duplicate field `name` in `SceneDoc`"},
      {"() ()", "scene parse error: 1:4: Non-whitespace trailing characters"},
      {"(nodes: [Node()])", "`NodeDoc`"},
      {"(lighting: (intensity: 1, intensity: 2))", "`intensity` in `LightDoc`"},
  };
  for (const auto& [text, want] : cases) {
    const std::string got = scene_error(text);
    EXPECT_NE(got.find(want), std::string::npos) << text << " -> " << got;
  }
}

TEST(Scene, BareTerrainRewrite) {
  // The rewrite works on characters, not on parsed structure: it changes text inside a string and
  // splits `TerrainX`. Just an opening parenthesis directly after the word stops it, so one after
  // a space does not. Wide and no-break spaces count as space after the colon, and a failed match
  // at the first `matter:` must not swallow the second.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"matter: Terrain,", "matter: Terrain(id: 0),"},
      {"matter:Terrain", "matter:Terrain(id: 0)"},
      {"matter:\r\n    Terrain\n", "matter:\r\n    Terrain(id: 0)\n"},
      {"matter:\xE2\x80\x83\xC2\xA0Terrain", "matter:\xE2\x80\x83\xC2\xA0Terrain(id: 0)"},
      {"matter: Terrain(id: 4, collision: true)", "matter: Terrain(id: 4, collision: true)"},
      {"matter: Terrain (id: 4)", "matter: Terrain(id: 0) (id: 4)"},
      {"name: \"matter: Terrain\"", "name: \"matter: Terrain(id: 0)\""},
      {"matter: TerrainX", "matter: Terrain(id: 0)X"},
      {"matter: Terrai", "matter: Terrai"},
      {"matter:matter: Terrain", "matter:matter: Terrain(id: 0)"},
      {"matter: Empty, matter: Terrain", "matter: Empty, matter: Terrain(id: 0)"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_bare_terrain(in), out) << in;
  // The key found wherever it stands in a long text, among near misses
  // ("m" and ":" sixteen and six bytes apart, "matter" without its colon),
  // in each of the first blocks of sixteen places and the tail past them.
  for (std::size_t at = 0; at < 80; ++at) {
    // The fixed part is 26 bytes long, so the real key starts at offsets 26 to 105. Those 80
    // starts meet each remainder modulo sixteen five times.
    const std::string lead = std::string(at, 'm') + "mattemmmmmm: matter matte:";
    const std::string tail = ", name: \"mmmmmm:mmmmmmmmmmmmmmmm:\"";
    EXPECT_EQ(rewrite_bare_terrain(lead + "matter: Terrain" + tail), lead + "matter: Terrain(id: 0)" + tail) << at;
    // With the real key gone, the near misses alone must leave the text as it was.
    EXPECT_EQ(rewrite_bare_terrain(lead + tail), lead + tail) << at;
  }
}

TEST(Scene, NodesReadDeepWithPositions) {
  // The trailing commas are allowed, and the bare Terrain reads because the text is rewritten to
  // `Terrain(id: 0)` first.
  auto scene = read_scene_text("(\n  nodes: [\n    (name: \"ground\", matter: Terrain,),\n  ],\n)");
  ASSERT_TRUE(scene) << scene.error().to_string();
  ASSERT_EQ(scene->nodes.size(), 1u);
  const auto* terrain = scene->nodes[0].matter->as<matter_doc::Terrain>();
  ASSERT_NE(terrain, nullptr);
  EXPECT_EQ(terrain->id, 0u);

  // An error deep in a node names its line and column in the text read.
  EXPECT_EQ(scene_error("(\n  nodes: [\n    (),\n    (\n      tint: Some((1.0, 0.5, 0.5)),\n    ),\n  ],\n)"),
            "scene parse error: 5:32: Expected an array of length 4 but found 3 elements instead");
  // Columns after a rewritten terrain are those of the rewritten text: 7 more than in the file.
  EXPECT_EQ(scene_error("(nodes: [(matter: Terrain, x: ]) ])"), "scene parse error: 1:38: Unexpected byte ']'")
      << "the column counts the inserted text";
}

TEST(Scene, NodeDefaultsAndValueForms) {
  const NodeDoc empty = one_node("()");
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.transform, TransformDoc{});
  // A node without a matter key holds the Empty variant, so the pointer from as<Empty>() is not
  // null.
  EXPECT_NE(empty.matter->as<matter_doc::Empty>(), nullptr);
  EXPECT_TRUE(empty.scripts.empty() && empty.extras->object_materials.empty() && empty.extras->tags.empty() &&
              empty.extras->light_layers.empty());
  EXPECT_FALSE(empty.material || empty.extras->tint || empty.id || empty.parent || empty.ui || empty.audio ||
               empty.extras->layer);
  EXPECT_TRUE(empty.visible && empty.cast_shadow);
  EXPECT_FALSE(empty.mesh_collider || empty.disabled || empty.collidable || empty.trigger || empty.nav_exclude);
  // Writing a default value out gives a node equal to one that leaves the key out.
  EXPECT_EQ(one_node("(visible: true)"), empty);
  // An unknown key is skipped together with its whole tuple value, and the key after it is still
  // read.
  EXPECT_EQ(one_node("(colour: (1, 2, 3), name: \"n\")").name, "n");

  // The values sit at the edges of their types: id takes the largest 32-bit number, and parent
  // takes one more, which needs a wider type. The text also repeats a map key and leaves fields of
  // nested records unwritten.
  const NodeDoc n = one_node(
      "(id: Some(4294967295), parent: Some(4294967296), sorting: Some((\"fg\", -3)), parallax: Some((1.0, 1.0)),"
      " lit_2d: Some(\"FLAT\"), cast_shadow: false, tags: [\"a\", \"b\"],"
      " object_materials: {\"Torso#2\": (), \"Clothing\": (), \"Torso#2\": (roughness: 0.25)},"
      " scripts: [ScriptDoc(kind: \"player\", params: [(\"speed\", 2)], refs: [(\"target\", \"Door\")]), ()],"
      " ui: Some((group: \"g\")), ui_layer: Some((design_height: 720, z: 0)), audio: Some(AudioSource(clip: \"a.ogg\")))");
  EXPECT_EQ(n.id, 4294967295u);
  EXPECT_EQ(n.parent, 4294967296u);
  EXPECT_EQ(n.extras->sorting, (std::pair<std::string, std::int32_t>{"fg", -3}));
  EXPECT_EQ(n.extras->parallax, (std::pair<float, float>{1.0f, 1.0f}));
  EXPECT_EQ(n.extras->lit_2d, "FLAT");
  EXPECT_FALSE(n.cast_shadow);
  // Three entries were written but `Torso#2` came twice. A repeated map key replaces the earlier
  // value, giving roughness 0.25, while a repeated record field is an error.
  ASSERT_EQ(n.extras->object_materials.size(), 2u);
  // The map is ordered by key, so `Clothing` comes first although it was written second.
  EXPECT_EQ(n.extras->object_materials.begin()->first, "Clothing");
  EXPECT_EQ(n.extras->object_materials.at("Torso#2").roughness, 0.25f);
  ASSERT_EQ(n.scripts.size(), 2u);
  EXPECT_EQ(n.scripts[0].kind, "player");
  // The script text does not mention enabled, so this is the default.
  EXPECT_TRUE(n.scripts[0].enabled);
  // The text holds the integer 2; a float field accepts it.
  EXPECT_EQ(n.scripts[0].params[0].second, 2.0f);
  EXPECT_EQ(n.scripts[0].refs[0].second, "Door");
  ASSERT_TRUE(n.ui);
  EXPECT_EQ(n.ui->group, "g");
  ASSERT_TRUE(n.audio);
  EXPECT_EQ(n.audio->clip, "a.ogg");

  // With this extension on, an optional value may stand without `Some`. The same tint without the
  // header line fails with "Expected option" in NodeErrors.
  auto implicit = read_scene_text("#![enable(implicit_some)]\n(nodes: [(tint: (1.0, 0.5, 0.5, 1.0))])");
  ASSERT_TRUE(implicit) << implicit.error().to_string();
  EXPECT_EQ(implicit->nodes[0].extras->tint, (std::array<float, 4>{1.0f, 0.5f, 0.5f, 1.0f}));
}

TEST(Scene, NodeErrors) {
  // Each row is one node, matched by part of its error. The integer rows go one past the limit:
  // 4294967296 for an unsigned and 2147483648 for a signed 32-bit field. A pair written with one
  // element is refused by its size, and a fifth tint value is met where the closing parenthesis
  // should be.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(matter: Empty)", "(read)"},
      {"(matter: Mesh)", "Expected opening `(`"},
      {"(matter: Cube)", "Unexpected variant named `Cube` in enum `MatterDoc`, expected one of `Primitive`, `Blob`, "
                         "`Mesh`, `Empty`, `Terrain`, `MapMesh`, `Camera`, `PointLight`, `GravityVolume`, "
                         "`WaterVolume`, `FieldShape`, `Tilemap`, `SpriteBatch`, `Sprite`, `Skybox`, `PostProcess`, "
                         "`LightProbes`, `NavMesh`, `NavLink`, `NavArea`, `ReflectionProbe` instead"},
      {"(tint: (1.0, 0.5, 0.5, 1.0))", "Expected option"},
      {"(tint: Some((1.0, 0.5, 0.5, 1.0, 1.0)))", "Expected closing `)`"},
      {"(id: Some(4294967296))", "Integer is out of bounds"},
      {"(parent_id: Some(-1))", "Expected integer"},
      {"(sorting: Some((\"fg\", 2147483648)))", "Integer is out of bounds"},
      {"(sorting: Some((\"fg\")))", "Expected a tuple of size 2 but found one element instead"},
      {"(parallax: Some((1.0)))", "a tuple of size 2"},
      {"(scripts: [(kind: \"a\", kind: \"a\")])", "Unexpected duplicate field `kind` in `ScriptDoc`"},
      {"(scripts: [(strs: [(\"a\")])])", "a tuple of size 2"},
      {"(visible: true, visible: true)", "Unexpected duplicate field `visible` in `NodeDoc`"},
      {"(name: \"a\" tags: [])", "Expected comma"},
  };
  for (const auto& [node, want] : cases) {
    const std::string got = scene_error("(nodes: [" + std::string(node) + "])");
    EXPECT_NE(got.find(want), std::string::npos) << node << " -> " << got;
  }
}

TEST(Scene, DocumentsCopyDeep) {
  auto scene = read_scene_text(
      "(name: \"s\", nodes: [(name: \"a\", tags: [\"x\"], scripts: [(kind: \"k\", strs: [(\"a\", \"b\")])],"
      " material: Some(()), object_materials: {\"m\": ()}, ui: Some((shader_params: {\"a\": (1, 2, 3, 4)})), id: Some(3))])");
  ASSERT_TRUE(scene) << scene.error().to_string();
  // The copy is changed at several depths below: in the extras, in a script's string pairs and in
  // the optional ui. Any storage still shared between the two documents would show up in the
  // original.
  SceneDoc copy = *scene;
  EXPECT_EQ(copy, *scene);
  // The extras are read through `->` and changed through edit(), which must not let the write
  // reach the document copied from.
  copy.nodes[0].extras.edit().tags.push_back("y");
  copy.nodes[0].scripts[0].strs[0].second = "changed";
  copy.nodes[0].extras.edit().object_materials.clear();
  copy.nodes[0].ui->shader_params.clear();
  EXPECT_EQ(scene->nodes[0].extras->tags.size(), 1u);
  EXPECT_EQ(scene->nodes[0].scripts[0].strs[0].second, "b");
  EXPECT_EQ(scene->nodes[0].extras->object_materials.size(), 1u);
  EXPECT_EQ(scene->nodes[0].ui->shader_params.size(), 1u);
  EXPECT_EQ(scene->nodes[0].id, 3u);

  // A node that was never given any extras must also copy and compare equal.
  const NodeDoc plain;
  NodeDoc plain_copy = plain;
  EXPECT_EQ(plain_copy, plain);
}

// A document of many plain nodes holds each in a few hundred bytes: the
// node record itself in the list and nothing on the heap, whichever way the
// plain node is written.
TEST(Scene, PlainNodesStaySmall) {
  // With this many nodes, one-off allocations hardly weigh in the average. The limit of 256 bytes
  // a node comes to 5,120,000 bytes for the list.
  constexpr std::size_t kNodes = 20000;
  // The writer's own output for a default node, on one line, so the reader meets the defaults as
  // explicit values.
  const std::string written = ron::to_string(NodeDoc{}, ron::WriterConfig{.pretty = false});
  // The last two rows write extras fields with their default values. Allocating extras because a
  // key is present, and not because its value differs, would raise the count here.
  const std::pair<std::string_view, std::string> cases[] = {
      {"bare", "()"},
      {"named", "(name: \"crate 12345\")"},
      {"every field written", written},
      {"defaults spelled out", "(matter: Empty, tags: [], object_materials: {}, tint: None, light_layers: [],"
                               " visible: true, parallax: None, layer: None)"},
  };
  for (const auto& [label, node] : cases) {
    std::string text = "(nodes: [";
    for (std::size_t i = 0; i < kNodes; ++i) text += node + ",";
    text += "])";
    // Taken after the text is built. The text lives until the second reading, so it is in both and
    // cancels out.
    const std::size_t before = heap_in_use();
    auto scene = read_scene_text(text);
    ASSERT_TRUE(scene) << label << " -> " << scene.error().to_string();
    ASSERT_EQ(scene->nodes.size(), kNodes);
    // The scene is still alive here, so the difference includes any spare capacity of its node
    // list.
    const std::size_t per_node = (heap_in_use() - before) / kNodes;
    EXPECT_LE(per_node, 256u) << label << ": " << per_node << " bytes a node";
  }
}

// A list of more nodes than a scene may hold stops at the first one past
// the bound, whatever the text's size.
TEST(Scene, NodeListsStopAtTheirBound) {
  // The limit itself must still read; one more must fail.
  for (const std::size_t n : {kNodeListLimit, kNodeListLimit + 1}) {
    std::string text = "(nodes: [";
    // Each node is 11 characters with its comma, so 12 a node is enough to avoid regrowing the
    // string.
    text.reserve(n * 12);
    for (std::size_t i = 0; i < n; ++i) text += "(name: \"\"),";
    auto scene = read_scene_text(text + "])");
    if (n == kNodeListLimit) {
      ASSERT_TRUE(scene) << scene.error().to_string();
      EXPECT_EQ(scene->nodes.size(), n);
    } else {
      ASSERT_FALSE(scene);
      // The opening `(nodes: [` takes 9 columns and 100000 nodes take 1100000, so the first node
      // past the bound starts at column 1100010.
      EXPECT_EQ(scene.error().to_string(), "scene parse error: 1:1100010: the list holds more than the 100000 nodes a scene may hold");
    }
  }
}

TEST(Scene, FilesAreReadAsUtf8) {
  const fs::path dir = fs::path(testing::TempDir()) / "scene_file_test";
  // A run that stopped at a failed ASSERT never reaches the removal at the end, so leftovers are
  // cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is handed to the parser.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  auto ok = parse_scene(write("ok.ron", "(name: \"caf\xC3\xA9\", nodes: [(matter: Terrain)])"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->name, "caf\xC3\xA9");

  // The byte C3 opens a two-byte sequence, but a quote follows. Eight bytes stand before it, so
  // the bad one has index 8. This is an Io error, not a Parse error, since decoding fails before
  // there is text to parse.
  auto bad = parse_scene(write("bad.ron", "(name: \"\xC3\")"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DocFileError::Kind::Io);
  EXPECT_EQ(bad.error().io_kind, "invalid data");
  EXPECT_NE(bad.error().to_string().find("scene io error: "), std::string::npos);
  EXPECT_NE(bad.error().to_string().find("index 8"), std::string::npos) << bad.error().to_string();

  auto missing = parse_scene(dir / "missing.ron");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DocFileError::Kind::Io);
  EXPECT_EQ(missing.error().io_kind, "not found");

  // An empty file is read successfully and fails only in the parser, at its first position.
  auto empty = parse_scene(write("empty.ron", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, DocFileError::Kind::Parse);
  EXPECT_EQ(empty.error().parse.position, (ron::Position{1, 1}));
  fs::remove_all(dir);
}

TEST(Scene, ErrorTexts) {
  ron::Error at_place{.kind = ron::ErrorKind::ExpectedComma, .message = "Expected comma", .position = {3, 9}};
  // Position 0:0 stands for no position, and the text then leaves the line and column out.
  ron::Error nowhere{.kind = ron::ErrorKind::Message, .message = "no position", .position = {0, 0}};
  EXPECT_EQ(DocFileError::parse_error(at_place).to_string(), "scene parse error: 3:9: Expected comma");
  EXPECT_EQ(DocFileError::parse_error(nowhere).to_string(), "scene parse error: no position");
  // The text shows the detail, not the kind: "not found" can be read from io_kind alone.
  EXPECT_EQ(DocFileError::io("not found", "No such file or directory").to_string(),
            "scene io error: No such file or directory");
  EXPECT_EQ(DocFileError::write("out of space").to_string(), "scene write error: out of space");
}
