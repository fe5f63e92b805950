#pragma once
// What makes a type a component of the entity store, and the entity handle.
//
// A component type is declared in the module that owns it and carries its
// full type name, the module path and the type's own name:
//
//   namespace vexmora_ui {
//   struct ElementSpec {
//     static constexpr std::string_view component_type_name = "vexmora_ui::ElementSpec";
//     ...
//   };
//   }
//
// or, for a type that cannot carry the member, a specialisation of
// `vexmora_core::ecs::ComponentTraits` (see VEXMORA_COMPONENT below). The store
// never needs a list of all component types: each one gets its identity and
// its journal label from these traits when first used.
//
// This header is deliberately light: modules that only declare components
// include it instead of the whole store.
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace vexmora_core::ecs {

/// An entity handle: the slot number and how many times that slot had been
/// freed before this entity took it.
struct Entity {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;

  /// The handle as one 64-bit value: index in the low half, generation high.
  constexpr std::uint64_t to_bits() const { return (std::uint64_t{generation} << 32) | index; }
  static constexpr Entity from_bits(std::uint64_t bits) {
    return Entity{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
  }
  bool operator==(const Entity&) const = default;
};

/// What the store knows about a component type; one static instance per type,
/// whose address is the type's identity.
struct ComponentInfo {
  /// Module path, "::" and the type's own name; empty for the unnamed Transform.
  std::string_view type_name;
  /// The text after the last "::" of `type_name`, a view into it.
  std::string_view label;
  /// Whether changes of this type are recorded in the change journal.
  bool journaled = true;
};

/// The identity of a component type: it keys the World's columns and is
/// recorded in journal entries.
using ComponentId = const ComponentInfo*;

/// The text after the last "::" of a type name (the whole name when it has none).
constexpr std::string_view label_of(std::string_view type_name) {
  const auto at = type_name.rfind("::");
  return at == std::string_view::npos ? type_name : type_name.substr(at + 2);
}

/// Traits of a component type. The default reads the type's own members
/// `component_type_name` and, optionally, `component_journaled`.
template <class T>
struct ComponentTraits {};

template <class T>
requires requires {
  { T::component_type_name } -> std::convertible_to<std::string_view>;
}
struct ComponentTraits<T> {
  static constexpr std::string_view type_name = T::component_type_name;
  static constexpr bool journaled = [] {
    if constexpr (requires { T::component_journaled; }) {
      return static_cast<bool>(T::component_journaled);
    } else {
      return true;
    }
  }();
};

template <class T>
concept Component = std::is_object_v<T> && !std::is_const_v<T> && std::is_move_constructible_v<T> &&
                    std::is_move_assignable_v<T> && requires {
  { ComponentTraits<T>::type_name } -> std::convertible_to<std::string_view>;
  { ComponentTraits<T>::journaled } -> std::convertible_to<bool>;
};

template <class T>
concept JournaledComponent = Component<T> && ComponentTraits<T>::journaled;

namespace detail {
template <Component T>
inline constexpr ComponentInfo component_info{
    ComponentTraits<T>::type_name, label_of(ComponentTraits<T>::type_name), ComponentTraits<T>::journaled};
}  // namespace detail

/// The identity of component type T, unique to the type for the whole program.
template <Component T>
constexpr ComponentId component_id() {
  static_assert(!ComponentTraits<T>::journaled || !ComponentTraits<T>::type_name.empty(),
                "a journaled component type needs its type name");
  return &detail::component_info<T>;
}

/// The label recorded in the journal for T.
template <Component T>
constexpr std::string_view component_label() {
  return component_id<T>()->label;
}

}  // namespace vexmora_core::ecs

/// Declares an existing type as a component from outside it. Use at global
/// scope: VEXMORA_COMPONENT(vexmora_audio::source::AudioSource, "vexmora_audio::source::AudioSource").
#define VEXMORA_COMPONENT(Type, name)                   \
  template <>                                           \
  struct vexmora_core::ecs::ComponentTraits<Type> {     \
    static constexpr std::string_view type_name = name; \
    static constexpr bool journaled = true;             \
  }
