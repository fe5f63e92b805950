#pragma once
// The RON reader: a cursor over the whole text of one document that keeps the
// read position, the extensions the document switched on, the remaining
// nesting budget and the first error met. Every value reader takes it
// positioned at the value (whitespace and comments before it are skipped),
// leaves it just after the value and answers false on failure; the error is
// then held by the reader and the whole read ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vx_ron/error.hpp"

namespace vx_ron {

/// Extensions a document may switch on with `#![enable(...)]`.
enum Extension : std::uint8_t {
  implicit_some = 1,            // an optional value may be written bare
  unwrap_newtypes = 2,          // a wrapper of one value may be written as that value
  unwrap_variant_newtypes = 4,  // a variant holding one record may list its entries directly
};

inline constexpr std::uint32_t kDefaultRecursionLimit = 128;

/// Spells a name for a message: in backquotes, with `r#` before a name that
/// only the raw identifier form can write.
std::string quoted_ident(std::string_view name);

struct Value;

class Reader {
 public:
  explicit Reader(std::string_view text, std::uint32_t recursion_limit = kDefaultRecursionLimit);

  // --- document level -----------------------------------------------------
  /// Reads the `#![enable(...)]` attributes at the very beginning.
  bool read_extensions();
  /// Requires that only whitespace and comments remain.
  bool expect_end();

  std::uint8_t extensions() const { return extensions_; }
  bool has(Extension e) const { return (extensions_ & e) != 0; }
  void set_extensions(std::uint8_t e) { extensions_ = e; }

  // --- errors -------------------------------------------------------------
  bool failed() const { return failed_; }
  /// The first error met, with its line and column.
  Error error() const;
  /// Records an error at the current position (the first one wins); always false.
  bool fail(ErrorKind kind, std::string message) { return fail_at(cur_, kind, std::move(message)); }
  bool fail_at(const char* where, ErrorKind kind, std::string message);
  /// Like `fail`, but reports "Unexpected end of RON" when the text has ended.
  bool fail_expected(ErrorKind kind, std::string message);
  /// An error that names things (missing or duplicate field, unknown variant,
  /// other record name, missing record opening, unknown extension); the message
  /// is built from the names.
  bool fail_named(const char* where, ErrorKind kind, std::string_view field, std::string_view name,
                  std::string_view found = {}, const std::string_view* expected = nullptr,
                  std::size_t expected_count = 0);
  /// Gives a field or unknown-variant error raised without a record, variant or
  /// enum name the name of the value being read.
  void attach_name(std::string_view name);
  /// "Expected <expected> but found <found> instead".
  bool fail_invalid_type(std::string_view expected, std::string_view found);

  // --- unknown keys --------------------------------------------------------
  /// Where the keys that match no field are noted (none: they are only skipped).
  void collect_unknown_keys(std::vector<UnknownKey>* into) { unknown_keys_ = into; }
  /// Notes the unknown key that stands at `at` in `record`, when asked to.
  void note_unknown_key(const char* at, std::string_view key, std::string_view record) {
    if (unknown_keys_) note_unknown_key_slow(at, key, record);
  }

  // --- position -----------------------------------------------------------
  std::size_t offset() const { return static_cast<std::size_t>(cur_ - begin_); }
  const char* cursor() const { return cur_; }
  /// Moves back to a position met earlier in this read (for lookahead).
  void reset_to(const char* at) { cur_ = at; }
  Position position() const { return position_of(cur_); }
  Position position_of(const char* at) const;
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

  // --- tokens -------------------------------------------------------------
  /// Skips whitespace, line comments and nested block comments.
  [[gnu::always_inline]] bool skip_ws() {
    // Most calls find a token right where they start, or after the one space
    // that follows a key's colon or an inline comma; longer blanks and
    // comments are skipped out of line.
    if (cur_ != end_) {
      if (static_cast<unsigned char>(*cur_) > ' ' && *cur_ != '/') return true;
      if (*cur_ == ' ' && end_ - cur_ > 1 && static_cast<unsigned char>(cur_[1]) > ' ' && cur_[1] != '/') {
        ++cur_;
        return true;
      }
    }
    return skip_blanks();
  }
  bool at_end() const { return cur_ == end_; }
  /// The next byte, or -1 at the end (does not skip whitespace).
  int peek() const { return cur_ == end_ ? -1 : static_cast<unsigned char>(*cur_); }
  /// Consumes `c` when it is the next byte.
  bool consume(char c) {
    if (cur_ != end_ && *cur_ == c) {
      ++cur_;
      return true;
    }
    return false;
  }
  /// Requires `c` next, else fails with `message` ("Unexpected end of RON" at the end).
  bool expect(char c, ErrorKind kind, const char* message) {
    if (consume(c)) return true;
    return expect_failed(kind, message);
  }

  /// True when an identifier (plain or raw) starts here.
  bool at_identifier() const;
  /// Reads one identifier; a raw identifier yields the name after `r#`.
  bool identifier(std::string_view& out);
  /// Consumes the identifier `word` when it stands here as a whole word.
  bool consume_word(std::string_view word);
  /// True when an identifier followed by a colon stands here (nothing consumed).
  bool at_struct_key() const;

  // --- unwrapped variant payloads -----------------------------------------
  /// Marks the next record or tuple as the one value of a variant under
  /// `unwrap_variant_newtypes`: its parentheses are the variant's, it carries
  /// no record name, and its field errors name the variant.
  void set_unwrapped(std::string_view variant_name) {
    unwrapped_ = true;
    unwrapped_name_ = variant_name;
  }
  /// Clears the mark, telling whether it was set (and the variant's name).
  bool take_unwrapped(std::string_view& variant_name) {
    if (!unwrapped_) return false;
    unwrapped_ = false;
    variant_name = unwrapped_name_;
    return true;
  }

  // --- nesting budget -----------------------------------------------------
  bool enter() {
    if (budget_ == 0) return fail_recursion();
    --budget_;
    return true;
  }
  void leave() { ++budget_; }

  // --- values -------------------------------------------------------------
  bool read_bool(bool& out);
  bool read_f32(float& out);
  bool read_f64(double& out);
  /// A tuple of `n` plain decimals in its usual forms, "(1.5,-2.0,0.25)" or
  /// "(1.5, -2.0, 0.25)", read in one go. False, with nothing read and no
  /// error, for anything else: the caller then reads it element by element.
  bool read_plain_number_tuple(float* out, std::size_t n);
  bool read_plain_number_tuple(double* out, std::size_t n);
  /// An unsigned integer no larger than `max`.
  bool read_unsigned(std::uint64_t& out, std::uint64_t max);
  /// A signed integer within [min, max].
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max);
  bool read_string(std::string& out);
  /// A character literal in single quotes (one Unicode scalar value, escapes
  /// as in strings); anything else is "Expected char".
  bool read_char(char32_t& out);
  /// Reads and drops any well-formed value.
  bool skip_value();
  /// Reads any well-formed value into a value tree (for untagged forms).
  bool read_value(Value& out);

  // --- records (for hand-written readers) -----------------------------------
  /// Optional record name (must be `name` when given) and the opening parenthesis.
  bool begin_struct(std::string_view name);
  /// Next key of a record: true with `key` set, or true with `done` set after the
  /// closing parenthesis. `had_entry` tracks the comma rule between calls.
  bool next_key(std::string_view& key, bool& done, bool& had_entry, bool& had_comma);
  /// The colon after a key.
  bool expect_colon() { return skip_ws() && expect(':', ErrorKind::ExpectedColon, "Expected colon"); }
  /// After a value: whitespace and an optional comma.
  bool after_value(bool& had_comma) {
    if (!skip_ws()) return false;
    had_comma = consume(',');
    return !had_comma || skip_ws();
  }

 private:
  bool skip_blanks();
  bool skip_ws_slow();
  void note_unknown_key_slow(const char* at, std::string_view key, std::string_view record);
  bool expect_failed(ErrorKind kind, const char* message);
  bool fail_recursion();
  bool read_escape(std::string& out);
  bool any_value(Value* out);
  bool paren_body(Value* out);
  bool read_number_run(const char*& start, const char*& stop);

  const char* begin_;
  const char* cur_;
  const char* end_;
  std::uint32_t budget_;
  std::uint8_t extensions_ = 0;
  bool failed_ = false;
  bool unwrapped_ = false;
  std::string_view unwrapped_name_;
  ErrorKind kind_ = ErrorKind::Message;
  const char* err_at_ = nullptr;
  std::string message_;
  Error names_;  // the names of a named error
  std::string scratch_;  // strings of skipped values
  std::vector<UnknownKey>* unknown_keys_ = nullptr;
};

}  // namespace vx_ron
