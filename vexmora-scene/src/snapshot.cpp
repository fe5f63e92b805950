/*
 * Copies a live World into a SceneDoc, reading the world without changing it. The walk follows the
 * column of Matter, so an entity becomes a node only if it has that component, and its place in
 * the column gives both its place in the node list and its id. The positions of all nodes are
 * gathered first, then each node is built from the component columns by small converters, one for
 * each larger component. Settings that equal their plain defaults are mostly left out, and a node
 * with no rarer setting gets no extras of its own. The lighting comes from the first light, or
 * from default settings when there is none.
 */
#include "vexmora_scene/snapshot.hpp"

#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vector_arrays.hpp"
#include "vexmora_core/camera2d.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/options.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/lighting_settings.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/matter_convert.hpp"

namespace vexmora_scene {
namespace {

namespace m = vexmora_core::matter;
namespace opt = vexmora_core::options;
using vexmora_core::ecs::World;

// The shape becomes two flags: a shape that is neither capsule nor box leaves both false. Radius,
// height and half extents are copied whatever the shape, so sizes the current shape does not use
// survive too.
RigidBodyDoc rigid_body_to_doc(const m::RigidBody& b) {
  RigidBodyDoc d;
  d.capsule = b.shape == m::RigidBody::kCapsule;
  d.boxed = b.shape == m::RigidBody::kBox;
  // Converted by number, not by name: the two enums must keep the same values in the same order,
  // or bodies change mode without any error.
  d.mode = static_cast<BodyModeDoc>(b.mode);
  d.radius = b.radius;
  d.height = b.height;
  d.half_extents = to_array(b.half_extents);
  d.restitution = b.restitution;
  d.friction = b.friction;
  d.slope_limit = b.slope_limit;
  d.gravity = b.gravity;
  d.lock_pos = b.lock_pos;
  d.two_d = b.two_d;
  d.lock_rot = b.lock_rot;
  d.align_up = b.align_up;
  d.mass = b.mass;
  d.assembly = b.assembly;
  d.pushbox_only = b.pushbox_only;
  return d;
}

// A plain copy, including `parent`, which is taken as it stands and not translated to a node
// position the way m::Parent is in node_to_doc.
CelestialBodyDoc celestial_to_doc(const m::CelestialBody& c) {
  CelestialBodyDoc d;
  d.mu = c.mu;
  d.body_radius = c.body_radius;
  d.soi = c.soi;
  d.parent = c.parent;
  d.a = c.a;
  d.e = c.e;
  d.i = c.i;
  d.lan = c.lan;
  d.arg_pe = c.arg_pe;
  d.m0 = c.m0;
  d.atmo_color = c.atmo_color;
  d.atmo_height = c.atmo_height;
  d.atmo_density = c.atmo_density;
  d.clouds = c.clouds;
  d.luminosity = c.luminosity;
  d.star_color = c.star_color;
  d.occluder_radius = c.occluder_radius;
  return d;
}

// The mode becomes two flags of which at most one is set; a mode that is neither predicted nor
// rollback leaves both false.
ReplicatedDoc replicated_to_doc(const vexmora_core::net::Replicated& r) {
  using R = vexmora_core::net::Replicated;
  ReplicatedDoc d;
  d.predicted = r.mode == R::kPredicted;
  d.rollback = r.mode == R::kRollback;
  d.transform = r.transform;
  d.physics = r.physics;
  d.animator = r.animator;
  d.interp = r.interp;
  d.interp_delay = r.interp_delay;
  d.always_relevant = r.always_relevant;
  return d;
}

// The limits are copied even when `limits_on` is false, so switching them back on later finds the
// same rectangle.
Camera2DDoc camera_2d_to_doc(const vexmora_core::camera2d::Camera2D& c) {
  Camera2DDoc d;
  d.follow = c.follow;
  d.smoothing = c.smoothing;
  d.dead_zone = {c.dead_zone.x, c.dead_zone.y};
  d.limits_on = c.limits_on;
  d.limit_min = {c.limit_min.x, c.limit_min.y};
  d.limit_max = {c.limit_max.x, c.limit_max.y};
  d.pixel_snap = c.pixel_snap;
  return d;
}

// The tint fields carry only what differs from plain white, no rim and full
// ambient. A NaN alpha keeps the colour opaque: only a number below 1 makes
// it translucent. Every other comparison is exact, so a NaN is written.
void tint_to_doc(const vexmora_core::material::Tint& t, NodeExtrasDoc& x) {
  const float* c = t.color;
  const bool white = c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f;
  // An alpha above 1 counts as opaque as well: white with alpha 2 writes no tint, while white with
  // alpha 0.5 does.
  const bool translucent = !std::isnan(c[3]) && c[3] < 1.0f;
  if (!white || translucent) x.tint = std::array<float, 4>{c[0], c[1], c[2], c[3]};
  // The fourth component alone decides: a rim colour whose fourth value is 0 is dropped.
  if (t.rim[3] != 0.0f) x.tint_rim = std::array<float, 4>{t.rim[0], t.rim[1], t.rim[2], t.rim[3]};
  if (t.ambient != 1.0f) x.tint_ambient = t.ambient;
}

// Writes the layer and order as a pair unless they are the default. A blank layer counts as
// "Default", so a layer of spaces with order 3 is written as ("Default", 3), and with order 0 not
// at all. `y_sort` is not handled here; node_to_doc writes it on its own.
void sorting_to_doc(const m::Sorting& s, NodeExtrasDoc& x) {
  const bool blank = vexmora_core::text::trim_white_space(s.layer).empty();
  std::string layer = blank ? std::string("Default") : s.layer;
  if (!(layer == "Default" && s.order == 0))
    x.sorting = std::pair<std::string, std::int32_t>{std::move(layer), s.order};
}

// Any mode other than the two tested leaves `lit_2d` unset.
void lighting_2d_to_doc(const m::Lighting2D& l, NodeExtrasDoc& x) {
  if (l.mode == opt::kFlatFlat)
    x.lit_2d = std::string("2d");
  else if (l.mode == opt::kFlatFull)
    x.lit_2d = std::string("3d");
  // Copied without a test against a default, unlike the fields below it.
  x.light_layers = l.layers;
  if (l.inner != 0.0f) x.light_inner = l.inner;
  if (l.falloff != 2.0f) x.light_falloff = l.falloff;
  if (!l.shadows) x.light_shadows = false;
}

// The columns a node's settings come from, each looked up once per snapshot
// rather than once per node: most are absent, and finding that out costs a
// map lookup every time. Answers `get` as the World does.
template <class... Ts>
class ColumnsOf {
 public:
  // Keeps bare pointers into the world, null for a column that does not exist, so the world must
  // outlive this object and its columns must stay put meanwhile.
  explicit ColumnsOf(const World& world) : columns_(world.column<Ts>()...) {}
  template <class T>
  const T* get(std::uint32_t index) const {
    // The lookup is by type, so T must be listed exactly once in Ts; a component read in
    // node_to_doc but absent from NodeColumns does not compile.
    const auto* column = std::get<const vexmora_core::ecs::ComponentColumn<T>*>(columns_);
    return column ? column->value_of(index) : nullptr;
  }

 private:
  std::tuple<const vexmora_core::ecs::ComponentColumn<Ts>*...> columns_;
};

using NodeColumns = ColumnsOf<m::BoneAttach,
                                    vexmora_core::ecs::Transform,
                                    m::Name,
                                    vexmora_core::script::Scripts,
                                    vexmora_core::material::Material,
                                    vexmora_core::material::ObjectMaterials,
                                    vexmora_core::material::Tint,
                                    m::RigidBody,
                                    m::CelestialBody,
                                    m::MeshCollider,
                                    m::Disabled,
                                    m::Collidable,
                                    m::VertexPaint,
                                    m::TexturePaint,
                                    m::TerrainGen,
                                    m::Trigger,
                                    m::NavMeshExclude,
                                    m::Visible,
                                    m::CastShadow,
                                    m::AnimController,
                                    m::ParticleSystem,
                                    vexmora_core::net::Replicated,
                                    vexmora_ui::UiLayer,
                                    vexmora_ui::ElementSpec,
                                    vexmora_audio::source::AudioSource,
                                    m::Parent,
                                    m::Layer,
                                    m::Tags,
                                    m::Sorting,
                                    m::Parallax,
                                    m::Lighting2D,
                                    m::Shadow2D,
                                    vexmora_core::camera2d::Camera2D>;

// `at` is the entity's index, used to read the columns; `self` is its position in the node list,
// used for the id. The two are different numbers and must not be swapped. `positions` must already
// hold every node.
NodeDoc node_to_doc(const NodeColumns& world, std::uint32_t at, const m::Matter& matter,
                    const std::unordered_map<std::uint64_t, std::uint32_t>& positions, std::uint32_t self) {
  NodeDoc n;
  NodeExtrasDoc x;

  // An attachment wins over a Transform when the entity has both.
  if (const auto* att = world.get<m::BoneAttach>(at)) {
    n.attachment = AttachmentDoc{att->bone, to_transform_doc(att->offset)};
    n.transform = TransformDoc{};  // the offset places it; its own transform is not read
  } else if (const auto* t = world.get<vexmora_core::ecs::Transform>(at)) {
    n.transform = to_transform_doc(*t);
  }

  if (const auto* v = world.get<m::Name>(at)) n.name = v->value;
  if (const auto* v = world.get<vexmora_core::script::Scripts>(at)) {
    // Entries keep their order, and disabled ones are written too, with their flag.
    n.scripts.reserve(v->entries.size());
    for (const auto& s : v->entries)
      n.scripts.push_back(ScriptDoc{s.kind, s.enabled, s.params, s.refs, s.strs});
  }
  if (const auto* v = world.get<vexmora_core::material::Material>(at)) n.material = material_to_doc(*v);
  if (const auto* v = world.get<vexmora_core::material::ObjectMaterials>(at)) {
    for (const auto& [key, part] : v->parts) x.object_materials.emplace(key, material_to_doc(part));
  }
  if (const auto* v = world.get<vexmora_core::material::Tint>(at)) tint_to_doc(*v, x);
  if (const auto* v = world.get<m::RigidBody>(at)) n.rigidbody = rigid_body_to_doc(*v);
  if (const auto* v = world.get<m::CelestialBody>(at)) x.celestial = celestial_to_doc(*v);
  // For the marker components only presence counts; nothing inside them is read.
  n.mesh_collider = world.get<m::MeshCollider>(at) != nullptr;
  n.disabled = world.get<m::Disabled>(at) != nullptr;
  n.collidable = world.get<m::Collidable>(at) != nullptr;
  if (const auto* v = world.get<m::VertexPaint>(at)) x.paint = v->id;
  if (const auto* v = world.get<m::TexturePaint>(at)) x.tex_paint = v->id;
  if (const auto* v = world.get<m::TerrainGen>(at)) x.terrain_gen = v->value;
  n.trigger = world.get<m::Trigger>(at) != nullptr;
  n.nav_exclude = world.get<m::NavMeshExclude>(at) != nullptr;
  // Without the component the document's own default stands, here and for `cast_shadow`.
  if (const auto* v = world.get<m::Visible>(at)) n.visible = v->value;
  if (const auto* v = world.get<m::CastShadow>(at)) n.cast_shadow = v->value;
  if (const auto* v = world.get<m::AnimController>(at)) x.anim_controller = v->value;
  if (const auto* v = world.get<m::ParticleSystem>(at))
    x.particles = ParticleSystemDoc{v->asset, v->play_on_start};
  if (const auto* v = world.get<vexmora_core::net::Replicated>(at)) x.net = replicated_to_doc(*v);
  if (const auto* v = world.get<vexmora_ui::UiLayer>(at)) n.ui_layer = *v;
  if (const auto* v = world.get<vexmora_ui::ElementSpec>(at)) n.ui = *v;
  if (const auto* v = world.get<vexmora_audio::source::AudioSource>(at)) n.audio = *v;
  if (const auto* v = world.get<m::Parent>(at)) {
    // A parent that is not itself a node is not found, and the child is left with neither link, as
    // a root.
    if (const auto found = positions.find(v->entity.to_bits()); found != positions.end()) {
      n.parent = found->second;
      // Must match how `id` is made below. A parent at position 2 gives `parent` 2 and `parent_id`
      // 3, and that node's own id is 3, so both links lead to the same node.
      n.parent_id = found->second + 1;
    }
  }
  if (const auto* v = world.get<m::Layer>(at); v && v->name != "Default") x.layer = v->name;
  if (const auto* v = world.get<m::Tags>(at)) x.tags = v->values;
  // Kept for two uses: with layer "Default", order 0 and `y_sort` on, no sorting pair is written
  // but `sort_mode` still is.
  const auto* sorting = world.get<m::Sorting>(at);
  if (sorting) sorting_to_doc(*sorting, x);
  if (const auto* v = world.get<m::Parallax>(at); v && (v->x != 1.0f || v->y != 1.0f)) {
    x.parallax = std::pair<float, float>{v->x, v->y};
  }
  if (sorting && sorting->y_sort) x.sort_mode = std::string("y");
  if (const auto* v = world.get<m::Lighting2D>(at)) lighting_2d_to_doc(*v, x);
  if (const auto* v = world.get<m::Shadow2D>(at)) {
    if (v->mode == opt::kAutoBoolOn)
      x.shadow_2d = std::string("on");
    else if (v->mode == opt::kAutoBoolOff)
      x.shadow_2d = std::string("off");
  }
  if (const auto* v = world.get<vexmora_core::camera2d::Camera2D>(at)) x.camera_2d = camera_2d_to_doc(*v);

  // Ids run from 1 in column order, so they are unique within one snapshot but name a position,
  // not an entity: the same entity may get another id once the column's order changes.
  n.id = self + 1;
  n.matter = matter_to_doc(matter);
  // Most nodes carry none of the rarer settings: leave the shared default.
  static const NodeExtrasDoc kNoExtras{};
  // `x` is moved away here, so every extras field must be filled in before this point.
  if (!(x == kNoExtras)) n.extras = std::move(x);
  return n;
}

}  // namespace

// A world without Matter gives a scene with no nodes, but still with lighting.
SceneDoc snapshot_world_docs(const World& world) {
  SceneDoc scene;
  scene.name = "net-baseline";

  if (const auto* matter = world.column<m::Matter>()) {
    const auto entries = matter->dense();
    // Complete before the first node, so a child stored ahead of its parent
    // still finds it.
    std::unordered_map<std::uint64_t, std::uint32_t> positions;
    positions.reserve(entries.size());
    // Keyed by the entity's full bits, the same form in which node_to_doc looks up a parent.
    for (std::uint32_t p = 0; p < entries.size(); ++p) positions.emplace(entries[p].entity.to_bits(), p);
    scene.nodes.reserve(entries.size());
    const NodeColumns columns(world);
    for (std::uint32_t p = 0; p < entries.size(); ++p) {
      scene.nodes.push_back(node_to_doc(columns, entries[p].entity.index, entries[p].value, positions, p));
    }
  }

  const auto* lights = world.column<m::Light>();
  if (lights && !lights->dense().empty()) {
    // Only the first light in the column is used; further ones are ignored.
    scene.lighting = light_to_doc(lights->dense().front().value);
  } else {
    scene.lighting = default_render_settings();
  }
  return scene;
}

}  // namespace vexmora_scene
