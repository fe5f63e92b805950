#pragma once
// A RON value of any form, read without knowing its type: for untagged
// values that are told apart by their shape, and for carrying unknown values.
#include <cstdint>
#include <string>
#include <vector>

#include "vx_ron/codec.hpp"

namespace vx_ron {

struct Value {
  enum class Kind : std::uint8_t {
    Unit,    // ()
    Bool,    // true, false
    Number,  // integers and floats, inf and NaN included
    Char,    // 'c'
    String,  // "text" or a raw string
    List,    // [a, b]
    Map,     // {k: v}
    Option,  // None, Some(v)
    Tuple,   // (a, b) or Name(a, b)
    Struct,  // (k: v) or Name(k: v)
    Name,    // a bare identifier: a unit variant
  };
  Kind kind = Kind::Unit;
  bool boolean = false;
  double number = 0;
  bool integer = false;  // a Number written as an integer
  /// String and Char: the text. Name: the identifier. Tuple and Struct: the
  /// name written before the parenthesis, empty when none.
  std::string text;
  /// List, Tuple and Struct: the elements or field values in written order;
  /// Option: none or one; Map: keys and values alternately.
  std::vector<Value> items;
  /// Struct: the field names, one per item.
  std::vector<std::string> keys;

  bool is_number() const { return kind == Kind::Number; }
  /// A list or an unnamed tuple: a group of values in written order.
  bool is_sequence() const { return kind == Kind::List || (kind == Kind::Tuple && text.empty()); }
  bool operator==(const Value&) const = default;
};

void write_value(Writer& w, const Value& v);

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& v) { return r.read_value(v); }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

}  // namespace vx_ron
