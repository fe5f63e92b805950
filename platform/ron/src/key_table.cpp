#include "vx_ron/key_table.hpp"

#include <cstring>

namespace vx_ron {

std::optional<std::uint8_t> field_ident(Reader& r, KeyTable keys) {
  std::string_view key;
  if (!r.identifier(key)) return std::nullopt;
  // Only keys of the same length are compared, byte for byte.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() == key.size() && std::memcmp(keys[i].data(), key.data(), key.size()) == 0)
      return static_cast<std::uint8_t>(i);
  }
  return static_cast<std::uint8_t>(keys.size());
}

}  // namespace vx_ron
