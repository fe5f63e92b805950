/*
 * Loads the vertex paint saved with a scene and hands it to the renderer. The file is read whole,
 * checked for magic and version, and parsed through a bounds-checked cursor into records before
 * any of them is used. Adoption then pairs each record with a node's current mesh by paint id, and
 * either places the colours in the raster's store or sets the record aside. The outcome lives in
 * the editor's PaintTables, which are emptied first, so a scene without a paint file ends up with
 * no vertex paint.
 */
#include "world/paint_io.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::world {

namespace fs = std::filesystem;
namespace vr = vexmora_render;

namespace {
// The largest paint file read: far over what the records of a scene take.
constexpr std::size_t kMaxPaintFileBytes = std::size_t{256} << 20;
}  // namespace

// Builds the value from single bytes, lowest first, so the result does not depend on the machine's
// byte order: bytes 34 12 read as a u16 give 0x1234. A short read leaves both the output and the
// cursor as they were.
template <class T>
bool PaintFileCursor::little_endian(T& out) {
  if (remaining() < sizeof(T)) return false;
  out = 0;
  for (std::size_t b = 0; b < sizeof(T); ++b) out = T(out | T(bytes_[at_ + b]) << (8 * b));
  at_ += sizeof(T);
  return true;
}

bool PaintFileCursor::u16(std::uint16_t& out) { return little_endian(out); }
bool PaintFileCursor::u32(std::uint32_t& out) { return little_endian(out); }
bool PaintFileCursor::u64(std::uint64_t& out) { return little_endian(out); }

// The count is compared as 64 bits before it is narrowed to size_t. The result is a view into the
// cursor's bytes, not a copy, so it is valid only as long as the file buffer is.
std::optional<std::span<const std::uint8_t>> PaintFileCursor::take(std::uint64_t count) {
  if (count > remaining()) return std::nullopt;
  const auto out = bytes_.subspan(at_, static_cast<std::size_t>(count));
  at_ += static_cast<std::size_t>(count);
  return out;
}

std::optional<std::pair<std::uint32_t, PaintFileCursor>> open_paint_file(std::span<const std::uint8_t> bytes,
                                                                         std::string_view magic,
                                                                         std::uint16_t version) {
  // Ten bytes are the magic (4), version (2) and record count (4). The size test has to come first
  // because memcmp reads four bytes from the data; the magic passed in must hold at least four
  // characters too.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), magic.data(), 4) != 0) return std::nullopt;
  PaintFileCursor in(bytes.subspan(4));
  std::uint16_t found = 0;
  std::uint32_t count = 0;
  if (!in.u16(found) || found != version || !in.u32(count)) return std::nullopt;
  return std::pair{count, in};
}

std::optional<std::vector<SavedVertexPaint>> parse_vertex_paint(std::span<const std::uint8_t> bytes) {
  auto opened = open_paint_file(bytes, "VXVP", 1);
  if (!opened) return std::nullopt;
  auto& [count, in] = *opened;
  // Headers are read one at a time, so a count the file cannot hold stops
  // at the end of the bytes instead of sizing anything.
  std::vector<SavedVertexPaint> records;
  // Vertex counts from the table, by record and part. The colour blocks come only after the whole
  // table, so the counts are kept until the second pass.
  std::vector<std::vector<std::uint32_t>> counts;
  for (std::uint32_t r = 0; r < count; ++r) {
    SavedVertexPaint record;
    std::uint32_t parts = 0;
    if (!in.u32(record.id) || !in.u32(parts)) return std::nullopt;
    // A part's table row takes 12 bytes: a 4-byte vertex count and an 8-byte fingerprint. The
    // product is made in 64 bits because 357913942 parts would wrap to 8 in 32 bits and pass, and
    // the resize below would then ask for that many parts.
    if (std::uint64_t(parts) * 12 > in.remaining()) return std::nullopt;
    record.parts.resize(parts);
    std::vector<std::uint32_t>& verts = counts.emplace_back(parts);
    for (std::uint32_t p = 0; p < parts; ++p)
      if (!in.u32(verts[p]) || !in.u64(record.parts[p].fingerprint)) return std::nullopt;
    records.push_back(std::move(record));
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (std::size_t p = 0; p < records[r].parts.size(); ++p) {
      // Blocks lie in table order, four bytes a vertex. Taking the block before the resize keeps
      // the allocation within what the file really holds.
      const auto block = in.take(std::uint64_t(counts[r][p]) * 4);
      if (!block) return std::nullopt;
      auto& colors = records[r].parts[p].colors;
      colors.resize(counts[r][p]);
      for (std::size_t v = 0; v < colors.size(); ++v) {
        const std::uint8_t* c = block->data() + 4 * v;
        colors[v] = std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 |
                    std::uint32_t(c[3]) << 24;
      }
    }
  }
  return records;
}

std::optional<std::vector<std::uint8_t>> read_paint_file(const fs::path& path) {
  // Through the file door, a regular file of at most what a paint file holds.
  auto bytes = vexmora_core::door::read_file(path, kMaxPaintFileBytes);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

fs::path paint_file_path(const app::Editor& e, std::string_view extension) {
  // A scene without a name shares the file name "untitled"; a scene named "cave" with ".vpaint"
  // gives cave.vpaint.
  const std::string name = e.project.scene_name.empty() ? "untitled" : e.project.scene_name;
  return project::scene_content_root(e) / "paint" / (name + std::string(extension));
}

void adopt_paint(app::Editor& e) {
  if (!e.window.gpu || !e.window.raster) {
    vexmora_core::log::error("vexmora_editor::paint_io",
                             "adopt_paint called before gpu/raster exist \xE2\x80\x94 saved vertex paint NOT loaded");
    return;
  }
  PaintTables& t = paint_tables(e);
  t.vertex_paint_regions.clear();
  t.unapplied_vertex_paint.clear();
  // Raised even if no file is found, since clearing the regions already changed the paint; a stamp
  // taken under the earlier generation no longer matches.
  ++t.paint_generation;

  const auto bytes = read_paint_file(paint_file_path(e, ".vpaint"));
  if (!bytes) return;
  auto records = parse_vertex_paint(*bytes);
  if (!records) {
    app::console_log(e.app.console, app::Level::Error,
                     "\xE2\x97\xA8 vertex paint file is unreadable (wrong magic/version) \xE2\x80\x94 ignoring");
    return;
  }

  // Paint id to source key, for ids whose node has usable geometry. If several nodes carry one id,
  // the last node's key is the one its record is checked against. The carried set also holds ids
  // whose geometry gave no parts.
  std::map<std::uint32_t, std::string> keys;
  std::set<std::uint32_t> carried;
  if (const auto* column = e.world.entities.column<vexmora_core::matter::VertexPaint>()) {
    // Indices and ids are copied out first, so the column is not being walked while
    // ensure_paint_mesh works on the editor.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
    for (const auto& entry : column->dense()) nodes.emplace_back(entry.entity.index, entry.value.id);
    for (const auto& [index, id] : nodes) {
      carried.insert(id);
      if (auto key = ensure_paint_mesh(e, index)) keys.insert_or_assign(id, std::move(*key));
    }
  }

  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  for (SavedVertexPaint& record : *records) {
    const auto key = keys.find(record.id);
    if (key == keys.end()) {
      // A record whose id is still on a node but has no mesh is kept as unapplied. One whose id is
      // on no node is dropped.
      if (carried.contains(record.id)) t.unapplied_vertex_paint.push_back(std::move(record));
      continue;
    }
    const auto cached = t.paint_mesh_cache.find(key->second);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
    bool placed = true;
    for (std::size_t i = 0; i < record.parts.size(); ++i) {
      const SavedVertexPaint::Part& part = record.parts[i];
      // Both stay 0 when the mesh no longer has this part, so stored colours then fail the count
      // test below.
      std::uint32_t n = 0;
      std::uint64_t fingerprint = 0;
      if (cached != t.paint_mesh_cache.end() && i < cached->second.size()) {
        const auto& vertices = cached->second[i].vertices;
        n = static_cast<std::uint32_t>(std::min<std::size_t>(vertices.size(), 0xFFFFFFFFu));
        fingerprint = position_fingerprint(vertices);
      }
      // A count mismatch alone refuses the part, for example 24 colours stored and 36 vertices
      // now. Fingerprints decide only when both are non-zero; otherwise the count is the whole
      // test.
      const bool changed = n != part.colors.size() ||
                           (part.fingerprint != 0 && fingerprint != 0 && part.fingerprint != fingerprint);
      if (changed) {
        app::console_log(e.app.console, app::Level::Warning,
                         "\xE2\x97\xA8 '" + key->second + "' part " + std::to_string(i) +
                             " changed since it was painted (" + std::to_string(part.colors.size()) +
                             " verts stored, " + std::to_string(n) +
                             " now) \xE2\x80\x94 that node's paint was NOT applied (re-paint it, or restore the "
                             "old model)");
        placed = false;
        break;
      }
      const std::uint32_t start = vr::alloc_vertex_paint(raster, gpu, part.colors);
      // A start of 0 means no block was given. The record is then kept as unapplied, because
      // regions are recorded only when every part of the record was placed.
      if (start == 0) {
        placed = false;
        break;
      }
      regions.emplace_back(start, n);
    }
    if (placed)
      t.vertex_paint_regions.insert_or_assign(record.id, std::move(regions));
    else
      t.unapplied_vertex_paint.push_back(std::move(record));
  }
}

}  // namespace vexmora_editor::world
