// Building a `ui.make` tree under its container. Matched nodes keep their
// entity, so their live UI state survives; components are compared before
// they are written, so an unchanged tree adds nothing to the journal.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <vexmora_core/matter.hpp>
#include <vexmora_core/transform.hpp>

#include "vexmora_script/ui_make.hpp"

namespace vexmora_script::ui_make {

namespace {

namespace ecs = vexmora_core::ecs;
namespace matter = vexmora_core::matter;
using vexmora_ui::ElementDesc;
using vexmora_ui::ElementKind;
using vexmora_ui::ElementSpec;

bool build_has_property(const ElementDesc& e, std::string_view key) {
  return std::any_of(e.properties.begin(), e.properties.end(), [&](const auto& p) { return p.first == key; });
}

const float* build_said_number(const ElementDesc& e) {
  for (const auto& [k, v] : e.properties) {
    if (std::string_view(k) == "value") return std::get_if<float>(&v);
  }
  return nullptr;
}

template <class T>
void build_put_if_changed(ecs::World& world, ecs::Entity node, T&& value) {
  const T* now = world.get<T>(node.index);
  if (now == nullptr || !(*now == value)) world.insert(node, std::move(value));
}

// The name a made node is given: its name, else its key, else (null here)
// its kind and place ("Text3").
const std::string* build_given_name(const ElementDesc& element) {
  return !element.name.empty() ? &element.name : !element.key.empty() ? &element.key : nullptr;
}

bool build_name_is(const std::string& now, const ElementDesc& element, std::uint32_t c) {
  if (const std::string* given = build_given_name(element)) return now == *given;
  const std::string_view kind = element.kind.name();
  if (!std::string_view(now).starts_with(kind)) return false;
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, c).ptr;
  return std::string_view(now).substr(kind.size()) == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

// Compares each component with what the element gives before building it:
// a node that is already so costs no copies.
void ui_make_sync_node(ecs::World& world, ecs::Entity node, const ElementDesc& element, ElementSpec& spec,
                       std::uint32_t c) {
  if (!world.is_alive(node)) return;
  if (!build_has_property(element, "order")) spec.order = static_cast<std::int32_t>(c);
  build_put_if_changed(world, node, std::move(spec));
  if (const auto* now = world.get<matter::Name>(node.index); now == nullptr || !build_name_is(now->value, element, c)) {
    const std::string* given = build_given_name(element);
    world.insert(node, matter::Name{given ? *given : std::string(element.kind.name()) + std::to_string(c)});
  }
  if (const float* said = build_said_number(element)) {
    build_put_if_changed(world, node, SaidValue{*said});
  } else if (world.get<SaidValue>(node.index) != nullptr) {
    world.remove<SaidValue>(node.index, node.generation);
  }
  if (const auto* now = world.get<matter::Made>(node.index);
      now == nullptr || now->index != c || now->key != element.key || now->kind != element.kind.name())
    world.insert(node, matter::Made{element.key, std::string(element.kind.name()), c});
}

struct ExistingMade {
  ecs::Entity entity;
  std::uint32_t index;
  std::string key;
  ElementKind kind;
};

// Entities listed under their parent's index, in the column's dense order,
// each with the parent entity it names (the generation is checked on use).
using ChildrenByParent = std::unordered_map<std::uint32_t, std::vector<std::pair<ecs::Entity, ecs::Entity>>>;

// The made children of every parent, read once per build: reading them again
// for each node would make a flat tree cost the square of its size. Nodes a
// build creates have no made children yet, and nothing is destroyed during a
// build, so the index stays true while the build runs.
struct ReconcileIndex {
  std::unordered_map<std::uint32_t, std::vector<ExistingMade>> made_children;
  std::optional<ChildrenByParent> all_children;  // every Parent link, built at the first removal
};

ChildrenByParent build_children_by_parent(const ecs::World& world) {
  ChildrenByParent out;
  if (const auto* parents = world.column<matter::Parent>()) {
    for (const auto& entry : parents->dense()) out[entry.value.entity.index].emplace_back(entry.entity, entry.value.entity);
  }
  return out;
}

ReconcileIndex build_reconcile_index(const ecs::World& world) {
  ReconcileIndex index;
  const auto* made_col = world.column<matter::Made>();
  const auto* parents = world.column<matter::Parent>();
  if (made_col == nullptr || parents == nullptr) return index;
  for (const auto& entry : made_col->dense()) {
    const auto* p = world.get<matter::Parent>(entry.entity.index);
    if (p == nullptr) continue;
    index.made_children[p->entity.index].push_back(
        {entry.entity, entry.value.index, entry.value.key,
         ElementKind::parse(entry.value.kind).value_or(ElementKind{ElementKind::Box})});
  }
  return index;
}

void collect_subtree_in(const ChildrenByParent& children_of, ecs::Entity node, std::vector<std::uint32_t>& out) {
  // Iterative pre-order, so a deep hierarchy cannot exhaust the stack, and
  // each node is taken once even if the parent links form a cycle.
  std::vector<ecs::Entity> stack{node};
  std::unordered_set<std::uint32_t> seen;
  std::vector<ecs::Entity> children;
  while (!stack.empty()) {
    const ecs::Entity n = stack.back();
    stack.pop_back();
    if (!seen.insert(n.index).second) continue;
    out.push_back(n.index);
    const auto it = children_of.find(n.index);
    if (it == children_of.end()) continue;
    children.clear();
    for (const auto& [child, parent] : it->second) {
      if (parent == n) children.push_back(child);
    }
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
  }
}

ecs::Entity spawn_made_node(ecs::World& world, ecs::Entity parent) {
  const ecs::Entity node = world.spawn();
  world.insert(node, vexmora_core::ecs::Transform::identity());
  world.insert(node, matter::Matter{matter::Matter::Empty{}});
  world.insert(node, matter::Parent{parent});
  return node;
}

// The element record a node is to hold: built afresh for a new node, rebuilt
// over the old one for a kept node, so what the player changed stays.
ElementSpec made_node_spec(const ecs::World& world, ecs::Entity node, const ElementDesc& element, bool kept) {
  const ElementSpec* old = kept ? world.get<ElementSpec>(node.index) : nullptr;
  ElementSpec spec = old ? vexmora_ui::rebuild_element_spec(element, *old) : vexmora_ui::build_element_spec(element);
  // A dragged value stays while the script keeps saying the same number.
  if (old != nullptr && spec.slider && spec.slider->interact && old->slider) {
    const SaidValue* said = world.get<SaidValue>(node.index);
    if (said != nullptr && said->value == spec.slider->value) spec.slider->value = old->slider->value;
  }
  return spec;
}

void reconcile_under(ecs::World& world, ReconcileIndex& index, ecs::Entity parent,
                     std::span<const ElementDesc> elements, ElementPath& path, std::vector<MadeNode>& made,
                     std::vector<std::uint32_t>& despawn) {
  // The index's own entries, sorted in place: each parent's list is read by
  // one build only.
  std::vector<ExistingMade> existing;
  if (const auto it = index.made_children.find(parent.index); it != index.made_children.end()) {
    std::vector<ExistingMade>& listed = it->second;
    std::erase_if(listed, [&](const ExistingMade& e) {
      const auto* p = world.get<matter::Parent>(e.entity.index);
      return p == nullptr || p->entity != parent;
    });
    existing = std::move(listed);
  }
  if (existing.empty() && elements.empty()) return;  // a leaf, as it was
  std::sort(existing.begin(), existing.end(), [](const ExistingMade& a, const ExistingMade& b) {
    return std::tie(a.index, a.entity.index) < std::tie(b.index, b.entity.index);
  });
  std::vector<std::pair<std::string, ElementKind>> described;
  described.reserve(existing.size());
  for (auto& e : existing) described.emplace_back(std::move(e.key), e.kind);

  for (const auto& op : vexmora_ui::match_children(described, elements)) {
    if (op.kind == vexmora_ui::ChildOp::Kind::Remove) {
      if (op.existing < existing.size()) {
        if (!index.all_children) index.all_children = build_children_by_parent(world);
        collect_subtree_in(*index.all_children, existing[op.existing].entity, despawn);
      }
      continue;
    }
    if (op.desc >= elements.size()) continue;
    const ElementDesc& element = elements[op.desc];
    const bool kept = op.kind == vexmora_ui::ChildOp::Kind::Update && op.existing < existing.size();
    const ecs::Entity node = kept ? existing[op.existing].entity : spawn_made_node(world, parent);
    ElementSpec spec = made_node_spec(world, node, element, kept);
    const auto c = static_cast<std::uint32_t>(op.desc);
    ui_make_sync_node(world, node, element, spec, c);
    path.push_back(static_cast<std::uint16_t>(op.desc));
    made.push_back(MadeNode{path, node.index});
    reconcile_under(world, index, node, element.children, path, made, despawn);
    path.pop_back();
  }
}

}  // namespace

void collect_subtree(const ecs::World& world, ecs::Entity node, std::vector<std::uint32_t>& out) {
  collect_subtree_in(build_children_by_parent(world), node, out);
}

void ui_make_reconcile(ecs::World& world, ecs::Entity parent, std::span<const ElementDesc> elements,
                       ElementPath& path, std::vector<MadeNode>& made, std::vector<std::uint32_t>& despawn) {
  ReconcileIndex index = build_reconcile_index(world);
  reconcile_under(world, index, parent, elements, path, made, despawn);
}

void make_children_under(ecs::World& world, std::uint32_t container, std::span<const ElementDesc> roots,
                         std::vector<MadeNode>& made, std::vector<std::uint32_t>& despawn) {
  if (world.get<vexmora_core::ecs::Transform>(container) == nullptr) return;
  // The request carries only the index: the live entity in that slot is the container.
  const auto* parents = world.column<vexmora_core::ecs::Transform>();
  std::optional<ecs::Entity> entity;
  if (parents != nullptr) {
    if (const auto pos = parents->find(container)) entity = parents->dense()[*pos].entity;
  }
  if (!entity || !world.is_alive(*entity)) return;
  ElementPath path;
  ui_make_reconcile(world, *entity, roots, path, made, despawn);
}

}  // namespace vexmora_script::ui_make
