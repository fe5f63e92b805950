// The node kind in documents: payload defaults, required fields, variant
// names, optional values, and the written form read back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vexmora_scene/matter_doc.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace matter_doc_test {

using namespace vexmora_scene;
namespace d = vexmora_scene::matter_doc;
using vexmora_core::math::Vec3;

// A node-like record, so that the kind is read where scene files hold it.
struct NodeLike {
  std::string name;
  MatterDoc matter;
  bool operator==(const NodeLike&) const = default;
};
// Found through argument-dependent lookup on NodeLike, so it has to stay in this namespace. The
// strings are the keys in the text, and their order here is the order in which fields are written;
// reading takes them in any order.
constexpr auto ron_record(ron::Tag<NodeLike>) {
  return ron::record<NodeLike>("NodeDoc", ron::field<&NodeLike::name>("name"),
                               ron::field<&NodeLike::matter>("matter"));
}

MatterDoc read(const std::string& text) {
  // A failed read is reported and gives an Empty kind in place of the value.
  auto r = ron::from_str<MatterDoc>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : MatterDoc{};
}

std::string error_of(const std::string& text) {
  // An unexpected success is reported and gives an empty string, which then differs from the
  // expected message as well.
  auto r = ron::from_str<MatterDoc>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().to_string();
}

TEST(MatterDoc, EmptyPayloadsTakeTheirAbsentValues) {
  d::Camera camera;
  // pi / 3 as a float, or 60 degrees in radians, set by hand so that the comparison does not lean
  // on the struct's own default.
  camera.fov_y = 1.0471976f;
  // Primitive, Blob, Mesh and MapMesh are not listed because they have required fields. Empty is a
  // name alone, while the others need their brackets even with nothing inside.
  struct Case {
    const char* text;
    MatterDoc expected;
  } cases[] = {
      {"Empty", d::Empty{}},
      {"Terrain()", d::Terrain{0, TerrainCollisionDoc::Drawn}},
      {"Camera()", camera},
      {"PointLight()", d::PointLight{}},
      {"GravityVolume()", d::GravityVolume{}},
      {"WaterVolume()", d::WaterVolume{}},
      {"FieldShape()", d::FieldShape{1.0f}},
      {"Tilemap()", d::Tilemap{}},
      {"SpriteBatch()", d::SpriteBatch{1.0f}},
      {"Sprite()", d::Sprite{}},
      {"Skybox()", d::Skybox{}},
      {"PostProcess()", d::PostProcess{}},
      {"LightProbes()", d::LightProbes{}},
      {"NavMesh()", d::NavMesh{}},
      {"NavLink()", d::NavLink{}},
      {"NavArea()", d::NavArea{}},
      {"ReflectionProbe()", d::ReflectionProbe{}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;

  // The defaults are the documented values, not merely the structs' own.
  auto cam = *read("Camera()").as<d::Camera>();
  EXPECT_FLOAT_EQ(cam.fov_y, static_cast<float>(M_PI / 3));
  EXPECT_EQ(cam.cull_mask, 0xFFFFFFFFu);
  EXPECT_EQ(cam.target_w, 480u);
  EXPECT_EQ(cam.target_h, 270u);
  EXPECT_EQ(cam.ortho_height, 10.0f);
  EXPECT_TRUE(cam.target.empty() && !cam.active && !cam.ortho && cam.target_hz == 0.0f);

  auto light = *read("PointLight()").as<d::PointLight>();
  EXPECT_EQ(light.color, (Rgb{1, 1, 1}));
  EXPECT_EQ(light.intensity, 1.0f);
  EXPECT_EQ(light.range, 10.0f);
  // Index 0 is Point, the shape a light has when none is written.
  EXPECT_EQ(light.shape.index(), 0u);
  EXPECT_FALSE(light.shadows || light.spot);

  auto water = *read("WaterVolume()").as<d::WaterVolume>();
  EXPECT_EQ(water.half_extents, (Float3{5, 2, 5}));
  EXPECT_EQ(water.tint, (Rgb{0.1f, 0.32f, 0.38f}));
  EXPECT_EQ(water.density, 1000.0f);
  EXPECT_EQ(water.visibility, 28.0f);

  auto gravity = *read("GravityVolume()").as<d::GravityVolume>();
  EXPECT_FALSE(gravity.radial);
  EXPECT_EQ(gravity.strength, 9.81f);

  auto sky = *read("Skybox()").as<d::Skybox>();
  EXPECT_EQ(sky.color, (Rgb{0.5f, 0.5f, 0.52f}));
  EXPECT_EQ(sky.size, 500.0f);
  EXPECT_FALSE(sky.texture || sky.shader);

  auto post = *read("PostProcess()").as<d::PostProcess>();
  EXPECT_TRUE(post.enabled);
  EXPECT_EQ(post.ao, AoModeDoc::ScreenSpace);
  EXPECT_EQ(post.bloom_intensity, 0.7f);
  EXPECT_EQ(post.dof_range, 5.0f);
  EXPECT_EQ(post.grain_size, 1.0f);

  auto probes = *read("LightProbes()").as<d::LightProbes>();
  EXPECT_EQ(probes.half_extents, (Float3{8, 4, 8}));
  EXPECT_EQ(probes.bounces, 1u);
  EXPECT_EQ(probes.quality, 16u);

  auto nav = *read("NavMesh()").as<d::NavMesh>();
  EXPECT_EQ(nav.half_extents, (Float3{16, 8, 16}));
  EXPECT_EQ(nav.cell_size, 0.15f);
  EXPECT_EQ(nav.max_drop, 1.5f);
  EXPECT_TRUE(nav.auto_bounds && nav.enabled && !nav.auto_rebake);

  auto link = *read("NavLink()").as<d::NavLink>();
  EXPECT_EQ(link.to, (Float3{0, 0, 2}));
  EXPECT_EQ(link.cost, 2.0f);
  // A link has an empty area by default, whereas an area node has "rough", and the two are written
  // by different rules, as the last test shows.
  EXPECT_TRUE(link.area.empty());

  auto area = *read("NavArea()").as<d::NavArea>();
  EXPECT_EQ(area.area, "rough");
  EXPECT_EQ(area.cost, 4.0f);
  EXPECT_EQ(area.half_extents, (Float3{4, 2, 4}));

  EXPECT_EQ(read("ReflectionProbe()").as<d::ReflectionProbe>()->fade, 2.0f);
  EXPECT_EQ(read("Sprite()").as<d::Sprite>()->pivot, (std::array<float, 2>{0.5f, 0.5f}));

  // A document node without `matter` is Empty.
  EXPECT_TRUE(MatterDoc{}.as<d::Empty>());
}

TEST(MatterDoc, PayloadsHoldWhatIsWritten) {
  // Fields may come in any order, and a comma may follow the last.
  EXPECT_EQ(read("Primitive(color: (1, 1, 1), shape: Sphere,)"),
            MatterDoc(d::Primitive{ShapeDoc::Sphere, {1, 1, 1}}));
  // An unknown field is skipped together with its nested brackets.
  EXPECT_EQ(read("Blob(scale: 2, wobble: [1, (2, [3])])"), MatterDoc(d::Blob{2.0f}));
  EXPECT_EQ(read("Mesh(asset_path: \"models/ship.glb\")"), MatterDoc(d::Mesh{"models/ship.glb"}));
  // Whole numbers may be hexadecimal or, as in the next case, binary: 0x10 is 16 and 0b101 is 5.
  EXPECT_EQ(read("Terrain(id: 0x10, collision: Field)"),
            MatterDoc(d::Terrain{16, TerrainCollisionDoc::Field}));
  EXPECT_EQ(read("Camera(cull_mask: 0b101, target_w: 2)").as<d::Camera>()->cull_mask, 5u);
  // The 2 is kept here; conversion to a component raises it to the least size of 8.
  EXPECT_EQ(read("Camera(target_w: 2)").as<d::Camera>()->target_w, 2u);  // ranges apply later
  // The single tile is the largest 32-bit value. Two columns by two rows would make four cells,
  // but the reader takes the list at the length it has.
  EXPECT_EQ(read("Tilemap(cols: 2, rows: 2, data: [4294967295])").as<d::Tilemap>()->data,
            (std::vector<std::uint32_t>{0xFFFFFFFFu}));
  // An empty string that is written stands; the default "rough" applies when the field is missing.
  EXPECT_EQ(read("NavArea(area: \"\")").as<d::NavArea>()->area, "");
  EXPECT_EQ(read("NavLink(to: (1, 2, 3))").as<d::NavLink>()->to, (Float3{1, 2, 3}));
  EXPECT_EQ(read("LightProbes(bounces: 3, colour: (1, 2))").as<d::LightProbes>()->bounces, 3u);

  // The first entry carries its record name and the second does not; both forms are read. The
  // second also has key b twice and before a.
  auto post = *read(R"(PostProcess(ao: Off, exposure: 2, dof_blades: 6, screen_shaders: [
      ScreenShaderDoc(shader: "crt"),
      (shader: "wave", enabled: false, params: {"b": (1, 2, 3, 4), "a": (0, 0, 0, 1), "b": (5, 6, 7, 8)}),
  ]))")
                   .as<d::PostProcess>();
  EXPECT_EQ(post.ao, AoModeDoc::Off);
  EXPECT_EQ(post.exposure, 2.0f);
  EXPECT_EQ(post.dof_blades, 6u);
  ASSERT_EQ(post.screen_shaders.size(), 2u);
  EXPECT_EQ(post.screen_shaders[0], (ScreenShaderDoc{"crt", true, {}}));
  EXPECT_FALSE(post.screen_shaders[1].enabled);
  EXPECT_EQ(post.screen_shaders[1].params,
            (ShaderParamsDoc{{"a", {0, 0, 0, 1}}, {"b", {5, 6, 7, 8}}}));  // last value of a repeated key

  // The unknown halo is skipped, and the values left out are filled in: the Rect's flag is false
  // and the spot's softness 0.25.
  auto light = *read("PointLight(shape: Rect(width: 1, height: 2, halo: 3), spot: Some(SpotDoc(angle: 30)))")
                    .as<d::PointLight>();
  EXPECT_EQ(light.shape, LightShapeDoc(light_shape_doc::Rect{1, 2, false}));
  EXPECT_EQ(light.spot, (SpotDoc{30, 0.25f}));
  EXPECT_EQ(read("PointLight(shape: Tube(length: 2, radius: 0.5))").as<d::PointLight>()->shape,
            LightShapeDoc(light_shape_doc::Tube{2, 0.5f}));
}

TEST(MatterDoc, ReadingErrors) {
  // The whole error text is compared. A missing field is found at the closing bracket: in
  // "Primitive(shape: Cube)" that is column 22. If several are missing, the first in the order of
  // the record is named, shape for "Primitive()". A duplicate is reported at its second key, and a
  // number of the wrong sign or size where it starts.
  struct Case {
    const char* text;
    const char* expected;  // "line:column: message"
  } cases[] = {
      {"Primitive(shape: Cube)", "1:22: Unexpected missing field `color` in `Primitive`"},
      {"Primitive(color: (1, 1, 1))", "1:27: Unexpected missing field `shape` in `Primitive`"},
      {"Primitive()", "1:11: Unexpected missing field `shape` in `Primitive`"},
      {"Primitive(shape: Cube, color: (1, 1))",
       "1:36: Expected an array of length 3 but found 2 elements instead"},
      {"Blob()", "1:6: Unexpected missing field `scale` in `Blob`"},
      {"Mesh()", "1:6: Unexpected missing field `asset_path` in `Mesh`"},
      {"Mesh(asset_path: \"a\", asset_path: \"b\")",
       "1:23: Unexpected duplicate field `asset_path` in `Mesh`"},
      {"MapMesh()", "1:9: Unexpected missing field `id` in `MapMesh`"},
      {"MapMesh(geo: None)", "1:18: Unexpected missing field `id` in `MapMesh`"},
      {"Terrain(id: -1)", "1:13: Expected integer"},
      {"Camera(target_w: -2)", "1:18: Expected integer"},
      {"NavMesh(id: 4294967296)", "1:13: Integer is out of bounds"},
      {"PointLight(shape: Sphere)", "1:25: Expected opening `(`"},
      {"PointLight(shape: Sphere())", "1:26: Unexpected missing field `radius` in `Sphere`"},
      {"PointLight(shape: Rect(width: 1))", "1:32: Unexpected missing field `height` in `Rect`"},
      {"PointLight(shape: Tube(radius: 1))", "1:33: Unexpected missing field `length` in `Tube`"},
      {"PointLight(spot: Some((softness: 1)))", "1:35: Unexpected missing field `angle` in `SpotDoc`"},
      {"PointLight(spot: Some(Spot(angle: 1)))", "1:23: Expected struct `SpotDoc` but found `Spot`"},
      {"PointLight(spot: (angle: 1))", "1:18: Expected option"},
      {"Sprite(pivot: (1))", "1:17: Expected an array of length 2 but found one element instead"},
      {"Skybox(texture: \"sky.png\")", "1:17: Expected option"},
      {"Skybox(shader_params: {\"a\": (1, 2, 3)})",
       "1:37: Expected an array of length 4 but found 3 elements instead"},
      {"Tilemap(data: [-1])", "1:16: Expected integer"},
      {"PostProcess(bloom: true, bloom: false)", "1:26: Unexpected duplicate field `bloom` in `PostProcess`"},
      {"PostProcess(screen_shaders: [(enabled: true)])",
       "1:44: Unexpected missing field `shader` in `ScreenShaderDoc`"},
      {"PostProcess(dof_blades: -6)", "1:25: Expected integer"},
      {"LightProbes(bounces: 3, bounces: 4)", "1:25: Unexpected duplicate field `bounces` in `LightProbes`"},
      {"NavLink(to: (1, 2))", "1:18: Expected an array of length 3 but found 2 elements instead"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(MatterDoc, KindWithoutItsParenthesesFailsWhereTheNodeGoesOn) {
  // After "Mesh" the reader looks for the opening bracket and finds the comma, the 15th character
  // of the second line.
  auto r = ron::from_str<NodeLike>("(\n  matter: Mesh,\n  name: \"ship\",\n)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "2:15: Expected opening `(`");
  // Camera, PostProcess and NavMesh can be read with no fields at all and still need their
  // brackets.
  for (const char* kind : {"PostProcess", "NavMesh", "MapMesh", "Camera"}) {
    auto e = ron::from_str<NodeLike>(std::string("(matter: ") + kind + ")");
    ASSERT_FALSE(e.has_value()) << kind;
    // Just the kind of error is compared, since the column shifts with the length of the name.
    EXPECT_EQ(e.error().kind, ron::ErrorKind::ExpectedOpeningParen) << kind;
  }
  // Empty has no payload and so no brackets; the comma may follow it directly.
  auto ok = ron::from_str<NodeLike>("(matter: Empty, name: \"a\")");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->matter.as<d::Empty>());
}

TEST(MatterDoc, UnknownVariantNamesListTheAcceptedOnesInOrder) {
  // The order is that of the variant, in which Terrain stands before MapMesh. Inserting or moving
  // a kind changes this text.
  const std::string matter_names =
      "`Primitive`, `Blob`, `Mesh`, `Empty`, `Terrain`, `MapMesh`, `Camera`, `PointLight`, `GravityVolume`, "
      "`WaterVolume`, `FieldShape`, `Tilemap`, `SpriteBatch`, `Sprite`, `Skybox`, `PostProcess`, "
      "`LightProbes`, "
      "`NavMesh`, `NavLink`, `NavArea`, `ReflectionProbe`";
  // Names are compared with their case, so "empty" and "cube" are unknown. Two choices are worded
  // as "either A or B" and more as "one of". An inner name is reported with its own enum and at
  // its own place, as Cone in column 78 of the map geometry.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Emptyy", "1:1: Unexpected variant named `Emptyy` in enum `MatterDoc`, expected one of " +
                     matter_names + " instead"},
      {"empty", "1:1: Unexpected variant named `empty` in enum `MatterDoc`, expected one of " + matter_names +
                    " instead"},
      {"Primitive(shape: cube, color: (1, 1, 1))",
       "1:18: Unexpected variant named `cube` in enum `ShapeDoc`, expected one of `Cube`, `Sphere`, "
       "`Capsule`, "
       "`Plane` instead"},
      {"Terrain(collision: Mesh)",
       "1:20: Unexpected variant named `Mesh` in enum `TerrainCollisionDoc`, expected either `Drawn` or "
       "`Field` "
       "instead"},
      {"PointLight(shape: Cone)",
       "1:19: Unexpected variant named `Cone` in enum `LightShapeDoc`, expected one of `Point`, `Sphere`, "
       "`Rect`, "
       "`Disk`, `Tube` instead"},
      {"PostProcess(ao: off)",
       "1:17: Unexpected variant named `off` in enum `AoModeDoc`, expected one of `Off`, `ScreenSpace`, "
       "`Sdf` "
       "instead"},
      {"MapMesh(id: 1, geo: Some((verts: [], faces: [], slots: [], spec: Some((kind: Cone)))))",
       "1:78: Unexpected variant named `Cone` in enum `ShapeKind`, expected one of `Box`, `Plane`, `Wedge`, "
       "`Cylinder`, `Sphere`, `Stairs`, `Arch` instead"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(MatterDoc, OptionalValuesReadAsNoneSomeAndBareUnderImplicitSome) {
  // Stands before the value and lets optional fields be written without Some.
  const std::string implicit = "#![enable(implicit_some)]\n";
  struct Case {
    std::string text;
    std::function<bool(const MatterDoc&)> check;
  } cases[] = {
      {"PointLight(spot: None)", [](const MatterDoc& m) { return !m.as<d::PointLight>()->spot; }},
      {"PointLight(spot: Some((angle: 40)))",
       [](const MatterDoc& m) {
         // An optional compared with a plain value is equal just when it holds one that matches,
         // so this also proves the spot is present. Softness 0.25 comes from the default.
         return m.as<d::PointLight>()->spot == SpotDoc{40, 0.25f};
       }},
      {implicit + "PointLight(spot: SpotDoc(angle: 40, softness: 0.5))",
       [](const MatterDoc& m) {
         return m.as<d::PointLight>()->spot == SpotDoc{40, 0.5f};
       }},
      {"Skybox(texture: None)", [](const MatterDoc& m) { return m == MatterDoc(d::Skybox{}); }},
      {"Skybox(texture: Some(\"sky.png\"))",
       [](const MatterDoc& m) { return m.as<d::Skybox>()->texture == "sky.png"; }},
      {implicit + "Skybox(texture: \"sky.png\", shader: \"sky.vxsl\")",
       [](const MatterDoc& m) {
         return m.as<d::Skybox>()->texture == "sky.png" && m.as<d::Skybox>()->shader == "sky.vxsl";
       }},
      {"MapMesh(id: 3)",
       [](const MatterDoc& m) {
         return m == MatterDoc(d::MapMesh{3, std::nullopt});
       }},
      {"MapMesh(id: 3, geo: Some(MapMesh(verts: [], faces: [], slots: [])))",
       [](const MatterDoc& m) {
         // Geometry with empty lists is still present: geo holds a default MapMesh, unlike the
         // case above, where it holds nothing.
         return m == MatterDoc(d::MapMesh{3, MapMesh{}});
       }},
      {implicit + "MapMesh(id: 3, geo: (verts: [], faces: [], slots: [], spec: ShapeSpec()))",
       [](const MatterDoc& m) { return m.as<d::MapMesh>()->geo->spec == MapShapeSpec{}; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(read(c.text))) << c.text;
}

TEST(MatterDoc, MapGeometryRecords) {
  // Records and vectors are written here with and without their names, and a comma may follow the
  // last element.
  auto geo = ron::from_str<MapMesh>(R"(MapMesh(
      verts: [(0, 0, 0), Vec3(1, 0, 0), (1, 1, 0,)],
      faces: [Face(verts: [0, 1, 2]), (verts: [2, 1, 0], slot: 65535)],
      slots: ["stone"],
      spec: Some(ShapeSpec(kind: Arch, half: Vec3(2, 1, 2), arch_width: 1.5)),
  ))");
  ASSERT_TRUE(geo.has_value()) << geo.error().to_string();
  EXPECT_EQ(geo->verts.size(), 3u);
  EXPECT_EQ(geo->verts[1], (Vec3{1, 0, 0}));
  // The first face has no slot in the text and takes 0.
  EXPECT_EQ(geo->faces[0], (MapFace{{0, 1, 2}, 0}));
  // The largest 16-bit value; 65536 is refused below as out of bounds.
  EXPECT_EQ(geo->faces[1].slot, 65535);
  EXPECT_EQ(geo->spec->kind, ShapeKind::Arch);
  EXPECT_EQ(geo->spec->half, (Vec3{2, 1, 2}));
  EXPECT_EQ(geo->spec->arch_width, 1.5f);  // the solid builder clamps, not the reader
  EXPECT_EQ(geo->spec->sides, 16u);

  auto empty_spec = ron::from_str<MapShapeSpec>("()");
  ASSERT_TRUE(empty_spec.has_value());
  // Each default is spelled out, so a changed member default in MapShapeSpec shows up here.
  EXPECT_EQ(*empty_spec, (MapShapeSpec{ShapeKind::Box, {1, 1, 1}, 16, 8, 8, 8, 0.6f, 0.75f}));

  // A face's slot may be missing, but the geometry's slots list may not, nor a face's verts. Vec3
  // elements have a wording of their own for a wrong count, "a sequence of 3 f32 values", where
  // the number arrays in payloads say "an array of length 3".
  struct Case {
    std::string text;
    std::string expected;
  } errors[] = {
      {"(verts: [], faces: [])", "1:22: Unexpected missing field `slots` in `MapMesh`"},
      {"Mesh(verts: [], faces: [], slots: [])", "1:1: Expected struct `MapMesh` but found `Mesh`"},
      {"(verts: [], faces: [(slot: 1)], slots: [])", "1:29: Unexpected missing field `verts` in `Face`"},
      {"(verts: [], faces: [(verts: [], slot: 65536)], slots: [])", "1:39: Integer is out of bounds"},
      {"(verts: [(1, 2)], faces: [], slots: [])",
       "1:15: Expected a sequence of 3 f32 values but found 2 elements instead"},
  };
  for (const auto& c : errors) {
    auto r = ron::from_str<MapMesh>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.text;
  }
}

// Every kind, with values away from their defaults, written and read back.
std::vector<MatterDoc> every_kind() {
  // The list returned follows the order of the document variant, which the test below checks by
  // index. Most members are set by position, so a field inserted in the middle of a struct shifts
  // the values here.
  d::Camera cam{0.9f, true, "mirror", 5, 640, 360, 30.0f, true, 12.5f};
  d::PointLight light{{1, 0.5f, 0.25f}, 2.0f, 20.0f, light_shape_doc::Disk{0.5f, true}, true,
                      SpotDoc{45, 0.1f}};
  d::PostProcess post;
  post.bloom = true;
  post.ao = AoModeDoc::Sdf;
  post.exposure = 1.5f;
  post.dof_blades = 6;
  post.dof_show_focus = true;
  post.dof_focus_node = "Hero";
  // One effect is switched off and has parameters, the other is switched on and has none, so both
  // written forms occur.
  post.screen_shaders = {{"crt", false, {{"k", {1, 2, 3, 4}}}}, {"wave", true, {}}};
  // The face names two corners and slot 2 although the list holds two slots: writing and reading
  // carry the numbers as they are.
  MapMesh geo{{{0, 0, 0}, {1, 2, 3}}, {{{0, 1}, 2}}, {"a", "b"}, MapShapeSpec{ShapeKind::Stairs}};
  return {
      d::Primitive{ShapeDoc::Plane, {0.1f, 0.2f, 0.3f}},
      d::Blob{1.5f},
      d::Mesh{"m/ship.glb"},
      d::Empty{},
      d::Terrain{7, TerrainCollisionDoc::Field},
      d::MapMesh{9, geo},
      cam,
      light,
      d::GravityVolume{true, 3.0f, 50.0f},
      d::WaterVolume{true, 3.0f, {1, 2, 3}, 900.0f, 0.5f, 0.25f, true, {0, 0, 1}, 5.0f},
      d::FieldShape{2.5f},
      d::Tilemap{2, 1, 0.5f, {1, 0xFFFFFFFFu}, "tiles/a.tileset.ron"},
      d::SpriteBatch{0.5f},
      d::Sprite{16.0f, 2.0f, 3, true, true, {0.5f, 0.0f}},
      d::Skybox{{0, 0, 0}, 100.0f, "sky.png", {1, 0.9f, 0.8f}, "sky.vxsl", {{"sun", {1, 1, 0, 0}}}},
      post,
      d::LightProbes{{1, 2, 3}, 1.0f, false, 0.5f, 2, 32, 0.5f, 0.25f, {"UI", "Water"}},
      d::NavMesh{
          3, {1, 2, 3}, false, {"Ground"}, 0.3f, 1.8f, 30.0f, 0.5f, 0.2f, false, true, 2.5f, 3.0f, 4.0f},
      d::NavLink{4, {1, 2, 3}, true, 5.0f, "jump", 0.5f, false},
      d::NavArea{{1, 1, 1}, "mud", 8.0f, true, false},
      d::ReflectionProbe{{1, 2, 3}, false, 0.5f, 3.0f},
  };
}

TEST(MatterDoc, WrittenKindsReadBackUnchanged) {
  auto kinds = every_kind();
  // A kind added to the variant without a sample fails here before the loop.
  ASSERT_EQ(kinds.size(), std::variant_size_v<MatterDoc::variant>);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Ties each sample to its place, so two samples of one kind cannot hide a missing one.
    ASSERT_EQ(kinds[i].index(), i);
    std::string text = ron::to_string(kinds[i]);
    auto back = ron::from_str<MatterDoc>(text);
    ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().to_string();
    EXPECT_EQ(*back, kinds[i]) << text;
    // Nested where a scene file holds it, with the indentation of a field.
    NodeLike node{"n", kinds[i]};
    std::string nested = ron::to_string(node);
    auto node_back = ron::from_str<NodeLike>(nested);
    ASSERT_TRUE(node_back.has_value()) << nested << "\n" << node_back.error().to_string();
    EXPECT_EQ(*node_back, node) << nested;
  }
  // Fixes the layout: CRLF line ends, four spaces a level and a comma after each field. The kind's
  // name is written, the record name NodeDoc is not.
  EXPECT_EQ(ron::to_string(NodeLike{"a", d::SpriteBatch{2.0f}}),
            "(\r\n    name: \"a\",\r\n    matter: SpriteBatch(\r\n        size: 2.0,\r\n    ),\r\n)");
  // A kind without payload is written without brackets, the form the reader expects.
  EXPECT_EQ(ron::to_string(MatterDoc{}), "Empty");
}

TEST(MatterDoc, WrittenFormLeavesOutWhatItMay) {
  // Post-processing: the first thirteen fields always, the rest only when set.
  std::string post = ron::to_string(MatterDoc(d::PostProcess{}));
  // A field among the always written ones appears even at its default false.
  EXPECT_NE(post.find("posterize_chroma: false,"), std::string::npos);
  for (const char* left_out : {"tonemap", "exposure", "dof_show_focus", "dof_focus_node", "screen_shaders"})
    EXPECT_EQ(post.find(left_out), std::string::npos) << left_out;
  d::PostProcess nan;
  // NaN is unequal to any number, the default included, so the field counts as set and is written.
  nan.exposure = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(ron::to_string(MatterDoc(nan)).find("exposure: NaN"), std::string::npos);

  // enabled is written even at its default, while empty params are left out.
  std::string shader = ron::to_string(ScreenShaderDoc{"crt", true, {}});
  EXPECT_EQ(shader, "(\r\n    shader: \"crt\",\r\n    enabled: true,\r\n)");

  std::string probes = ron::to_string(MatterDoc(d::LightProbes{}));
  // Empty lists of names are left out here and for NavMesh below.
  EXPECT_EQ(probes.find("exclude_layers"), std::string::npos);
  EXPECT_EQ(ron::to_string(MatterDoc(d::NavMesh{})).find("layers"), std::string::npos);
  EXPECT_EQ(ron::to_string(MatterDoc(d::NavLink{})).find("area"), std::string::npos);
  // Written although it is the default, while a link's empty area is left out.
  EXPECT_NE(ron::to_string(MatterDoc(d::NavArea{})).find("area: \"rough\""), std::string::npos);
  // An empty geo leaves no line at all, not "geo: None".
  EXPECT_EQ(ron::to_string(MatterDoc(d::MapMesh{3, std::nullopt})), "MapMesh(\r\n    id: 3,\r\n)");
  std::string face = ron::to_string(MapMesh{{}, {{{0}, 0}}, {}, std::nullopt});
  // slot is written even at its default 0; the empty spec is left out.
  EXPECT_NE(face.find("slot: 0"), std::string::npos);
  EXPECT_EQ(face.find("spec"), std::string::npos);
}

}  // namespace matter_doc_test
