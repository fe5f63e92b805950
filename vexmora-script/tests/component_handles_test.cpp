// Component and material handles: what the snapshot holds of a node's
// components, what handles read and hold, the writes at component paths
// with their clamps, and the write-back of held writes and shader requests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/material.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_scene/audio_source.hpp>
#include <vexmora_scene/ui_layer.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/components.hpp"
#include "vexmora_script/host.hpp"

namespace component_handles_test {

namespace vs = vexmora_script;
namespace m = vexmora_core::matter;
namespace mat = vexmora_core::material;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using Lines = std::vector<std::string>;

// The entities come from the shared test support, so the nodes here are made the same way wherever
// that support is used.
Entity add_node(World& world, const std::string& name) { return vexmora_script_test::add_test_node(world, name); }

// ---- writes at component paths ----

struct PathCase {
  // This text names the row in a failure message; the test puts it in the trace before running the
  // row.
  const char* what;
  // It prepares the node before the write. Some rows leave it empty to find out whether the write
  // itself creates a component.
  std::function<void(World&, Entity)> setup;
  const char* component;
  const char* property;
  // The value is a double whatever the type of the field, so a row can offer fractions, NaN,
  // infinity or numbers beyond the field's range.
  double value;
  std::function<void(const World&, Entity)> check;
};

m::Matter point_light(m::LightShape shape) {
  m::Matter::PointLight p;
  p.shape = shape;
  return m::Matter{p};
}
// Nothing is checked on the way, so the entity must carry a Matter that holds a point light. The
// reference points into the World and should be read again after a write.
const m::Matter::PointLight& light_of(const World& w, Entity e) {
  return *w.get<m::Matter>(e.index)->as<m::Matter::PointLight>();
}

// Each row makes one write on a fresh node and looks at the stored field. Two rules run through
// the table: numbers outside a field's range are brought to its nearest end, and a path that does
// not fit the node changes nothing.
TEST(ComponentPaths, NumbersAreClampedAsEachFieldTakesThem) {
  using LS = m::LightShape;
  // The component is captured by value, so each row owns its copy and rows made from the same
  // variable do not influence each other.
  auto with = [](auto component) { return [component](World& w, Entity e) { w.insert(e, component); }; };
  // This body is static, for the row showing that kinematic = 1 does not turn a static body into a
  // kinematic one, as it does with a dynamic body.
  m::RigidBody fixed;
  fixed.mode = m::RigidBody::kStatic;
  m::Matter::Sprite sprite;
  sprite.cell = 1;
  // The first axis is sized as a fraction and the second fits its content. Writing the width must
  // keep the first axis a fraction.
  vexmora_ui::ElementSpec pct;
  pct.size = {vexmora_scene::Size::pct(0.5f), vexmora_scene::Size::fit()};
  // Integer fields stop at the limits of their type: cell takes -3 as 0 and 1e12 as 4294967295,
  // and z stops at 2147483647. An order of -2.5 rounds away from zero to -3. Component names are
  // matched exactly, so "material" reaches nothing and the roughness stays at 0.5.
  const std::vector<PathCase> cases = {
      {"cell -3", with(mat::Material{}), "Material", "cell", -3,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Material>(e.index)->cell, 0u); }},
      {"cell 1e12", with(mat::Material{}), "Material", "cell", 1e12,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Material>(e.index)->cell, 4294967295u); }},
      {"sheetCols 0", with(mat::Material{}), "Material", "sheetCols", 0,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Material>(e.index)->sheet_cols, 1u); }},
      {"alpha 2", with(mat::Material{}), "Material", "alpha", 2,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Material>(e.index)->alpha, 1.0f); }},
      {"cell on a sprite with a Material", [&](World& w, Entity e) {
         // Both components have a cell. The row shows which one wins when a sprite also carries a
         // Material.
         w.insert(e, m::Matter{sprite});
         w.insert(e, mat::Material{});
       }, "Material", "cell", 7, [](const World& w, Entity e) {
         // The write goes to the sprite's cell, and the Material's own cell stays at 0. The
         // snapshot reads it the same way round, so a script sees the value it wrote.
         EXPECT_EQ(w.get<m::Matter>(e.index)->as<m::Matter::Sprite>()->cell, 7u);
         EXPECT_EQ(w.get<mat::Material>(e.index)->cell, 0u);
       }},
      {"lower-case material", with(mat::Material{}), "material", "roughness", 0.9,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Material>(e.index)->roughness, 0.5f); }},
      {"a part's roughness creates its override", [](World&, Entity) {}, "Material:Body", "roughness", 0.25,
       [](const World& w, Entity e) {
         // The node had no per-part materials. A valid key on a named part creates the set and the
         // entry; an unknown key or an empty part name, in the next rows, creates neither.
         ASSERT_NE(w.get<mat::ObjectMaterials>(e.index), nullptr);
         EXPECT_EQ(w.get<mat::ObjectMaterials>(e.index)->parts.at("Body").roughness, 0.25f);
       }},
      {"an unknown part key creates nothing", [](World&, Entity) {}, "Material:Body", "glow", 1,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::ObjectMaterials>(e.index), nullptr); }},
      {"Material: alone", [](World&, Entity) {}, "Material:", "roughness", 1,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::ObjectMaterials>(e.index), nullptr); }},
      {"shape 1.5 gives a rect", with(point_light(LS{LS::Point{}})), "PointLight", "shape", 1.5,
       [](const World& w, Entity e) {
         // 1.5 rounds to 2, the number for a rectangle. A point has no size to pass on, and the
         // rectangle comes out 0.5 wide.
         const auto* r = std::get_if<LS::Rect>(&light_of(w, e).shape.kind);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->width, 0.5f);
       }},
      {"shape 7 gives a point", with(point_light(LS{LS::Sphere{2.0f}})), "PointLight", "shape", 7,
       [](const World& w, Entity e) { EXPECT_TRUE(std::holds_alternative<LS::Point>(light_of(w, e).shape.kind)); }},
      {"width on a sphere", with(point_light(LS{LS::Sphere{2.0f}})), "PointLight", "width", 5,
       [](const World& w, Entity e) {
         // A sphere has no width, so the write is ignored and the radius stays at 2.
         EXPECT_EQ(light_of(w, e).shape, (LS{LS::Sphere{2.0f}}));
       }},
      {"fogSteps 100", with(m::Light{}), "Light", "fogSteps", 100,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::Light>(e.index)->fog_steps, 64u); }},
      {"fogSteps 1", with(m::Light{}), "Light", "fogSteps", 1,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::Light>(e.index)->fog_steps, 2u); }},
      {"fogAnisotropy -2", with(m::Light{}), "Light", "fogAnisotropy", -2,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::Light>(e.index)->fog_anisotropy, -0.95f); }},
      {"colorG NaN", with(m::Light{}), "Light", "colorG", std::nan(""),
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::Light>(e.index)->color[1], 0.0f); }},
      {"kinematic on a static body", with(fixed), "RigidBody", "kinematic", 1,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::RigidBody>(e.index)->mode, m::RigidBody::kStatic); }},
      {"kinematic on a dynamic body", with(m::RigidBody{}), "RigidBody", "kinematic", 1,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::RigidBody>(e.index)->mode, m::RigidBody::kKinematic); }},
      {"shape -1 gives a box", with(m::RigidBody{}), "RigidBody", "shape", -1,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::RigidBody>(e.index)->shape, m::RigidBody::kBox); }},
      {"camera width 3", with(m::Matter{m::Matter::Camera{}}), "Camera", "width", 3,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::Matter>(e.index)->as<m::Matter::Camera>()->target_w, 8u); }},
      {"orthoHeight infinity", with(m::Matter{m::Matter::Camera{}}), "Camera", "orthoHeight",
       std::numeric_limits<double>::infinity(), [](const World& w, Entity e) {
         // An infinite height is not stored; the camera ends up with a height of 10.
         EXPECT_EQ(w.get<m::Matter>(e.index)->as<m::Matter::Camera>()->ortho_height, 10.0f);
       }},
      {"camera path on a sprite", with(m::Matter{sprite}), "Camera", "width", 100,
       [&](const World& w, Entity e) { EXPECT_EQ(*w.get<m::Matter>(e.index), m::Matter{sprite}); }},
      {"flipX 0.49", with(m::Matter{sprite}), "Sprite", "flipX", 0.49,
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<m::Matter>(e.index)->as<m::Matter::Sprite>()->flip_x); }},
      {"size NaN", with(m::Matter{sprite}), "Sprite", "size", std::nan(""),
       [](const World& w, Entity e) { EXPECT_EQ(w.get<m::Matter>(e.index)->as<m::Matter::Sprite>()->size, 1.0f); }},
      {"mode 1.9", with(vexmora_audio::source::AudioSource{}), "AudioSource", "mode", 1.9,
       [](const World& w, Entity e) {
         EXPECT_EQ(w.get<vexmora_audio::source::AudioSource>(e.index)->params.mode,
                   vexmora_audio::source::SpatialMode::Distance);
       }},
      {"pitch 0", with(vexmora_audio::source::AudioSource{}), "AudioSource", "pitch", 0,
       [](const World& w, Entity e) {
         // Pitch has a floor above zero, so 0 becomes 0.05.
         EXPECT_EQ(w.get<vexmora_audio::source::AudioSource>(e.index)->params.pitch, 0.05f);
       }},
      {"z 1e12", with(vexmora_ui::UiLayer{}), "UiLayer", "z", 1e12,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<vexmora_ui::UiLayer>(e.index)->z, 2147483647); }},
      {"order -2.5", with(vexmora_ui::ElementSpec{}), "UiElement", "order", -2.5,
       [](const World& w, Entity e) { EXPECT_EQ(w.get<vexmora_ui::ElementSpec>(e.index)->order, -3); }},
      {"width on a Fit axis", with(vexmora_ui::ElementSpec{}), "UiElement", "width", 40,
       [](const World& w, Entity e) {
         // A Fit axis holds no number to change, so writing a width turns it into a fixed size of
         // 40.
         EXPECT_EQ(w.get<vexmora_ui::ElementSpec>(e.index)->size.first, vexmora_scene::Size::fixed(40));
       }},
      {"width on a Pct axis", with(pct), "UiElement", "width", 0.25,
       [](const World& w, Entity e) {
         // On a fractional axis the same key is read as a fraction: 0.25 stays a share of the
         // parent and does not become a fixed size.
         EXPECT_EQ(w.get<vexmora_ui::ElementSpec>(e.index)->size.first, vexmora_scene::Size::pct(0.25f));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row has a World of its own, so a component created by one row cannot make a later row
    // pass.
    World world;
    Entity e = add_node(world, "N");
    c.setup(world, e);
    vs::apply_component_property(world, e, c.component, c.property, c.value);
    c.check(world, e);
  }
}

// Every number key a handle reads on the lighting and on a part material is
// one a write reaches (0, then 1e6, kept within the field's range, read back
// different), and the same key one letter short or long reaches nothing.
TEST(ComponentPaths, EveryReadableLightAndPartKeyIsWritten) {
  // The keys come from the reader itself, so a number field added to the reader without a matching
  // write is caught here with no change to the test.
  World world;
  Entity e = add_node(world, "N");
  world.insert(e, m::Light{});
  mat::ObjectMaterials parts;
  parts.parts["Body"] = mat::Material{};
  world.insert(e, parts);
  // The fields are read afresh on each call, because a map taken earlier would not show later
  // writes. A missing component or key throws at the lookup.
  auto read = [&](const std::string& component, const std::string& key) {
    return vs::read_component_fields(world, e).at(component).at(key);
  };
  // This copy fixes the list of keys to walk through while the writes change the World underneath.
  const auto before = vs::read_component_fields(world, e);
  for (const std::string component : {"Light", "Material:Body"}) {
    ASSERT_TRUE(before.contains(component)) << component;
    for (const auto& [key, value] : before.at(component)) {
      SCOPED_TRACE(component + " " + key);
      vs::apply_component_property(world, e, component, key, 0);
      // Zero may be outside the field's range, so the value actually stored is read back and used
      // for the comparison.
      const double low = read(component, key);
      const auto unchanged = vs::read_component_fields(world, e);
      // For fogSteps these would be fogStep, fogStepsx and fogStepss. A match on only part of a
      // key would let one of them through, and the large value would then show in the comparison
      // below.
      for (const std::string& miss : {key.substr(0, key.size() - 1), key + "x", key + "s"})
        vs::apply_component_property(world, e, component, miss, 1e6);
      EXPECT_EQ(vs::read_component_fields(world, e), unchanged);
      vs::apply_component_property(world, e, component, key, 1e6);
      // The large value may be cut to the field's upper end, so the test asks only that it differs
      // from the low one. A key whose write went nowhere would read the same twice.
      EXPECT_NE(read(component, key), low);
    }
  }
}

// The shape is changed by its number, and the new shape takes its measures from the old one, so
// the light keeps its extent when a script steps through the shapes.
TEST(ComponentPaths, APointLightKeepsItsSizeThroughShapeChanges) {
  using LS = m::LightShape;
  World world;
  Entity e = add_node(world, "Lamp");
  world.insert(e, point_light(LS{LS::Sphere{1.0f}}));
  vs::apply_component_property(world, e, "PointLight", "shape", 2);
  // The sphere of radius 1 becomes a square as wide as its diameter, 2 by 2.
  EXPECT_EQ(light_of(world, e).shape, (LS{LS::Rect{2.0f, 2.0f, false}}));
  vs::apply_component_property(world, e, "PointLight", "shape", 4);
  // The tube takes the values 4 and 0.25 from that square, and the step back to a sphere gives the
  // radius of 1 from the beginning.
  EXPECT_EQ(light_of(world, e).shape, (LS{LS::Tube{4.0f, 0.25f}}));
  vs::apply_component_property(world, e, "PointLight", "shape", 1);
  EXPECT_EQ(light_of(world, e).shape, (LS{LS::Sphere{1.0f}}));
}

// A Tint exists only while it changes something. Writing the neutral value creates none, and a
// write that brings all channels back to 1 removes the component, so later reads must expect a
// null pointer.
TEST(ComponentPaths, ATintBackAtNeutralIsRemoved) {
  World world;
  Entity e = add_node(world, "N");
  vs::apply_component_property(world, e, "Tint", "r", 1);
  EXPECT_EQ(world.get<mat::Tint>(e.index), nullptr);
  vs::apply_component_property(world, e, "Tint", "alpha", 0.5);
  ASSERT_NE(world.get<mat::Tint>(e.index), nullptr);
  EXPECT_EQ(world.get<mat::Tint>(e.index)->color[3], 0.5f);
  // The key opacity reaches the same channel as alpha, and 2 is cut to 1. With that the tint is
  // neutral again.
  vs::apply_component_property(world, e, "Tint", "opacity", 2);
  EXPECT_EQ(world.get<mat::Tint>(e.index), nullptr);

  // Colour writes follow the same rule as single numbers: half green creates the Tint, and white
  // removes it.
  vs::apply_component_colour(world, e, "Tint", "color", {1, 0.5f, 1, 1});
  ASSERT_NE(world.get<mat::Tint>(e.index), nullptr);
  vs::apply_component_colour(world, e, "Tint", "color", {1, 1, 1, 1});
  EXPECT_EQ(world.get<mat::Tint>(e.index), nullptr);
}

TEST(ComponentPaths, ColoursAndTextsLandWhereTheKeySays) {
  World world;
  Entity model = add_node(world, "Model");
  // The rim has three channels, so the fourth number, 0.1, is dropped.
  vs::apply_component_colour(world, model, "Material:Body", "rim", {0.5f, 0.25f, 1, 0.1f});
  vs::apply_component_colour(world, model, "Material:Legs", "glow", {1, 1, 1, 1});
  // The map has only "Body" in it. The unknown colour key glow did not leave an empty override for
  // "Legs" behind.
  const auto& parts = world.get<mat::ObjectMaterials>(model.index)->parts;
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts.at("Body").rim, (std::array<float, 3>{0.5f, 0.25f, 1}));
  // A plain Material path only writes to a Material that the node already has, while a part path
  // may create its override.
  vs::apply_component_colour(world, model, "Material", "color", {0, 1, 0, 1});
  EXPECT_EQ(world.get<mat::Material>(model.index), nullptr);

  Entity panel = add_node(world, "Panel");
  world.insert(panel, vexmora_ui::ElementSpec{});
  // The panel has no shape yet. A border colour creates one, filled with white, whereas a text
  // colour creates no text, since there would be nothing to show.
  vs::apply_component_colour(world, panel, "UiElement", "borderColor", {1, 0, 0, 1});
  vs::apply_component_colour(world, panel, "UiElement", "textColor", {1, 0, 0, 1});
  const auto* ui = world.get<vexmora_ui::ElementSpec>(panel.index);
  ASSERT_TRUE(ui->shape.has_value());
  EXPECT_EQ(ui->shape->fill, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(ui->shape->border_color, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_FALSE(ui->text.has_value());

  Entity sprite = add_node(world, "Sprite");
  world.insert(sprite, m::Matter{m::Matter::Sprite{}});
  // The sprite's Matter is no point light, so the colour is ignored and the sprite compares equal
  // to a new one.
  vs::apply_component_colour(world, sprite, "PointLight", "color", {1, 0, 0, 1});
  EXPECT_EQ(*world.get<m::Matter>(sprite.index), m::Matter{m::Matter::Sprite{}});

  mat::Material textured;
  textured.texture = "a.png";
  world.insert(sprite, textured);
  // Names of shadings are compared exactly. "PBR" is not one of those known, so the material stays
  // classic, while metal_rough below selects the physical shading.
  vs::apply_component_text(world, sprite, "Material", "shading", "PBR");
  EXPECT_EQ(world.get<mat::Material>(sprite.index)->shading, mat::Shading::Classic);
  vs::apply_component_text(world, sprite, "Material", "shading", "metal_rough");
  EXPECT_EQ(world.get<mat::Material>(sprite.index)->shading, mat::Shading::Physical);
  // An empty text removes the texture altogether, so the field holds no value instead of an empty
  // path.
  vs::apply_component_text(world, sprite, "Material", "texture", "");
  EXPECT_FALSE(world.get<mat::Material>(sprite.index)->texture.has_value());
  vs::apply_component_text(world, sprite, "Material:Cape", "sheen", "x");
  EXPECT_EQ(world.get<mat::ObjectMaterials>(sprite.index), nullptr);

  // A column count of 0 is raised to 1, so the sheet never has zero columns. The counts go to the
  // Material, while cell 3 goes to the sprite, which holds the cell that is shown.
  vs::set_sprite_frame(world, sprite, "sheet.png", 0, 4, 3);
  EXPECT_EQ(world.get<mat::Material>(sprite.index)->sheet_cols, 1u);
  EXPECT_EQ(world.get<mat::Material>(sprite.index)->sheet_rows, 4u);
  EXPECT_EQ(world.get<m::Matter>(sprite.index)->as<m::Matter::Sprite>()->cell, 3u);
}

// ---- snapshot reads ----

TEST(ComponentSnapshot, ReadersReportWhatTheNodeCarries) {
  World world;
  Entity plain = add_node(world, "Plain");
  // A node without script-readable components gives empty maps from all four readers, not entries
  // with default values.
  EXPECT_TRUE(vs::read_component_fields(world, plain).empty());
  EXPECT_TRUE(vs::read_component_colors(world, plain).empty());
  EXPECT_TRUE(vs::read_component_texts(world, plain).empty());
  EXPECT_TRUE(vs::read_material_shader_inputs(world, plain).empty());

  Entity sprite = add_node(world, "Sprite");
  m::Matter::Sprite s;
  // The sprite's cell 5 and the Material's cell 2 differ on purpose, to tell which of them the
  // reader reports.
  s.cell = 5;
  world.insert(sprite, m::Matter{s});
  mat::Material own;
  own.cell = 2;
  world.insert(sprite, own);
  mat::ObjectMaterials parts;
  // Indexing the map creates the part with a default material, so both overrides exist after these
  // two lines, each with one thing set.
  parts.parts["b"].cell = 9;
  parts.parts["a"].shader_params["glow"] = {1, 2, 3, 4};
  world.insert(sprite, parts);
  const auto numbers = vs::read_component_fields(world, sprite);
  // Material.cell reads the sprite's 5, not the Material's own 2. The part has no such partner and
  // reports its own 9.
  EXPECT_EQ(numbers.at("Material").at("cell"), 5.0);
  EXPECT_EQ(numbers.at("Material:b").at("cell"), 9.0);
  // This pins the number of numeric keys on a Material, so adding or removing a readable field has
  // to be reflected here.
  EXPECT_EQ(numbers.at("Material").size(), 33u);
  EXPECT_EQ(numbers.at("Sprite").at("flipX"), 0.0);
  const auto inputs = vs::read_material_shader_inputs(world, sprite);
  // Only part "a" has shader inputs. Materials without any are left out of the map and do not
  // appear as empty entries.
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs.at("Material:a").params.at("glow"), (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(vs::read_component_texts(world, sprite).at("Material:b").at("shading"), "classic");

  Entity lamp = add_node(world, "Lamp");
  world.insert(lamp, point_light(m::LightShape{m::LightShape::Rect{2.0f, 1.0f, true}}));
  const auto lamp_numbers = vs::read_component_fields(world, lamp).at("PointLight");
  EXPECT_EQ(lamp_numbers.at("shape"), 2.0);
  EXPECT_EQ(lamp_numbers.at("width"), 2.0);
  EXPECT_EQ(lamp_numbers.at("height"), 1.0);
  EXPECT_EQ(lamp_numbers.at("twoSided"), 1.0);
  // The reader gives the same keys for each shape here; a rectangle has no radius, so that one
  // reads 0.
  EXPECT_EQ(lamp_numbers.at("radius"), 0.0);
  EXPECT_EQ(vs::read_component_colors(world, lamp).at("PointLight").at("color"),
            (vs::ComponentColour{1, 1, 1, 1}));

  Entity panel = add_node(world, "Panel");
  vexmora_ui::ElementSpec ui;
  ui.size = {vexmora_scene::Size::fit(), vexmora_scene::Size::fixed(40)};
  // For a stretched element the position is read from the first two of the four insets, so posX is
  // 3 and posY is 4.
  ui.place = vexmora_ui::PlaceStretch{{0, 0}, {1, 1}, {3, 4, 5, 6}};
  world.insert(panel, ui);
  const auto panel_numbers = vs::read_component_fields(world, panel).at("UiElement");
  // An axis that fits its content has no number to report, so the key is absent. A script reads
  // nil there and not a misleading 0.
  EXPECT_FALSE(panel_numbers.contains("width"));
  EXPECT_EQ(panel_numbers.at("height"), 40.0);
  EXPECT_EQ(panel_numbers.at("posX"), 3.0);
  EXPECT_EQ(panel_numbers.at("posY"), 4.0);
  EXPECT_EQ(vs::read_component_colors(world, panel).at("UiElement").size(), 1u);  // groupTint alone
}

TEST(ComponentSnapshot, KeyHelpers) {
  // Each capital becomes an underscore and a small letter. A key without capitals gives no value,
  // which tells the caller that there is no second spelling to try.
  EXPECT_EQ(vs::normalize_material_key("halfX"), "half_x");
  EXPECT_EQ(vs::normalize_material_key("lockRotX"), "lock_rot_x");
  EXPECT_EQ(vs::normalize_material_key("roughness"), std::nullopt);
  // The suffix is looked up by its position in the list, so BR gives 2. A key without a suffix
  // gives 0, the same as the first corner.
  EXPECT_EQ(vs::corner_suffix_index("radiusBR", {"TL", "TR", "BR", "BL"}), 2u);
  EXPECT_EQ(vs::corner_suffix_index("radius", {"TL", "TR", "BR", "BL"}), 0u);
  // For the question of whether a field is a boolean, a part's path counts as a Material. Keys
  // that hold numbers, or that the component does not have, answer false.
  EXPECT_TRUE(vs::is_bool_component_field("Material:Body", "unlit"));
  EXPECT_FALSE(vs::is_bool_component_field("Light", "intensity"));
  EXPECT_FALSE(vs::is_bool_component_field("Light", "shadowMap"));
}

// ---- handles in scripts ----

class ComponentHandles : public testing::Test {
 protected:
  // Scripts normally receive node handles from the API. Here the metatable registered for nodes is
  // made a global, so a test script can build a handle from an entity number alone.
  void SetUp() override {
    lua_State* L = host.state();
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
  }
  // Handles read a snapshot and not the World itself. A test has to call this after changing the
  // World and before running a script that should see the change.
  void sync() { vs::check_scene_resync(host, world); }
  // The prelude gives scripts h, which builds a node handle, and err, which returns an error's
  // message without the chunk name and line number in front, so the expected text does not depend
  // on where the call stands.
  Lines run(const std::string& source) {
    const std::string prelude =
        "local function h(i) return setmetatable({__id = i}, MT) end\n"
        "local function err(f) local ok, e = pcall(f) return ok and 'no error' or (tostring(e):gsub('^[^:]*:%d+: ', "
        "'')) end\n";
    auto st = vexmora_script_test::run(host, prelude + source);
    Lines out = vexmora_script_test::drain_texts(host);
    // A script that stops early adds its error as one more line. Without that, the missing output
    // would be the only sign, and an expected empty result would pass.
    if (!st) out.push_back("failed: " + st.error().message);
    return out;
  }
  static std::string id(Entity e) { return std::to_string(e.index); }

  World world;
  vs::ScriptHost host = vs::install_global_api();
};

// A failed lookup gives nil and explains itself once per node and name. The wrong-case name is
// asked for twice, through both spellings of the method, but only one warning is expected.
TEST_F(ComponentHandles, GetcomponentFindsByExactNameAndWarnsOnceOtherwise) {
  Entity red = add_node(world, "Red");
  m::RigidBody body;
  body.mode = m::RigidBody::kStatic;
  world.insert(red, body);
  world.insert(red, mat::Material{});
  // An empty name cannot identify the node in a message, so its number with a # is used instead.
  Entity bare = add_node(world, "");
  sync();
  // The warnings stand before the printed line because the lookups run while the arguments of
  // print are worked out. The friction prints as 0.30000001192092896 because 0.3 is stored as a
  // float and widened to a double.
  EXPECT_EQ(run("local n = h(" + id(red) + ")\n"
                "print(n:getcomponent('rigidbody'), n:getComponent('rigidbody'), n:component('Light'))\n"
                "print(h(" + id(bare) + "):getcomponent('Tint'))\n"
                "local rb = n:getcomponent('RigidBody')\n"
                "print(rb.__comp, rb.kinematic, rb.friction, rb.gravity, rb.nothing)"),
            (Lines{"Red:getcomponent(\"rigidbody\") found nothing \u2014 that node carries Material, RigidBody. (did "
                   "you mean `RigidBody`?)",
                   "Red:getcomponent(\"Light\") found nothing \u2014 that node carries Material, RigidBody.",
                   "nil\tnil\tnil",
                   "#" + id(bare) + ":getcomponent(\"Tint\") found nothing \u2014 that node has no components with "
                   "script-readable fields. Add one in the Inspector.",
                   "nil", "RigidBody\tfalse\t0.30000001192092896\ttrue\tnil"}));
}

// A handle's writes do not touch the World while the script runs. They are held, later reads
// answer from the held values, and sync_script_columns then applies them and empties the queues.
TEST_F(ComponentHandles, WritesAreHeldAndAnsweredUntilTheWriteBack) {
  Entity n = add_node(world, "Box");
  world.insert(n, m::RigidBody{});
  world.insert(n, vexmora_audio::source::AudioSource{});
  world.insert(n, m::ParticleSystem{});
  world.insert(n, mat::Material{});
  sync();
  // halfX and half_x share one held value. Fields known as booleans read back as true, while
  // friction = true turns into the number 1 and playOnStart = false reads as 0. Colours may be
  // lists or tables with r, g and b; alpha is 1 when it is left out.
  EXPECT_EQ(run("local n = h(" + id(n) + ")\n"
                "local rb, src, fx = n:getcomponent('RigidBody'), n:getcomponent('AudioSource'), "
                "n:getcomponent('ParticleSystem')\n"
                "rb.halfX = 2 rb.lockRotY = true rb.friction = true\n"
                "src.playOnStart = false fx.playOnStart = false\n"
                "print(rb.halfX, rb.half_x, rb.lockRotY, rb.friction, src.playOnStart, fx.play_on_start)\n"
                "local m = n:material()\n"
                "m.color = {1, 0, 0} m.rim = {r = 0.5, g = 0.25} m.texture = 'a.png'\n"
                "print(m.color.r, m.color.g, m.color.b, m.color.a, m.color[1], m.rim.g, m.rim.a, m.texture)\n"
                "print(err(function() m.color = nil end))\n"
                "print(err(function() rb.x = print end))"),
            (Lines{"2\t2\ttrue\t1\t0\t0", "1\t0\t0\t1\t1\t0.25\t1\ta.png",
                   "component field 'color' must be a number, a boolean, a string or a color",
                   "component field 'x' must be a number, a boolean, a string or a color"}));
  vs::sync_script_columns(host, world);
  // The components are fetched only after the write-back, because until then the World still holds
  // the old values.
  const auto* body = world.get<m::RigidBody>(n.index);
  EXPECT_EQ(body->half_extents.x, 2.0f);
  EXPECT_TRUE(body->lock_rot[1]);
  EXPECT_EQ(body->friction, 1.0f);
  EXPECT_FALSE(world.get<vexmora_audio::source::AudioSource>(n.index)->play_on_start);
  EXPECT_FALSE(world.get<m::ParticleSystem>(n.index)->play_on_start);
  const auto* material = world.get<mat::Material>(n.index);
  EXPECT_EQ(material->color, (std::array<float, 3>{1, 0, 0}));
  // The script gave only r and g for the rim, so blue is stored as 0.
  EXPECT_EQ(material->rim, (std::array<float, 3>{0.5f, 0.25f, 0}));
  EXPECT_EQ(material->texture, "a.png");
  // The queues must be empty now, or the same writes would be applied again on the next pass and
  // overwrite newer values.
  EXPECT_TRUE(host.number_property_writes->borrow()->empty());
  EXPECT_TRUE(host.color_property_writes->borrow()->empty());

  // The next pass reads the World's new values from the snapshot.
  sync();
  // The held values are gone, so these reads can only come from the refreshed snapshot. They show
  // that values survive the full trip through the World.
  EXPECT_EQ(run("local n = h(" + id(n) + ")\nprint(n:getcomponent('RigidBody').halfX, n:material().color.g)"),
            Lines{"2\t0"});
}

// The first node has a plain Material, the second one with a shader and inputs, and the third has
// none. Together they cover what a handle answers from its material, from writes still held and
// from defaults.
TEST_F(ComponentHandles, MaterialHandles) {
  Entity a = add_node(world, "A");
  world.insert(a, mat::Material{});
  world.insert(a, m::Light{});
  Entity b = add_node(world, "B");
  mat::Material shaded;
  shaded.shader = "shaders/glow.vxsl";
  shaded.shader_params["tint"] = {0.5f, 0, 0, 1};
  shaded.shader_textures["ramp"] = "ramp.png";
  world.insert(b, shaded);
  Entity plain = add_node(world, "Plain");
  sync();
  // The shader methods are the same function on each material handle, which is why they check the
  // handle they are given: passing a Light handle is refused. A number fills the first of four
  // components, so 2 reads as 2 0 0 0, and a name never set returns no values at all. The part
  // Torso#2 has no override and reads the defaults.
  EXPECT_EQ(
      run("local a, b = h(" + id(a) + "):material(), h(" + id(b) + "):material()\n"
          "print(a.setShaderParam == b.setShaderParam, a.shaderTexture == b.shaderTexture, "
          "h(" + id(a) + "):getcomponent('Light').setShaderParam)\n"
          "a:setShaderParam('g', 2)\nprint(a:shaderParam('g'))\nprint(select('#', a:shaderParam('never')))\n"
          "print(b:shaderParam('tint'))\nprint(b:shaderTexture('ramp'), b:shaderTexture('none'))\n"
          "b:setShaderTexture('ramp', 'other.png')\nprint(b:shaderTexture('ramp'))\n"
          "print(err(function() b:setShaderTexture('  ', 'x.png') end))\n"
          "local part = h(" + id(a) + "):material('Torso#2')\n"
          "print(part.alpha, part.unlit, part.color.r, part.rim.r, part.shading, part.shader, part.nothing)\n"
          "print(err(function() a.setShaderParam(h(" + id(a) + "):getcomponent('Light'), 'g', 1) end))\n"
          "print(err(function() h(" + id(plain) + "):material() end))\n"
          "print(err(function() h(" + id(plain) + "):material('  ') end))\n"
          "print(#h(" + id(plain) + "):materials())"),
      (Lines{"true\ttrue\tnil", "2\t0\t0\t0", "0", "0.5\t0\t0\t1", "ramp.png\tnil", "other.png",
             "material:setShaderTexture(slot, ref) \u2014 slot is the name the shader declares, e.g. \"ramp\" for "
             "`texture ramp`",
             "1\tfalse\t1\t0\tclassic\t\tnil",
             "material:setShaderParam is only handed to a material handle \u2014 get one with node:material() or "
             "node:material(\"<part>\")",
             "node:material(): this node has no Material. Add one in the Inspector, or call node:setMaterial{ ... } "
             "first \u2014 on a MODEL a Material covers every part, and node:material(\"<name>\") is how you reach one "
             "part instead.",
             "node:material(name): the name is one of node:materials() \u2014 an object like \"Torso#2\" or a material "
             "like \"Clothing\".",
             "0"}));
  // Only the two valid requests were queued.
  EXPECT_EQ(host.shader_param_requests->borrow()->size(), 1u);
  // The refused calls, one with a blank slot name and one with a Light handle, left nothing behind
  // in either queue.
  EXPECT_EQ(host.shader_texture_requests->borrow()->size(), 1u);
}

TEST_F(ComponentHandles, MaterialsListsTheModelsSlots) {
  Entity model = add_node(world, "Hero");
  // The mesh path is the link between the node and its slots: set_model_slots below files the list
  // under the same name.
  world.insert(model, m::Matter{m::Matter::Mesh{"hero.glb"}});
  mat::ObjectMaterials parts;
  parts.parts["Torso#2"] = mat::Material{};
  world.insert(model, parts);
  // Each slot gives an object, its material and whether it is textured. Two objects share the
  // material Cloth, so the object name is what tells them apart.
  vs::set_model_slots(host, {{"hero.glb", {{"Torso", "Cloth", true}, {"Torso#2", "Cloth", false}}}});
  sync();
  // The overridden flag does not come from the slot list but from the node's own overrides, so
  // only Torso#2 has it.
  EXPECT_EQ(run("for _, s in ipairs(h(" + id(model) + "):materials()) do print(s.object, s.material, s.textured, "
                "s.overridden) end"),
            (Lines{"Torso\tCloth\ttrue\tfalse", "Torso#2\tCloth\tfalse\ttrue"}));
}

// ---- shader requests at the write-back ----

TEST_F(ComponentHandles, ShaderRequestsLandOrWarnOnce) {
  Entity red = add_node(world, "Red");
  world.insert(red, mat::Material{});
  mat::ObjectMaterials parts;
  // This part wears a shader and can take a uniform. The next one has an override without a
  // shader, and "Body" has no override at all; these two cases are worded differently in the
  // warnings.
  parts.parts["Shaded"].shader = "shaders/s.vxsl";
  parts.parts["Plain"] = mat::Material{};
  world.insert(red, parts);
  Entity post = add_node(world, "Post");
  m::Matter::PostProcess pp;
  // Both screen shaders start disabled, so a true flag at the end can only come from a request.
  pp.screen_shaders = {{"shaders/bloom.vxsl", false, {}}, {"shaders/crt.vxsl", false, {}}};
  world.insert(post, m::Matter{pp});
  Entity empty = add_node(world, "");
  sync();
  const std::string warning_tail =
      ", so there is nothing for it to drive. Give the part a material with a .vxsl shader in the Inspector "
      "(per-part shader assignment is authoring, not a script call); said once.";
  // The requests are put into a function because the same set is queued again for the second
  // frame. The borrow of the parameter queue ends when the function returns, before the write-back
  // needs that queue.
  auto queue = [&] {
    auto params = host.shader_param_requests->borrow_mut();
    params->push_back({red.index, std::nullopt, "g", {2, 0, 0, 0}});
    params->push_back({red.index, std::string("Shaded"), "g", {3, 0, 0, 0}});
    params->push_back({red.index, std::string("Plain"), "g", {4, 0, 0, 0}});
    params->push_back({red.index, std::string("Body"), "glow", {5, 0, 0, 0}});
    // The part before the first dot picks the screen shader by its file name without the
    // extension, and the rest is the uniform: bloom gets strength.x, and crt does not. A name
    // without a dot, like time below, goes to both.
    params->push_back({post.index, std::nullopt, "bloom.strength.x", {6, 0, 0, 0}});
    params->push_back({post.index, std::nullopt, "time", {7, 0, 0, 0}});
    // No node has this number. The request is dropped without a warning, since there is no name to
    // report and nothing to advise.
    params->push_back({999, std::nullopt, "time", {7, 0, 0, 0}});
    host.shader_texture_requests->borrow_mut()->push_back({post.index, std::nullopt, "ramp", "r.png"});
    // The quotation marks and the line break in this name must appear escaped in the message, so
    // that it stays on one line.
    host.shader_texture_requests->borrow_mut()->push_back({empty.index, std::string("Arm \"L\"\n"), "ramp", "r.png"});
    host.screen_shader_requests->borrow_mut()->push_back({post.index, "", true});
    // Requests are applied in order. The one above with an empty name switches bloom on, and this
    // one, naming crt, leaves that shader off.
    host.screen_shader_requests->borrow_mut()->push_back({post.index, "crt", false});
  };
  queue();
  // Both kinds of request are settled here. Those that land change the components, and those that
  // cannot leave one warning each, with the parameter requests ahead of the texture requests.
  vs::sync_script_columns(host, world);
  EXPECT_EQ(vexmora_script_test::drain_texts(host),
            (Lines{"setShaderParam/setShaderTexture(\"g\"): part \"Plain\" of \"Red\" wears no .vxsl shader" +
                       warning_tail,
                   "setShaderParam/setShaderTexture(\"glow\"): part \"Body\" of \"Red\" has no material override" +
                       warning_tail,
                   "setShaderParam/setShaderTexture(\"ramp\"): node \"Post\" has no Material and no part wears a "
                   "shader" +
                       warning_tail,
                   "setShaderParam/setShaderTexture(\"ramp\"): part \"Arm \\\"L\\\"\\n\" of \"#" + id(empty) +
                       "\" has no material override" + warning_tail}));
  // A node with both takes a part-less uniform in its own Material only.
  EXPECT_EQ(world.get<mat::Material>(red.index)->shader_params.at("g"), (std::array<float, 4>{2, 0, 0, 0}));
  // A request that names a part reaches that part alone, so it holds 3 while the node's own
  // Material holds 2 under the same name.
  EXPECT_EQ(world.get<mat::ObjectMaterials>(red.index)->parts.at("Shaded").shader_params.at("g"),
            (std::array<float, 4>{3, 0, 0, 0}));
  // The refused request has not added the value to the part; a uniform is kept only where a shader
  // can use it.
  EXPECT_TRUE(world.get<mat::ObjectMaterials>(red.index)->parts.at("Plain").shader_params.empty());
  const auto& screens = world.get<m::Matter>(post.index)->as<m::Matter::PostProcess>()->screen_shaders;
  EXPECT_EQ(screens[0].params.at("strength.x"), (std::array<float, 4>{6, 0, 0, 0}));
  EXPECT_FALSE(screens[1].params.contains("strength.x"));
  EXPECT_EQ(screens[0].params.at("time")[0], 7.0f);
  EXPECT_EQ(screens[1].params.at("time")[0], 7.0f);
  EXPECT_TRUE(screens[0].enabled);
  EXPECT_FALSE(screens[1].enabled);

  // The same failing requests next frame say nothing more.
  sync();
  // A script that makes the same request each frame would otherwise flood the console. The second
  // round queues the identical set and must print nothing.
  queue();
  vs::sync_script_columns(host, world);
  EXPECT_EQ(vexmora_script_test::drain_texts(host), Lines{});
  // Requests that could not land are dropped as well, so they do not pile up from frame to frame.
  EXPECT_TRUE(host.shader_param_requests->borrow()->empty());
}

}  // namespace component_handles_test
