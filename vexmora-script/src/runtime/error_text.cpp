/*
 * Composes the error texts that scripts' authors read, working on strings alone without a Lua
 * state. A runtime error gains its source line and, when the message says a nil was indexed, a
 * hint naming the expression that was nil. That expression is found by searching the source line
 * for the field, not by parsing it, so the search gives up when the answer is ambiguous. The
 * remaining functions fill fixed sentences.
 */
#include "vexmora_script/error_text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>

#include <vexmora_core/text.hpp>

namespace vexmora_script {

namespace text = vexmora_core::text;

namespace {

std::string_view first_line(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Letters and digits of any script count as identifier characters, as Luau
// names may hold them in messages.
bool is_identifier_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // Created once and kept for the life of the process. If the locale is unavailable, every
  // non-ASCII character except the replacement character counts as part of a name.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return c != 0xFFFD;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// Keeps the byte offset beside the code point, so a search can step back by whole characters and
// still slice the original line by bytes.
struct Char {
  char32_t c;
  std::size_t at;  // byte offset
  std::size_t len;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = text::decode_utf8(s, i);
    out.push_back({d.code_point, i, d.length});
    i += d.length;
  }
  return out;
}

// The expression that `line` indexes with `.field`, when every occurrence
// names the same one.
std::optional<std::string> expression_before(std::string_view line, std::string_view field) {
  std::vector<Char> chars = decode(line);
  std::optional<std::string> found;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (chars[k].c != '.') continue;
    std::size_t after = chars[k].at + 1;
    if (line.substr(after, field.size()) != field) continue;
    std::size_t end = after + field.size();
    // The field must end here: a search for `pos` passes over `.position`.
    if (end < line.size() && is_identifier_char(text::decode_utf8(line, end).code_point)) continue;
    // Walks back over names and dots: in `local p = self.target.pos` with field `pos`, it stops at
    // the space and leaves `self.target`.
    std::size_t first = k;
    while (first > 0 && (chars[first - 1].c == '.' || is_identifier_char(chars[first - 1].c))) --first;
    std::string_view walked = line.substr(chars[first].at, chars[k].at + 1 - chars[first].at);
    while (!walked.empty() && walked.front() == '.') walked.remove_prefix(1);
    while (!walked.empty() && walked.back() == '.') walked.remove_suffix(1);
    // Nothing before the dot, or a leading digit as in a number, gives no name to report.
    if (walked.empty() || (walked.front() >= '0' && walked.front() <= '9')) continue;
    if (first > 0) {
      char32_t before = chars[first - 1].c;
      // After a quote or closing bracket the walked text is only the tail of a longer expression:
      // in `f().a.pos` it would be `a`, which is not what was indexed.
      if (before == '"' || before == '\'' || before == ')' || before == ']') continue;
    }
    // `a.x + b.x` leaves open which one was nil, so no hint is given; `a.x + a.x` still yields
    // `a`.
    if (found && *found != walked) return std::nullopt;
    found = std::string(walked);
  }
  return found;
}

}  // namespace

std::string format_load_error(std::string_view kind, std::string_view error) {
  std::string out(kind);
  out += ".lua did not load: ";
  out += text::trim_white_space(first_line(error));
  return out;
}

std::string rewrite_runtime_error(std::string_view message, std::optional<std::string_view> source_line) {
  // With no source line, or a blank one, the message is returned unchanged.
  if (!source_line) return std::string(message);
  std::string_view line = text::trim_white_space(*source_line);
  if (line.empty()) return std::string(message);

  std::string_view first = first_line(message);
  std::string out(first);
  constexpr std::string_view kPattern = "attempt to index nil with ";
  if (auto at = first.find(kPattern); at != std::string_view::npos) {
    std::size_t open = first.find('\'', at + kPattern.size());
    std::size_t close = open == std::string_view::npos ? open : first.find('\'', open + 1);
    // An unclosed or empty quoted name skips the hint, but the source line is still added below.
    if (close != std::string_view::npos && close > open + 1) {
      std::string_view field = first.substr(open + 1, close - open - 1);
      if (auto subject = expression_before(line, field)) {
        out += "\n  `" + *subject + "` is nil, and `." + std::string(field) + "` was read from it.";
      }
    }
  }
  out += "\n      ";
  out += line;
  // The rest of the message, such as a traceback, follows the inserted lines and brings its own
  // leading newline.
  if (auto nl = message.find('\n'); nl != std::string_view::npos) out += message.substr(nl);
  return out;
}

// The key is repeated inside the suggested declaration: for `hp` it reads `replicated = { hp =
// <initial value> }`.
std::string synced_missing_error(std::string_view kind, std::string_view key) {
  std::string k(kind), n(key);
  return k + ": synced." + n + " \u2014 this script declares no `replicated` table, so it has no synced vars. Add `replicated = { " +
         n + " = <initial value> }` at the top of " + k +
         " (scripting.md \u00a716). A Networked node replicates its transform without one; synced vars are the other half.";
}

std::string details_list_refusal(std::string_view call, std::string_view error) {
  return std::string(call) + ": `details` takes a list of whole numbers \u2014 " + std::string(error);
}

std::string body_encoding_refusal(std::string_view error) { return "encoding the body: " + std::string(error); }

}  // namespace vexmora_script
