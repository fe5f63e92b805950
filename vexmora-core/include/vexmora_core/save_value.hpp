#pragma once
// Script data as it leaves a script: saves, script messages over the
// network and the rollback state all carry `SaveValue` trees.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vexmora_core::save {

struct SavePair;

/// One script value: Nil, Bool, Num (64-bit float), Str (UTF-8) or Table
/// (key and value pairs, kept in their order). The alternative index is the
/// variant's number in that order.
struct SaveValue {
  struct Nil {
    bool operator==(const Nil&) const = default;
  };
  using Table = std::vector<SavePair>;
  std::variant<Nil, bool, double, std::string, Table> value;

  static SaveValue nil() { return {}; }
  static SaveValue boolean(bool b) { return {b}; }
  static SaveValue num(double n) { return {n}; }
  static SaveValue str(std::string s) { return {std::move(s)}; }
  static SaveValue table(Table pairs);

  bool operator==(const SaveValue&) const;
};

struct SavePair {
  SaveValue key;
  SaveValue value;
  bool operator==(const SavePair&) const = default;
};

inline SaveValue SaveValue::table(Table pairs) { return {std::move(pairs)}; }
inline bool SaveValue::operator==(const SaveValue& o) const { return value == o.value; }

/// The stable text form of a value, used where a value must be named in a
/// label (a non-text table key in a state dump): `Nil`, `Bool(true)`,
/// `Num(1.0)`, `Str("a\"b")`, `Table([(key, value), ...])`. Numbers are the
/// shortest decimal that reads back to the same double, in exponent form
/// from 1e16 up and below 1e-4 (1e16, 1.5e-5), otherwise with at least one
/// digit after the point.
std::string save_value_text(const SaveValue& value);

/// The byte length of a value in the network value encoding: a kind byte,
/// then 1 byte for a Bool, 8 for a Num, the LEB128 byte count and the bytes
/// of a Str, or the LEB128 pair count and every key and value of a Table.
/// Save quotas and network budgets count the same size.
std::uint64_t encoded_value_len(const SaveValue& value);

}  // namespace vexmora_core::save
