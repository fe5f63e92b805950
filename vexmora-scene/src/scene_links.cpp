#include "vexmora_scene/scene_links.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace vexmora_scene {
namespace {

std::string in_quotes(std::string_view name) {
  std::string s;
  s.reserve(name.size() + 2);
  s += '"';
  s += name;
  s += '"';
  return s;
}

using IdTable = std::unordered_map<std::uint32_t, std::uint64_t>;

// The nodes of one parent cycle named one line each; the rest of a longer
// cycle (three or more) share one line.
constexpr std::uint64_t kCycleNodesNamed = 4;

// Id to the position of the last node carrying it.
IdTable build_id_table(std::span<const NodeDoc> nodes) {
  IdTable table;
  table.reserve(nodes.size());
  for (std::uint64_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].id) table.insert_or_assign(*nodes[i].id, i);
  }
  return table;
}

std::optional<std::uint64_t> resolve(const NodeDoc& node, const IdTable& ids) {
  if (node.parent_id) {
    if (auto it = ids.find(*node.parent_id); it != ids.end()) return it->second;
  }
  return node.parent;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> effective_parents(std::span<const NodeDoc> nodes) {
  const IdTable ids = build_id_table(nodes);
  std::vector<std::optional<std::uint64_t>> out;
  out.reserve(nodes.size());
  for (const NodeDoc& n : nodes) out.push_back(resolve(n, ids));
  return out;
}

namespace {

// The link problems of `nodes`: one table of ids serves the duplicate claims
// and the lookups.
std::vector<std::string> link_problems(std::span<const NodeDoc> nodes) {
  const std::uint64_t count = nodes.size();
  std::vector<std::string> out;

  // Id to the position of the last node carrying it, built in node order so
  // that each later claim meets the node that claimed the id before it.
  IdTable ids;
  ids.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const NodeDoc& n = nodes[i];
    if (!n.id) continue;
    auto [it, fresh] = ids.try_emplace(*n.id, i);
    if (!fresh) {
      out.push_back(in_quotes(n.name) + " and " + in_quotes(nodes[it->second].name) + " both claim node id " +
                    std::to_string(*n.id) + " — links to it are ambiguous");
      it->second = i;
    }
  }

  std::vector<std::optional<std::uint64_t>> parents;
  parents.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const NodeDoc& n = nodes[i];
    std::optional<std::uint64_t> parent = n.parent;
    bool id_found = false;
    if (n.parent_id) {
      if (auto it = ids.find(*n.parent_id); it != ids.end()) {
        parent = it->second;
        id_found = true;
      }
    }
    parents.push_back(parent);
    if (n.parent_id && !id_found) {
      const std::string suffix = n.parent ? " — falling back to the positional link (" + std::to_string(*n.parent) + ")"
                                          : std::string(" — it will load as a root");
      out.push_back(in_quotes(n.name) + " names parent id " + std::to_string(*n.parent_id) +
                    ", which no node in this scene carries" + suffix);
    }
    if (n.parent && !n.parent_id && *n.parent >= count) {
      out.push_back(in_quotes(n.name) + " has parent index " + std::to_string(*n.parent) + ", but this scene has " +
                    std::to_string(count) + " node(s) — it will load as a root");
    } else if (parents.back() == i) {
      out.push_back(in_quotes(n.name) + " is its own parent — the link is ignored");
    }
  }

  // Each node is walked up from once: a walk stops at a root or at a node
  // an earlier walk passed, and one that comes back onto its own path has
  // found a cycle, its nodes from that point on.
  std::vector<std::uint8_t> state(count, 0);  // 0 not reached, 1 on this walk's path, 2 done
  std::vector<std::uint64_t> cycle_of(count, UINT64_MAX);
  std::vector<std::uint64_t> cycle_sizes;
  std::vector<std::uint64_t> path;
  for (std::uint64_t h = 0; h < count; ++h) {
    if (state[h] != 0) continue;
    path.clear();
    std::optional<std::uint64_t> at = h;
    while (at && *at < count && state[*at] == 0) {
      state[*at] = 1;
      path.push_back(*at);
      at = parents[*at];
    }
    if (at && *at < count && state[*at] == 1) {
      const auto from = std::find(path.begin(), path.end(), *at);
      for (auto it = from; it != path.end(); ++it) cycle_of[*it] = cycle_sizes.size();
      cycle_sizes.push_back(static_cast<std::uint64_t>(path.end() - from));
    }
    for (const std::uint64_t i : path) state[i] = 2;
  }
  // Every node of a small cycle is named, in node order; a large one names
  // its first few and folds the rest into one line.
  std::vector<std::uint64_t> named(cycle_sizes.size(), 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t c = cycle_of[i];
    if (c == UINT64_MAX) continue;
    const std::uint64_t k = named[c]++;
    if (k < kCycleNodesNamed || cycle_sizes[c] <= kCycleNodesNamed + 2)
      out.push_back(in_quotes(nodes[i].name) + " is in a parent CYCLE — the scene cannot lay out");
    else if (k == kCycleNodesNamed)
      out.push_back(in_quotes(nodes[i].name) + " and " + std::to_string(cycle_sizes[c] - kCycleNodesNamed - 1) +
                    " other nodes are in the same parent CYCLE — the scene cannot lay out");
  }
  return out;
}

bool any_ui_element(std::span<const NodeDoc> nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const NodeDoc& n) { return n.ui.has_value(); });
}

std::vector<std::string> hidden_ui_elements(std::span<const NodeDoc> nodes,
                                            const std::vector<std::optional<std::uint64_t>>& parents) {
  const std::uint64_t count = nodes.size();
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!nodes[i].ui) continue;
    std::uint64_t at = i;
    for (std::uint64_t step = 0; step <= count; ++step) {
      const auto p = parents[at];
      // A node that names itself has no parent where the scene loads.
      if (!p || *p >= count || *p == at) break;
      at = *p;
      const NodeDoc& a = nodes[at];
      if (!a.visible || (a.ui && !a.ui->visible)) {
        out.push_back("UI element " + in_quotes(nodes[i].name) + " sits under " + in_quotes(a.name) +
                      ", which is not visible — nothing in this subtree will ever be drawn");
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> check_scene_links(std::span<const NodeDoc> nodes) { return link_problems(nodes); }

std::vector<std::string> check_ui_visibility(std::span<const NodeDoc> nodes) {
  // A scene without UI elements has nothing to look up the tree for.
  if (!any_ui_element(nodes)) return {};
  return hidden_ui_elements(nodes, effective_parents(nodes));
}

SceneReport scene_report(vexmora_core::log::Level level, std::string text) {
  return SceneReport{level, std::string(kLogTarget), std::move(text), std::nullopt};
}

std::vector<SceneReport> scene_link_reports(std::span<const NodeDoc> nodes) {
  std::vector<SceneReport> out;
  for (std::string& s : check_scene_links(nodes))
    out.push_back(scene_report(vexmora_core::log::Level::Error, "\U0001F517 " + std::move(s)));
  for (std::string& s : check_ui_visibility(nodes))
    out.push_back(scene_report(vexmora_core::log::Level::Warning, "\U0001F441 " + std::move(s)));
  return out;
}

}  // namespace vexmora_scene
