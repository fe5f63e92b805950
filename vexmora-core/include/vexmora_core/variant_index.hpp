#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

namespace vexmora_core {

namespace detail {
template <class T, class Variant>
struct VariantIndex;
template <class T, class... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }();
};
}  // namespace detail

/// The index of alternative T in std::variant `Variant` (its size when T is
/// none of them), for switching on `index()` with a constant per case.
template <class T, class Variant>
inline constexpr std::size_t variant_index_v = detail::VariantIndex<T, Variant>::value;

}  // namespace vexmora_core
