#pragma once
// An `Editor` on the no-op GPU device with raster tables (none when
// headless) and a project's texture settings, loading models and textures
// by name and printing the model table. Shared by the model tests and the
// `editor_harness models` command:
//   editor_harness models [--headless] [--max-texture N] PROJECT ARG...
// `model:REF` prints "model REF true|false"; `tex:NAME` prints
// "tex NAME <id> <w>x<h>" or "tex NAME none". Then, per model in byte order
// of the references: "loaded REF meshes [<ids>] size <size> rig <joints|->",
// a rig's "joint <i> <name> parent <p|-> pivot <x y z>" lines and the
// "slot <object> | <material> | <0|1>" lines; last "console <level> <text>"
// per console entry.
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "project/models.hpp"
#include "project/texture_settings.hpp"
#include "project/textures.hpp"
#include "vexmora_render/device.hpp"

namespace vexmora_editor::test_support {

inline std::string fmt_g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

/// The no-op device; `max_texture` limits its 2D textures.
inline vexmora_render::Gpu noop_gpu(std::uint32_t max_texture = 8192) {
  vexmora_render::Gpu gpu;
  gpu.instance = vx_gpu::Instance(vx_gpu::InstanceDescriptor{vx_gpu::Backends{vx_gpu::Backends::NOOP}});
  auto adapter = gpu.instance.request_adapter(vx_gpu::RequestAdapterOptions{});
  if (!adapter) vexmora_core::panic("no-op GPU adapter: " + adapter.error().message);
  gpu.adapter = *adapter;
  vx_gpu::DeviceDescriptor desc;
  desc.label = "models-harness";
  desc.required_limits.max_texture_dimension_2d = max_texture;
  auto device = gpu.adapter.request_device(desc);
  if (!device) vexmora_core::panic("no-op GPU device: " + device.error().message);
  gpu.device = *device;
  gpu.queue = gpu.device.queue();
  gpu.config.width = 1;
  gpu.config.height = 1;
  gpu.depth = vexmora_render::create_depth_target(gpu.device, 1, 1);
  return gpu;
}

/// An editor on the project, drawing (raster tables) unless `headless`.
inline std::unique_ptr<app::Editor> models_editor(const std::filesystem::path& project, bool headless,
                                                  std::uint32_t max_texture = 8192) {
  app::EditorInit init;
  init.title = "models";
  init.project_dir = project;
  auto e = std::make_unique<app::Editor>(std::move(init));
  e->app.console.echo = false;
  e->project.texture_settings = project::read_texture_settings(project);
  e->window.gpu = noop_gpu(max_texture);
  if (!headless) e->window.raster = vexmora_render::create_raster_tables(*e->window.gpu);
  return e;
}

/// The model table, its slots and the console, as the harness prints them.
inline void print_models(app::Editor& e, std::ostream& out) {
  const std::map<std::string, const project::LoadedModel*> sorted = [&] {
    std::map<std::string, const project::LoadedModel*> m;
    for (const auto& [ref, model] : e.project.models.loaded_models) m.emplace(ref, &model);
    return m;
  }();
  const project::ModelSlotIndex slots = project::build_lookup_map(e.project.models.loaded_models);
  for (const auto& [ref, model] : sorted) {
    out << "loaded " << ref << " meshes [";
    for (std::size_t i = 0; i < model->mesh_ids.size(); ++i) out << (i ? ", " : "") << model->mesh_ids[i];
    out << "] size " << fmt_g(model->size) << " rig ";
    if (model->rig) out << model->rig->skeleton.joints.size();
    else out << "-";
    out << "\n";
    if (model->rig) {
      const auto& joints = model->rig->skeleton.joints;
      for (std::size_t i = 0; i < joints.size(); ++i) {
        out << "joint " << i << " " << joints[i].name << " parent ";
        if (joints[i].parent) out << *joints[i].parent;
        else out << "-";
        out << " pivot " << fmt_g(joints[i].pivot.x) << " " << fmt_g(joints[i].pivot.y) << " "
            << fmt_g(joints[i].pivot.z) << "\n";
      }
    }
    for (const project::ModelSlot& s : slots.at(ref))
      out << "slot " << s.object << " | " << s.material << " | " << (s.textured ? 1 : 0) << "\n";
  }
  for (const app::ConsoleEntry& c : e.app.console.entries())
    out << "console " << vexmora_core::log::level_word(c.level) << " " << c.text << "\n";
}

/// Runs the harness on its arguments (without the program name); the exit code.
inline int run_models_harness(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool headless = false;
  std::uint32_t max_texture = 8192;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--headless") {
      headless = true;
    } else if (args[i] == "--max-texture" && i + 1 < args.size()) {
      try {
        max_texture = static_cast<std::uint32_t>(std::stoul(args[++i]));
      } catch (...) {
        err << "editor_models_harness: --max-texture wants a number, not \"" << args[i] << "\"\n";
        return 2;
      }
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    err << "usage: editor_harness models [--headless] [--max-texture N] PROJECT ARG...\n";
    return 2;
  }
  auto e = models_editor(args[i++], headless, max_texture);
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with("model:")) {
      const std::string ref = a.substr(6);
      out << "model " << ref << " " << (project::load_model(*e, ref) ? "true" : "false") << "\n";
    } else if (a.starts_with("tex:")) {
      const std::string name = a.substr(4);
      out << "tex " << name << " ";
      if (auto id = project::load_texture(*e, name)) {
        const auto& t = e->window.raster->textures[*id];
        out << *id << " " << t.width << "x" << t.height << "\n";
      } else {
        out << "none\n";
      }
    } else {
      err << "editor_models_harness: unknown argument \"" << a << "\" (model:REF, tex:NAME)\n";
      return 2;
    }
  }
  print_models(*e, out);
  return 0;
}

}  // namespace vexmora_editor::test_support
