#include "vexmora_packages/registry.hpp"

#include <cerrno>
#include <unordered_set>

#include "vexmora_core/text.hpp"
#include "vexmora_packages/manifest.hpp"

namespace vexmora_packages {

namespace text = vexmora_core::text;

namespace source {
bool ron_read(vx_ron::Reader& r, Folder& v) { return r.read_string(v.path); }
void ron_write(vx_ron::Writer& w, const Folder& v) { w.write_string(v.path); }
bool ron_read(vx_ron::Reader& r, Linked& v) { return r.read_string(v.path); }
void ron_write(vx_ron::Writer& w, const Linked& v) { w.write_string(v.path); }
}  // namespace source

std::expected<std::vector<Entry>, std::string> parse_package_registry(std::string_view text) {
  auto registry = vx_ron::from_str<Registry>(
      text, vx_ron::ReadOptions{.recursion_limit = kPackageNesting, .extensions = vx_ron::implicit_some});
  if (!registry) return std::unexpected(registry.error().to_string());
  std::unordered_set<std::string> seen;
  std::vector<std::string> repeats;
  std::vector<Entry> entries;
  for (Entry& e : registry->packages) {
    if (!seen.insert(e.id).second) {
      repeats.push_back(e.id);
      continue;
    }
    entries.push_back(std::move(e));
  }
  if (!repeats.empty()) {
    std::string ids;
    for (std::size_t i = 0; i < repeats.size(); ++i) ids += (i ? "`, `" : "") + repeats[i];
    return std::unexpected("`" + ids + "` is listed more than once");
  }
  return entries;
}

std::expected<std::vector<Entry>, std::string> read_package_registry(const std::filesystem::path& project) {
  const std::filesystem::path path = project / kRegistryFile;
  // Opened through the door with no look at the name first. No file: the
  // project takes no packages; any other refusal (a folder of that name, a
  // pipe, a link out of the project) is said in the door's words.
  text::TextFileFailure why;
  auto bytes = text::read_text_file(path, &why);
  if (!bytes && why.kind == text::TextFileFailure::Kind::System &&
      (why.os_error == ENOENT || why.os_error == ENOTDIR))
    return std::vector<Entry>{};
  const std::string shown = text::utf8_lossy(path.native());
  if (!bytes) return std::unexpected(shown + ": " + bytes.error().message);
  auto entries = parse_package_registry(*bytes);
  if (!entries) return std::unexpected(shown + ": " + entries.error());
  return entries;
}

}  // namespace vexmora_packages
