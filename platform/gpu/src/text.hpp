#pragma once
// Small text helpers for environment values and error descriptions.
#include <string>
#include <string_view>

namespace vx_gpu::detail {

bool is_valid_utf8(std::string_view s);
/// Removes Unicode white space at both ends (the input must be valid UTF-8).
std::string_view trim_unicode(std::string_view s);
/// Replaces every run of Unicode white space by one space and trims the ends.
std::string collapse_whitespace(std::string_view s);
std::string ascii_lower(std::string_view s);
/// The value in double quotes with quotes, backslashes and control
/// characters escaped (\t, \r, \n, \0, otherwise \u{hex}).
std::string debug_quote(std::string_view s);

}  // namespace vx_gpu::detail
