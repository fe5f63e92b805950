/*
 * Reduces saved values to 64-bit FNV-1a checksums that do not depend on the order of a table's
 * pairs, and finds the named items on which several peers' reports disagree. hash_net_value feeds
 * a value into a running state and calls itself for nested tables; net_value_hash starts a new
 * state for a single value and in turn supplies the digests by which table pairs are sorted.
 */
#include "vexmora_net/state_checksum.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace vexmora_net {

namespace {
using vexmora_core::save::SaveValue;

// Both zeros give the same bits, and so do NaNs with different payloads, so values that count as
// alike hash alike.
std::uint64_t canonical_num_bits(double v) {
  if (v == 0.0) return 0;
  if (std::isnan(v)) return 0x7ff8000000000000ull;
  return std::bit_cast<std::uint64_t>(v);
}

// The IEEE 754 total order as an unsigned key: negatives reversed below the
// positives.
std::uint64_t total_order_key(double v) {
  // -1.0 becomes 0x400fffffffffffff and 1.0 becomes 0xbff0000000000000, so an unsigned comparison
  // puts -1.0 first.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | 0x8000000000000000ull;
}

}  // namespace

// Settles the order of keys whose digests are equal. The keys -0.0 and 0.0 show the need: they
// hash alike, yet the total order puts -0.0 first. Keys of different kinds are ranked by their
// place in the variant.
bool net_key_less(const SaveValue& a, const SaveValue& b) {
  const std::size_t ka = a.value.index(), kb = b.value.index();
  if (ka != kb) return ka < kb;
  switch (ka) {
    case 1: return !std::get<bool>(a.value) && std::get<bool>(b.value);
    case 2: return total_order_key(std::get<double>(a.value)) < total_order_key(std::get<double>(b.value));
    case 3: return std::get<std::string>(a.value) < std::get<std::string>(b.value);
    case 4: return std::get<SaveValue::Table>(a.value).size() < std::get<SaveValue::Table>(b.value).size();
    default: return false;
  }
}

void hash_net_value(const SaveValue& value, std::uint64_t& state) {
  switch (value.value.index()) {
    case 0: {
      // A tag byte goes before the content of each kind, so that, say, false and an empty string
      // do not feed the same bytes.
      const unsigned char n = 'n';
      fnv1a_bytes(state, &n, 1);
      break;
    }
    case 1: {
      const unsigned char bytes[2] = {'b', static_cast<unsigned char>(std::get<bool>(value.value) ? 1 : 0)};
      fnv1a_bytes(state, bytes, 2);
      break;
    }
    case 2: {
      const unsigned char f = 'f';
      fnv1a_bytes(state, &f, 1);
      fnv1a_le(state, canonical_num_bits(std::get<double>(value.value)));
      break;
    }
    case 3: {
      const std::string& s = std::get<std::string>(value.value);
      const unsigned char tag = 's';
      fnv1a_bytes(state, &tag, 1);
      // The length comes before the characters, so "ab" followed by "c" differs from "a" followed
      // by "bc".
      fnv1a_le(state, static_cast<std::uint64_t>(s.size()));
      fnv1a_bytes(state, s.data(), s.size());
      break;
    }
    default: {
      const SaveValue::Table& table = std::get<SaveValue::Table>(value.value);
      const unsigned char tag = 't';
      fnv1a_bytes(state, &tag, 1);
      std::vector<std::pair<std::uint64_t, const vexmora_core::save::SavePair*>> order;
      order.reserve(table.size());
      // Each key is hashed on its own with a fresh state, and the pairs are then visited by
      // digest. Two tables filled in a different order therefore give the same checksum.
      for (const auto& pair : table) order.emplace_back(net_value_hash(pair.key), &pair);
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return net_key_less(a.second->key, b.second->key);
      });
      fnv1a_le(state, static_cast<std::uint64_t>(table.size()));
      for (const auto& [digest, pair] : order) {
        hash_net_value(pair->key, state);
        hash_net_value(pair->value, state);
      }
      break;
    }
  }
}

std::uint64_t net_value_hash(const SaveValue& value) {
  std::uint64_t state = kFnvOffsetBasis;
  hash_net_value(value, state);
  return state;
}

std::vector<StateDivergence> compare_state_details(std::span<const StateReport> reports) {
  std::vector<StateDivergence> out;
  if (reports.size() < 2) return out;
  // Names in the order first met; per report, the checksum of its first
  // item of each name.
  std::vector<std::string> names;
  // The views point into the reports, not into `names`, whose strings may move as that vector
  // grows.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::unordered_map<std::string_view, std::uint64_t>> firsts(reports.size());
  for (std::size_t r = 0; r < reports.size(); ++r) {
    for (const auto& [name, checksum] : reports[r].items) {
      if (index.try_emplace(name, names.size()).second) names.push_back(name);
      // A name that turns up again in the same report keeps its first checksum.
      firsts[r].try_emplace(name, checksum);
    }
  }
  for (const std::string& name : names) {
    StateDivergence d{name, {}};
    for (std::size_t r = 0; r < reports.size(); ++r)
      if (auto it = firsts[r].find(name); it != firsts[r].end()) d.values.emplace_back(reports[r].peer, it->second);
    // A name absent from one report counts as a difference by itself. Otherwise neighbours are
    // compared: 7, 7, 9 is found to differ at the third value.
    bool differs = d.values.size() < reports.size();
    for (std::size_t i = 1; i < d.values.size() && !differs; ++i) differs = d.values[i].second != d.values[i - 1].second;
    if (differs) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vexmora_net
