/*
 * Decodes, checks, repairs, trims and case-maps UTF-8 text, reads text files through the file
 * door, and words sizes and errors for messages. Validation, lossy repair, trimming and case
 * mapping step through their input with decode_utf8, so they agree on how many bytes an ill-formed
 * sequence covers. The length it returns is at least 1, so those loops end on malformed input too.
 * File reads pass the door's bytes through the same validity check before handing them out as
 * text.
 */
#include "vexmora_core/text.hpp"

#include "vexmora_core/door.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace vexmora_core::text {
namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// The caller must pass pos < text.size(), since the lead byte is read unchecked. On failure the
// length still says how many bytes to step over as one unit. E2 82 AC decodes as 0x2, then 0x82,
// then 0x20AC, each step shifting in six bits.
DecodedChar decode_utf8(std::string_view text, std::size_t pos) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return DecodedChar{b0, 1, true, false};

  // The well-formed byte sequences: the lead byte fixes the length and the
  // range of the second byte (which rules out overlong forms, surrogates and
  // values past U+10FFFF); later bytes are plain continuation bytes.
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (in(b0, 0xC2, 0xDF)) {
    len = 2, cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    len = 3, cp = b0 & 0x0F;
    // From A0 on, the smallest value is U+0800; E0 80 80 would spell U+0000 in three bytes.
    if (b0 == 0xE0) lo = 0xA0;
    // ED 9F BF is U+D7FF, the last value before the surrogates.
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    len = 4, cp = b0 & 0x07;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (b0 == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a character, so one byte is given
    // up and decoding resumes at the next.
    return DecodedChar{kReplacementCharacter, 1, false, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    // The bytes so far are a good start but the text ends: E2 82 at the end gives length 2 and
    // truncated, which lets a caller tell cut-off input from bad input.
    if (pos + k >= text.size())
      return DecodedChar{kReplacementCharacter, static_cast<std::uint8_t>(k), false, true};
    const unsigned char b = at(k);
    // The byte that does not fit is left out of the length, because it may start the next
    // character: in E2 41 only E2 is given up and 41 is then read as "A".
    if (!(k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF)))
      return DecodedChar{kReplacementCharacter, static_cast<std::uint8_t>(k), false, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return DecodedChar{cp, static_cast<std::uint8_t>(len), true, false};
}

// Returns the offset of the first ill-formed sequence, or text.size() when there is none; empty
// text gives 0, which is also its size.
std::size_t utf8_valid_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, eight bytes at a time: most document text is nothing else.
    while (text.size() - i >= 8) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, since text.data() + i need not be aligned
      // for a 64-bit word.
      std::memcpy(&word, text.data() + i, 8);
      // The mask picks the top bit of each byte, so the test does not depend on byte order.
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == text.size()) break;
    // Steps over the ASCII bytes that precede a non-ASCII one in the same word, and over a tail
    // shorter than eight bytes.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar c = decode_utf8(text, i);
    if (!c.valid) return i;
    i += c.length;
  }
  return i;
}

bool is_utf8(std::string_view text) { return utf8_valid_prefix(text) == text.size(); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a replacement character takes three bytes, so the three bytes 61 FF 62
  // become five and the string may grow.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar c = decode_utf8(bytes, i);
    if (c.valid)
      out.append(bytes.substr(i, c.length));
    else
      append_utf8(out, kReplacementCharacter);
    i += c.length;
  }
  return out;
}

std::string utf8_error_text(std::string_view text) {
  const std::size_t at = utf8_valid_prefix(text);
  if (at == text.size()) return {};
  // Decodes again at the failing offset to learn the kind and length of the fault. For "a"
  // followed by FF the text is "invalid utf-8 sequence of 1 bytes from index 1"; valid text gives
  // an empty string.
  const DecodedChar c = decode_utf8(text, at);
  if (c.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
  return "invalid utf-8 sequence of " + std::to_string(c.length) + " bytes from index " + std::to_string(at);
}

// Picks the shortest form by range and does not check cp, so a surrogate comes out as three bytes
// that decode_utf8 refuses. U+00E9 gives C0 | 3 and 80 | 29 (hex), that is C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The result is a view into the caller's bytes, so it must not outlive them.
std::string_view trim_white_space(std::string_view text) {
  // Decoding runs forwards, so ill-formed bytes group the same way from
  // either end; the kept span runs from the first to the last character that
  // is not white space.
  std::size_t begin = 0, end = 0;
  bool any = false;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    // Ill-formed bytes count as content, so trimming never drops them.
    if (!c.valid || !is_white_space(c.code_point)) {
      if (!any) begin = i, any = true;
      end = i + c.length;
    }
    i += c.length;
  }
  // Text that is all white space gives an empty view at the end of the input, not a null one.
  return any ? text.substr(begin, end - begin) : text.substr(text.size());
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  // Unequal sizes settle the answer early and keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string os_error_text(int error_number) {
  return std::error_code(error_number, std::system_category()).message() + " (os error " +
         std::to_string(error_number) + ")";
}

// Moves to a larger unit only when the division is exact, so no size is rounded: 2048 is "2 KiB",
// 1536 stays "1536 bytes", and one and a half MiB reads "1536 KiB".
std::string byte_size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

namespace {

// The text of what the door read, or why it could not be read.
Result<std::string> text_of_read(Result<std::string> bytes, const door::Failure& why, TextFileFailure* failure) {
  // Fills in the reason only if the caller asked for it; failure may be null.
  const auto fail_with = [&](TextFileFailure kind, std::string message) {
    if (failure) *failure = kind;
    return fail(std::move(message));
  };
  // The door's reason is consulted only when the read itself failed.
  if (!bytes) {
    switch (why.kind) {
      case door::Failure::Kind::Folder:
        return fail_with({TextFileFailure::Kind::Folder, EISDIR, 0}, bytes.error().message);
      case door::Failure::Kind::NotFile:
        return fail_with({TextFileFailure::Kind::NotFile, EINVAL, 0}, bytes.error().message);
      case door::Failure::Kind::TooLarge:
        return fail_with({TextFileFailure::Kind::System, EFBIG, 0}, bytes.error().message);
      // A failure that carries no system error is reported as EIO, so the caller does not get a
      // System failure with error number 0.
      default: return fail_with({TextFileFailure::Kind::System, why.os_error ? why.os_error : EIO, 0}, bytes.error().message);
    }
  }
  std::string text = std::move(*bytes);
  const std::size_t valid = utf8_valid_prefix(text);
  // The third field carries the offset of the first bad byte; no system error is involved, so the
  // second is 0.
  if (valid != text.size())
    return fail_with({TextFileFailure::Kind::NotUtf8, 0, valid}, utf8_error_text(text));
  return text;
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path, TextFileFailure* failure,
                                   std::size_t max_bytes) {
  door::Failure why;
  auto bytes = door::read_file(path, max_bytes, &why);
  return text_of_read(std::move(bytes), why, failure);
}

// Differs from read_text_file only in going through door::own; the shared second half keeps the
// failures of both alike.
Result<std::string> read_own_text_file(const std::filesystem::path& path, TextFileFailure* failure,
                                       std::size_t max_bytes) {
  door::Failure why;
  auto bytes = door::own::read_file(path, max_bytes, &why);
  return text_of_read(std::move(bytes), why, failure);
}

std::string cut_text_copy(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return std::string(text);
  // Starts at the first byte that would be dropped and backs up while it is a continuation byte,
  // so no character is split. For the five bytes of "a€b" and a cap of 2, cut moves from 2 to 1
  // and the result is "a… (4 more bytes)". The note comes on top of the cap, so the result can be
  // longer than cap.
  std::size_t cut = cap;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::string note = "\u2026 (" + std::to_string(text.size() - cut) + " more bytes)";
  std::string out;
  out.reserve(cut + note.size());
  out.append(text.substr(0, cut)).append(note);
  return out;
}

}  // namespace vexmora_core::text

// Unicode case mapping through ICU's root locale, one character at a time so
// that no neighbour changes how a character maps.
namespace vexmora_core::text {
namespace {

template <bool kUpper>
void append_case_mapped(std::string& out, char32_t c) {
  // These values have no UTF-16 form to hand to ICU, so they skip the mapping.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    append_utf8(out, c);
    return;
  }
  if (c < 0x80) {
    out.push_back(kUpper ? ascii_upper(static_cast<char>(c)) : ascii_lower(static_cast<char>(c)));
    return;
  }
  // Two units hold any code point: those past U+FFFF take a surrogate pair.
  UChar src[2];
  int32_t src_len = 0;
  UBool bad = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), bad);
  // No full mapping is longer than three characters; 8 units is plenty.
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  // Full mapping may yield several characters: U+00DF in upper case is "SS". The result is
  // therefore a length in units, not a single value.
  const int32_t n = kUpper ? u_strToUpper(dst, 8, src, src_len, "", &err) : u_strToLower(dst, 8, src, src_len, "", &err);
  // If the mapping fails, the character is kept as it was rather than lost.
  if (U_FAILURE(err) || bad) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 m = 0;
    // Advances i by one or two units, which is why the loop header has no increment.
    U16_NEXT(dst, i, n, m);
    append_utf8(out, static_cast<char32_t>(m));
  }
}

template <bool kUpper>
std::string case_mapped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Ill-formed bytes arrive as U+FFFD, which has no case, so they come out as the replacement
    // character. Since each character is mapped alone, a capital sigma at the end of a word lowers
    // to σ, not ς.
    const DecodedChar d = decode_utf8(text, i);
    append_case_mapped<kUpper>(out, d.code_point);
    i += d.length;
  }
  return out;
}

}  // namespace

bool unprintable_or_extending(char32_t c) {
  // ASCII: only its controls, without asking the character tables.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  // Values past the Unicode range are settled before the cast to ICU's signed type.
  if (c > 0x10FFFF) return true;
  const auto cp = static_cast<UChar32>(c);
  // Such characters, for example the combining acute U+0301, join the one before them instead of
  // standing alone.
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    // The no-break space U+00A0 is in this class and counts as unprintable.
    case U_SPACE_SEPARATOR: return c != U' ';
    default: return false;
  }
}

void append_upper(std::string& out, char32_t c) { append_case_mapped<true>(out, c); }
void append_lower(std::string& out, char32_t c) { append_case_mapped<false>(out, c); }
std::string unicode_upper(std::string_view text) { return case_mapped_text<true>(text); }
std::string unicode_lower(std::string_view text) { return case_mapped_text<false>(text); }

void cut_long_text(std::string& text, std::size_t cap) {
  if (text.size() <= cap) return;
  // The shortened copy is complete before it replaces text, so reading from text while building it
  // is fine.
  text = cut_text_copy(text, cap);
}

}  // namespace vexmora_core::text
