#pragma once
// Saved texture paint: paint/<scene>.tpaint beside the scene. Every part of
// a painted node's mesh is unwrapped into an atlas of its own; the file
// holds, per paint id and part, the atlas side, the part's position
// fingerprint and an encoded image of the atlas. Adoption lays the mesh out
// again, makes a blank atlas texture and the unwrapped mesh per part, and
// writes the saved images into them. The player never writes the file.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "world/paint_mesh.hpp"

namespace vexmora_editor::world {

/// Paint id -> the last record of that id in the file; none when the file
/// is shorter than its header, has another magic or version, or ends inside
/// the table or an image. Nothing is allocated beyond the file's bytes.
std::optional<std::map<std::uint32_t, SavedTexturePaint>> parse_texture_paint(std::span<const std::uint8_t> bytes);

/// The texels of a blank atlas: every texel (255, 255, 255, 0).
std::vector<std::uint8_t> blank_atlas_texels(std::uint32_t side);

/// "@map/" followed by a decimal number that fits 32 bits (a leading plus
/// allowed): the unwrapped mesh then goes into a dynamic slot.
bool is_map_paint_key(std::string_view key);

/// Restores the saved texture paint of the current scene.
void adopt_tex_paint(app::Editor& editor);

/// A newly opened scene's saved paint: vertex paint, then texture paint,
/// then the paint meshes the two built are let go.
void adopt_scene_paint(app::Editor& editor);

}  // namespace vexmora_editor::world
