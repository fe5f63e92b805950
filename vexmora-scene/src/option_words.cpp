/*
 * Finds option words in a scene that their keys do not recognise and describes each one for the
 * user. `unknown_words` goes through the parsed nodes, then searches the source text for a line
 * number, since the parsed document holds only the word. `unknown_word_text` turns one finding
 * into a sentence.
 */
#include "vexmora_scene/option_words.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "vexmora_core/options.hpp"

namespace vexmora_scene {

namespace opt = vexmora_core::options;

namespace {

// The line of the first `key` in `text` whose line also holds the quoted word.
std::uint32_t line_of(std::string_view text, std::string_view key, std::string_view word) {
  // The quotes make the match exact: `on` is not found inside `"only"`.
  const std::string quoted = "\"" + std::string(word) + "\"";
  std::uint32_t line = 1;
  // `end` is the text's size on the last line, so `start` then passes the size and the loop ends.
  // Lines count from 1; 0 means no line holds both key and word.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view here = text.substr(start, end - start);
    const std::size_t at = here.find(key);
    // Looks for the word only from the key onwards.
    if (at != std::string_view::npos && here.find(quoted, at) != std::string_view::npos) return line;
    start = end + 1;
    ++line;
  }
  return 0;
}

}  // namespace

std::vector<UnknownWord> unknown_words(const SceneDoc& doc, std::string_view text) {
  std::vector<UnknownWord> out;
  auto note = [&](std::string_view key, const std::string& word, std::string_view accepted,
                  std::string_view fallback) {
    // Each pair of key and word is reported once, however many nodes use it, with the line of its
    // first match.
    for (const UnknownWord& w : out)
      if (w.key == key && w.word == word) return;
    out.push_back({std::string(key), word, accepted, fallback, line_of(text, key, word)});
  };
  for (const NodeDoc& node : doc.nodes) {
    const NodeExtrasDoc& x = *node.extras;
    if (x.lit_2d && opt::parse_flat_mode(*x.lit_2d) == opt::kFlatNone)
      note("lit_2d", *x.lit_2d, "\"auto\", \"2d\" (also \"flat\", \"yes\"), \"3d\" (also \"no\")",
           "the node is lit as with \"auto\"");
    if (x.shadow_2d && opt::parse_auto_bool(*x.shadow_2d) == opt::kAutoBoolNone)
      note("shadow_2d", *x.shadow_2d, "\"auto\", \"on\" (also \"yes\", \"true\"), \"off\" (also \"no\", \"false\")",
           "the node keeps its default shadow");
    // A blank sort mode is not reported.
    if (x.sort_mode && !opt::is_axis_y(*x.sort_mode) && !opt::trim_white_space(*x.sort_mode).empty())
      note("sort_mode", *x.sort_mode, "\"y\"", "the node sorts by its order alone");
  }
  return out;
}

std::string unknown_word_text(const UnknownWord& word) {
  return word.key + ": Some(\"" + word.word + "\") is not a word this key knows \u2014 it takes " +
         std::string(word.accepted) + "; " + std::string(word.fallback);
}

}  // namespace vexmora_scene
