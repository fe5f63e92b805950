// The write-back: after every stretch of script code, what scripts changed on
// nodes (transforms in the snapshot, parameters, and the node writes the
// handles recorded) becomes component writes in the World, through its
// journaled operations.
#include <algorithm>
#include <filesystem>
#include <utility>

#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>
#include <vexmora_core/text.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "bridge/component_write.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

namespace {

namespace matter = vexmora_core::matter;
using vexmora_core::script::ScriptEntry;
using vexmora_core::script::Scripts;

// The live entity of a node id, through the snapshot; none for an id it does
// not hold or whose entity is gone.
std::optional<Entity> write_back_entity(const NodeSnapshot& snap, const World& world, std::uint32_t id) {
  auto it = snap.node_entities.find(id);
  if (it == snap.node_entities.end() || !world.is_alive(it->second)) return std::nullopt;
  return it->second;
}

void apply_param_edits(ScriptHost& host, World& world) {
  std::vector<ParamEdit> edits = std::exchange(*host.param_edits->borrow_mut(), {});
  if (edits.empty()) return;
  auto snap = host.snapshot->borrow();
  for (auto& edit : edits) {
    if (!write_back_entity(*snap, world, edit.entity)) continue;
    Scripts* scripts = world.get_mut<Scripts>(edit.entity);
    if (!scripts) continue;
    auto entry = std::find_if(scripts->entries.begin(), scripts->entries.end(),
                              [&](const ScriptEntry& s) { return s.kind == edit.kind; });
    if (entry == scripts->entries.end()) continue;
    auto set = [&](auto& list, auto value) {
      for (auto& p : list) {
        if (p.first == edit.name) {
          p.second = std::move(value);
          return;
        }
      }
      list.emplace_back(edit.name, std::move(value));
    };
    if (auto* number = std::get_if<float>(&edit.value)) {
      // Numbers go into the entry's params too, else the next rebuild of
      // `params` would undo the script's write.
      set(entry->params, *number);
    } else if (auto* text = std::get_if<std::string>(&edit.value)) {
      set(entry->strs, std::move(*text));
    } else {
      const std::uint32_t node = std::get<NodeRefValue>(edit.value).node;
      auto name = snap->names.find(node);
      if (name != snap->names.end()) set(entry->refs, name->second);
    }
  }
}

// The library name a material path names: its file stem, or the whole path
// when it has no file name.
std::string material_name_of(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.filename().empty()) return path;
  return vexmora_core::text::utf8_lossy(p.stem().string());
}

// A UI element's text part as a script's first text write makes it.
vexmora_ui::TextSpec fresh_text_part() {
  vexmora_ui::TextSpec text;
  text.size = 24.0f;
  text.color = {1.0f, 1.0f, 1.0f, 1.0f};
  return text;
}

template <class V>
ByNode<V> take_writes(const Shared<ByNode<V>>& cell) {
  auto held = cell->borrow_mut();
  if (held->empty()) return {};
  return std::exchange(*held, {});
}

template <class... Cells>
bool none_written(const Cells&... cells) {
  return (cells->borrow()->empty() && ...);
}

// The node writes of the handles, each map applied and emptied.
void apply_node_writes(ScriptHost& host, World& world) {
  // Most stretches of script code write none of them: nothing to take.
  if (none_written(host.model_writes, host.material_writes, host.visible_writes, host.cast_shadow_writes,
                   host.enabled_writes, host.persistent_writes, host.layer_writes, host.tag_writes,
                   host.ui_text_writes, host.ui_style_writes))
    return;
  // Every map is taken at once: a stretch's writes are applied once, and a
  // node id that does not resolve loses its writes.
  const auto models = take_writes(host.model_writes);
  const auto materials = take_writes(host.material_writes);
  const auto visible = take_writes(host.visible_writes);
  const auto shadows = take_writes(host.cast_shadow_writes);
  const auto enabled = take_writes(host.enabled_writes);
  const auto persistent = take_writes(host.persistent_writes);
  const auto layers = take_writes(host.layer_writes);
  const auto tags = take_writes(host.tag_writes);
  const auto texts = take_writes(host.ui_text_writes);
  const auto styles = take_writes(host.ui_style_writes);
  if (models.empty() && materials.empty() && visible.empty() && shadows.empty() && enabled.empty() &&
      persistent.empty() && layers.empty() && tags.empty() && texts.empty() && styles.empty())
    return;

  auto snap = host.snapshot->borrow();
  for (const auto& [id, path] : models) {
    if (!write_back_entity(*snap, world, id)) continue;
    if (matter::Matter* m = world.get_mut<matter::Matter>(id))
      if (auto* mesh = m->as<matter::Matter::Mesh>()) mesh->asset_path = path;
  }
  if (!materials.empty()) {
    auto library = host.material_library->borrow();
    for (const auto& [id, path] : materials) {
      auto e = write_back_entity(*snap, world, id);
      if (!e) continue;
      auto found = library->find(material_name_of(path));
      if (found != library->end()) world.insert<vexmora_core::material::Material>(*e, found->second);
    }
  }
  for (const auto& [id, value] : visible) {
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    const auto* now = world.get<matter::Visible>(id);
    if (now && now->value == value) continue;
    world.insert<matter::Visible>(*e, matter::Visible{value});
  }
  for (const auto& [id, value] : shadows) {
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    const auto* now = world.get<matter::CastShadow>(id);
    if (now ? now->value == value : value) continue;
    world.insert<matter::CastShadow>(*e, matter::CastShadow{value});
  }
  for (const auto& [id, value] : enabled) {
    host.enabled_changed = true;
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    if (value) {
      world.remove<matter::Disabled>(e->index, e->generation);
    } else {
      world.insert<matter::Disabled>(*e, matter::Disabled{});
    }
  }
  for (const auto& [id, value] : persistent) {
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    if (value) {
      world.insert<matter::Persistent>(*e, matter::Persistent{});
    } else {
      world.remove<matter::Persistent>(e->index, e->generation);
    }
  }
  for (const auto& [id, name] : layers) {
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    if (name == "Default") {
      world.remove<matter::Layer>(e->index, e->generation);
    } else {
      world.insert<matter::Layer>(*e, matter::Layer{name});
    }
  }
  for (const auto& [id, list] : tags) {
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    if (list.empty()) {
      world.remove<matter::Tags>(e->index, e->generation);
    } else {
      world.insert<matter::Tags>(*e, matter::Tags{list});
    }
  }
  for (const auto& [id, text] : texts) {
    if (!write_back_entity(*snap, world, id)) continue;
    if (auto* ui = world.get_mut<vexmora_ui::ElementSpec>(id)) {
      if (!ui->text) ui->text = fresh_text_part();
      ui->text->text = text;
    }
  }
  for (const auto& [id, style] : styles) {
    if (!write_back_entity(*snap, world, id)) continue;
    if (auto* ui = world.get_mut<vexmora_ui::ElementSpec>(id)) ui->style = style;
  }
}

// The construction commands, taken at once: a command that cannot be
// applied now is dropped, never kept for a later write-back.
void apply_queued_commands(ScriptHost& host, World& world) {
  std::vector<NodeCommand> commands = std::exchange(*host.node_commands->borrow_mut(), {});
  if (commands.empty()) return;
  apply_node_commands(world, host.snapshot->borrow()->node_entities, std::move(commands), &*host.tile_sets->borrow());
}

}  // namespace

void clear_sprite_draw_lists(ScriptHost& host) {
  for (auto& [id, list] : *host.sprite_draw_lists->borrow_mut()) list.clear();
}

void write_sprite_lists(ScriptHost& host, World& world) {
  auto lists = host.sprite_draw_lists->borrow();
  if (lists->empty() && host.sprite_lists_written.empty()) return;
  auto snap = host.snapshot->borrow();
  std::unordered_set<std::uint32_t> written;
  for (const auto& [id, list] : *lists) {
    auto e = write_back_entity(*snap, world, id);
    if (!e) continue;
    const auto* m = world.get<matter::Matter>(id);
    if (!m || !m->as<matter::Matter::SpriteBatch>()) continue;
    const auto* now = world.get<matter::Sprites>(id);
    if (list.empty() && (!now || now->list.empty())) continue;
    if (now && now->list == list) {
      written.insert(id);
      continue;
    }
    if (auto* held = now ? world.get_mut<matter::Sprites>(id) : nullptr) {
      held->list.assign(list.begin(), list.end());
    } else {
      world.insert<matter::Sprites>(*e, matter::Sprites{list});
    }
    host.sprite_total_written += list.size();
    written.insert(id);
  }
  // A batch filled before that nothing drew into since shows no sprites.
  for (const std::uint32_t id : host.sprite_lists_written) {
    if (written.contains(id) || lists->contains(id)) continue;
    if (!write_back_entity(*snap, world, id)) continue;
    if (world.get<matter::Sprites>(id))
      if (auto* held = world.get_mut<matter::Sprites>(id)) held->list.clear();
  }
  host.sprite_lists_written = std::move(written);
}

void sync_script_columns(ScriptHost& host, World& world) {
  flush_transform_writes(*host.snapshot->borrow(), world);
  apply_queued_commands(host, world);
  write_sprite_lists(host, world);
  apply_param_edits(host, world);
  apply_node_writes(host, world);
  apply_component_writes(host, world);
}

}  // namespace vexmora_script
