// The hash of the front end's name tables. Names are a few bytes long and
// every identifier of a shader is looked up, so a short byte loop inlined at
// the lookup beats the library's out-of-line hash of arbitrary lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexmora_shader::detail {

struct NameHash {
  size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace vexmora_shader::detail
