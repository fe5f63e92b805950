#pragma once
// Saved vertex paint: paint/<scene>.vpaint beside the scene, read when a
// scene is opened. Each record names a paint id and, per mesh part, the
// vertex count and position fingerprint the part had when it was painted,
// then its colours. Paint that no longer fits its node's mesh is refused
// with a warning naming the geometry. The player never writes the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "world/paint_mesh.hpp"

namespace vexmora_editor::world {

/// Little-endian reads over a byte span that fail, rather than read past
/// the end; shared by both paint file readers.
class PaintFileCursor {
 public:
  explicit PaintFileCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t remaining() const { return bytes_.size() - at_; }
  bool u16(std::uint16_t& out);
  bool u32(std::uint32_t& out);
  bool u64(std::uint64_t& out);
  /// The next `count` bytes, or none when fewer are left.
  std::optional<std::span<const std::uint8_t>> take(std::uint64_t count);

 private:
  template <class T>
  bool little_endian(T& out);
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

/// After the 10-byte header of a paint file with this magic and version:
/// the record count and a cursor at the table. None for a shorter file,
/// another magic or another version.
std::optional<std::pair<std::uint32_t, PaintFileCursor>> open_paint_file(std::span<const std::uint8_t> bytes,
                                                                         std::string_view magic,
                                                                         std::uint16_t version);

/// The file's records in file order; none when it is shorter than its
/// header, has another magic or version, or ends inside the table or the
/// colours. Nothing is allocated beyond what the file's bytes hold.
std::optional<std::vector<SavedVertexPaint>> parse_vertex_paint(std::span<const std::uint8_t> bytes);

/// The whole file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_paint_file(const std::filesystem::path& path);

/// paint/<scene name><extension> below the scene's side-file folder.
std::filesystem::path paint_file_path(const app::Editor& editor, std::string_view extension);

/// Places the saved vertex paint of the current scene in the renderer's
/// vertex-paint store and records where each paint id's parts went.
void adopt_paint(app::Editor& editor);

}  // namespace vexmora_editor::world
