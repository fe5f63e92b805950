#pragma once
// RON documents: the reader, the writer and the declaration of records.
//
// A record is a plain struct whose default member values are its values when
// a key is absent. It is declared once, next to the struct and in the
// struct's own namespace, by a constexpr `ron_record` overload; one generic
// reader and one generic writer serve every declared record
// (`namespace ron = vx_ron;`):
//
//   struct ExampleDoc {
//     float jitter = 0.0f;
//     bool exempt = false;
//     std::optional<std::string> source;
//     std::vector<NodeDoc> nodes;
//     bool operator==(const ExampleDoc&) const = default;  // for omit_default
//   };
//   constexpr auto ron_record(ron::Tag<ExampleDoc>) {
//     using R = ExampleDoc;
//     return ron::record<R>("ExampleDoc",                    // the record name
//                           ron::field<&R::jitter>("jitter", ron::omit_default),
//                           ron::field<&R::exempt>("exempt", ron::required),
//                           ron::field_if<&R::source, is_set>("source"),  // bool is_set(const std::optional<std::string>&)
//                           ron::field<&R::nodes>("nodes"));
//   }
//
// Keys are listed in field order; flags: `required` (absence is the
// missing-field error), `omit_default` (not written while equal to the
// default member value), `read_only` (read, never written); `field_if` writes
// a field only when its predicate holds.
//
// A record with a key table (a std::array of its keys in field order, see
// key_table.hpp) passes it after the name, and its fields name no key: the
// field at index i takes the table's key at index i, so each key is written
// once, in the table.
//   inline constexpr auto kScrollKeys = std::array<std::string_view, 3>{"offset", "speed", "drag"};
//   constexpr auto ron_record(ron::Tag<ScrollSpec>) {
//     using R = ScrollSpec;
//     return ron::record<R>("ScrollSpec", kScrollKeys, ron::field<&R::offset>(ron::omit_default),
//                           ron::field<&R::speed>(), ron::field<&R::drag>());
//   }
// The declaration fails to compile when it lists another number of fields
// than the table or a field names a key of its own.
//
// Enumerations of unit variants (C++ enums numbered 0..N-1):
//   constexpr auto ron_enum(ron::Tag<ShadingDoc>) { return ron::enumeration("ShadingDoc", "Classic", "Physical"); }
//
// Tagged variants: a std::variant, or a struct deriving from one, with one
// alternative type per variant in declaration order:
//   struct Uv { std::array<float, 2> count{}; ... };       // declared record
//   struct TilingDoc : std::variant<Uv, Triplanar> { using variant::variant; };
//   constexpr auto ron_variant(ron::Tag<TilingDoc>) {
//     return ron::variant("TilingDoc", ron::fields("Uv"), ron::fields("Triplanar"));
//   }
// `ron::unit("Name")` is a bare name (any empty struct as its alternative),
// `ron::newtype("Name")` carries one value written `Name(value)`, and
// `ron::fields("Name")` carries the named fields of a declared record. Under
// the `unwrap_variant_newtypes` extension a newtype variant holding a record
// or a tuple reads that payload without parentheses of its own.
//
// Value types: bool, float, double, integers, std::string, std::optional,
// std::vector (lists), std::map (maps, written in key order), std::array<T, N>
// (fixed-size groups such as vectors of N floats), std::pair and std::tuple,
// std::monostate (the unit `()`), and `ron::Value` (any value, value.hpp).
// Odd forms get hand-written code: define `bool ron_read(ron::Reader&, T&)`
// and `void ron_write(ron::Writer&, const T&)` in T's namespace (or
// specialise `ron::Codec<T>`). A reader replaces the whole value, answers
// false after recording an error on the Reader (`fail`, `fail_at`,
// `fail_named`), and may call `ron::read`/`ron::write` for the values inside;
// `Reader::read_value` reads any value into a `ron::Value` tree (value.hpp)
// for forms told apart by their shape. `KeyTable` and `field_ident`
// (key_table.hpp) serve hand-written readers of keyed records.
//
// Whole documents: `ron::from_str<T>(text[, ReadOptions])` gives the value or
// an Error whose `to_string()` is "line:column: message" (its kind, position
// and the names involved are fields of its own); `ron::to_string(value[,
// WriterConfig])` writes the pretty layout (CR LF, four-space indent, comma
// after every field, no record names).
#include "vx_ron/codec.hpp"
#include "vx_ron/error.hpp"
#include "vx_ron/reader.hpp"
#include "vx_ron/writer.hpp"
