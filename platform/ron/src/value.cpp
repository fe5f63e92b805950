/*
 * Writes a Value tree as RON text, going depth first and making the writer calls for each kind.
 * Containers recurse into `items`, which holds plain elements, alternating keys and values, or
 * fields paired with `keys`. The writer tracks nesting, so begin and end calls must match.
 */
#include "vx_ron/value.hpp"

#include <cmath>

namespace vx_ron {

void write_value(Writer& w, const Value& v) {
  using K = Value::Kind;
  switch (v.kind) {
    case K::Unit:
      w.output() += "()";
      break;
    case K::Bool:
      w.write_bool(v.boolean);
      break;
    case K::Number:
      // The bound lies below 2^63, so the cast cannot overflow; NaN and infinities fail it and go
      // to `write_f64`. With `integer` set, 3 is written `3`, otherwise `3.0`.
      if (v.integer && std::fabs(v.number) < 9.2e18 && std::trunc(v.number) == v.number)
        w.write_signed(static_cast<std::int64_t>(v.number));
      else
        w.write_f64(v.number);
      break;
    case K::Char: {
      std::string& out = w.output();
      out += '\'';
      if (v.text == "'" || v.text == "\\") out += '\\';
      if (v.text.size() == 1 && static_cast<unsigned char>(v.text[0]) < 0x20) {
        // Control characters through the string escapes, quotes swapped.
        Writer tmp;
        tmp.write_string(v.text);
        // A line feed comes back as `"\n"`, four characters with its quotes, of which the middle
        // two are kept.
        out.append(tmp.output(), 1, tmp.output().size() - 2);
      } else {
        out += v.text;
      }
      out += '\'';
      break;
    }
    case K::String:
      w.write_string(v.text);
      break;
    case K::List:
      w.begin_list();
      for (const auto& e : v.items) {
        w.element();
        write_value(w, e);
      }
      w.end_list();
      break;
    case K::Map:
      w.begin_map();
      // Keys sit at even places, each followed by its value.
      for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        w.map_key();
        write_value(w, v.items[i]);
        w.map_value();
        write_value(w, v.items[i + 1]);
      }
      w.end_map();
      break;
    case K::Option:
      if (v.items.empty()) {
        w.write_none();
      } else {
        w.begin_some();
        write_value(w, v.items[0]);
        w.end_some();
      }
      break;
    case K::Tuple:
      if (!v.text.empty()) w.write_ident(v.text);
      w.begin_tuple();
      for (const auto& e : v.items) {
        w.tuple_element();
        write_value(w, e);
      }
      w.end_tuple();
      break;
    case K::Struct:
      // The name is part of the value, so it is written whatever `struct_names` says; an empty one
      // would come out as `r#`.
      if (!v.text.empty()) w.write_ident(v.text);
      w.begin_fields();
      for (std::size_t i = 0; i < v.items.size() && i < v.keys.size(); ++i) {
        w.field(v.keys[i]);
        write_value(w, v.items[i]);
      }
      w.end_struct();
      break;
    case K::Name:
      w.write_ident(v.text);
      break;
  }
}

}  // namespace vx_ron
