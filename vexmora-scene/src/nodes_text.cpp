/*
 * Reads and writes lists of nodes as text, and supplies the built-in starter scene. A file goes
 * from `read_nodes_text` to `read_nodes_bytes`, which checks the encoding and blanks an optional
 * header, and then to `read_node_list_text`, which parses. `write_node_list` goes the other way
 * under the same nesting limit. Failures come back as values with a message; only a starter scene
 * that does not parse panics.
 */
#include "vexmora_scene/nodes_text.hpp"

#include "vexmora_core/panic.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_scene {

namespace {

namespace text = vexmora_core::text;

// `s` without its leading Unicode white space.
std::string_view skip_white_space(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size()) {
    const text::DecodedChar c = text::decode_utf8(s, p);
    // Stops at a malformed sequence as at any ordinary character, leaving it in the result.
    // Otherwise the step is the character's full byte length, so a three-byte space moves `p` by
    // 3.
    if (!c.valid || !text::is_white_space(c.code_point)) break;
    p += c.length;
  }
  return s.substr(p);
}

// The starter scene. Values stand as written: the crate's rotation is kept
// unnormalised, and every field not named takes its default.
constexpr std::string_view kDefaultScene = R"(SceneDoc(
    name: "first",
    lighting: (
        direction: (0.35, 0.85, 0.4),
        color: (1.0, 0.97, 0.9),
        ambient: (0.16, 0.17, 0.21),
        intensity: 1.0,
        fog: true,
        fog_color: (0.63, 0.68, 0.78),
        fog_start: 45.0,
        fog_end: 220.0,
        fog_dither: true,
        fog_dither_strength: 0.4,
    ),
    nodes: [
        (
            name: "Gravity",
            transform: (
                translation: (0.0, 0.0, 0.0),
                rotation: (0.0, 0.0, 0.0, 1.0),
                scale: (1.0, 1.0, 1.0),
            ),
            matter: GravityVolume(radial: false, strength: 9.81, radius: 80.0),
            scripts: [],
        ),
        (
            name: "crate",
            transform: (
                translation: (-1.6, 2.2, 0.3),
                rotation: (0.0, 0.13, 0.0, 0.99),
                scale: (1.0, 1.0, 1.0),
            ),
            matter: Primitive(shape: Cube, color: (0.85, 0.55, 0.35)),
            scripts: [],
            rigidbody: Some((boxed: true, half_extents: (0.5, 0.5, 0.5))),
        ),
        (
            name: "ball",
            transform: (
                translation: (1.4, 3.2, -0.4),
                rotation: (0.0, 0.0, 0.0, 1.0),
                scale: (1.0, 1.0, 1.0),
            ),
            matter: Primitive(shape: Sphere, color: (0.4, 0.7, 0.95)),
            scripts: [],
            rigidbody: Some((radius: 0.5, restitution: 0.45)),
        ),
        (
            name: "capsule",
            transform: (
                translation: (0.3, 4.4, -1.4),
                rotation: (0.0, 0.0, 0.0, 1.0),
                scale: (1.0, 1.0, 1.0),
            ),
            matter: Primitive(shape: Capsule, color: (0.65, 0.85, 0.5)),
            scripts: [],
            rigidbody: Some((capsule: true, radius: 0.5, height: 2.0)),
        ),
    ],
)
)";

}  // namespace

// `display` is only a label put in front of error messages; no file is opened here.
std::expected<std::vector<NodeDoc>, std::string> read_nodes_bytes(std::string_view display,
                                                                  std::string_view bytes,
                                                                  std::vector<ron::UnknownKey>* unknown) {
  // Checked before anything else, so that the steps below work on well-formed UTF-8.
  if (!text::is_utf8(bytes)) return std::unexpected(std::string(display) + ": " + text::utf8_error_text(bytes));
  std::string_view rest = skip_white_space(bytes);
  // The header is optional, and white space is skipped on both sides of it. Without a header,
  // `rest` simply starts at the first character that is not white space.
  if (rest.starts_with(kNodesHeader)) rest = skip_white_space(rest.substr(kNodesHeader.size()));
  // What was dropped is blanked rather than cut (line breaks kept), so that
  // an error's line and column point into the file as the user sees it.
  const std::size_t dropped = bytes.size() - rest.size();
  // Declared outside the branch because `input` may point into it until parsing is done. When
  // nothing was dropped it stays empty and the original bytes are parsed without a copy.
  std::string blanked;
  std::string_view input = bytes;
  if (dropped > 0) {
    blanked.assign(bytes);
    for (std::size_t i = 0; i < dropped; ++i)
      if (blanked[i] != '\n') blanked[i] = ' ';
    input = blanked;
  }
  auto nodes = read_node_list_text(input, unknown);
  if (!nodes) {
    const ron::Error& e = nodes.error();
    const std::string detail =
        e.position.line == 0 && e.position.column == 0 ? e.message : e.to_string();
    return std::unexpected(std::string(display) + ": not a prefab (" + detail + ")");
  }
  return std::move(*nodes);
}

vexmora_core::Result<std::string> write_node_list(std::span<const NodeDoc> nodes) {
  // Compact output: no line breaks for layout, no struct names, and optional values keep their
  // explicit `Some`. The nesting limit equals the reader's, so a list is not written deeper than
  // it can be read back.
  ron::Writer w(ron::WriterConfig{.pretty = false, .struct_names = false, .implicit_some = false,
                                  .recursion_limit = kNodeListNesting});
  // Room for a typical node up front, so that a long list is not copied
  // over and over as it grows.
  w.output().reserve(2 + nodes.size() * 384);
  w.begin_list();
  for (const NodeDoc& node : nodes) {
    w.element();
    ron::write(w, node);
  }
  w.end_list();
  // One check after the loop is enough, as the writer remembers a failure. Partial text is never
  // returned.
  if (w.failed())
    return vexmora_core::fail("the node list nests deeper than " + std::to_string(kNodeListNesting) +
                              " levels and was not written");
  return w.take();
}

ron::Result<std::vector<NodeDoc>> read_node_list_text(std::string_view text, std::vector<ron::UnknownKey>* unknown) {
  return ron::from_str<std::vector<NodeDoc>>(
      text, ron::ReadOptions{.recursion_limit = kNodeListNesting, .extensions = 0, .unknown_keys = unknown});
}

std::expected<std::vector<NodeDoc>, std::string> read_nodes_text(const std::filesystem::path& path,
                                                                 std::vector<ron::UnknownKey>* unknown) {
  // A failed read reports the path and the reason; the parser is not reached.
  auto read = text::read_text_file(path);
  if (!read) {
    return std::unexpected(path.string() + ": " + read.error().message);
  }
  return read_nodes_bytes(path.string(), *read, unknown);
}

// Parses the template afresh on each call, so every caller gets a document of its own to change.
SceneDoc default_scene_doc() {
  auto doc = read_scene_text(kDefaultScene);
  if (!doc) vexmora_core::panic("default scene template");
  return std::move(*doc);
}

}  // namespace vexmora_scene
