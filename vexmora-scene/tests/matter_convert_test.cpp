// Node kind conversion: ranges applied on the way into the world, the two
// differences between the forms, and round trips of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexmora_scene/matter_convert.hpp"

namespace {

using namespace vexmora_scene;
namespace d = vexmora_scene::matter_doc;
using vexmora_core::matter::LightShape;
using vexmora_core::matter::Matter;
using vexmora_core::matter::SpotCone;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// as gives a pointer to the payload, and a copy is returned because the converted component is a
// temporary.
Matter::Camera camera_of(const d::Camera& doc) { return *matter_from_doc(doc).as<Matter::Camera>(); }

TEST(MatterConvert, CameraRanges) {
  struct Case {
    // Each row gives four inputs and the four expected values. Sizes are held to 8 to 4096. A rate
    // below 0 or NaN becomes 0. A finite ortho height is held to 0.001 to 1000000, so -3 gives
    // 0.001, while an infinite or NaN one falls back to 10, even minus infinity.
    std::uint32_t w, h;
    float hz, ortho_height;
    std::uint32_t want_w, want_h;
    float want_hz, want_ortho;
  } cases[] = {
      {0, 10000, 0.0f, 0.0f, 8, 4096, 0.0f, 0.001f}, {4095, 8, 30.0f, 1e9f, 4095, 8, 30.0f, 1000000.0f},
      {7, 4097, -1.0f, kInf, 8, 4096, 0.0f, 10.0f},  {480, 270, kNaN, -kInf, 480, 270, 0.0f, 10.0f},
      {480, 270, 0.0f, kNaN, 480, 270, 0.0f, 10.0f}, {480, 270, 0.0f, -3.0f, 480, 270, 0.0f, 0.001f},
  };
  for (const auto& c : cases) {
    d::Camera doc;
    doc.target_w = c.w;
    doc.target_h = c.h;
    doc.target_hz = c.hz;
    doc.ortho_height = c.ortho_height;
    doc.fov_y = 7.0f;  // not ranged here
    doc.cull_mask = 3;
    auto cam = camera_of(doc);
    EXPECT_EQ(cam.target_w, c.want_w) << c.w;
    EXPECT_EQ(cam.target_h, c.want_h) << c.h;
    EXPECT_EQ(cam.target_hz, c.want_hz) << c.hz;
    EXPECT_EQ(cam.ortho_height, c.want_ortho) << c.ortho_height;
    EXPECT_EQ(cam.fov_y, 7.0f);
    EXPECT_EQ(cam.cull_mask, 3u);
  }
}

TEST(MatterConvert, PointLightSpotAndEmitterSizes) {
  d::PointLight doc;
  auto light = *matter_from_doc(doc).as<Matter::PointLight>();
  // A light without a spot is stored as a full cone of 180 degrees with softness 0.25, and that
  // cone goes back to a document as no spot.
  EXPECT_EQ(light.spot, (SpotCone{180.0f, 0.25f}));
  EXPECT_EQ(light.shape, LightShape(LightShape::Point{}));
  EXPECT_FALSE(matter_to_doc(Matter{light}).as<d::PointLight>()->spot);

  doc.spot = SpotDoc{30.0f, 0.9f};
  EXPECT_EQ(matter_from_doc(doc).as<Matter::PointLight>()->spot, (SpotCone{30.0f, 0.9f}));

  // A cone of 180 degrees or more goes back as no spot: its softness is lost.
  for (float angle : {180.0f, 200.0f, kInf, kNaN}) {
    doc.spot = SpotDoc{angle, 0.9f};
    auto back = matter_to_doc(matter_from_doc(doc));
    EXPECT_FALSE(back.as<d::PointLight>()->spot) << angle;
    // 0.9 went in, but the way through a document without a spot brings back 0.25, and the angle
    // is 180 even where 200, infinity or NaN was given.
    EXPECT_EQ(matter_from_doc(back).as<Matter::PointLight>()->spot, (SpotCone{180.0f, 0.25f})) << angle;
  }

  // Sizes below 0.001 and NaN are raised to 0.001, one by one: a Rect of 2 by -1 keeps its width
  // and becomes 2 by 0.001.
  struct Case {
    LightShapeDoc shape;
    LightShape want;
  } cases[] = {
      {light_shape_doc::Rect{0, 0, true}, LightShape::Rect{0.001f, 0.001f, true}},
      {light_shape_doc::Rect{2, -1, false}, LightShape::Rect{2, 0.001f, false}},
      {light_shape_doc::Sphere{kNaN}, LightShape::Sphere{0.001f}},
      {light_shape_doc::Sphere{0.5f}, LightShape::Sphere{0.5f}},
      {light_shape_doc::Disk{0.0005f, true}, LightShape::Disk{0.001f, true}},
      {light_shape_doc::Tube{0, 0}, LightShape::Tube{0.001f, 0.001f}},
      {light_shape_doc::Tube{3, kNaN}, LightShape::Tube{3, 0.001f}},
      {light_shape_doc::Point{}, LightShape::Point{}},
  };
  for (const auto& c : cases) {
    d::PointLight p;
    p.shape = c.shape;
    p.range = -4.0f;  // not ranged here
    auto got = *matter_from_doc(p).as<Matter::PointLight>();
    EXPECT_EQ(got.shape, c.want) << c.shape.index();
    EXPECT_EQ(got.range, -4.0f);
  }
}

TEST(MatterConvert, NavigationAndProbeRanges) {
  d::NavMesh nav;
  // Slopes end at 89.9, cell size and agent height have a floor of 0.01, and the other values set
  // here up to min_region_area have a floor of 0, which a NaN step height also takes.
  nav.max_slope = 120.0f;
  nav.cell_size = 0.0f;
  nav.agent_height = -1.0f;
  nav.agent_radius = -0.5f;
  nav.step_height = kNaN;
  nav.max_drop = -1.0f;
  nav.max_jump = -2.0f;
  nav.min_region_area = -3.0f;
  nav.half_extents = {-1, -1, -1};  // not ranged here
  auto m = *matter_from_doc(nav).as<Matter::NavMesh>();
  EXPECT_EQ(m.max_slope, 89.9f);
  EXPECT_EQ(m.cell_size, 0.01f);
  EXPECT_EQ(m.agent_height, 0.01f);
  EXPECT_EQ(m.agent_radius, 0.0f);
  EXPECT_EQ(m.step_height, 0.0f);
  EXPECT_EQ(m.max_drop, 0.0f);
  EXPECT_EQ(m.max_jump, 0.0f);
  EXPECT_EQ(m.min_region_area, 0.0f);
  EXPECT_EQ(m.half_extents, (vexmora_core::ecs::Vec3{-1, -1, -1}));
  // The first conversion hit the upper end of the slope range, this one the lower.
  nav.max_slope = -5.0f;
  EXPECT_EQ(matter_from_doc(nav).as<Matter::NavMesh>()->max_slope, 0.0f);

  d::NavLink link;
  link.cost = -1.0f;
  link.duration = -2.0f;
  auto l = *matter_from_doc(link).as<Matter::NavLink>();
  EXPECT_EQ(l.cost, 0.0f);
  EXPECT_EQ(l.duration, 0.0f);

  d::NavArea area;
  area.cost = -4.0f;
  EXPECT_EQ(matter_from_doc(area).as<Matter::NavArea>()->cost, 0.0f);

  // Held to 0 to 10000. Positive infinity ends at the upper bound here, unlike the camera's ortho
  // height, which then becomes 10.
  for (auto [fade, want] : {std::pair{-1.0f, 0.0f}, {20000.0f, 10000.0f}, {kInf, 10000.0f}, {3.0f, 3.0f}}) {
    d::ReflectionProbe probe;
    probe.fade = fade;
    EXPECT_EQ(matter_from_doc(probe).as<Matter::ReflectionProbe>()->fade, want) << fade;
  }
}

TEST(MatterConvert, MapMeshKeepsOnlyItsId) {
  // The document carries a vertex, a slot name and a shape; the component keeps the id, so the
  // geometry is gone on the way back and geo is empty.
  d::MapMesh doc{5, MapMesh{{{0, 0, 0}}, {}, {"a"}, MapShapeSpec{}}};
  Matter m = matter_from_doc(doc);
  ASSERT_TRUE(m.as<Matter::MapMesh>());
  EXPECT_EQ(m.as<Matter::MapMesh>()->id, 5u);
  EXPECT_EQ(matter_to_doc(m), MatterDoc(d::MapMesh{5, std::nullopt}));
}

// Components whose values all lie inside the working ranges, one per kind.
std::vector<Matter> in_range_kinds() {
  // The list stands in the order of Matter::Kind, which the test below checks index by index.
  // Several values sit right at the end of a range, such as 8, 4096 and 0.001 here, to show that
  // the ends themselves are not moved.
  Matter::Camera cam;
  cam.active = true;
  cam.ortho = true;
  cam.fov_y = 0.8f;
  cam.target = "mirror";
  cam.cull_mask = 0x0F;
  cam.target_w = 8;
  cam.target_h = 4096;
  cam.target_hz = 24.0f;
  cam.ortho_height = 0.001f;
  // The cone of 179 degrees stays below 180, from where on a spot is dropped and its softness 0.1
  // would not come back.
  Matter::PointLight light{{1, 0.5f, 0}, 3.0f,          12.0f, LightShape::Rect{0.001f, 2.0f, true},
                           true,         {179.0f, 0.1f}};
  Matter::PostProcess post;
  post.ao = Matter::AoMode::Off;
  post.tonemap = 2;
  post.dof_focus_node = "Hero";
  post.screen_shaders = {{"crt", false, {{"curve", {1, 2, 3, 4}}}}};
  Matter::NavMesh nav{2,    {1, 2, 3}, false, {"Ground"}, 0.0f, 0.01f, 89.9f,
                      0.0f, 0.01f,     false, true,       0.0f, 0.0f,  0.0f};
  return {
      Matter::Primitive{Matter::Shape::Capsule, {0.2f, 0.4f, 0.6f}},
      Matter::Blob{2.0f},
      Matter::Mesh{"models/a.glb"},
      Matter::Empty{},
      Matter::MapMesh{11},
      Matter::Terrain{3, Matter::TerrainCollision::Field},
      cam,
      light,
      Matter::GravityVolume{true, 1.0f, 4.0f},
      Matter::WaterVolume{true, 2.0f, {1, 1, 1}, 1.0f, 0.0f, 0.5f, true, {1, 1, 1}, 3.0f},
      Matter::FieldShape{0.25f},
      Matter::Tilemap{1, 2, 2.0f, {5, Matter::kEmptyTile}, "t.tileset.ron"},
      Matter::SpriteBatch{3.0f},
      Matter::Sprite{32.0f, 1.0f, 7, true, false, {0.5f, 0.0f}},
      Matter::Skybox{{0, 0, 1}, 250.0f, "sky.png", {0.5f, 0.5f, 0.5f}, std::nullopt, {{"a", {0, 0, 0, 0}}}},
      post,
      Matter::LightProbes{{1, 2, 3}, 0.5f, false, 2.0f, 0, 4, 0.0f, 0.1f, {"UI"}},
      nav,
      Matter::NavLink{1, {3, 2, 1}, true, 0.0f, "ladder", 0.0f, false},
      Matter::NavArea{{2, 2, 2}, "", 0.0f, true, false},
      Matter::ReflectionProbe{{4, 4, 4}, false, 0.5f, 10000.0f},
  };
}

TEST(MatterConvert, ComponentToDocumentAndBackKeepsInRangeValues) {
  auto kinds = in_range_kinds();
  // A kind added to the variant without a sample above fails here.
  ASSERT_EQ(kinds.size(), std::variant_size_v<Matter::Kind>);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_EQ(kinds[i].kind.index(), i);
    MatterDoc doc = matter_to_doc(kinds[i]);
    EXPECT_EQ(matter_from_doc(doc), kinds[i]) << "kind " << i;
    // Conversion goes by name, across the two variant orders.
    std::string written = ron::to_string(doc);
    // Goes through text as well, so that a value lost in writing is caught along with one lost in
    // conversion.
    auto reread = ron::from_str<MatterDoc>(written);
    ASSERT_TRUE(reread.has_value()) << written;
    EXPECT_EQ(matter_from_doc(*reread), kinds[i]) << written;
  }
  // MapMesh comes before Terrain among the components and after it among the documents, so a
  // conversion that copied the variant index would swap the two.
  EXPECT_TRUE(matter_to_doc(Matter::Terrain{}).as<d::Terrain>());
  EXPECT_TRUE(matter_to_doc(Matter::MapMesh{}).as<d::MapMesh>());
}

TEST(MatterConvert, DocumentToComponentAndBackKeepsInRangeValues) {
  d::PointLight light{{0.5f, 0.5f, 0.5f}, 2.0f, 5.0f, light_shape_doc::Tube{1.0f, 0.1f}, true,
                      SpotDoc{60, 0.4f}};
  d::Sprite sprite{8.0f, 1.0f, 2, false, true, {0.25f, 0.75f}};
  d::PostProcess post;
  post.bloom = true;
  post.screen_shaders = {{"a", true, {}}};
  // Values that conversion leaves alone: the map mesh has no geometry, the spot is narrower than
  // 180 degrees, and the camera's numbers lie within or at the ends of their ranges. The entries
  // with empty braces show that the defaults of those kinds pass through unchanged too.
  std::vector<MatterDoc> docs = {
      d::Primitive{ShapeDoc::Sphere, {1, 0, 0}},
      d::Terrain{2, TerrainCollisionDoc::Drawn},
      d::MapMesh{4, std::nullopt},
      d::Camera{1.2f, true, "rt", 1, 8, 8, 0.0f, false, 1000000.0f},
      light,
      sprite,
      post,
      d::Skybox{},
      d::NavMesh{},
      d::NavLink{},
      d::NavArea{},
      d::ReflectionProbe{{1, 1, 1}, true, 1.0f, 0.0f},
      d::LightProbes{},
      d::WaterVolume{},
      d::Tilemap{3, 1, 1.0f, {1, 2, 3}, ""},
  };
  for (const auto& doc : docs) EXPECT_EQ(matter_to_doc(matter_from_doc(doc)), doc) << ron::to_string(doc);
}

}  // namespace
