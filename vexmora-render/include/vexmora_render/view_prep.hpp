#pragma once
// Preparing one view before it is drawn: the camera, the scene lighting, the
// point lights that matter most, probes, atmospheres and stars, the lighting
// knobs and fog, the shadow casters beyond the draw instances, and the 2D
// stacking of sprites. All of it reads the entity world and the request and
// writes only into the `ViewState`, so it runs (and is tested) without a GPU.
//
// Positions handed to the GPU are camera-relative: subtracted in 64-bit,
// stored in 32-bit, so distant worlds keep their precision near the camera.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vexmora_core/layers.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_core::ecs {
class World;
}

namespace vexmora_render {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;

/// Per-view caps: they keep the GPU records fixed-size.
inline constexpr std::size_t kMaxViewPointLights = 16;
inline constexpr std::size_t kMaxViewProbes = 4;
inline constexpr std::size_t kMaxViewAtmospheres = 4;
inline constexpr std::size_t kMaxViewStars = 4;
inline constexpr std::size_t kMaxProxyOccluders = 32;
inline constexpr std::size_t kSkyUniformSlots = 16;
inline constexpr std::size_t kTerrainPaletteBits = 32;
/// Depth between two sorting layers; within a layer one order step is 1/4096.
inline constexpr double kSortLayerStep = 1.0 / 64.0;
inline constexpr double kSortOrderStep = 1.0 / 4096.0;
inline constexpr double kSortYSpread = 63.0 / 4096.0;

// ---- renderer upkeep -----------------------------------------------------------

/// The renderer objects brought up to date before every view, in this order.
class ViewUpkeep {
 public:
  virtual ~ViewUpkeep() = default;
  virtual void sync_scene_materials() = 0;
  virtual void sync_vfx_assets() = 0;
  virtual void sync_scene_models() = 0;
  virtual void compile_shaders() = 0;
};

/// Runs the four upkeep calls in their fixed order.
void run_view_upkeep(ViewUpkeep& upkeep);

// ---- records ----------------------------------------------------------------

/// One point light collected for a view.
struct PointLightEntry {
  vexmora_core::math::Vec3 position{};  // camera-relative
  float range = 0.0001f;
  vexmora_core::math::Vec3 color{};  // colour x intensity
  std::array<std::uint32_t, 4> layer_mask{};
  float inner = 0.0f;
  float falloff = 2.0f;
  float casters_stop = 1.0f;
  float shape_kind = 0.0f;
  float shape_a = 0.0f;
  float shape_b = 0.0f;
  float flags = 0.0f;
  vexmora_core::math::Quat rotation{};
  float cone_outer = -1.0f;
  float cone_inner = -1.0f;
  std::uint32_t entity = 0;
  float score = 0.0f;
};

/// Up to 16 point lights packed lane by lane for the GPU.
struct PointLightBlock {
  using Lanes = std::array<vexmora_core::math::Vec4, kMaxViewPointLights>;
  Lanes pos{};      // position, range
  Lanes color{};    // colour, 0
  std::array<std::array<std::uint32_t, 4>, kMaxViewPointLights> mask{};
  Lanes falloff{};  // inner, falloff, casters stop it, 0
  Lanes shape{};    // kind, a, b, flags
  Lanes rot{};      // quaternion x, y, z, w
  Lanes cone{};     // outer, inner, 0, 0
  std::uint32_t count = 0;
};

/// The most luminous bodies, as key lights.
struct StarLights {
  std::array<vexmora_core::math::Vec4, kMaxViewStars> pos{};    // camera-relative, 0
  std::array<vexmora_core::math::Vec4, kMaxViewStars> color{};  // star colour, K = luminosity x 1e6
  std::uint32_t count = 0;
};

struct ProbeBlock {
  std::array<vexmora_core::math::Vec4, kMaxViewProbes> pos{};   // camera-relative, intensity
  std::array<vexmora_core::math::Vec4, kMaxViewProbes> half{};  // half extents, fade
  std::uint32_t count = 0;
};

struct AtmosphereBlock {
  std::array<vexmora_core::math::Vec4, kMaxViewAtmospheres> color{};   // colour, density
  std::array<vexmora_core::math::Vec4, kMaxViewAtmospheres> body{};    // centre, body radius
  std::array<vexmora_core::math::Vec4, kMaxViewAtmospheres> params{};  // height, clouds, 0, 0
  std::uint32_t count = 0;
};

/// The scene light's knobs brought into the ranges the shaders take.
struct LightingKnobs {
  std::uint32_t shadow_steps = 64;
  std::uint32_t contact_steps = 12;
  float contact_length = 0.35f;
  float contact_strength = 0.9f;
  float shadow_strength = 1.0f;
  float penumbra = 64.0f;
  float shadow_distance = 150.0f;
  float reflection_clamp = 8.0f;
  float shadows_on = 1.0f;
  float shadow_dither = 0.0f;
  float contact_on = 0.0f;
};

/// The fog of a view: what the scene passes read and the post chain's lane.
struct FogRecord {
  vexmora_core::math::Vec4 color{};   // r, g, b, dither strength
  vexmora_core::math::Vec4 params{};  // start, end, on, 0
  vexmora_core::math::Vec4 extra{};   // sky share, 0, 0, 0
  vexmora_core::math::Vec4 post{};    // near, far, on, 0
};

/// The post-processing settings of a view: the first enabled PostProcess
/// node's settings, or `on` false and the node kind's defaults.
struct ViewPostSettings {
  bool on = false;
  /// The node's settings; `dof_blade_rotation` is in radians here and a
  /// `tonemap` above 3 reads as 0.
  vexmora_core::matter::Matter::PostProcess settings;
  /// Ambient occlusion: 1 for the screen-space kind; the field kind gives a
  /// weight of 1 and its (strength, radius).
  float ao_screen = 0.0f;
  float ao_field_weight = 0.0f;
  vexmora_core::math::Vec2 ao_field{};
  float ao_samples = 32.0f;
};

/// A collider standing in for a mesh in the field's shadow march.
struct ProxyOccluder {
  vexmora_core::math::Vec3 a{};
  float radius = 0.0f;
  vexmora_core::math::Vec3 b{};
  float kind = 0.0f;  // 0 sphere, 1 capsule, 2 box
  float distance = 0.0f;
  vexmora_core::math::Quat rotation{};
};

struct ProxyBlock {
  std::array<vexmora_core::math::Vec4, kMaxProxyOccluders> a{};    // A, radius
  std::array<vexmora_core::math::Vec4, kMaxProxyOccluders> b{};    // B, kind
  std::array<vexmora_core::math::Vec4, kMaxProxyOccluders> rot{};  // quaternion x, y, z, w
  std::uint32_t count = 0;
  /// Occluders found before the cap kept the nearest `count`.
  std::uint32_t found = 0;
};

/// The sun shadow map's set-up; all zero when the map is off.
struct SunShadowSetup {
  vexmora_core::math::Mat4 view_proj{0.0f};
  vexmora_core::math::Vec4 map{};    // on, filter radius in texels, normal offset, one texel in uv
  vexmora_core::math::Vec4 extra{};  // depth bias, 0, 0, 0
  bool on() const { return map.x > 0.5f; }
};

/// A node drawn into the sun shadow map only.
struct CasterInstance {
  RasterInstance instance;
  std::uint32_t mesh = 0;
  std::uint32_t sub_mesh = 0;
};

/// Where a node is drawn relative to where it is.
struct RenderOffset {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

/// Offsets keyed by `Entity::to_bits`, in the order they were first written.
/// Open addressing over positions into one list: a view writes an offset for
/// every sorted 2D node each frame, and a node per entry was most of that.
class RenderOffsets {
 public:
  using value_type = std::pair<std::uint64_t, RenderOffset>;
  using const_iterator = const value_type*;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  const_iterator find(std::uint64_t key) const;
  bool contains(std::uint64_t key) const { return find(key) != end(); }
  /// The key's offset, entered as zero when absent.
  RenderOffset& operator[](std::uint64_t key);
  /// Room for `n` keys in all without another rehash.
  void reserve(std::size_t n);
  void clear();

 private:
  std::size_t home(std::uint64_t key) const;
  void rehash(std::size_t slots);

  std::vector<value_type> entries_;
  // Position in `entries_` plus one; 0 marks an empty slot. A power of two
  // in size, at most half full.
  std::vector<std::uint32_t> slots_;
};

struct SortingEntry {
  Entity entity;
  double y = 0.0;
  double x = 0.0;
  std::int32_t order = 0;
  std::uint8_t mode = 0;  // 0 order only; any other value Y-sorts the layer
};

/// A sky shader's declared uniform with its default.
struct SkyUniform {
  std::string name;
  vexmora_core::math::Vec4 value{};
};

// ---- the request and the state ------------------------------------------------

struct ViewRequest {
  CameraInput camera;
  vexmora_core::math::DVec3 camera_position{};
  float aspect = 1.0f;
  /// Bit n set: layer n is drawn.
  std::uint32_t cull_mask = 0xFFFFFFFFu;
  /// The project's layer names as written.
  std::vector<std::string> layers;
  /// The project's sorting layers, "Default" first.
  std::vector<std::string> sorting_layers{std::string(vexmora_core::layers::kDefaultLayer)};
  /// The compiled sky shader's uniforms in declaration order; empty without one.
  std::vector<SkyUniform> sky_uniforms;
  /// The reflection probe nodes chosen for the frame, nearest first.
  std::vector<Entity> probes;
  /// A reflection probe is being captured: the view uses no probes.
  bool capturing_probe = false;
  /// The terrain palette's texture names.
  std::vector<std::string> terrain_palette;
  /// Whether a palette texture's settings filter it nearest; without the
  /// lookup every texture counts as nearest.
  std::function<bool(std::string_view)> palette_nearest;
};

struct ViewState {
  vexmora_core::math::Mat4 view_proj{1.0f};
  vexmora_core::math::DVec3 camera_position{};
  std::optional<vexmora_core::layers::LayerTable> layers;
  ViewPostSettings post;
  std::array<vexmora_core::math::Vec4, kSkyUniformSlots> sky_uniforms{};
  vexmora_core::matter::Light light;
  vexmora_core::math::Vec3 light_dir{};
  vexmora_core::math::Vec3 light_color{};
  vexmora_core::math::Vec3 ambient{};
  StarLights stars;
  bool view_2d = false;
  std::vector<std::string> sorting_layers;
  PointLightBlock lights_3d;
  PointLightBlock lights_2d;
  /// How many point lights did not fit the two blocks.
  std::uint32_t lights_past_cap = 0;
  ProbeBlock probes;
  LightingKnobs knobs;
  /// A kept 3D point light casts shadows.
  bool point_shadows = false;
  FogRecord fog;
  AtmosphereBlock atmospheres;
  ProxyBlock proxies;
  SunShadowSetup sun;
  std::vector<CasterInstance> casters;
  std::uint32_t terrain_bits = 0;
  std::vector<std::pair<Entity, vexmora_core::matter::Matter>> nodes;
  /// Keyed by `Entity::to_bits`.
  RenderOffsets offsets;
  /// Indexed by sorting rank (the layer's index, the list's length for an
  /// unlisted name); the last bucket holds the unlisted layers.
  std::vector<std::vector<SortingEntry>> buckets;

  RenderOffset offset_of(Entity e) const;
};

/// Everything a view needs before its draw instances are built.
ViewState prepare_view(const World& world, const ViewRequest& request);

// ---- queries ------------------------------------------------------------------

/// The four luminous bodies of most weight (K / d^2, d at least 1), heaviest
/// first; nothing when `stars` is clear.
StarLights collect_star_lights(const World& world, bool stars, const vexmora_core::math::DVec3& camera);
/// Keeps the 16 highest scores (ties: lower entity first) of a longer list;
/// a list of 16 or fewer keeps its order.
PointLightBlock pack_point_lights(std::vector<PointLightEntry> entries);
ViewPostSettings view_post_settings(const World& world);
FogRecord view_fog_settings(const vexmora_core::matter::Light& light, const World& world,
                            const vexmora_core::math::DVec3& camera);
/// The post chain's fog lane (near, far, on, 0) from the world's first Light.
vexmora_core::math::Vec4 view_fog_lane(const World& world, const vexmora_core::math::DVec3& camera);
/// Distance from the camera to the node the first enabled PostProcess node focuses on.
std::optional<float> view_focus_distance(const World& world, const vexmora_core::math::DVec3& camera);

/// Children by parent index, in `Parent` column order.
class ChildrenMap {
 public:
  ChildrenMap() = default;  ///< no children anywhere
  explicit ChildrenMap(const World& world);
  std::span<const Entity> children_of(std::uint32_t parent) const;

 private:
  // Children grouped by parent index, each group in column order; the group
  // of parent p is children_[first_[p], first_[p + 1]).
  std::vector<std::uint32_t> first_;
  std::vector<Entity> children_;
};

struct GeometryFlags {
  bool holds = false;
  bool holds_visible = false;
};

/// Whether the subtree under `index` holds Primitive or Mesh geometry, and
/// whether any of it is visible; a hidden node hides everything under it.
/// The walk stops 16 levels down.
GeometryFlags subtree_geometry_flags(const World& world, const ChildrenMap& children, std::uint32_t index,
                                     std::uint32_t depth);

/// A line a script asked to be drawn this frame.
struct ScriptLine {
  vexmora_core::math::DVec3 a{};
  vexmora_core::math::DVec3 b{};
  vexmora_core::math::Vec4 color{1.0f};
  /// Tested against the scene's depth; clear: drawn on top of the scene.
  bool depth_test = false;
  float width = 1.0f;  ///< not read by the partition
};

struct LineVertex {
  vexmora_core::math::Vec3 position{};  ///< camera-relative
  vexmora_core::math::Vec4 color{};
};

/// Two vertices per line, end points in order, each list holding exactly its
/// vertices (the count is its size).
struct PartitionedLines {
  std::vector<LineVertex> on_top;
  std::vector<LineVertex> depth_tested;
};

/// Splits the lines by their depth-test flag, keeping their order, into
/// camera-relative vertex lists.
PartitionedLines partition_draw_items(std::span<const ScriptLine> items, const vexmora_core::math::DVec3& camera);

}  // namespace vexmora_render
