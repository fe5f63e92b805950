// Keys that match no field: noted while reading, and put in words for the
// author of the document.
#include <algorithm>
#include <cctype>

#include "vx_ron/reader.hpp"

namespace vx_ron {

namespace {

// "PointLight" as "a point light", "Action" as "an action", "NodeDoc" as
// "a node": the record's name split at its capitals, a "Doc" at its end
// dropped.
std::string record_in_words(std::string_view name) {
  if (name.size() > 3 && name.ends_with("Doc")) name.remove_suffix(3);
  std::string words;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool upper = std::isupper(c) != 0;
    if (upper && i > 0 && !std::isupper(static_cast<unsigned char>(name[i - 1]))) words += ' ';
    words += static_cast<char>(std::tolower(c));
  }
  if (words.empty()) return "a record";
  // A "u" is read as "you" in the records' names (a ui layer, a uv).
  const bool vowel = std::string_view("aeio").find(words.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + words;
}

}  // namespace

void Reader::note_unknown_key_slow(const char* at, std::string_view key, std::string_view record) {
  unknown_keys_->push_back(UnknownKey{std::string(key), std::string(record), position_of(at).line});
}

std::string unknown_key_text(const UnknownKey& unknown) {
  return "unknown key " + quoted_ident(unknown.key) + " in " + record_in_words(unknown.record) + " \u2014 skipped";
}

std::vector<UnknownKey> first_of_each(std::vector<UnknownKey> keys) {
  std::vector<UnknownKey> out;
  for (UnknownKey& k : keys) {
    const bool seen = std::any_of(out.begin(), out.end(), [&](const UnknownKey& o) {
      return o.key == k.key && o.record == k.record;
    });
    if (!seen) out.push_back(std::move(k));
  }
  return out;
}

}  // namespace vx_ron
