#pragma once
// The node components of the core module. Several are still bare records:
// the subsystems that own their settings add the fields as they are built.
// Marker components carry no data: their presence is the information.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/component.hpp"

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
struct Light {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Light";
  bool operator==(const Light&) const = default;
};

/// The node kind with its kind-specific settings. The order of the variants
/// is fixed: stored codes and readers rely on it.
struct Matter {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Matter";

  struct Primitive {
    bool operator==(const Primitive&) const = default;
  };
  struct Blob {
    bool operator==(const Blob&) const = default;
  };
  struct Mesh {
    bool operator==(const Mesh&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct Terrain {
    bool operator==(const Terrain&) const = default;
  };
  /// A map mesh: the map geometry lives in the shell's map table under `id`.
  struct MapMesh {
    std::uint32_t id = 0;
    bool operator==(const MapMesh&) const = default;
  };
  struct Camera {
    /// The camera may be the active 3D camera.
    bool active = false;
    /// The camera projects orthographically (the 2D camera step moves only these).
    bool ortho = false;
    bool operator==(const Camera&) const = default;
  };
  struct PointLight {
    bool operator==(const PointLight&) const = default;
  };
  struct GravityVolume {
    bool operator==(const GravityVolume&) const = default;
  };
  struct WaterVolume {
    bool operator==(const WaterVolume&) const = default;
  };
  struct FieldShape {
    bool operator==(const FieldShape&) const = default;
  };
  struct Tilemap {
    bool operator==(const Tilemap&) const = default;
  };
  struct SpriteBatch {
    bool operator==(const SpriteBatch&) const = default;
  };
  struct Sprite {
    bool operator==(const Sprite&) const = default;
  };
  struct Skybox {
    bool operator==(const Skybox&) const = default;
  };
  struct PostProcess {
    bool operator==(const PostProcess&) const = default;
  };
  struct LightProbes {
    bool operator==(const LightProbes&) const = default;
  };
  struct NavMesh {
    bool operator==(const NavMesh&) const = default;
  };
  struct NavLink {
    bool operator==(const NavLink&) const = default;
  };
  struct NavArea {
    bool operator==(const NavArea&) const = default;
  };
  struct ReflectionProbe {
    bool operator==(const ReflectionProbe&) const = default;
  };

  using Kind = std::variant<Primitive, Blob, Mesh, Empty, Terrain, MapMesh, Camera, PointLight, GravityVolume,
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

struct RigidBody {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::RigidBody";
  bool operator==(const RigidBody&) const = default;
};

struct BoneAttach {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::BoneAttach";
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
  bool operator==(const Lighting2D&) const = default;
};

struct TerrainGen {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::TerrainGen";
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

struct CelestialBody {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::CelestialBody";
  bool operator==(const CelestialBody&) const = default;
};

struct AnimController {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::AnimController";
  bool operator==(const AnimController&) const = default;
};

/// Marker: the navigation-mesh bake leaves the node out.
struct NavMeshExclude {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::NavMeshExclude";
  bool operator==(const NavMeshExclude&) const = default;
};

struct ParticleSystem {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::ParticleSystem";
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

/// The sprites the node draws; scripts write it.
struct Sprites {
  static constexpr std::string_view component_type_name = "vexmora_core::matter::Sprites";
  bool operator==(const Sprites&) const = default;
};

}  // namespace vexmora_core::matter
