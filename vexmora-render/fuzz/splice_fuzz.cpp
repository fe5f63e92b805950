// splice_custom_code with any texts: the input splits at its first two zero
// bytes into the source, the code, and a marker choice. The result keeps the
// text before the begin marker and ends with the text after the end-marker
// line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_render/raster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t a = input.find('\0');
  const std::string_view source = input.substr(0, a);
  const std::string_view code = a == std::string_view::npos ? std::string_view{} : input.substr(a + 1);
  static const std::string_view markers[][2] = {
      {"//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]"},
      {"//[vxsl-color-custom-begin]", "//[vxsl-color-custom-end]"},
      {"B", "E"},
  };
  for (const auto& [begin, end] : markers) {
    const std::string out = vexmora_render::splice_custom_code(source, begin, end, code);
    const std::size_t b = source.find(begin), e = source.find(end);
    if (b == std::string_view::npos || e == std::string_view::npos) {
      if (out != source) std::abort();
      continue;
    }
    if (out.compare(0, b, source.substr(0, b)) != 0) std::abort();
    const std::size_t nl = source.find('\n', e);
    const std::string_view tail = nl == std::string_view::npos ? std::string_view{} : source.substr(nl + 1);
    if (out.size() != b + code.size() + 1 + tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
      std::abort();
  }
  return 0;
}
