/*
 * Gives each kind of scene node a plain value struct whose member initialisers are its defaults,
 * and beside it a constexpr description (`ron_enum`, `ron_record` or `ron_variant`, picked by a
 * `ron::Tag` of the type) that tells the RON reader and writer how the struct looks in text.
 * `MatterDoc` joins the payloads into one variant, and the names in its description pair with the
 * alternatives by position. A new payload field therefore needs the member and its entry in the
 * description, plus a key in the table from `keys` where one is passed. A new kind needs the
 * alternative, its name at the same position and an extern line at the end. Nothing here checks
 * ranges or cross-references, so code working on a document has to expect whatever its author
 * typed.
 */
#pragma once
// The node kind as a scene document holds it: `MatterDoc`, the value of a
// node's `matter` field, with the payload record of every kind. A payload is
// written right after its variant name in parentheses and has no record name
// of its own; `Empty` is the bare name. Readers store values exactly as
// written: the working ranges are applied when the node becomes a component
// (matter_convert.hpp).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_scene/effect_curve.hpp"  // the record form of Vec3, for map geometry
#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

using Rgb = std::array<float, 3>;
using Float3 = std::array<float, 3>;
/// Four uniform lanes per uniform name, held in byte order of the names.
using ShaderParamsDoc = std::map<std::string, std::array<float, 4>>;

// ---------------------------------------------------------------------------
// Unit enumerations and small records the payloads hold
// ---------------------------------------------------------------------------

enum class ShapeDoc : std::uint8_t { Cube = 0, Sphere = 1, Capsule = 2, Plane = 3 };
// Names pair with enumerators by position, which works because the values run from 0 without gaps:
// "Plane" is the fourth name and `Plane` is 3. A new shape goes at the same place in both lists.
constexpr auto ron_enum(ron::Tag<ShapeDoc>) {
  return ron::enumeration("ShapeDoc", "Cube", "Sphere", "Capsule", "Plane");
}

// `Drawn` is the default of `Terrain::collision` and is left out of the text there, so a terrain
// without the key means `Drawn`. Making another value the default would change what those
// documents say.
enum class TerrainCollisionDoc : std::uint8_t { Drawn = 0, Field = 1 };
constexpr auto ron_enum(ron::Tag<TerrainCollisionDoc>) {
  return ron::enumeration("TerrainCollisionDoc", "Drawn", "Field");
}

// The zero value `Off` is not the default a post-process node starts with; `PostProcess::ao`
// starts at `ScreenSpace`, so a record without the key has ambient occlusion set.
enum class AoModeDoc : std::uint8_t { Off = 0, ScreenSpace = 1, Sdf = 2 };
constexpr auto ron_enum(ron::Tag<AoModeDoc>) {
  return ron::enumeration("AoModeDoc", "Off", "ScreenSpace", "Sdf");
}

/// The emitter surfaces of a point light; every size but `two_sided` is required.
namespace light_shape_doc {
// Has no members, so two points are always equal and no record description is needed; the text is
// the bare name. Being the first alternative of `LightShapeDoc`, it is also the shape of a light
// that names none.
struct Point {
  bool operator==(const Point&) const = default;
};
struct Sphere {
  float radius = 0.0f;
  bool operator==(const Sphere&) const = default;
};
// A required key makes reading fail when it is absent, so the 0 in the member initialiser is seen
// only by objects made in code.
constexpr auto ron_record(ron::Tag<Sphere>) {
  return ron::record<Sphere>("Sphere", ron::field<&Sphere::radius>("radius", ron::required));
}
struct Rect {
  float width = 0.0f;
  float height = 0.0f;
  bool two_sided = false;
  bool operator==(const Rect&) const = default;
};
// `two_sided` has neither `required` nor a leave-out rule: `Rect(width: 2.0, height: 1.0)` reads
// with it false, and writing that value back spells out `two_sided: false`.
constexpr auto ron_record(ron::Tag<Rect>) {
  using R = Rect;
  return ron::record<R>("Rect", ron::field<&R::width>("width", ron::required),
                        ron::field<&R::height>("height", ron::required),
                        ron::field<&R::two_sided>("two_sided"));
}
struct Disk {
  float radius = 0.0f;
  bool two_sided = false;
  bool operator==(const Disk&) const = default;
};
constexpr auto ron_record(ron::Tag<Disk>) {
  using R = Disk;
  return ron::record<R>("Disk", ron::field<&R::radius>("radius", ron::required),
                        ron::field<&R::two_sided>("two_sided"));
}
struct Tube {
  float length = 0.0f;
  float radius = 0.0f;
  bool operator==(const Tube&) const = default;
};
constexpr auto ron_record(ron::Tag<Tube>) {
  using R = Tube;
  return ron::record<R>("Tube", ron::field<&R::length>("length", ron::required),
                        ron::field<&R::radius>("radius", ron::required));
}
}  // namespace light_shape_doc

// The inherited constructors let a payload be assigned or passed directly as a shape. The default
// constructor is the implicit one, which holds the first alternative, so moving `Point` from the
// front would change the shape of every light whose document leaves the key out.
struct LightShapeDoc : std::variant<light_shape_doc::Point, light_shape_doc::Sphere, light_shape_doc::Rect,
                                    light_shape_doc::Disk, light_shape_doc::Tube> {
  using variant::variant;
  // The casts select the comparison of `std::variant`; a plain `*this == o` would choose this
  // operator again and recurse without end. Shapes are equal only when both the alternative and
  // its members match, so a sphere and a one-sided disk of radius 1 differ.
  bool operator==(const LightShapeDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
// One entry per alternative, in the same order as the template arguments above. `unit` is for a
// bare name without parentheses, `fields` for a name followed by its record, as in `Tube(length:
// 2.0, radius: 0.1)`.
constexpr auto ron_variant(ron::Tag<LightShapeDoc>) {
  return ron::variant("LightShapeDoc", ron::unit("Point"), ron::fields("Sphere"), ron::fields("Rect"),
                      ron::fields("Disk"), ron::fields("Tube"));
}

/// A spot cone: `angle` in degrees and the softness of its edge.
struct SpotDoc {
  // Required, so a spot cannot be written without saying how wide it is; `SpotDoc()` in text is a
  // reading error, while in code it is a cone of 0 degrees.
  float angle = 0.0f;
  float softness = 0.25f;
  bool operator==(const SpotDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<SpotDoc>) {
  return ron::record<SpotDoc>("SpotDoc", ron::field<&SpotDoc::angle>("angle", ron::required),
                              ron::field<&SpotDoc::softness>("softness"));
}

/// One post-stage screen shader of a post-process node.
struct ScreenShaderDoc {
  std::string shader;
  bool enabled = true;
  ShaderParamsDoc params;
  bool operator==(const ScreenShaderDoc&) const = default;
};
// `enabled` is written even when true, whereas `params` disappears when the map is empty. A shader
// that is switched off keeps its entry and parameters in the document.
constexpr auto ron_record(ron::Tag<ScreenShaderDoc>) {
  using R = ScreenShaderDoc;
  return ron::record<R>("ScreenShaderDoc", ron::field<&R::shader>("shader", ron::required),
                        ron::field<&R::enabled>("enabled"),
                        ron::field<&R::params>("params", ron::omit_default));
}

// ---------------------------------------------------------------------------
// Map geometry carried inline by a map-mesh node
// ---------------------------------------------------------------------------

enum class ShapeKind : std::uint8_t {
  Box = 0,
  Plane = 1,
  Wedge = 2,
  Cylinder = 3,
  Sphere = 4,
  Stairs = 5,
  Arch = 6
};
// These numbers do not agree with `ShapeDoc`, although names are shared: `Sphere` is 1 there and 4
// here, and 1 here is `Plane`. Converting between the two enumerations has to go by name, never by
// a cast.
constexpr auto ron_enum(ron::Tag<ShapeKind>) {
  return ron::enumeration("ShapeKind", "Box", "Plane", "Wedge", "Cylinder", "Sphere", "Stairs", "Arch");
}

/// The parametric solid a map mesh was made from (record name `ShapeSpec`,
/// not the UI element's shape). The solid builder applies the ranges.
struct MapShapeSpec {
  // Every member of this record may be absent, so an empty `ShapeSpec` reads as a box with the
  // values below. Members that a kind has no use for are still stored and written.
  ShapeKind kind = ShapeKind::Box;
  vexmora_core::math::Vec3 half{1.0f, 1.0f, 1.0f};
  std::uint32_t sides = 16;
  std::uint32_t rings = 8;
  std::uint32_t steps = 8;
  std::uint32_t arch_segments = 8;
  float arch_width = 0.6f;
  float arch_height = 0.75f;
  bool operator==(const MapShapeSpec&) const = default;
};
// The eight fields carry no names of their own; the names come from the key table passed in front,
// so this list and `keys::kMapMeshShapeSpec` must change together. None has a leave-out rule, so
// the writer puts out all eight.
constexpr auto ron_record(ron::Tag<MapShapeSpec>) {
  using R = MapShapeSpec;
  return ron::record<R>("ShapeSpec", keys::kMapMeshShapeSpec, ron::field<&R::kind>(), ron::field<&R::half>(),
                        ron::field<&R::sides>(), ron::field<&R::rings>(), ron::field<&R::steps>(),
                        ron::field<&R::arch_segments>(), ron::field<&R::arch_width>(),
                        ron::field<&R::arch_height>());
}

/// One polygon: corners as positions in the mesh's `verts`, and its material slot.
struct MapFace {
  std::vector<std::uint32_t> verts;
  // Position in the `slots` of the owning `MapMesh`, at most 65535. An absent key reads as 0, and
  // a mesh may have no slots at all, so even 0 has to be compared with the size of `slots` before
  // it is used as an index.
  std::uint16_t slot = 0;
  bool operator==(const MapFace&) const = default;
};
constexpr auto ron_record(ron::Tag<MapFace>) {
  return ron::record<MapFace>("Face", ron::field<&MapFace::verts>("verts", ron::required),
                              ron::field<&MapFace::slot>("slot"));
}

/// The geometry record of a map solid (record name `MapMesh`). Indices are
/// not checked here; the map geometry subsystem does that.
struct MapMesh {
  std::vector<vexmora_core::math::Vec3> verts;
  std::vector<MapFace> faces;
  std::vector<std::string> slots;
  // Empty for a solid without a parametric origin, and then not written. `verts` and `faces` are
  // required even when it is set, so the geometry can be used without running the solid builder;
  // changing the spec alone leaves them as they were.
  std::optional<MapShapeSpec> spec;
  bool operator==(const MapMesh&) const = default;
};
constexpr auto ron_record(ron::Tag<MapMesh>) {
  using R = MapMesh;
  return ron::record<R>(
      "MapMesh", ron::field<&R::verts>("verts", ron::required), ron::field<&R::faces>("faces", ron::required),
      ron::field<&R::slots>("slots", ron::required), ron::field<&R::spec>("spec", ron::omit_default));
}

// ---------------------------------------------------------------------------
// The payloads, one per variant of `MatterDoc`
// ---------------------------------------------------------------------------

namespace matter_doc {

/// A built-in solid with its colour.
struct Primitive {
  ShapeDoc shape = ShapeDoc::Cube;
  Rgb color{0.0f, 0.0f, 0.0f};
  bool operator==(const Primitive&) const = default;
};
// Both keys are required, so a primitive read from text never takes its cube shape or black colour
// from the initialisers; those apply to a payload made in code.
constexpr auto ron_record(ron::Tag<Primitive>) {
  using R = Primitive;
  return ron::record<R>("Primitive", ron::field<&R::shape>("shape", ron::required),
                        ron::field<&R::color>("color", ron::required));
}

/// The analytic morphing blob of the signed-distance matter.
struct Blob {
  float scale = 0.0f;
  bool operator==(const Blob&) const = default;
};
constexpr auto ron_record(ron::Tag<Blob>) {
  return ron::record<Blob>("Blob", ron::field<&Blob::scale>("scale", ron::required));
}

/// A model file, relative to the project folder.
struct Mesh {
  // Required means that the key must be present, not that the text is useful: an empty path reads
  // without error, and whether the file exists is not looked at here.
  std::string asset_path;
  bool operator==(const Mesh&) const = default;
};
constexpr auto ron_record(ron::Tag<Mesh>) {
  return ron::record<Mesh>("Mesh", ron::field<&Mesh::asset_path>("asset_path", ron::required));
}

// Needs no record description and no extern line because `MatterDoc` lists it as a `unit`. Giving
// it a member would mean adding both and changing that entry to `fields`, which also changes the
// text of every empty node.
struct Empty {
  bool operator==(const Empty&) const = default;
};

struct Terrain {
  // Not required, so `Terrain()` reads as terrain 0, unlike the `id` of a map mesh, which must be
  // given. It is always written, including when it is 0.
  std::uint32_t id = 0;
  TerrainCollisionDoc collision = TerrainCollisionDoc::Drawn;
  bool operator==(const Terrain&) const = default;
};
constexpr auto ron_record(ron::Tag<Terrain>) {
  using R = Terrain;
  return ron::record<R>("Terrain", ron::field<&R::id>("id"), ron::field<&R::collision>("collision", ron::omit_default));
}

/// A map solid; `geo` is its own geometry when the node carries it.
struct MapMesh {
  std::uint32_t id = 0;
  // The namespace is spelled out because a bare `MapMesh` here names this payload, not the
  // geometry record. Conversion to the component keeps only `id`, and the way back yields no
  // geometry, so code that needs `geo` has to take it from the document before converting and put
  // it back before saving.
  std::optional<vexmora_scene::MapMesh> geo;
  bool operator==(const MapMesh&) const = default;
};
constexpr auto ron_record(ron::Tag<MapMesh>) {
  using R = MapMesh;
  return ron::record<R>("MapMesh", ron::field<&R::id>("id", ron::required),
                        ron::field<&R::geo>("geo", ron::omit_default));
}

struct Camera {
  // One third of pi, which is 60 degrees. It is the vertical angle in radians, while the spot cone
  // angle and the walkable slope in this file are in degrees.
  float fov_y = 1.0471976f;  // radians
  bool active = false;
  std::string target;  // render target name; empty for the main view
  // All 32 bits set is the default and is left out of the text. Clearing just the lowest bit gives
  // 0xFFFFFFFE, which differs and is written.
  std::uint32_t cull_mask = 0xFFFFFFFFu;
  // The document keeps any size; making the component brings both sides into 8..4096. A `target_w`
  // of 0 is thus still 0 here but 8 in the component, and saving from the component then writes 8.
  std::uint32_t target_w = 480;
  std::uint32_t target_h = 270;
  float target_hz = 0.0f;
  bool ortho = false;
  float ortho_height = 10.0f;
  bool operator==(const Camera&) const = default;
};
// A camera at its defaults is written with just `fov_y` and `active`. The others rely on the
// reader filling in the same default that the writer compared with, so changing an initialiser
// above silently changes existing documents: with `target_w` at 640, a file written without the
// key under 480 would read as 640.
constexpr auto ron_record(ron::Tag<Camera>) {
  using R = Camera;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("Camera", keys::Matter::kCamera, ron::field<&R::fov_y>(), ron::field<&R::active>(),
                        ron::field<&R::target>(o), ron::field<&R::cull_mask>(o), ron::field<&R::target_w>(o),
                        ron::field<&R::target_h>(o), ron::field<&R::target_hz>(o), ron::field<&R::ortho>(o),
                        ron::field<&R::ortho_height>(o));
}

struct PointLight {
  Rgb color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  float range = 10.0f;
  // Starts as `Point` and is left out while it is one. An emitter size of 0, such as
  // `Sphere(radius: 0.0)`, is kept here and becomes 0.001 in the component.
  LightShapeDoc shape;
  bool shadows = false;
  // Empty means that the light shines all round. The distinction does not survive every round
  // trip: a spot of 180 degrees becomes a full cone in the component, and since only finite angles
  // below 180 are turned back into a spot, it returns as an empty value.
  std::optional<SpotDoc> spot;
  bool operator==(const PointLight&) const = default;
};
constexpr auto ron_record(ron::Tag<PointLight>) {
  using R = PointLight;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("PointLight", keys::Matter::kPointLight, ron::field<&R::color>(),
                        ron::field<&R::intensity>(), ron::field<&R::range>(), ron::field<&R::shape>(o),
                        ron::field<&R::shadows>(o), ron::field<&R::spot>(o));
}

struct GravityVolume {
  bool radial = false;
  float strength = 9.81f;
  float radius = 10.0f;
  bool operator==(const GravityVolume&) const = default;
};
// Every key may be absent and every field is written, so `GravityVolume()` is a valid volume, and
// its text after one save shows all three values.
constexpr auto ron_record(ron::Tag<GravityVolume>) {
  using R = GravityVolume;
  return ron::record<R>("GravityVolume", ron::field<&R::radial>("radial"),
                        ron::field<&R::strength>("strength"), ron::field<&R::radius>("radius"));
}

struct WaterVolume {
  bool pool = false;
  // Held next to `half_extents` whatever `pool` says, and both are always written, so toggling
  // `pool` and saving does not lose the measurements of the other form.
  float radius = 10.0f;
  Float3 half_extents{5.0f, 2.0f, 5.0f};
  float density = 1000.0f;
  float drag = 1.0f;
  float angular_drag = 1.0f;
  bool frozen = false;
  Rgb tint{0.1f, 0.32f, 0.38f};
  float visibility = 28.0f;
  bool operator==(const WaterVolume&) const = default;
};
constexpr auto ron_record(ron::Tag<WaterVolume>) {
  using R = WaterVolume;
  return ron::record<R>("WaterVolume", keys::Matter::kWaterVolume, ron::field<&R::pool>(),
                        ron::field<&R::radius>(), ron::field<&R::half_extents>(), ron::field<&R::density>(),
                        ron::field<&R::drag>(), ron::field<&R::angular_drag>(), ron::field<&R::frozen>(),
                        ron::field<&R::tint>(), ron::field<&R::visibility>());
}

struct FieldShape {
  float radius = 1.0f;
  bool operator==(const FieldShape&) const = default;
};
constexpr auto ron_record(ron::Tag<FieldShape>) {
  return ron::record<FieldShape>("FieldShape", ron::field<&FieldShape::radius>("radius"));
}

struct Tilemap {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  float tile = 1.0f;
  // Code that indexes this list by column and row has to compare its size with the product first,
  // computed in 64 bits: 65536 x 65536 wraps to 0 in 32 bits and would match an empty list.
  std::vector<std::uint32_t> data;  // not checked against cols x rows
  std::string tileset;
  bool operator==(const Tilemap&) const = default;
};
constexpr auto ron_record(ron::Tag<Tilemap>) {
  using R = Tilemap;
  return ron::record<R>("Tilemap", ron::field<&R::cols>("cols"), ron::field<&R::rows>("rows"),
                        ron::field<&R::tile>("tile"), ron::field<&R::data>("data"),
                        ron::field<&R::tileset>("tileset", ron::omit_default));
}

struct SpriteBatch {
  float size = 1.0f;
  bool operator==(const SpriteBatch&) const = default;
};
constexpr auto ron_record(ron::Tag<SpriteBatch>) {
  return ron::record<SpriteBatch>("SpriteBatch", ron::field<&SpriteBatch::size>("size"));
}

struct Sprite {
  float ppu = 0.0f;
  float size = 1.0f;
  std::uint32_t cell = 0;
  bool flip_x = false;
  bool flip_y = false;
  // Compared with the default as a whole: (0.5, 0.0) differs in one number, so both are written,
  // and only exactly (0.5, 0.5) is left out.
  std::array<float, 2> pivot{0.5f, 0.5f};
  bool operator==(const Sprite&) const = default;
};
constexpr auto ron_record(ron::Tag<Sprite>) {
  using R = Sprite;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("Sprite", keys::Matter::kSprite, ron::field<&R::ppu>(), ron::field<&R::size>(),
                        ron::field<&R::cell>(), ron::field<&R::flip_x>(o), ron::field<&R::flip_y>(o),
                        ron::field<&R::pivot>(o));
}

struct Skybox {
  Rgb color{0.5f, 0.5f, 0.52f};
  float size = 500.0f;
  // Absent and empty text are different values: an absent texture is left out, while one holding
  // "" differs from the default and is written. The same goes for `shader`.
  std::optional<std::string> texture;
  Rgb tint{1.0f, 1.0f, 1.0f};
  std::optional<std::string> shader;
  // Independent of `shader`: parameters stay in the document when no shader is set. The map holds
  // one entry per name, and its sorted order keeps the written text stable whatever order they
  // were added in.
  ShaderParamsDoc shader_params;
  bool operator==(const Skybox&) const = default;
};
constexpr auto ron_record(ron::Tag<Skybox>) {
  using R = Skybox;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("Skybox", keys::Matter::kSkybox, ron::field<&R::color>(), ron::field<&R::size>(),
                        ron::field<&R::texture>(o), ron::field<&R::tint>(), ron::field<&R::shader>(o),
                        ron::field<&R::shader_params>(o));
}

struct PostProcess {
  bool enabled = true;
  bool bloom = false;
  float bloom_threshold = 1.0f;
  float bloom_intensity = 0.7f;
  bool vignette = false;
  float vignette_strength = 0.5f;
  float vignette_radius = 0.7f;
  AoModeDoc ao = AoModeDoc::ScreenSpace;
  float ao_strength = 0.7f;
  float ao_radius = 0.5f;
  std::uint32_t posterize_bands = 0;
  bool posterize_dither = false;
  bool posterize_chroma = false;
  // A plain number rather than an enumeration, so any 32-bit value reads without error and its
  // meaning is left to the code that uses it. The key is absent from the text while it is 0.
  std::uint32_t tonemap = 0;
  float exposure = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  float lift = 0.0f;
  float grade_gamma = 1.0f;
  float gain = 1.0f;
  float aberration = 0.0f;
  float distortion = 0.0f;
  float sharpen = 0.0f;
  float denoise = 0.0f;
  float grain = 0.0f;
  float grain_size = 1.0f;
  float dof_focus = 0.0f;
  float dof_range = 5.0f;
  float dof_max_blur = 0.0f;
  float dof_near_range = 0.0f;
  std::uint32_t dof_blades = 0;
  float dof_blade_rotation = 0.0f;
  float dof_highlight = 0.0f;
  std::uint32_t dof_quality = 0;
  float motion_blur = 0.0f;
  std::uint32_t motion_samples = 0;
  bool dof_show_focus = false;
  std::string dof_focus_node;
  // The order of the list is part of the value: it is kept when written, and two nodes with the
  // same shaders in a different order compare unequal.
  std::vector<ScreenShaderDoc> screen_shaders;
  bool operator==(const PostProcess&) const = default;
};
// The first thirteen fields are always written, the others only when they
// differ from their defaults (a NaN always differs).
constexpr auto ron_record(ron::Tag<PostProcess>) {
  using R = PostProcess;
  constexpr auto kOmit = ron::omit_default;
  // Giving a new field `kOmit` keeps old documents unchanged when they are saved again, because
  // the field is not written until somebody sets it. Without it, every post-process node would
  // gain a key at its next save.
  return ron::record<R>(
      "PostProcess", keys::Matter::kPostProcess, ron::field<&R::enabled>(), ron::field<&R::bloom>(),
      ron::field<&R::bloom_threshold>(), ron::field<&R::bloom_intensity>(), ron::field<&R::vignette>(),
      ron::field<&R::vignette_strength>(), ron::field<&R::vignette_radius>(), ron::field<&R::ao>(),
      ron::field<&R::ao_strength>(), ron::field<&R::ao_radius>(), ron::field<&R::posterize_bands>(),
      ron::field<&R::posterize_dither>(), ron::field<&R::posterize_chroma>(), ron::field<&R::tonemap>(kOmit),
      ron::field<&R::exposure>(kOmit), ron::field<&R::contrast>(kOmit), ron::field<&R::saturation>(kOmit),
      ron::field<&R::temperature>(kOmit), ron::field<&R::tint>(kOmit), ron::field<&R::lift>(kOmit),
      ron::field<&R::grade_gamma>(kOmit), ron::field<&R::gain>(kOmit), ron::field<&R::aberration>(kOmit),
      ron::field<&R::distortion>(kOmit), ron::field<&R::sharpen>(kOmit), ron::field<&R::denoise>(kOmit),
      ron::field<&R::grain>(kOmit), ron::field<&R::grain_size>(kOmit), ron::field<&R::dof_focus>(kOmit),
      ron::field<&R::dof_range>(kOmit), ron::field<&R::dof_max_blur>(kOmit),
      ron::field<&R::dof_near_range>(kOmit), ron::field<&R::dof_blades>(kOmit),
      ron::field<&R::dof_blade_rotation>(kOmit), ron::field<&R::dof_highlight>(kOmit),
      ron::field<&R::dof_quality>(kOmit), ron::field<&R::motion_blur>(kOmit),
      ron::field<&R::motion_samples>(kOmit), ron::field<&R::dof_show_focus>(kOmit),
      ron::field<&R::dof_focus_node>(kOmit), ron::field<&R::screen_shaders>(kOmit));
}

struct LightProbes {
  Float3 half_extents{8.0f, 4.0f, 8.0f};
  float spacing = 2.0f;
  bool enabled = true;
  float intensity = 1.0f;
  std::uint32_t bounces = 1;
  std::uint32_t quality = 16;
  float leak = 1.0f;
  float normal_bias = 0.5f;
  // Layer names as text, not positions in the layer table; nothing here checks that the project
  // has such a layer. An empty list is not written.
  std::vector<std::string> exclude_layers;
  bool operator==(const LightProbes&) const = default;
};
constexpr auto ron_record(ron::Tag<LightProbes>) {
  using R = LightProbes;
  return ron::record<R>("LightProbes", keys::Matter::kLightProbes, ron::field<&R::half_extents>(),
                        ron::field<&R::spacing>(), ron::field<&R::enabled>(), ron::field<&R::intensity>(),
                        ron::field<&R::bounces>(), ron::field<&R::quality>(), ron::field<&R::leak>(),
                        ron::field<&R::normal_bias>(), ron::field<&R::exclude_layers>(ron::omit_default));
}

struct NavMesh {
  std::uint32_t id = 0;
  // Stored and written even while `auto_bounds` is true, so the extents entered by hand are still
  // there when automatic bounds are switched off.
  Float3 half_extents{16.0f, 8.0f, 16.0f};
  bool auto_bounds = true;
  std::vector<std::string> layers;
  float agent_radius = 0.5f;
  float agent_height = 2.0f;
  // The component takes 0..89.9, so a slope of 90 stays 90 in the document but becomes 89.9 once
  // converted. Likewise a `cell_size` of 0 turns into 0.01, which keeps a later division by it
  // finite.
  float max_slope = 45.0f;  // degrees
  float step_height = 0.75f;
  float cell_size = 0.15f;
  bool enabled = true;
  bool auto_rebake = false;
  float max_drop = 1.5f;
  float max_jump = 2.0f;
  float min_region_area = 1.0f;
  bool operator==(const NavMesh&) const = default;
};
constexpr auto ron_record(ron::Tag<NavMesh>) {
  using R = NavMesh;
  return ron::record<R>("NavMesh", keys::Matter::kNavMesh, ron::field<&R::id>(),
                        ron::field<&R::half_extents>(), ron::field<&R::auto_bounds>(),
                        ron::field<&R::layers>(ron::omit_default), ron::field<&R::agent_radius>(),
                        ron::field<&R::agent_height>(), ron::field<&R::max_slope>(),
                        ron::field<&R::step_height>(), ron::field<&R::cell_size>(), ron::field<&R::enabled>(),
                        ron::field<&R::auto_rebake>(), ron::field<&R::max_drop>(), ron::field<&R::max_jump>(),
                        ron::field<&R::min_region_area>());
}

struct NavLink {
  std::uint32_t id = 0;
  Float3 to{0.0f, 0.0f, 2.0f};
  bool bidirectional = false;
  float cost = 2.0f;
  // Empty by default and then left out, in contrast to the `area` of a `NavArea`, which has a name
  // by default and is always written.
  std::string area;
  float duration = 0.0f;
  bool enabled = true;
  bool operator==(const NavLink&) const = default;
};
constexpr auto ron_record(ron::Tag<NavLink>) {
  using R = NavLink;
  return ron::record<R>("NavLink", keys::Matter::kNavLink, ron::field<&R::id>(), ron::field<&R::to>(),
                        ron::field<&R::bidirectional>(), ron::field<&R::cost>(),
                        ron::field<&R::area>(ron::omit_default), ron::field<&R::duration>(),
                        ron::field<&R::enabled>());
}

struct NavArea {
  Float3 half_extents{4.0f, 2.0f, 4.0f};
  // A record without the key gets "rough", while an explicit empty text stays empty. The field has
  // to be written every time for a reader to see the name in the file.
  std::string area = "rough";
  float cost = 4.0f;
  bool blocks = false;
  bool enabled = true;
  bool operator==(const NavArea&) const = default;
};
constexpr auto ron_record(ron::Tag<NavArea>) {
  using R = NavArea;
  return ron::record<R>("NavArea", keys::Matter::kNavArea, ron::field<&R::half_extents>(),
                        ron::field<&R::area>(), ron::field<&R::cost>(), ron::field<&R::blocks>(),
                        ron::field<&R::enabled>());
}

struct ReflectionProbe {
  Float3 half_extents{8.0f, 4.0f, 8.0f};
  bool enabled = true;
  float intensity = 1.0f;
  // Limited to 0..10000 when the component is made: 20000 becomes 10000, and -1 becomes 0.
  float fade = 2.0f;
  bool operator==(const ReflectionProbe&) const = default;
};
constexpr auto ron_record(ron::Tag<ReflectionProbe>) {
  using R = ReflectionProbe;
  return ron::record<R>("ReflectionProbe", keys::Matter::kReflectionProbe, ron::field<&R::half_extents>(),
                        ron::field<&R::enabled>(), ron::field<&R::intensity>(), ron::field<&R::fade>());
}

}  // namespace matter_doc

/// The node kind of a scene document. The variant order is the document's:
/// `Terrain` stands before `MapMesh` (the runtime component has them the
/// other way round; conversion goes by name). A node without `matter` is
/// `Empty`.
struct MatterDoc
    : std::variant<matter_doc::Primitive, matter_doc::Blob, matter_doc::Mesh, matter_doc::Empty,
                   matter_doc::Terrain, matter_doc::MapMesh, matter_doc::Camera, matter_doc::PointLight,
                   matter_doc::GravityVolume, matter_doc::WaterVolume, matter_doc::FieldShape,
                   matter_doc::Tilemap, matter_doc::SpriteBatch, matter_doc::Sprite, matter_doc::Skybox,
                   matter_doc::PostProcess, matter_doc::LightProbes, matter_doc::NavMesh, matter_doc::NavLink,
                   matter_doc::NavArea, matter_doc::ReflectionProbe> {
  using variant::variant;
  // Needed because `Empty` is the fourth alternative. The constructor that would otherwise be
  // generated holds the first one, so a node without `matter` would turn into a black cube.
  MatterDoc() : variant(matter_doc::Empty{}) {}

  /// The payload when the node is of kind V, else null.
  template <class V>
  const V* as() const {
    // V has to be one of the listed alternatives or the call does not compile; for a map solid
    // that is `matter_doc::MapMesh`, not the geometry record of the same name. The pointer leads
    // into this object and must not be used after another kind has been assigned to it.
    return std::get_if<V>(static_cast<const variant*>(this));
  }
  // Lets the caller edit the payload in place. It never changes the kind: asking an `Empty` node
  // for a `Camera` returns null, and switching kinds is done by assigning a new payload.
  template <class V>
  V* as() {
    return std::get_if<V>(static_cast<variant*>(this));
  }
  // Different kinds are never equal, and two empty nodes always are. Floats are compared exactly,
  // so a payload with a NaN, for example in `Blob::scale`, is not even equal to its own copy.
  bool operator==(const MatterDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
// Twenty-one names for twenty-one alternatives, matched by position: `Terrain` at index 4 and
// `MapMesh` at index 5, as in the variant. Swapping two names here alone would make the reader
// fill the wrong payload type.
constexpr auto ron_variant(ron::Tag<MatterDoc>) {
  return ron::variant("MatterDoc", ron::fields("Primitive"), ron::fields("Blob"), ron::fields("Mesh"),
                      ron::unit("Empty"), ron::fields("Terrain"), ron::fields("MapMesh"),
                      ron::fields("Camera"), ron::fields("PointLight"), ron::fields("GravityVolume"),
                      ron::fields("WaterVolume"), ron::fields("FieldShape"), ron::fields("Tilemap"),
                      ron::fields("SpriteBatch"), ron::fields("Sprite"), ron::fields("Skybox"),
                      ron::fields("PostProcess"), ron::fields("LightProbes"), ron::fields("NavMesh"),
                      ron::fields("NavLink"), ron::fields("NavArea"), ron::fields("ReflectionProbe"));
}

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in matter_doc.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::light_shape_doc::Sphere);
VX_RON_EXTERN_RECORD(vexmora_scene::light_shape_doc::Rect);
VX_RON_EXTERN_RECORD(vexmora_scene::light_shape_doc::Disk);
VX_RON_EXTERN_RECORD(vexmora_scene::light_shape_doc::Tube);
// Variants have a macro of their own. `Point` has no line in this list because it has no record,
// and the same holds for `Empty` below.
VX_RON_EXTERN_VARIANT(vexmora_scene::LightShapeDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::SpotDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::ScreenShaderDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::MapShapeSpec);
VX_RON_EXTERN_RECORD(vexmora_scene::MapFace);
// The geometry record, which is also the value type of the map sidecar; the payload with the same
// short name has its own line further down.
VX_RON_EXTERN_RECORD(vexmora_scene::MapMesh);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Primitive);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Blob);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Mesh);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Terrain);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::MapMesh);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Camera);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::PointLight);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::GravityVolume);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::WaterVolume);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::FieldShape);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Tilemap);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::SpriteBatch);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Sprite);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::Skybox);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::PostProcess);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::LightProbes);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::NavMesh);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::NavLink);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::NavArea);
VX_RON_EXTERN_RECORD(vexmora_scene::matter_doc::ReflectionProbe);
// Each line here needs its counterpart in matter_doc.cpp, so a new kind adds one in both places,
// with the full namespace since this part stands outside `vexmora_scene`.
VX_RON_EXTERN_VARIANT(vexmora_scene::MatterDoc);
