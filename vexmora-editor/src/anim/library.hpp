#pragma once
// The project's animation documents, filed by key: every `.anim.ron` and
// `.spriteanim.ron` clip and every `.actl.ron` controller under the project
// folder, read once when the project opens. A key is the file's path below
// the project folder with '/' separators and the document suffix removed;
// animators and scripts name documents by key or by its last segment.
#include "vexmora_core/project_budget.hpp"
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_scene/anim_doc.hpp"

namespace vexmora_editor::anim {

using ClipEntry = std::pair<std::string, vexmora_scene::AnimClipDoc>;
using ControllerEntry = std::pair<std::string, vexmora_scene::AnimControllerDoc>;

struct AnimLibrary {
  /// Sorted by key in byte order; no two share a key.
  std::vector<ClipEntry> clips;
  /// Sorted by key in byte order (stably; keys may repeat).
  std::vector<ControllerEntry> controllers;
  /// One line per document that did not read and per clip dropped for a
  /// key another clip holds; the opening posts them to the console.
  std::vector<std::string> load_messages;
  /// What the clips' documents were weighed at, held from the clips' part
  /// of the project budget while the library keeps them.
  std::vector<vexmora_core::PartHold> held;
};

inline constexpr std::string_view kAnimClipSuffix = ".anim.ron";
inline constexpr std::string_view kSpriteAnimSuffix = ".spriteanim.ron";
inline constexpr std::string_view kAnimControllerSuffix = ".actl.ron";

/// The key of a document file: its path below `project` (the whole path when
/// it lies elsewhere) as text with '/' separators, less `suffix` when it ends
/// with it ignoring the case of ASCII letters.
std::string anim_path_key(const std::filesystem::path& path, const std::filesystem::path& project,
                          std::string_view suffix);

/// The text after the last '/' (all of it without one; empty after a
/// trailing '/').
constexpr std::string_view anim_last_segment(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

/// The one name rule of every animation lookup: the first record named
/// exactly `name`; else the only record whose name has the same last
/// segment; `last` when none or several do.
template <class It, class NameOf>
It anim_find_named(It first, It last, std::string_view name, NameOf name_of) {
  for (It it = first; it != last; ++it)
    if (std::string_view(std::invoke(name_of, *it)) == name) return it;
  const std::string_view segment = anim_last_segment(name);
  It found = last;
  for (It it = first; it != last; ++it) {
    if (anim_last_segment(std::invoke(name_of, *it)) != segment) continue;
    if (found != last) return last;
    found = it;
  }
  return found;
}

/// The clip of that key or last segment; null when none or several match.
const ClipEntry* anim_clip_by_name(const AnimLibrary& library, std::string_view name);
/// The controller found by the same rule.
const ControllerEntry* anim_controller_by_name(const AnimLibrary& library, std::string_view name);
/// A controller state found by the same rule among a layer's states.
const vexmora_scene::AnimStateDoc* anim_state_by_name(const std::vector<vexmora_scene::AnimStateDoc>& states,
                                                      std::string_view name);

/// Calls `visit` with every file below `root` whose name is UTF-8, folders
/// depth first (the last folder of a listing first), entries in listing
/// order. Folders whose name begins with '.' or is exactly "target" are not
/// entered; folders that cannot be listed are passed over.
void walk_project_files(
    const std::filesystem::path& root,
    const std::function<void(const std::filesystem::path& file, std::string_view name)>& visit);

/// Reads every animation document of the project at `root` into a new
/// library, reporting each that does not read (in walk order) and then each
/// clip whose key an earlier clip holds (in key order).
/// Each clip file is weighed against the clips' part of `budget` (a budget
/// of its own when none is given) before it is read.
AnimLibrary load_anim_library(const std::filesystem::path& root, const vexmora_core::ProjectBudget* budget = nullptr);

}  // namespace vexmora_editor::anim
