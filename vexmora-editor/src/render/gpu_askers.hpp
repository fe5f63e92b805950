#pragma once
// Who in a game asked for what the renderer makes for it: a GPU error raised
// while a node's meshes, a model's buffers, a picture's texture or a
// camera's target are made names that node and the document it came from.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/ecs.hpp"
#include "vx_gpu/errors.hpp"

namespace vexmora_editor::app {
struct Editor;
}

namespace vexmora_editor::render {

/// A node as messages name it: its name, else "node <index>".
std::string shown_node(const vexmora_core::ecs::World& world, std::uint32_t index);

/// The scene document messages name: its reference, else "the scene".
std::string shown_scene(const app::Editor& e);

/// Names `<kind> <node> in <scene>` ("tile map Floor in scenes/main.ron") for
/// the GPU errors raised while it lives.
vx_gpu::GpuAsker node_asker(const app::Editor& e, std::string_view kind, std::uint32_t index);

/// Names `<kind> <document>` and the first node of the scene that uses it
/// ("model models/ship.gltf of node Ship in scenes/main.ron"), looked up
/// only when an error is raised, by `first_user` (the node's index). Without
/// such a node it is `<kind> <document> in <scene>`.
vx_gpu::GpuAsker document_asker(const app::Editor& e, std::string_view kind, std::string document,
                                std::function<std::optional<std::uint32_t>()> first_user);

}  // namespace vexmora_editor::render
