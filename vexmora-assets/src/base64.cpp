/*
 * Wraps the core base64 decoder, with the standard alphabet and canonical padding, and turns its
 * fault into one line of error text.
 */
#include "vexmora_assets/base64.hpp"

#include "vexmora_core/base64.hpp"

namespace vexmora_assets {

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  using vexmora_core::base64::Fault;
  auto out = vexmora_core::base64::decode(text, vexmora_core::base64::Alphabet::standard,
                                          vexmora_core::base64::Padding::canonical);
  if (out) return std::move(*out);
  const Fault& f = out.error();
  switch (f.kind) {
    case Fault::Kind::symbol:
      // The byte is printed as a number: a `*` at offset 2 gives "Invalid symbol 42, offset 2."
      return std::unexpected("Invalid symbol " + std::to_string(f.byte) + ", offset " + std::to_string(f.offset) + ".");
    case Fault::Kind::length: return std::unexpected("Invalid input length: " + std::to_string(text.size()));
    case Fault::Kind::padding: return std::unexpected(std::string("Invalid padding"));
    case Fault::Kind::last_symbol:
      return std::unexpected("Invalid last symbol " + std::to_string(f.byte) + ", offset " + std::to_string(f.offset) +
                             ".");
  }
  // Reached only when `kind` holds a value outside the four cases above.
  return std::unexpected(std::string("Invalid padding"));
}

}  // namespace vexmora_assets
