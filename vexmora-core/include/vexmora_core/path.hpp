#pragma once
// Lexical path normalisation: what tables keyed by file path compare.
#include <filesystem>

namespace vexmora_core::path {

/// The path made absolute against the current folder (left relative when the
/// current folder cannot be read), rebuilt component by component: both '/'
/// and '\' separate, "." and empty components are dropped, ".." removes the
/// component before it but never the root. The file system is not consulted
/// otherwise: links are not followed and the path need not exist.
std::filesystem::path normalize_path(const std::filesystem::path& path);

}  // namespace vexmora_core::path
