#pragma once
// How the nodes of a scene link into a tree, and the checks that describe
// broken links to the person editing the scene.
//
// A node names its parent by the parent's stable id (`parent_id`, matched
// against the `id` of the other nodes) or by the parent's position in the
// node list (`parent`). Its effective parent is the node carrying its
// `parent_id` (the last such node when several carry that id), otherwise the
// node at its positional `parent`, otherwise none. Instantiation, the checks
// and subtree extraction all resolve links this way.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/log.hpp"
#include "vexmora_scene/node_doc.hpp"

namespace vexmora_scene {

/// The log target of the scene module's reports.
inline constexpr std::string_view kLogTarget = "vexmora_scene";

/// A console line about a scene: a log message from `kLogTarget`, with no
/// source location. Callers hand it to the log (`vexmora_core::log::write`) or
/// straight to a sink.
using SceneReport = vexmora_core::log::Message;

/// The report at `level` with `text`.
SceneReport scene_report(vexmora_core::log::Level level, std::string text);

/// The effective parent position of every node, in node order. A position
/// is returned as found: it may be the node itself or lie beyond the list;
/// callers decide what such a link means.
std::vector<std::optional<std::uint64_t>> effective_parents(std::span<const NodeDoc> nodes);

/// One sentence per link problem, in this order: nodes claiming an id that
/// an earlier node claimed, then node by node a `parent_id` no node carries,
/// a positional `parent` beyond the list, a node that is its own parent, and
/// last every node that lies on a parent cycle. Changes nothing.
std::vector<std::string> check_scene_links(std::span<const NodeDoc> nodes);

/// One sentence per UI element whose chain of ancestors holds a node that is
/// not visible (its own flag off, or its UI element's flag off), naming the
/// nearest such ancestor. The element's own visibility is not looked at.
/// Then one per element at which a tree is cut for its depth (under
/// `kMaxUiDepth` nested elements). Each node is looked at once.
std::vector<std::string> check_ui_visibility(std::span<const NodeDoc> nodes);

/// What opening a scene tells the user about it: every link problem as an
/// error "🔗 …", then every hidden UI element as a warning "👁 …".
std::vector<SceneReport> scene_link_reports(std::span<const NodeDoc> nodes);

}  // namespace vexmora_scene
