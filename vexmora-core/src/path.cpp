/*
 * Works on path text alone, apart from asking for the current folder: it folds paths to one form,
 * joins relative names under a root, and tests whether one path lies under another. Both '/' and
 * '\' separate pieces on input. The containment test folds both arguments first, so they compare
 * piece by piece.
 */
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
  // i runs one past the end so that the last piece is closed too; "/a/./b/../c" keeps a and c and
  // gives "/a/c".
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

std::optional<fs::path> join_inside(const fs::path& root, std::string_view rel) {
  if (rel.empty()) return root;
  if (rel.front() == '/' || rel.front() == '\\') return std::nullopt;
  if (rel.size() >= 2 && rel[1] == ':' && ((rel[0] >= 'a' && rel[0] <= 'z') || (rel[0] >= 'A' && rel[0] <= 'Z')))
    return std::nullopt;
  std::size_t start = 0;
  // ".." is refused as a whole piece wherever it stands, so "a/../b" fails although it folds to
  // "b", while "a..b" passes.
  while (start <= rel.size()) {
    std::size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return root / fs::path(std::string(rel));
}

bool path_within_root(const fs::path& root, const fs::path& path) {
  const fs::path r = normalize_path(root);
  const fs::path p = normalize_path(path);
  auto pi = p.begin();
  // Whole components are compared, so "/ab" is not within "/a"; a path equal to the root is within
  // it.
  for (const fs::path& part : r) {
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return true;
}

}  // namespace vexmora_core::path
