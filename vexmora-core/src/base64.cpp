/*
 * Converts bytes to base64 text and back in the standard or the URL alphabet. Both decoders run
 * through one template, which checks the whole text before it writes a byte and reports the first
 * broken rule as a Fault. The base64url functions at the end are thin wrappers that fix the URL
 * alphabet without padding and reduce a Fault to nullopt.
 */
#include "vexmora_core/base64.hpp"

#include <array>

namespace vexmora_core::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet into a table over all 256 byte values, with -1 for bytes outside it, so a
// lookup needs no range check.
constexpr std::array<std::int8_t, 256> make_values(const char* alphabet) {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kStandardValues = make_values(kStandard);
constexpr auto kUrlValues = make_values(kUrl);

// Checks in a fixed order: symbols, length, padding, then the spare bits of the last symbol. A
// text with several faults reports the earliest of these. Empty text gives empty output.
template <class Out>
std::expected<Out, Fault> decode_as(std::string_view text, Alphabet alphabet, Padding padding) {
  const auto& values = alphabet == Alphabet::url ? kUrlValues : kStandardValues;
  const std::size_t n = text.size();
  std::size_t pad = 0;
  if (padding != Padding::none) {
    // Canonical strips at most two '=', so a third one stays among the symbols and fails as a bad
    // symbol. With Padding::none that happens to the first '=' already.
    const std::size_t most = padding == Padding::canonical ? 2 : n;
    while (pad < n && pad < most && text[n - 1 - pad] == '=') ++pad;
  }
  const std::size_t symbols = n - pad;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (values[byte] < 0) return std::unexpected(Fault{Fault::Kind::symbol, byte, i, symbols});
  }
  const std::size_t rest = symbols % 4;
  if (rest == 1) return std::unexpected(Fault{Fault::Kind::length, 0, 0, symbols});
  // Canonical needs exactly the '=' that complete a group of four. Otherwise padding may be absent
  // or short but not excessive: "QQ=" passes (2 + 1), while "QUJD=" fails because a full group
  // takes none.
  const bool fits = padding == Padding::canonical ? (4 - rest) % 4 == pad : pad == 0 || (rest != 0 && rest + pad <= 4);
  if (!fits) return std::unexpected(Fault{Fault::Kind::padding, 0, 0, symbols});
  if (rest != 0) {
    const auto last = static_cast<std::uint8_t>(text[symbols - 1]);
    // Two symbols carry 12 bits for one byte, leaving 4 spare; three carry 18 for two bytes,
    // leaving 2. Spare bits must be zero: "QQ" gives 0x41, but "QR" is refused since R is 17.
    const int spare = rest == 2 ? 0x0F : 0x03;
    if (values[last] & spare) return std::unexpected(Fault{Fault::Kind::last_symbol, last, symbols - 1, symbols});
  }
  Out out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(values[static_cast<std::uint8_t>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<typename Out::value_type>((acc >> bits) & 0xFF));
      // Drops the bits just written, so acc holds only the 0, 2 or 4 still waiting.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool pad) {
  const char* a = alphabet == Alphabet::url ? kUrl : kStandard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += a[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero, which gives the zero spare bits that decode_as insists on.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    if (rest == 2) out += a[(n >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::string encode(std::string_view bytes, Alphabet alphabet, bool pad) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), alphabet, pad);
}

std::expected<std::vector<std::uint8_t>, Fault> decode(std::string_view text, Alphabet alphabet, Padding padding) {
  return decode_as<std::vector<std::uint8_t>>(text, alphabet, padding);
}

std::expected<std::string, Fault> decode_to_string(std::string_view text, Alphabet alphabet, Padding padding) {
  return decode_as<std::string>(text, alphabet, padding);
}

}  // namespace vexmora_core::base64

namespace vexmora_core::base64url {

std::string encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes, base64::Alphabet::url, false); }
std::string encode(std::string_view bytes) { return base64::encode(bytes, base64::Alphabet::url, false); }

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  auto out = base64::decode(text, base64::Alphabet::url, base64::Padding::none);
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::optional<std::string> decode_to_string(std::string_view text) {
  auto out = base64::decode_to_string(text, base64::Alphabet::url, base64::Padding::none);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace vexmora_core::base64url
