#pragma once
// Lexical path normalisation: what tables keyed by file path compare.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace vexmora_core::path {

/// The path made absolute against the current folder (left relative when the
/// current folder cannot be read), rebuilt component by component: both '/'
/// and '\' separate, "." and empty components are dropped, ".." removes the
/// component before it but never the root. The file system is not consulted
/// otherwise: links are not followed and the path need not exist.
std::filesystem::path normalize_path(const std::filesystem::path& path);

/// `root` with the relative path `rel` appended, or nothing when `rel` could
/// leave the root: it starts with '/' or '\\', starts with a drive letter and
/// ':', or has a ".." component. "." and empty components are allowed.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view rel);

/// True when the normalised `path` is the normalised `root` or lies below it
/// (whole components compared, not text prefixes).
bool path_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vexmora_core::path
