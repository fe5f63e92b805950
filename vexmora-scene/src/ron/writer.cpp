/*
 * Appends RON text to out_ as the caller walks its data. Opening a bracket pushes a level onto
 * stack_; item writes the separator and line break due before an element and counts it; close pops
 * the level and uses that count to decide on a trailing comma. Calls must therefore nest, with one
 * close for an open, and item or field before the value of an element.
 */
#include "vexmora_scene/ron/writer.hpp"

#include <charconv>
#include <cmath>

#include "vexmora_scene/ron/reader.hpp"

namespace vexmora_scene::ron {

namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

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
  // Shortest digits first, then laid out positionally with zeros as padding.
  char buf[64];
  // The shortest scientific form of a float or double fits the buffer with room to spare.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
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
  // 1.5e-03 has digits 15 and point -2, giving 0.0015; 1.5e+03 has point 4, giving 1500.0;
  // 1.25e+01 has point 2, giving 12.5.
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
    // begin_some and end_some write nothing under this setting, so the header must tell a reader
    // that a bare value stands for Some.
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

void Writer::write_string(std::string_view v) {
  out_ += '"';
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out_ += "\\\""; break;
      case '\'': out_ += "\\'"; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\0': out_ += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char hex[] = "0123456789abcdef";
          out_ += "\\u{";
          if (c >= 0x10) out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
          out_ += '}';
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

void Writer::write_ident(std::string_view name) {
  // A name such as a-b or 2d is not plain and is written raw, as r#a-b.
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
  // A value at the root stands in no bracket and needs no separator.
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
    // An empty list stays [] on one line. The level is popped before indenting, so the closing
    // bracket lines up with the line that opened it.
    if (config_.pretty && top.kind != Frame::Tuple && top.items > 0) {
      out_ += ',';
      out_ += config_.new_line;
      indent(stack_.size());
    }
  }
  out_ += c;
}

}  // namespace vexmora_scene::ron
