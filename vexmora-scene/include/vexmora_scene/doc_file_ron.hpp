#pragma once
// Parsing a document file's text into its top-level record, for the sources
// of the document readers (include only from .cpp files: it brings in the
// RON codec).
//
// The text is read with no extensions switched on (the document may switch
// them on itself) and a nesting limit of 128; the top-level record may carry
// its own record name; only white space and comments may follow it.
#include <expected>
#include <filesystem>
#include <string_view>

#include "vexmora_scene/doc_file.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

/// The nesting limit of every document file.
inline constexpr std::uint32_t kDocNestingLimit = 128;

/// Reads `text`, already known to be UTF-8, as one record of type T.
template <class T>
std::expected<T, DocReadError> parse_doc_text(std::string_view text) {
  auto value = vx_ron::from_str<T>(text, vx_ron::ReadOptions{kDocNestingLimit, 0});
  if (!value) return std::unexpected(DocReadError::from_ron(std::move(value.error())));
  return std::move(*value);
}

/// Checks that `bytes` are UTF-8, then reads them as one record of type T.
template <class T>
std::expected<T, DocReadError> parse_doc_bytes(std::string_view bytes) {
  if (auto ok = check_doc_bytes(bytes); !ok) return std::unexpected(std::move(ok.error()));
  return parse_doc_text<T>(bytes);
}

/// Reads the whole file at `path`, checks that it is UTF-8 and reads it as one
/// record of type T.
template <class T>
std::expected<T, DocReadError> read_doc_file(const std::filesystem::path& path) {
  auto text = read_doc_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_doc_text<T>(*text);
}

}  // namespace vexmora_scene
