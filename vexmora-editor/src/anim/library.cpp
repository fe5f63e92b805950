#include "anim/library.hpp"

#include <new>

#include "vexmora_core/heap.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "anim/project_tree.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/sprite_clips.hpp"

namespace vexmora_editor::anim {

namespace fs = std::filesystem;
namespace text = vexmora_core::text;
using project::ListedEntry;

namespace {

// `text` ends with `suffix`, ASCII letters compared without case.
bool ends_with_ascii_ci(std::string_view text_in, std::string_view suffix) {
  if (text_in.size() < suffix.size()) return false;
  return text::ascii_equal_ignore_case(text_in.substr(text_in.size() - suffix.size()), suffix);
}

// The components of `path` below `base`, joined with '/'; none when `path`
// does not lie under `base` component by component.
std::optional<std::string> anim_components_below(const fs::path& path, const fs::path& base) {
  auto pi = path.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing separator of the base
    if (pi == path.end() || *pi != *bi) return std::nullopt;
    ++pi;
  }
  std::string out;
  for (; pi != path.end(); ++pi) {
    if (pi->empty()) continue;
    if (!out.empty()) out += '/';
    out += pi->native();
  }
  return out;
}

// The folder's entries as the tree and the project walks see them: each
// resolved by the door beneath the walk's bound, a link out of it left out,
// a folder reached again through a link listed once. None when the folder
// cannot be listed.
std::optional<std::vector<ListedEntry>> list_project_folder(const fs::path& folder, vexmora_core::door::TreeWalk& walk) {
  auto listed = walk.enter(folder);
  if (!listed) return std::nullopt;
  std::vector<ListedEntry> out;
  out.reserve(listed->size());
  for (const vexmora_core::door::Entry& e : *listed)
    out.push_back({folder / e.name, e.kind == vexmora_core::door::Kind::Folder});
  return out;
}

void scan_into(const fs::path& folder, std::vector<ProjectTreeNode>& out, vexmora_core::door::TreeWalk& walk) {
  auto listed = list_project_folder(folder, walk);
  if (!listed) return;
  std::stable_sort(listed->begin(), listed->end(), [](const ListedEntry& a, const ListedEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.path.filename().native() < b.path.filename().native();
  });
  for (const ListedEntry& e : *listed) {
    std::string name = text::utf8_lossy(e.path.filename().native());
    if (name.starts_with('.')) continue;
    ProjectTreeNode node;
    node.folder = e.is_folder;
    node.name = std::move(name);
    if (e.is_folder)
      scan_into(e.path, node.children, walk);
    else
      node.path = text::utf8_lossy(e.path.native());
    out.push_back(std::move(node));
  }
}

}  // namespace

std::string anim_path_key(const fs::path& path, const fs::path& project, std::string_view suffix) {
  std::optional<std::string> below = anim_components_below(path, project);
  std::string key = text::utf8_lossy(below ? *below : path.native());
  std::replace(key.begin(), key.end(), '\\', '/');
  if (ends_with_ascii_ci(key, suffix)) key.resize(key.size() - suffix.size());
  return key;
}

namespace {
// A name given with its file's suffix means the document of that file.
std::string_view without_suffix(std::string_view name, std::string_view suffix) {
  if (name.size() > suffix.size() && ends_with_ascii_ci(name, suffix)) name.remove_suffix(suffix.size());
  return name;
}
}  // namespace

const ClipEntry* anim_clip_by_name(const AnimLibrary& library, std::string_view name) {
  name = without_suffix(without_suffix(name, kAnimClipSuffix), kSpriteAnimSuffix);
  auto it = anim_find_named(library.clips.begin(), library.clips.end(), name, &ClipEntry::first);
  return it == library.clips.end() ? nullptr : &*it;
}

const ControllerEntry* anim_controller_by_name(const AnimLibrary& library, std::string_view name) {
  name = without_suffix(name, kAnimControllerSuffix);
  auto it =
      anim_find_named(library.controllers.begin(), library.controllers.end(), name, &ControllerEntry::first);
  return it == library.controllers.end() ? nullptr : &*it;
}

const vexmora_scene::AnimStateDoc* anim_state_by_name(const std::vector<vexmora_scene::AnimStateDoc>& states,
                                                      std::string_view name) {
  auto it = anim_find_named(states.begin(), states.end(), name, &vexmora_scene::AnimStateDoc::name);
  return it == states.end() ? nullptr : &*it;
}

std::vector<ProjectTreeNode> scan_project_tree(const fs::path& folder) {
  std::vector<ProjectTreeNode> out;
  // Links lead nowhere outside the project, and each real folder is listed once.
  vexmora_core::door::TreeWalk walk(folder);
  scan_into(folder, out, walk);
  return out;
}

void walk_project_files(const fs::path& root,
                        const std::function<void(const fs::path& file, std::string_view name)>& visit) {
  std::vector<fs::path> stack{root};
  vexmora_core::door::TreeWalk walk(root);
  while (!stack.empty() && !walk.stopped()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    auto listed = list_project_folder(folder, walk);
    if (!listed) continue;
    for (const ListedEntry& e : *listed) {
      const fs::path file_name = e.path.filename();
      const std::string& name = file_name.native();
      if (e.is_folder) {
        if (!name.starts_with('.') && name != "target") stack.push_back(e.path);
        continue;
      }
      if (text::is_utf8(name)) visit(e.path, name);
    }
  }
}

namespace {

// What a clip document holds once read, weighed from its text before it
// is read: a file of bare keys measured eleven and a half times its text.
constexpr std::uint64_t kClipTextExpansion = 16;

}  // namespace

AnimLibrary load_anim_library(const fs::path& root, const vexmora_core::ProjectBudget* budget) {
  const vexmora_core::ProjectBudget own;
  if (budget == nullptr) budget = &own;
  AnimLibrary library;
  auto report = [&](const fs::path& file, const vexmora_scene::DocReadError& error) {
    library.load_messages.push_back(anim_path_key(file, root, "") + ": " + error.to_string());
  };
  walk_project_files(root, [&](const fs::path& file, std::string_view name) {
    if (ends_with_ascii_ci(name, kAnimClipSuffix)) {
      try {
        vexmora_core::heap::fail_here_for_test("document");
        auto text = vexmora_scene::read_doc_text(file);
        if (!text) return report(file, text.error());
        vexmora_core::PartHold held = budget->part_hold(vexmora_core::BudgetPart::Clips);
        if (const std::uint64_t weight = std::uint64_t{text->size()} * kClipTextExpansion; !held.grow(weight)) {
          library.load_messages.push_back(
              anim_path_key(file, root, "") + ": " +
              vexmora_core::part_refusal(held, vexmora_core::BudgetPart::Clips, weight,
                                         "its " + std::to_string(weight >> 20) + " MB read") +
              " \u2014 the clip is left out");
          return;
        }
        auto doc = vexmora_scene::read_anim_clip_bytes(*text);
        *text = std::string();
        if (!doc) return report(file, doc.error());
        library.clips.emplace_back(anim_path_key(file, root, kAnimClipSuffix), std::move(*doc));
        library.held.push_back(std::move(held));
      } catch (const std::bad_alloc&) {
        // The clip's memory is given back as this unwinds; the project
        // opens without it.
        (void)vexmora_core::heap::restore_reserve();
        library.load_messages.push_back(
            vexmora_core::heap::out_of_memory_for("the clip " + anim_path_key(file, root, "")) + ": it is left out");
      }
    } else if (ends_with_ascii_ci(name, kSpriteAnimSuffix)) {
      if (auto doc = vexmora_scene::read_sprite_anim(file)) {
        std::string key = anim_path_key(file, root, kSpriteAnimSuffix);
        vexmora_scene::AnimClipDoc clip =
            vexmora_scene::clip_from_sprite_anim(anim_last_segment(key), *doc, "");
        library.clips.emplace_back(std::move(key), std::move(clip));
      } else {
        report(file, doc.error());
      }
    } else if (ends_with_ascii_ci(name, kAnimControllerSuffix)) {
      if (auto doc = vexmora_scene::read_anim_controller(file))
        library.controllers.emplace_back(anim_path_key(file, root, kAnimControllerSuffix), std::move(*doc));
      else
        report(file, doc.error());
    }
  });

  // The listing order decides which of two same-keyed clips stays; the
  // controllers are put in key order so that it never decides a lookup.
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(library.clips.begin(), library.clips.end(), by_key);
  std::vector<ClipEntry> kept;
  kept.reserve(library.clips.size());
  for (ClipEntry& clip : library.clips) {
    if (!kept.empty() && kept.back().first == clip.first) {
      const std::string& key = clip.first;
      library.load_messages.push_back(
          "two animation files claim the key " + key +
          " \xE2\x80\x94 one of them is being ignored. Rename one: a .anim.ron and a "
          ".spriteanim.ron of the same name in the same folder cannot both be " +
          key + ".");
      continue;
    }
    kept.push_back(std::move(clip));
  }
  library.clips = std::move(kept);
  std::stable_sort(library.controllers.begin(), library.controllers.end(), by_key);
  return library;
}

}  // namespace vexmora_editor::anim
