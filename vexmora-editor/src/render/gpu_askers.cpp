#include "render/gpu_askers.hpp"

#include <utility>

#include "app/editor.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::render {

std::string shown_node(const vexmora_core::ecs::World& world, std::uint32_t index) {
  if (const auto* name = world.get<vexmora_core::matter::Name>(index); name && !name->value.empty()) return name->value;
  return "node " + std::to_string(index);
}

std::string shown_scene(const app::Editor& e) {
  return e.project.scene_ref.empty() ? std::string("the scene") : e.project.scene_ref;
}

vx_gpu::GpuAsker node_asker(const app::Editor& e, std::string_view kind, std::uint32_t index) {
  return vx_gpu::GpuAsker([&e, kind = std::string(kind), index] {
    return kind + " " + shown_node(e.world.entities, index) + " in " + shown_scene(e);
  });
}

vx_gpu::GpuAsker document_asker(const app::Editor& e, std::string_view kind, std::string document,
                                std::function<std::optional<std::uint32_t>()> first_user) {
  return vx_gpu::GpuAsker([&e, kind = std::string(kind), document = std::move(document),
                           first_user = std::move(first_user)] {
    std::string who = kind + " " + document;
    if (const auto index = first_user ? first_user() : std::nullopt)
      who += " of node " + shown_node(e.world.entities, *index);
    return who + " in " + shown_scene(e);
  });
}

}  // namespace vexmora_editor::render
