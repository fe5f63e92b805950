#pragma once
// A package's manifest, `package.ron` at the top of its folder: what the
// package is, what it needs, where its content lies and what a package list
// shows of it. Only read, never written; a manifest that reads has passed
// `validate_manifest`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_packages/version.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_packages {

namespace ron = vx_ron;

struct Author {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> email;
  bool operator==(const Author&) const = default;
};
constexpr auto ron_record(ron::Tag<Author>) {
  using R = Author;
  return ron::record<R>("Author", ron::field<&R::name>("name", ron::required), ron::field<&R::url>("url"),
                        ron::field<&R::email>("email"));
}

struct Dependency {
  std::string id;
  VersionRange version;
  bool operator==(const Dependency&) const = default;
};
constexpr auto ron_record(ron::Tag<Dependency>) {
  using R = Dependency;
  return ron::record<R>("Dependency", ron::field<&R::id>("id", ron::required),
                        ron::field<&R::version>("version", ron::required));
}

struct Sample {
  std::string name;
  std::string path;
  std::string description;
  bool operator==(const Sample&) const = default;
};
constexpr auto ron_record(ron::Tag<Sample>) {
  using R = Sample;
  return ron::record<R>("Sample", ron::field<&R::name>("name", ron::required),
                        ron::field<&R::path>("path", ron::required), ron::field<&R::description>("description"));
}

struct Media {
  std::optional<std::string> image;
  std::optional<std::string> video;
  std::optional<std::string> poster;
  std::string caption;
  bool operator==(const Media&) const = default;
};
constexpr auto ron_record(ron::Tag<Media>) {
  using R = Media;
  return ron::record<R>("Media", ron::field<&R::image>("image"), ron::field<&R::video>("video"),
                        ron::field<&R::poster>("poster"), ron::field<&R::caption>("caption"));
}

struct FontFace {
  std::string name;
  std::string path;
  bool operator==(const FontFace&) const = default;
};
constexpr auto ron_record(ron::Tag<FontFace>) {
  using R = FontFace;
  return ron::record<R>("FontFace", ron::field<&R::name>("name", ron::required),
                        ron::field<&R::path>("path", ron::required));
}

/// The shelves of a package list.
enum class Category : std::uint8_t { EditorTool, Scripts, Art3D, Art2D, Audio, Shaders, Vfx, Ui, Fonts, Template, Data };
constexpr auto ron_enum(ron::Tag<Category>) {
  return ron::enumeration("Category", "EditorTool", "Scripts", "Art3D", "Art2D", "Audio", "Shaders", "Vfx", "Ui",
                          "Fonts", "Template", "Data");
}

/// Capabilities a package declares.
enum class Permission : std::uint8_t { Network, Files, Browser };
constexpr auto ron_enum(ron::Tag<Permission>) { return ron::enumeration("Permission", "Network", "Files", "Browser"); }

struct Manifest {
  std::string id;
  std::string name;
  PackageVersion version;
  std::string description;
  std::optional<Author> author;
  std::optional<std::string> license;
  std::optional<std::string> homepage;
  std::vector<std::string> keywords;
  std::vector<Category> categories;
  std::optional<std::string> thumbnail;
  std::optional<std::string> banner;
  std::vector<Media> media;
  /// None: the package states no engine requirement.
  std::optional<VersionRange> engine;
  std::vector<Dependency> dependencies;
  std::vector<std::string> editor{"editor"};
  std::vector<std::string> scripts{"scripts"};
  std::vector<std::string> assets{"assets"};
  std::vector<Sample> samples;
  std::vector<FontFace> fonts;
  std::vector<Permission> permissions;
  bool operator==(const Manifest&) const = default;
};
constexpr auto ron_record(ron::Tag<Manifest>) {
  using R = Manifest;
  return ron::record<R>(
      "Manifest", ron::field<&R::id>("id", ron::required), ron::field<&R::name>("name", ron::required),
      ron::field<&R::version>("version", ron::required), ron::field<&R::description>("description"),
      ron::field<&R::author>("author"), ron::field<&R::license>("license"), ron::field<&R::homepage>("homepage"),
      ron::field<&R::keywords>("keywords"), ron::field<&R::categories>("categories"),
      ron::field<&R::thumbnail>("thumbnail"), ron::field<&R::banner>("banner"), ron::field<&R::media>("media"),
      ron::field<&R::engine>("engine"), ron::field<&R::dependencies>("dependencies"),
      ron::field<&R::editor>("editor"), ron::field<&R::scripts>("scripts"), ron::field<&R::assets>("assets"),
      ron::field<&R::samples>("samples"), ron::field<&R::fonts>("fonts"),
      ron::field<&R::permissions>("permissions"));
}

/// The file name that makes a folder a package folder.
inline constexpr std::string_view kManifestFile = "package.ron";
/// Package documents nest values at most this deep.
inline constexpr std::uint32_t kPackageNesting = 128;

/// The validated manifest of a package folder, or one message that names
/// neither the folder nor the package (the caller does).
std::expected<Manifest, std::string> read_package_manifest(const std::filesystem::path& folder);
/// Manifest text to a validated record: a read error is "line:column: …", a
/// validation failure the problem lines without a position.
std::expected<Manifest, std::string> parse_package_manifest(std::string_view text);

/// Every problem of a manifest that reads, one per line in check order; none
/// when it is sound.
std::optional<std::string> validate_manifest(const Manifest& m);
/// Nothing when `folder` is a folder inside the package, else why not.
std::optional<std::string> check_package_folder(std::string_view folder);

}  // namespace vexmora_packages
