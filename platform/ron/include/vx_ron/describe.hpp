#pragma once
// A reference of declared records for people who write the documents by
// hand: each key with the form its value is written in, the value it takes
// when absent, and whether it is required, all taken from the same
// declarations the reader and writer use, so the reference cannot drift
// from what the reader accepts.
//
//   vx_ron::Describer d;
//   d.form<RigidBodyDoc>();          // "RigidBodyDoc(…)", and RigidBodyDoc joins the queue
//   for (auto& rec : d.tables()) …   // every record met, each once, in order met
//
// Forms: `bool`, `float`, `integer` (`integer ≥ 0` for unsigned fields),
// `"text"`, `Some(X)` for an optional value (or `None`), `[X, …]` lists,
// `{K: V, …}` maps, `(X, Y)` tuples and fixed-size groups, `A | B` for
// enumerations and tagged variants. A record is written `(key: value, …)`;
// its keys get a table of their own. A hand-written form names itself with
// `std::string_view ron_form(vx_ron::Tag<T>)` beside its `ron_read`, a
// specialised `Codec` with a member `static constexpr std::string_view form`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
#include "vexmora_core/boxed_value.hpp"
#include "vx_ron/boxed_parts.hpp"
#include "vx_ron/codec.hpp"
#include "vx_ron/value.hpp"

namespace vx_ron {

/// One key of a record as the reference shows it.
struct KeyRow {
  std::string_view key;
  std::string form;      ///< how its value is written
  std::string fallback;  ///< its value when absent; empty when required
  bool required = false;
};

/// One record's table: its name, the identity of its type and its keys.
struct RecordTable {
  std::string_view name;
  const void* type = nullptr;  ///< `Describer::id<T>()` of the record
  std::vector<KeyRow> rows;
  /// Where the record was first met: "`Outer.key`", with the tagged variant
  /// it is a kind of ("a kind of `Shape`, in `Outer.key`"); empty for a
  /// table asked for by name.
  std::string met;
};

template <class T>
concept HasForm = requires { { ron_form(Tag<T>{}) } -> std::convertible_to<std::string_view>; };
/// A specialised `Codec` names its form with a member `form`.
template <class T>
concept CodecForm = requires { { Codec<T>::form } -> std::convertible_to<std::string_view>; };

class Describer {
 public:
  /// A value standing for the type T, equal for equal types.
  template <class T>
  static const void* id() {
    static const char tag = 0;
    return &tag;
  }

  /// Marks a record as described elsewhere: it joins no table.
  template <class T>
  void skip() {
    seen_.push_back(id<T>());
  }

  /// The form of a value of type T; every record met on the way waits for its table.
  template <class T>
  std::string form() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return "bool";
    } else if constexpr (std::is_floating_point_v<U>) {
      return "float";
    } else if constexpr (std::is_same_v<U, char32_t>) {
      return "'c'";
    } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
      return "integer ≥ 0";
    } else if constexpr (std::is_integral_v<U>) {
      return "integer";
    } else if constexpr (std::is_same_v<U, std::string>) {
      return "\"text\"";
    } else if constexpr (std::is_same_v<U, std::monostate>) {
      return "()";
    } else if constexpr (std::is_same_v<U, Value>) {
      return "any value";
    } else if constexpr (HasForm<U>) {
      return std::string(ron_form(Tag<U>{}));
    } else if constexpr (CodecForm<U>) {
      return std::string(Codec<U>::form);
    } else if constexpr (DeclaredRecord<U>) {
      want<U>(where());
      return std::string(ron_record(Tag<U>{}).name) + "(…)";
    } else if constexpr (DeclaredEnum<U>) {
      std::string out;
      for (std::string_view n : enum_decl<U>.variants) out += (out.empty() ? "" : " | ") + std::string(n);
      return out;
    } else if constexpr (DeclaredVariant<U>) {
      return variant_form<U>();
    } else {
      return special_form(static_cast<U*>(nullptr));
    }
  }

  /// Queues the table of record R (once), noting where it was met.
  template <class R>
  void want(std::string met = {}) {
    for (const void* s : seen_)
      if (s == id<R>()) return;
    seen_.push_back(id<R>());
    pending_.push_back([this, met = std::move(met)] {
      tables_.push_back(table<R>());
      tables_.back().met = met;
    });
  }

  /// The table of record R, now; the records its keys hold join the queue.
  template <class R>
  RecordTable table() {
    constexpr auto spec = ron_record(Tag<R>{});
    RecordTable t{spec.name, id<R>(), {}};
    rows_of<R>(t, spec);
    return t;
  }

  /// Every queued table, made in the order their records were met; a table
  /// made here may queue more.
  const std::vector<RecordTable>& tables() {
    while (!pending_.empty()) {
      auto next = std::move(pending_.front());
      pending_.erase(pending_.begin());
      next();
    }
    return tables_;
  }

  /// A value as the reference shows it: on one line, ", " between members,
  /// `(…)` for a record at its defaults.
  template <class T>
  static std::string shown(const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (DeclaredRecord<U>) {
      return "(…)";
    } else {
      WriterConfig one_line;
      one_line.pretty = false;
      std::string raw = to_string(value, one_line);
      std::string out;
      bool quoted = false;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        out += c;
        if (c == '"' && (i == 0 || raw[i - 1] != '\\')) quoted = !quoted;
        if (!quoted && (c == ',' || c == ':')) out += ' ';
      }
      return out;
    }
  }

 private:
  // A form the reader knows only by its hand-written code.
  static std::string special_form(const void*) { return "value"; }
  template <class T>
  std::string special_form(std::optional<T>*) {
    return "Some(" + form<T>() + ")";
  }
  template <class T>
  std::string special_form(vexmora_core::Boxed<T>*) {
    return "Some(" + form<T>() + ")";
  }
  template <class T>
  std::string special_form(vexmora_core::BoxedValue<T>*) {
    return form<T>();
  }
  template <class T, class A>
  std::string special_form(std::vector<T, A>*) {
    return "[" + form<T>() + ", …]";
  }
  template <class K, class V, class C, class A>
  std::string special_form(std::map<K, V, C, A>*) {
    return "{" + form<K>() + ": " + form<V>() + ", …}";
  }
  template <class T, std::size_t N>
  std::string special_form(std::array<T, N>*) {
    const std::string one = form<T>();
    if constexpr (N > 4) {
      return "(" + one + " × " + std::to_string(N) + ")";
    } else {
      std::string out = "(";
      for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + one;
      return out + ")";
    }
  }
  template <class A, class B>
  std::string special_form(std::pair<A, B>*) {
    return "(" + form<A>() + ", " + form<B>() + ")";
  }
  template <class... E>
  std::string special_form(std::tuple<E...>*) {
    std::string out = "(";
    bool first = true;
    ((out += (first ? "" : ", ") + form<E>(), first = false), ...);
    return out + ")";
  }

  // "`Record.key`" of the key whose form is being found.
  std::string where() const {
    if (record_.empty()) return {};
    return "`" + std::string(record_) + "." + std::string(key_) + "`";
  }

  template <class V>
  std::string variant_form() {
    using SV = detail::std_variant_t<V>;
    constexpr auto& decl = variant_decl<V>;
    std::string out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += (I ? " | " : "") + alt_form<std::variant_alternative_t<I, SV>>(decl.name, decl.names[I], decl.kinds[I])), ...);
    }(std::make_index_sequence<decl.names.size()>{});
    return out;
  }
  template <class A>
  std::string alt_form(std::string_view variant, std::string_view name, AltKind kind) {
    if (kind == AltKind::unit) return std::string(name);
    if constexpr (DeclaredRecord<A>) {
      if (kind == AltKind::fields) {
        const std::string at = where();
        want<A>("a kind of `" + std::string(variant) + "`" + (at.empty() ? "" : ", in " + at));
        return std::string(name) + "(…)";
      }
    }
    if (kind == AltKind::newtype) return std::string(name) + "(" + form<A>() + ")";
    return std::string(name) + "(…)";
  }

  template <class R, class... F>
  void rows_of(RecordTable& t, const RecordSpec<R, F...>& spec) {
    const std::string_view outer = std::exchange(record_, spec.name);
    const std::string_view outer_key = key_;
    std::size_t i = 0;
    ((key_ = spec.keys[i], t.rows.push_back(row_of<R>(F{}, spec.keys[i], spec.flags[i])), ++i), ...);
    (void)i;
    record_ = outer;
    key_ = outer_key;
  }
  template <class R, auto M, auto P>
  KeyRow row_of(FieldSpec<M, P>, std::string_view key, std::uint8_t flags) {
    using V = typename detail::member_traits<decltype(M)>::value;
    return make_row<V>(key, flags, detail::default_of<R>().*M);
  }
  template <class R, auto P, auto M>
  KeyRow row_of(PartFieldSpec<P, M>, std::string_view key, std::uint8_t flags) {
    using Part = typename detail::member_traits<decltype(M)>::record;
    using V = typename detail::member_traits<decltype(M)>::value;
    return make_row<V>(key, flags, detail::default_of<Part>().*M);
  }
  template <class V>
  KeyRow make_row(std::string_view key, std::uint8_t flags, const V& fallback) {
    KeyRow row{key, form<V>(), {}, (flags & required) != 0};
    if (!row.required) row.fallback = shown(fallback);
    return row;
  }

  std::string_view record_;   // the record whose keys are being described
  std::string_view key_;      // and the key
  std::vector<const void*> seen_;
  std::vector<std::function<void()>> pending_;
  std::vector<RecordTable> tables_;
};

}  // namespace vx_ron
