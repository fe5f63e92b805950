#pragma once
// Opens a project in an editor without a GPU (models import their rigs
// only) and prints its animation library and the animator every animated
// node gets. Shared by the animation tests and the `editor_harness anim`
// command:
//   editor_harness anim PROJECT
// Per clip "clip <key> duration <d> channels <n> events <n>", per controller
// "controller <key> layers <n>", then per animated node in update order (the
// controller column, then rigged mesh nodes) "animator <name> rig|nodes
// layers <n>" or "animator <name> none", a node skeleton's "joints <a,b,…>",
// per layer "layer <name> default <state|-> states <state>=<duration>,…";
// last "message <text>" per load message.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "anim/library.hpp"
#include "anim/runtime.hpp"
#include "app/editor.hpp"
#include "project/open_project.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::test_support {

inline std::string anim_fmt_g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

/// The animated entities in the order the frame update meets them.
inline std::vector<anim::Entity> animated_in_update_order(const app::Editor& e) {
  namespace m = vexmora_core::matter;
  std::vector<anim::Entity> out;
  std::unordered_set<std::uint32_t> seen;
  const auto& world = e.world.entities;
  if (const auto* column = world.column<m::AnimController>())
    for (const auto& entry : column->dense())
      if (seen.insert(entry.entity.index).second) out.push_back(entry.entity);
  if (const auto* column = world.column<m::Matter>()) {
    for (const auto& entry : column->dense()) {
      const auto* mesh = entry.value.as<m::Matter::Mesh>();
      if (!mesh) continue;
      auto model = e.project.models.loaded_models.find(mesh->asset_path);
      if (model == e.project.models.loaded_models.end() || !model->second.rig) continue;
      if (seen.insert(entry.entity.index).second) out.push_back(entry.entity);
    }
  }
  return out;
}

inline void print_anim_library(app::Editor& e, std::ostream& out) {
  const anim::AnimLibrary& library = *e.anim.library;
  for (const auto& [key, doc] : library.clips)
    out << "clip " << key << " duration " << anim_fmt_g(doc.duration) << " channels " << doc.channels.size()
        << " events " << doc.events.size() << "\n";
  for (const auto& [key, doc] : library.controllers)
    out << "controller " << key << " layers " << doc.layers.size() << "\n";

  const auto& world = e.world.entities;
  const anim::RigMap& rigs = e.project.models.loaded_models;
  anim::AnimRuntime& runtime = e.anim.runtime;
  for (const anim::Entity entity : animated_in_update_order(e)) {
    if (anim::animator_is_stale(runtime, world, rigs, entity)) {
      runtime.instances.erase(entity);
      if (auto built = anim::build_animator_instance(e.anim, world, rigs, entity))
        runtime.instances.emplace(entity, std::move(*built));
    }
    const auto* name = world.get<vexmora_core::matter::Name>(entity.index);
    out << "animator " << (name ? name->value : std::string());
    auto it = runtime.instances.find(entity);
    if (it == runtime.instances.end()) {
      out << " none\n";
      continue;
    }
    const anim::AnimatorInstance& instance = it->second;
    out << (instance.node_bound() ? " nodes" : " rig") << " layers " << instance.animator.layers.size()
        << "\n";
    if (instance.node_bound()) {
      const anim::NodeSkeleton nodes = anim::build_node_skeleton(world, entity);
      out << "joints ";
      for (std::size_t j = 0; j < nodes.skeleton.joints.size(); ++j)
        out << (j ? "," : "") << nodes.skeleton.joints[j].name;
      out << "\n";
    }
    for (const vexmora_anim::AnimLayer& layer : instance.animator.layers) {
      out << "layer " << layer.name << " default "
          << (layer.default_state && *layer.default_state < layer.states.size()
                  ? layer.states[*layer.default_state].name
                  : std::string("-"))
          << " states ";
      for (std::size_t s = 0; s < layer.states.size(); ++s)
        out << (s ? "," : "") << layer.states[s].name << "=" << anim_fmt_g(layer.states[s].clip->duration);
      out << "\n";
    }
  }
  for (const std::string& message : library.load_messages) out << "message " << message << "\n";
}

/// Runs the harness on its arguments (without the program name); the exit code.
inline int run_anim_harness(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: editor_harness anim PROJECT\n";
    return 2;
  }
  app::EditorInit init;
  init.title = "anim";
  init.project_dir = args[0];
  auto e = std::make_unique<app::Editor>(std::move(init));
  e->app.console.echo = false;
  project::open_project(*e, args[0]);
  print_anim_library(*e, out);
  return 0;
}

}  // namespace vexmora_editor::test_support
