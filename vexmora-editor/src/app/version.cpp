/*
 * Finds out which engine version is running by following the executable's link to its folder and
 * scanning a small version file there. Each lookup step answers with nullopt on failure, and the
 * two outer readers turn that into the built-in version, so their callers get text without an
 * error to handle.
 */
#include "app/version.hpp"

#include <system_error>

#include "vexmora_core/text.hpp"

namespace vexmora_editor::app {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> executable_folder() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

// For {"version": "1.2.0"} the key is found at 1, i moves to the colon at 10 and then past the
// opening quote to 13; the closing quote at 18 gives the five characters 1.2.0. Only the first
// occurrence of the key is tried.
std::optional<std::string> version_from_text(std::string_view text) {
  constexpr std::string_view key = "\"version\"";
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + key.size();
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  skip_space();
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  skip_space();
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  ++i;
  auto close = text.find('"', i);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(i, close - i));
}

std::string read_engine_version_in(const std::filesystem::path& folder) {
  // A version file is a few bytes; anything past 64 KiB is not one. It lies
  // beside the executable, the player's own file.
  auto text = vexmora_core::text::read_own_text_file(folder / "version.json", nullptr, std::size_t{64} << 10);
  if (!text) return std::string(kBuiltinEngineVersion);
  auto v = version_from_text(*text);
  return v ? *v : std::string(kBuiltinEngineVersion);
}

std::string read_engine_version() {
  auto folder = executable_folder();
  if (!folder) return std::string(kBuiltinEngineVersion);
  return read_engine_version_in(*folder);
}

}  // namespace vexmora_editor::app
