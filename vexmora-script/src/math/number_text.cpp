#include "vexmora_script/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vexmora_script {

int append_shortest_positional(std::string& out, double v, bool point_zero) {
  // Shortest digits come from the scientific form; they are then laid out
  // positionally by hand (the fixed form prints the binary value's exact
  // digits for large numbers, not the shortest ones).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (!s.empty() && s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // value = 0.d1d2d3... * 10^(exp + 1)
  const int point = exp + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    if (point_zero) out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return exp;
}

void append_plain_decimal(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  append_shortest_positional(out, v, false);
}

std::string plain_decimal(double value) {
  std::string out;
  append_plain_decimal(out, value);
  return out;
}

std::string plain_decimal_f32(float value) {
  if (!std::isfinite(value)) return plain_decimal(static_cast<double>(value));
  // The float's shortest digits, read back as the double they spell, whose
  // shortest digits are the same.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  double spelled = 0.0;
  std::from_chars(buf, r.ptr, spelled);
  return plain_decimal(spelled);
}

void append_print_number(std::string& out, double v) {
  if (v > -2147483649.0 && v < 2147483648.0) {
    double t = std::trunc(v);
    if (std::fabs(v - t) < 0x1p-52) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(t));
      out.append(buf, r.ptr);
      return;
    }
  }
  append_plain_decimal(out, v);
}

std::string print_number(double value) {
  std::string out;
  append_print_number(out, value);
  return out;
}

std::string format_number_text(double value) {
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    if (value == 0.0) return "0";
    return std::to_string(static_cast<long long>(value));
  }
  return plain_decimal(value);
}

}  // namespace vexmora_script
