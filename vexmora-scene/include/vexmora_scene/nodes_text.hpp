#pragma once
// Node lists as text: the compact one-line form a host sends its peers and
// a peer reads back, the node-list text of a prefab file, and the built-in
// starter scene a project opens with when none of its own scene files reads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/scene.hpp"

namespace vexmora_scene {

/// How deep a node list may nest, in reading and in writing.
inline constexpr std::uint32_t kNodeListNesting = 128;

/// Writes a list of nodes as one line of RON: no blanks or line breaks, no
/// record names, no extension line, optional values inside `Some(...)`, the
/// fields of every record in declaration order and those at their usual
/// value left out. Fails only when the list nests deeper than
/// `kNodeListNesting` levels.
vexmora_core::Result<std::string> write_node_list(std::span<const NodeDoc> nodes);

/// Reads node-list text: optional extension lines at its head, then one list
/// of node records (each with or without the name `NodeDoc`) and nothing but
/// white space and comments, nested at most `kNodeListNesting` levels. No
/// extension is on unless the text enables it. The first error ends the read
/// and is returned whole (kind, names and position); no partial list is.
/// With `unknown`, the keys that match no field are noted there.
vx_ron::Result<std::vector<NodeDoc>> read_node_list_text(std::string_view text,
                                                         std::vector<vx_ron::UnknownKey>* unknown = nullptr);

/// The header a node-list file may begin with (after white space). It is a
/// line comment as well, so a list written with it reads the same without
/// the header being stripped.
inline constexpr std::string_view kNodesHeader = "//vexmora-nodes-v1";

/// Reads the node-list text of a file (`display` names the file in errors):
/// optional white space, the optional header, then the text
/// `read_node_list_text` reads. Bytes that are not UTF-8 give "display: " and
/// the decoding error; a list that does not read gives "display: not a
/// prefab (line:column: message)". No partial list is returned.
std::expected<std::vector<NodeDoc>, std::string> read_nodes_bytes(std::string_view display,
                                                                  std::string_view bytes,
                                                                  std::vector<vx_ron::UnknownKey>* unknown = nullptr);

/// Reads a node-list file as above; a file that cannot be read gives the
/// path, ": " and the system's text.
std::expected<std::vector<NodeDoc>, std::string> read_nodes_text(const std::filesystem::path& path,
                                                                 std::vector<vx_ron::UnknownKey>* unknown = nullptr);

/// The built-in starter scene "first": fogged lighting, a gravity volume and
/// three primitives with rigid bodies (a crate, a ball and a capsule).
SceneDoc default_scene_doc();

}  // namespace vexmora_scene
