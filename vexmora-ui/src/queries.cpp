/*
 * Answers questions about a built UI tree and its laid-out rects, and lists style files on disk.
 * Nodes are found by walking the tree in pre-order, and masks and scrollbars are tied to their
 * targets by matching names among the tree's own nodes. The bar and area pairs from
 * ui_element_lookup have the form place_scrollbar_thumbs takes, which uses scroll_range to size
 * and move each thumb after layout. The style scan stands apart and shares only the path helpers.
 */
#include "vexmora_ui/queries.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "vexmora_core/matter.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/path.hpp"

namespace vexmora_ui {

namespace ecs = vexmora_core::ecs;

namespace {

// One walk serves both the const and the mutable lookup. Children go on the stack in reverse so
// that the first child is popped first, giving pre-order; if an entity occurs twice, the earlier
// node is returned.
template <class Node>
Node* search_nodes(std::span<Node> roots, std::uint32_t entity) {
  std::vector<Node*> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->entity == entity) return n;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

/// Entity index to name over the tree's nodes, first in pre-order winning;
/// the ids come back in pre-order too.
std::unordered_map<std::string, std::uint32_t> ui_name_map(const ecs::World& world, const EntityMap& entities,
                                                           const std::vector<std::uint32_t>& ids) {
  std::unordered_map<std::string, std::uint32_t> names;
  for (std::uint32_t id : ids) {
    if (!entities.contains(id)) continue;
    if (const auto* name = world.get<vexmora_core::matter::Name>(id)) names.try_emplace(name->value, id);
  }
  return names;
}

std::vector<std::uint32_t> tree_ids(std::span<const UiNode> roots) {
  std::vector<std::uint32_t> ids;
  for (const UiNode& root : roots) collect_ui_subtree_ids(root, ids);
  return ids;
}

}  // namespace

const UiNode* find_ui_node(std::span<const UiNode> roots, std::uint32_t entity) {
  return search_nodes(roots, entity);
}
UiNode* find_ui_node(std::span<UiNode> roots, std::uint32_t entity) { return search_nodes(roots, entity); }

// The pointers lead into the caller's tree, so the index must be rebuilt once nodes are added,
// moved or removed. For a repeated entity it keeps the same node that find_ui_node would return.
std::unordered_map<std::uint32_t, const UiNode*> ui_node_index(std::span<const UiNode> roots) {
  std::unordered_map<std::uint32_t, const UiNode*> index;
  std::vector<const UiNode*> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const UiNode* n = stack.back();
    stack.pop_back();
    index.try_emplace(n->entity, n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  return index;
}

// Appends without clearing ids, which lets tree_ids gather several roots into one list.
void collect_ui_subtree_ids(const UiNode& node, std::vector<std::uint32_t>& ids) {
  ids.push_back(node.entity);
  for (const UiNode& child : node.children) collect_ui_subtree_ids(child, ids);
}

// Each pair is the masked entity, then a target. A target name that no node in the tree bears is
// passed over, and a name listed twice gives two pairs.
std::vector<EntityPair> ui_draw_nodes(const ecs::World& world, const EntityMap& entities,
                                      std::span<const UiNode> roots) {
  std::vector<EntityPair> pairs;
  if (entities.empty()) return pairs;
  const auto ids = tree_ids(roots);
  const auto names = ui_name_map(world, entities, ids);
  for (std::uint32_t id : ids) {
    if (!entities.contains(id)) continue;
    const auto* spec = world.get<ElementSpec>(id);
    if (spec == nullptr || !spec->mask) continue;
    for (const std::string& target : spec->mask->targets) {
      if (auto it = names.find(target); it != names.end()) pairs.emplace_back(id, it->second);
    }
  }
  return pairs;
}

// Each pair is the scrollbar's entity, then the entity it scrolls. A bar whose target name is not
// found gives no pair.
std::vector<EntityPair> ui_element_lookup(const ecs::World& world, const EntityMap& entities,
                                          std::span<const UiNode> roots) {
  std::vector<EntityPair> pairs;
  if (entities.empty()) return pairs;
  const auto ids = tree_ids(roots);
  const auto names = ui_name_map(world, entities, ids);
  for (std::uint32_t id : ids) {
    if (!entities.contains(id)) continue;
    const auto* spec = world.get<ElementSpec>(id);
    if (spec == nullptr || !spec->scrollbar) continue;
    if (auto it = names.find(spec->scrollbar->target); it != names.end()) pairs.emplace_back(id, it->second);
  }
  return pairs;
}

// Returns how far the area can scroll in x and y, or zeros when its node or rect is missing. The
// rects are taken as already shifted by the current offset, so that offset is added back. With an
// area at y 0 and 100 high, an offset of 30 and the lowest child ending at 220, the content is 250
// high and the range is 150.
std::array<float, 2> scroll_range(std::span<const UiNode> roots, std::span<const UiRect> rects, std::uint32_t area) {
  const UiNode* node = find_ui_node(roots, area);
  if (node == nullptr) return {0.0f, 0.0f};
  std::unordered_map<std::uint32_t, const UiRect*> rect_of;
  for (const UiRect& r : rects) rect_of.try_emplace(r.entity, &r);
  auto own = rect_of.find(area);
  if (own == rect_of.end()) return {0.0f, 0.0f};
  const UiRect& s = *own->second;
  float cx = 0.0f;
  float cy = 0.0f;
  if (node->spec.scroll) {
    cx = std::max(node->spec.scroll->offset_x, 0.0f);
    cy = std::max(node->spec.scroll->offset, 0.0f);
  }
  // Starting here makes the content size come out as zero when no descendant has a rect, and the
  // range is then zero too.
  float fx = s.x - cx;
  float fy = s.y - cy;
  std::vector<const UiNode*> stack;
  for (const UiNode& c : node->children) stack.push_back(&c);
  while (!stack.empty()) {
    const UiNode* n = stack.back();
    stack.pop_back();
    // A node without a rect adds nothing itself, but its children are still visited.
    if (auto r = rect_of.find(n->entity); r != rect_of.end()) {
      fx = std::max(fx, r->second->x + r->second->w);
      fy = std::max(fy, r->second->y + r->second->h);
    }
    for (const UiNode& c : n->children) stack.push_back(&c);
  }
  const float mx = cx + fx - s.x;
  const float my = cy + fy - s.y;
  return {std::max(mx - s.w, 0.0f), std::max(my - s.h, 0.0f)};
}

void place_scrollbar_thumbs(std::span<const UiNode> roots, std::span<UiRect> rects,
                            std::span<const EntityPair> bars) {
  // Returns a pointer into rects, so writing through it changes the caller's layout in place.
  auto rect_index = [&](std::uint32_t entity) -> UiRect* {
    for (UiRect& r : rects) {
      if (r.entity == entity) return &r;
    }
    return nullptr;
  };
  for (const auto& [bar_id, area_id] : bars) {
    const UiNode* bar = find_ui_node(roots, bar_id);
    if (bar == nullptr || !bar->spec.scrollbar) continue;
    const UiNode* thumb = nullptr;
    for (const UiNode& c : bar->children) {
      // Only direct children are looked at, and the first visible handle is taken as the thumb.
      if (c.spec.part == SliderPart::Handle && c.spec.visible) {
        thumb = &c;
        break;
      }
    }
    if (thumb == nullptr) continue;
    const UiRect* area_rect = rect_index(area_id);
    const UiRect* bar_rect = rect_index(bar_id);
    if (area_rect == nullptr || bar_rect == nullptr) continue;
    const UiNode* area = find_ui_node(roots, area_id);
    if (area == nullptr || !area->spec.scroll) continue;
    const int a = bar->spec.scrollbar->axis == Dir::Row ? 0 : 1;
    const float r = scroll_range(roots, rects, area_id)[a];
    const float o = a == 0 ? area->spec.scroll->offset_x : area->spec.scroll->offset;
    const float v = a == 0 ? area_rect->w : area_rect->h;
    const float len = a == 0 ? bar_rect->w : bar_rect->h;
    const float p0 = a == 0 ? bar_rect->x : bar_rect->y;
    const float content = v + r;
    // The thumb takes the visible share of the content, but at least a twentieth of the bar and at
    // least 4 units. A view of 100 with a range of 300 on a bar of 200 gives a quarter, so 50.
    float t = content > 0.0f ? len * std::min(std::max(0.05f, v / content), 1.0f) : len;
    t = std::max(t, 4.0f);
    // Clamping holds the thumb at the bar's end when the offset lies outside the range. In the
    // same case an offset of 150 gives 0.5, so the thumb starts 75 along the bar.
    const float q = r > 0.0f ? std::min(std::max(o / r, 0.0f), 1.0f) : 0.0f;
    UiRect* thumb_rect = rect_index(thumb->entity);
    if (thumb_rect == nullptr) continue;
    // Only the position and length along the bar's axis change; the thickness and cross position
    // stay as laid out.
    if (a == 0) {
      thumb_rect->x = p0 + (len - t) * q;
      thumb_rect->w = t;
    } else {
      thumb_rect->y = p0 + (len - t) * q;
      thumb_rect->h = t;
    }
  }
}

namespace {

// The one walk is passed down through the recursion so that its limits cover the whole scan. Both
// lists are appended to, and a parent folder is recorded before the folders inside it.
void scan_style_folder(const std::filesystem::path& folder, std::vector<StyleFileEntry>& entries, std::uint32_t depth,
                       vexmora_core::door::TreeWalk& walk, std::vector<std::filesystem::path>* folders) {
  // A scan started at depth 0 reads levels 0 to 8.
  if (depth >= 9) return;
  auto listed = walk.enter(folder);
  // A folder that cannot be entered is left out and the scan goes on with its siblings.
  if (!listed) return;
  if (folders) folders->push_back(folder);
  for (const vexmora_core::door::Entry& entry : *listed) {
    if (walk.stopped()) return;
    const std::string& name = entry.name;
    const std::filesystem::path path = folder / name;
    if (entry.kind == vexmora_core::door::Kind::Folder) {
      if (name.starts_with('.') || name == "target" || name == "builds") continue;
      scan_style_folder(path, entries, depth + 1, walk, folders);
      continue;
    }
    if (!vexmora_core::text::is_utf8(name)) continue;
    // The lengths are those of the suffixes themselves, so a file named just ".tokens.ron" is
    // listed. The leading-dot rule above applies to folders only.
    if ((name.size() >= 11 && name.ends_with(".tokens.ron")) || (name.size() >= 12 && name.ends_with(".uistyle.ron")))
      entries.push_back({path, vexmora_core::door::modified_time(path)});
  }
}

}  // namespace

void scan_style_files(const std::filesystem::path& folder, std::vector<StyleFileEntry>& entries, std::uint32_t depth,
                      std::vector<std::filesystem::path>* folders) {
  // Links are followed only while they stay inside the folder scanned, and
  // each real folder is read once: a link to "/" or back up the tree would
  // otherwise read the whole disk.
  vexmora_core::door::TreeWalk walk(folder);
  scan_style_folder(folder, entries, depth, walk, folders);
}

}  // namespace vexmora_ui
