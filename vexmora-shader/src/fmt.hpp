// A small "{}" / "{0}" text formatter for the emitter's templates.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

namespace vexmora_shader::detail {

// Turns each argument into text up front, then copies the template, swapping placeholders for
// those texts and doubled braces for single ones. The as_text overloads do the conversion; a char
// matches its own non-template overload before the integral one, so it prints as a character and
// not as a number.
inline std::string as_text(std::string_view s) { return std::string(s); }
inline std::string as_text(const std::string& s) { return s; }
inline std::string as_text(const char* s) { return s; }
inline std::string as_text(char c) { return std::string(1, c); }
template <class T>
  requires std::is_integral_v<T>
std::string as_text(T v) {
  return std::to_string(v);
}

// "{}" takes the next argument, "{N}" argument N.
template <class... A>
std::string fmt(std::string_view f, const A&... a) {
  const std::array<std::string, sizeof...(A)> args{as_text(a)...};
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '{' && i + 1 < f.size() && f[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (f[i] == '}' && i + 1 < f.size() && f[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (f[i] == '{') {
      size_t close = f.find('}', i);
      std::string_view idx = f.substr(i + 1, close - i - 1);
      // A numbered placeholder leaves next alone, so "{1}{}" gives argument 1 and then argument 0.
      size_t n = idx.empty() ? next++ : size_t(std::stoul(std::string(idx)));
      if (n < args.size()) out += args[n];
      i = close;
    } else {
      out += f[i];
    }
  }
  return out;
}

}  // namespace vexmora_shader::detail
