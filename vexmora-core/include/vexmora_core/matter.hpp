#pragma once
// The node components of the core module. Several are still bare records:
// the subsystems that own their settings add the fields as they are built.
// Marker components carry no data: their presence is the information.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_core::matter {

using ecs::Entity;

/// The node's name.
struct Name {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Name";
  std::string value;
  bool operator==(const Name&) const = default;
};

/// The node's tags.
struct Tags {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Tags";
  std::vector<std::string> values;
  bool operator==(const Tags&) const = default;
};

/// The name of the node's layer in the project's layer table.
struct Layer {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Layer";
  std::string name;
  bool operator==(const Layer&) const = default;
};

/// Lighting settings; the scene's lighting lives on the entity named "Lighting".
/// The fields follow the scene document's lighting record one for one; the
/// scene builder brings the step counts and distances into the renderer's
/// ranges (noted beside each).
struct Light {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Light";
  math::Vec3 direction{0.4f, 0.9f, 0.45f};
  bool stars = false;
  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  std::array<float, 3> ambient{0.12f, 0.12f, 0.16f};
  std::array<float, 3> ambient_2d{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  bool shadows = true;
  float shadow_softness = 0.35f;
  float shadow_strength = 1.0f;
  std::array<float, 3> shadow_tint{0.0f, 0.0f, 0.0f};
  std::uint32_t shadow_quantize = 0;
  bool shadow_dither = false;
  float shadow_distance = 150.0f;
  std::uint32_t shadow_steps = 64;  // 8..64
  bool shadow_map = false;
  bool contact_shadows = false;
  float contact_length = 0.35f;     // 0.01..20
  std::uint32_t contact_steps = 12;  // 2..32
  float contact_strength = 0.9f;    // 0..1
  bool reflections = false;
  float reflection_distance = 30.0f;   // 0.1..500
  std::uint32_t reflection_steps = 32;  // 8..64
  float reflection_thickness = 0.5f;   // 0.01..20
  float reflection_clamp = 8.0f;       // 0..10000
  std::uint32_t refraction_layers = 2;  // 1..4
  bool fog = false;
  std::array<float, 3> fog_color{0.6f, 0.65f, 0.72f};
  float fog_start = 40.0f;
  float fog_end = 200.0f;
  bool fog_dither = false;
  float fog_dither_strength = 0.5f;
  bool fog_volumetric = false;
  float fog_density = 0.02f;
  float fog_height = 6.0f;
  float fog_falloff = 8.0f;
  float fog_noise = 0.5f;
  float fog_noise_scale = 24.0f;
  float fog_light = 1.0f;
  float fog_anisotropy = 0.6f;
  std::uint32_t fog_steps = 16;  // 2..64
  bool fog_shafts = true;
  float fog_sky = 1.0f;  // 0..1
  bool operator==(const Light&) const = default;
};

/// The emitter surface of a point light. Sizes are in world units; the
/// scene builder keeps each at least 0.001.
struct LightShape {
  struct Point {
    bool operator==(const Point&) const = default;
  };
  struct Sphere {
    float radius = 0.001f;
    bool operator==(const Sphere&) const = default;
  };
  struct Rect {
    float width = 0.001f;
    float height = 0.001f;
    /// Lights out of its back as well as its front.
    bool two_sided = false;
    bool operator==(const Rect&) const = default;
  };
  struct Disk {
    float radius = 0.001f;
    bool two_sided = false;
    bool operator==(const Disk&) const = default;
  };
  /// A glowing bar.
  struct Tube {
    float length = 0.001f;
    float radius = 0.001f;
    bool operator==(const Tube&) const = default;
  };
  using Kind = std::variant<Point, Sphere, Rect, Disk, Tube>;

  Kind kind = Point{};

  LightShape() = default;
  template <class V>
  requires std::is_constructible_v<Kind, V&&> LightShape(V&& v) : kind(std::forward<V>(v)) {}
  bool operator==(const LightShape&) const = default;
};

/// The cone of a point light. An angle of 180 degrees or more lights every
/// direction.
struct SpotCone {
  float angle = 180.0f;  // degrees
  float softness = 0.25f;
  bool operator==(const SpotCone&) const = default;
};

/// Four uniform lanes of a shader parameter, by uniform name.
using ShaderParams = std::map<std::string, std::array<float, 4>>;

/// One post-stage screen shader of a post-process node.
struct ScreenShader {
  std::string shader;
  bool enabled = true;
  ShaderParams params;
  bool operator==(const ScreenShader&) const = default;
};

/// The node kind with its kind-specific settings. The order of the variants
/// is fixed: stored codes and readers rely on it. Values reach this component
/// through the scene builder, which brings the ranged fields into range.
struct Matter {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Matter";

  enum class Shape : std::uint8_t { Cube = 0, Sphere = 1, Capsule = 2, Plane = 3 };
  /// Which surface a terrain's collision is built from.
  enum class TerrainCollision : std::uint8_t { Drawn = 0, Field = 1 };
  enum class AoMode : std::uint8_t { Off = 0, ScreenSpace = 1, Sdf = 2 };

  /// A built-in solid with a colour (red, green, blue).
  struct Primitive {
    Shape shape = Shape::Cube;
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    bool operator==(const Primitive&) const = default;
  };
  /// The analytic morphing blob of the signed-distance matter.
  struct Blob {
    float scale = 1.0f;
    bool operator==(const Blob&) const = default;
  };
  /// A model file, relative to the project folder.
  struct Mesh {
    std::string asset_path;
    bool operator==(const Mesh&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  /// A map mesh: the map geometry lives in the shell's map table under `id`.
  struct MapMesh {
    std::uint32_t id = 0;
    bool operator==(const MapMesh&) const = default;
  };
  /// Shows the terrain volume `id`.
  struct Terrain {
    std::uint32_t id = 0;
    TerrainCollision collision = TerrainCollision::Drawn;
    bool operator==(const Terrain&) const = default;
  };
  struct Camera {
    /// The camera may be the active 3D camera.
    bool active = false;
    /// The camera projects orthographically (the 2D camera step moves only these).
    bool ortho = false;
    float fov_y = 1.0471976f;  // radians
    /// Render target name; the picture is the texture "rt:" + target. Empty for the main view.
    std::string target;
    std::uint32_t cull_mask = 0xFFFFFFFFu;
    std::uint32_t target_w = 480;  // 8..4096
    std::uint32_t target_h = 270;  // 8..4096
    float target_hz = 0.0f;        // redraws per second, 0 every frame; never negative
    float ortho_height = 10.0f;    // 0.001..1000000
    bool operator==(const Camera&) const = default;
  };
  struct PointLight {
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float range = 10.0f;
    LightShape shape;
    bool shadows = false;
    SpotCone spot;
    bool operator==(const PointLight&) const = default;
  };
  struct GravityVolume {
    /// Pulls towards the node; otherwise along world -Y.
    bool radial = false;
    float strength = 9.81f;
    float radius = 10.0f;
    bool operator==(const GravityVolume&) const = default;
  };
  struct WaterVolume {
    /// A pool bounded by `half_extents` rather than a sea of `radius`.
    bool pool = false;
    float radius = 10.0f;
    math::Vec3 half_extents{5.0f, 2.0f, 5.0f};
    float density = 1000.0f;
    float drag = 1.0f;
    float angular_drag = 1.0f;
    bool frozen = false;
    std::array<float, 3> tint{0.1f, 0.32f, 0.38f};
    float visibility = 28.0f;
    bool operator==(const WaterVolume&) const = default;
  };
  /// A shape in the signed-distance field.
  struct FieldShape {
    float radius = 1.0f;
    bool operator==(const FieldShape&) const = default;
  };
  struct Tilemap {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    float tile = 1.0f;
    /// Row by row from the top-left: sheet cell in the low 29 bits,
    /// orientation in the top 3; kEmptyTile for an empty square.
    std::vector<std::uint32_t> data;
    std::string tileset;
    bool operator==(const Tilemap&) const = default;
  };
  static constexpr std::uint32_t kEmptyTile = 0xFFFFFFFFu;
  struct SpriteBatch {
    float size = 1.0f;
    bool operator==(const SpriteBatch&) const = default;
  };
  struct Sprite {
    float ppu = 0.0f;  // 0 falls back to `size`
    float size = 1.0f;
    std::uint32_t cell = 0;
    bool flip_x = false;
    bool flip_y = false;
    math::Vec2 pivot{0.5f, 0.5f};
    bool operator==(const Sprite&) const = default;
  };
  struct Skybox {
    std::array<float, 3> color{0.5f, 0.5f, 0.52f};
    float size = 500.0f;
    std::optional<std::string> texture;
    std::array<float, 3> tint{1.0f, 1.0f, 1.0f};
    std::optional<std::string> shader;
    ShaderParams shader_params;
    bool operator==(const Skybox&) const = default;
  };
  struct PostProcess {
    bool enabled = true;
    bool bloom = false;
    float bloom_threshold = 1.0f;
    float bloom_intensity = 0.7f;
    bool vignette = false;
    float vignette_strength = 0.5f;
    float vignette_radius = 0.7f;
    AoMode ao = AoMode::ScreenSpace;
    float ao_strength = 0.7f;
    float ao_radius = 0.5f;
    std::uint32_t posterize_bands = 0;
    bool posterize_dither = false;
    bool posterize_chroma = false;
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
    std::vector<ScreenShader> screen_shaders;
    bool operator==(const PostProcess&) const = default;
  };
  struct LightProbes {
    math::Vec3 half_extents{8.0f, 4.0f, 8.0f};
    float spacing = 2.0f;
    bool enabled = true;
    float intensity = 1.0f;
    std::uint32_t bounces = 1;
    std::uint32_t quality = 16;
    float leak = 1.0f;
    float normal_bias = 0.5f;
    std::vector<std::string> exclude_layers;
    bool operator==(const LightProbes&) const = default;
  };
  struct NavMesh {
    std::uint32_t id = 0;
    math::Vec3 half_extents{16.0f, 8.0f, 16.0f};
    bool auto_bounds = true;
    std::vector<std::string> layers;
    float agent_radius = 0.5f;     // >= 0
    float agent_height = 2.0f;     // >= 0.01
    float max_slope = 45.0f;       // degrees, 0..89.9
    float step_height = 0.75f;     // >= 0
    float cell_size = 0.15f;       // >= 0.01
    bool enabled = true;
    bool auto_rebake = false;
    float max_drop = 1.5f;         // >= 0
    float max_jump = 2.0f;         // >= 0
    float min_region_area = 1.0f;  // >= 0
    bool operator==(const NavMesh&) const = default;
  };
  struct NavLink {
    std::uint32_t id = 0;
    math::Vec3 to{0.0f, 0.0f, 2.0f};
    bool bidirectional = false;
    float cost = 2.0f;  // >= 0
    std::string area;
    float duration = 0.0f;  // >= 0
    bool enabled = true;
    bool operator==(const NavLink&) const = default;
  };
  struct NavArea {
    math::Vec3 half_extents{4.0f, 2.0f, 4.0f};
    std::string area = "rough";
    float cost = 4.0f;  // >= 0
    bool blocks = false;
    bool enabled = true;
    bool operator==(const NavArea&) const = default;
  };
  struct ReflectionProbe {
    math::Vec3 half_extents{8.0f, 4.0f, 8.0f};
    bool enabled = true;
    float intensity = 1.0f;
    float fade = 2.0f;  // 0..10000
    bool operator==(const ReflectionProbe&) const = default;
  };

  using Kind = std::variant<Primitive, Blob, Mesh, Empty, MapMesh, Terrain, Camera, PointLight, GravityVolume,
                            WaterVolume, FieldShape, Tilemap, SpriteBatch, Sprite, Skybox, PostProcess,
                            LightProbes, NavMesh, NavLink, NavArea, ReflectionProbe>;

  Kind kind = Empty{};

  Matter() = default;
  template <class V>
  requires std::is_constructible_v<Kind, V&&> Matter(V&& v) : kind(std::forward<V>(v)) {}

  /// The variant when the node is of kind V, else null.
  template <class V>
  const V* as() const {
    return std::get_if<V>(&kind);
  }
  template <class V>
  V* as() {
    return std::get_if<V>(&kind);
  }
  bool operator==(const Matter&) const = default;
};

/// The parent entity.
struct Parent {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Parent";
  Entity entity;
  bool operator==(const Parent&) const = default;
};

/// 2D draw order: sorting-layer name, order within it, and y-sorting.
struct Sorting {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Sorting";
  std::string layer;
  std::int32_t order = 0;
  bool y_sort = false;
  bool operator==(const Sorting&) const = default;
};

/// Marker: the node's collider is a trigger.
struct Trigger {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Trigger";
  bool operator==(const Trigger&) const = default;
};

/// The node's own visibility flag.
struct Visible {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Visible";
  bool value = true;
  bool operator==(const Visible&) const = default;
};

/// Marker: the node, and through Parent its descendants, is disabled.
struct Disabled {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Disabled";
  bool operator==(const Disabled&) const = default;
};

/// 2D parallax factors.
struct Parallax {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Parallax";
  float x = 1.0f;
  float y = 1.0f;
  bool operator==(const Parallax&) const = default;
};

/// The name under which an additively loaded scene spawned this node.
struct SceneTag {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::SceneTag";
  std::string value;
  bool operator==(const SceneTag&) const = default;
};

/// Whether the node casts 2D shadows: 0 auto, 1 on, 2 off.
struct Shadow2D {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Shadow2D";
  std::uint8_t mode = 0;
  bool operator==(const Shadow2D&) const = default;
};

/// A rigid body's settings. Per-axis locks are (x, y, z).
struct RigidBody {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::RigidBody";
  enum : std::uint8_t { kDynamic = 0, kKinematic = 1, kStatic = 2 };
  enum : std::uint8_t { kSphere = 0, kCapsule = 1, kBox = 2 };
  float radius = 0.5f;
  float height = 2.0f;
  math::Vec3 half_extents{0.5f, 0.5f, 0.5f};
  float restitution = 0.0f;
  float friction = 0.3f;
  float slope_limit = 60.0f;  // degrees, 0..90
  float mass = 1.0f;
  std::uint8_t mode = kDynamic;
  std::array<bool, 3> lock_pos{false, false, false};
  std::array<bool, 3> lock_rot{false, false, false};
  bool gravity = true;
  bool two_d = false;
  bool align_up = false;
  bool assembly = false;
  bool pushbox_only = false;
  std::uint8_t shape = kSphere;
  bool operator==(const RigidBody&) const = default;
};

/// Hangs the node from a bone of its parent's skeleton, at an offset.
struct BoneAttach {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::BoneAttach";
  ecs::Transform offset{};
  /// The entity whose skeleton holds the bone (the node's parent).
  Entity parent;
  std::string bone;
  bool operator==(const BoneAttach&) const = default;
};

/// Whether the node casts shadows.
struct CastShadow {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::CastShadow";
  bool value = true;
  bool operator==(const CastShadow&) const = default;
};

/// Marker: the node's geometry takes part in collision.
struct Collidable {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Collidable";
  bool operator==(const Collidable&) const = default;
};

/// 2D lighting settings; `mode` is 0 auto, 1 2D, 2 3D.
struct Lighting2D {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Lighting2D";
  std::uint8_t mode = 0;
  /// The 2D light layers the node belongs to (lit by) or lights.
  std::vector<std::string> layers;
  float inner = 0.0f;
  float falloff = 2.0f;
  bool shadows = true;
  bool operator==(const Lighting2D&) const = default;
};

/// The node's planet generator settings, as RON text.
struct TerrainGen {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::TerrainGen";
  std::string value;
  bool operator==(const TerrainGen&) const = default;
};

/// The node carries saved vertex paint under this paint id.
struct VertexPaint {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::VertexPaint";
  std::uint32_t id = 0;
  bool operator==(const VertexPaint&) const = default;
};

/// Marker: the node's mesh serves as its collision mesh.
struct MeshCollider {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::MeshCollider";
  bool operator==(const MeshCollider&) const = default;
};

/// The node carries saved texture paint under this paint id.
struct TexturePaint {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::TexturePaint";
  std::uint32_t id = 0;
  bool operator==(const TexturePaint&) const = default;
};

/// A body on a Keplerian orbit about its parent body, with its look.
struct CelestialBody {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::CelestialBody";
  double mu = 1e6;  // GM
  double body_radius = 30.0;
  double soi = 0.0;  // -1 is infinite (the root body)
  std::string parent;
  double a = 0.0;
  double e = 0.0;
  double i = 0.0;
  double lan = 0.0;
  double arg_pe = 0.0;
  double m0 = 0.0;
  std::array<float, 3> atmo_color{0.0f, 0.0f, 0.0f};
  double atmo_height = 0.0;
  float atmo_density = 1.0f;
  float clouds = 0.0f;
  float luminosity = 0.0f;
  std::array<float, 3> star_color{1.0f, 0.97f, 0.9f};
  double occluder_radius = 0.0;  // 0 turns occlusion culling off
  bool operator==(const CelestialBody&) const = default;
};

/// The library key of the node's animator controller.
struct AnimController {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::AnimController";
  std::string value;
  bool operator==(const AnimController&) const = default;
};

/// Marker: the navigation-mesh bake leaves the node out.
struct NavMeshExclude {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::NavMeshExclude";
  bool operator==(const NavMeshExclude&) const = default;
};

/// The particle-effect asset the node plays.
struct ParticleSystem {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::ParticleSystem";
  std::string asset;
  bool play_on_start = true;
  bool operator==(const ParticleSystem&) const = default;
};

/// A running number the shell writes on child nodes while it syncs scripts.
struct RepeatIndex {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::RepeatIndex";
  std::uint32_t value = 0;
  bool operator==(const RepeatIndex&) const = default;
};

/// Marks a node built by the scripts' UI builder.
struct Made {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Made";
  std::string key;
  std::string kind;
  std::uint32_t index = 0;
  bool operator==(const Made&) const = default;
};

/// Marker: the node, and through Parent its descendants, is persistent.
struct Persistent {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Persistent";
  bool operator==(const Persistent&) const = default;
};

/// One sprite of a batch: tint r, g, b, a; scale x, y; position x, y, z in
/// the batch node's space; rotation in radians; sheet cell.
struct SpriteInstance {
  float r = 1, g = 1, b = 1, a = 1;
  float sx = 1, sy = 1;
  float x = 0, y = 0, z = 0;
  float rot = 0;
  std::uint32_t cell = 0;
  bool operator==(const SpriteInstance&) const = default;
};

/// The sprites the node draws, in draw order; scripts write it.
struct Sprites {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Sprites";
  std::vector<SpriteInstance> list;
  bool operator==(const Sprites&) const = default;
};

}  // namespace vexmora_core::matter
