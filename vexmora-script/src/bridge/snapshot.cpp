/*
 * Keeps a NodeSnapshot, the host's copy of node data, equal to the World. A rebuild reads each
 * entity that has a Transform afresh, while `sync_node_structure` patches just the nodes the
 * journal names and returns a cause text when patching is not enough, upon which
 * `check_scene_resync` rebuilds. Per-node tables are keyed by entity index alone, with the
 * generation kept in `node_entities`, so reads and writes check that the index still belongs to
 * the same entity. The name, tag, script and child indices are derived from those tables and
 * follow the order of the Transform column. `flush_transform_writes` goes the other way and puts
 * changed transforms into the World.
 */
#include "vexmora_script/snapshot.hpp"

#include <algorithm>

#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>
#include <vexmora_scene/ui_spec.hpp>

namespace vexmora_script {

namespace matter = vexmora_core::matter;
using vexmora_core::ecs::kJournalComponent;

namespace {

// The current generation of a live entity index.
std::optional<std::uint32_t> live_generation(const World& world, std::uint32_t index) {
  auto alive = world.alive();
  // An index past the end of the alive list counts as dead, so a stale index is never used to read
  // out of range.
  if (index >= alive.size() || !alive[index]) return std::nullopt;
  return world.generations()[index];
}

// `World::get` takes an index without a generation, so the alive check comes first: otherwise a
// reused index would yield the component of a different entity.
template <class T>
const T* get_live(const World& world, std::uint32_t index, std::uint32_t generation) {
  return world.is_alive(index, generation) ? world.get<T>(index) : nullptr;
}

// The entity's Transform when it is alive and has one.
const Transform* live_transform(const World& world, std::uint32_t index) {
  return live_generation(world, index) ? world.get<Transform>(index) : nullptr;
}

// Keeps order and duplicates, because `structure_difference` compares the list position by
// position.
std::vector<std::string> script_kinds(const vexmora_core::script::Scripts& s) {
  std::vector<std::string> out;
  out.reserve(s.entries.size());
  for (const auto& e : s.entries) out.push_back(e.kind);
  return out;
}

void merge_tilemap(TilemapGrid& grid, const vexmora_core::matter::Matter::Tilemap& t) {
  grid.tile = t.tile;
  grid.cols = t.cols;
  grid.rows = t.rows;
  // Cells and tileset are copied only when they differ, so re-reading an unchanged map costs a
  // comparison and leaves the grid's storage alone.
  if (grid.data != t.data) grid.data.assign(t.data.begin(), t.data.end());
  if (grid.tileset != t.tileset) grid.tileset.assign(t.tileset);
}

// Copies the node's name, tags, parent and scripts into their tables without
// touching the indices.
void store_structure(NodeSnapshot& snap, const World& world, std::uint32_t i, std::uint32_t g) {
  // Only components that exist are written; a missing one does not erase an old entry. Callers
  // therefore use this on nodes that are new to the tables or were just cleared by `remove_node`.
  if (auto* tags = get_live<matter::Tags>(world, i, g)) snap.tags[i] = tags->values;
  if (auto* name = get_live<matter::Name>(world, i, g)) snap.names[i] = name->value;
  if (auto* parent = get_live<matter::Parent>(world, i, g)) snap.parents[i] = parent->entity.index;
  if (auto* s = get_live<vexmora_core::script::Scripts>(world, i, g)) snap.scripts[i] = script_kinds(*s);
}

// Reads the names, tags, scripts and parents tables, so `store_structure` has to run first. It
// appends, so a node may be indexed only once between clears.
void index_node(NodeSnapshot& snap, std::uint32_t e) {
  snap.nodes.push_back(e);
  // The first node indexed under a name keeps it: with nodes 4 and 9 both called "Door" and 4
  // earlier in the column, the name leads to 4.
  if (auto it = snap.names.find(e); it != snap.names.end()) snap.name_index.try_emplace(it->second, e);
  // A node whose list names a tag twice is still one node carrying it.
  if (auto it = snap.tags.find(e); it != snap.tags.end())
    for (const auto& t : it->second)
      if (auto& ids = snap.tag_index[t]; ids.empty() || ids.back() != e) ids.push_back(e);
  if (auto it = snap.scripts.find(e); it != snap.scripts.end())
    for (const auto& k : it->second) snap.script_index[k].push_back(e);
  if (auto it = snap.parents.find(e); it != snap.parents.end()) snap.children[it->second].push_back(e);
}

// Compares order as well as membership, since the order decides which node owns a shared name and
// how the lists are sorted.
bool node_list_matches_column(const NodeSnapshot& snap, const World& world) {
  const auto* col = world.column<Transform>();
  const std::size_t n = col ? col->size() : 0;
  if (snap.nodes.size() != n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (snap.nodes[k] != col->dense()[k].entity.index) return false;
  return true;
}

// Works from the per-node tables, which must already be up to date; only the derived lists are
// thrown away.
void rebuild_indices(NodeSnapshot& snap, const World& world) {
  snap.nodes.clear();
  snap.name_index.clear();
  snap.tag_index.clear();
  snap.script_index.clear();
  snap.children.clear();
  if (const auto* col = world.column<Transform>())
    for (const auto& entry : col->dense()) index_node(snap, entry.entity.index);
}

// Leaves `nodes` and the name, tag, script and child indices still naming the node, so the caller
// must run `rebuild_indices` afterwards.
void remove_node(NodeSnapshot& snap, std::uint32_t i) {
  clear_node_fields(snap, i);
  snap.node_entities.erase(i);
  snap.node_transforms.erase(i);
  snap.names.erase(i);
  snap.tags.erase(i);
  snap.parents.erase(i);
  snap.scripts.erase(i);
  snap.tilemap_grids.erase(i);
  snap.dirty_transforms.erase(i);
}

// Which of name, tags, parent and scripts differ from the World, if any.
const char* structure_difference(const NodeSnapshot& snap, const World& world, std::uint32_t i, std::uint32_t g) {
  // Two absent values are equal, one absent value is a difference, and two present ones are
  // compared by content.
  auto differs = [](const auto* mine, const auto* theirs) {
    if (!mine != !theirs) return true;
    return mine && !(*mine == *theirs);
  };
  auto find = [](const auto& map, std::uint32_t key) -> const typename std::decay_t<decltype(map)>::mapped_type* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  const auto* name = get_live<matter::Name>(world, i, g);
  if (differs(find(snap.names, i), name ? &name->value : nullptr)) return "the name";
  const auto* tags = get_live<matter::Tags>(world, i, g);
  if (differs(find(snap.tags, i), tags ? &tags->values : nullptr)) return "the tags";
  const auto* parent = get_live<matter::Parent>(world, i, g);
  // The snapshot stores a parent as a plain index, so a local copy gives the comparison something
  // to point at. The 0 is never compared, as a null pointer is passed when there is no parent.
  const std::uint32_t parent_index = parent ? parent->entity.index : 0;
  if (differs(find(snap.parents, i), parent ? &parent_index : nullptr)) return "the parent";
  const auto* scripts = get_live<vexmora_core::script::Scripts>(world, i, g);
  const std::vector<std::string>* mine = find(snap.scripts, i);
  if (!mine != !scripts) return "the attached scripts";
  if (mine) {
    // Equal sizes are settled first, which keeps the indexing in the loop below in range for both
    // lists.
    if (mine->size() != scripts->entries.size()) return "the attached scripts";
    for (std::size_t k = 0; k < mine->size(); ++k)
      if ((*mine)[k] != scripts->entries[k].kind) return "the attached scripts";
  }
  return nullptr;
}

}  // namespace

// Adds entries for what the node has and erases nothing, so a node read before must go through
// `clear_node_fields` first, or values of removed components would linger.
void build_node_snapshot(NodeSnapshot& snap, const World& world, std::uint32_t i, std::uint32_t g, NodeSet* tilemaps) {
  if (const auto* m = get_live<matter::Matter>(world, i, g)) {
    if (const auto* mesh = m->as<matter::Matter::Mesh>()) {
      snap.meshes[i] = mesh->asset_path;
    } else if (const auto* tm = m->as<matter::Matter::Tilemap>()) {
      // Lets a full rebuild know which carried-over grids are still in use; patching passes no
      // set.
      if (tilemaps) tilemaps->insert(i);
      merge_tilemap(snap.tilemap_grids[i], *tm);
    } else if (m->as<matter::Matter::SpriteBatch>()) {
      snap.sprite_batches.insert(i);
    } else if (const auto* sp = m->as<matter::Matter::Sprite>()) {
      snap.sprites[i] = SpriteMirror{sp->pivot, sp->ppu, sp->size, sp->cell, sp->flip_x, sp->flip_y};
    }
  }
  if (const auto* s = get_live<matter::Sorting>(world, i, g))
    snap.sortings[i] = SortingMirror{s->layer, s->order, s->y_sort ? "y" : "order"};
  if (const auto* ui = get_live<vexmora_ui::ElementSpec>(world, i, g)) {
    if (ui->text) snap.ui_texts[i] = ui->text->text;
    if (!ui->style.empty()) snap.ui_styles[i] = ui->style;
    if (ui->image && !ui->image->texture.empty()) snap.ui_images[i] = ui->image->texture;
  }
  if (const auto* r = get_live<matter::RepeatIndex>(world, i, g)) snap.repeat_indices[i] = r->value;
  // Three states result: 1, 0, and no entry for a node without the component.
  if (const auto* v = get_live<matter::Visible>(world, i, g)) snap.visibility[i] = v->value ? 1 : 0;
  if (const auto* c = get_live<matter::CastShadow>(world, i, g)) snap.cast_shadows[i] = c->value ? 1 : 0;
  if (get_live<matter::Disabled>(world, i, g)) snap.disabled.insert(i);
  if (get_live<matter::Persistent>(world, i, g)) snap.persistent.insert(i);
  if (const auto* l = get_live<matter::Layer>(world, i, g)) snap.layers[i] = l->name;
  const Entity e{i, g};
  if (auto numbers = read_component_fields(world, e); !numbers.empty()) snap.component_numbers[i] = std::move(numbers);
  if (auto colours = read_component_colors(world, e); !colours.empty()) snap.component_colors[i] = std::move(colours);
  if (auto texts = read_component_texts(world, e); !texts.empty()) snap.component_texts[i] = std::move(texts);
  if (auto inputs = read_material_shader_inputs(world, e); !inputs.empty())
    snap.material_shader_inputs[i] = std::move(inputs);
}

// Must cover each table `build_node_snapshot` fills, so extend both together. The tilemap grid is
// the exception: it is merged in place and erased by `remove_node`.
void clear_node_fields(NodeSnapshot& snap, std::uint32_t i) {
  snap.meshes.erase(i);
  snap.sprites.erase(i);
  snap.sprite_batches.erase(i);
  snap.sortings.erase(i);
  snap.ui_texts.erase(i);
  snap.ui_styles.erase(i);
  snap.ui_images.erase(i);
  snap.repeat_indices.erase(i);
  snap.visibility.erase(i);
  snap.cast_shadows.erase(i);
  snap.disabled.erase(i);
  snap.persistent.erase(i);
  snap.layers.erase(i);
  snap.component_numbers.erase(i);
  snap.component_colors.erase(i);
  snap.component_texts.erase(i);
  snap.material_shader_inputs.erase(i);
}

// The node must not be in the snapshot yet, since indexing appends it. Indexing comes last because
// it reads what `store_structure` stored.
void add_snapshot_node(NodeSnapshot& snap, const World& world, std::uint32_t i, std::uint32_t g,
                       const Transform& transform, NodeSet* tilemaps) {
  snap.node_entities[i] = Entity{i, g};
  snap.node_transforms[i] = transform;
  build_node_snapshot(snap, world, i, g, tilemaps);
  store_structure(snap, world, i, g);
  index_node(snap, i);
}

// Resets everything except the tilemap grids, model slots, counters and journal reader. The reader
// has to survive because `check_scene_resync` has already read from it in this pass, and that
// function also sets the synced World id and change count again afterwards. Pending entries in
// `dirty_transforms` are dropped, and the World's values win.
void rebuild_node_snapshot(NodeSnapshot& snap, const World& world) {
  ByNode<TilemapGrid> grids = std::move(snap.tilemap_grids);
  const auto counter = snap.structure_counter;
  const auto generation = snap.rebuild_generation;
  vexmora_core::ecs::JournalReader journal = snap.journal;
  auto slots = std::move(snap.model_slots);
  snap = NodeSnapshot{};
  snap.tilemap_grids = std::move(grids);
  snap.model_slots = std::move(slots);
  snap.structure_counter = counter;
  snap.rebuild_generation = generation;
  snap.journal = journal;

  NodeSet seen;
  if (const auto* col = world.column<Transform>()) {
    snap.nodes.reserve(col->size());
    for (const auto& entry : col->dense())
      add_snapshot_node(snap, world, entry.entity.index, entry.entity.generation, entry.value, &seen);
  }
  // Drops grids carried over from nodes that are gone or no longer hold a tilemap.
  std::erase_if(snap.tilemap_grids, [&](const auto& kv) { return !seen.contains(kv.first); });
}

// Prefers the World's current name, then the snapshot's, which still names an entity that has
// died, then the bare index: "'Door' (node 12)" or "node 12".
std::string node_label(const NodeSnapshot& snap, const World& world, std::uint32_t index) {
  if (auto g = live_generation(world, index))
    if (const auto* name = get_live<matter::Name>(world, index, *g))
      return "'" + name->value + "' (node " + std::to_string(index) + ")";
  if (auto it = snap.names.find(index); it != snap.names.end())
    return "'" + it->second + "' (node " + std::to_string(index) + ")";
  return "node " + std::to_string(index);
}

// Returns none once the snapshot is patched, or the cause for a rebuild. On a cause the snapshot
// may be half patched, so the caller has to rebuild it. Entries only say where to look: values
// come from the World as it is now, so an entity spawned and despawned within one batch leaves no
// trace.
std::optional<std::string> sync_node_structure(NodeSnapshot& snap, const World& world,
                                               std::span<const vexmora_core::ecs::JournalEntry> entries) {
  // 1. Entities spawned or despawned.
  std::vector<std::uint32_t> structural;
  for (const auto& e : entries)
    if (e.kind != kJournalComponent) structural.push_back(e.entity);
  // Entities 7, 3, 7 become 3, 7: each is handled once, and the binary search in step 3 needs the
  // order.
  std::sort(structural.begin(), structural.end());
  structural.erase(std::unique(structural.begin(), structural.end()), structural.end());

  // 2. Removals and additions.
  bool removed = false;
  std::vector<Entity> added;
  for (std::uint32_t i : structural) {
    auto g = live_generation(world, i);
    const bool present = g && world.get<Transform>(i) != nullptr;
    auto it = snap.node_entities.find(i);
    if (it != snap.node_entities.end()) {
      // A reused index counts as a removal plus an addition: held at generation 1 and alive at 2,
      // the old data goes and the new entity is queued. `*g` is read only when `present` holds,
      // which implies a generation.
      if (!present || it->second.generation != *g) {
        remove_node(snap, i);
        removed = true;
        if (present) added.push_back(Entity{i, *g});
      }
    } else if (present) {
      added.push_back(Entity{i, *g});
    }
  }

  // 3. Written components.
  std::vector<std::uint32_t> written;
  for (const auto& e : entries) {
    if (e.kind != kJournalComponent) continue;
    if (e.component != vexmora_core::ecs::component_id<Transform>()) {
      written.push_back(e.entity);
      continue;
    }
    // Step 2 has already settled these entities.
    if (std::binary_search(structural.begin(), structural.end(), e.entity)) continue;
    const bool held = snap.node_entities.contains(e.entity);
    // If both sides agree there is nothing to patch here, as `check_scene_resync` copies all
    // transform values after a successful sync.
    if (held != (live_transform(world, e.entity) != nullptr))
      return "a Transform was attached or removed (" + node_label(snap, world, e.entity) + ")";
  }

  // 4. Additions.
  std::vector<std::uint32_t> added_sorted;
  if (!added.empty() || removed) {
    for (const auto& a : added) added_sorted.push_back(a.index);
    std::sort(added_sorted.begin(), added_sorted.end());
    const auto* col = world.column<Transform>();
    auto slot = [&](std::uint32_t i) -> std::uint64_t {
      auto pos = col ? col->find(i) : std::nullopt;
      return pos ? *pos : UINT64_MAX;
    };
    // Column order matters because `index_node` appends; an entity without a slot sorts last.
    std::stable_sort(added.begin(), added.end(), [&](Entity a, Entity b) { return slot(a.index) < slot(b.index); });
    for (const auto& a : added) {
      const Transform* t = world.get<Transform>(a.index);
      if (!t) continue;
      // After a removal the indices are stale, so only the tables are filled here and the rebuild
      // below indexes all nodes once.
      if (removed) {
        snap.node_entities[a.index] = a;
        snap.node_transforms[a.index] = *t;
        build_node_snapshot(snap, world, a.index, a.generation);
        store_structure(snap, world, a.index, a.generation);
      } else {
        add_snapshot_node(snap, world, a.index, a.generation, *t);
      }
    }
    // With nodes 2, 4 and a new 9, a column of 2, 4, 9 matches and the appended indices stand; any
    // other order needs them rebuilt.
    if (removed || !node_list_matches_column(snap, world)) rebuild_indices(snap, world);
    snap.structure_counter += 1;
    snap.refreshed += static_cast<std::uint32_t>(added.size());
  }

  // 5. Re-reading written nodes.
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  for (std::uint32_t i : written) {
    // Step 4 has just read these nodes in full.
    if (std::binary_search(added_sorted.begin(), added_sorted.end(), i)) continue;
    auto it = snap.node_entities.find(i);
    if (it == snap.node_entities.end()) continue;
    auto g = live_generation(world, i);
    if (!g || it->second.index != i || it->second.generation != *g) return "node " + std::to_string(i) + " was replaced";
    // A write that changes name, tags, parent or scripts would leave the derived indices wrong,
    // and they are not patched per node, so it asks for a rebuild.
    if (const char* what = structure_difference(snap, world, i, *g)) {
      std::string_view label = "?";
      // Searches backwards so that the cause names the latest write to the node.
      for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (e->entity == i) {
          label = e->label;
          break;
        }
      return std::string(what) + " changed on " + node_label(snap, world, i) + " (a " + std::string(label) + " write)";
    }
    // Clearing first makes the entry of a removed component disappear.
    clear_node_fields(snap, i);
    build_node_snapshot(snap, world, i, *g);
    snap.refreshed += 1;
  }
  return std::nullopt;
}

// Leaves `dirty_transforms` filled. `check_scene_resync` empties it and takes the World's values,
// so host changes must be flushed before that or they are lost.
void flush_transform_writes(const NodeSnapshot& snap, World& world) {
  for (std::uint32_t i : snap.dirty_transforms) {
    auto node = snap.node_entities.find(i);
    auto t = snap.node_transforms.find(i);
    if (node == snap.node_entities.end() || t == snap.node_transforms.end()) continue;
    // Checks the stored generation too, so a new entity on a reused index does not receive the old
    // node's transform.
    if (!world.is_alive(node->second)) continue;
    if (Transform* out = world.get_mut<Transform>(i)) *out = t->second;
  }
}

}  // namespace vexmora_script
