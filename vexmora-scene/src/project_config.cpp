#include "vexmora_scene/project_config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vexmora_core/text.hpp"
#include "vx_ron/edit.hpp"
#include "vexmora_core/door.hpp"

namespace vexmora_scene {

ron::Result<ProjectConfigDoc> read_project_config_text(std::string_view text) {
  return ron::from_str<ProjectConfigDoc>(text);
}

std::variant<ProjectConfigDoc, NoProjectFile, DocFileError> read_project_config(
    const std::filesystem::path& path) {
  // Read with no look at the name first: a missing file is the read's own
  // answer.
  auto text = read_text_file(path);
  if (!text) {
    if (text.error().io_kind == "not found") return NoProjectFile{};
    return std::move(text.error());
  }
  auto doc = read_project_config_text(*text);
  if (!doc) return DocFileError::parse_error(std::move(doc.error()));
  return std::move(*doc);
}

ProjectConfigDoc load_project_config(const std::filesystem::path& path) {
  auto result = read_project_config(path);
  if (auto* doc = std::get_if<ProjectConfigDoc>(&result)) {
    if (!doc->script_vec3) doc->script_vec3 = ScriptVec3Doc::Exact;
    return std::move(*doc);
  }
  return ProjectConfigDoc{};
}

std::string project_config_text(const ProjectConfigDoc& doc) { return ron::to_string(doc); }

namespace {
// Through the file door: a new file beside the old, flushed and renamed over
// it, so a kill never leaves half a project file.
std::expected<void, DocFileError> replace_project_file(std::string_view text, const std::filesystem::path& path) {
  if (auto wrote = vexmora_core::door::write_file(path, text, false); !wrote)
    return std::unexpected(DocFileError::io("other", wrote.error().message));
  return {};
}
}  // namespace

std::expected<void, DocFileError> write_project_config(const ProjectConfigDoc& doc,
                                                       const std::filesystem::path& path) {
  return replace_project_file(project_config_text(doc), path);
}

std::expected<void, DocFileError> write_project_setting(const std::filesystem::path& path, std::string_view key,
                                                        std::string_view value) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  std::optional<std::string> edited = vx_ron::with_entry(*text, key, value);
  // The edit must still read as settings; a document it would break is left alone.
  if (edited) {
    if (auto back = read_project_config_text(*edited); !back) edited.reset();
  }
  if (!edited)
    return std::unexpected(DocFileError::io("other", "its text could not be changed in place"));
  if (*edited == *text) return {};
  return replace_project_file(*edited, path);
}

namespace {
using vexmora_core::text::ascii_lower;
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void trim_trailing(std::string& s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
}
}  // namespace

bool is_valid_data_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  const std::string stem = vexmora_core::text::ascii_lowercase(text.substr(0, text.find('.')));
  // Device names that cannot name a folder on every platform the game ships to.
  static constexpr std::array<std::string_view, 11> kReserved = {
      "con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "lpt1", "lpt2", "lpt3"};
  return std::find(kReserved.begin(), kReserved.end(), stem) == kReserved.end();
}

std::string sanitize_data_id(std::string_view title) {
  std::string out;
  for (std::size_t i = 0; i < title.size();) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    // A title is walked by character: a multi-byte UTF-8 sequence is one character.
    const std::size_t len = std::min(vexmora_core::text::utf8_sequence_length(c), title.size() - i);
    if (len == 1 && ascii_alnum(static_cast<char>(c))) {
      out += ascii_lower(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    i += len;
  }
  trim_trailing(out, "-");
  if (out.size() > 64) out.resize(64);
  trim_trailing(out, "-.");
  if (is_valid_data_id(out)) return out;
  std::string fallback = "game-" + out;
  if (fallback.size() > 64) fallback.resize(64);
  trim_trailing(fallback, "-");
  return fallback;
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in project_config.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SteamProjectSettings);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::CloudProjectSettings);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ProjectConfigDoc);
