#pragma once
// The project's files as a tree. Kept apart from the animation library so that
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

/// The tree below `folder`: folders before files, each group by name in byte
/// order; entries whose name begins with '.' are left out with everything
/// below them, and so are links that lead out of `folder`. A folder that
/// cannot be listed, or was listed already through another name, has no
/// children.
std::vector<ProjectTreeNode> scan_project_tree(const std::filesystem::path& folder);

}  // namespace vexmora_editor::anim
