#pragma once
// RON forms of `vexmora_core::BoxedValue` and of fields kept in a record's
// boxed part. A boxed value reads and writes as the value itself. A record
// that keeps some of its fields in a `BoxedValue<Part>` member declares each
// of them with `field_in`, and they read and write exactly as the record's
// own fields would:
//   ron::record<R>("NodeDoc", ron::field<&R::name>("name"),
//                  ron::field_in<&R::extras, &Extras::tags>("tags"));
// A value read equal to its default leaves an empty box unallocated.
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vexmora_core/boxed_value.hpp"
#include "vx_ron/codec.hpp"

namespace vx_ron {

namespace detail {
// P is the record's `BoxedValue<Part>` member, M the member of Part.
template <auto P, auto M>
bool read_part_member(Reader& r, void* obj) {
  using Part = typename member_traits<decltype(M)>::record;
  using V = typename member_traits<decltype(M)>::value;
  auto& part = static_cast<typename member_traits<decltype(P)>::record*>(obj)->*P;
  if (part.allocated()) return Codec<V>::read(r, part.edit().*M);
  V v{};
  if (!Codec<V>::read(r, v)) return false;
  if constexpr (std::equality_comparable<V>) {
    if (v == default_of<Part>().*M) return true;
  }
  part.edit().*M = std::move(v);
  return true;
}

template <auto P, auto M>
void write_part_member(Writer& w, const void* obj) {
  using V = typename member_traits<decltype(M)>::value;
  Codec<V>::write(w, (static_cast<const typename member_traits<decltype(P)>::record*>(obj)->*P).get().*M);
}

template <auto P, auto M>
bool part_differs_from_default(const void* obj) {
  using Part = typename member_traits<decltype(M)>::record;
  const auto& part = static_cast<const typename member_traits<decltype(P)>::record*>(obj)->*P;
  return !(part.get().*M == default_of<Part>().*M);
}
}  // namespace detail

/// One declared field kept in a boxed part of the record (`field_in`).
template <auto P, auto M>
struct PartFieldSpec {
  using record_type = typename detail::member_traits<decltype(P)>::record;
  std::string_view key;
  std::uint8_t flags = 0;

  static constexpr FieldDesc bind(std::string_view key, std::uint8_t flags) {
    return FieldDesc{key, &detail::read_part_member<P, M>, &detail::write_part_member<P, M>,
                     (flags & omit_default) ? &detail::part_differs_from_default<P, M> : nullptr, flags};
  }
};

namespace detail {
template <auto P, auto M>
struct is_field_spec<PartFieldSpec<P, M>> : std::true_type {};
}  // namespace detail

/// A field of the record that lives in one of its boxed parts: P is the
/// record's `vexmora_core::BoxedValue<Part>` member and M a member of Part,
/// `field_in<&R::part, &Part::member>("key", flags)`.
template <auto P, auto M>
constexpr PartFieldSpec<P, M> field_in(std::string_view key, std::uint8_t flags = 0) {
  using Box = typename detail::member_traits<decltype(P)>::value;
  static_assert(std::is_same_v<Box, vexmora_core::BoxedValue<typename detail::member_traits<decltype(M)>::record>>,
                "the part must be a BoxedValue of the member's record");
  if constexpr (!std::equality_comparable<typename detail::member_traits<decltype(M)>::value>) {
    if (flags & omit_default) detail::declaration_error("omit_default needs operator== on the member type");
  }
  return {key, flags};
}

/// `field_in` in a record with a key table: `field_in<&R::part, &Part::member>(flags)`.
template <auto P, auto M>
constexpr PartFieldSpec<P, M> field_in(std::uint8_t flags = 0) {
  return field_in<P, M>(std::string_view{}, flags);
}

/// A boxed value reads and writes as the value itself; one read equal to the
/// default keeps the box empty.
template <class T>
struct Codec<vexmora_core::BoxedValue<T>> {
  static bool read(Reader& r, vexmora_core::BoxedValue<T>& v) {
    T value{};
    if (!detail::read_new(r, value)) return false;
    if constexpr (std::equality_comparable<T>) {
      if (value == detail::default_of<T>()) {
        v.reset();
        return true;
      }
    }
    v = std::move(value);
    return true;
  }
  static void write(Writer& w, const vexmora_core::BoxedValue<T>& v) { Codec<T>::write(w, v.get()); }
};

}  // namespace vx_ron
