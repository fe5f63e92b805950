/*
 * Turns a save slot's values into RON text and back again. Writing walks the map once, and a
 * recursive helper emits each value as a named variant. Reading mirrors that grammar through one
 * reader, whose position and nesting budget are shared by the mutually recursive value and pair
 * functions. A false from either of them ends the whole parse, so the caller gets a complete map
 * or nothing. The two directions must change together, since a variant name known to one side only
 * makes a written slot unreadable.
 */
#include "vexmora_script/save_ron.hpp"

#include <vx_ron/reader.hpp>
#include <vx_ron/writer.hpp>

namespace vexmora_script {

namespace {

using vexmora_core::save::SavePair;
using vexmora_core::save::SaveValue;

// The cases follow the order of the alternatives in the value's variant, with the table as the
// default. Reordering those alternatives makes std::get throw here. A table holding hp = 3 takes
// the shape Table([(Str("hp"), Num(3))]), each pair a two-element tuple.
void write_slot_value(vx_ron::Writer& w, const SaveValue& v) {
  switch (v.value.index()) {
    case 0:
      w.write_ident("Nil");
      return;
    case 1:
      w.begin_variant("Bool");
      w.write_bool(std::get<bool>(v.value));
      w.end_variant();
      return;
    case 2:
      w.begin_variant("Num");
      w.write_f64(std::get<double>(v.value));
      w.end_variant();
      return;
    case 3:
      w.begin_variant("Str");
      w.write_string(std::get<std::string>(v.value));
      w.end_variant();
      return;
    default: {
      w.begin_variant("Table");
      w.begin_list();
      for (const SavePair& pair : std::get<SaveValue::Table>(v.value)) {
        w.element();
        w.begin_tuple();
        w.tuple_element();
        write_slot_value(w, pair.key);
        w.tuple_element();
        write_slot_value(w, pair.value);
        w.end_tuple();
      }
      w.end_list();
      w.end_variant();
      return;
    }
  }
}

bool read_slot_value(vx_ron::Reader& r, SaveValue& out);

// The pairs of a table, after its `Table(`: `[`, `(key, value)` pairs with
// commas between, an optional trailing comma, `]`. Every bracket counts
// against the reader's nesting budget.
bool read_slot_pairs(vx_ron::Reader& r, SaveValue::Table& pairs) {
  if (!r.skip_ws() || !r.expect('[', vx_ron::ErrorKind::ExpectedArray, "Expected opening `[`") || !r.enter())
    return false;
  bool had_comma = false;
  for (std::size_t n = 0;; ++n) {
    if (!r.skip_ws()) return false;
    if (r.consume(']')) break;
    // The closing bracket is tried first, so a comma before it is accepted, while two pairs with
    // no comma between them fail when n is 1.
    if (n > 0 && !had_comma) return r.fail_expected(vx_ron::ErrorKind::ExpectedComma, "Expected comma");
    if (!r.expect('(', vx_ron::ErrorKind::ExpectedOpeningParen, "Expected opening `(`") || !r.enter())
      return false;
    SavePair pair;
    bool inner_comma = false;
    // A key is read as a full value, so it carries its own kind, as in Num(1) or Str("hp").
    if (!read_slot_value(r, pair.key) || !r.after_value(inner_comma)) return false;
    if (!inner_comma) return r.fail_expected(vx_ron::ErrorKind::ExpectedComma, "Expected comma");
    if (!read_slot_value(r, pair.value) || !r.after_value(inner_comma)) return false;
    if (!r.expect(')', vx_ron::ErrorKind::ExpectedClosingParen, "Expected closing `)`")) return false;
    // The nesting level is given back only on success; a failure abandons the reader altogether.
    r.leave();
    pairs.push_back(std::move(pair));
    if (!r.after_value(had_comma)) return false;
  }
  r.leave();
  return true;
}

bool read_slot_value(vx_ron::Reader& r, SaveValue& out) {
  if (!r.skip_ws()) return false;
  std::string_view name;
  if (!r.identifier(name)) return false;
  // Nil has no brackets, so it returns before the opening one is demanded.
  if (name == "Nil") {
    out = SaveValue::nil();
    return true;
  }
  enum class Kind { boolean, number, text, table } kind;
  if (name == "Bool")
    kind = Kind::boolean;
  else if (name == "Num")
    kind = Kind::number;
  else if (name == "Str")
    kind = Kind::text;
  else if (name == "Table")
    kind = Kind::table;
  else
    return r.fail(vx_ron::ErrorKind::NoSuchEnumVariant, "Unknown value kind");
  if (!r.skip_ws() || !r.expect('(', vx_ron::ErrorKind::ExpectedOpeningParen, "Expected opening `(`") ||
      !r.enter())
    return false;
  bool ok = false;
  switch (kind) {
    case Kind::boolean: {
      bool b = false;
      ok = r.read_bool(b);
      out = SaveValue::boolean(b);
      break;
    }
    case Kind::number: {
      double d = 0.0;
      ok = r.read_f64(d);
      out = SaveValue::num(d);
      break;
    }
    case Kind::text: {
      std::string s;
      ok = r.read_string(s);
      out = SaveValue::str(std::move(s));
      break;
    }
    case Kind::table: {
      SaveValue::Table pairs;
      ok = read_slot_pairs(r, pairs);
      out = SaveValue::table(std::move(pairs));
      break;
    }
  }
  // The value is stored in out even when its read failed, so callers must ignore out after a
  // false. had_comma is not looked at: a comma after the payload is optional.
  bool had_comma = false;
  if (!ok || !r.after_value(had_comma) ||
      !r.expect(')', vx_ron::ErrorKind::ExpectedClosingParen, "Expected closing `)`"))
    return false;
  r.leave();
  return true;
}

}  // namespace

vexmora_core::Result<std::string> write_save_slot_text(const SaveMap& values) {
  vx_ron::Writer w;
  w.begin_map();
  for (const auto& [key, value] : values) {
    w.map_key();
    w.write_string(key);
    w.map_value();
    write_slot_value(w, value);
  }
  w.end_map();
  // The writer is asked once, after the last value, whether anything went wrong, so no partial
  // text is returned.
  if (w.failed()) return vexmora_core::fail("the values nest deeper than the writer allows");
  return w.take();
}

std::optional<SaveMap> parse_save_slot_text(std::string_view text, std::size_t max_keys, bool* too_many) {
  vx_ron::Reader r(text, vx_ron::kDefaultRecursionLimit);
  if (!r.skip_ws() || !r.expect('{', vx_ron::ErrorKind::ExpectedMap, "Expected opening `{`") || !r.enter())
    return std::nullopt;
  SaveMap out;
  bool had_comma = false;
  for (std::size_t n = 0;; ++n) {
    if (!r.skip_ws()) return std::nullopt;
    if (r.consume('}')) break;
    if (n > 0 && !had_comma) return std::nullopt;
    std::string key;
    SaveValue value;
    if (!r.read_string(key) || !r.expect_colon() || !read_slot_value(r, value) || !r.after_value(had_comma))
      return std::nullopt;
    // A repeated key keeps its last value and counts once. The cap is tested after the insert:
    // exactly max_keys distinct keys pass, and one more stops the read. too_many is only ever set
    // to true, so the caller must clear it first.
    out.insert_or_assign(std::move(key), std::move(value));
    if (out.size() > max_keys) {
      if (too_many) *too_many = true;
      return std::nullopt;
    }
  }
  r.leave();
  // Anything but the end of the text after the closing brace refuses the slot, even though the map
  // itself was read.
  if (!r.expect_end()) return std::nullopt;
  return out;
}

}  // namespace vexmora_script
