/*
 * Replaces everything from the begin marker through the line holding the end marker with the
 * custom code and a newline; if either marker is missing, the source comes back unchanged.
 */
#include <string>

#include "vexmora_render/raster.hpp"

namespace vexmora_render {

std::string splice_custom_code(std::string_view source, std::string_view begin_marker, std::string_view end_marker,
                               std::string_view code) {
  const std::size_t begin = source.find(begin_marker);
  const std::size_t end = source.find(end_marker);
  if (begin == std::string_view::npos || end == std::string_view::npos) return std::string(source);
  const std::size_t line_end = source.find('\n', end);
  // An end marker on an unterminated last line leaves nothing to append.
  const std::size_t after = line_end == std::string_view::npos ? source.size() : line_end + 1;
  std::string out;
  out.reserve(begin + code.size() + 1 + (source.size() - after));
  out.append(source.substr(0, begin));
  out.append(code);
  out.push_back('\n');
  out.append(source.substr(after));
  return out;
}

}  // namespace vexmora_render
