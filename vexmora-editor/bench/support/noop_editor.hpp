#pragma once
// An editor on the no-op GPU device with raster tables and one node of the
// given kind, for the benchmarks that time the shell's own work without
// drawing.
#include <cstdlib>
#include <memory>

#include "app/editor.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/device.hpp"

namespace vexmora_editor::bench_support {

struct NoopEditor {
  std::unique_ptr<app::Editor> editor;
  vexmora_core::ecs::Entity node;
};

inline NoopEditor noop_editor(const char* project_dir, vexmora_core::matter::Matter matter) {
  app::EditorInit init;
  init.project_dir = project_dir;
  auto e = std::make_unique<app::Editor>(std::move(init));
  e->app.console.echo = false;
  auto gpu = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
  if (!gpu) std::abort();
  e->window.gpu = std::move(*gpu);
  e->window.raster = vexmora_render::create_raster_tables(*e->window.gpu);
  const auto node = e->world.entities.spawn();
  e->world.entities.insert(node.index, node.generation, std::move(matter));
  return {std::move(e), node};
}

}  // namespace vexmora_editor::bench_support
