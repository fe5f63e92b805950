#pragma once
// Declaration mechanism and generic readers/writers of RON values. See ron.hpp
// for how to declare a record, an enumeration or a tagged variant.
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/boxed.hpp"
#include "vx_ron/reader.hpp"
#include "vx_ron/writer.hpp"

namespace vx_ron {

template <class T>
struct Tag {
  using type = T;
};

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

/// Field flags: `required` (absence is the missing-field error), `omit_default`
/// (left out when writing while it equals the record's default member value),
/// `read_only` (read but never written).
enum FieldFlag : std::uint8_t { required = 1, omit_default = 2, read_only = 4 };

/// One field of a record, type-erased: the generic record reader and writer
/// work from an array of these.
struct FieldDesc {
  std::string_view key;
  bool (*read)(Reader&, void* record) = nullptr;
  void (*write)(Writer&, const void* record) = nullptr;
  /// Whether the field is written; null means always.
  bool (*should_write)(const void* record) = nullptr;
  std::uint8_t flags = 0;
};

inline constexpr std::size_t kMaxKeyLength = 64;

template <std::size_t N>
struct RecordDecl {
  std::string_view name;
  std::array<FieldDesc, N> fields;
  // Field indices grouped by key length: the keys of length L are
  // order[by_length[L]] .. order[by_length[L + 1] - 1].
  std::array<std::uint8_t, N> order{};
  std::array<std::uint8_t, kMaxKeyLength + 2> by_length{};
};

struct RecordDesc {
  std::string_view name;
  const FieldDesc* fields;
  std::size_t count;
  const std::uint8_t* order;
  const std::uint8_t* by_length;
  // One bit per required field, so that a read checks them all at once.
  std::array<std::uint64_t, 4> required{};
  // Per field, the first eight bytes of its key as one number (`key_head`).
  const std::uint64_t* heads = nullptr;
};

namespace detail {
/// Up to the first eight bytes of a key as one number, zero beyond its end,
/// in the byte order a plain 8-byte load of the same bytes gives.
constexpr std::uint64_t key_head(std::string_view key) {
  std::uint64_t head = 0;
  for (std::size_t j = 0; j < key.size() && j < 8; ++j) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(key[j]));
    head |= std::endian::native == std::endian::little ? byte << (8 * j) : byte << (56 - 8 * j);
  }
  return head;
}
}  // namespace detail

template <std::size_t N>
struct EnumDecl {
  std::string_view name;
  std::array<std::string_view, N> variants;
};

enum class AltKind : std::uint8_t { unit, newtype, fields };
struct Alt {
  std::string_view name;
  AltKind kind;
};
/// A variant written as its bare name.
constexpr Alt unit(std::string_view name) { return {name, AltKind::unit}; }
/// A variant carrying one value: `Name(value)`.
constexpr Alt newtype(std::string_view name) { return {name, AltKind::newtype}; }
/// A variant carrying named fields: `Name(key: value, ...)`; its alternative type is a declared record.
constexpr Alt fields(std::string_view name) { return {name, AltKind::fields}; }

template <std::size_t N>
struct VariantDecl {
  std::string_view name;
  std::array<std::string_view, N> names;
  std::array<AltKind, N> kinds;
};

/// The names of an enumeration, for the unknown-variant message.
struct NameList {
  std::string_view enum_name;
  const std::string_view* names;
  std::size_t count;
};

template <class T>
struct Codec;

namespace detail {

template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
  using record = C;
  using value = V;
};

template <class C>
const C& default_of() {
  static const C value{};
  return value;
}

template <auto M>
bool read_member(Reader& r, void* obj) {
  using Tr = member_traits<decltype(M)>;
  return Codec<typename Tr::value>::read(r, static_cast<typename Tr::record*>(obj)->*M);
}

template <auto M>
void write_member(Writer& w, const void* obj) {
  using Tr = member_traits<decltype(M)>;
  Codec<typename Tr::value>::write(w, static_cast<const typename Tr::record*>(obj)->*M);
}

template <auto M>
bool differs_from_default(const void* obj) {
  using Tr = member_traits<decltype(M)>;
  if constexpr (std::equality_comparable<typename Tr::value>)
    return !(static_cast<const typename Tr::record*>(obj)->*M == default_of<typename Tr::record>().*M);
  else
    return true;  // unreachable: `field` refuses omit_default on such members
}

template <auto M, auto Pred>
bool write_when(const void* obj) {
  using Tr = member_traits<decltype(M)>;
  return Pred(static_cast<const typename Tr::record*>(obj)->*M);
}

[[noreturn]] inline void declaration_error(const char*) { throw "invalid RON declaration"; }

template <class D>
constexpr void index_keys(D& d) {
  constexpr std::size_t N = D::N;
  for (std::size_t i = 0; i < N; ++i) {
    if (d.keys[i].empty() || d.keys[i].size() > kMaxKeyLength) declaration_error("bad key length");
    for (std::size_t j = i + 1; j < N; ++j)
      if (d.keys[i] == d.keys[j]) declaration_error("two fields share one key");
  }
  std::size_t k = 0;
  for (std::size_t len = 0; len <= kMaxKeyLength; ++len) {
    d.by_length[len] = static_cast<std::uint8_t>(k);
    for (std::size_t i = 0; i < N; ++i)
      if (d.keys[i].size() == len) d.order[k++] = static_cast<std::uint8_t>(i);
  }
  d.by_length[kMaxKeyLength + 1] = static_cast<std::uint8_t>(k);
}

// Non-template parts of the generic readers and writers (record.cpp).
bool read_record(Reader& r, void* obj, const RecordDesc& d);
bool read_record_body(Reader& r, void* obj, const RecordDesc& d, std::string_view shown_name);
bool read_variant_fields(Reader& r, void* obj, const RecordDesc& d, std::string_view variant_name);
/// The `(` of a variant whose one value keeps no parentheses of its own.
bool unwrapped_begin(Reader& r, std::string_view variant_name);
void write_record(Writer& w, const void* obj, const RecordDesc& d);
void write_record_fields(Writer& w, const void* obj, const RecordDesc& d);
bool read_variant_name(Reader& r, const NameList& names, std::size_t& index);
bool newtype_begin(Reader& r);
bool newtype_end(Reader& r);
/// -1 error, 0 `None`, 1 `Some(` read, 2 bare value under `implicit_some`.
int option_begin(Reader& r);
bool option_end(Reader& r, int form);
bool seq_begin(Reader& r, char open);
/// -1 error, 0 closed, 1 an element follows.
int seq_next(Reader& r, char close, std::size_t n, bool had_comma);
bool seq_after(Reader& r, bool& had_comma);
bool tuple_begin(Reader& r);
bool tuple_next(Reader& r, std::size_t i, std::size_t n, bool is_array, bool had_comma);
bool tuple_end(Reader& r);

}  // namespace detail

// Steps for hand-written readers of variants and their payloads.

/// Reads a variant name and gives its index in `names`, or fails with the
/// unknown-variant error listing the names in order.
inline bool read_variant_name(Reader& r, const NameList& names, std::size_t& index) {
  return detail::read_variant_name(r, names, index);
}
/// The "(" of a variant's single value (and its nesting levels).
inline bool begin_newtype(Reader& r) { return detail::newtype_begin(r); }
/// The optional comma and ")" after a variant's single value.
inline bool end_newtype(Reader& r) { return detail::newtype_end(r); }

/// One declared field: the member (and the predicate of `field_if`) as
/// template arguments, the key and flags as values. Declaring a record forms
/// no reader or writer: they are bound when the record's reader or writer is
/// first needed (`record_decl`), so a header that only declares records costs
/// its includers nothing.
template <auto M, auto Pred = nullptr>
struct FieldSpec {
  using record_type = typename detail::member_traits<decltype(M)>::record;
  std::string_view key;
  std::uint8_t flags = 0;

  static constexpr FieldDesc bind(std::string_view key, std::uint8_t flags) {
    if constexpr (std::is_null_pointer_v<decltype(Pred)>) {
      return FieldDesc{key, &detail::read_member<M>, &detail::write_member<M>,
                       (flags & omit_default) ? &detail::differs_from_default<M> : nullptr, flags};
    } else {
      return FieldDesc{key, &detail::read_member<M>, &detail::write_member<M>, &detail::write_when<M, Pred>, flags};
    }
  }
};

/// A declared record: its name, its fields' types, keys and flags, and the
/// key index. `record_decl` turns it into the table the generic reader and
/// writer walk.
template <class T, class... F>
struct RecordSpec {
  static constexpr std::size_t N = sizeof...(F);
  std::string_view name;
  std::array<std::string_view, N> keys{};
  std::array<std::uint8_t, N> flags{};
  std::array<std::uint8_t, N> order{};
  std::array<std::uint8_t, kMaxKeyLength + 2> by_length{};
};

namespace detail {
template <class F>
struct is_field_spec : std::false_type {};
template <auto M, auto P>
struct is_field_spec<FieldSpec<M, P>> : std::true_type {};

template <class T, class... F>
constexpr RecordSpec<T, F...> make_record(std::string_view name, const F&... fields) {
  static_assert((std::is_same_v<T, typename F::record_type> && ...), "every field must be a member of the record");
  static_assert(sizeof...(F) < 256, "field indices are 8-bit");
  return RecordSpec<T, F...>{name, {fields.key...}, {fields.flags...}};
}

template <class T, class... F, std::size_t... I>
constexpr RecordDecl<sizeof...(F)> bind_record(const RecordSpec<T, F...>& s, std::index_sequence<I...>) {
  return RecordDecl<sizeof...(F)>{s.name, {F::bind(s.keys[I], s.flags[I])...}, s.order, s.by_length};
}
}  // namespace detail

/// Declares one field: `field<&Record::member>("key", flags)`.
template <auto M>
constexpr FieldSpec<M> field(std::string_view key, std::uint8_t flags = 0) {
  if constexpr (!std::equality_comparable<typename detail::member_traits<decltype(M)>::value>) {
    if (flags & omit_default) detail::declaration_error("omit_default needs operator== on the member type");
  }
  return {key, flags};
}

/// Declares one field of a record with a key table, whose key is the table's
/// key at the field's position: `field<&Record::member>(flags)`.
template <auto M>
constexpr FieldSpec<M> field(std::uint8_t flags = 0) {
  return field<M>(std::string_view{}, flags);
}

/// A field written only when `Pred(value)` holds: `field_if<&R::m, pred>("key")`.
template <auto M, auto Pred>
constexpr FieldSpec<M, Pred> field_if(std::string_view key, std::uint8_t flags = 0) {
  if constexpr (!std::equality_comparable<typename detail::member_traits<decltype(M)>::value>) {
    if (flags & omit_default) detail::declaration_error("omit_default needs operator== on the member type");
  }
  return {key, flags};
}

/// `field_if` in a record with a key table: `field_if<&R::m, pred>(flags)`.
template <auto M, auto Pred>
constexpr FieldSpec<M, Pred> field_if(std::uint8_t flags = 0) {
  return field_if<M, Pred>(std::string_view{}, flags);
}

/// A record: its name and its fields in key order, each naming its key.
template <class T, class... F>
  requires(detail::is_field_spec<F>::value && ...)
constexpr RecordSpec<T, F...> record(std::string_view name, F... fields) {
  auto d = detail::make_record<T>(name, fields...);
  detail::index_keys(d);
  return d;
}

/// A record whose keys are a key table: the field at index i takes the key
/// at index i, so the fields are listed in the table's order and name no
/// key of their own. A table of another size fails to compile.
template <class T, std::size_t K, class... F>
constexpr RecordSpec<T, F...> record(std::string_view name, const std::array<std::string_view, K>& keys,
                                     F... fields) {
  static_assert(K == sizeof...(F), "the record declares another number of fields than its key table");
  auto d = detail::make_record<T>(name, fields...);
  for (std::size_t i = 0; i < K; ++i) {
    if (!d.keys[i].empty()) detail::declaration_error("a field of a keyed record takes its key from the table");
    d.keys[i] = keys[i];
  }
  detail::index_keys(d);
  return d;
}

/// An enumeration of unit variants, names in the order of the enum's values 0..N-1.
template <class... S>
constexpr EnumDecl<sizeof...(S)> enumeration(std::string_view name, S... variants) {
  return {name, {std::string_view(variants)...}};
}

/// A tagged variant over a std::variant (or a type derived from one), one Alt
/// per alternative in index order.
template <class... A>
constexpr VariantDecl<sizeof...(A)> variant(std::string_view name, A... alts) {
  return {name, {alts.name...}, {alts.kind...}};
}

template <class T>
concept DeclaredRecord = requires { ron_record(Tag<T>{}); };
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires { ron_enum(Tag<T>{}); };
template <class T>
concept DeclaredVariant = requires { ron_variant(Tag<T>{}); };
template <class T>
concept HandWritten = requires(Reader& r, Writer& w, T& v, const T& cv) {
  { ron_read(r, v) } -> std::same_as<bool>;
  ron_write(w, cv);
};

template <class T>
inline constexpr auto record_decl = [] {
  constexpr auto spec = ron_record(Tag<T>{});
  return detail::bind_record(spec, std::make_index_sequence<spec.N>{});
}();
namespace detail {
template <std::size_t N>
constexpr std::array<std::uint64_t, 4> required_bits(const std::array<FieldDesc, N>& fields) {
  std::array<std::uint64_t, 4> bits{};
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].flags & required) bits[i >> 6] |= std::uint64_t{1} << (i & 63);
  return bits;
}
}  // namespace detail

template <class T>
inline constexpr auto record_key_heads = [] {
  std::array<std::uint64_t, record_decl<T>.fields.size()> heads{};
  for (std::size_t i = 0; i < heads.size(); ++i) heads[i] = detail::key_head(record_decl<T>.fields[i].key);
  return heads;
}();
template <class T>
inline constexpr RecordDesc record_desc{record_decl<T>.name,
                                        record_decl<T>.fields.data(),
                                        record_decl<T>.fields.size(),
                                        record_decl<T>.order.data(),
                                        record_decl<T>.by_length.data(),
                                        detail::required_bits(record_decl<T>.fields),
                                        record_key_heads<T>.data()};
template <class T>
inline constexpr auto enum_decl = ron_enum(Tag<T>{});
template <class T>
inline constexpr auto variant_decl = ron_variant(Tag<T>{});

namespace detail {
/// The table of a declared record. A record declared in a header names it
/// there with `VX_RON_EXTERN_RECORD` and instantiates it once, in its own
/// source, with `VX_RON_INSTANTIATE_RECORD`: every other translation unit
/// then calls the one reader and writer instead of building them again.
template <class T>
const RecordDesc& desc_of() {
  return record_desc<T>;
}

template <class... A>
std::variant<A...>& as_std_variant(std::variant<A...>& v) {
  return v;
}
template <class... A>
const std::variant<A...>& as_std_variant(const std::variant<A...>& v) {
  return v;
}
template <class T>
using std_variant_t = std::remove_cvref_t<decltype(as_std_variant(std::declval<T&>()))>;

template <class T>
struct is_tuple_like : std::false_type {};
template <class T, std::size_t N>
struct is_tuple_like<std::array<T, N>> : std::true_type {};
template <class... T>
struct is_tuple_like<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <class T>
bool read_new(Reader& r, T& v) {
  if constexpr (DeclaredRecord<T>)
    return read_record(r, &v, desc_of<T>());
  else
    return Codec<T>::read(r, v);
}

template <class V>
struct VariantCodec {
  using SV = std_variant_t<V>;
  static constexpr auto& kDecl = variant_decl<V>;
  static constexpr std::size_t N = kDecl.names.size();
  static_assert(N == std::variant_size_v<SV>, "one Alt per alternative of the variant");

  template <std::size_t I>
  static bool read_alt(Reader& r, SV& v) {
    using A = std::variant_alternative_t<I, SV>;
    if constexpr (kDecl.kinds[I] == AltKind::unit) {
      v.template emplace<I>();
      return true;
    } else if constexpr (kDecl.kinds[I] == AltKind::fields) {
      static_assert(DeclaredRecord<A>, "a variant with named fields holds a declared record");
      A& a = v.template emplace<I>();
      return read_variant_fields(r, &a, desc_of<A>(), kDecl.names[I]);
    } else {
      A& a = v.template emplace<I>();
      if constexpr (DeclaredRecord<A> || is_tuple_like<A>::value) {
        if (r.has(unwrap_variant_newtypes)) {
          // The record's or tuple's own parentheses are the variant's.
          if (!unwrapped_begin(r, kDecl.names[I]) || !read_new(r, a)) return false;
          r.leave();
          return true;
        }
      }
      return newtype_begin(r) && read_new(r, a) && newtype_end(r);
    }
  }

  template <std::size_t I>
  static void write_alt(Writer& w, const SV& v) {
    using A = std::variant_alternative_t<I, SV>;
    const A& a = std::get<I>(v);
    if constexpr (kDecl.kinds[I] == AltKind::unit) {
      w.write_ident(kDecl.names[I]);
    } else if constexpr (kDecl.kinds[I] == AltKind::fields) {
      w.write_ident(kDecl.names[I]);
      write_record_fields(w, &a, desc_of<A>());
    } else {
      w.begin_variant(kDecl.names[I]);
      Codec<A>::write(w, a);
      w.end_variant();
    }
  }

  static bool read(Reader& r, V& v) {
    static constexpr NameList kNames{kDecl.name, kDecl.names.data(), N};
    static constexpr auto kTable = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<bool (*)(Reader&, SV&), N>{&read_alt<I>...};
    }(std::make_index_sequence<N>{});
    std::size_t i = 0;
    if (!r.enter() || !detail::read_variant_name(r, kNames, i) || !kTable[i](r, as_std_variant(v)))
      return false;
    r.leave();
    return true;
  }

  static void write(Writer& w, const V& v) {
    static constexpr auto kTable = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<void (*)(Writer&, const SV&), N>{&write_alt<I>...};
    }(std::make_index_sequence<N>{});
    const SV& sv = as_std_variant(v);
    kTable[sv.index()](w, sv);
  }
};

/// The reader and writer of a declared tagged variant; like `desc_of`, a
/// variant declared in a header names them there with
/// `VX_RON_EXTERN_VARIANT` and instantiates them in its own source.
template <class T>
bool read_declared_variant(Reader& r, T& v) {
  return VariantCodec<T>::read(r, v);
}
template <class T>
void write_declared_variant(Writer& w, const T& v) {
  VariantCodec<T>::write(w, v);
}

template <class>
inline constexpr bool always_false = false;
}  // namespace detail

// Once-only readers and writers of records and variants declared in headers.
// In the header, at global scope after the declaration:
//   VX_RON_EXTERN_RECORD(my_module::SomeDoc);
// and in the record's own source, at global scope:
//   VX_RON_INSTANTIATE_RECORD(my_module::SomeDoc);
// (`VX_RON_EXTERN_VARIANT` / `VX_RON_INSTANTIATE_VARIANT` for tagged
// variants). A declaration without them still works: each translation unit
// that reads or writes it builds its own copy.
#define VX_RON_EXTERN_RECORD(...) \
  extern template const ::vx_ron::RecordDesc& ::vx_ron::detail::desc_of<__VA_ARGS__>()
#define VX_RON_INSTANTIATE_RECORD(...) template const ::vx_ron::RecordDesc& ::vx_ron::detail::desc_of<__VA_ARGS__>()
#define VX_RON_EXTERN_VARIANT(...)                                                                               \
  extern template bool ::vx_ron::detail::read_declared_variant<__VA_ARGS__>(::vx_ron::Reader&, __VA_ARGS__&); \
  extern template void ::vx_ron::detail::write_declared_variant<__VA_ARGS__>(::vx_ron::Writer&, const __VA_ARGS__&)
#define VX_RON_INSTANTIATE_VARIANT(...)                                                                   \
  template bool ::vx_ron::detail::read_declared_variant<__VA_ARGS__>(::vx_ron::Reader&, __VA_ARGS__&); \
  template void ::vx_ron::detail::write_declared_variant<__VA_ARGS__>(::vx_ron::Writer&, const __VA_ARGS__&)

/// Reader and writer of one type. Declared records, enumerations, variants and
/// types with `ron_read`/`ron_write` found by argument-dependent lookup are
/// served here; the standard types have the specialisations below, and any
/// type may specialise `Codec` itself.
template <class T>
struct Codec {
  static bool read(Reader& r, T& v) {
    if constexpr (DeclaredRecord<T>) {
      v = T{};
      return detail::read_record(r, &v, detail::desc_of<T>());
    } else if constexpr (DeclaredEnum<T>) {
      static constexpr NameList kNames{enum_decl<T>.name, enum_decl<T>.variants.data(),
                                       enum_decl<T>.variants.size()};
      std::size_t i = 0;
      if (!r.enter() || !detail::read_variant_name(r, kNames, i)) return false;
      r.leave();
      v = static_cast<T>(i);
      return true;
    } else if constexpr (DeclaredVariant<T>) {
      return detail::read_declared_variant(r, v);
    } else if constexpr (HandWritten<T>) {
      return ron_read(r, v);
    } else {
      static_assert(detail::always_false<T>, "no RON form is declared for this type");
    }
  }
  static void write(Writer& w, const T& v) {
    if constexpr (DeclaredRecord<T>) {
      detail::write_record(w, &v, detail::desc_of<T>());
    } else if constexpr (DeclaredEnum<T>) {
      w.write_ident(enum_decl<T>.variants[static_cast<std::size_t>(v)]);
    } else if constexpr (DeclaredVariant<T>) {
      detail::write_declared_variant(w, v);
    } else if constexpr (HandWritten<T>) {
      ron_write(w, v);
    } else {
      static_assert(detail::always_false<T>, "no RON form is declared for this type");
    }
  }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& v) { return r.read_bool(v); }
  static void write(Writer& w, bool v) { w.write_bool(v); }
};
template <>
struct Codec<float> {
  static bool read(Reader& r, float& v) { return r.read_f32(v); }
  static void write(Writer& w, float v) { w.write_f32(v); }
};
template <>
struct Codec<double> {
  static bool read(Reader& r, double& v) { return r.read_f64(v); }
  static void write(Writer& w, double v) { w.write_f64(v); }
};
/// One Unicode scalar value, written as a character literal.
template <>
struct Codec<char32_t> {
  static bool read(Reader& r, char32_t& v) { return r.read_char(v); }
  static void write(Writer& w, char32_t v) { w.write_char(v); }
};
template <class T>
  requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char32_t>)
struct Codec<T> {
  static bool read(Reader& r, T& v) {
    std::uint64_t x = 0;
    if (!r.read_unsigned(x, std::numeric_limits<T>::max())) return false;
    v = static_cast<T>(x);
    return true;
  }
  static void write(Writer& w, T v) { w.write_unsigned(v); }
};
template <class T>
  requires(std::is_integral_v<T> && std::is_signed_v<T>)
struct Codec<T> {
  static bool read(Reader& r, T& v) {
    std::int64_t x = 0;
    if (!r.read_signed(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())) return false;
    v = static_cast<T>(x);
    return true;
  }
  static void write(Writer& w, T v) { w.write_signed(v); }
};
/// The unit value `()`.
template <>
struct Codec<std::monostate> {
  static bool read(Reader& r, std::monostate&) {
    if (!r.skip_ws()) return false;
    const char* at = r.cursor();
    if (r.consume('(') && r.skip_ws() && r.consume(')')) return true;
    r.reset_to(at);
    return r.fail_expected(ErrorKind::ExpectedUnit, "Expected unit");
  }
  static void write(Writer& w, std::monostate) { w.output() += "()"; }
};
template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& v) { return r.read_string(v); }
  static void write(Writer& w, const std::string& v) { w.write_string(v); }
};

// Optional values, inline (std::optional) or boxed: `None`, `Some(x)`, or a
// bare value under implicit_some.
template <class O>
struct OptionCodec {
  using T = typename O::value_type;
  static bool read(Reader& r, O& v) {
    int form = detail::option_begin(r);
    if (form < 0) return false;
    if (form == 0) {
      v.reset();
      return true;
    }
    v.emplace();
    return detail::read_new(r, *v) && detail::option_end(r, form);
  }
  static void write(Writer& w, const O& v) {
    if (!v) return w.write_none();
    w.begin_some();
    Codec<T>::write(w, *v);
    w.end_some();
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionCodec<std::optional<T>> {};
template <class T>
struct Codec<vexmora_core::Boxed<T>> : OptionCodec<vexmora_core::Boxed<T>> {};


/// Any growable sequence (a vector, a small inline vector) reads and writes
/// as a bracketed list.
template <class Seq>
struct ListCodec {
  using T = typename Seq::value_type;
  static bool read(Reader& r, Seq& v) {
    v.clear();
    if (!detail::seq_begin(r, '[')) return false;
    bool had_comma = false;
    for (;;) {
      int s = detail::seq_next(r, ']', v.size(), had_comma);
      if (s <= 0) return s == 0;
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (!r.read_bool(b)) return false;
        v.push_back(b);
      } else {
        if (!detail::read_new(r, v.emplace_back())) return false;
      }
      if (!detail::seq_after(r, had_comma)) return false;
    }
  }
  static void write(Writer& w, const Seq& v) {
    w.begin_list();
    for (const auto& e : v) {
      w.element();
      Codec<T>::write(w, e);
    }
    w.end_list();
  }
};
template <class T, class A>
struct Codec<std::vector<T, A>> : ListCodec<std::vector<T, A>> {};

/// Maps keep the value given last for a repeated key; they are written in
/// the order of their keys (byte order for text keys).
template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
  static bool read(Reader& r, std::map<K, V, C, A>& m) {
    m.clear();
    if (!detail::seq_begin(r, '{')) return false;
    bool had_comma = false;
    for (std::size_t n = 0;; ++n) {
      int s = detail::seq_next(r, '}', n, had_comma);
      if (s <= 0) return s == 0;
      K key{};
      if (!detail::read_new(r, key)) return false;
      r.leave();
      if (!r.expect_colon() || !r.enter()) return false;
      V value{};
      if (!detail::read_new(r, value) || !detail::seq_after(r, had_comma)) return false;
      m.insert_or_assign(std::move(key), std::move(value));
    }
  }
  static void write(Writer& w, const std::map<K, V, C, A>& m) {
    w.begin_map();
    for (const auto& [k, v] : m) {
      w.map_key();
      Codec<K>::write(w, k);
      w.map_value();
      Codec<V>::write(w, v);
    }
    w.end_map();
  }
};

/// Fixed-size groups (vectors of N floats, colours, quaternions): a
/// parenthesised tuple of exactly N values.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static bool read(Reader& r, std::array<T, N>& v) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      // Vectors and colours are most of a scene's numbers.
      if (r.skip_ws() && r.read_plain_number_tuple(v.data(), N)) return true;
    }
    if (!detail::tuple_begin(r)) return false;
    bool had_comma = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!detail::tuple_next(r, i, N, true, had_comma) || !detail::read_new(r, v[i]) ||
          !detail::seq_after(r, had_comma))
        return false;
    }
    return detail::tuple_end(r);
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_tuple();
    for (const auto& e : v) {
      w.tuple_element();
      Codec<T>::write(w, e);
    }
    w.end_tuple();
  }
};

template <class... T>
struct Codec<std::tuple<T...>> {
  static bool read(Reader& r, std::tuple<T...>& v) {
    if (!detail::tuple_begin(r)) return false;
    bool had_comma = false;
    bool ok = std::apply(
        [&](auto&... e) {
          std::size_t i = 0;
          return ((detail::tuple_next(r, i, sizeof...(T), false, had_comma) && detail::read_new(r, e) &&
                   detail::seq_after(r, had_comma) && (++i, true)) &&
                  ...);
        },
        v);
    return ok && detail::tuple_end(r);
  }
  static void write(Writer& w, const std::tuple<T...>& v) {
    w.begin_tuple();
    std::apply(
        [&](const auto&... e) { ((w.tuple_element(), Codec<std::remove_cvref_t<decltype(e)>>::write(w, e)), ...); }, v);
    w.end_tuple();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static bool read(Reader& r, std::pair<A, B>& v) {
    bool had_comma = false;
    return detail::tuple_begin(r) && detail::tuple_next(r, 0, 2, false, had_comma) && detail::read_new(r, v.first) &&
           detail::seq_after(r, had_comma) && detail::tuple_next(r, 1, 2, false, had_comma) &&
           detail::read_new(r, v.second) && detail::seq_after(r, had_comma) && detail::tuple_end(r);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_tuple();
    w.tuple_element();
    Codec<A>::write(w, v.first);
    w.tuple_element();
    Codec<B>::write(w, v.second);
    w.end_tuple();
  }
};

// ---------------------------------------------------------------------------
// Whole documents
// ---------------------------------------------------------------------------

/// Reads one value of type T at the reader's position (for hand-written readers).
template <class T>
bool read(Reader& r, T& value) {
  return Codec<T>::read(r, value);
}

/// Writes one value of type T (for hand-written writers).
template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

/// Settings of a whole-document read that belong to the caller.
struct ReadOptions {
  std::uint32_t recursion_limit = kDefaultRecursionLimit;
  /// Extensions on from the start, before the document's own attributes.
  std::uint8_t extensions = 0;
  /// Where the keys that match no field are noted; none: they are only skipped.
  std::vector<UnknownKey>* unknown_keys = nullptr;
};

/// Reads a whole document: the enable attributes, one value of type T (a
/// record may carry its record name) and nothing after it but whitespace and
/// comments. The first error ends the read; no partial value is returned.
template <class T>
Result<T> from_str(std::string_view text, const ReadOptions& options = {}) {
  Reader r(text, options.recursion_limit);
  r.set_extensions(options.extensions);
  r.collect_unknown_keys(options.unknown_keys);
  T value{};
  if (r.read_extensions() && detail::read_new(r, value) && r.expect_end()) return value;
  return std::unexpected(r.error());
}

/// Writes one value as a whole document (pretty layout unless told otherwise).
template <class T>
std::string to_string(const T& value, const WriterConfig& config = {}) {
  Writer w(config);
  Codec<T>::write(w, value);
  return w.take();
}

/// Like `to_string`, failing when the value nests deeper than the writer's
/// recursion limit (no declared record does; value trees may).
template <class T>
Result<std::string> write_document(const T& value, const WriterConfig& config = {}) {
  Writer w(config);
  Codec<T>::write(w, value);
  if (w.failed())
    return std::unexpected(Error{ErrorKind::ExceededRecursionLimit,
                                 "Exceeded the recursion limit: the value nests deeper than the writer allows", {}});
  return w.take();
}

}  // namespace vx_ron
