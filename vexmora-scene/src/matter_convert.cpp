// Node kind conversion between document and component.
#include "vexmora_scene/matter_convert.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "vector_arrays.hpp"

namespace vexmora_scene {

namespace {

using M = vexmora_core::matter::Matter;
using vexmora_core::matter::LightShape;
using vexmora_core::matter::ScreenShader;
using vexmora_core::matter::SpotCone;
namespace d = matter_doc;

// A NaN compares false with everything: both helpers then give the lower
// bound, so a broken number never reaches the subsystems as NaN.
float at_least(float v, float lo) { return v >= lo ? v : lo; }
// The upper bound is applied only once `v` has passed the lower one, so `lo` must not exceed `hi`.
// With bounds 0 and 89.9, an input of 95 gives 89.9, -3 gives 0, and positive infinity gives the
// upper bound.
float within(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

// Used in both directions: a document light without a spot gets this angle, and a component cone
// this wide or wider is written back without a spot. The two uses must share one value, or a plain
// point light would gain a spot when saved.
constexpr float kFullCone = 180.0f;
// Fills in the softness when the document has no spot. It never returns to the document from
// there, because the full cone that goes with it is written as no spot at all.
constexpr float kDefaultSoftness = 0.25f;
// Lower bound for each radius, width, height and length of a light's shape. Zero, negative and NaN
// sizes all become 0.001; there is no upper bound.
constexpr float kMinEmitterSize = 0.001f;

// --- document to component ----------------------------------------------------

M::Primitive to_component(const d::Primitive& p) { return {static_cast<M::Shape>(p.shape), p.color}; }
M::Blob to_component(const d::Blob& p) { return {p.scale}; }
M::Mesh to_component(const d::Mesh& p) { return {p.asset_path}; }
M::Empty to_component(const d::Empty&) { return {}; }
// The cast carries the enumerator's number over unchanged, so the document's and the component's
// collision enums must give equal numbers to equal meanings. The same holds for the shape and
// ambient occlusion casts, and for the casts back in `to_doc`.
M::Terrain to_component(const d::Terrain& p) { return {p.id, static_cast<M::TerrainCollision>(p.collision)}; }
M::MapMesh to_component(const d::MapMesh& p) { return {p.id}; }

M::Camera to_component(const d::Camera& p) {
  M::Camera c;
  c.active = p.active;
  c.ortho = p.ortho;
  c.fov_y = p.fov_y;
  c.target = p.target;
  c.cull_mask = p.cull_mask;
  // Both sides of the target are held to 8 through 4096 on their own, so the aspect ratio can
  // change: 8192 by 1024 becomes 4096 by 1024.
  c.target_w = std::clamp<std::uint32_t>(p.target_w, 8, 4096);
  c.target_h = std::clamp<std::uint32_t>(p.target_h, 8, 4096);
  c.target_hz = at_least(p.target_hz, 0.0f);
  // The finite check comes first because `within` alone would turn infinity into 1000000 and NaN
  // into 0.001; both take 10 instead. A finite 0 or negative height still becomes 0.001.
  c.ortho_height = std::isfinite(p.ortho_height) ? within(p.ortho_height, 0.001f, 1000000.0f) : 10.0f;
  return c;
}

// Must stay declared ahead of the `PointLight` overload, which calls it for its shape. The cast to
// the base hands `std::visit` the plain variant.
LightShape to_component(const LightShapeDoc& s) {
  return std::visit(
      [](const auto& v) -> LightShape {
        using T = std::decay_t<decltype(v)>;
        // The last `else` takes whatever alternative was not named before it, today the tube. A
        // new shape needs its own branch above it; one that happens to have a length and a radius
        // would otherwise compile and turn into a tube.
        if constexpr (std::is_same_v<T, light_shape_doc::Point>)
          return LightShape::Point{};
        else if constexpr (std::is_same_v<T, light_shape_doc::Sphere>)
          return LightShape::Sphere{at_least(v.radius, kMinEmitterSize)};
        else if constexpr (std::is_same_v<T, light_shape_doc::Rect>)
          return LightShape::Rect{at_least(v.width, kMinEmitterSize), at_least(v.height, kMinEmitterSize),
                                  v.two_sided};
        else if constexpr (std::is_same_v<T, light_shape_doc::Disk>)
          return LightShape::Disk{at_least(v.radius, kMinEmitterSize), v.two_sided};
        else
          return LightShape::Tube{at_least(v.length, kMinEmitterSize), at_least(v.radius, kMinEmitterSize)};
      },
      static_cast<const LightShapeDoc::variant&>(s));
}

M::PointLight to_component(const d::PointLight& p) {
  M::PointLight l;
  l.color = p.color;
  l.intensity = p.intensity;
  l.range = p.range;
  l.shape = to_component(p.shape);
  l.shadows = p.shadows;
  // The component has a cone at all times, so a missing spot is expressed as the full 180 degrees.
  // A spot that is present passes through with its angle and softness unchecked.
  l.spot = p.spot ? SpotCone{p.spot->angle, p.spot->softness} : SpotCone{kFullCone, kDefaultSoftness};
  return l;
}

M::GravityVolume to_component(const d::GravityVolume& p) { return {p.radial, p.strength, p.radius}; }
M::WaterVolume to_component(const d::WaterVolume& p) {
  // Filled by position, like the other brace returns here: the values must follow the component's
  // field order. Swapping neighbours of the same type, such as the two drags, would still compile
  // and exchange their meaning.
  return {p.pool,   p.radius, to_vec(p.half_extents), p.density, p.drag, p.angular_drag,
          p.frozen, p.tint,   p.visibility};
}
M::FieldShape to_component(const d::FieldShape& p) { return {p.radius}; }
M::Tilemap to_component(const d::Tilemap& p) { return {p.cols, p.rows, p.tile, p.data, p.tileset}; }
M::SpriteBatch to_component(const d::SpriteBatch& p) { return {p.size}; }
M::Sprite to_component(const d::Sprite& p) {
  return {p.ppu, p.size, p.cell, p.flip_x, p.flip_y, to_vec(p.pivot)};
}
M::Skybox to_component(const d::Skybox& p) {
  return {p.color, p.size, p.texture, p.tint, p.shader, p.shader_params};
}

// Assigns by name, so a field added to both structs but forgotten here still compiles and silently
// keeps the component's default. Each new setting needs a line here and one in the matching
// `to_doc`.
M::PostProcess to_component(const d::PostProcess& p) {
  M::PostProcess c;
  c.enabled = p.enabled;
  c.bloom = p.bloom;
  c.bloom_threshold = p.bloom_threshold;
  c.bloom_intensity = p.bloom_intensity;
  c.vignette = p.vignette;
  c.vignette_strength = p.vignette_strength;
  c.vignette_radius = p.vignette_radius;
  c.ao = static_cast<M::AoMode>(p.ao);
  c.ao_strength = p.ao_strength;
  c.ao_radius = p.ao_radius;
  c.posterize_bands = p.posterize_bands;
  c.posterize_dither = p.posterize_dither;
  c.posterize_chroma = p.posterize_chroma;
  c.tonemap = p.tonemap;
  c.exposure = p.exposure;
  c.contrast = p.contrast;
  c.saturation = p.saturation;
  c.temperature = p.temperature;
  c.tint = p.tint;
  c.lift = p.lift;
  c.grade_gamma = p.grade_gamma;
  c.gain = p.gain;
  c.aberration = p.aberration;
  c.distortion = p.distortion;
  c.sharpen = p.sharpen;
  c.denoise = p.denoise;
  c.grain = p.grain;
  c.grain_size = p.grain_size;
  c.dof_focus = p.dof_focus;
  c.dof_range = p.dof_range;
  c.dof_max_blur = p.dof_max_blur;
  c.dof_near_range = p.dof_near_range;
  c.dof_blades = p.dof_blades;
  c.dof_blade_rotation = p.dof_blade_rotation;
  c.dof_highlight = p.dof_highlight;
  c.dof_quality = p.dof_quality;
  c.motion_blur = p.motion_blur;
  c.motion_samples = p.motion_samples;
  c.dof_show_focus = p.dof_show_focus;
  c.dof_focus_node = p.dof_focus_node;
  c.screen_shaders.reserve(p.screen_shaders.size());
  // Keeps the document's order and carries disabled entries too, with their flag, so that
  // switching a shader off does not lose it on the next save.
  for (const auto& s : p.screen_shaders)
    c.screen_shaders.push_back(ScreenShader{s.shader, s.enabled, s.params});
  return c;
}

M::LightProbes to_component(const d::LightProbes& p) {
  return {to_vec(p.half_extents), p.spacing,       p.enabled, p.intensity, p.bounces, p.quality, p.leak,
          p.normal_bias,        p.exclude_layers};
}

// Sizes, distances and the slope are bounded here; the id, flags, layers and half extents pass as
// they are. A radius, step, drop, jump or region area of 0 is allowed, whereas height and cell
// size stay at 0.01 or more.
M::NavMesh to_component(const d::NavMesh& p) {
  M::NavMesh c;
  c.id = p.id;
  c.half_extents = to_vec(p.half_extents);
  c.auto_bounds = p.auto_bounds;
  c.layers = p.layers;
  c.agent_radius = at_least(p.agent_radius, 0.0f);
  c.agent_height = at_least(p.agent_height, 0.01f);
  // Keeps the slope short of vertical: 90 becomes 89.9, and a negative or NaN slope becomes 0.
  c.max_slope = within(p.max_slope, 0.0f, 89.9f);
  c.step_height = at_least(p.step_height, 0.0f);
  // A cell of 0, a negative one or NaN becomes 0.01, so the size handed on is always positive.
  c.cell_size = at_least(p.cell_size, 0.01f);
  c.enabled = p.enabled;
  c.auto_rebake = p.auto_rebake;
  c.max_drop = at_least(p.max_drop, 0.0f);
  c.max_jump = at_least(p.max_jump, 0.0f);
  c.min_region_area = at_least(p.min_region_area, 0.0f);
  return c;
}

M::NavLink to_component(const d::NavLink& p) {
  // A negative or NaN cost or duration becomes 0; the target position and the area are taken as
  // written.
  return {p.id,     to_vec(p.to), p.bidirectional, at_least(p.cost, 0.0f), p.area, at_least(p.duration, 0.0f),
          p.enabled};
}
M::NavArea to_component(const d::NavArea& p) {
  return {to_vec(p.half_extents), p.area, at_least(p.cost, 0.0f), p.blocks, p.enabled};
}
M::ReflectionProbe to_component(const d::ReflectionProbe& p) {
  return {to_vec(p.half_extents), p.enabled, p.intensity, within(p.fade, 0.0f, 10000.0f)};
}

// --- component to document ----------------------------------------------------

d::Primitive to_doc(const M::Primitive& c) { return {static_cast<ShapeDoc>(c.shape), c.color}; }
// None of the `to_doc` overloads repeats the bounds applied on the way in. A value set on the
// component out of range is written as it stands and is bounded when the document is next
// converted.
d::Blob to_doc(const M::Blob& c) { return {c.scale}; }
d::Mesh to_doc(const M::Mesh& c) { return {c.asset_path}; }
d::Empty to_doc(const M::Empty&) { return {}; }
d::Terrain to_doc(const M::Terrain& c) { return {c.id, static_cast<TerrainCollisionDoc>(c.collision)}; }
// Only the id reaches the component, so the second field has no source here and is left empty. A
// trip through the component does not bring back what the document held there.
d::MapMesh to_doc(const M::MapMesh& c) { return {c.id, std::nullopt}; }
d::Camera to_doc(const M::Camera& c) {
  // The document's order differs from the order in which the component is filled above: the field
  // of view comes first and the orthographic pair last.
  return {c.fov_y,    c.active,    c.target, c.cull_mask,   c.target_w,
          c.target_h, c.target_hz, c.ortho,  c.ortho_height};
}

// Mirrors the document-to-component visit, with the tube again as the unnamed last case, so a new
// shape needs a branch in both.
LightShapeDoc to_doc(const LightShape& s) {
  return std::visit(
      [](const auto& v) -> LightShapeDoc {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LightShape::Point>)
          return light_shape_doc::Point{};
        else if constexpr (std::is_same_v<T, LightShape::Sphere>)
          return light_shape_doc::Sphere{v.radius};
        else if constexpr (std::is_same_v<T, LightShape::Rect>)
          return light_shape_doc::Rect{v.width, v.height, v.two_sided};
        else if constexpr (std::is_same_v<T, LightShape::Disk>)
          return light_shape_doc::Disk{v.radius, v.two_sided};
        else
          return light_shape_doc::Tube{v.length, v.radius};
      },
      s.kind);
}

// The spot stays unset unless the angle is finite and below 180. An angle of 45 is written with
// its softness; 180, 200, infinity or NaN leaves no spot, and the softness is dropped with it.
// Reading that back gives a cone of 180 and a softness of 0.25.
d::PointLight to_doc(const M::PointLight& c) {
  d::PointLight p;
  p.color = c.color;
  p.intensity = c.intensity;
  p.range = c.range;
  p.shape = to_doc(c.shape);
  p.shadows = c.shadows;
  // A cone of 180 degrees or more lights every direction: the document says so by having no spot.
  if (std::isfinite(c.spot.angle) && c.spot.angle < kFullCone)
    p.spot = SpotDoc{c.spot.angle, c.spot.softness};
  return p;
}

d::GravityVolume to_doc(const M::GravityVolume& c) { return {c.radial, c.strength, c.radius}; }
d::WaterVolume to_doc(const M::WaterVolume& c) {
  return {c.pool, c.radius,    to_array(c.half_extents), c.density, c.drag, c.angular_drag, c.frozen,
          c.tint, c.visibility};
}
d::FieldShape to_doc(const M::FieldShape& c) { return {c.radius}; }
d::Tilemap to_doc(const M::Tilemap& c) { return {c.cols, c.rows, c.tile, c.data, c.tileset}; }
d::SpriteBatch to_doc(const M::SpriteBatch& c) { return {c.size}; }
d::Sprite to_doc(const M::Sprite& c) {
  return {c.ppu, c.size, c.cell, c.flip_x, c.flip_y, to_array(c.pivot)};
}
d::Skybox to_doc(const M::Skybox& c) {
  return {c.color, c.size, c.texture, c.tint, c.shader, c.shader_params};
}

// The counterpart of the by-name copy above; a field missing here would keep the document's
// default, and the setting would be lost on saving.
d::PostProcess to_doc(const M::PostProcess& c) {
  d::PostProcess p;
  p.enabled = c.enabled;
  p.bloom = c.bloom;
  p.bloom_threshold = c.bloom_threshold;
  p.bloom_intensity = c.bloom_intensity;
  p.vignette = c.vignette;
  p.vignette_strength = c.vignette_strength;
  p.vignette_radius = c.vignette_radius;
  p.ao = static_cast<AoModeDoc>(c.ao);
  p.ao_strength = c.ao_strength;
  p.ao_radius = c.ao_radius;
  p.posterize_bands = c.posterize_bands;
  p.posterize_dither = c.posterize_dither;
  p.posterize_chroma = c.posterize_chroma;
  p.tonemap = c.tonemap;
  p.exposure = c.exposure;
  p.contrast = c.contrast;
  p.saturation = c.saturation;
  p.temperature = c.temperature;
  p.tint = c.tint;
  p.lift = c.lift;
  p.grade_gamma = c.grade_gamma;
  p.gain = c.gain;
  p.aberration = c.aberration;
  p.distortion = c.distortion;
  p.sharpen = c.sharpen;
  p.denoise = c.denoise;
  p.grain = c.grain;
  p.grain_size = c.grain_size;
  p.dof_focus = c.dof_focus;
  p.dof_range = c.dof_range;
  p.dof_max_blur = c.dof_max_blur;
  p.dof_near_range = c.dof_near_range;
  p.dof_blades = c.dof_blades;
  p.dof_blade_rotation = c.dof_blade_rotation;
  p.dof_highlight = c.dof_highlight;
  p.dof_quality = c.dof_quality;
  p.motion_blur = c.motion_blur;
  p.motion_samples = c.motion_samples;
  p.dof_show_focus = c.dof_show_focus;
  p.dof_focus_node = c.dof_focus_node;
  p.screen_shaders.reserve(c.screen_shaders.size());
  for (const auto& s : c.screen_shaders)
    p.screen_shaders.push_back(ScreenShaderDoc{s.shader, s.enabled, s.params});
  return p;
}

d::LightProbes to_doc(const M::LightProbes& c) {
  return {to_array(c.half_extents), c.spacing,       c.enabled, c.intensity, c.bounces, c.quality, c.leak,
          c.normal_bias,          c.exclude_layers};
}
d::NavMesh to_doc(const M::NavMesh& c) {
  // Fourteen values by position, several neighbours sharing a type. Check the order against the
  // document struct whenever a field is added or moved, as the compiler will not notice two floats
  // exchanged.
  return {c.id,        to_array(c.half_extents), c.auto_bounds, c.layers,  c.agent_radius, c.agent_height,
          c.max_slope, c.step_height,          c.cell_size,   c.enabled, c.auto_rebake,  c.max_drop,
          c.max_jump,  c.min_region_area};
}
d::NavLink to_doc(const M::NavLink& c) {
  return {c.id, to_array(c.to), c.bidirectional, c.cost, c.area, c.duration, c.enabled};
}
d::NavArea to_doc(const M::NavArea& c) {
  return {to_array(c.half_extents), c.area, c.cost, c.blocks, c.enabled};
}
d::ReflectionProbe to_doc(const M::ReflectionProbe& c) {
  return {to_array(c.half_extents), c.enabled, c.intensity, c.fade};
}

}  // namespace

// The payload's static type selects the `to_component` overload, so a new node kind needs its own
// overload for this visit to compile properly, and one of `to_doc` for the way back.
M matter_from_doc(const MatterDoc& doc) {
  return std::visit([](const auto& payload) { return M{to_component(payload)}; },
                    static_cast<const MatterDoc::variant&>(doc));
}

// Not an exact inverse of `matter_from_doc`, since bounds were applied on the way in: a camera
// target 5 wide in the document comes back as 8.
MatterDoc matter_to_doc(const M& matter) {
  return std::visit([](const auto& kind) { return MatterDoc{to_doc(kind)}; }, matter.kind);
}

}  // namespace vexmora_scene
