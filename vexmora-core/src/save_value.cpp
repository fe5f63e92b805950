/*
 * Renders a SaveValue as readable text and computes the byte length of its encoded form.
 * save_value_text fills one string through append_value, which calls itself for table keys and
 * values and hands numbers and strings to helpers of their own. encoded_value_len walks the same
 * tree without building anything. Both switch on the variant index, so the order of the
 * alternatives must stay nil, bool, double, string, table.
 */
#include "vexmora_core/save_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "vexmora_core/text.hpp"

namespace vexmora_core::save {

namespace {

void append_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back to `v`, in scientific form
  // ("d[.ddd]e[-]x"), are taken apart and laid out again.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // std::from_chars takes '-' but not '+', so a plus sign is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out += '-';
  const double magnitude = std::fabs(v);
  // Very large and very small magnitudes keep the exponent form: 1e16 gives "1e16" and 0.000015
  // gives "1.5e-5", while 0.0001 is still written out.
  if (magnitude >= 1e16 || (magnitude < 1e-4 && magnitude != 0.0)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return;
  }
  // The sign is already written, so negative zero gives "-0.0".
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  // 1234.5 has digits 12345 and exponent 3, so point is 4 and the split gives "1234.5". 1200 has
  // digits 12 and is padded to "1200.0"; 0.001 has point -2 and gets two zeros after "0.". Each
  // branch writes a decimal point.
  const int point = exponent + 1;  // digits before the decimal point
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

// Characters that have no visible form of their own: controls, and the
// format and separator characters that would hide or reorder text.
bool shows_as_itself(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E || c == 0xFEFF) return false;
  if (c >= 0x600 && c <= 0x605) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  // The mask ignores the plane, so 0x1FFFF matches just as 0xFFFF does.
  if ((c & 0xFFFE) == 0xFFFE) return false;               // noncharacters
  if (c >= 0xE0000 && c <= 0xE007F) return false;         // tags
  if (c >= 0xE000 && c <= 0xF8FF) return false;           // private use
  if (c >= 0xF0000) return false;                         // private use planes
  return true;
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const text::DecodedChar d = text::decode_utf8(s, pos);
    // A length of 0 still advances one byte, or the loop would never end; invalid input shows as
    // U+FFFD.
    const std::size_t len = d.length == 0 ? 1 : d.length;
    const char32_t c = d.valid ? d.code_point : 0xFFFD;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (shows_as_itself(c)) {
          text::append_utf8(out, c);
        } else {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out += hex;
        }
    }
    pos += len;
  }
  out += '"';
}

// A table holding "hp" with 3 gives Table([(Str("hp"), Num(3.0))]).
void append_value(std::string& out, const SaveValue& v) {
  switch (v.value.index()) {
    case 0: out += "Nil"; break;
    case 1: out += std::get<bool>(v.value) ? "Bool(true)" : "Bool(false)"; break;
    case 2:
      out += "Num(";
      append_number(out, std::get<double>(v.value));
      out += ')';
      break;
    case 3:
      out += "Str(";
      append_quoted(out, std::get<std::string>(v.value));
      out += ')';
      break;
    default: {
      out += "Table([";
      bool first = true;
      for (const SavePair& p : std::get<SaveValue::Table>(v.value)) {
        if (!first) out += ", ";
        first = false;
        out += '(';
        append_value(out, p.key);
        out += ", ";
        append_value(out, p.value);
        out += ')';
      }
      out += "])";
    }
  }
}

}  // namespace

namespace {
// Each byte carries 7 bits, so 127 needs one byte, 128 two and 16384 three; 0 still takes one.
std::uint64_t leb128_len(std::uint64_t n) {
  std::uint64_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}
}  // namespace

// Strings and tables carry a length or count before their contents: "hp" takes 1 + 1 + 2 = 4
// bytes, and a table pairing it with a number takes 1 + 1 + 4 + 9 = 15.
std::uint64_t encoded_value_len(const SaveValue& value) {
  switch (value.value.index()) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 9;
    case 3: {
      const auto& s = std::get<std::string>(value.value);
      return 1 + leb128_len(s.size()) + s.size();
    }
    default: {
      const auto& t = std::get<SaveValue::Table>(value.value);
      std::uint64_t total = 1 + leb128_len(t.size());
      for (const SavePair& pair : t) total += encoded_value_len(pair.key) + encoded_value_len(pair.value);
      return total;
    }
  }
}

std::string save_value_text(const SaveValue& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace vexmora_core::save
