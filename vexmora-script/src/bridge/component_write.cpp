// Writes at a component path: a number, a text or a colour for one field of
// one node's component, clamped as the field takes it, through the World's
// journaled operations. The script write-back applies what component handles
// held this pass, then lands the queued shader requests; animation tracks
// call the same writers directly. Nothing here reports a bad path: a write
// that names nothing changes nothing.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include <vexmora_core/matter.hpp>
#include <vexmora_core/text.hpp>
#include <vexmora_scene/audio_source.hpp>
#include <vexmora_scene/ui_layer.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "bridge/component_write.hpp"
#include "vexmora_script/components.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

namespace {

namespace matter = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;
using vexmora_core::material::Tint;

// ---- value rules ----

float cw_number(double v) { return static_cast<float>(v); }
// NaN takes the bound, so no field is left holding one.
float cw_at_least(double v, float lo) {
  const float x = static_cast<float>(v);
  return x >= lo ? x : lo;
}
float cw_clamp(double v, float lo, float hi) {
  const float x = static_cast<float>(v);
  if (!(x >= lo)) return lo;
  return x > hi ? hi : x;
}
bool cw_flag(double v) { return v != 0.0; }
std::uint32_t cw_whole(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}
std::uint32_t cw_whole_in(double v, std::uint32_t lo, std::uint32_t hi) { return std::clamp(cw_whole(v), lo, hi); }
std::int32_t cw_signed(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}
// 1 and 2 pick the second and third variant; everything else the first.
int cw_choice(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  return t == 1.0 ? 1 : t == 2.0 ? 2 : 0;
}
bool cw_finite(double v) { return std::isfinite(static_cast<float>(v)); }
double cw_round_half_away(double v) { return std::isnan(v) ? 0.0 : std::round(v); }

// ---- per component ----

constexpr std::string_view kPartPrefix = "Material:";

void write_light(matter::Light& l, std::string_view p, double v) {
  auto channel = [&](std::string_view stem, std::array<float, 3>& c, auto rule) {
    if (p.size() != stem.size() + 1 || !p.starts_with(stem)) return false;
    const char last = p.back();
    const int i = last == 'R' ? 0 : last == 'G' ? 1 : last == 'B' ? 2 : -1;
    if (i < 0) return false;
    c[i] = rule(v);
    return true;
  };
  auto non_negative = [](double x) { return cw_at_least(x, 0.0f); };
  auto unit = [](double x) { return cw_clamp(x, 0.0f, 1.0f); };
  if (p == "directionX") l.direction.x = cw_number(v);
  else if (p == "directionY") l.direction.y = cw_number(v);
  else if (p == "directionZ") l.direction.z = cw_number(v);
  else if (channel("color", l.color, non_negative)) {}
  else if (p == "intensity") l.intensity = cw_at_least(v, 0.0f);
  else if (p == "stars") l.stars = cw_flag(v);
  else if (channel("ambient", l.ambient, non_negative)) {}
  else if (channel("ambient2d", l.ambient_2d, non_negative)) {}
  else if (p == "shadows") l.shadows = cw_flag(v);
  else if (p == "shadowSoftness") l.shadow_softness = unit(v);
  else if (p == "shadowStrength") l.shadow_strength = unit(v);
  else if (channel("shadowTint", l.shadow_tint, unit)) {}
  else if (p == "shadowQuantize") l.shadow_quantize = cw_whole(v);
  else if (p == "shadowDither") l.shadow_dither = cw_flag(v);
  else if (p == "shadowDistance") l.shadow_distance = cw_at_least(v, 0.0f);
  else if (p == "shadowSteps") l.shadow_steps = cw_whole_in(v, 8, 64);
  else if (p == "shadowMap") l.shadow_map = cw_flag(v);
  else if (p == "contactShadows") l.contact_shadows = cw_flag(v);
  else if (p == "contactLength") l.contact_length = cw_clamp(v, 0.01f, 20.0f);
  else if (p == "contactSteps") l.contact_steps = cw_whole_in(v, 2, 32);
  else if (p == "contactStrength") l.contact_strength = unit(v);
  else if (p == "reflections") l.reflections = cw_flag(v);
  else if (p == "reflectionDistance") l.reflection_distance = cw_clamp(v, 0.1f, 500.0f);
  else if (p == "reflectionSteps") l.reflection_steps = cw_whole_in(v, 8, 64);
  else if (p == "reflectionThickness") l.reflection_thickness = cw_clamp(v, 0.01f, 20.0f);
  else if (p == "reflectionClamp") l.reflection_clamp = cw_clamp(v, 0.0f, 10000.0f);
  else if (p == "refractionLayers") l.refraction_layers = cw_whole_in(v, 1, 4);
  else if (p == "fog") l.fog = cw_flag(v);
  else if (channel("fogColor", l.fog_color, non_negative)) {}
  else if (p == "fogStart") l.fog_start = cw_at_least(v, 0.0f);
  else if (p == "fogEnd") l.fog_end = cw_at_least(v, 0.0f);
  else if (p == "fogDither") l.fog_dither = cw_flag(v);
  else if (p == "fogDitherStrength") l.fog_dither_strength = unit(v);
  else if (p == "fogVolumetric") l.fog_volumetric = cw_flag(v);
  else if (p == "fogDensity") l.fog_density = cw_at_least(v, 0.0f);
  else if (p == "fogHeight") l.fog_height = cw_number(v);
  else if (p == "fogFalloff") l.fog_falloff = cw_at_least(v, 0.0f);
  else if (p == "fogNoise") l.fog_noise = unit(v);
  else if (p == "fogNoiseScale") l.fog_noise_scale = cw_at_least(v, 0.001f);
  else if (p == "fogLight") l.fog_light = cw_at_least(v, 0.0f);
  else if (p == "fogAnisotropy") l.fog_anisotropy = cw_clamp(v, -0.95f, 0.95f);
  else if (p == "fogSteps") l.fog_steps = cw_whole_in(v, 2, 64);
  else if (p == "fogShafts") l.fog_shafts = cw_flag(v);
}

void write_camera(matter::Matter::Camera& c, std::string_view p, double v) {
  if (p == "fovY") c.fov_y = cw_clamp(v, 0.05f, 3.0f);
  else if (p == "active") c.active = cw_flag(v);
  else if (p == "orthoHeight") c.ortho_height = cw_finite(v) ? cw_clamp(v, 0.001f, 1000000.0f) : 10.0f;
  else if (p == "width") c.target_w = cw_whole_in(v, 8, 4096);
  else if (p == "height") c.target_h = cw_whole_in(v, 8, 4096);
  else if (p == "hz") c.target_hz = cw_clamp(v, 0.0f, 240.0f);
}

void write_sprite(matter::Matter::Sprite& s, std::string_view p, double v) {
  const bool finite = cw_finite(v);
  if (p == "ppu") {
    if (finite) s.ppu = cw_at_least(v, 0.0f);
  } else if (p == "size") {
    if (finite) s.size = cw_at_least(v, 0.0001f);
  } else if (p == "flipX") {
    s.flip_x = v >= 0.5;
  } else if (p == "flipY") {
    s.flip_y = v >= 0.5;
  } else if (p == "pivotX") {
    if (finite) s.pivot.x = cw_number(v);
  } else if (p == "pivotY") {
    if (finite) s.pivot.y = cw_number(v);
  }
}

// A new emitter shape of the light's present size: a sphere of radius 1
// becomes a 2 x 2 rect, a 4 x 0.25 tube, and a sphere of radius 1 again.
void reshape_light(matter::LightShape& shape, double v) {
  using LS = matter::LightShape;
  float size = 0.0f;
  if (const auto* s = std::get_if<LS::Sphere>(&shape.kind)) size = s->radius;
  else if (const auto* d = std::get_if<LS::Disk>(&shape.kind)) size = d->radius;
  else if (const auto* r = std::get_if<LS::Rect>(&shape.kind)) size = std::max(r->width, r->height) / 2.0f;
  // A tube is made 4 L long and L / 4 thick, so its size is read back the
  // same way; otherwise every trip through a tube would grow the light.
  else if (const auto* t = std::get_if<LS::Tube>(&shape.kind)) size = std::max(t->length / 4.0f, t->radius * 4.0f);
  if (!(size > 0.0f)) size = 0.0f;
  const double n = cw_round_half_away(v);
  const float l = std::max(size, 0.25f);
  if (n == 1.0) shape.kind = LS::Sphere{l};
  else if (n == 2.0) shape.kind = LS::Rect{2.0f * l, 2.0f * l, false};
  else if (n == 3.0) shape.kind = LS::Disk{l, false};
  else if (n == 4.0) shape.kind = LS::Tube{4.0f * l, l / 4.0f};
  else shape.kind = LS::Point{};
}

void write_point_light(matter::Matter::PointLight& pl, std::string_view p, double v) {
  using LS = matter::LightShape;
  auto& kind = pl.shape.kind;
  if (p == "r") pl.color[0] = cw_number(v);
  else if (p == "g") pl.color[1] = cw_number(v);
  else if (p == "b") pl.color[2] = cw_number(v);
  else if (p == "intensity") pl.intensity = cw_number(v);
  else if (p == "range") pl.range = cw_number(v);
  else if (p == "shadows") pl.shadows = cw_flag(v);
  else if (p == "spotAngle") pl.spot.angle = cw_clamp(v, 1.0f, 180.0f);
  else if (p == "spotSoftness") pl.spot.softness = cw_clamp(v, 0.0f, 1.0f);
  else if (p == "shape") reshape_light(pl.shape, v);
  else if (p == "width") {
    if (auto* r = std::get_if<LS::Rect>(&kind)) r->width = cw_at_least(v, 0.001f);
  } else if (p == "height") {
    if (auto* r = std::get_if<LS::Rect>(&kind)) r->height = cw_at_least(v, 0.001f);
  } else if (p == "radius") {
    if (auto* s = std::get_if<LS::Sphere>(&kind)) s->radius = cw_at_least(v, 0.001f);
    else if (auto* d = std::get_if<LS::Disk>(&kind)) d->radius = cw_at_least(v, 0.001f);
  } else if (p == "length") {
    if (auto* t = std::get_if<LS::Tube>(&kind)) t->length = cw_at_least(v, 0.001f);
  } else if (p == "thickness") {
    if (auto* t = std::get_if<LS::Tube>(&kind)) t->radius = cw_at_least(v, 0.001f);
  } else if (p == "twoSided") {
    if (auto* r = std::get_if<LS::Rect>(&kind)) r->two_sided = cw_flag(v);
    else if (auto* d = std::get_if<LS::Disk>(&kind)) d->two_sided = cw_flag(v);
  }
}

void write_post(matter::Matter::PostProcess& pp, std::string_view p, double v) {
  if (p == "enabled") pp.enabled = cw_flag(v);
  else if (p == "bloom") pp.bloom = cw_flag(v);
  else if (p == "vignette") pp.vignette = cw_flag(v);
  else if (p == "posterizeDither") pp.posterize_dither = cw_flag(v);
  else if (p == "posterizeChroma") pp.posterize_chroma = cw_flag(v);
  else if (p == "dofShowFocus") pp.dof_show_focus = cw_flag(v);
  else if (p == "exposure") pp.exposure = cw_clamp(v, -4.0f, 4.0f);
  else if (p == "contrast") pp.contrast = cw_clamp(v, 0.0f, 3.0f);
  else if (p == "saturation") pp.saturation = cw_clamp(v, 0.0f, 3.0f);
  else if (p == "gain") pp.gain = cw_clamp(v, 0.0f, 3.0f);
  else if (p == "lift") pp.lift = cw_clamp(v, -0.5f, 0.5f);
  else if (p == "distortion") pp.distortion = cw_clamp(v, -0.5f, 0.5f);
  else if (p == "gradeGamma") pp.grade_gamma = cw_clamp(v, 0.2f, 3.0f);
  else if (p == "temperature") pp.temperature = cw_clamp(v, -1.0f, 1.0f);
  else if (p == "tint") pp.tint = cw_clamp(v, -1.0f, 1.0f);
  else if (p == "tonemap") pp.tonemap = cw_whole_in(v, 0, 3);
  else if (p == "bloomThreshold") pp.bloom_threshold = cw_at_least(v, 0.0f);
  else if (p == "bloomIntensity") pp.bloom_intensity = cw_at_least(v, 0.0f);
  else if (p == "vignetteRadius") pp.vignette_radius = cw_at_least(v, 0.0f);
  else if (p == "aoRadius") pp.ao_radius = cw_at_least(v, 0.0f);
  else if (p == "dofFocus") pp.dof_focus = cw_at_least(v, 0.0f);
  else if (p == "dofNearRange") pp.dof_near_range = cw_at_least(v, 0.0f);
  else if (p == "dofHighlight") pp.dof_highlight = cw_at_least(v, 0.0f);
  else if (p == "vignetteStrength") pp.vignette_strength = cw_clamp(v, 0.0f, 1.0f);
  else if (p == "grain") pp.grain = cw_clamp(v, 0.0f, 1.0f);
  else if (p == "aoStrength") pp.ao_strength = cw_clamp(v, 0.0f, 1.0f);
  else if (p == "motionBlur") pp.motion_blur = cw_clamp(v, 0.0f, 1.0f);
  else if (p == "aberration") pp.aberration = cw_clamp(v, 0.0f, 2.0f);
  else if (p == "motionSamples") pp.motion_samples = cw_whole_in(v, 0, 32);
  else if (p == "posterizeBands") pp.posterize_bands = cw_whole(v);
  else if (p == "dofRange") pp.dof_range = cw_at_least(v, 0.01f);
  else if (p == "dofBlur") pp.dof_max_blur = cw_clamp(v, 0.0f, 64.0f);
  else if (p == "dofBlades") pp.dof_blades = cw_whole_in(v, 0, 12);
  else if (p == "dofBladeAngle") pp.dof_blade_rotation = cw_number(v);
  else if (p == "dofSamples") pp.dof_quality = cw_whole_in(v, 0, 64);
}

// One of the four channels, corners or sides a key's suffix selects.
std::size_t cw_channel(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kChannels{"R", "G", "B", "A"};
  return corner_suffix_index(key, kChannels);
}

void write_element(vexmora_ui::ElementSpec& ui, std::string_view p, double v) {
  using Kind = vexmora_scene::Size::Kind;
  static constexpr std::array<std::string_view, 4> kCorners{"TL", "TR", "BR", "BL"};
  static constexpr std::array<std::string_view, 4> kSides{"L", "T", "R", "B"};
  const float x = cw_number(v);
  auto size_axis = [&](vexmora_scene::Size& s) {
    if (s.kind != Kind::Pct && s.kind != Kind::Grow) s.kind = Kind::Fixed;
    s.value = x;
  };
  auto place_axis = [&](int axis) {
    if (auto* f = std::get_if<vexmora_ui::PlaceFree>(&ui.place)) f->pos[axis] = x;
    else if (auto* pin = std::get_if<vexmora_ui::PlacePin>(&ui.place)) pin->offset[axis] = x;
    else std::get<vexmora_ui::PlaceStretch>(ui.place).margin[axis] = x;
  };
  if (p == "visible") ui.visible = cw_flag(v);
  else if (p == "disabled") ui.disabled = cw_flag(v);
  else if (p == "selected") ui.selected = cw_flag(v);
  else if (p == "toggle") ui.toggle = cw_flag(v);
  else if (p == "focusable") ui.focusable = cw_flag(v);
  else if (p == "opacity") ui.opacity = cw_clamp(v, 0.0f, 1.0f);
  else if (p == "posX") place_axis(0);
  else if (p == "posY") place_axis(1);
  else if (p == "width") size_axis(ui.size.first);
  else if (p == "height") size_axis(ui.size.second);
  else if (p == "rotation") ui.rotation = x;
  else if (p == "scaleX") ui.scale[0] = x;
  else if (p == "scaleY") ui.scale[1] = x;
  else if (p == "order") ui.order = cw_signed(cw_round_half_away(v));
  else if (p == "groupR" || p == "groupG" || p == "groupB" || p == "groupA") ui.tint[cw_channel(p)] = x;
  else if (p == "cell") {
    if (ui.image) ui.image->cell = cw_whole(v);
  } else if (p == "tintR" || p == "tintG" || p == "tintB" || p == "tintA") {
    if (ui.image) ui.image->tint[cw_channel(p)] = x;
  } else if (p == "textR" || p == "textG" || p == "textB" || p == "textA") {
    if (ui.text) ui.text->color[cw_channel(p)] = x;
  } else if (p == "textSize") {
    if (ui.text) ui.text->size = x;
  } else if (p == "tracking") {
    if (ui.text) ui.text->tracking = x;
  } else if (p == "fillR" || p == "fillG" || p == "fillB" || p == "fillA") {
    if (ui.shape) ui.shape->fill[cw_channel(p)] = x;
  } else if (p == "radius") {
    if (ui.shape) ui.shape->radius.values.fill(x);
  } else if (p == "radiusTL" || p == "radiusTR" || p == "radiusBR" || p == "radiusBL") {
    if (ui.shape) ui.shape->radius.values[corner_suffix_index(p, kCorners)] = x;
  } else if (p == "border") {
    if (ui.shape) ui.shape->border.values.fill(x);
  } else if (p == "borderL" || p == "borderT" || p == "borderR" || p == "borderB") {
    if (ui.shape) ui.shape->border.values[corner_suffix_index(p, kSides)] = x;
  } else if (p == "scrollX") {
    if (ui.scroll) ui.scroll->offset_x = cw_at_least(v, 0.0f);
  } else if (p == "scrollY") {
    if (ui.scroll) ui.scroll->offset = cw_at_least(v, 0.0f);
  } else if (p == "count") {
    if (ui.repeater) ui.repeater->count = cw_whole(v);
  }
}

void write_rigid_body(matter::RigidBody& b, std::string_view p, double v) {
  if (p == "friction") b.friction = cw_number(v);
  else if (p == "restitution") b.restitution = cw_number(v);
  else if (p == "slopeLimit") b.slope_limit = cw_clamp(v, 0.0f, 90.0f);
  else if (p == "gravity") b.gravity = cw_flag(v);
  else if (p == "kinematic") {
    // A static body is placed, not moved: switching it kinematic would make
    // it start following its transform, which no script asked for.
    if (b.mode != matter::RigidBody::kStatic)
      b.mode = cw_flag(v) ? matter::RigidBody::kKinematic : matter::RigidBody::kDynamic;
  } else if (p == "pushboxOnly") b.pushbox_only = cw_flag(v);
  else if (p == "shape") {
    const double t = std::isnan(v) ? 0.0 : std::trunc(v);
    b.shape = t == 0.0 ? matter::RigidBody::kSphere : t == 1.0 ? matter::RigidBody::kCapsule : matter::RigidBody::kBox;
  } else if (p == "radius") b.radius = cw_number(v);
  else if (p == "height") b.height = cw_number(v);
  else if (p == "half_x") b.half_extents.x = cw_number(v);
  else if (p == "half_y") b.half_extents.y = cw_number(v);
  else if (p == "half_z") b.half_extents.z = cw_number(v);
  else if (p == "lock_x") b.lock_pos[0] = cw_flag(v);
  else if (p == "lock_y") b.lock_pos[1] = cw_flag(v);
  else if (p == "lock_z") b.lock_pos[2] = cw_flag(v);
  else if (p == "lock_rot_x") b.lock_rot[0] = cw_flag(v);
  else if (p == "lock_rot_y") b.lock_rot[1] = cw_flag(v);
  else if (p == "lock_rot_z") b.lock_rot[2] = cw_flag(v);
  else if (p == "two_d") b.two_d = cw_flag(v);
}

void write_audio(vexmora_audio::source::AudioSource& a, std::string_view p, double v) {
  namespace src = vexmora_audio::source;
  auto& pp = a.params;
  if (p == "volume") pp.volume = cw_clamp(v, 0.0f, 4.0f);
  else if (p == "pitch") pp.pitch = cw_clamp(v, 0.05f, 8.0f);
  else if (p == "pan") pp.pan = cw_clamp(v, -1.0f, 1.0f);
  else if (p == "mode") pp.mode = static_cast<src::SpatialMode>(cw_choice(v));
  else if (p == "falloff") pp.falloff = static_cast<src::Falloff>(cw_choice(v));
  else if (p == "minDistance") pp.min_distance = cw_at_least(v, 0.01f);
  else if (p == "maxDistance") pp.max_distance = cw_at_least(v, 0.02f);
  else if (p == "endBehavior") pp.end = static_cast<src::EndBehavior>(cw_choice(v));
  else if (p == "playOnStart") a.play_on_start = cw_flag(v);
}

void write_ui_layer(vexmora_ui::UiLayer& l, std::string_view p, double v) {
  if (p == "enabled") l.enabled = cw_flag(v);
  else if (p == "z") l.z = cw_signed(v);
  else if (p == "designHeight") l.design_height = cw_at_least(v, 1.0f);
  else if (p == "worldSpace") l.space = cw_flag(v) ? vexmora_ui::UiSpace::World : vexmora_ui::UiSpace::Screen;
  else if (p == "textSnap") l.text_snap = cw_clamp(v, 0.0f, 64.0f);
}

// The material list in search order; `material_index` is a key's position.
constexpr std::array<std::string_view, 33> kMaterialKeys{
    "cell",      "sheetCols",        "sheetRows",   "roughness",     "metallic",  "normalStrength",
    "occlusionStrength", "reflectivity", "transmission", "ior",       "thickness",  "jitter",
    "alpha",     "opacity",          "ambient",     "r",             "g",          "b",
    "emissiveR", "emissiveG",        "emissiveB",   "emissiveStrength", "specularR", "specularG",
    "specularB", "specularStrength", "shininess",   "rimR",          "rimG",       "rimB",
    "rimStrength", "unlit",          "fog"};

int material_index(std::string_view key) {
  for (std::size_t i = 0; i < kMaterialKeys.size(); ++i)
    if (kMaterialKeys[i] == key) return static_cast<int>(i);
  return -1;
}

void write_material(Material& m, int index, double v) {
  switch (index) {
    case 0: m.cell = cw_whole(v); break;
    case 1: m.sheet_cols = std::max(cw_whole(v), 1u); break;
    case 2: m.sheet_rows = std::max(cw_whole(v), 1u); break;
    case 3: m.roughness = cw_number(v); break;
    case 4: m.metallic = cw_number(v); break;
    case 5: m.normal_strength = cw_number(v); break;
    case 6: m.occlusion_strength = cw_number(v); break;
    case 7: m.reflectivity = cw_number(v); break;
    case 8: m.transmission = cw_clamp(v, 0.0f, 1.0f); break;
    case 9: m.ior = cw_clamp(v, 1.0f, 3.0f); break;
    case 10: m.thickness = cw_clamp(v, 0.0f, 100.0f); break;
    case 11: m.retro.jitter = cw_number(v); break;
    case 12:
    case 13: m.alpha = cw_clamp(v, 0.0f, 1.0f); break;
    case 14: m.ambient = cw_number(v); break;
    case 15: case 16: case 17: m.color[index - 15] = cw_number(v); break;
    case 18: case 19: case 20: m.emissive[index - 18] = cw_number(v); break;
    case 21: m.emissive_strength = cw_number(v); break;
    case 22: case 23: case 24: m.specular[index - 22] = cw_number(v); break;
    case 25: m.specular_strength = cw_number(v); break;
    case 26: m.shininess = cw_number(v); break;
    case 27: case 28: case 29: m.rim[index - 27] = cw_number(v); break;
    case 30: m.rim_strength = cw_number(v); break;
    case 31: m.unlit = cw_flag(v); break;
    case 32: m.fog = cw_flag(v); break;
    default: break;
  }
}

bool is_tint_identity(const Tint& t) {
  return t.color[0] == 1.0f && t.color[1] == 1.0f && t.color[2] == 1.0f && t.color[3] >= 1.0f &&
         t.rim[3] == 0.0f && t.ambient == 1.0f;
}

// Inserts the tint, or removes the component when it came back to neutral.
void store_tint(World& world, Entity e, const Tint& t) {
  if (is_tint_identity(t)) {
    if (world.get<Tint>(e.index)) world.remove<Tint>(e.index, e.generation);
  } else {
    world.insert(e, t);
  }
}

void write_tint(World& world, Entity e, std::string_view p, double v) {
  int channel = -1;
  if (p == "r") channel = 0;
  else if (p == "g") channel = 1;
  else if (p == "b") channel = 2;
  else if (p == "alpha" || p == "opacity") channel = 3;
  if (channel < 0) return;
  const Tint* now = world.get<Tint>(e.index);
  Tint t = now ? *now : Tint{};
  t.color[channel] = cw_number(v);
  store_tint(world, e, t);
}

template <class V>
V* matter_of_kind(World& world, std::uint32_t index) {
  matter::Matter* m = world.get_mut<matter::Matter>(index);
  return m ? m->as<V>() : nullptr;
}

bool is_part_path(std::string_view component) {
  return component.size() >= kPartPrefix.size() && component.starts_with(kPartPrefix);
}

// Scratch for part-name lookups, so that finding an existing part never
// allocates once its capacity has grown.
std::string& part_name_scratch() {
  thread_local std::string scratch;
  return scratch;
}

}  // namespace

Material* material_mut(World& world, Entity e, std::string_view component, bool create) {
  if (!world.is_alive(e)) return nullptr;
  if (component == "Material") return world.get_mut<Material>(e.index);
  if (!create || component.size() <= kPartPrefix.size() || !component.starts_with(kPartPrefix)) return nullptr;
  const std::string_view part = component.substr(kPartPrefix.size());
  if (!world.get<ObjectMaterials>(e.index)) world.insert(e, ObjectMaterials{});
  ObjectMaterials* parts = world.get_mut<ObjectMaterials>(e.index);
  if (!parts) return nullptr;
  std::string& key = part_name_scratch();
  key.assign(part);
  auto it = parts->parts.find(key);
  if (it == parts->parts.end()) it = parts->parts.emplace(key, Material{}).first;
  return &it->second;
}

void set_material_cell(World& world, Entity e, std::uint32_t cell) {
  if (!world.is_alive(e)) return;
  if (auto* sprite = matter_of_kind<matter::Matter::Sprite>(world, e.index)) {
    sprite->cell = cell;
    return;
  }
  if (Material* m = world.get_mut<Material>(e.index)) m->cell = cell;
}

void apply_component_property(World& world, Entity e, std::string_view component, std::string_view property,
                              double value) {
  if (component.size() <= 3 || !world.is_alive(e)) return;
  if (is_part_path(component) || component == "Material") {
    if (component == "Material" && property == "cell") {
      set_material_cell(world, e, cw_whole(value));
      return;
    }
    const int index = material_index(property);
    Material* m = material_mut(world, e, component, index >= 0);
    if (m && index >= 0) write_material(*m, index, value);
    return;
  }
  const std::uint32_t i = e.index;
  switch (component.size()) {
    case 4:
      if (component == "Tint") write_tint(world, e, property, value);
      return;
    case 5:
      if (component == "Light")
        if (auto* l = world.get_mut<matter::Light>(i)) write_light(*l, property, value);
      return;
    case 6:
      if (component == "Camera") {
        if (auto* c = matter_of_kind<matter::Matter::Camera>(world, i)) write_camera(*c, property, value);
      } else if (component == "Sprite") {
        if (auto* s = matter_of_kind<matter::Matter::Sprite>(world, i)) write_sprite(*s, property, value);
      }
      return;
    case 7:
      if (component == "UiLayer")
        if (auto* l = world.get_mut<vexmora_ui::UiLayer>(i)) write_ui_layer(*l, property, value);
      return;
    case 8:
      if (component == "UiSlider") {
        if (auto* ui = world.get_mut<vexmora_ui::ElementSpec>(i); ui && ui->slider) {
          if (property == "min") ui->slider->min = cw_number(value);
          else if (property == "max") ui->slider->max = cw_number(value);
          else if (property == "value") ui->slider->value = cw_number(value);
        }
      }
      return;
    case 9:
      if (component == "UiElement") {
        if (auto* ui = world.get_mut<vexmora_ui::ElementSpec>(i)) write_element(*ui, property, value);
      } else if (component == "RigidBody") {
        if (auto* b = world.get_mut<matter::RigidBody>(i)) write_rigid_body(*b, property, value);
      }
      return;
    case 10:
      if (component == "PointLight") {
        if (auto* p = matter_of_kind<matter::Matter::PointLight>(world, i)) write_point_light(*p, property, value);
      }
      return;
    case 11:
      if (component == "PostProcess") {
        if (auto* p = matter_of_kind<matter::Matter::PostProcess>(world, i)) write_post(*p, property, value);
      } else if (component == "LightProbes") {
        if (auto* p = matter_of_kind<matter::Matter::LightProbes>(world, i)) {
          if (property == "enabled") p->enabled = cw_flag(value);
          else if (property == "intensity") p->intensity = cw_at_least(value, 0.0f);
          else if (property == "leak") p->leak = cw_at_least(value, 0.0f);
          else if (property == "normalBias") p->normal_bias = cw_at_least(value, 0.0f);
        }
      } else if (component == "AudioSource") {
        if (auto* a = world.get_mut<vexmora_audio::source::AudioSource>(i)) write_audio(*a, property, value);
      }
      return;
    case 14:
      if (component == "ParticleSystem") {
        if (auto* p = world.get_mut<matter::ParticleSystem>(i); p && property == "play_on_start")
          p->play_on_start = cw_flag(value);
      }
      return;
    case 15:
      if (component == "ReflectionProbe") {
        if (auto* p = matter_of_kind<matter::Matter::ReflectionProbe>(world, i)) {
          if (property == "enabled") p->enabled = cw_flag(value);
          else if (property == "intensity") p->intensity = cw_at_least(value, 0.0f);
          else if (property == "fade") p->fade = cw_at_least(value, 0.0f);
        }
      }
      return;
    default:
      return;
  }
}

void apply_component_text(World& world, Entity e, std::string_view component, std::string_view property,
                          std::string_view value) {
  if (!world.is_alive(e)) return;
  if (component == "UiElement") {
    auto* ui = world.get_mut<vexmora_ui::ElementSpec>(e.index);
    if (!ui) return;
    if (property == "text") {
      if (ui->text) ui->text->text.assign(value);
    } else if (property == "style") {
      ui->style.assign(value);
    } else if (property == "image" || property == "texture") {
      if (!ui->image) {
        vexmora_ui::ImageSpec image;
        image.tint = {1.0f, 1.0f, 1.0f, 1.0f};
        ui->image = std::move(image);
      }
      ui->image->texture.assign(value);
    }
    return;
  }
  if (component != "Material" && !is_part_path(component)) return;
  static constexpr std::array<std::string_view, 7> kTextKeys{"shader",      "texture",      "shading",
                                                             "normalMap",   "metallicMap", "roughnessMap",
                                                             "occlusionMap"};
  const auto found = std::find(kTextKeys.begin(), kTextKeys.end(), property);
  Material* m = material_mut(world, e, component, found != kTextKeys.end());
  if (!m || found == kTextKeys.end()) return;
  auto optional_text = [&](std::optional<std::string>& field) {
    if (value.empty()) field.reset();
    else field = std::string(value);
  };
  switch (found - kTextKeys.begin()) {
    case 0: optional_text(m->shader); break;
    case 1: optional_text(m->texture); break;
    case 2:
      if (value == "classic" || value == "blinnPhong" || value == "blinn_phong")
        m->shading = vexmora_core::material::Shading::Classic;
      else if (value == "pbr" || value == "physical" || value == "metalRough" || value == "metal_rough")
        m->shading = vexmora_core::material::Shading::Physical;
      break;
    case 3: optional_text(m->normal_map); break;
    case 4: optional_text(m->metallic_map); break;
    case 5: optional_text(m->roughness_map); break;
    case 6: optional_text(m->ao_map); break;
    default: break;
  }
}

void apply_component_colour(World& world, Entity e, std::string_view component, std::string_view key,
                            const ComponentColour& c) {
  if (!world.is_alive(e)) return;
  if (component == "Material" || is_part_path(component)) {
    std::array<float, 3> Material::*field = nullptr;
    if (key == "rim") field = &Material::rim;
    else if (key == "tint" || key == "color") field = &Material::color;
    else if (key == "emissive") field = &Material::emissive;
    else if (key == "specular") field = &Material::specular;
    Material* m = material_mut(world, e, component, field != nullptr);
    if (m && field) m->*field = {c[0], c[1], c[2]};
    return;
  }
  if (component == "PointLight") {
    if (auto* p = matter_of_kind<matter::Matter::PointLight>(world, e.index); p && key == "color")
      p->color = {c[0], c[1], c[2]};
    return;
  }
  if (component == "UiElement") {
    auto* ui = world.get_mut<vexmora_ui::ElementSpec>(e.index);
    if (!ui) return;
    auto shape = [&]() -> vexmora_scene::ShapeSpec& {
      if (!ui->shape) {
        vexmora_scene::ShapeSpec s;
        s.fill = {1.0f, 1.0f, 1.0f, 1.0f};
        s.border_color = {0.0f, 0.0f, 0.0f, 1.0f};
        ui->shape = std::move(s);
      }
      return *ui->shape;
    };
    if (key == "fill") shape().fill = c;
    else if (key == "borderColor") shape().border_color = c;
    else if (key == "tint") {
      if (ui->image) ui->image->tint = c;
    } else if (key == "textColor") {
      if (ui->text) ui->text->color = c;
    } else if (key == "groupTint") ui->tint = c;
    else if (key == "caretColor") {
      if (ui->field) ui->field->caret_color = c;
    } else if (key == "selectionColor") {
      if (ui->field) ui->field->selection_color = c;
    } else if (key == "placeholderColor") {
      if (ui->field) ui->field->placeholder_color = c;
    }
    return;
  }
  if (component == "Tint" && (key == "tint" || key == "color")) {
    const Tint* now = world.get<Tint>(e.index);
    Tint t = now ? *now : Tint{};
    std::copy(c.begin(), c.end(), t.color);
    store_tint(world, e, t);
  }
}

void set_sprite_frame(World& world, Entity e, std::string_view texture, std::uint32_t cols, std::uint32_t rows,
                      std::uint32_t cell) {
  if (!world.is_alive(e)) return;
  if (world.get<Material>(e.index)) {
    if (Material* m = world.get_mut<Material>(e.index)) {
      if (texture.empty()) m->texture.reset();
      else m->texture = std::string(texture);
      m->sheet_cols = std::max(cols, 1u);
      m->sheet_rows = std::max(rows, 1u);
    }
  }
  set_material_cell(world, e, cell);
}

// ---- the write-back of component handles and shader requests ----

namespace {

std::optional<Entity> component_write_entity(const NodeSnapshot& snap, const World& world, std::uint32_t id) {
  auto it = snap.node_entities.find(id);
  if (it == snap.node_entities.end() || !world.is_alive(it->second)) return std::nullopt;
  return it->second;
}

// The file stem of a screen shader's path, as shader names address it.
std::string screen_shader_stem(const std::string& path) {
  return vexmora_core::text::utf8_lossy(std::filesystem::path(path).stem().string());
}

void warn_shader_target_once(ScriptHost& host, const NodeSnapshot& snap, std::uint32_t id, const std::string& part,
                             const std::string& name, std::string_view problem) {
  if (!host.shader_warnings_said->borrow_mut()->emplace(id, name, part).second) return;
  auto named = snap.names.find(id);
  const std::string node = named != snap.names.end() ? named->second : "#" + std::to_string(id);
  const std::string label = part.empty() ? "node " + node : "part " + part + " of " + node;
  push_host_message(*host.console, 1,
                    "setShaderParam/setShaderTexture(" + name + "): " + label + " " + std::string(problem) +
                        ", so there is nothing for it to drive. Give the part a material with a .vxsl shader in the "
                        "Inspector (per-part shader assignment is authoring, not a script call); said once.");
}

constexpr std::string_view kNoOverride = "has no material override";
constexpr std::string_view kNoShader = "wears no .vxsl shader";
constexpr std::string_view kNoTarget = "has no Material and no part wears a shader";

// The part material a part-named request lands on; warns when there is none
// or it wears no shader.
Material* shader_part_target(ScriptHost& host, const NodeSnapshot& snap, World& world, std::uint32_t id,
                             const std::string& part, const std::string& name) {
  auto* parts = world.get_mut<ObjectMaterials>(id);
  auto it = parts ? parts->parts.find(part) : std::map<std::string, Material>::iterator{};
  if (!parts || it == parts->parts.end()) {
    warn_shader_target_once(host, snap, id, part, name, kNoOverride);
    return nullptr;
  }
  if (!it->second.shader) {
    warn_shader_target_once(host, snap, id, part, name, kNoShader);
    return nullptr;
  }
  return &it->second;
}

void land_shader_params(ScriptHost& host, const NodeSnapshot& snap, World& world,
                        std::vector<ShaderParamRequest> requests) {
  for (auto& r : requests) {
    auto e = component_write_entity(snap, world, r.node);
    if (!e) continue;
    const std::uint32_t id = e->index;
    if (r.part) {
      if (Material* m = shader_part_target(host, snap, world, id, *r.part, r.name)) m->shader_params[r.name] = r.value;
      continue;
    }
    const auto* m = world.get<matter::Matter>(id);
    if (m && m->as<matter::Matter::PostProcess>()) {
      auto* post = matter_of_kind<matter::Matter::PostProcess>(world, id);
      const auto dot = r.name.find('.');
      for (auto& s : post->screen_shaders) {
        if (dot == std::string::npos) {
          s.params[r.name] = r.value;
        } else if (screen_shader_stem(s.shader) == std::string_view(r.name).substr(0, dot)) {
          s.params[r.name.substr(dot + 1)] = r.value;
        }
      }
      continue;
    }
    if (const auto* ui = world.get<vexmora_ui::ElementSpec>(id); ui && !ui->shader.empty()) {
      world.get_mut<vexmora_ui::ElementSpec>(id)->shader_params[r.name] = r.value;
      continue;
    }
    if (m && m->as<matter::Matter::Skybox>()) {
      matter_of_kind<matter::Matter::Skybox>(world, id)->shader_params[r.name] = r.value;
      continue;
    }
    if (world.get<Material>(id)) {
      world.get_mut<Material>(id)->shader_params[r.name] = r.value;
      continue;
    }
    bool took = false;
    if (world.get<ObjectMaterials>(id))
      for (auto& [part, mat] : world.get_mut<ObjectMaterials>(id)->parts)
        if (mat.shader) {
          mat.shader_params[r.name] = r.value;
          took = true;
        }
    if (!took) warn_shader_target_once(host, snap, id, "", r.name, kNoTarget);
  }
}

void land_shader_textures(ScriptHost& host, const NodeSnapshot& snap, World& world,
                          std::vector<ShaderTextureRequest> requests) {
  for (auto& r : requests) {
    auto e = component_write_entity(snap, world, r.node);
    if (!e) continue;
    const std::uint32_t id = e->index;
    if (r.part) {
      if (Material* m = shader_part_target(host, snap, world, id, *r.part, r.slot))
        m->shader_textures[r.slot] = r.reference;
      continue;
    }
    if (world.get<Material>(id)) {
      world.get_mut<Material>(id)->shader_textures[r.slot] = r.reference;
      continue;
    }
    bool took = false;
    if (world.get<ObjectMaterials>(id))
      for (auto& [part, mat] : world.get_mut<ObjectMaterials>(id)->parts)
        if (mat.shader) {
          mat.shader_textures[r.slot] = r.reference;
          took = true;
        }
    if (!took) warn_shader_target_once(host, snap, id, "", r.slot, kNoTarget);
  }
}

void land_screen_shaders(const NodeSnapshot& snap, World& world, std::vector<ScreenShaderRequest> requests) {
  for (auto& r : requests) {
    auto e = component_write_entity(snap, world, r.node);
    if (!e) continue;
    auto* post = matter_of_kind<matter::Matter::PostProcess>(world, e->index);
    if (!post) continue;
    for (auto& s : post->screen_shaders)
      if (r.name.empty() || screen_shader_stem(s.shader) == r.name) s.enabled = r.on;
  }
}

}  // namespace

void apply_component_writes(ScriptHost& host, World& world) {
  auto numbers = std::exchange(*host.number_property_writes->borrow_mut(), {});
  auto colours = std::exchange(*host.color_property_writes->borrow_mut(), {});
  auto texts = std::exchange(*host.text_property_writes->borrow_mut(), {});
  auto params = std::exchange(*host.shader_param_requests->borrow_mut(), {});
  auto textures = std::exchange(*host.shader_texture_requests->borrow_mut(), {});
  auto screens = std::exchange(*host.screen_shader_requests->borrow_mut(), {});
  if (numbers.empty() && colours.empty() && texts.empty() && params.empty() && textures.empty() && screens.empty())
    return;
  auto snap = host.snapshot->borrow();
  for (const auto& [key, value] : numbers) {
    const auto& [component, field, id] = key;
    if (auto e = component_write_entity(*snap, world, id)) apply_component_property(world, *e, component, field, value);
  }
  for (const auto& [key, value] : colours) {
    const auto& [component, field, id] = key;
    if (auto e = component_write_entity(*snap, world, id)) apply_component_colour(world, *e, component, field, value);
  }
  for (const auto& [key, value] : texts) {
    const auto& [component, field, id] = key;
    if (auto e = component_write_entity(*snap, world, id)) apply_component_text(world, *e, component, field, value);
  }
  land_shader_params(host, *snap, world, std::move(params));
  land_shader_textures(host, *snap, world, std::move(textures));
  land_screen_shaders(*snap, world, std::move(screens));
}

void set_model_slots(ScriptHost& host, std::unordered_map<std::string, std::vector<ModelSlot>> slots) {
  host.snapshot->borrow_mut()->model_slots = std::move(slots);
}

}  // namespace vexmora_script
