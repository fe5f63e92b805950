#include "project/open_project.hpp"


#include <algorithm>
#include <set>
#include <sstream>
#include <variant>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/stdio.hpp"
#include "frame/main_view.hpp"
#include "project/asset_refs.hpp"
#include "project/registries.hpp"
#include "project/scaffold.hpp"
#include "project/bake_caches.hpp"
#include "project/tilesets.hpp"
#include "render/preload.hpp"
#include "render/shaders.hpp"
#include "terrain/terrain_load.hpp"
#include "ui/style_reload.hpp"
#include "vexmora_audio/mixer.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/nodes_text.hpp"
#include "vexmora_scene/layer_lists.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene_links.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/math_api.hpp"
#include "world/map_edit.hpp"
#include "world/paint_tex_io.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;
namespace door = vexmora_core::door;
namespace text = vexmora_core::text;
using app::Level;

namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";

// The entries of `folder` as the door lists them beneath `walk`'s bound (a
// link out of it left out, each real folder once); none when it cannot be
// listed.
std::vector<ListedEntry> list_folder(vexmora_core::door::TreeWalk& walk, const fs::path& folder) {
  std::vector<ListedEntry> out;
  if (auto listed = walk.enter(folder))
    for (const vexmora_core::door::Entry& e : *listed)
      out.push_back({folder / e.name, e.kind == vexmora_core::door::Kind::Folder});
  return out;
}

std::string lossy_name(const fs::path& p) { return text::utf8_lossy(p.filename().native()); }

// The fallback when no entry scene is named or it does not open; silent.
ChosenScene fallback_scene(const fs::path& root) {
  const fs::path scenes = root / "scenes";
  const fs::path first = scenes / "first.ron";
  if (auto doc = vexmora_scene::parse_scene(first)) return {std::move(*doc), first};
  // A scene file that is a link out of the project is not listed.
  vexmora_core::door::TreeWalk walk(root);
  std::vector<ListedEntry> files = ron_file_entries(list_folder(walk, scenes));
  std::sort(files.begin(), files.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.path < b.path; });
  for (const ListedEntry& f : files)
    if (auto doc = vexmora_scene::parse_scene(f.path)) return {std::move(*doc), f.path};
  return {vexmora_scene::default_scene_doc(), first};
}

// A path relative to `base` when `p` lies under it, component by component
// as written; none otherwise.
std::optional<std::string> relative_under(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing separator of the base
    if (pi == p.end() || *pi != *bi) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) rest /= *pi;
  std::string out = text::utf8_lossy(rest.native());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string doc_error_text(const vexmora_scene::DocFileError& e) {
  using Kind = vexmora_scene::DocFileError::Kind;
  if (e.kind != Kind::Parse) return e.message;
  if (e.parse.position.line == 0 && e.parse.position.column == 0) return e.parse.message;
  return e.parse.to_string();
}

}  // namespace

std::string project_file_name(const fs::path& file, const fs::path& project_root) {
  if (auto under = relative_under(file, project_root)) return *under;
  return text::utf8_lossy(file.native());
}

ChosenScene choose_entry_scene(const fs::path& root) {
  const vexmora_scene::ProjectConfigDoc config = vexmora_scene::load_project_config(root / "project.ron");
  const std::string_view entry = config.entry_scene ? text::trim_white_space(*config.entry_scene) : "";
  if (entry.empty()) return fallback_scene(root);
  const std::string e(entry);
  std::optional<fs::path> found;
  // Each candidate is asked of the door beneath the project. A FIFO or a
  // device in the way is named as such: it exists, and reading it would wait
  // forever or never end. One that leads out of the project is the scene
  // named, and its read says why it is refused.
  bool special = false;
  for (const fs::path& candidate : {root / e, root / "scenes" / (e + ".ron"), root / "scenes" / e}) {
    const door::Kind kind = door::kind_of(candidate);
    if (kind == door::Kind::File || kind == door::Kind::Outside) {
      found = candidate;
      break;
    }
    if (kind == door::Kind::Other) special = true;
  }
  if (!found) {
    app::write_stderr("  entry scene " + e + (special ? " is not a regular file" : " doesn't exist") +
                      "; falling back\n");
    return fallback_scene(root);
  }
  std::vector<vx_ron::UnknownKey> unknown;
  auto doc = vexmora_scene::parse_scene(*found, &unknown);
  if (doc) return {std::move(*doc), *found, std::move(unknown)};
  app::write_stderr("  entry scene " + e + " failed to load (" + doc.error().to_string() + "); falling back\n");
  return fallback_scene(root);
}

void set_current_scene(app::Editor& editor, const fs::path& scene_file) {
  ProjectState& p = editor.project;
  const fs::path file_name = scene_file.filename();
  p.scene_name = file_name.empty() ? std::string("untitled") : text::utf8_lossy(scene_file.stem().native());
  const fs::path user = user_path_root(p.dir, editor.app.data_dir);
  if (auto under_user = relative_under(scene_file, user))
    p.scene_ref = "user://" + *under_user;
  else if (auto under_project = relative_under(scene_file, p.dir))
    p.scene_ref = *under_project;
  else
    p.scene_ref = "scenes/" + p.scene_name + ".ron";
  // The per-scene tables of later subsystems start afresh with a new scene.
  p.scene_changed = true;
}

void take_in_project_settings(app::Editor& editor) {
  using namespace vexmora_scene;
  const fs::path path = editor.project.dir / "project.ron";
  auto read = read_project_config(path);
  ProjectConfigDoc config;
  if (const auto* error = std::get_if<DocFileError>(&read)) {
    app::console_log(editor.app.console, Level::Error,
                     path.string() + " could not be read (" + doc_error_text(*error) + ") " + std::string(kDash) +
                         " the project has opened with DEFAULT settings, so its title, frame pacing, layers and "
                         "mixer are not the ones in that file. Fix the file and reopen; nothing has overwritten it.");
  } else if (auto* doc = std::get_if<ProjectConfigDoc>(&read)) {
    config = std::move(*doc);
    if (!config.script_vec3) {
      // Older projects keep the vector they were written for.
      config.script_vec3 = ScriptVec3Doc::Exact;
      // Pinned in the file's own text, so the rest of what the user wrote stays.
      if (auto wrote = write_project_setting(path, "script_vec3", "Some(Exact)"); wrote) {
        app::console_log(
            editor.app.console, Level::Info,
            "this project predates the vec3 setting, so it has been pinned to `exact` in project.ron " +
                std::string(kDash) +
                " the 64-bit, mutable vector it has always had; nothing about its scripts changes. New projects "
                "start on `fast` (32-bit, immutable, no allocation). Project Settings \xE2\x86\x92 Script vec3 "
                "switches it, and `vexmora lint --vec3` lists what switching would take.");
      } else {
        app::console_log(editor.app.console, Level::Warning,
                         "this project predates the vec3 setting and runs the `exact` vec3, but that could not be "
                         "recorded in project.ron: " +
                             doc_error_text(wrote.error()));
      }
    }
  }
  // The retro picture is drawn no larger than a texture every device takes.
  for (const auto& [key, side] : {std::pair{"retro_width", config.retro_width}, {"retro_height", config.retro_height}})
    if (side > frame::kRetroSideLimit)
      app::console_log(editor.app.console, Level::Warning,
                       "project.ron: " + std::string(key) + " " + std::to_string(side) + " is more than the " +
                           std::to_string(frame::kRetroSideLimit) + " pixels a retro picture side may hold " +
                           std::string(kDash) + " it is drawn at " + std::to_string(frame::kRetroSideLimit));
  if (const std::uint64_t w = std::min(config.retro_width, frame::kRetroSideLimit),
      h = std::min(config.retro_height, frame::kRetroSideLimit);
      w * h > frame::kRetroPixelLimit)
    app::console_log(editor.app.console, Level::Warning,
                     "project.ron: a retro picture of " + std::to_string(w) + "\u00D7" + std::to_string(h) +
                         " pixels is more than the " + std::to_string(frame::kRetroPixelLimit) +
                         " a retro picture may hold " + std::string(kDash) + " it is drawn smaller, in the same shape");
  if (const std::size_t n = vexmora_audio::mixer_effect_count(config.mixer); n > vexmora_audio::kMixerEffectLimit)
    app::console_log(editor.app.console, Level::Warning,
                     "project.ron: the mixer lists " + std::to_string(n) + " effects, more than the " +
                         std::to_string(vexmora_audio::kMixerEffectLimit) + " a mixer may hold " +
                         std::string(kDash) + " those past the first " +
                         std::to_string(vexmora_audio::kMixerEffectLimit) + " are left out");
  editor.project.config() = std::move(config);
  seed_presentation(editor);
  *editor.script.project_layers->borrow_mut() = vexmora_scene::project_layers(editor.project.config()).names;
  install_vec3_mode(editor);
}

void seed_presentation(app::Editor& editor) {
  const vexmora_scene::ProjectConfigDoc& c = editor.project.config();
  frame::Presentation& p = editor.frame.presentation;
  p = {};
  p.retro = c.retro;
  p.retro_height = c.retro_height;
  p.retro_integer_scale = c.retro_integer_scale;
  p.render_scale = c.render_scale;
  p.auto_scale_current = c.render_scale;
  editor.frame.vsync = static_cast<std::uint8_t>(c.vsync);
}

void install_vec3_mode(app::Editor& editor) {
  const auto& setting = editor.project.config().script_vec3;
  const bool fast = setting && *setting == vexmora_scene::ScriptVec3Doc::Fast;
  const std::uint8_t before = vexmora_script::vec3_mode(editor.script.state());
  if (auto st = vexmora_script::install_vec3_methods(editor.script, fast); !st) {
    app::console_log(editor.app.console, Level::Warning, st.error().message);
    return;
  }
  if (fast && before == 0)
    app::console_log(editor.app.console, Level::Info,
                     "scripts run the `fast` vec3: 32-bit, immutable, no allocation. A vector cannot be assigned "
                     "into \xE2\x80\x94 write `v = v:withX(n)` rather than `v.x = n` (it works on both vec3s), and "
                     "`type(v)` answers \"vector\". Nodes (`node.x = n`) are unchanged. Project Settings \xE2\x86\x92 "
                     "Scripting \xE2\x86\x92 Script vec3 picks `exact` for a world past ~131 km.");
}

void carry_legacy_post_processing(app::Editor& editor, const vexmora_scene::SceneDoc& scene) {
  for (const auto& node : scene.nodes)
    if (node.matter->as<vexmora_scene::matter_doc::PostProcess>()) return;
  const vexmora_scene::ProjectConfigDoc& c = editor.project.config();
  if (!c.bloom && !c.vignette) return;
  using vexmora_core::matter::Matter;
  auto& world = editor.world.entities;
  const auto* column = world.column<Matter>();
  if (!column) return;
  for (const auto& entry : column->dense()) {
    if (!entry.value.as<Matter::PostProcess>()) continue;
    Matter* matter = world.get_mut<Matter>(entry.entity.index);
    auto* post = matter->as<Matter::PostProcess>();
    post->bloom = c.bloom;
    post->vignette = c.vignette;
    post->bloom_threshold = c.bloom_threshold;
    post->bloom_intensity = c.bloom_intensity;
    post->vignette_strength = c.vignette_strength;
    post->vignette_radius = c.vignette_radius;
    return;
  }
}

std::vector<std::string> stray_scene_copies(const fs::path& root) {
  const fs::path scenes = root / "scenes";
  // A link to a folder is followed only while it stays in the project, and
  // each real folder is listed once (the scenes folder itself first): a
  // stranger's project cannot send the walk through the rest of the disk or
  // round a loop.
  vexmora_core::door::TreeWalk walk(root);
  const std::vector<ListedEntry> top = list_folder(walk, scenes);
  std::set<std::string> stems;
  for (const ListedEntry& e : top) {
    if (e.is_folder) continue;
    const std::string name = lossy_name(e.path);
    if (name.size() >= 4 && name.ends_with(".ron")) stems.insert(name.substr(0, name.size() - 4));
  }
  if (stems.empty()) return {};
  std::vector<fs::path> stack;
  for (const ListedEntry& e : top)
    if (e.is_folder) stack.push_back(e.path);
  std::vector<std::string> found;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    for (const ListedEntry& e : list_folder(walk, folder)) {
      if (e.is_folder) {
        stack.push_back(e.path);
        continue;
      }
      const std::string name = e.path.filename().native();
      if (!text::is_utf8(name) || !name.ends_with(".ron")) continue;
      if (!stems.contains(name.substr(0, name.size() - 4))) continue;
      std::string rel = text::utf8_lossy(e.path.lexically_relative(root).native());
      std::replace(rel.begin(), rel.end(), '\\', '/');
      found.push_back(std::move(rel));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void open_project(app::Editor& editor, fs::path project_root) {
  // Fresh start: no animator of the previous project survives.
  anim::reset_anim_runtime(editor.anim.runtime);
  editor.project.dir = std::move(project_root);
  editor.project.door_roots.clear();
  editor.project.door_roots.emplace_back(editor.project.dir);
  if (editor.app.data_dir) editor.project.door_roots.emplace_back(*editor.app.data_dir);
  editor.project.door_roots.emplace_back(user_path_root(editor.project.dir, editor.app.data_dir));
  forget_asset_warnings();
  render::reset_project_shaders(editor);
  const fs::path& root = editor.project.dir;

  scaffold_project(root);
  {
    std::ostringstream seeded;
    vexmora_input::seed_input_ron(root, seeded);
    if (!seeded.str().empty()) app::write_stderr(seeded.str());
  }

  // The entry scene, in a world of its own.
  ChosenScene chosen = choose_entry_scene(root);
  set_current_scene(editor, chosen.path);
  app::warn_unknown_keys(editor.app.console, project_file_name(chosen.path, root), std::move(chosen.unknown_keys));
  app::warn_unknown_words(editor.app.console, project_file_name(chosen.path, root), chosen.doc, chosen.path);
  editor.world.entities = vexmora_core::ecs::World{};
  vexmora_scene::instantiate_scene(chosen.doc, editor.world.entities);
  // The new scene's materials may name textures nothing has loaded.
  render::raise_material_revision(editor);
  for (const vexmora_scene::SceneReport& report : vexmora_scene::scene_link_reports(chosen.doc.nodes))
    app::console_log(editor.app.console, report.level, report.text);

  terrain::load_terrain_field(editor);
  load_tilesets(root, editor.project.tilesets, editor.project.unreadable_tilesets, editor.app.console);
  // Scripts read tile data and autotile through the same sets.
  *editor.script.tile_sets->borrow_mut() = editor.project.tilesets;
  world::load_map_assets(editor);
  world::adopt_scene_paint(editor);
  load_bake_caches(editor);

  take_in_project_settings(editor);

  // The keys the shell keeps for its own commands; scripts asking for them
  // are warned once.
  static constexpr std::pair<std::string_view, std::string_view> kReservedKeys[] = {
      {"f1", "Play / Stop"}, {"f2", "Pause"}, {"f3", "Step one tick (Shift+F3 steps back)"}};
  vexmora_script::set_reserved_keys(editor.script, kReservedKeys);
  std::vector<vx_ron::UnknownKey> unknown_input_keys;
  std::vector<vexmora_input::InputConsoleLine> input_lines =
      vexmora_input::load_input_bindings(*editor.script.input_actions->borrow_mut(), root, &unknown_input_keys);
  for (const vexmora_input::InputConsoleLine& line : input_lines)
    app::console_log(editor.app.console, line.error ? Level::Error : Level::Warning, line.text);
  // A misspelt key leaves its field at its default (an action without its
  // bindings): the author is told which key was skipped, and where.
  app::warn_unknown_keys(editor.app.console, "input.ron", std::move(unknown_input_keys));

  // A newly opened project starts from no style sheets.
  ui::open_ui_styles(editor);

  carry_legacy_post_processing(editor, chosen.doc);

  for (const std::string& copy : stray_scene_copies(root)) {
    const std::size_t slash = copy.rfind('/');
    const std::string name = slash == std::string::npos ? copy : copy.substr(slash + 1);
    app::console_log(editor.app.console, Level::Warning,
                     "\xE2\x9A\xA0 " + copy + " is shadowed by scenes/" + name + " " + std::string(kDash) +
                         " a version of Vexmora before v0.37.1 saved subfolder scenes to the project root, so "
                         "scenes/" +
                         name +
                         " probably holds edits you made and never saw. Compare the two; the root one is usually "
                         "the newer. Nothing has been moved.");
  }

  build_project_registries(editor);
}

}  // namespace vexmora_editor::project
