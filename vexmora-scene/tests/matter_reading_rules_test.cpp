// The reading rules of materials, tilings, sound sources, node kinds, map
// geometry, the 3-vector and the store settings, one table per record: each
// row names the rule it checks, the text read and the outcome ("ok" or the
// whole "line:column: message"). Values that the outcome cannot show are
// checked after the tables.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/project_config.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace matter_reading_rules_test {

using namespace vexmora_scene;
namespace d = vexmora_scene::matter_doc;
namespace audio = vexmora_audio::source;
using vexmora_core::math::Vec3;

// T cannot be deduced from the argument, so it is named where the function's address is taken.
// Each instance then has the same plain signature, which lets readers of unrelated records sit
// side by side in one table. The error goes through to_string(), so a row pins the position and
// the wording together.
template <class T>
std::string outcome_of(std::string_view text) {
  auto r = ron::from_str<T>(text);
  return r ? std::string("ok") : r.error().to_string();
}

// Same signature and same "ok" convention as outcome_of, but the text goes through
// read_project_config_text, so these rows exercise the project file reader's own entry point and
// not a direct ron::from_str call.
std::string project_outcome(std::string_view text) {
  auto r = read_project_config_text(text);
  return r ? std::string("ok") : r.error().to_string();
}

// Rows are filled by position, so the member order is part of how the tables are written. text and
// expected have the same type: a row with the two swapped still compiles and shows up only as a
// failing comparison.
struct Row {
  const char* rule;
  // A plain function pointer, so one table can mix record types, as the tiling and material rows
  // do. Anything stored here has to turn both success and failure into a string.
  std::string (*read)(std::string_view);
  std::string text;
  // Compared as a whole string. The texts in these tables are single lines, so the expected errors
  // start with "1:" and the number after it is a column counted from 1.
  std::string expected;
};

// Takes a braced list, whose strings live until the call ends; that is long enough for the views
// handed to the readers.
void check_rows(std::initializer_list<Row> rows) {
  // EXPECT_EQ does not stop the loop, so one run reports all the broken rows. A failure is located
  // at this line and not at the row, which is why the rule and the text are streamed: they are
  // what identifies the row.
  for (const auto& row : rows) EXPECT_EQ(row.read(row.text), row.expected) << row.rule << "\n  " << row.text;
}

// For texts that are meant to be readable. A failed read marks the test as failed but still hands
// back a T, so callers can go on without a check of their own; T therefore has to be default
// constructible.
template <class T>
T read_value(std::string_view text) {
  auto r = ron::from_str<T>(text);
  // EXPECT is used because gtest's fatal ASSERT macros return without a value and cannot be used
  // in a function that returns T. The error is asked for only when r holds no value.
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  // After a failed read the caller gets a T{}, so later mismatches in the same test may be mere
  // consequences; the message that carries the text and the reader's error is the one to start
  // from.
  return r ? *r : T{};
}

// Fixing the template argument here gives the rows a short name for the reader. Further pairs and
// single constants like this stand before the tests that use them.
constexpr auto kMaterial = &outcome_of<MaterialDoc>;
constexpr auto kTiling = &outcome_of<TilingDoc>;

// Tilings and materials share a table because a material's tiling maps hold the same TilingDoc
// values that the first rows read on their own.
TEST(MatterReadingRules, MaterialAndTiling) {
  // Columns tell where the reader gives up. A missing field is reported at the closing
  // parenthesis, once no more keys can come: in "Uv(offset: (0,0), rotation: 0)" that is column
  // 30. A duplicate is reported where the second key starts: in "Triplanar(scale: 1, scale: 2)"
  // that is column 21. A fifth shader number is reported at the number itself, column 36.
  // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold.
  check_rows({
      {"a tiling reports its first missing field in declared order", kTiling,
       "Uv(offset: (0,0), rotation: 0)", "1:30: Unexpected missing field `count` in `Uv`"},
      {"a tiling holding only its rotation still names count", kTiling, "Uv(rotation: 0)",
       "1:15: Unexpected missing field `count` in `Uv`"},
      {"a tiling key given twice fails at the second, before its value", kTiling,
       "Triplanar(scale: 1, scale: 2)", "1:21: Unexpected duplicate field `scale` in `Triplanar`"},
      {"tiling variant names keep their case", kTiling, "uv",
       "1:1: Unexpected variant named `uv` in enum `TilingDoc`, expected either `Uv` or `Triplanar` instead"},
      {"tiling variant names keep their case", kTiling, "triplanar(scale: 1, blend: 4)",
       "1:1: Unexpected variant named `triplanar` in enum `TilingDoc`, expected either `Uv` or `Triplanar` "
       "instead"},
      {"a scale key inside Uv is an unknown key and skipped", kTiling,
       "Uv(rotation: 0.25, offset: (0.5, 0), count: (2, 2), scale: 3,)", "ok"},
      {"an unknown key inside Triplanar is skipped", kTiling, "Triplanar(scale: 1, blend: 4, sharpness: [2])",
       "ok"},
      {"a count is a pair, not one number", kTiling, "Uv(count: 2, offset: (0, 0), rotation: 0)",
       "1:11: Expected opening `(`"},
      {"a rotation is one number, not a pair", kTiling, "Uv(count: (1, 1), offset: (0, 0), rotation: (1, 2))",
       "1:45: Expected float"},
      {"a positional tiling without keys is refused", kTiling, "Uv((1, 1), (0, 0), 0)",
       "1:4: Expected identifier"},
      {"shading names keep their case and list the accepted ones", kMaterial, "(shading: physical)",
       "1:11: Unexpected variant named `physical` in enum `ShadingDoc`, expected either `Classic` or "
       "`Physical` "
       "instead"},
      {"the retro record is refused under another name", kMaterial, "(retro: Retro(jitter: 1))",
       "1:9: Expected struct `RetroDoc` but found `Retro`"},
      {"a retro key given twice names the retro record", kMaterial, "(retro: (jitter: 1, jitter: 2))",
       "1:21: Unexpected duplicate field `jitter` in `RetroDoc`"},
      {"a map key given twice as a field fails at the second", kMaterial,
       "(shader_params: {}, shader_params: {})",
       "1:21: Unexpected duplicate field `shader_params` in `MaterialDoc`"},
      {"a sheet cell beyond 32 bits is out of bounds", kMaterial, "(cell: 4294967296)",
       "1:8: Integer is out of bounds"},
      {"a shader parameter is exactly four numbers", kMaterial, "(shader_params: {\"a\": (1, 2, 3, 4, 5)})",
       "1:36: Expected closing `)`"},
      {"a positional material without keys is refused", kMaterial, "((1, 1, 1))", "1:2: Expected identifier"},
      {"a bare texture path in place of the record is refused", kMaterial, "\"wood.png\"",
       "1:1: Expected opening `(` for struct `MaterialDoc`"},
  });
}

TEST(MatterReadingRules, MaterialValues) {
  // The documented values of every key left out, not merely the struct's own.
  const MaterialDoc m = read_value<MaterialDoc>("()");
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas in Rgb{1, 1, 1} would otherwise split the macro's arguments.
  EXPECT_EQ(m.color, (Rgb{1, 1, 1}));
  EXPECT_EQ(m.specular, (Rgb{1, 1, 1}));
  EXPECT_EQ(m.emissive, (Rgb{0, 0, 0}));
  EXPECT_EQ(m.shininess, 16.0f);
  EXPECT_TRUE(m.fog);
  EXPECT_FALSE(m.unlit);
  EXPECT_EQ(m.ambient, 1.0f);
  EXPECT_EQ(m.alpha, 1.0f);
  EXPECT_EQ(m.normal_strength, 1.0f);
  EXPECT_EQ(m.roughness, 0.5f);
  EXPECT_EQ(m.occlusion_strength, 1.0f);
  EXPECT_EQ(m.reflectivity, 1.0f);
  EXPECT_EQ(m.ior, 1.5f);
  EXPECT_EQ(m.thickness, 0.5f);
  EXPECT_EQ(m.shading, ShadingDoc::Classic);
  // Equality with RetroDoc{} shows only that the reader and the struct agree. The two checks that
  // follow pin the actual values, so a changed default in the struct is noticed as well.
  EXPECT_EQ(m.retro, RetroDoc{});
  EXPECT_EQ(m.retro.jitter, 0.0f);
  EXPECT_TRUE(!m.retro.affine_uv && !m.retro.vertex_lit && !m.retro.dither_alpha && !m.retro.exempt);
  // No tiling at all is different from a tiling with default values: the field is empty when its
  // key is left out, and so are the three maps.
  EXPECT_TRUE(!m.tiling && m.shader_params.empty() && m.shader_textures.empty() && m.shader_tiling.empty());
  // One sum stands for three zero defaults. If one of them changes, the failure shows the total
  // and not which field moved.
  EXPECT_EQ(m.sheet_cols + m.sheet_rows + m.cell, 0u);

  // A red colour alone keeps fog on; a retro record with or without its name.
  EXPECT_TRUE(read_value<MaterialDoc>("(color: (1, 0, 0))").fog);
  // The unnamed form is the reference for the comparison with the named one. That comparison would
  // also pass if both forms lost the flag, so the flag itself is checked afterwards.
  const RetroDoc dither = read_value<MaterialDoc>("(retro: (dither_alpha: true))").retro;
  EXPECT_EQ(read_value<MaterialDoc>("(retro: RetroDoc(dither_alpha: true))").retro, dither);
  EXPECT_TRUE(dither.dither_alpha && dither.jitter == 0.0f && !dither.exempt);

  // A map key written twice keeps the later value; entries sit in byte order.
  const MaterialDoc maps = read_value<MaterialDoc>(
      "(shader_textures: {\"noise\": \"a.png\", \"noise\": \"b.png\"},"
      " shader_tiling: {\"noise\": Triplanar(scale: 1, blend: 1), \"noise\": Triplanar(scale: 2, blend: 2)},"
      " shader_params: {\"b\": (1, 1, 1, 1), \"a\": (2, 2, 2, 2), \"B\": (3, 3, 3, 3)})");
  // The size check is fatal because at() throws when the key is missing. A size of 1 also shows
  // that the two "noise" entries became one, in contrast to a record key given twice, which is an
  // error.
  ASSERT_EQ(maps.shader_textures.size(), 1u);
  EXPECT_EQ(maps.shader_textures.at("noise"), "b.png");
  ASSERT_EQ(maps.shader_tiling.size(), 1u);
  // Both numbers are 2, so the later entry replaced the earlier one as a whole.
  EXPECT_EQ(maps.shader_tiling.at("noise"), TilingDoc(TriplanarTilingDoc{2, 2}));
  // Joining the names in iteration order makes the map's ordering visible as one string. The text
  // lists b, a, B; capital letters come before small ones in byte order, hence "Bab".
  std::string order;
  for (const auto& [name, value] : maps.shader_params) order += name;
  EXPECT_EQ(order, "Bab");

  // Nothing ties the fields together, and nothing is clamped.
  const MaterialDoc loose = read_value<MaterialDoc>("(cell: 7, alpha: 2, shininess: -1, ior: 0)");
  // The cell stays 7 although sheet_cols and sheet_rows were left out and are 0, so code that uses
  // the cell cannot rely on the reader having compared it with the sheet size.
  EXPECT_EQ(loose.cell, 7u);
  EXPECT_EQ(loose.alpha, 2.0f);
  EXPECT_EQ(loose.shininess, -1.0f);
  EXPECT_EQ(loose.ior, 0.0f);
}

// The alias audio refers to a namespace outside vexmora_scene; its record goes through the same
// ron::from_str and is expected to word its errors in the same way.
constexpr auto kAudio = &outcome_of<audio::AudioSource>;

TEST(MatterReadingRules, AudioSource) {
  // The aux send rows show that a missing field is reported where the inner record closes, not at
  // the end of the text. In "(params: (sends: [(level: 1)]))" the entry opens at column 19 and
  // closes at column 28, and 28 is what is reported.
  check_rows({
      {"play modes keep their case and list the accepted ones", kAudio, "(params: (mode: flat))",
       "1:17: Unexpected variant named `flat` in enum `SpatialMode`, expected one of `Spatial`, `Distance`, "
       "`Flat` instead"},
      {"an aux send needs its track, reported before its level", kAudio, "(params: (sends: [(level: 1)]))",
       "1:28: Unexpected missing field `track` in `AuxSend`"},
      {"an empty aux send names its track", kAudio, "(params: (sends: [()]))",
       "1:20: Unexpected missing field `track` in `AuxSend`"},
      {"an aux send needs its level", kAudio, "(params: (sends: [(track: \"a\")]))",
       "1:30: Unexpected missing field `level` in `AuxSend`"},
      {"a positional aux send is refused", kAudio, "(params: (sends: [(\"a\", 1)]))",
       "1:20: Expected identifier"},
      {"the play parameters are refused under another name", kAudio, "(params: Params())",
       "1:10: Expected struct `PlayParams` but found `Params`"},
      {"params given twice fails at the second", kAudio, "(params: (), params: ())",
       "1:14: Unexpected duplicate field `params` in `AudioSource`"},
      {"sends given twice fails at the second", kAudio, "(params: (sends: [], sends: []))",
       "1:22: Unexpected duplicate field `sends` in `PlayParams`"},
      {"unknown play keys such as loop and gain_db are skipped", kAudio,
       "(params: (loop: true, gain_db: -3, end: Loop))", "ok"},
      {"a bare clip path in place of the record is refused", kAudio, "\"hit.ogg\"",
       "1:1: Expected opening `(` for struct `AudioSource`"},
  });

  // The remaining checks go from a record with one outer key to a params record with one inner
  // key, to show that leaving keys out at either level falls back to defaults.
  const auto clip_only = read_value<audio::AudioSource>("(clip: \"sfx/hit.ogg\")");
  EXPECT_TRUE(clip_only.play_on_start);
  EXPECT_EQ(clip_only.params, audio::PlayParams{});
  EXPECT_FALSE(read_value<audio::AudioSource>("(play_on_start: false)").play_on_start);
  const auto half = read_value<audio::AudioSource>("(params: (volume: 0.5))").params;
  // Starting from a default PlayParams and changing one field makes the comparison cover the whole
  // record: volume has to be taken over and nothing else may move.
  audio::PlayParams want;
  want.volume = 0.5f;
  EXPECT_EQ(half, want);
  // want gets its defaults from the same struct as the value read, so a changed default would pass
  // the comparison above. These literals hold the distances and the falloff in place.
  EXPECT_EQ(half.min_distance, 2.0f);
  EXPECT_EQ(half.max_distance, 50.0f);
  EXPECT_EQ(half.falloff, audio::Falloff::Inverse);
}

constexpr auto kMatter = &outcome_of<MatterDoc>;

// One variant type covers all node kinds, so each text starts with the kind's name, and field
// errors name that kind or the inner record, such as `Rect` or `SpotDoc`.
TEST(MatterReadingRules, NodeKinds) {
  // Tuples fail differently by length. With too many numbers the reader wants the closing
  // parenthesis and stops at the first extra one: column 41 for the fourth colour number. With too
  // few it reaches the parenthesis and reports the count found there: column 28 for the two-number
  // water tint. A negative number for an unsigned field gives "Expected integer", while one that
  // is too large gives "out of bounds".
  check_rows({
      {"a bare variant name takes no parentheses", kMatter, "Primitive(shape: Cube(), color: (1, 1, 1))",
       "1:22: Expected comma"},
      {"a colour is exactly three numbers", kMatter, "Primitive(shape: Cube, color: (1, 1, 1, 1))",
       "1:41: Expected closing `)`"},
      {"an unknown key does not stand in for a required one", kMatter, "Blob(radius: 2.0)",
       "1:17: Unexpected missing field `scale` in `Blob`"},
      {"a map-mesh id beyond 32 bits is out of bounds", kMatter, "MapMesh(id: 4294967296)",
       "1:13: Integer is out of bounds"},
      {"a camera key given twice fails at the second", kMatter, "Camera(fov_y: 1.0, fov_y: 1.2)",
       "1:20: Unexpected duplicate field `fov_y` in `Camera`"},
      {"the point emitter is a bare name", kMatter, "PointLight(shape: Point())", "1:24: Expected comma"},
      {"a rectangle emitter reports width before height", kMatter, "PointLight(shape: Rect(height: 1))",
       "1:33: Unexpected missing field `width` in `Rect`"},
      {"a light colour is a tuple, not a list", kMatter, "PointLight(color: [1.0, 0.5, 0.5])",
       "1:19: Expected opening `(`"},
      {"water extents are a tuple, not a list", kMatter, "WaterVolume(half_extents: [5.0, 2.0, 5.0])",
       "1:27: Expected opening `(`"},
      {"a water tint is exactly three numbers", kMatter, "WaterVolume(tint: (0.1, 0.3))",
       "1:28: Expected an array of length 3 but found 2 elements instead"},
      {"a tileset is a plain text, not an option", kMatter, "Tilemap(tileset: None)",
       "1:18: Expected string"},
      {"tilemap sizes are unsigned", kMatter, "Tilemap(cols: -1)", "1:15: Expected integer"},
      {"shader parameter keys are quoted", kMatter, "Skybox(shader_params: {a: (1, 0, 0, 1)})",
       "1:24: Expected string"},
      {"screen shader parameter keys are quoted", kMatter,
       "PostProcess(screen_shaders: [(shader: \"crt\", params: {a: (1, 0, 0, 0)})])",
       "1:55: Expected string"},
      {"screen shader parameters are exactly four numbers", kMatter,
       "PostProcess(screen_shaders: [(shader: \"crt\", params: {\"a\": (240, 0, 0)})])",
       "1:70: Expected an array of length 4 but found 3 elements instead"},
      {"a screen shader entry is refused under another name", kMatter,
       "PostProcess(screen_shaders: [Shader(shader: \"crt\")])",
       "1:30: Expected struct `ScreenShaderDoc` but found `Shader`"},
      {"a post-process flag is a boolean", kMatter, "PostProcess(bloom: \"yes\")", "1:20: Expected boolean"},
      {"post-process counts are unsigned", kMatter, "PostProcess(motion_samples: -1)",
       "1:29: Expected integer"},
      {"navigation layers are a list", kMatter, "NavMesh(layers: \"a\")", "1:17: Expected opening `[`"},
      {"a nav-mesh key given twice fails at the second", kMatter, "NavMesh(cell_size: 0.1, cell_size: 0.2)",
       "1:25: Unexpected duplicate field `cell_size` in `NavMesh`"},
      {"probe quality is unsigned", kMatter, "LightProbes(quality: -1)", "1:22: Expected integer"},
      {"excluded probe layers are texts", kMatter, "LightProbes(exclude_layers: [1])",
       "1:30: Expected string"},
      {"probe extents are exactly three numbers", kMatter, "LightProbes(half_extents: (1, 2))",
       "1:32: Expected an array of length 3 but found 2 elements instead"},
      {"a spot needs its angle", kMatter, "PointLight(spot: Some(SpotDoc(softness: 1, cone: [1])))",
       "1:53: Unexpected missing field `angle` in `SpotDoc`"},
      {"a map-mesh id given twice fails at the second", kMatter, "MapMesh(id: 3, id: 4)",
       "1:16: Unexpected duplicate field `id` in `MapMesh`"},
      {"a light key given twice fails at the second", kMatter, "PointLight(range: 5.0, range: 6.0)",
       "1:24: Unexpected duplicate field `range` in `PointLight`"},
      {"a shape key given twice names the shape", kMatter,
       "PointLight(shape: Rect(width: 1, height: 1, width: 2))",
       "1:45: Unexpected duplicate field `width` in `Rect`"},
      {"an emitter shape is a name, not a text", kMatter, "PointLight(shape: \"Sphere\")",
       "1:19: Expected identifier"},
      {"the water tuples take no record name", kMatter, "WaterVolume(half_extents: Vec3(1, 2, 3))",
       "1:27: Expected opening `(`"},
      {"a pivot is exactly two numbers", kMatter, "Sprite(pivot: (0, 1, 0))", "1:22: Expected closing `)`"},
      {"sky shader parameters are a map", kMatter, "Skybox(shader_params: [])", "1:23: Expected opening `{`"},
      {"a field-shape key given twice fails at the second", kMatter, "FieldShape(radius: 1, radius: 2)",
       "1:23: Unexpected duplicate field `radius` in `FieldShape`"},
      {"a link end is exactly three numbers", kMatter, "NavLink(to: (1, 0, 0, 0))",
       "1:23: Expected closing `)`"},
      {"navigation layer names are quoted", kMatter, "NavMesh(layers: [Ground])", "1:18: Expected string"},
      {"a nav-area key given twice fails at the second", kMatter, "NavArea(cost: 1, cost: 2)",
       "1:18: Unexpected duplicate field `cost` in `NavArea`"},
      {"unknown keys are skipped and later keys still read", kMatter,
       "PostProcess(glow: {\"x\": [1]}, bloom: true, tonemap: 7, dof_blades: 0)", "ok"},
  });
}

TEST(MatterReadingRules, NodeKindValues) {
  // Shortens the calls below. A text that does not read is reported inside read_value, and the
  // comparison then runs against a default MatterDoc.
  auto one = [](std::string_view text) { return read_value<MatterDoc>(text); };
  // Hexadecimal is accepted for ids, 0x10 being 16, and a geo that is left out is an empty
  // optional.
  EXPECT_EQ(one("MapMesh(id: 0x10)"), MatterDoc(d::MapMesh{16, std::nullopt}));
  // An explicit 0 has to survive as 0 and must not be taken for "not given", since the default
  // mask has all 32 bits set. The kind in the text and the template argument of as have to match,
  // because the result is dereferenced directly.
  EXPECT_EQ(one("Camera(cull_mask: 0)").as<d::Camera>()->cull_mask, 0u);
  // The camera is copied out because the document returned by one() is a temporary that is gone at
  // the end of this statement.
  const auto cam = *one("Camera(ortho: true, ortho_height: 5, active: true)").as<d::Camera>();
  EXPECT_EQ(cam.target_w, 480u);
  EXPECT_EQ(cam.cull_mask, 0xFFFFFFFFu);
  EXPECT_EQ(cam.ortho_height, 5.0f);
  // `two_sided` belongs to the flat emitters; on a sphere it is an unknown key.
  EXPECT_EQ(one("PointLight(shape: Sphere(radius: 0.25, two_sided: true))").as<d::PointLight>()->shape,
            LightShapeDoc(light_shape_doc::Sphere{0.25f}));
  // lod is not a key of Mesh, so it is skipped and the result equals a mesh holding just the path.
  EXPECT_EQ(one("Mesh(asset_path: \"a.glb\", lod: 2)"), MatterDoc(d::Mesh{"a.glb"}));
  EXPECT_EQ(one("SpriteBatch(size: 2.0, scale: 3.0)"), MatterDoc(d::SpriteBatch{2.0f}));
  EXPECT_EQ(one("Tilemap(cols: 0x10)").as<d::Tilemap>()->cols, 16u);
  // Writing None has the same effect as leaving the key out.
  EXPECT_EQ(one("MapMesh(id: 3, geo: None)"), one("MapMesh(id: 3)"));
  // The unknown glow is skipped inside the nested shape as well, and two_sided falls back to false
  // when it is left out.
  EXPECT_EQ(one("PointLight(shape: Disk(radius: 1, glow: 2))").as<d::PointLight>()->shape,
            LightShapeDoc(light_shape_doc::Disk{1.0f, false}));
  // A comma after the last number is allowed, whereas a fourth number in the same place is an
  // error in the table of NodeKinds.
  EXPECT_EQ(one("NavLink(to: (1, 0, 0,))").as<d::NavLink>()->to, (Float3{1, 0, 0}));
  // A radius key changes nothing here: the result equals the probe read from empty parentheses.
  EXPECT_EQ(one("ReflectionProbe(radius: 3.0)"), one("ReflectionProbe()"));
  EXPECT_EQ(one("Sprite(PPU: 3)").as<d::Sprite>()->ppu, 0.0f);  // names keep their case
  // Shader parameters of a sky follow the same rule as those of a material: the later of two equal
  // names wins and one entry remains.
  EXPECT_EQ(
      one("Skybox(shader_params: {\"a\": (1, 2, 3, 4), \"a\": (5, 6, 7, 8)})").as<d::Skybox>()->shader_params,
      (ShaderParamsDoc{{"a", {5, 6, 7, 8}}}));

  // Each empty payload against the documented values written out in full.
  struct Case {
    const char* text;
    // The expected payloads are literals in member order and not default-constructed objects, so a
    // change to a struct's defaults makes a row fail. Adding or moving a member means going
    // through the matching literal too. Two rows, NavArea and ReflectionProbe, set one key, and
    // their other values still show the defaults.
    MatterDoc expected;
  } cases[] = {
      {"Terrain()", d::Terrain{0, TerrainCollisionDoc::Drawn}},
      {"GravityVolume()", d::GravityVolume{false, 9.81f, 10.0f}},
      {"WaterVolume()",
       d::WaterVolume{false, 10.0f, {5, 2, 5}, 1000.0f, 1.0f, 1.0f, false, {0.1f, 0.32f, 0.38f}, 28.0f}},
      {"FieldShape()", d::FieldShape{1.0f}},
      {"Tilemap()", d::Tilemap{0, 0, 1.0f, {}, ""}},
      {"SpriteBatch()", d::SpriteBatch{1.0f}},
      {"Sprite()", d::Sprite{0.0f, 1.0f, 0, false, false, {0.5f, 0.5f}}},
      {"Skybox()", d::Skybox{{0.5f, 0.5f, 0.52f}, 500.0f, std::nullopt, {1, 1, 1}, std::nullopt, {}}},
      {"LightProbes()", d::LightProbes{{8, 4, 8}, 2.0f, true, 1.0f, 1, 16, 1.0f, 0.5f, {}}},
      {"NavMesh()",
       d::NavMesh{0, {16, 8, 16}, true, {}, 0.5f, 2.0f, 45.0f, 0.75f, 0.15f, true, false, 1.5f, 2.0f, 1.0f}},
      {"NavLink()", d::NavLink{0, {0, 0, 2}, false, 2.0f, "", 0.0f, true}},
      {"NavArea(blocks: true)", d::NavArea{{4, 2, 4}, "rough", 4.0f, true, true}},
      {"ReflectionProbe(intensity: 3)", d::ReflectionProbe{{8, 4, 8}, true, 3.0f, 2.0f}},
      {"PostProcess()", d::PostProcess{true, false, 1.0f, 0.7f,  false, 0.5f, 0.7f,  AoModeDoc::ScreenSpace,
                                       0.7f, 0.5f,  0,    false, false, 0,    0.0f,  1.0f,
                                       1.0f, 0.0f,  0.0f, 0.0f,  1.0f,  1.0f, 0.0f,  0.0f,
                                       0.0f, 0.0f,  0.0f, 1.0f,  0.0f,  5.0f, 0.0f,  0.0f,
                                       0,    0.0f,  0.0f, 0,     0.0f,  0,    false, "",
                                       {}}},
  };
  // The payload's text is streamed because a failure is reported at this line for all the cases
  // alike.
  for (const auto& c : cases) EXPECT_EQ(one(c.text), c.expected) << c.text;

  // The list mixes an entry that carries its record name and a trailing comma with one that has
  // neither, so both spellings are shown to work within a single list.
  const auto post = *one("PostProcess(screen_shaders: [ScreenShaderDoc(shader: \"crt\", enabled: false,),"
                         " (shader: \"wave\", params: {\"a\": (1, 0, 0, 0), \"a\": (2, 0, 0, 0)})])")
                         .as<d::PostProcess>();
  // Fatal, because indexing a shorter vector in the next two checks would be undefined behaviour.
  ASSERT_EQ(post.screen_shaders.size(), 2u);
  EXPECT_EQ(post.screen_shaders[0], (ScreenShaderDoc{"crt", false, {}}));
  // enabled is true when left out, while the first entry shows that an explicit false is kept. The
  // repeated "a" holds the later numbers, (2, 0, 0, 0).
  EXPECT_EQ(post.screen_shaders[1], (ScreenShaderDoc{"wave", true, {{"a", {2, 0, 0, 0}}}}));
}

// This MapMesh is the geometry record with verts, faces and slots. The node kind d::MapMesh, which
// holds an id and an optional geo, is a different type.
constexpr auto kMapMesh = &outcome_of<MapMesh>;
// Messages call this record `Face`, and the next one `ShapeSpec`, not by their C++ type names. The
// names in a message are also the ones accepted in front of the parentheses.
constexpr auto kFace = &outcome_of<MapFace>;
constexpr auto kShape = &outcome_of<MapShapeSpec>;
constexpr auto kVec3 = &outcome_of<Vec3>;

TEST(MatterReadingRules, MapGeometryAndTheThreeVector) {
  // Missing fields come out one at a time in declared order: "()" names verts, and once verts is
  // there the next text names faces. The reader checks form and not meaning, so a corner index of
  // 99 in a mesh with one vertex is read without complaint, as is a face with no corners. The slot
  // limit is 16 bits: 65535 is the largest value that fits, and 65536 is refused.
  check_rows({
      {"a map mesh reports verts first", kMapMesh, "()",
       "1:2: Unexpected missing field `verts` in `MapMesh`"},
      {"then faces", kMapMesh, "(verts: [])", "1:11: Unexpected missing field `faces` in `MapMesh`"},
      {"a key in another case is unknown, so verts is still missing", kMapMesh,
       "(Verts: [], faces: [], slots: [])", "1:33: Unexpected missing field `verts` in `MapMesh`"},
      {"faces given twice fails at the second", kMapMesh, "(verts: [], faces: [], faces: [])",
       "1:24: Unexpected duplicate field `faces` in `MapMesh`"},
      {"indices and slots are not checked against the mesh", kMapMesh,
       "(verts: [(0, 0, 0)], faces: [(verts: [99], slot: 7), (verts: [])], slots: [\"a\"])", "ok"},
      {"a slot beyond 16 bits is out of bounds", kFace, "(verts: [], slot: 65536)",
       "1:19: Integer is out of bounds"},
      {"a slot is unsigned", kFace, "(verts: [], slot: -1)", "1:19: Expected integer"},
      {"a face needs its corners", kFace, "(slot: 1)", "1:9: Unexpected missing field `verts` in `Face`"},
      {"a slot given twice fails at the second", kFace, "(verts: [], slot: 1, slot: 2)",
       "1:22: Unexpected duplicate field `slot` in `Face`"},
      {"a face is refused under another name", kFace, "Polygon(verts: [])",
       "1:1: Expected struct `Face` but found `Polygon`"},
      {"the half size is a 3-vector, not another record", kShape, "(half: Size(1, 1, 1))",
       "1:8: Expected struct `Vec3` but found `Size`"},
      {"the half size has exactly three numbers", kShape, "(half: (2, 0.5))",
       "1:15: Expected a sequence of 3 f32 values but found 2 elements instead"},
      {"shape kinds keep their case and list the seven", kShape, "(kind: Cube)",
       "1:8: Unexpected variant named `Cube` in enum `ShapeKind`, expected one of `Box`, `Plane`, `Wedge`, "
       "`Cylinder`, `Sphere`, `Stairs`, `Arch` instead"},
      {"shape counts are unsigned", kShape, "(sides: -4)", "1:9: Expected integer"},
      {"a shape key given twice fails at the second", kShape, "(kind: Box, kind: Box)",
       "1:13: Unexpected duplicate field `kind` in `ShapeSpec`"},
      {"a 3-vector has exactly three numbers", kVec3, "(1, 2)",
       "1:6: Expected a sequence of 3 f32 values but found 2 elements instead"},
      {"a 3-vector is refused under another name", kVec3, "Vec2(1, 2, 3)",
       "1:1: Expected struct `Vec3` but found `Vec2`"},
      {"a fourth number is refused at the fourth", kVec3, "(1, 2, 3, 4)", "1:11: Expected closing `)`"},
      {"a 3-vector is a tuple, not a list", kVec3, "[1, 2, 3]",
       "1:1: Expected opening `(` for struct `Vec3`"},
      {"white space may follow the name", kVec3, "Vec3 (1, 2, 3)", "ok"},
  });

  EXPECT_EQ(read_value<Vec3>("Vec3(0.5, 1, -2,)"), (Vec3{0.5f, 1.0f, -2.0f}));
  // The half size may be written with or without the name Vec3, inside a record just as on its
  // own.
  EXPECT_EQ(read_value<MapShapeSpec>("(half: Vec3(2, 0.5, 2))"),
            read_value<MapShapeSpec>("(half: (2, 0.5, 2))"));
  // 0x20 is 32. The rings value of 0 is accepted by the reader, so whoever builds geometry from
  // the shape has to expect it.
  EXPECT_EQ(read_value<MapShapeSpec>("(sides: 0x20, rings: 0)").sides, 32u);
  const auto stairs = read_value<MapShapeSpec>("ShapeSpec(kind: Stairs, steps: 12, extra: Some([1]))");
  // Only the kind and the 12 steps come from the text. The unknown extra is skipped, together with
  // its nested list, and the remaining numbers are the defaults.
  EXPECT_EQ(stairs, (MapShapeSpec{ShapeKind::Stairs, {1, 1, 1}, 16, 8, 12, 8, 0.6f, 0.75f}));
}

constexpr auto kProject = &project_outcome;

TEST(MatterReadingRules, StoreSettingsInProjectFile) {
  // The record sits inside Some(...), and positions still count from the start of the whole text:
  // in the first row the second app_id begins at column 27.
  check_rows({
      {"a store key given twice fails at the second", kProject, "(steam: Some((app_id: 70, app_id: 71)))",
       "1:27: Unexpected duplicate field `app_id` in `SteamProjectSettings`"},
      {"the store record is refused under another name", kProject, "(steam: Some(Steam(app_id: 70)))",
       "1:14: Expected struct `SteamProjectSettings` but found `Steam`"},
      {"an app id beyond 32 bits is out of bounds", kProject, "(steam: Some((app_id: 4294967296)))",
       "1:23: Integer is out of bounds"},
  });
  // Folds the outcome into one number. The value 0xFFFFFFFF stands for "no store record" and keeps
  // that case apart from a record whose app_id is 0, which the last two checks depend on.
  auto steam = [](std::string_view text) {
    auto doc = read_project_config_text(text);
    // Not fatal, since the lambda returns a value; the next line tests doc again before looking
    // inside it.
    EXPECT_TRUE(doc.has_value()) << text;
    return doc && doc->steam ? doc->steam->app_id : 0xFFFFFFFFu;
  };
  EXPECT_EQ(steam("(steam: Some((app_id: 70, beta: true)))"), 70u);  // unknown keys are skipped
  // The misspelt key is skipped like any unknown one. The result is 0 and not the marker for a
  // missing record, so the record was read and app_id kept its default.
  EXPECT_EQ(steam("(steam: Some((appid: 70)))"), 0u);                // not an alias of app_id
  // The record's full name is accepted in front of empty parentheses, and app_id may be left out
  // without an error.
  EXPECT_EQ(steam("(steam: Some(SteamProjectSettings()))"), 0u);
}

}  // namespace matter_reading_rules_test
