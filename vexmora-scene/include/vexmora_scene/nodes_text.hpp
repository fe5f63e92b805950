#pragma once
// Two small readers that turn text into scene documents: the node-list text
// of a prefab file, and the built-in starter scene a project opens with when
// none of its own scene files reads.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/scene.hpp"

namespace vexmora_scene {

/// The header a node-list file may begin with (after white space). It is a
/// line comment as well, so a list written with it reads the same without
/// the header being stripped.
inline constexpr std::string_view kNodesHeader = "//vexmora-nodes-v1";

/// Reads node-list text (`display` names the file in errors): optional white
/// space, the optional header, then one list of node records and nothing but
/// white space and comments. Bytes that are not UTF-8 give "display: " and
/// the decoding error; a list that does not read gives "display: not a
/// prefab (line:column: message)". No partial list is returned.
std::expected<std::vector<NodeDoc>, std::string> read_nodes_bytes(std::string_view display,
                                                                  std::string_view bytes);

/// Reads a node-list file as above; a file that cannot be read gives the
/// path, ": " and the system's text.
std::expected<std::vector<NodeDoc>, std::string> read_nodes_text(const std::filesystem::path& path);

/// The built-in starter scene "first": fogged lighting, a gravity volume and
/// three primitives with rigid bodies (a crate, a ball and a capsule).
SceneDoc default_scene_doc();

}  // namespace vexmora_scene
