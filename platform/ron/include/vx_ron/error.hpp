#pragma once
// Reading errors of RON documents: a kind, the message text and the position
// where reading stopped (line and byte column, both from 1).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vx_ron {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

enum class ErrorKind : std::uint8_t {
  Eof,
  ExpectedArray,
  ExpectedArrayEnd,
  ExpectedMap,
  ExpectedMapEnd,
  ExpectedAttribute,
  ExpectedAttributeEnd,
  NoSuchExtension,
  ExpectedBoolean,
  ExpectedComma,
  ExpectedChar,
  ExpectedFloat,
  FloatUnderscore,
  ExpectedInteger,
  IntegerOutOfBounds,
  UnderscoreAtBeginning,
  ExpectedOption,
  ExpectedOptionEnd,
  ExpectedClosingParen,
  ExpectedColon,
  ExpectedDifferentStructName,
  ExpectedStructOpening,
  ExpectedOpeningParen,
  ExpectedUnit,
  ExpectedString,
  ExpectedStringEnd,
  ExpectedIdentifier,
  InvalidEscape,
  InvalidUtf8,
  UnclosedBlockComment,
  UnexpectedByte,
  TrailingCharacters,
  InvalidLength,
  InvalidValueForType,
  NoSuchEnumVariant,
  MissingStructField,
  DuplicateStructField,
  SuggestRawIdentifier,
  ExceededRecursionLimit,
  Message,  // an error raised by a hand-written reader with its own text
};

struct Error {
  ErrorKind kind = ErrorKind::Message;
  std::string message;
  Position position;
  // The names involved, where the kind has them:
  std::string field;                  // missing or duplicate field: its key
  std::string name;                   // the record, variant or enum; the expected record name
  std::string found;                  // the name found: unknown variant, other record name, unknown extension
  std::vector<std::string> expected;  // unknown variant: the accepted names in declaration order

  /// "line:column: message", the form every caller shows.
  std::string to_string() const;
  /// The project-wide error carrying the same text as `to_string`.
  vexmora_core::Error to_core() const { return vexmora_core::Error{to_string()}; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// A key that matched no field of its record. Unknown keys are skipped, not
/// errors; a reader asked to collect them (`ReadOptions::unknown_keys`)
/// notes each one so the caller can tell the author about it.
struct UnknownKey {
  std::string key;
  std::string record;  // the record's name, or the variant's for its named fields
  std::uint32_t line = 0;
  bool operator==(const UnknownKey&) const = default;
};

/// "unknown key `bindngs` in an action — skipped": the key and the record
/// it stood in, in words ("Action" is "an action", "PointLight" "a point
/// light", a trailing "Doc" dropped).
std::string unknown_key_text(const UnknownKey& unknown);
/// The first of each key of each record, in the order met: a document that
/// repeats a misspelling in every node is told about it once.
std::vector<UnknownKey> first_of_each(std::vector<UnknownKey> keys);

}  // namespace vx_ron
