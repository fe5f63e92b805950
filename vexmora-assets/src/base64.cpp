#include "vexmora_assets/base64.hpp"

#include <array>

namespace vexmora_assets {
namespace {
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string symbol_text(const char* what, std::uint8_t byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}
}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  // Trailing padding: up to two "=" at the very end; any other "=" is a bad symbol.
  std::size_t pad = 0;
  while (pad < n && pad < 2 && text[n - 1 - pad] == '=') ++pad;
  const std::size_t symbols = n - pad;
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (i >= symbols) continue;  // the padding run
    if (kTable[byte] < 0) return std::unexpected(symbol_text("Invalid symbol ", byte, i));
  }
  if (symbols % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
  if ((4 - symbols % 4) % 4 != pad) return std::unexpected(std::string("Invalid padding"));
  if (symbols % 4 != 0) {
    // The last symbol's unused low bits must be zero.
    const auto last = static_cast<std::uint8_t>(text[symbols - 1]);
    const int unused = symbols % 4 == 2 ? 0x0F : 0x03;
    if (kTable[last] & unused) return std::unexpected(symbol_text("Invalid last symbol ", last, symbols - 1));
  }
  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<std::uint8_t>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace vexmora_assets
