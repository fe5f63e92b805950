// What component handles read: for one node, the script-readable fields of
// its components by component text and key, converted to numbers (flags 1
// or 0, choices their position), whole colours and texts, and a copy of its
// materials' shader inputs. The snapshot keeps these per node; handles never
// read the World themselves.
#include <algorithm>
#include <variant>

#include <vexmora_core/matter.hpp>
#include <vexmora_scene/audio_source.hpp>
#include <vexmora_scene/ui_layer.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "vexmora_script/components.hpp"
#include "vexmora_script/math_api.hpp"

namespace vexmora_script {

namespace {

namespace matter = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;
using vexmora_core::material::Tint;

using NumberKeys = std::unordered_map<std::string, double>;

// Reads one component of a node, or null when the node is dead or has none. The lookup takes only
// the index, so the whole handle is tested for life first; by index alone, a handle to a removed
// node could not be told from a live one.
template <class T>
const T* snapshot_component(const World& world, Entity e) {
  return world.is_alive(e) ? world.get<T>(e.index) : nullptr;
}

// Number keys hold doubles only, so a flag is stored as exactly 1 or 0; is_bool_component_field
// tells which keys are flags by their meaning.
double flag_number(bool b) { return b ? 1.0 : 0.0; }

// Channel suffixes R, G, B (and A) of a colour under one key stem.
void put_channels(NumberKeys& out, const std::string& stem, const float* c, int n) {
  // The position in this list is the channel's position in the colour array, so n must not exceed
  // 4 and c must hold at least n floats.
  static constexpr const char* kSuffix[] = {"R", "G", "B", "A"};
  // Stem "fill" with n = 4 gives fillR, fillG, fillB and fillA; "fogColor" with n = 3 gives
  // fogColorR to fogColorB and no alpha key.
  for (int i = 0; i < n; ++i) out[stem + kSuffix[i]] = c[i];
}

// Writes the same set of keys for every light shape, so a reader finds each size key whether or
// not the current shape uses it.
NumberKeys point_light_numbers(const matter::Matter::PointLight& p) {
  NumberKeys k;
  k["intensity"] = p.intensity;
  k["range"] = p.range;
  k["r"] = p.color[0];
  k["g"] = p.color[1];
  k["b"] = p.color[2];
  // Sizes that the current shape does not have stay 0. A Rect, for example, ends with radius,
  // length and thickness at 0.
  double width = 0, height = 0, radius = 0, length = 0, thickness = 0, two_sided = 0;
  const auto& kind = p.shape.kind;
  if (const auto* s = std::get_if<matter::LightShape::Sphere>(&kind)) {
    radius = s->radius;
  } else if (const auto* r = std::get_if<matter::LightShape::Rect>(&kind)) {
    width = r->width;
    height = r->height;
    two_sided = flag_number(r->two_sided);
  } else if (const auto* d = std::get_if<matter::LightShape::Disk>(&kind)) {
    radius = d->radius;
    two_sided = flag_number(d->two_sided);
  } else if (const auto* t = std::get_if<matter::LightShape::Tube>(&kind)) {
    // A tube's radius is published as thickness; the radius key is filled by Sphere and Disk alone
    // and reads 0 here.
    length = t->length;
    thickness = t->radius;
  }
  // The number is the alternative's position in the variant, so reordering the shape types changes
  // the value scripts read for the same light.
  k["shape"] = static_cast<double>(kind.index());
  k["width"] = width;
  k["height"] = height;
  k["radius"] = radius;
  k["length"] = length;
  k["thickness"] = thickness;
  k["twoSided"] = two_sided;
  k["shadows"] = flag_number(p.shadows);
  k["spotAngle"] = p.spot.angle;
  k["spotSoftness"] = p.spot.softness;
  return k;
}

// Flattens the scene light into number keys. Flags go through flag_number, and each colour becomes
// three channel keys, as these colours are written without alpha.
NumberKeys light_numbers(const matter::Light& l) {
  NumberKeys k;
  k["directionX"] = l.direction.x;
  k["directionY"] = l.direction.y;
  k["directionZ"] = l.direction.z;
  k["stars"] = flag_number(l.stars);
  put_channels(k, "color", l.color.data(), 3);
  k["intensity"] = l.intensity;
  put_channels(k, "ambient", l.ambient.data(), 3);
  // The digits belong to the stem, so the keys are ambient2dR, ambient2dG and ambient2dB, apart
  // from ambientR, ambientG and ambientB.
  put_channels(k, "ambient2d", l.ambient_2d.data(), 3);
  k["shadows"] = flag_number(l.shadows);
  k["shadowSoftness"] = l.shadow_softness;
  k["shadowStrength"] = l.shadow_strength;
  put_channels(k, "shadowTint", l.shadow_tint.data(), 3);
  k["shadowQuantize"] = l.shadow_quantize;
  k["shadowDither"] = flag_number(l.shadow_dither);
  k["shadowDistance"] = l.shadow_distance;
  k["shadowSteps"] = l.shadow_steps;
  k["shadowMap"] = flag_number(l.shadow_map);
  k["contactShadows"] = flag_number(l.contact_shadows);
  k["contactLength"] = l.contact_length;
  k["contactSteps"] = l.contact_steps;
  k["contactStrength"] = l.contact_strength;
  k["reflections"] = flag_number(l.reflections);
  k["refractionLayers"] = l.refraction_layers;
  k["reflectionDistance"] = l.reflection_distance;
  k["reflectionSteps"] = l.reflection_steps;
  k["reflectionThickness"] = l.reflection_thickness;
  k["reflectionClamp"] = l.reflection_clamp;
  k["fog"] = flag_number(l.fog);
  put_channels(k, "fogColor", l.fog_color.data(), 3);
  k["fogStart"] = l.fog_start;
  k["fogEnd"] = l.fog_end;
  k["fogDither"] = flag_number(l.fog_dither);
  k["fogDitherStrength"] = l.fog_dither_strength;
  k["fogVolumetric"] = flag_number(l.fog_volumetric);
  k["fogDensity"] = l.fog_density;
  k["fogHeight"] = l.fog_height;
  k["fogFalloff"] = l.fog_falloff;
  k["fogNoise"] = l.fog_noise;
  k["fogNoiseScale"] = l.fog_noise_scale;
  k["fogLight"] = l.fog_light;
  k["fogAnisotropy"] = l.fog_anisotropy;
  k["fogSteps"] = l.fog_steps;
  k["fogShafts"] = flag_number(l.fog_shafts);
  return k;
}

// The cell is passed apart from the material because the caller may take it from a sprite on the
// same node instead of from the material itself.
NumberKeys material_numbers(const Material& m, std::uint32_t cell) { return material_property_pairs(m, cell); }

// Keys are the script names and do not all follow the struct's fields: dofBlur reads dof_max_blur,
// dofBladeAngle reads dof_blade_rotation and dofSamples reads dof_quality. Check both sides when
// renaming either.
NumberKeys post_numbers(const matter::Matter::PostProcess& p) {
  NumberKeys k;
  k["enabled"] = flag_number(p.enabled);
  k["bloom"] = flag_number(p.bloom);
  k["bloomThreshold"] = p.bloom_threshold;
  k["bloomIntensity"] = p.bloom_intensity;
  k["vignette"] = flag_number(p.vignette);
  k["vignetteStrength"] = p.vignette_strength;
  k["vignetteRadius"] = p.vignette_radius;
  k["aoStrength"] = p.ao_strength;
  k["aoRadius"] = p.ao_radius;
  k["posterizeBands"] = p.posterize_bands;
  k["tonemap"] = p.tonemap;
  k["posterizeDither"] = flag_number(p.posterize_dither);
  k["posterizeChroma"] = flag_number(p.posterize_chroma);
  k["dofFocus"] = p.dof_focus;
  k["dofRange"] = p.dof_range;
  k["dofNearRange"] = p.dof_near_range;
  k["dofBlur"] = p.dof_max_blur;
  k["dofBlades"] = p.dof_blades;
  k["dofBladeAngle"] = p.dof_blade_rotation;
  k["dofHighlight"] = p.dof_highlight;
  k["dofSamples"] = p.dof_quality;
  k["dofShowFocus"] = flag_number(p.dof_show_focus);
  k["motionBlur"] = p.motion_blur;
  k["motionSamples"] = p.motion_samples;
  k["exposure"] = p.exposure;
  k["contrast"] = p.contrast;
  k["saturation"] = p.saturation;
  k["temperature"] = p.temperature;
  k["tint"] = p.tint;
  k["lift"] = p.lift;
  k["gradeGamma"] = p.grade_gamma;
  k["gain"] = p.gain;
  k["aberration"] = p.aberration;
  k["distortion"] = p.distortion;
  k["grain"] = p.grain;
  return k;
}

NumberKeys audio_numbers(const vexmora_audio::source::AudioSource& a) {
  NumberKeys k;
  k["volume"] = a.params.volume;
  k["pitch"] = a.params.pitch;
  k["pan"] = a.params.pan;
  k["minDistance"] = a.params.min_distance;
  k["maxDistance"] = a.params.max_distance;
  k["playOnStart"] = flag_number(a.play_on_start);
  // Mode, falloff and end behaviour are published as the numeric value of their enumerators, so
  // renumbering those enums changes what scripts read.
  k["mode"] = static_cast<double>(a.params.mode);
  k["falloff"] = static_cast<double>(a.params.falloff);
  k["endBehavior"] = static_cast<double>(a.params.end);
  return k;
}

// The two numbers of an element's placement: a Free position, a Pin offset
// or the first two margin numbers of a Stretch.
std::array<float, 2> placement_numbers(const vexmora_ui::Place& place) {
  if (const auto* f = std::get_if<vexmora_ui::PlaceFree>(&place)) return {f->pos[0], f->pos[1]};
  if (const auto* p = std::get_if<vexmora_ui::PlacePin>(&place)) return {p->offset[0], p->offset[1]};
  // Reached when the placement is neither Free nor Pin. std::get throws if the variant holds yet
  // another type, so a new kind of placement needs its own branch above.
  const auto& s = std::get<vexmora_ui::PlaceStretch>(place);
  return {s.margin[0], s.margin[1]};
}

// Flattens a UI element. The shape, text, image, scroll and repeater parts are optional, and their
// keys exist only while the part does, so a missing key means the part is absent and not that its
// value is 0.
NumberKeys element_numbers(const vexmora_ui::ElementSpec& ui) {
  using Kind = vexmora_scene::Size::Kind;
  NumberKeys k;
  k["visible"] = flag_number(ui.visible);
  k["opacity"] = ui.opacity;
  const auto pos = placement_numbers(ui.place);
  k["posX"] = pos[0];
  k["posY"] = pos[1];
  // A Fit size has no number of its own, so the key is left out. Width and height are decided
  // separately: an element with a fixed width and a Fit height has width but no height.
  if (ui.size.first.kind != Kind::Fit) k["width"] = ui.size.first.value;
  if (ui.size.second.kind != Kind::Fit) k["height"] = ui.size.second.value;
  if (ui.shape) {
    const auto& s = *ui.shape;
    // The plain radius and border keys read the first value, the same one as radiusTL and borderL.
    // With corners 4, 8, 8, 4, radius reads 4.
    k["radius"] = s.radius.values[0];
    k["border"] = s.border.values[0];
    // These names must stay in the order of the value arrays. Corners run clockwise from top left,
    // while sides run left, top, right, bottom; index 2 is radiusBR and borderR.
    static constexpr const char* kCorners[] = {"radiusTL", "radiusTR", "radiusBR", "radiusBL"};
    static constexpr const char* kSides[] = {"borderL", "borderT", "borderR", "borderB"};
    for (int i = 0; i < 4; ++i) {
      k[kCorners[i]] = s.radius.values[i];
      k[kSides[i]] = s.border.values[i];
    }
    put_channels(k, "fill", s.fill.data(), 4);
  }
  if (ui.text) {
    k["textSize"] = ui.text->size;
    k["tracking"] = ui.text->tracking;
    // Text colour channels are textR to textA, next to the textSize key; the same colour as a
    // whole is published as textColor by read_component_colors.
    put_channels(k, "text", ui.text->color.data(), 4);
  }
  k["disabled"] = flag_number(ui.disabled);
  k["selected"] = flag_number(ui.selected);
  k["order"] = ui.order;
  k["focusable"] = flag_number(ui.focusable);
  k["rotation"] = ui.rotation;
  k["scaleX"] = ui.scale[0];
  k["scaleY"] = ui.scale[1];
  // The element's own tint uses the stem "group" because "tint" belongs to the image's tint below.
  // Sharing one stem would let the image overwrite it.
  put_channels(k, "group", ui.tint.data(), 4);
  if (ui.image) {
    put_channels(k, "tint", ui.image->tint.data(), 4);
    k["cell"] = ui.image->cell;
  }
  if (ui.scroll) {
    k["scrollY"] = ui.scroll->offset;
    k["scrollX"] = ui.scroll->offset_x;
  }
  k["toggle"] = flag_number(ui.toggle);
  if (ui.repeater) k["count"] = ui.repeater->count;
  return k;
}

NumberKeys rigid_body_numbers(const matter::RigidBody& b) {
  NumberKeys k;
  k["friction"] = b.friction;
  k["slopeLimit"] = b.slope_limit;
  k["restitution"] = b.restitution;
  k["gravity"] = flag_number(b.gravity);
  // Only the kinematic mode gives 1; every other body mode reads 0, so this key cannot tell those
  // modes apart.
  k["kinematic"] = flag_number(b.mode == matter::RigidBody::kKinematic);
  k["pushboxOnly"] = flag_number(b.pushbox_only);
  k["radius"] = b.radius;
  k["height"] = b.height;
  k["shape"] = b.shape;
  // Body keys mix two spellings, such as half_x and slopeLimit. Keys are matched exactly, so a
  // flag renamed here must be renamed in is_bool_component_field as well.
  k["half_x"] = b.half_extents.x;
  k["half_y"] = b.half_extents.y;
  k["half_z"] = b.half_extents.z;
  k["lock_x"] = flag_number(b.lock_pos[0]);
  k["lock_y"] = flag_number(b.lock_pos[1]);
  k["lock_z"] = flag_number(b.lock_pos[2]);
  k["lock_rot_x"] = flag_number(b.lock_rot[0]);
  k["lock_rot_y"] = flag_number(b.lock_rot[1]);
  k["lock_rot_z"] = flag_number(b.lock_rot[2]);
  k["two_d"] = flag_number(b.two_d);
  return k;
}

// Null when the node is dead or has no per-part materials. The map still belongs to the World, so
// callers go through it at once and keep only what they copy out.
const std::map<std::string, Material>* part_materials(const World& world, Entity e) {
  const auto* parts = snapshot_component<ObjectMaterials>(world, e);
  return parts ? &parts->parts : nullptr;
}

// Key of the node's own material. The materials of its parts use the prefixed form below, so the
// two never collide, even for a part with an empty name.
const std::string kMaterialText = "Material";
// A part named "door" is stored under "Material:door". is_bool_component_field tests for this same
// prefix, so both must change together.
std::string part_text(const std::string& part) { return "Material:" + part; }

// The four colour pairs of a material: base colour with the alpha, the
// others opaque.
void put_material_colours(std::unordered_map<std::string, ComponentColour>& out, const Material& m) {
  // Assigns the whole table, so anything already under this component's colours is replaced and
  // not merged.
  out = material_to_table(m);
}

// Turns the fixed list of text fields into a lookup table. The list is a temporary that lives
// until the loop ends, so its texts can be moved out.
std::unordered_map<std::string, std::string> material_texts(const Material& m) {
  std::unordered_map<std::string, std::string> out;
  for (auto& [name, text] : material_text_fields(m)) out.emplace(name, std::move(text));
  return out;
}

}  // namespace

// Gives the seven text fields in a fixed order, with an empty text for a path that is not set, so
// every key is present for every material.
std::array<std::pair<const char*, std::string>, 7> material_text_fields(const Material& m) {
  // Returns a copy of the path, so the result does not depend on the material staying alive.
  auto path = [](const std::optional<std::string>& p) { return p.value_or(std::string()); };
  return {{{"texture", path(m.texture)},
           {"normalMap", path(m.normal_map)},
           {"roughnessMap", path(m.roughness_map)},
           {"metallicMap", path(m.metallic_map)},
           {"occlusionMap", path(m.ao_map)},
           {"shading", m.shading == vexmora_core::material::Shading::Classic ? "classic" : "physical"},
           {"shader", path(m.shader)}}};
}

// Tells whether a field that is stored as a number stands for a flag. Names are compared exactly,
// including case.
bool is_bool_component_field(std::string_view component, std::string_view field) {
  // Part materials have the fields of a plain material, so "Material:door" is looked up as
  // "Material".
  if (component.starts_with("Material:")) component = "Material";
  struct Row {
    std::string_view component;
    std::initializer_list<std::string_view> fields;
  };
  // Built once, on the first call. The keys must be spelled as the readers in this file write
  // them.
  static const Row kRows[] = {
      {"Light",
       {"fog", "stars", "shadows", "fogDither", "fogShafts", "reflections", "shadowDither", "fogVolumetric",
        "contactShadows"}},
      {"Camera", {"active"}},
      {"Sprite", {"flipX", "flipY"}},
      {"UiLayer", {"enabled", "worldSpace"}},
      {"Material", {"fog", "unlit"}},
      {"UiElement", {"toggle", "visible", "disabled", "selected", "focusable"}},
      {"RigidBody",
       {"two_d", "lock_x", "lock_y", "lock_z", "gravity", "kinematic", "lock_rot_x", "lock_rot_y", "lock_rot_z",
        "pushboxOnly"}},
      {"PointLight", {"shadows", "twoSided"}},
      {"PostProcess", {"bloom", "enabled", "vignette", "posterizeDither", "posterizeChroma"}},
      {"LightProbes", {"enabled"}},
      {"ReflectionProbe", {"enabled"}},
  };
  // The first row with the component's name decides, so a component needs all its flags in one
  // row; a second row for it would never be reached.
  for (const Row& row : kRows)
    if (row.component == component) return std::find(row.fields.begin(), row.fields.end(), field) != row.fields.end();
  // A component without a row has no flags as far as this function can tell.
  return false;
}

// Maps a key to a corner or side by its ending. With the suffixes TL, TR, BR, BL, "radiusBR" gives
// 2.
std::size_t corner_suffix_index(std::string_view key, const std::array<std::string_view, 4>& suffixes) {
  for (std::size_t i = 0; i < suffixes.size(); ++i)
    if (key.size() >= suffixes[i].size() && key.ends_with(suffixes[i])) return i;
  // A key without a suffix gets index 0, the same as the first suffix. That fits the plain radius
  // and border keys, which also read value 0, but callers cannot tell the two cases apart.
  return 0;
}

// Rewrites a camel case key with underscores: "normalMap" becomes "normal_map". No value means the
// key has no capitals, so the caller can use it as it is.
std::optional<std::string> normalize_material_key(std::string_view key) {
  if (std::none_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return std::nullopt;
  std::string out;
  // Room for four added underscores; a key with more capitals still works, as the string grows.
  out.reserve(key.size() + 4);
  for (char c : key) {
    // Only ASCII capitals are changed, without regard to the locale. Each one gets its own
    // underscore, even at the start: "Fog" becomes "_fog".
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Collects the number fields of one node. A component that the node lacks gets no entry at all,
// which separates "not there" from "there with zeros".
ComponentFields<double> read_component_fields(const World& world, Entity e) {
  ComponentFields<double> out;
  // This one test covers the whole function: the lookups below use the index alone and rely on the
  // node being alive.
  if (!world.is_alive(e)) return out;
  // A node has at most one Matter, and as<T>() finds at most one kind in it, so of the Matter
  // entries below (light, camera, sprite and so on) a node gets one at the most.
  const auto* m = world.get<matter::Matter>(e.index);
  if (m)
    if (const auto* p = m->as<matter::Matter::PointLight>()) out["PointLight"] = point_light_numbers(*p);
  if (const auto* ps = world.get<matter::ParticleSystem>(e.index))
    out["ParticleSystem"] = {{"play_on_start", flag_number(ps->play_on_start)}};
  if (const auto* l = world.get<matter::Light>(e.index)) out["Light"] = light_numbers(*l);
  if (const auto* t = world.get<Tint>(e.index))
    out["Tint"] = {{"r", t->color[0]}, {"g", t->color[1]}, {"b", t->color[2]}, {"alpha", t->color[3]}};
  if (const auto* mat = world.get<Material>(e.index)) {
    // On a sprite node the sprite's cell wins over the material's: with sprite cell 3 and material
    // cell 0, the numbers are read for cell 3. Part materials always use their own cell.
    const auto* sprite = m ? m->as<matter::Matter::Sprite>() : nullptr;
    out[kMaterialText] = material_numbers(*mat, sprite ? sprite->cell : mat->cell);
  }
  if (const auto* parts = part_materials(world, e))
    for (const auto& [name, mat] : *parts) out[part_text(name)] = material_numbers(mat, mat.cell);
  if (m) {
    if (const auto* p = m->as<matter::Matter::PostProcess>()) out["PostProcess"] = post_numbers(*p);
    if (const auto* p = m->as<matter::Matter::LightProbes>())
      out["LightProbes"] = {{"enabled", flag_number(p->enabled)},
                            {"intensity", p->intensity},
                            {"leak", p->leak},
                            {"normalBias", p->normal_bias},
                            {"bounces", p->bounces}};
    if (const auto* p = m->as<matter::Matter::ReflectionProbe>())
      out["ReflectionProbe"] = {{"enabled", flag_number(p->enabled)}, {"intensity", p->intensity}, {"fade", p->fade}};
  }
  if (const auto* a = world.get<vexmora_audio::source::AudioSource>(e.index)) out["AudioSource"] = audio_numbers(*a);
  if (const auto* ui = world.get<vexmora_ui::ElementSpec>(e.index)) {
    out["UiElement"] = element_numbers(*ui);
    // The slider is stored inside the element but published as a component of its own, so its
    // value, min and max do not mix with the element's keys.
    if (ui->slider)
      out["UiSlider"] = {{"value", ui->slider->value}, {"min", ui->slider->min}, {"max", ui->slider->max}};
  }
  if (m) {
    if (const auto* c = m->as<matter::Matter::Camera>())
      out["Camera"] = {{"fovY", c->fov_y},        {"active", flag_number(c->active)},
                       {"width", c->target_w},    {"height", c->target_h},
                       {"hz", c->target_hz},      {"orthoHeight", c->ortho_height}};
    if (const auto* s = m->as<matter::Matter::Sprite>())
      out["Sprite"] = {{"ppu", s->ppu},
                       {"size", s->size},
                       {"flipX", flag_number(s->flip_x)},
                       {"flipY", flag_number(s->flip_y)},
                       {"pivotX", s->pivot.x},
                       {"pivotY", s->pivot.y}};
  }
  if (const auto* l = world.get<vexmora_ui::UiLayer>(e.index))
    out["UiLayer"] = {{"enabled", flag_number(l->enabled)},
                      {"z", l->z},
                      {"designHeight", l->design_height},
                      {"worldSpace", flag_number(l->space == vexmora_ui::UiSpace::World)},
                      {"textSnap", l->text_snap}};
  if (const auto* b = world.get<matter::RigidBody>(e.index)) out["RigidBody"] = rigid_body_numbers(*b);
  return out;
}

// Collects whole colours, four channels each. Many of them also appear channel by channel among
// the numbers, so a colour added in one place may need adding in the other.
ComponentFields<ComponentColour> read_component_colors(const World& world, Entity e) {
  ComponentFields<ComponentColour> out;
  if (!world.is_alive(e)) return out;
  if (const auto* ui = world.get<vexmora_ui::ElementSpec>(e.index)) {
    // Creates the entry for every UI element, even one without shape, text, image or field; it
    // then holds groupTint alone.
    auto& c = out["UiElement"];
    if (ui->shape) {
      c["fill"] = ui->shape->fill;
      c["borderColor"] = ui->shape->border_color;
    }
    if (ui->text) c["textColor"] = ui->text->color;
    if (ui->image) c["tint"] = ui->image->tint;
    if (ui->field) {
      c["caretColor"] = ui->field->caret_color;
      c["selectionColor"] = ui->field->selection_color;
      c["placeholderColor"] = ui->field->placeholder_color;
    }
    c["groupTint"] = ui->tint;
  }
  // Point lights have three channels, so alpha is filled in as 1 to fit the four-channel colour
  // type.
  if (const auto* m = world.get<matter::Matter>(e.index))
    if (const auto* p = m->as<matter::Matter::PointLight>())
      out["PointLight"]["color"] = {p->color[0], p->color[1], p->color[2], 1.0f};
  if (const auto* t = world.get<Tint>(e.index))
    out["Tint"]["color"] = {t->color[0], t->color[1], t->color[2], t->color[3]};
  if (const auto* mat = world.get<Material>(e.index)) put_material_colours(out[kMaterialText], *mat);
  if (const auto* parts = part_materials(world, e))
    for (const auto& [name, mat] : *parts) put_material_colours(out[part_text(name)], mat);
  return out;
}

// Collects text fields. Material paths that are not set appear as empty texts, while an element's
// image and text keys are missing when it has no such part.
ComponentFields<std::string> read_component_texts(const World& world, Entity e) {
  ComponentFields<std::string> out;
  if (!world.is_alive(e)) return out;
  if (const auto* mat = world.get<Material>(e.index)) out[kMaterialText] = material_texts(*mat);
  if (const auto* parts = part_materials(world, e))
    for (const auto& [name, mat] : *parts) out[part_text(name)] = material_texts(mat);
  if (const auto* ui = world.get<vexmora_ui::ElementSpec>(e.index)) {
    auto& t = out["UiElement"];
    // The style is written for every element, so the UiElement entry is never empty.
    t["style"] = ui->style;
    if (ui->image) t["image"] = ui->image->texture;
    if (ui->text) t["text"] = ui->text->text;
  }
  return out;
}

std::unordered_map<std::string, ShaderInputs> read_material_shader_inputs(const World& world, Entity e) {
  std::unordered_map<std::string, ShaderInputs> out;
  if (!world.is_alive(e)) return out;
  // Used for the node's own material and for each part, so both follow the same rule under their
  // different keys.
  auto take = [&](const std::string& text, const Material& m) {
    // A material without shader inputs gets no entry, so a reader must treat a missing key as an
    // empty set of inputs.
    if (m.shader_params.empty() && m.shader_textures.empty()) return;
    out[text] = ShaderInputs{m.shader_params, m.shader_textures};
  };
  if (const auto* mat = world.get<Material>(e.index)) take(kMaterialText, *mat);
  if (const auto* parts = part_materials(world, e))
    for (const auto& [name, mat] : *parts) take(part_text(name), mat);
  return out;
}

}  // namespace vexmora_script
