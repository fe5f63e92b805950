#pragma once
// A scene document: one RON file in the project's `scenes` folder holding the
// scene's name, its lighting and its nodes in file order. The readers prepare
// the text (older files wrote a terrain node's kind as a bare `Terrain`) and
// read it whole; the first error ends the read and no partial scene is kept.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/lighting.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/scene_error.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

struct SceneDoc {
  std::string name;
  /// A scene without a lighting record gets the lighting defaults.
  LightDoc lighting = default_render_settings();
  std::vector<NodeDoc> nodes;  // file order; positional parent links count in it from 0
  bool operator==(const SceneDoc&) const = default;
};

constexpr auto ron_record(ron::Tag<SceneDoc>) {
  using R = SceneDoc;
  return ron::record<R>("SceneDoc", keys::kSceneDoc, ron::field<&R::name>(), ron::field<&R::lighting>(),
                        ron::field<&R::nodes>());
}

/// Rewrites every `matter:` followed by optional whitespace and the word
/// `Terrain` without an opening parenthesis right after it into
/// `Terrain(id: 0)`; the rest of the text is copied unchanged. The match is
/// purely textual (strings and comments included).
std::string rewrite_bare_terrain(std::string_view text);

/// Reads a scene's text: the rewrite above, then the `SceneDoc` record
/// (optional record name), then nothing but whitespace and comments. A
/// reading error is `Parse` with its position in the rewritten text.
///
/// With `unknown`, the keys that match no field are noted there (they are
/// skipped either way).
std::expected<SceneDoc, DocFileError> read_scene_text(std::string_view text,
                                                      std::vector<vx_ron::UnknownKey>* unknown = nullptr);

/// Reads a scene file: `Io` when it cannot be read or is not UTF-8, else what
/// `read_scene_text` gives for its text.
std::expected<SceneDoc, DocFileError> parse_scene(const std::filesystem::path& path,
                                                  std::vector<vx_ron::UnknownKey>* unknown = nullptr);

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in scene.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::SceneDoc);
