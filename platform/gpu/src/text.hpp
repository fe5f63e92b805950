#pragma once
// Text shaping for environment values and error descriptions; decoding,
// white space and case folding come from the core text services.
#include <string>
#include <string_view>

namespace vx_gpu::detail {

/// Replaces every run of Unicode white space by one space and trims the ends.
std::string collapse_whitespace(std::string_view s);
/// The value in double quotes with quotes, backslashes and control
/// characters escaped (\t, \r, \n, \0, otherwise \u{hex}).
std::string debug_quote(std::string_view s);

}  // namespace vx_gpu::detail
