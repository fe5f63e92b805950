#pragma once
// The project's package list, `packages.ron` in the project folder: which
// packages it takes, pinned to a version, where each came from and whether
// it is on. Only read, never written.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_packages/version.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_packages {

namespace source {
/// A folder path; where the package lives is still `packages/<id>`.
struct Folder {
  std::string path;
  bool operator==(const Folder&) const = default;
};
struct Git {
  std::string url;
  std::optional<std::string> rev;
  bool operator==(const Git&) const = default;
};
constexpr auto ron_record(vx_ron::Tag<Git>) {
  return vx_ron::record<Git>("Git", vx_ron::field<&Git::url>("url", vx_ron::required),
                             vx_ron::field<&Git::rev>("rev"));
}
struct Registry {
  bool operator==(const Registry&) const = default;
};
struct Authored {
  bool operator==(const Authored&) const = default;
};
/// The only source that says where the package lives.
struct Linked {
  std::string path;
  bool operator==(const Linked&) const = default;
};
// Folder and Linked are written `Folder("path")`: one string in parentheses.
bool ron_read(vx_ron::Reader& r, Folder& v);
void ron_write(vx_ron::Writer& w, const Folder& v);
bool ron_read(vx_ron::Reader& r, Linked& v);
void ron_write(vx_ron::Writer& w, const Linked& v);
}  // namespace source

struct Source : std::variant<source::Folder, source::Git, source::Registry, source::Authored, source::Linked> {
  using variant::variant;
  bool operator==(const Source& o) const { return static_cast<const variant&>(*this) == static_cast<const variant&>(o); }
};
constexpr auto ron_variant(vx_ron::Tag<Source>) {
  return vx_ron::variant("Source", vx_ron::newtype("Folder"), vx_ron::fields("Git"), vx_ron::unit("Registry"),
                         vx_ron::unit("Authored"), vx_ron::newtype("Linked"));
}

/// One package of the list.
struct Entry {
  std::string id;
  PackageVersion version;
  Source source;
  bool enabled = true;
  bool operator==(const Entry&) const = default;
};
constexpr auto ron_record(vx_ron::Tag<Entry>) {
  using R = Entry;
  return vx_ron::record<R>("Entry", vx_ron::field<&R::id>("id", vx_ron::required),
                           vx_ron::field<&R::version>("version", vx_ron::required),
                           vx_ron::field<&R::source>("source", vx_ron::required),
                           vx_ron::field<&R::enabled>("enabled"));
}

struct Registry {
  std::vector<Entry> packages;
  bool operator==(const Registry&) const = default;
};
constexpr auto ron_record(vx_ron::Tag<Registry>) {
  return vx_ron::record<Registry>("Registry", vx_ron::field<&Registry::packages>("packages"));
}

inline constexpr std::string_view kRegistryFile = "packages.ron";

/// The entries of `<project>/packages.ron` in file order, all with distinct
/// ids; none when the file is absent; or one message naming the file.
std::expected<std::vector<Entry>, std::string> read_package_registry(const std::filesystem::path& project);
/// The same for the file's text: the message without the file's path.
std::expected<std::vector<Entry>, std::string> parse_package_registry(std::string_view text);

}  // namespace vexmora_packages
