#include "vexmora_core/path.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexmora_core::path {
namespace fs = std::filesystem;

fs::path normalize_path(const fs::path& path) {
  fs::path full = path;
  if (!full.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) full = cwd / full;
  }
  const std::string& text = full.native();
  const bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
    const std::string_view piece(text.data() + start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A relative path (the current folder could not be read) keeps the
      // ".." it cannot fold.
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!rooted) kept.push_back(piece);
      continue;
    }
    kept.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return fs::path(out);
}

}  // namespace vexmora_core::path
