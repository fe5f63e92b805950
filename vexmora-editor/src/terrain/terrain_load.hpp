#pragma once
// Loading a scene's terrain: each Terrain node's field from its chunk file,
// its baked volume or (for a scene with one terrain) the scene's legacy
// volume, else a flat slab with a warning; celestial terrains registered as
// impostors for streaming; and the scene's terrain palette.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terrain/terrain_state.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// Throws the previous scene's terrain state away and builds the current
/// scene's; called right after a scene is instantiated.
void load_terrain_field(app::Editor& editor);

/// The current scene's files of a terrain id, in the `terrain` folder of
/// the scene content root: "<scene>.<id>.cfield" and "<scene>.<id>.meta".
std::filesystem::path terrain_field_path(const app::Editor& editor, std::uint32_t id);
std::filesystem::path terrain_meta_path(const app::Editor& editor, std::uint32_t id);

/// The impostor colour of a terrain's meta sidecar, or none.
std::optional<std::array<float, 3>> read_terrain_meta(const app::Editor& editor, std::uint32_t id);
/// Writes the sidecar (creating the folder); failures are ignored.
void write_terrain_meta(const app::Editor& editor, std::uint32_t id, const std::array<float, 3>& colour,
                        std::optional<std::uint64_t> genspec_hash);

/// The sidecar text: the colour as three shortest round-trip numbers, then
/// "\n" and the hash when there is one.
std::string format_terrain_meta(const std::array<float, 3>& colour, std::optional<std::uint64_t> genspec_hash);
/// The colour of a sidecar text: its first three whitespace-separated
/// tokens as numbers; none when there are fewer or one does not read.
std::optional<std::array<float, 3>> parse_terrain_meta(std::string_view text);
/// The djb2-xor hash of a genspec text (5381 for the empty text).
std::uint64_t genspec_hash(std::string_view text);

/// One line a slot: "texture|option|…"; "glow" lights the slot and
/// "scale=<n>" sets its texture scale (1.0 unless a finite n above 0).
TerrainPalette parse_terrain_palette(std::string_view text);

/// A terrain file's bytes, or none when it is not a readable file.
std::optional<std::vector<std::uint8_t>> read_terrain_bytes(const std::filesystem::path& path);

/// The terrain ready to draw: its field and the volume baked from it.
ResidentTerrain build_terrain_volume(vexmora_field::Field field);

/// The terrain built from `field` with its field and the volume it will bake
/// weighed against the terrains' share before the volume is baked; absent,
/// with nothing baked, when they would pass it. A refused terrain is noted in
/// `refused_terrains` so that nothing tries to load it again in this scene.
std::optional<ResidentTerrain> build_held_terrain(app::Editor& editor, Entity entity, vexmora_field::Field field);
/// What a terrain of `chunks` field chunks (each weighed as a dense one) and
/// a volume of `volume_cells` takes of the terrains' share.
std::uint64_t terrain_share_bytes(std::uint64_t chunks, std::uint64_t volume_cells);
/// The part of the terrains' share a terrain of `field` and a volume of
/// `volume_cells` takes; absent, the terrain refused as above, past it.
std::optional<vexmora_core::BudgetHold> hold_terrain(app::Editor& editor, Entity entity,
                                                     const vexmora_field::Field& field, std::uint64_t volume_cells);
/// "Δ <name> is not loaded: its field and volume would take the terrains
/// past …": what a refused terrain says, once.
std::string terrain_refusal(const app::Editor& editor, Entity entity, std::uint32_t id);

/// The average surface colour of a body of radius R centred on the field's
/// origin, seen along 26 directions.
std::array<float, 3> sample_impostor_color(const vexmora_field::Field& field, float radius);

/// A node's name for messages: its `Name`, else `fallback` and the id
/// ("Terrain " when loading, "terrain " when saving).
std::string terrain_display_name(const app::Editor& editor, Entity entity, std::uint32_t id,
                                 std::string_view fallback);

}  // namespace vexmora_editor::terrain
