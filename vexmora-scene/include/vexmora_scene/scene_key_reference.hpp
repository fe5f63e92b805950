#pragma once
// The reference of a scene document's node keys and matter kinds, written
// into every project beside the script-API description.
#include <string>

namespace vexmora_scene {

/// The file's name in `.vexmora/library`.
inline constexpr const char* kSceneKeyReferenceFile = "scene_keys.md";

/// The reference text, made from the reader's own declarations: the keys of
/// a node, each matter kind with its keys (required ones marked), and the
/// keys of a node's `net` and `rigidbody` records.
const std::string& scene_key_reference();

}  // namespace vexmora_scene
