#pragma once
// Text services shared by every module: the one UTF-8 decoder (validation,
// code points, lossy conversion), Unicode white space, ASCII case folding and
// the whole-file read that yields UTF-8 text.
//
// Well-formed UTF-8 is the shortest encoding of a code point up to U+10FFFF
// that is not a surrogate: overlong forms, surrogates (U+D800..U+DFFF),
// values past U+10FFFF, stray continuation bytes and cut-off sequences are
// all ill-formed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"

namespace vexmora_core::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

/// One step of decoding.
struct DecodedChar {
  /// The code point; U+FFFD when the bytes are ill-formed.
  char32_t code_point = kReplacementCharacter;
  /// Bytes taken: 1..4 for a well-formed sequence. For an ill-formed one, the
  /// maximal subpart (1..3 bytes): the longest start of a well-formed
  /// sequence found there, at least one byte. One U+FFFD stands for it.
  std::uint8_t length = 0;
  bool valid = false;
  /// Ill-formed only because the text ends inside the sequence.
  bool truncated = false;
};

/// Decodes the sequence starting at `text[pos]`; `pos` must lie inside `text`.
DecodedChar decode_utf8(std::string_view text, std::size_t pos);

/// The number of leading bytes of `text` that are well-formed UTF-8: the index
/// of the first ill-formed sequence, or `text.size()`.
std::size_t utf8_valid_prefix(std::string_view text);

/// True when the whole of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

namespace detail {
// Whether the first and last words of two texts of length n (from one to two
// words long) are the same, which covers every byte.
template <class Word>
[[gnu::always_inline]] inline bool same_end_words(const char* x, const char* y, std::size_t n) noexcept {
  Word p, q, r, s;
  std::memcpy(&p, x, sizeof(Word));
  std::memcpy(&q, y, sizeof(Word));
  std::memcpy(&r, x + n - sizeof(Word), sizeof(Word));
  std::memcpy(&s, y + n - sizeof(Word), sizeof(Word));
  return ((p ^ q) | (r ^ s)) == 0;
}
}  // namespace detail

/// Whether two texts are the same bytes. Inline, and without a library call
/// for texts of up to 16 bytes: the keys, names and labels a UI compares on
/// every element of a tree rebuilt each frame are that short.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return detail::same_end_words<std::uint64_t>(x, y, n);
  if (n >= 4) return detail::same_end_words<std::uint32_t>(x, y, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

/// `bytes` as UTF-8 text: each maximal ill-formed subpart becomes one U+FFFD
/// (the Unicode practice), everything else is kept.
std::string utf8_lossy(std::string_view bytes);

/// Why `text` is not UTF-8: "invalid utf-8 sequence of N bytes from index I"
/// or, when the text ends inside a sequence, "incomplete utf-8 byte sequence
/// from index I". Empty for well-formed text.
std::string utf8_error_text(std::string_view text);

/// The sequence length a lead byte announces by its bit pattern alone: 2, 3
/// or 4 for 110xxxxx, 1110xxxx, 11110xxx, else 1. Says nothing of validity;
/// for walking text character by character where any byte may appear.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

/// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF; surrogates
/// are encoded as they are).
void append_utf8(std::string& out, char32_t code_point);

/// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

/// `text` without leading and trailing Unicode white space. Ill-formed bytes
/// are not white space, so they end the trimming on their side.
std::string_view trim_white_space(std::string_view text);

/// ASCII case folding: only 'A'..'Z' and 'a'..'z' change; every other byte,
/// non-ASCII ones included, stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowercase(std::string_view text);
/// Equal after ASCII case folding.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

/// A character that should be written as an escape in quoted text, because
/// it shows as nothing or changes the character before it: a grapheme-
/// extending mark, or one of the categories control, format, surrogate,
/// private use, unassigned, line or paragraph separator, and every space
/// separator but U+0020. From the Unicode tables of the linked ICU.
bool unprintable_or_extending(char32_t c);

/// Full Unicode case mapping of one character, without context: the result
/// may be longer than one character ('ß' upper-cases to "SS"). A value that
/// is not a character (a surrogate, past U+10FFFF) maps to itself.
void append_upper(std::string& out, char32_t c);
void append_lower(std::string& out, char32_t c);
/// The whole text mapped character by character; ill-formed bytes become U+FFFD.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

/// The system's message for an error number followed by " (os error N)",
/// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

/// How a text file read failed, for callers that word their own messages.
struct TextFileFailure {
  enum class Kind : std::uint8_t {
    Folder,   ///< the path names a folder
    System,   ///< opening or reading failed: `os_error` holds the error number
    NotUtf8,  ///< the bytes are not UTF-8: `bad_byte` is the first ill-formed index
    NotFile,  ///< a FIFO, a device or a socket: never read (`os_error` EINVAL)
  };
  Kind kind = Kind::System;
  int os_error = 0;  ///< EISDIR for a folder
  std::size_t bad_byte = 0;
};

/// The largest text file read unless a caller says otherwise.
constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

/// The whole file as UTF-8 text. A folder fails with "Is a directory (os error
/// 21)", a system failure with its `os_error_text`, bytes that are not UTF-8
/// with `utf8_error_text`. Only regular files are read (a FIFO or a device
/// fails with "not a regular file", kind NotFile, without waiting), and one larger than
/// `max_bytes` fails with "the file is larger than <n>" (kind System, EFBIG).
/// On failure `*failure` (when given) says which.
Result<std::string> read_text_file(const std::filesystem::path& path, TextFileFailure* failure = nullptr,
                                   std::size_t max_bytes = kMaxTextFileBytes);

/// `read_text_file` for one of the player's own files, which belong to no
/// project (the manifest beside the executable, a tool's input): the path is
/// opened as named, where `read_text_file` refuses a path under no root.
Result<std::string> read_own_text_file(const std::filesystem::path& path, TextFileFailure* failure = nullptr,
                                       std::size_t max_bytes = kMaxTextFileBytes);

/// "64 MiB", "64 KiB", "100 bytes".
std::string byte_size_text(std::size_t bytes);

/// Cuts a text longer than `cap` bytes back to the start of the character at
/// `cap` and appends "… (N more bytes)", N being the bytes cut; its storage
/// shrinks with it. Shorter texts are left alone.
void cut_long_text(std::string& text, std::size_t cap);

/// The text `cut_long_text` makes of a copy of `text`, without copying more
/// than the part kept.
std::string cut_text_copy(std::string_view text, std::size_t cap);

}  // namespace vexmora_core::text
