/*
 * Rebuilds the editor's terrain state for the current scene and reads and writes the small files
 * kept beside each terrain. load_terrain_field clears the old state, lists the terrain nodes, and
 * then either registers a celestial body as pending with just a colour or builds a resident field
 * and baked volume from disk or from a flat start. Every resident terrain must first win a hold on
 * the terrains' share of the project budget, and that hold is then stored with it. File names are
 * made from the scene name and terrain id, which is why a renamed scene can lose sight of its
 * terrain and why flat starts are reported.
 */
#include "terrain/terrain_load.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "terrain/streaming.hpp"
#include "terrain/terrain_save.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_field/terrain.hpp"
#include "vexmora_core/door.hpp"

namespace vexmora_editor::terrain {

namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
using vexmora_field::Field;
using vexmora_field::Vec3;

namespace {

// The largest terrain file read: far over what a saved field takes.
constexpr std::size_t kMaxTerrainFileBytes = std::size_t{1} << 30;

constexpr std::string_view kLoadDash = "\xE2\x80\x94";  // em dash
constexpr std::string_view kDelta = "\xCE\x94";        // Δ

// A number as the sidecar and palette write it: the whole text one decimal
// (or "inf"/"nan") float; a leading '+' is allowed.
std::optional<float> parse_terrain_f32(std::string_view text) {
  // from_chars does not accept a leading plus, so it is removed here. A second sign is refused,
  // since "+-1" would otherwise read as -1.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range reads as the infinity or zero it rounds to.
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves value unset on a range error, so the text is parsed again; strtof needs the
  // terminated copy because a string_view need not end in a null.
  if (ec == std::errc::result_out_of_range) return std::strtof(std::string(text).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Without a precision, to_chars writes the shortest text that reads back as the same float, such
// as "0.1" for 0.1f, so a colour survives the trip through the sidecar.
std::string shortest_f32(float value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

fs::path terrain_folder(const app::Editor& e) { return project::scene_content_root(e) / "terrain"; }

// The path as the warning shows it: relative to the project folder when it
// lies inside, with forward slashes.
std::string warning_path(const app::Editor& e, const fs::path& path) {
  fs::path shown = path;
  const fs::path relative = path.lexically_relative(e.project.dir);
  // lexically_relative gives an empty path when the two have no common root and a leading ".."
  // when the file lies outside the project; the full path is shown in both cases.
  if (!relative.empty() && *relative.begin() != "..") shown = relative;
  std::string text = shown.generic_string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The chunk files of other scenes for the same terrain id, as the warning
// names them; empty when the folder cannot be listed.
std::vector<std::string> same_id_elsewhere(const app::Editor& e, std::uint32_t id) {
  std::vector<std::string> out;
  // The leading dot keeps ids apart: "cave.12.cfield" does not end in ".2.cfield", so it is not
  // taken for terrain 2.
  const std::string suffix = "." + std::to_string(id) + ".cfield";
  // A chunk file that is a link out of the project is no chunk of it.
  vexmora_core::door::TreeWalk walk(project::scene_content_root(e));
  auto listed = walk.enter(terrain_folder(e));
  if (!listed) return out;
  for (const vexmora_core::door::Entry& entry : *listed) {
    const std::string& name = entry.name;
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    if (stem == e.project.scene_name) continue;
    out.push_back(stem);
  }
  // Sorted so that the warning does not depend on the order in which the folder is listed.
  std::sort(out.begin(), out.end());
  for (std::string& stem : out) stem = "terrain/" + stem + suffix;
  return out;
}

// The middle value of three. For 1, 5, 3 the inner parts give min(1,5) = 1 and min(5,3) = 3, and
// the larger, 3, is the median.
float median3(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The voxel size a baked volume is converted at: about its cell size, and
// never so fine that a large box needs more than about a million voxels on
// a face.
float volume_voxel_size(const vexmora_field::TerrainVolume& v) {
  const std::uint32_t dims[3] = {v.nx, v.ny, v.nz};
  float extent[3], cell[3];
  for (int a = 0; a < 3; ++a) {
    extent[a] = 2.0f * v.half[a];
    // n samples span n - 1 cells, so 5 samples over 8 units are 2 apart. Counts below 2 are
    // treated as 2 to avoid dividing by zero.
    cell[a] = extent[a] / static_cast<float>(std::max<std::uint32_t>(dims[a], 2) - 1);
  }
  const float median = median3(cell[0], cell[1], cell[2]);
  // After sorting, the last two extents span the largest face. For 1000 by 4000 the floor is
  // sqrt(4,000,000 / 1,000,000) = 2, which puts 500 x 2000 = one million voxels on it. The cell
  // sizes were taken earlier and are not disturbed.
  std::sort(extent, extent + 3);
  const float floor_size = std::sqrt(extent[1] * extent[2] / 1000000.0f);
  float size = std::isnan(floor_size) ? median : std::max(median, floor_size);
  // clamp passes NaN through, so it is replaced first. The upper limit of 16 is applied last and
  // wins over the face floor for very large boxes.
  if (std::isnan(size)) size = 0.25f;
  return std::clamp(size, 0.25f, 16.0f);
}

// An unreadable file and one that does not parse both give nullopt, so the caller can simply try
// its next source.
std::optional<Field> field_from_volume_file(const fs::path& path) {
  const auto bytes = read_terrain_bytes(path);
  if (!bytes) return std::nullopt;
  const auto volume = vexmora_field::read_terrain_volume_file(*bytes);
  if (!volume) return std::nullopt;
  return Field::from_volume(*volume, volume_voxel_size(*volume));
}

Field flat_terrain(float voxel_size) {
  // clamp and max both let a NaN first argument through, so the next line tests for it and uses 1.
  const float v = std::max(std::clamp(voxel_size, 0.25f, 16.0f), 0.001f);
  Field field(std::isnan(v) ? 1.0f : v);
  // A slab 32 units wide and deep and 6 thick, with its top at y = 0 in field space.
  field.fill_box(Vec3(-16.0f, -6.0f, -16.0f), Vec3(16.0f, 0.0f, 16.0f), Vec3(0.35f, 0.6f, 0.28f));
  return field;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_terrain_bytes(const fs::path& path) {
  // Through the file door: a regular file beneath the project only.
  auto bytes = vexmora_core::door::read_file(path, kMaxTerrainFileBytes);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string terrain_display_name(const app::Editor& e, Entity entity, std::uint32_t id, std::string_view fallback) {
  if (const auto* name = e.world.entities.get<m::Name>(entity.index); name && !name->value.empty())
    return name->value;
  // The fallback must bring its own space: "Terrain " and id 3 give "Terrain 3". An empty Name
  // counts as no name.
  return std::string(fallback) + std::to_string(id);
}

fs::path terrain_field_path(const app::Editor& e, std::uint32_t id) {
  // For scene "cave" and id 7 this is terrain/cave.7.cfield. The sidecar, the older volume files
  // and the search in same_id_elsewhere rely on the same pattern.
  return terrain_folder(e) / (e.project.scene_name + "." + std::to_string(id) + ".cfield");
}

fs::path terrain_meta_path(const app::Editor& e, std::uint32_t id) {
  return terrain_folder(e) / (e.project.scene_name + "." + std::to_string(id) + ".meta");
}

std::uint64_t genspec_hash(std::string_view text) {
  // Each step multiplies by 33 and then XORs the byte in, wrapping at 64 bits: "a" gives 5381 * 33
  // = 177573, then 177604. The result is written to sidecars, so a changed formula would no longer
  // match hashes already on disk. Reading bytes as unsigned keeps text above 127 the same on every
  // platform.
  std::uint64_t h = 5381;
  for (unsigned char b : text) h = (h * 33) ^ b;
  return h;
}

// Writes three numbers on one line and, if given, the hash on a second, as in "0.5 0.25 1"
// followed by "177604".
std::string format_terrain_meta(const std::array<float, 3>& colour, std::optional<std::uint64_t> hash) {
  std::string text = shortest_f32(colour[0]) + " " + shortest_f32(colour[1]) + " " + shortest_f32(colour[2]);
  if (hash) text += "\n" + std::to_string(*hash);
  return text;
}

std::optional<std::array<float, 3>> parse_terrain_meta(std::string_view text) {
  auto meta_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::array<float, 3> colour{};
  std::size_t at = 0;
  for (float& channel : colour) {
    while (at < text.size() && meta_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !meta_space(text[at])) ++at;
    // The text ended before three numbers were found. Anything after the third number is ignored,
    // so a hash line does no harm.
    if (start == at) return std::nullopt;
    const auto value = parse_terrain_f32(text.substr(start, at - start));
    if (!value) return std::nullopt;
    channel = *value;
  }
  return colour;
}

// A missing sidecar and a malformed one look the same to the caller; for a body with a chunk file,
// either leads to a full load that writes a new sidecar.
std::optional<std::array<float, 3>> read_terrain_meta(const app::Editor& e, std::uint32_t id) {
  auto text = vexmora_core::text::read_text_file(terrain_meta_path(e, id));
  if (!text) return std::nullopt;
  return parse_terrain_meta(*text);
}

void write_terrain_meta(const app::Editor& e, std::uint32_t id, const std::array<float, 3>& colour,
                        std::optional<std::uint64_t> hash) {
  (void)vexmora_core::door::write_file(terrain_meta_path(e, id), format_terrain_meta(colour, hash), true);
}

// Each line describes the slot of its own line number: a texture, then optional pieces split by
// bars, as in "grass.png|scale=2|glow".
TerrainPalette parse_terrain_palette(std::string_view text) {
  TerrainPalette palette;
  std::size_t line_index = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A final newline ends the loop and does not add an empty slot.
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counted for blank lines too, so an empty line leaves its slot without a texture and keeps
    // the later ones in place.
    const std::size_t slot = line_index++;
    std::size_t bar = line.find('|');
    const std::string_view texture = line.substr(0, bar);
    float scale = 1.0f;
    bool glow = false;
    while (bar != std::string_view::npos) {
      const std::size_t next = line.find('|', bar + 1);
      const std::string_view piece =
          line.substr(bar + 1, next == std::string_view::npos ? std::string_view::npos : next - bar - 1);
      bar = next;
      if (piece == "glow") {
        glow = true;
      } else if (piece.starts_with("scale=")) {
        const auto value = parse_terrain_f32(piece.substr(6));
        // Zero, negative, infinite and unreadable scales all become 1. Of several scale pieces the
        // last one counts, and pieces of unknown form are skipped.
        scale = value && std::isfinite(*value) && *value > 0.0f ? *value : 1.0f;
      }
    }
    // Shifting a 32-bit value by 32 or more is undefined, so the index is capped and lines from
    // index 31 on share the top bit.
    if (glow) palette.glow_mask |= 1u << std::min<std::size_t>(slot, 31);
    if (slot < TerrainPalette::kSlots) {
      palette.textures[slot] = std::string(texture);
      palette.scales[slot] = scale;
    }
  }
  return palette;
}

ResidentTerrain build_terrain_volume(Field field) {
  // The bake has to read the field before the next line moves it away.
  vexmora_field::TerrainVolume volume = vexmora_field::bake_terrain_volume(field);
  return ResidentTerrain{std::move(volume), std::move(field)};
}

std::uint64_t terrain_share_bytes(std::uint64_t chunks, std::uint64_t volume_cells) {
  // A voxel and a volume cell each count as one float and one 32-bit value, 8 bytes with a 4-byte
  // float, so 1000 volume cells add 8000 bytes.
  constexpr std::uint64_t kVoxelBytes = sizeof(float) + sizeof(std::uint32_t);
  return (chunks * vexmora_field::kVoxelsPerChunk + volume_cells) * kVoxelBytes;
}

// Reserves budget for a field and its volume before the volume exists, so the caller passes the
// cell count it is going to bake. On refusal the entity is marked refused and taken off the
// pending list; on success the caller must keep the hold with the terrain.
std::optional<vexmora_core::BudgetHold> hold_terrain(app::Editor& e, Entity entity, const Field& field,
                                                     std::uint64_t volume_cells) {
  const std::uint64_t bytes = terrain_share_bytes(field.chunks().size(), volume_cells);
  vexmora_core::BudgetHold held(e.project.budget.share(vexmora_core::BudgetShare::Terrains), 0);
  if (held.grow(bytes)) return held;
  e.terrain.refused_terrains.insert(entity.to_bits());
  e.terrain.pending_terrains.erase(entity.to_bits());
  return std::nullopt;
}

std::optional<ResidentTerrain> build_held_terrain(app::Editor& e, Entity entity, Field field) {
  // The cell count is worked out from the field alone, so a refused terrain never costs a bake.
  std::optional<vexmora_core::BudgetHold> held = hold_terrain(e, entity, field, vexmora_field::terrain_volume_cells(field));
  if (!held) return std::nullopt;
  ResidentTerrain resident = build_terrain_volume(std::move(field));
  resident.held = std::move(*held);
  return resident;
}

std::string terrain_refusal(const app::Editor& e, Entity entity, std::uint32_t id) {
  return std::string(kDelta) + " " + terrain_display_name(e, entity, id, "Terrain ") + " is not loaded: " +
         vexmora_core::share_refusal(vexmora_core::BudgetShare::Terrains, "its field and volume");
}

// Averages the surface colour seen from 26 directions around the origin, one for each neighbour of
// the centre cell in a 3 x 3 x 3 grid. For radius 100 each ray starts 168 out and runs 320
// inwards, passing through the centre.
std::array<float, 3> sample_impostor_color(const Field& field, float radius) {
  const float start = 1.6f * radius + 8.0f;
  const float length = 3.2f * radius;
  const float v = field.voxel_size();
  float fsum[3] = {0.0f, 0.0f, 0.0f};
  std::uint32_t count = 0;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int c = -1; c <= 1; ++c) {
        // The zero direction cannot be normalised.
        if (a == 0 && b == 0 && c == 0) continue;
        const Vec3 d = glm::normalize(Vec3(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)));
        const auto hit = field.raycast(d * start, -d, length);
        if (!hit) continue;
        // floor, not truncation, picks the voxel on the negative side: -0.5 with voxel size 1
        // belongs to voxel -1, not 0.
        const vexmora_field::Voxel voxel(vexmora_field::saturating_i32(std::floor(hit->x / v)),
                                         vexmora_field::saturating_i32(std::floor(hit->y / v)),
                                         vexmora_field::saturating_i32(std::floor(hit->z / v)));
        const std::uint32_t colour = field.color_at(voxel);
        // Channel 0 sits in the lowest byte: 0x0080ff gives 1.0, about 0.5 and 0.
        for (int ch = 0; ch < 3; ++ch)
          fsum[ch] += static_cast<float>((colour >> (8 * ch)) & 0xffu) / 255.0f;
        ++count;
      }
  // With no hit there is nothing to average; a light grey is returned and the division by zero
  // avoided.
  if (count == 0) return {0.75f, 0.75f, 0.78f};
  const float n = static_cast<float>(count);
  return {fsum[0] / n, fsum[1] / n, fsum[2] / n};
}

void load_terrain_field(app::Editor& e) {
  TerrainState& t = e.terrain;
  // Has to come before the clears below, which drop the state of the terrains being left.
  finish_terrain_checkpoint(e);
  t.checkpoint_queue.clear();
  t.terrain_edit_stamps.clear();
  t.resident_terrains.clear();
  t.pending_terrains.clear();
  t.edited_terrains.clear();
  t.remesh_lists.clear();
  t.pending_volume_region.reset();
  // Loads of the previous scene run to their end unheard.
  t.streamed_terrains.clear();
  t.terrain_load_jobs.clear();
  t.refused_terrains.clear();

  const vexmora_core::ecs::World& w = e.world.entities;
  struct Node {
    Entity entity;
    std::uint32_t id;
  };
  std::vector<Node> nodes;
  if (const auto* column = w.column<m::Matter>())
    for (const auto& entry : column->dense())
      if (const auto* terrain = entry.value.template as<m::Matter::Terrain>())
        nodes.push_back({entry.entity, terrain->id});

  struct FlatStart {
    std::uint32_t id;
    std::string name;
  };
  std::vector<FlatStart> flat;
  // Each terrain weighs its field and the volume it will bake against the
  // terrains' share before the volume is baked; the first left out is named.
  std::optional<Node> first_refused;
  std::size_t refused = 0;
  // Every terrain that starts flat starts from the same field and volume:
  // each is made once (the volume once one is held), and a terrain that is
  // held gets a copy of both.
  std::optional<Field> flat_field;
  std::uint64_t flat_cells = 0;
  std::optional<vexmora_field::TerrainVolume> flat_volume;
  for (const Node& node : nodes) {
    const fs::path chunk_path = terrain_field_path(e, node.id);
    // Anything present at the path counts, even if it cannot be read as a field.
    const bool chunk_exists = vexmora_core::door::kind_of(chunk_path) != vexmora_core::door::Kind::Missing;
    const auto* body = w.get<m::CelestialBody>(node.entity.index);
    const auto* gen = w.get<m::TerrainGen>(node.entity.index);
    std::optional<std::array<float, 3>> meta;
    if (body) {
      // A body with both chunk file and sidecar needs no field now: the stored colour is enough to
      // register it. If the sidecar fails to read, meta stays empty and the body goes on to the
      // full load.
      if (chunk_exists && (meta = read_terrain_meta(e, node.id))) {
        register_pending_terrain(e, node.entity, node.id, *meta);
        continue;
      }
      // Not yet saved but with a generator: the colour comes from the generator's first surface,
      // or stays the default grey when its text does not parse.
      if (!chunk_exists && gen) {
        std::array<float, 3> colour{0.62f, 0.62f, 0.68f};
        if (auto fill = vexmora_field::PlanetFill::deserialize(gen->value)) colour = fill->surface_a.color;
        register_pending_terrain(e, node.entity, node.id, colour);
        continue;
      }
    }
    std::optional<Field> field;
    // Sources are tried in order: the chunk file, the volume file with this id, then the volume
    // file without an id. The last names no terrain, so it is used only when the scene has exactly
    // one.
    if (auto bytes = read_terrain_bytes(chunk_path)) field = vexmora_field::read_field_chunk_file(*bytes);
    if (!field)
      field = field_from_volume_file(terrain_folder(e) /
                                     (e.project.scene_name + "." + std::to_string(node.id) + ".tfield"));
    if (!field && nodes.size() == 1)
      field = field_from_volume_file(terrain_folder(e) / (e.project.scene_name + ".tfield"));
    const bool starts_flat = !field;
    if (starts_flat && !flat_field) {
      flat_field = flat_terrain(t.terrain_voxel_size);
      flat_cells = vexmora_field::terrain_volume_cells(*flat_field);
    }
    // Refers into field for a loaded terrain, so the colour has to be sampled before field is
    // moved into build_held_terrain.
    const Field& start = starts_flat ? *flat_field : *field;
    if (body && !meta && chunk_exists) {
      const auto colour = sample_impostor_color(start, static_cast<float>(body->body_radius));
      // With this sidecar in place, the next load can register the body as pending without reading
      // its field.
      write_terrain_meta(e, node.id, colour,
                         gen ? std::optional<std::uint64_t>(genspec_hash(gen->value)) : std::nullopt);
    }
    std::optional<ResidentTerrain> resident;
    if (!starts_flat) {
      resident = build_held_terrain(e, node.entity, std::move(*field));
    } else if (auto held = hold_terrain(e, node.entity, start, flat_cells)) {
      // Baked only after a hold is granted, so if every flat terrain is refused no volume is made.
      if (!flat_volume) flat_volume = vexmora_field::bake_terrain_volume(start);
      resident = ResidentTerrain{*flat_volume, start};
      resident->held = std::move(*held);
    }
    if (!resident) {
      // Only the first refusal is named; with three refused, the message names one and counts 2
      // more.
      if (refused++ == 0) first_refused = node;
      continue;
    }
    t.resident_terrains.insert_or_assign(node.entity.to_bits(), std::move(*resident));
    // Only a terrain that is there starts flat.
    if (starts_flat) flat.push_back({node.id, terrain_display_name(e, node.entity, node.id, "Terrain ")});
  }
  if (refused != 0) {
    std::string text = terrain_refusal(e, first_refused->entity, first_refused->id);
    if (refused > 1) text += " (nor are " + std::to_string(refused - 1) + " more terrains of this scene)";
    app::console_log(e.app.console, app::Level::Warning, std::move(text));
  }

  std::uint32_t largest = 0;
  for (const Node& node : nodes) largest = std::max(largest, node.id);
  // One past the highest id in the scene, refused terrains included, so ids 2 and 7 give 8. At the
  // largest 32-bit value it stays put, as adding one would wrap to 0.
  t.next_terrain_id = nodes.empty() ? 1 : largest == UINT32_MAX ? largest : largest + 1;

  for (const FlatStart& start : flat) {
    const std::string path = warning_path(e, terrain_field_path(e, start.id));
    const std::vector<std::string> others = same_id_elsewhere(e, start.id);
    std::string text = std::string(kDelta) + " " + start.name + ": no terrain data at " + path;
    if (others.empty()) {
      text += " " + std::string(kLoadDash) + " starting flat";
    } else {
      text += ", but ";
      for (std::size_t i = 0; i < others.size(); ++i) text += (i ? ", " : "") + others[i];
      text += " exists. If this scene was renamed, its terrain did not follow " + std::string(kLoadDash) +
              " rename that file to match the scene and reopen.";
    }
    app::console_log(e.app.console, app::Level::Warning, std::move(text));
  }

  // Pending terrains alone do not ask for a refresh, though they are enough for the palette to be
  // loaded below.
  t.terrain_refresh = !t.resident_terrains.empty();
  if (t.terrain_refresh) e.render.field_volumes_dirty = true;
  if (!t.resident_terrains.empty() || !t.pending_terrains.empty()) {
    // The scene's own palette beside its terrain files wins; a game whose
    // scenes all paint with one palette keeps it as `terrain.palette` in the
    // content root.
    auto text = vexmora_core::text::read_text_file(terrain_folder(e) / (e.project.scene_name + ".palette"));
    if (!text) text = vexmora_core::text::read_text_file(project::scene_content_root(e) / "terrain.palette");
    if (text) {
      t.terrain_palette = parse_terrain_palette(*text);
      t.terrain_palette_dirty = true;
    }
  }
}

}  // namespace vexmora_editor::terrain
