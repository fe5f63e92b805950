#pragma once
// The text keys of a node whose value is one of a few words: a word the
// reader does not know falls back to the key's default, and is pointed out
// to the maker once with its line and the words the key takes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_scene/scene.hpp"

namespace vexmora_scene {

/// A word one of the scene's text keys does not know.
struct UnknownWord {
  std::string key;
  std::string word;
  std::string_view accepted;  ///< the words the key takes, quoted, as the reference lists them
  std::string_view fallback;  ///< what the node does instead
  std::uint32_t line = 0;     ///< where the key stands in the file (1-based), 0 when not found
};

/// The unknown words of `doc`'s nodes, in node order, each key and word once;
/// `text` is the file the document was read from, searched for the lines.
std::vector<UnknownWord> unknown_words(const SceneDoc& doc, std::string_view text);

/// "lit_2d: Some(\"bogus\") is not a word this key knows — it takes …; …".
std::string unknown_word_text(const UnknownWord& word);

}  // namespace vexmora_scene
