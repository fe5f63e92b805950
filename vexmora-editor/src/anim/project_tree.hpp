#pragma once
// The project's files as a tree, and the folder listing that both the tree
// and the project walks read. Kept apart from the animation library so that
// the project record can hold the tree without the document readers.
#include <filesystem>
#include <string>
#include <vector>

#include "project/asset_refs.hpp"

namespace vexmora_editor::anim {

/// A folder (with its children) or a file (with its full path) of the
/// project. Names and paths are the file system's, invalid sequences
/// replaced by U+FFFD.
struct ProjectTreeNode {
  bool folder = false;
  std::string name;
  std::string path;                       ///< files only
  std::vector<ProjectTreeNode> children;  ///< folders only
  bool operator==(const ProjectTreeNode&) const = default;
};

/// The folder's entries in the order the system lists them, each with its
/// full path and whether it counts as a folder. A link counts as a folder
/// only when it leads to a folder that is neither the listed folder nor one
/// of its ancestors (compared canonically), so walking the listing always
/// ends. None when the folder cannot be opened or an entry cannot be read.
std::optional<std::vector<project::ListedEntry>> list_project_folder(const std::filesystem::path& folder);

/// The tree below `folder`: folders before files, each group by name in byte
/// order; entries whose name begins with '.' are left out with everything
/// below them. A folder that cannot be listed has no children.
std::vector<ProjectTreeNode> scan_project_tree(const std::filesystem::path& folder);

}  // namespace vexmora_editor::anim
