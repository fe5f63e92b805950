#include "vexmora_scene/scene_links.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "vexmora_scene/ui_spec.hpp"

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

// The nearest ancestor of `i` that is not visible, walked up the links; a
// walk that runs into a cycle stops after going round it once more.
std::optional<std::uint64_t> nearest_hidden_by_walk(std::span<const NodeDoc> nodes,
                                                    const std::vector<std::optional<std::uint64_t>>& parents,
                                                    std::uint64_t i) {
  const std::uint64_t count = nodes.size();
  std::uint64_t at = i;
  for (std::uint64_t step = 0; step <= count; ++step) {
    const auto p = parents[at];
    // A node that names itself has no parent where the scene loads.
    if (!p || *p >= count || *p == at) return std::nullopt;
    at = *p;
    const NodeDoc& a = nodes[at];
    if (!a.visible || (a.ui && !a.ui->visible)) return at;
  }
  return std::nullopt;
}

// Visits every node once, each after its parent (`settle(node, parent)`,
// the parent none at a root), so that what each node inherits is found from
// its parent's in one pass: walking the whole chain above every element
// took a long chain's square. Returns which nodes lie on a cycle or lead
// into one; those are never settled.
template <typename Settle>
std::vector<char> settle_down_the_links(std::uint64_t count, const std::vector<std::optional<std::uint64_t>>& parents,
                                        Settle settle) {
  enum : std::uint8_t { kUnknown, kOnPath, kKnown, kCyclic };
  std::vector<std::uint8_t> state(count, kUnknown);
  std::vector<std::uint64_t> path;
  const auto parent_of = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    const auto p = parents[at];
    // A node that names itself has no parent where the scene loads.
    if (!p || *p >= count || *p == at) return std::nullopt;
    return p;
  };
  for (std::uint64_t start = 0; start < count; ++start) {
    if (state[start] != kUnknown) continue;
    path.clear();
    std::uint64_t at = start;
    std::uint8_t end = kKnown;
    while (true) {
      state[at] = kOnPath;
      path.push_back(at);
      const auto p = parent_of(at);
      if (!p || state[*p] == kKnown) break;
      if (state[*p] != kUnknown) {
        end = kCyclic;
        break;
      }
      at = *p;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      state[*it] = end;
      if (end == kKnown) settle(*it, parent_of(*it));
    }
  }
  std::vector<char> cyclic(count, 0);
  for (std::uint64_t i = 0; i < count; ++i) cyclic[i] = state[i] == kCyclic;
  return cyclic;
}

std::vector<std::string> hidden_ui_elements(std::span<const NodeDoc> nodes,
                                            const std::vector<std::optional<std::uint64_t>>& parents) {
  const std::uint64_t count = nodes.size();
  const auto hidden = [&](std::uint64_t at) {
    const NodeDoc& a = nodes[at];
    return !a.visible || (a.ui && !a.ui->visible);
  };
  std::vector<std::optional<std::uint64_t>> nearest(count);
  const std::vector<char> cyclic =
      settle_down_the_links(count, parents, [&](std::uint64_t i, std::optional<std::uint64_t> p) {
        if (p) nearest[i] = hidden(*p) ? p : nearest[*p];
      });
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!nodes[i].ui) continue;
    // Nodes on a cycle, or leading into one, are walked as they always were.
    const auto a = cyclic[i] ? nearest_hidden_by_walk(nodes, parents, i) : nearest[i];
    if (a)
      out.push_back("UI element " + in_quotes(nodes[i].name) + " sits under " + in_quotes(nodes[*a].name) +
                    ", which is not visible — nothing in this subtree will ever be drawn");
  }
  return out;
}

// The elements a UI tree is cut at: each lies beneath as many elements as a
// tree may nest, so it and all under it are left out of every frame.
std::vector<std::string> too_deep_ui_elements(std::span<const NodeDoc> nodes,
                                              const std::vector<std::optional<std::uint64_t>>& parents) {
  const std::uint64_t count = nodes.size();
  // The elements between a node and its layer (none: it is not in a tree).
  std::vector<std::uint32_t> above(count, 0);
  std::vector<std::string> out;
  (void)settle_down_the_links(count, parents, [&](std::uint64_t i, std::optional<std::uint64_t> p) {
    if (!p || !nodes[*p].ui || nodes[*p].ui_layer) return;
    above[i] = std::min(above[*p] + 1, vexmora_ui::kMaxUiDepth + 1);
    if (above[i] == vexmora_ui::kMaxUiDepth && nodes[i].ui)
      out.push_back("UI element " + in_quotes(nodes[i].name) + " lies under " +
                    std::to_string(vexmora_ui::kMaxUiDepth) + " nested elements, as deep as a UI tree may go "
                    "\u2014 it and everything under it are left out");
  });
  return out;
}

}  // namespace

std::vector<std::string> check_scene_links(std::span<const NodeDoc> nodes) { return link_problems(nodes); }

std::vector<std::string> check_ui_visibility(std::span<const NodeDoc> nodes) {
  // A scene without UI elements has nothing to look up the tree for.
  if (!any_ui_element(nodes)) return {};
  const auto parents = effective_parents(nodes);
  std::vector<std::string> out = hidden_ui_elements(nodes, parents);
  for (std::string& s : too_deep_ui_elements(nodes, parents)) out.push_back(std::move(s));
  return out;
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
