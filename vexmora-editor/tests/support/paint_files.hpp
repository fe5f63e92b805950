/*
 * Calls on PaintBytes chain onto one string, which becomes a file image with nothing checked, so a
 * test can also form a short image or a wrong count. PaintEditor's constructor sets up the folder
 * and the scene; after that a test adds nodes with paint ids, writes an image into the "paint"
 * folder, and reads back what was logged.
 */
#pragma once
// Saved paint files built byte by byte, and an editor on the no-op device
// whose current scene is "level" in its project folder, for the paint tests.
#include <cstdint>
#include <string>
#include <vector>

#include "models_harness.hpp"
#include "temp_files.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::test_support {

struct PaintBytes {
  std::string bytes;
  PaintBytes& raw(std::string_view s) {
    bytes += s;
    return *this;
  }
  PaintBytes& u16(std::uint16_t v) {
    // Low byte first on any host: 0x0102 is stored as 02 01.
    for (int b = 0; b < 2; ++b) bytes.push_back(char(v >> (8 * b)));
    return *this;
  }
  PaintBytes& u32(std::uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes.push_back(char(v >> (8 * b)));
    return *this;
  }
  PaintBytes& u64(std::uint64_t v) {
    for (int b = 0; b < 8; ++b) bytes.push_back(char(v >> (8 * b)));
    return *this;
  }
  PaintBytes& colors(std::uint32_t count, std::uint32_t rgba) {
    for (std::uint32_t i = 0; i < count; ++i) u32(rgba);
    return *this;
  }
};

/// "VXVP", version 1 and the record count.
inline PaintBytes vpaint_header(std::uint32_t count, std::uint16_t version = 1) {
  // The chain ends in a reference to the temporary, which the by-value return copies before the
  // temporary dies. The count is not checked against the records added later.
  return PaintBytes{}.raw("VXVP").u16(version).u32(count);
}
/// "VXTP", version 2 and the record count.
inline PaintBytes tpaint_header(std::uint32_t count, std::uint16_t version = 2) {
  return PaintBytes{}.raw("VXTP").u16(version).u32(count);
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  // A view only: the string must outlive it and stay unchanged, so don't keep the result for a
  // temporary string.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct PaintEditor {
  explicit PaintEditor(std::string_view prefix) {
    dir = fresh_test_dir(prefix);
    std::filesystem::create_directories(dir);
    e = models_editor(dir, false);
    e->app.console.echo = false;
    e->project.scene_name = "level";
    e->project.scene_ref = "scenes/level.ron";
  }
  std::uint32_t node(vexmora_core::matter::Matter matter, std::optional<std::uint32_t> vpaint,
                     std::optional<std::uint32_t> tpaint = std::nullopt) {
    auto& w = e->world.entities;
    const auto ent = w.spawn();
    w.insert(ent.index, ent.generation, std::move(matter));
    // No id means no component at all, which differs from id 0: that one is attached with the
    // value 0.
    if (vpaint) w.insert(ent.index, ent.generation, vexmora_core::matter::VertexPaint{*vpaint});
    if (tpaint) w.insert(ent.index, ent.generation, vexmora_core::matter::TexturePaint{*tpaint});
    return ent.index;
  }
  std::uint32_t cube(std::optional<std::uint32_t> vpaint, std::optional<std::uint32_t> tpaint = std::nullopt) {
    using vexmora_core::matter::Matter;
    return node(Matter(Matter::Primitive{Matter::Shape::Cube, {1, 1, 1}}), vpaint, tpaint);
  }
  void write_vpaint(const PaintBytes& b) { write_file(dir / "paint" / "level.vpaint", b.bytes); }
  void write_tpaint(const PaintBytes& b) { write_file(dir / "paint" / "level.tpaint", b.bytes); }
  /// "<level> <text>" per console entry, then the console emptied.
  std::vector<std::string> console() {
    std::vector<std::string> out;
    // The level is written as its enum number. After the clear below, the next call returns only
    // what was logged since this one.
    for (const auto& c : e->app.console.entries()) out.push_back(std::to_string(int(c.level)) + " " + c.text);
    e->app.console.clear();
    return out;
  }
  std::filesystem::path dir;
  std::unique_ptr<app::Editor> e;
};

}  // namespace vexmora_editor::test_support
