#pragma once
// Which packages take part when a project opens, and in which order: the
// list's enabled entries whose manifests read, match the list, accept this
// engine and find what they need, each after the packages it needs. Every
// problem is a message; nothing here stops a project from opening.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_packages/manifest.hpp"
#include "vexmora_packages/registry.hpp"

namespace vexmora_packages {

struct InstalledPackage {
  Entry entry;
  Manifest manifest;
  std::filesystem::path folder;
};

struct PackageMessage {
  std::string text;
  /// The package it concerns; none only for a list that did not read.
  std::optional<std::string> package;
  /// 0 an error, 1 a warning.
  std::uint8_t severity = 0;
};

struct ResolvedPackages {
  std::vector<InstalledPackage> load_order;
  std::vector<PackageMessage> messages;
  std::vector<Entry> disabled;
};

ResolvedPackages resolve_packages(const std::filesystem::path& project, const PackageVersion& engine);

/// `Linked` packages live where their path says (under the project when it
/// is relative); every other one in `packages/<id>`.
std::filesystem::path package_folder(const Entry& entry, const std::filesystem::path& project);

/// The folders of one of the manifest's lists (0 editor, 1 scripts,
/// 2 assets) that exist, in list order.
std::vector<std::filesystem::path> existing_package_folders(const Manifest& manifest,
                                                            const std::filesystem::path& folder,
                                                            std::uint8_t list);

}  // namespace vexmora_packages
