#pragma once
// What scripts ask of the world's structure and the host carries out later:
// prefab spawns, new plain nodes, node removals and scene changes. The
// script functions only append these records; the play step takes them at
// its fixed points.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <vexmora_core/math.hpp>

namespace vexmora_script {

/// A registry reference to a script function that a request owns until it
/// is called once or released; no reference when absent.
using CallbackRef = std::optional<int>;

/// One `spawn(prefab [, pos [, fn]] [, parent])`.
struct SpawnRequest {
  /// Where the prefab's first root goes (world units).
  std::optional<vexmora_core::math::DVec3> position;
  /// The prefab name exactly as the script gave it.
  std::string prefab;
  std::optional<std::uint32_t> parent;
  CallbackRef callback;
};

/// One `createNode(name [, parent] [, fn])`.
struct CreateNodeRequest {
  std::string name;
  std::optional<std::uint32_t> parent;
  CallbackRef callback;
};

/// Replace the running scene with another.
struct LoadScene {
  std::string name;
  bool operator==(const LoadScene&) const = default;
};
/// Add a scene to the running one as a layer.
struct LoadLayer {
  std::optional<vexmora_core::math::DVec3> offset;
  std::string name;
  bool environment = false;
  bool replicate = true;
  bool operator==(const LoadLayer&) const = default;
};
/// Remove a layer that a `LoadLayer` added.
struct UnloadLayer {
  std::string name;
  bool operator==(const UnloadLayer&) const = default;
};
using SceneRequest = std::variant<LoadScene, LoadLayer, UnloadLayer>;

/// A `scene.onLoaded` registration: it belongs to the node whose script made
/// it (0 when none was running) and lasts while that node has a script.
struct SceneLoadedSubscription {
  std::uint32_t entity = 0;
  int callback = 0;  // registry reference
};

}  // namespace vexmora_script
