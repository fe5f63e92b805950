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

#include "vexmora_core/boxed.hpp"
#include "vexmora_core/boxed_value.hpp"
#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/node_records.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vx_ron/boxed_parts.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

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
                        ron::field<&R::params>("params"), ron::field<&R::refs>("refs", ron::omit_default),
                        ron::field<&R::strs>("strs", ron::omit_default));
}

/// The parts of a node that most nodes leave out: per-part materials, tints
/// and paint, the less common components, and the 2D layer, sorting and
/// lighting settings. A node keeps them in one box (`NodeDoc::extras`) that
/// stays unallocated until one of them is set.
struct NodeExtrasDoc {
  /// Per-part materials by object or material name, in byte order of the names.
  std::map<std::string, MaterialDoc> object_materials;
  std::optional<std::array<float, 4>> tint;      // multiplied over everything the node draws
  std::optional<std::array<float, 4>> tint_rim;  // additive rim: colour and strength
  std::optional<float> tint_ambient;
  vexmora_core::Boxed<CelestialBodyDoc> celestial;
  std::optional<std::uint32_t> paint;      // saved vertex paint
  std::optional<std::uint32_t> tex_paint;  // saved texture paint
  vexmora_core::Boxed<std::string> terrain_gen;      // RON text of the planet generator settings
  vexmora_core::Boxed<std::string> anim_controller;  // library key of an `.actl.ron` file
  std::optional<ParticleSystemDoc> particles;
  std::optional<ReplicatedDoc> net;
  vexmora_core::Boxed<std::string> layer;  // none is the layer "Default"
  std::vector<std::string> tags;
  vexmora_core::Boxed<std::pair<std::string, std::int32_t>> sorting;  // (sorting layer, order)
  vexmora_core::Boxed<std::string> sort_mode;
  std::optional<std::pair<float, float>> parallax;
  vexmora_core::Boxed<Camera2DDoc> camera_2d;
  vexmora_core::Boxed<std::string> lit_2d;
  std::vector<std::string> light_layers;
  vexmora_core::Boxed<std::string> shadow_2d;
  std::optional<float> light_inner;
  std::optional<float> light_falloff;
  std::optional<bool> light_shadows;
  bool operator==(const NodeExtrasDoc&) const = default;
};

// A node holds inline only what most nodes use; its kind, its large optional
// records and its rarely used parts are boxed, so a plain node takes about
// two hundred bytes and no heap. In the file every field is the node's own.
struct NodeDoc {
  std::string name;
  TransformDoc transform;
  vexmora_core::BoxedValue<MatterDoc> matter;  // Empty
  std::vector<ScriptDoc> scripts;
  vexmora_core::Boxed<MaterialDoc> material;
  vexmora_core::Boxed<RigidBodyDoc> rigidbody;
  vexmora_core::Boxed<AttachmentDoc> attachment;
  vexmora_core::Boxed<vexmora_ui::UiLayer> ui_layer;
  vexmora_core::Boxed<vexmora_ui::ElementSpec> ui;
  vexmora_core::Boxed<vexmora_audio::source::AudioSource> audio;
  vexmora_core::BoxedValue<NodeExtrasDoc> extras;
  std::optional<std::uint64_t> parent;     // position of the parent in the node list
  std::optional<std::uint32_t> id;         // target of other nodes' `parent_id`
  std::optional<std::uint32_t> parent_id;
  bool mesh_collider = false;
  bool disabled = false;
  bool collidable = false;
  bool trigger = false;
  bool nav_exclude = false;
  bool visible = true;
  bool cast_shadow = true;
  bool operator==(const NodeDoc&) const = default;
};

// `name`, `transform`, `matter` and `scripts` are always written; every other
// field only when it differs from its default: an optional or record when
// present, a list or map when not empty, a flag when it is not its usual value.
constexpr auto ron_record(ron::Tag<NodeDoc>) {
  using R = NodeDoc;
  using X = NodeExtrasDoc;
  using ron::field;
  using ron::field_in;
  constexpr auto o = ron::omit_default;
  return ron::record<R>(
      "NodeDoc", keys::kNodeDoc, field<&R::name>(), field<&R::transform>(), field<&R::matter>(),
      field<&R::scripts>(), field<&R::material>(o), field_in<&R::extras, &X::object_materials>(o),
      field_in<&R::extras, &X::tint>(o), field_in<&R::extras, &X::tint_rim>(o),
      field_in<&R::extras, &X::tint_ambient>(o), field<&R::rigidbody>(o), field_in<&R::extras, &X::celestial>(o),
      field<&R::mesh_collider>(o), field<&R::disabled>(o), field_in<&R::extras, &X::paint>(o),
      field_in<&R::extras, &X::tex_paint>(o), field_in<&R::extras, &X::terrain_gen>(o), field<&R::collidable>(o),
      field<&R::trigger>(o), field<&R::nav_exclude>(o), field<&R::visible>(o), field<&R::cast_shadow>(o),
      field_in<&R::extras, &X::anim_controller>(o), field_in<&R::extras, &X::particles>(o), field<&R::id>(o),
      field<&R::parent_id>(o), field<&R::parent>(o), field<&R::attachment>(o), field_in<&R::extras, &X::net>(o),
      field<&R::ui_layer>(o), field<&R::ui>(o), field<&R::audio>(o), field_in<&R::extras, &X::layer>(o),
      field_in<&R::extras, &X::tags>(o), field_in<&R::extras, &X::sorting>(o),
      field_in<&R::extras, &X::sort_mode>(o), field_in<&R::extras, &X::parallax>(o),
      field_in<&R::extras, &X::camera_2d>(o), field_in<&R::extras, &X::lit_2d>(o),
      field_in<&R::extras, &X::light_layers>(o), field_in<&R::extras, &X::shadow_2d>(o),
      field_in<&R::extras, &X::light_inner>(o), field_in<&R::extras, &X::light_falloff>(o),
      field_in<&R::extras, &X::light_shadows>(o));
}

/// The nodes one list (a scene, a prefab, a node-list text) may hold: each
/// becomes an entity with its components, its renderer records and its
/// scripts, so a list read stops at the one past this many.
inline constexpr std::size_t kNodeListLimit = 100000;

}  // namespace vexmora_scene

namespace vx_ron {
/// A node list read keeps exactly the room its nodes take: a document of
/// many plain nodes stays small once read. Growing as it reads costs a few
/// moves of each node, far less than counting the nodes by reading the text
/// twice.
template <>
struct Codec<std::vector<vexmora_scene::NodeDoc>> {
  static bool read(Reader& r, std::vector<vexmora_scene::NodeDoc>& v);
  static void write(Writer& w, const std::vector<vexmora_scene::NodeDoc>& v);
};
}  // namespace vx_ron

// Each record above is read and written by one copy of its reader and
// writer, built in node_doc.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::ScriptDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::NodeDoc);
