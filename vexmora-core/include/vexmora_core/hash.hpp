#pragma once
// SipHash-1-3: one compression round per 8-byte word and three finishing
// rounds. Keys of zero give a stable hash for signatures kept across runs.
#include <cstdint>
#include <span>

namespace vexmora_core::hash {

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace vexmora_core::hash
