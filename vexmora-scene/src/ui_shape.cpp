#include "vexmora_scene/ui_shape.hpp"

#include <array>
#include <string_view>

namespace vexmora_scene {
namespace {

constexpr const char* kNoMatch = "data did not match any variant of untagged enum OneOrFour";

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Whether the value standing at the reader (already checked to be well formed)
// is a single number, and its value. Leaves the reader after the value.
bool number_at(ron::Reader& r, float& out) {
  if (!r.skip_ws()) return false;
  const char* start = r.cursor();
  if (!r.skip_value()) return false;
  std::string_view tok(start, static_cast<std::size_t>(r.cursor() - start));
  if (tok.empty()) return false;
  std::string_view body = tok;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "NaN") {
    // Both words read the same way the float reader reads them.
    const char* after = r.cursor();
    r.reset_to(start);
    bool ok = r.read_f32(out);
    r.reset_to(after);
    return ok;
  }
  char c = tok[0];
  if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  for (char ch : tok)
    if (!(is_ident_char(ch) || ch == '.' || ch == '+' || ch == '-')) return false;

  unsigned base = 10;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    body.remove_prefix(2);
  }
  bool integral = base != 10 || body.find_first_of(".eE") == std::string_view::npos;
  if (!integral) {
    // A float; the float reader accepted this very text while it was skipped.
    const char* after = r.cursor();
    r.reset_to(start);
    double d = 0.0;
    bool ok = r.read_f64(d);
    r.reset_to(after);
    out = static_cast<float>(d);
    return ok;
  }
  // An integer, possibly with a base prefix and underscores between digits.
  double value = 0.0;
  for (char ch : body) {
    if (ch == '_') continue;
    int dv = digit_value(ch);
    if (dv >= static_cast<int>(base)) return false;
    value = value * base + dv;
  }
  out = static_cast<float>(neg ? -value : value);
  return true;
}

// Whether `p` starts an optional '-', digits, a point and digits, followed
// by a comma, a closing bracket or a blank (not a comment, not the end).
bool plain_decimal_at(const char* p, const char* end) {
  if (p != end && *p == '-') ++p;
  const char* digits = p;
  while (p != end && *p >= '0' && *p <= '9') ++p;
  if (p == digits || p == end || *p != '.') return false;
  digits = ++p;
  while (p != end && *p >= '0' && *p <= '9') ++p;
  if (p == digits || p == end) return false;
  const char c = *p;
  return c == ',' || c == ')' || c == ']' || c == '}' || c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

bool ron_read(ron::Reader& r, OneOrFour& v) {
  if (!r.skip_ws()) return false;
  // The usual form, four plain decimals in parentheses, is read in one go:
  // each as a double narrowed to a float, as the general path below reads
  // them. Anything else goes that way.
  if (r.peek() == '(') {
    std::array<double, 4> four{};
    if (r.read_plain_number_tuple(four.data(), four.size())) {
      for (std::size_t i = 0; i < four.size(); ++i) v.values[i] = static_cast<float>(four[i]);
      return true;
    }
  }
  const char* start = r.cursor();
  // One plain decimal ("6.0", "-0.25") standing for all four, as shapes are
  // mostly written, ends at a separator or a blank and is a float to the
  // general path below, which reads it with the float reader from its start:
  // the same reader is called here directly.
  if (plain_decimal_at(start, r.text().data() + r.text().size())) {
    double d = 0.0;
    if (!r.read_f64(d)) return false;
    const float one = static_cast<float>(d);
    v.values = {one, one, one, one};
    return true;
  }
  // The value is first read whole, whatever it is; a malformed value fails
  // with the reader's own error.
  if (!r.skip_value()) return false;
  const char* end = r.cursor();

  r.reset_to(start);
  float one = 0.0f;
  if (number_at(r, one) && r.cursor() == end) {
    v.values = {one, one, one, one};
    return true;
  }

  r.reset_to(start);
  // A name before a parenthesised group is dropped, so Radii(2, 4, 6, 8)
  // reads as the plain group; the words of the value forms keep their own
  // meaning (Some(...) is an optional value, not a group).
  if (r.at_identifier()) {
    std::string_view name;
    if (!r.identifier(name)) return false;
    const bool value_word = name == "Some" || name == "None" || name == "true" || name == "false" ||
                            name == "inf" || name == "NaN";
    if (value_word || !r.skip_ws() || r.peek() != '(') {
      r.reset_to(end);
      return r.fail(ron::ErrorKind::Message, kNoMatch);
    }
  }
  char open = static_cast<char>(r.peek());
  if (open == '(' || open == '[') {
    const char close = open == '(' ? ')' : ']';
    r.consume(open);
    std::array<float, 4> four{};
    std::size_t n = 0;
    bool ok = true;
    for (;;) {
      r.skip_ws();
      if (r.consume(close)) break;
      float x = 0.0f;
      if (n >= 4 || !number_at(r, x)) {
        ok = false;
        break;
      }
      four[n++] = x;
      r.skip_ws();
      r.consume(',');
    }
    if (ok && n == 4 && r.cursor() == end) {
      v.values = four;
      return true;
    }
  }
  r.reset_to(end);
  return r.fail(ron::ErrorKind::Message, kNoMatch);
}

void ron_write(ron::Writer& w, const OneOrFour& v) {
  const auto& a = v.values;
  // Numeric equality: mixed-sign zeros fold into the first value, and a NaN
  // (equal to nothing, itself included) keeps all four.
  if (a[1] == a[0] && a[2] == a[0] && a[3] == a[0]) return w.write_f32(a[0]);
  ron::Codec<std::array<float, 4>>::write(w, a);
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in ui_shape.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::TextStroke);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::TextShadow);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::Gradient);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ShadowSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::GlowSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::GrainSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::FrameSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ShapeSpec);
