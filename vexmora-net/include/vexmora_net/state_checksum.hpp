#pragma once
// Checksums of script state for rollback matches: every peer reduces the
// values its scripts keep to 64-bit FNV-1a digests that come out equal for
// equal values, whatever order a table's entries are stored in, and the
// per-item reports of several peers are compared to find what diverged.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include <vexmora_core/save_value.hpp>

namespace vexmora_net {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

/// Feeds bytes into an FNV-1a 64 state.
inline void fnv1a_bytes(std::uint64_t& state, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    state ^= p[i];
    state *= kFnvPrime;
  }
}

/// Feeds a number's little-endian bytes (a float's bit pattern).
template <class T>
void fnv1a_le(std::uint64_t& state, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::array<unsigned char, sizeof(T)> raw{};
  std::memcpy(raw.data(), &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  fnv1a_bytes(state, raw.data(), raw.size());
}

/// Feeds one value tree into `state`: equal values feed equal bytes (both
/// zeros alike, every NaN alike), and a table's entries go in the order of
/// their keys' digests, equal digests by the keys themselves.
void hash_net_value(const vexmora_core::save::SaveValue& value, std::uint64_t& state);

/// The order of table keys whose digests are equal: by kind (Nil, Bool,
/// Num, Str, Table), then false before true, numbers in IEEE 754 total
/// order, strings by their bytes, tables by their entry count.
bool net_key_less(const vexmora_core::save::SaveValue& a, const vexmora_core::save::SaveValue& b);

/// The digest of one value from a fresh state.
std::uint64_t net_value_hash(const vexmora_core::save::SaveValue& value);

/// One peer's per-item checksums of one tick.
struct StateReport {
  std::uint64_t peer = 0;
  std::vector<std::pair<std::string, std::uint64_t>> items;
};

/// An item that differs between the reports, or that some report lacks,
/// with (peer, checksum) of each report that carries it, in report order.
struct StateDivergence {
  std::string name;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> values;
  bool operator==(const StateDivergence&) const = default;
};

/// The diverging items, in the order first met; empty with fewer than two
/// reports.
std::vector<StateDivergence> compare_state_details(std::span<const StateReport> reports);

}  // namespace vexmora_net
