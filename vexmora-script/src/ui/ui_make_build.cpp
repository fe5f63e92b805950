// Building a `ui.make` tree under its container. Matched nodes keep their
// entity, so their live UI state survives; components are compared before
// they are written, so an unchanged tree adds nothing to the journal.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <tuple>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <vexmora_core/matter.hpp>
#include <vexmora_core/text.hpp>
#include <vexmora_core/transform.hpp>

#include "vexmora_script/ui_make.hpp"

namespace vexmora_script::ui_make {

namespace {

namespace ecs = vexmora_core::ecs;
namespace matter = vexmora_core::matter;
namespace text = vexmora_core::text;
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

// Compares each component with what the element gives before building it:
// a node that is already so costs no copies.
void ui_make_write_node(ecs::World& world, ecs::Entity node, const ElementDesc& element, ElementSpec& spec,
                        std::uint32_t c) {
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

// A build leaves a node's record, name, said number and made tag as its
// kind, key, name, properties and place say, and building the same again
// over what it left changes none of them: the player's carried-over values
// are the record's own, and the dragged-slider rule keeps the value while
// the number said is the one the description says. So a node nothing has
// changed since its last build, described again as it was, needs no build.
// The same as ==, with the short texts compared inline.
bool same_value(const vexmora_ui::UiValue& a, const vexmora_ui::UiValue& b) {
  if (a.index() != b.index()) return false;
  if (const float* x = std::get_if<float>(&a)) return *x == *std::get_if<float>(&b);
  if (const std::string* x = std::get_if<std::string>(&a)) return text::same_text(*x, *std::get_if<std::string>(&b));
  return a == b;
}

bool node_as_built(const BuiltRecords* records, ecs::Entity node, const ElementDesc& element, std::uint32_t c) {
  if (records == nullptr) return false;
  const BuiltRecords::Entry* entry = records->find(node);
  if (entry == nullptr || entry->place != c || entry->kind != element.kind || !text::same_text(entry->key, element.key) ||
      !text::same_text(entry->name, element.name) || entry->properties.size() != element.properties.size())
    return false;
  for (std::size_t i = 0; i < element.properties.size(); ++i) {
    const auto& [key, value] = element.properties[i];
    if (!text::same_text(entry->properties[i].first, key) || !same_value(entry->properties[i].second, value))
      return false;
  }
  return true;
}

void remember_node(BuiltRecords* records, ecs::Entity node, const ElementDesc& element, std::uint32_t c) {
  if (records == nullptr) return;
  BuiltRecords::Entry& entry = records->slot(node);
  entry.place = c;
  entry.kind = element.kind;
  entry.key = element.key;
  entry.name = element.name;
  entry.properties = element.properties;
}

void ui_make_sync_node(ecs::World& world, ecs::Entity node, const ElementDesc& element, bool kept, std::uint32_t c,
                       BuiltRecords* records) {
  if (!world.is_alive(node)) return;
  if (kept && node_as_built(records, node, element, c)) return;
  ElementSpec spec = made_node_spec(world, node, element, kept);
  ui_make_write_node(world, node, element, spec, c);
  remember_node(records, node, element, c);
}

// Entities listed under their parent's index, in the column's dense order,
// each with the parent entity it names (the generation is checked on use).
using ChildrenByParent = std::unordered_map<std::uint32_t, std::vector<std::pair<ecs::Entity, ecs::Entity>>>;

// What one level of the build works through while it recurses into the next.
struct LevelScratch {
  std::vector<ecs::Entity> existing;
  std::vector<std::pair<std::string, ElementKind>> described;
  std::vector<vexmora_ui::ChildOp> ops;
};

struct BuildScratch {
  std::deque<LevelScratch> levels;  // by depth; a deque keeps each level in place as deeper ones are added
  vexmora_ui::ChildMatchScratch matching;
  std::optional<ChildrenByParent> all_children;  // every Parent link, built at the first removal
};

}  // namespace

// The made children of every parent, read once per build: reading them again
// for each node would make a flat tree cost the square of its size. Nodes a
// build creates have no made children yet, nothing is destroyed during a
// build, and a build writes no Parent link of a node it keeps, so the
// listing stays true while the build runs.
struct BuiltRecords::Listing {
  struct Listed {
    std::uint32_t parent;  // the parent's entity index
    std::uint32_t place;
    ecs::Entity parent_entity;  // the parent the link names, generation and all
    std::uint32_t dense;        // position in the Made column
  };
  // Every made node with a parent, ordered by parent, place and entity;
  // `entities` and `described` hold their entities, keys and kinds in the
  // same order.
  std::vector<Listed> listed;
  std::vector<ecs::Entity> entities;
  std::vector<std::pair<std::string, ElementKind>> described;
  // Each parent's run of `listed`, in parent order; a run is read by one
  // node of one build only.
  struct Run {
    std::uint32_t parent = 0;
    std::uint32_t begin = 0, end = 0;
    std::uint64_t read_in = 0;  // the build that read it
  };
  std::vector<Run> runs;
  std::uint64_t build = 0;  // the build reading the listing now
  // What it was made from: a column replaced or reordered since says it no
  // longer holds, whatever the journal says.
  std::uint64_t world_id = 0;
  const void* made_column = nullptr;
  const void* parent_column = nullptr;
  std::uint64_t made_layout = 0, parent_layout = 0;

  Run* run_of(std::uint32_t parent) {
    const auto it = std::lower_bound(runs.begin(), runs.end(), parent,
                                     [](const Run& r, std::uint32_t p) { return r.parent < p; });
    return it != runs.end() && it->parent == parent ? &*it : nullptr;
  }
  bool made_from(const ecs::World& world) const {
    const auto* made_col = world.column<matter::Made>();
    const auto* parents = world.column<matter::Parent>();
    return world.world_id() == world_id && made_col == made_column && parents == parent_column &&
           (made_col == nullptr || made_col->layout() == made_layout) &&
           (parents == nullptr || parents->layout() == parent_layout);
  }
};

namespace {

using ReconcileIndex = BuiltRecords::Listing;

ChildrenByParent build_children_by_parent(const ecs::World& world) {
  ChildrenByParent out;
  if (const auto* parents = world.column<matter::Parent>()) {
    for (const auto& entry : parents->dense()) out[entry.value.entity.index].emplace_back(entry.entity, entry.value.entity);
  }
  return out;
}

std::unique_ptr<ReconcileIndex> build_reconcile_index(const ecs::World& world) {
  auto index = std::make_unique<ReconcileIndex>();
  const auto* made_col = world.column<matter::Made>();
  const auto* parents = world.column<matter::Parent>();
  index->world_id = world.world_id();
  index->made_column = made_col;
  index->parent_column = parents;
  if (made_col != nullptr) index->made_layout = made_col->layout();
  if (parents != nullptr) index->parent_layout = parents->layout();
  if (made_col == nullptr || parents == nullptr) return index;
  const auto dense = made_col->dense();
  std::vector<std::pair<ReconcileIndex::Listed, ecs::Entity>> listed;
  listed.reserve(dense.size());
  for (std::size_t i = 0; i < dense.size(); ++i) {
    const auto* p = world.get<matter::Parent>(dense[i].entity.index);
    if (p == nullptr) continue;
    listed.push_back({{p->entity.index, dense[i].value.index, p->entity, static_cast<std::uint32_t>(i)}, dense[i].entity});
  }
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.parent, a.first.place, a.second.index) < std::tie(b.first.parent, b.first.place, b.second.index);
  });
  index->listed.reserve(listed.size());
  index->entities.reserve(listed.size());
  index->described.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ReconcileIndex::Listed& l = listed[i].first;
    index->listed.push_back(l);
    index->entities.push_back(listed[i].second);
    const matter::Made& m = dense[l.dense].value;
    index->described.emplace_back(m.key, ElementKind::parse(m.kind).value_or(ElementKind{ElementKind::Box}));
    const auto at = static_cast<std::uint32_t>(i);
    if (i == 0 || listed[i - 1].first.parent != l.parent) index->runs.push_back({l.parent, at, at, 0});
    index->runs.back().end = at + 1;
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

void reconcile_under(ecs::World& world, ReconcileIndex& index, BuildScratch& scratch, std::size_t depth,
                     ecs::Entity parent, std::span<const ElementDesc> elements, ElementPath& path,
                     std::vector<MadeNode>& made, std::vector<std::uint32_t>& despawn, const BuildOptions& options) {
  if (scratch.levels.size() <= depth) scratch.levels.resize(depth + 1);
  LevelScratch& level = scratch.levels[depth];
  std::span<const ecs::Entity> existing;
  std::span<const std::pair<std::string, ElementKind>> described;
  if (ReconcileIndex::Run* run = index.run_of(parent.index); run != nullptr && run->read_in != index.build) {
    run->read_in = index.build;
    const auto links_here = [&](std::uint32_t i) { return index.listed[i].parent_entity == parent; };
    std::uint32_t i = run->begin;
    while (i < run->end && links_here(i)) ++i;
    if (i == run->end) {
      // Every child listed under the index is this parent's: the listing serves as it is.
      existing = std::span(index.entities).subspan(run->begin, run->end - run->begin);
      described = std::span(index.described).subspan(run->begin, run->end - run->begin);
    } else {
      level.existing.clear();
      level.described.clear();
      for (i = run->begin; i < run->end; ++i) {
        if (!links_here(i)) continue;
        level.existing.push_back(index.entities[i]);
        level.described.push_back(index.described[i]);
      }
      existing = level.existing;
      described = level.described;
    }
  }
  if (existing.empty() && elements.empty()) return;  // a leaf, as it was
  vexmora_ui::match_children(described, elements, level.ops, scratch.matching);

  for (const vexmora_ui::ChildOp& op : level.ops) {
    if (op.kind == vexmora_ui::ChildOp::Kind::Remove) {
      if (op.existing < existing.size()) {
        if (!scratch.all_children) scratch.all_children = build_children_by_parent(world);
        collect_subtree_in(*scratch.all_children, existing[op.existing], despawn);
      }
      continue;
    }
    if (op.desc >= elements.size()) continue;
    const ElementDesc& element = elements[op.desc];
    const bool kept = op.kind == vexmora_ui::ChildOp::Kind::Update && op.existing < existing.size();
    const ecs::Entity node = kept ? existing[op.existing] : spawn_made_node(world, parent);
    const auto c = static_cast<std::uint32_t>(op.desc);
    ui_make_sync_node(world, node, element, kept, c, options.records);
    path.push_back(static_cast<std::uint16_t>(op.desc));
    made.push_back(options.paths ? MadeNode{path, node.index} : MadeNode{{}, node.index});
    reconcile_under(world, index, scratch, depth + 1, node, element.children, path, made, despawn, options);
    path.pop_back();
  }
}

}  // namespace

void collect_subtree(const ecs::World& world, ecs::Entity node, std::vector<std::uint32_t>& out) {
  collect_subtree_in(build_children_by_parent(world), node, out);
}

BuiltRecords::BuiltRecords() = default;
BuiltRecords::~BuiltRecords() = default;
BuiltRecords::BuiltRecords(BuiltRecords&&) noexcept = default;
BuiltRecords& BuiltRecords::operator=(BuiltRecords&&) noexcept = default;

void BuiltRecords::begin(const ecs::World& world) {
  const ecs::JournalRead read = reader_.read(world);
  if (read.rebuild || !read.entries.empty()) listing_.reset();
  if (read.rebuild) {
    ++epoch_;
    return;
  }
  for (const ecs::JournalEntry& change : read.entries) {
    if (change.entity < by_index_.size() && by_index_[change.entity]) by_index_[change.entity]->epoch = 0;
  }
}

void BuiltRecords::end(const ecs::World& world) {
  const ecs::JournalRead read = reader_.read(world);
  if (read.rebuild || !read.entries.empty()) listing_.reset();
}

BuiltRecords::Listing* BuiltRecords::kept_listing(const ecs::World& world) {
  if (listing_ && !listing_->made_from(world)) listing_.reset();
  return listing_.get();
}

void BuiltRecords::keep_listing(std::unique_ptr<Listing> listing) { listing_ = std::move(listing); }

const BuiltRecords::Entry* BuiltRecords::find(ecs::Entity node) const {
  if (node.index >= by_index_.size()) return nullptr;
  const Entry* entry = by_index_[node.index].get();
  return entry != nullptr && entry->epoch == epoch_ && entry->generation == node.generation ? entry : nullptr;
}

BuiltRecords::Entry& BuiltRecords::slot(ecs::Entity node) {
  if (node.index >= by_index_.size()) by_index_.resize(node.index + 1);
  std::unique_ptr<Entry>& entry = by_index_[node.index];
  if (!entry) entry = std::make_unique<Entry>();
  entry->generation = node.generation;
  entry->epoch = epoch_;
  return *entry;
}

void BuiltRecords::forget(std::uint32_t index) {
  if (index < by_index_.size()) by_index_[index].reset();
}

void ui_make_reconcile(ecs::World& world, ecs::Entity parent, std::span<const ElementDesc> elements,
                       ElementPath& path, std::vector<MadeNode>& made, std::vector<std::uint32_t>& despawn,
                       BuildOptions options) {
  std::unique_ptr<ReconcileIndex> own;
  ReconcileIndex* index = nullptr;
  if (options.records != nullptr) {
    options.records->begin(world);
    index = options.records->kept_listing(world);
    if (index == nullptr) {
      options.records->keep_listing(build_reconcile_index(world));
      index = options.records->kept_listing(world);
    }
  } else {
    own = build_reconcile_index(world);
    index = own.get();
  }
  ++index->build;
  BuildScratch scratch;
  const std::size_t gone_from = despawn.size();
  reconcile_under(world, *index, scratch, 0, parent, elements, path, made, despawn, options);
  if (options.records != nullptr) {
    options.records->end(world);
    for (std::size_t i = gone_from; i < despawn.size(); ++i) options.records->forget(despawn[i]);
  }
}

void rebuild_make_tree(ecs::World& world, std::uint32_t container, std::span<const ElementDesc> roots,
                       std::vector<MadeNode>& made, std::vector<std::uint32_t>& despawn, BuildOptions options) {
  if (world.get<vexmora_core::ecs::Transform>(container) == nullptr) return;
  // The request carries only the index: the live entity in that slot is the container.
  const auto* parents = world.column<vexmora_core::ecs::Transform>();
  std::optional<ecs::Entity> entity;
  if (parents != nullptr) {
    if (const auto pos = parents->find(container)) entity = parents->dense()[*pos].entity;
  }
  if (!entity || !world.is_alive(*entity)) return;
  ElementPath path;
  ui_make_reconcile(world, *entity, roots, path, made, despawn, options);
}

}  // namespace vexmora_script::ui_make
