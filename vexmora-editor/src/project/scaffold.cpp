/*
 * Fills a project folder with its starter folders, materials, scripts, shaders, an effect and the
 * support files for a script editor. Starter content is written only where nothing stands yet, so
 * edited files survive a repeated run and deleted ones generally come back. The API description
 * and the scene key reference are rewritten on each run, while the Lua configuration is replaced
 * only when it is absent or still equals a text that an earlier version generated. File writes go
 * through small helpers that drop the result, so one failed write does not stop the steps after
 * it.
 */
#include "project/scaffold.hpp"

#include <array>
#include <fstream>
#include <span>
#include <vector>

#include "project/starter_texts.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene_key_reference.hpp"
#include "vexmora_script/api_description.hpp"
#include "vexmora_core/door.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;

namespace {

// Nothing there, as the door resolves the path beneath the project: a
// starter file is never written over anything, nor through a link out.
bool missing(const fs::path& p) {
  return vexmora_core::door::kind_of(p) == vexmora_core::door::Kind::Missing;
}

// Made through the file door: a starter folder of a project whose folder is
// a link out (shaders/, .vexmora/) is not made outside.
bool make_folder(const fs::path& p) {
  // A false here is not yet a failure: the second look accepts a folder that stands there anyway.
  // Callers can therefore read true as "the folder exists now", whoever made it.
  if (vexmora_core::door::make_folders(p)) return true;
  return vexmora_core::door::kind_of(p) == vexmora_core::door::Kind::Folder;
}

// The outcome is dropped on purpose of the signature: nothing is returned, so a caller cannot tell
// a failed write from a finished one and must not build on the file being there.
void write_whole(const fs::path& p, std::string_view bytes) {
  (void)vexmora_core::door::write_file(p, bytes, false);
}

// The global names scripts may use without declaring them, in the order the
// configuration lists them.
constexpr std::array<std::string_view, 54> kGlobals = {
    "node",          "params",          "time",           "dt",
    "defaults",      "start",           "update",         "fixedUpdate",
    "lateUpdate",    "log",             "input",          "camera",
    "raycast",       "gizmo",           "find",           "findAll",
    "findScript",    "findScriptInScene", "findScripts",  "findTagged",
    "access",        "caption",         "vec2",           "vec3",
    "distance",      "onCollisionEnter", "onCollisionStay", "onCollisionExit",
    "onTriggerEnter", "onTriggerStay",  "onTriggerExit",  "assets",
    "spawn",         "createNode",      "destroy",        "spawnEffect",
    "draw",          "scene",           "terrain",        "rng",
    "save",          "after",           "every",          "tween",
    "space",         "audio",           "net",            "synced",
    "replicated",    "onRpc",           "onData",         "onDestroy",
    "snapshot",      "restore"};

// The names each later version of the configuration added: the entry at i
// arrived with version i + 2 (the last entry with the current one).
const std::vector<std::vector<std::string_view>>& names_added() {
  // A new version appends an entry here and puts the same names into kGlobals. The bound of 10 in
  // luarc_version_text and in refresh_luarc has to grow with it, or files of the version just
  // superseded are no longer recognised. The ten entries now stand for versions 2 to 11.
  static const std::vector<std::vector<std::string_view>> added = {
      {"fixedUpdate", "lateUpdate", "net", "synced", "replicated", "onRpc"},
      {"findScripts"},
      {"audio"},
      {"terrain"},
      {"rng"},
      {"save"},
      {"after", "every", "tween"},
      {"space"},
      {"camera", "snapshot", "restore"},
      {"onData", "onDestroy"},
  };
  return added;
}

// Builds the whole configuration text around the given names, which go between quotes unescaped
// and so must be plain identifiers. The layout is shared by the current text and those of the
// earlier versions, and refresh_luarc compares byte for byte: changing even a space here makes
// files already written look edited by the user, and they would no longer be brought up to date.
std::string luarc_with(std::span<const std::string_view> names) {
  std::string out = "{\n  \"runtime.version\": \"Lua 5.1\",\n  \"workspace.library\": [\".vexmora/library\"],\n"
                    "  \"diagnostics.globals\": [";
  // The separator goes before every name but the first, so "node" and "dt" give ["node", "dt"] and
  // an empty list gives [].
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  out += "]\n}\n";
  return out;
}

// The name becomes the file name without ".ron"; the color is the one value that differs from the
// default material.
struct DefaultMaterial {
  std::string_view name;
  std::array<float, 3> color;
};
constexpr std::array<DefaultMaterial, 5> kDefaultMaterials = {{
    {"white", {1.0f, 1.0f, 1.0f}},
    {"orange", {0.9f, 0.45f, 0.35f}},
    {"blue", {0.4f, 0.7f, 0.95f}},
    {"green", {0.5f, 0.85f, 0.45f}},
    {"gray", {0.6f, 0.6f, 0.62f}},
}};

// The line ends are already CR LF in this text, so it must be written as it is. Passed through
// with_crlf, each "\r\n" would become "\r\r\n".
constexpr std::string_view kMoveMarker =
    "(\r\n"
    "    name: \"MoveMarker\",\r\n"
    "    lifetime: 0.55,\r\n"
    "    playback: OneShot,\r\n"
    "    end: Destroy,\r\n"
    "    seed: 7,\r\n"
    "    tracks: [\r\n"
    "        (\r\n"
    "            name: \"Ring\",\r\n"
    "            render: Billboard(\r\n"
    "                texture: None,\r\n"
    "            ),\r\n"
    "            blend: Additive,\r\n"
    "            space: Local,\r\n"
    "            clips: [\r\n"
    "                (\r\n"
    "                    start: 0.0,\r\n"
    "                    end: 0.55,\r\n"
    "                    emit: Some(Burst(\r\n"
    "                        count: 18,\r\n"
    "                        count_jitter: 0.0,\r\n"
    "                        pulses: 1,\r\n"
    "                        interval: 0.1,\r\n"
    "                        interval_jitter: 0.0,\r\n"
    "                    )),\r\n"
    "                ),\r\n"
    "            ],\r\n"
    "            automation: [],\r\n"
    "            shape: Sphere(\r\n"
    "                radius: 0.35,\r\n"
    "                shell: true,\r\n"
    "            ),\r\n"
    "            velocity: Range(Vec3((-1.2, 1.0, -1.2)), Vec3((1.2, 2.6, 1.2))),\r\n"
    "            size: Curve((\r\n"
    "                keys: [\r\n"
    "                    (\r\n"
    "                        t: 0.0,\r\n"
    "                        v: F32(0.22),\r\n"
    "                        interp: Linear,\r\n"
    "                        in_tan: 0.0,\r\n"
    "                        out_tan: 0.0,\r\n"
    "                    ),\r\n"
    "                    (\r\n"
    "                        t: 1.0,\r\n"
    "                        v: F32(0.0),\r\n"
    "                        interp: Linear,\r\n"
    "                        in_tan: 0.0,\r\n"
    "                        out_tan: 0.0,\r\n"
    "                    ),\r\n"
    "                ],\r\n"
    "                extrapolate: Clamp,\r\n"
    "            )),\r\n"
    "            rotation: Const(Vec3((0.0, 0.0, 0.0))),\r\n"
    "            angular_velocity: Const(Vec3((0.0, 0.0, 0.0))),\r\n"
    "            color: Curve((\r\n"
    "                keys: [\r\n"
    "                    (\r\n"
    "                        t: 0.0,\r\n"
    "                        v: Rgba((0.6, 1.0, 0.7, 1.0)),\r\n"
    "                        interp: Linear,\r\n"
    "                        in_tan: 0.0,\r\n"
    "                        out_tan: 0.0,\r\n"
    "                    ),\r\n"
    "                    (\r\n"
    "                        t: 1.0,\r\n"
    "                        v: Rgba((0.2, 0.9, 0.45, 0.0)),\r\n"
    "                        interp: Linear,\r\n"
    "                        in_tan: 0.0,\r\n"
    "                        out_tan: 0.0,\r\n"
    "                    ),\r\n"
    "                ],\r\n"
    "                extrapolate: Clamp,\r\n"
    "            )),\r\n"
    "            gravity: 1.2,\r\n"
    "            drag: 1.5,\r\n"
    "        ),\r\n"
    "    ],\r\n"
    ")\r\n";

// The scripts ship with LF line ends and are written with CR LF.
std::string with_crlf(std::string_view text) {
  std::string out;
  // Leaves room for one added character per 16: a text of 1600 bytes can take 100 line ends before
  // the string has to grow.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each file is decided by itself, so a folder with one file deleted gets just that one back. An
// existing file is skipped without comparing its text, which means a newer starter text does not
// reach projects that hold the older one.
void write_missing(const fs::path& folder, std::span<const StarterText> files, bool crlf) {
  for (const StarterText& f : files) {
    const fs::path path = folder / f.file;
    if (!missing(path)) continue;
    if (crlf)
      write_whole(path, with_crlf(f.text));
    else
      write_whole(path, f.text);
  }
}

void seed_scripts(const fs::path& root, bool example_scripts) {
  const fs::path scripts = root / "scripts";
  make_folder(scripts);
  // The order of the list matters, and it must hold at least one script, since first(1) on an
  // empty span is undefined.
  const auto all = starter_scripts();
  // The fly camera comes first and is the one script every project gets.
  write_missing(scripts, example_scripts ? all : all.first(1), true);
}

// A project whose examples folder still exists gets deleted examples back;
// one whose folder is gone while the marker stays had them removed on
// purpose and is left alone.
void seed_example_shaders(const fs::path& root) {
  const fs::path examples = root / "shaders" / "examples";
  const fs::path marker = root / ".vexmora" / "examples_seeded";
  bool seed = !missing(examples);
  // With neither folder nor marker present the folder is made here, and if that fails no file is
  // tried.
  if (!seed && missing(marker)) seed = make_folder(examples);
  if (!seed) return;
  write_missing(examples, example_shaders(), false);
  // The marker is empty because only its presence is asked about. It comes after the files and is
  // written at each seeding, which also gives it to projects that had the folder but no marker.
  if (make_folder(root / ".vexmora")) write_whole(marker, "");
}

void seed_ui_example_shaders(const fs::path& root) {
  const fs::path ui = root / "shaders" / "examples" / "ui";
  if (make_folder(ui)) write_missing(ui, ui_example_shaders(), false);
}

void refresh_luarc(const fs::path& root) {
  const fs::path path = root / ".luarc.json";
  auto text = vexmora_core::text::read_text_file(path);  // fails on a missing file or bytes that are not UTF-8
  bool write = !text;
  // A match with any earlier generated text means the user has not touched the file, so it may be
  // replaced. An edited file matches none and stays, and so does one that is already current. The
  // test of write comes first in the condition because text holds a value only while write is
  // false.
  for (int version = 1; !write && version <= 10; ++version) write = *text == luarc_version_text(version);
  if (write) write_whole(path, luarc_text());
}

}  // namespace

std::string_view luarc_text() {
  // Built at the first call and kept for the rest of the run, so the returned view stays valid.
  static const std::string text = luarc_with(kGlobals);
  return text;
}

// Recreates the text an earlier version wrote by leaving out the names that came later, keeping
// the order of kGlobals. Version 1 gives 34 of the 54 names and version 10 gives 52; a number
// outside 1 to 10 gives the current text.
std::string luarc_version_text(int version) {
  if (version < 1 || version > 10) return std::string(luarc_text());
  std::vector<std::string_view> names;
  const auto& added = names_added();
  for (std::string_view name : kGlobals) {
    bool later = false;
    // The entry at version - 1 is the first one newer than the requested version. For version 10
    // the walk starts at index 9 and drops just onData and onDestroy; for version 1 it starts at 0
    // and drops the names of all ten entries.
    for (std::size_t i = static_cast<std::size_t>(version) - 1; i < added.size() && !later; ++i)
      for (std::string_view a : added[i]) later = later || a == name;
    if (!later) names.push_back(name);
  }
  return luarc_with(names);
}

std::string_view move_marker_text() { return kMoveMarker; }

void scaffold_project(const fs::path& root) {
  const bool example_scripts = vexmora_scene::load_project_config(root / "project.ron").example_scripts;

  for (const char* folder : {"scenes", "textures", "models", "materials", "audio", "scripts"}) make_folder(root / folder);

  const fs::path materials = root / "materials";
  for (const DefaultMaterial& m : kDefaultMaterials) {
    // An existing material of this name is kept whatever its content, so a recolored "orange" is
    // not reset.
    if (!missing(materials / (std::string(m.name) + ".ron"))) continue;
    vexmora_scene::MaterialDoc doc = vexmora_scene::default_material();
    doc.color = m.color;
    (void)vexmora_scene::write_material_doc(materials, m.name, doc);
  }

  seed_scripts(root, example_scripts);
  seed_example_shaders(root);

  const fs::path vfx = root / "vfx";
  // The folder is made even when the effect is already there; the effect itself is written only
  // when missing, so a changed marker effect is kept.
  if (make_folder(vfx) && missing(vfx / "MoveMarker.vfx.ron")) write_whole(vfx / "MoveMarker.vfx.ron", kMoveMarker);

  seed_ui_example_shaders(root);

  // The description of the script API is this build's, so it replaces
  // whatever an earlier engine (or the user) left there.
  const fs::path library = root / ".vexmora" / "library";
  make_folder(library);
  write_whole(library / "vexmora.lua", vexmora_script::api_description());
  // Beside it, and as often, the keys a scene file's nodes take.
  write_whole(library / vexmora_scene::kSceneKeyReferenceFile, vexmora_scene::scene_key_reference());

  refresh_luarc(root);
}

}  // namespace vexmora_editor::project
