#include "vx_ron/writer.hpp"

#include <charconv>
#include <cmath>

#include "ident.hpp"
#include "vexmora_core/text.hpp"
#include "vx_ron/reader.hpp"

namespace vx_ron {

namespace {

using detail::is_ident_char;
using detail::is_ident_start;

// Shortest text that reads back to the same value, in positional notation
// (never an exponent), with ".0" after whole numbers.
template <class T>
void append_float(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  // The shortest text is mostly positional already: it then only needs ".0"
  // after a whole number.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view shortest(buf, static_cast<std::size_t>(r.ptr - buf));
  if (shortest.find('e') == std::string_view::npos) {
    out += shortest;
    if (shortest.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // Else the shortest digits, laid out positionally with zeros as padding.
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  int exp = std::stoi(std::string(sci.substr(e_pos + 1)));
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // value = 0.d1d2d3... * 10^(exp + 1)
  int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

}  // namespace

Writer::Writer(WriterConfig config) : config_(config) {
  if (config_.implicit_some) {
    out_ += "#![enable(implicit_some)]";
    out_ += config_.pretty ? config_.new_line : std::string_view{};
  }
}

void Writer::write_f32(float v) { append_float(out_, v); }
void Writer::write_f64(double v) { append_float(out_, v); }

void Writer::write_unsigned(std::uint64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::write_signed(std::int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

namespace {

// Characters written as \u{...}: those that would show as nothing in the
// file or join the character before them. What ill-formed bytes decode to (a
// surrogate, a value past U+10FFFF) has no escape the reader takes back, so
// those bytes are written as they stand.
bool escaped_code_point(std::uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return vexmora_core::text::unprintable_or_extending(c);
}

}  // namespace

void Writer::write_char(char32_t c) {
  out_ += '\'';
  if (c == U'\'' || c == U'\\') out_ += '\\';
  vexmora_core::text::append_utf8(out_, c);
  out_ += '\'';
}

void Writer::write_string(std::string_view v) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out_ += '"';
  for (std::size_t i = 0; i < v.size();) {
    // A run of printable ASCII other than the quotes and the backslash
    // stands as it is, appended at once: most text is nothing else.
    std::size_t plain = i;
    while (plain < v.size() && v[plain] >= ' ' && v[plain] <= '~' && v[plain] != '"' && v[plain] != '\'' &&
           v[plain] != '\\')
      ++plain;
    if (plain > i) {
      out_.append(v.data() + i, plain - i);
      i = plain;
      continue;
    }
    auto c = static_cast<unsigned char>(v[i]);
    switch (c) {
      case '"': out_ += "\\\""; ++i; continue;
      case '\'': out_ += "\\'"; ++i; continue;
      case '\\': out_ += "\\\\"; ++i; continue;
      case '\n': out_ += "\\n"; ++i; continue;
      case '\r': out_ += "\\r"; ++i; continue;
      case '\t': out_ += "\\t"; ++i; continue;
      case '\0': out_ += "\\0"; ++i; continue;
      default: break;
    }
    // Decode one UTF-8 sequence (texts are valid UTF-8; a stray byte stands for itself).
    std::size_t len = vexmora_core::text::utf8_sequence_length(c);
    if (i + len > v.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(v[i + k]) & 0x3F);
    if (escaped_code_point(cp) && !(len == 1 && c >= 0x80)) {
      out_ += "\\u{";
      char digits[8];
      int n = 0;
      do {
        digits[n++] = kHexDigits[cp & 0xF];
        cp >>= 4;
      } while (cp);
      while (n) out_ += digits[--n];
      out_ += '}';
    } else {
      out_.append(v.data() + i, len);
    }
    i += len;
  }
  out_ += '"';
}

void Writer::write_ident(std::string_view name) {
  bool plain = !name.empty() && is_ident_start(name[0]);
  for (char c : name) plain = plain && is_ident_char(c);
  if (!plain) out_ += "r#";
  out_ += name;
}

void Writer::begin_struct(std::string_view name) {
  if (config_.struct_names) write_ident(name);
  open('(', Frame::Struct);
}

void Writer::field(std::string_view key) {
  item();
  write_ident(key);
  out_ += config_.pretty ? ": " : ":";
}

void Writer::begin_some() {
  if (!config_.implicit_some) out_ += "Some(";
}

void Writer::end_some() {
  if (!config_.implicit_some) out_ += ')';
}

void Writer::open(char c, Frame kind) {
  if (stack_.size() >= config_.recursion_limit) failed_ = true;
  out_ += c;
  stack_.push_back({kind, 0});
}

void Writer::indent(std::size_t depth) {
  // Tuples stay on one line, so only records, lists and maps indent.
  std::size_t levels = 0;
  for (std::size_t i = 0; i < depth; ++i) levels += stack_[i].kind != Frame::Tuple;
  for (std::size_t i = 0; i < levels; ++i) out_ += config_.indentor;
}

void Writer::item() {
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.kind == Frame::Tuple || !config_.pretty) {
    if (top.items > 0) out_ += (config_.pretty ? ", " : ",");
  } else {
    if (top.items > 0) out_ += ',';
    out_ += config_.new_line;
    indent(stack_.size());
  }
  ++top.items;
}

void Writer::close(char c) {
  if (!stack_.empty()) {
    Level top = stack_.back();
    stack_.pop_back();
    if (config_.pretty && top.kind != Frame::Tuple && top.items > 0) {
      out_ += ',';
      out_ += config_.new_line;
      indent(stack_.size());
    }
  }
  out_ += c;
}

}  // namespace vx_ron
