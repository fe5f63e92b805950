#pragma once
// One node of a scene document: its name, transform and kind, scripts,
// materials and tints, component records, hierarchy links and 2D settings.
// A plain record: copies are deep and share nothing with their source.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/node_records.hpp"
#include "vexmora_scene/ron/ron.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace vexmora_scene {

/// One attached script, named by its path under `scripts` without ".lua".
struct ScriptDoc {
  std::string kind;
  bool enabled = true;
  std::vector<std::pair<std::string, float>> params;       // number parameters, in order
  std::vector<std::pair<std::string, std::string>> refs;   // (parameter, reference text)
  std::vector<std::pair<std::string, std::string>> strs;   // text parameters, in order
  bool operator==(const ScriptDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<ScriptDoc>) {
  using R = ScriptDoc;
  return ron::record<R>("ScriptDoc", ron::field<&R::kind>("kind"), ron::field<&R::enabled>("enabled"),
                        ron::field<&R::params>("params"), ron::field<&R::refs>("refs"),
                        ron::field<&R::strs>("strs"));
}

struct NodeDoc {
  std::string name;
  TransformDoc transform;
  MatterDoc matter;  // Empty
  std::vector<ScriptDoc> scripts;
  std::optional<MaterialDoc> material;
  /// Per-part materials by object or material name, in byte order of the names.
  std::map<std::string, MaterialDoc> object_materials;
  std::optional<std::array<float, 4>> tint;      // multiplied over everything the node draws
  std::optional<std::array<float, 4>> tint_rim;  // additive rim: colour and strength
  std::optional<float> tint_ambient;
  std::optional<RigidBodyDoc> rigidbody;
  std::optional<CelestialBodyDoc> celestial;
  bool mesh_collider = false;
  bool disabled = false;
  std::optional<std::uint32_t> paint;      // saved vertex paint
  std::optional<std::uint32_t> tex_paint;  // saved texture paint
  std::optional<std::string> terrain_gen;  // RON text of the planet generator settings
  bool collidable = false;
  bool trigger = false;
  bool nav_exclude = false;
  bool visible = true;
  bool cast_shadow = true;
  std::optional<std::string> anim_controller;  // library key of an `.actl.ron` file
  std::optional<ParticleSystemDoc> particles;
  std::optional<std::uint32_t> id;         // target of other nodes' `parent_id`
  std::optional<std::uint32_t> parent_id;
  std::optional<std::uint64_t> parent;     // position of the parent in the node list
  std::optional<AttachmentDoc> attachment;
  std::optional<ReplicatedDoc> net;
  std::optional<vexmora_ui::UiLayer> ui_layer;
  std::optional<vexmora_ui::ElementSpec> ui;
  std::optional<vexmora_audio::source::AudioSource> audio;
  std::optional<std::string> layer;  // none is the layer "Default"
  std::vector<std::string> tags;
  std::optional<std::pair<std::string, std::int32_t>> sorting;  // (sorting layer, order)
  std::optional<std::string> sort_mode;
  std::optional<std::pair<float, float>> parallax;
  std::optional<Camera2DDoc> camera_2d;
  std::optional<std::string> lit_2d;
  std::vector<std::string> light_layers;
  std::optional<std::string> shadow_2d;
  std::optional<float> light_inner;
  std::optional<float> light_falloff;
  std::optional<bool> light_shadows;
  bool operator==(const NodeDoc&) const = default;
};

/// The node record's keys in field order; any other key is skipped.
inline constexpr auto node_doc_keys = std::array<std::string_view, 43>{
    "name",          "transform",  "matter",      "scripts",     "material",        "object_materials",
    "tint",          "tint_rim",   "tint_ambient", "rigidbody",  "celestial",       "mesh_collider",
    "disabled",      "paint",      "tex_paint",   "terrain_gen", "collidable",      "trigger",
    "nav_exclude",   "visible",    "cast_shadow", "anim_controller", "particles",   "id",
    "parent_id",     "parent",     "attachment",  "net",         "ui_layer",        "ui",
    "audio",         "layer",      "tags",        "sorting",     "sort_mode",       "parallax",
    "camera_2d",     "lit_2d",     "light_layers", "shadow_2d",  "light_inner",     "light_falloff",
    "light_shadows"};

constexpr auto ron_record(ron::Tag<NodeDoc>) {
  using R = NodeDoc;
  using ron::field;
  return ron::record<R>(
      "NodeDoc", node_doc_keys, field<&R::name>("name"), field<&R::transform>("transform"),
      field<&R::matter>("matter"), field<&R::scripts>("scripts"), field<&R::material>("material"),
      field<&R::object_materials>("object_materials"), field<&R::tint>("tint"), field<&R::tint_rim>("tint_rim"),
      field<&R::tint_ambient>("tint_ambient"), field<&R::rigidbody>("rigidbody"), field<&R::celestial>("celestial"),
      field<&R::mesh_collider>("mesh_collider"), field<&R::disabled>("disabled"), field<&R::paint>("paint"),
      field<&R::tex_paint>("tex_paint"), field<&R::terrain_gen>("terrain_gen"), field<&R::collidable>("collidable"),
      field<&R::trigger>("trigger"), field<&R::nav_exclude>("nav_exclude"), field<&R::visible>("visible"),
      field<&R::cast_shadow>("cast_shadow"), field<&R::anim_controller>("anim_controller"),
      field<&R::particles>("particles"), field<&R::id>("id"), field<&R::parent_id>("parent_id"),
      field<&R::parent>("parent"), field<&R::attachment>("attachment"), field<&R::net>("net"),
      field<&R::ui_layer>("ui_layer"), field<&R::ui>("ui"), field<&R::audio>("audio"), field<&R::layer>("layer"),
      field<&R::tags>("tags"), field<&R::sorting>("sorting"), field<&R::sort_mode>("sort_mode"),
      field<&R::parallax>("parallax"), field<&R::camera_2d>("camera_2d"), field<&R::lit_2d>("lit_2d"),
      field<&R::light_layers>("light_layers"), field<&R::shadow_2d>("shadow_2d"),
      field<&R::light_inner>("light_inner"), field<&R::light_falloff>("light_falloff"),
      field<&R::light_shadows>("light_shadows"));
}

}  // namespace vexmora_scene

namespace vexmora_scene::ron {
/// Node lists are counted before they are read so that the list is allocated
/// once: node records are large, and growing the list step by step would move
/// and touch several times the memory the finished list needs.
template <>
struct Codec<std::vector<NodeDoc>> {
  static bool read(Reader& r, std::vector<NodeDoc>& v);
  static void write(Writer& w, const std::vector<NodeDoc>& v);
};
}  // namespace vexmora_scene::ron
