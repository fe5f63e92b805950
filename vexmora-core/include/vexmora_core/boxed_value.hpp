#pragma once
// A value that is always there, kept on the heap and one pointer wide, for
// parts most instances of a record leave at their default (a scene node's
// kind, its rarely used settings): a box still at its default takes no heap,
// so a document of many plain records stays small. The optional counterpart
// is `Boxed` (boxed.hpp). Copies are deep; comparison is by value.
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace vexmora_core {

/// A value of T kept on the heap. A box holding T's default value may hold
/// nothing at all: reading it then gives one shared default. Reading never
/// allocates; `edit` (and assigning) does, so that the default stays free
/// until something is written.
template <class T>
class BoxedValue {
 public:
  using value_type = T;

  BoxedValue() = default;
  BoxedValue(const BoxedValue& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  BoxedValue(BoxedValue&&) noexcept = default;
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedValue> && std::is_constructible_v<T, U &&>)
  BoxedValue(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}

  BoxedValue& operator=(const BoxedValue& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  BoxedValue& operator=(BoxedValue&&) noexcept = default;
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedValue> && std::is_constructible_v<T, U &&> &&
             std::is_assignable_v<T&, U &&>)
  BoxedValue& operator=(U&& v) {
    if (p_) *p_ = std::forward<U>(v);
    else p_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }

  const T& get() const { return p_ ? *p_ : default_value(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  operator const T&() const { return get(); }
  /// The value for writing: the box takes its own copy of the default first.
  T& edit() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  /// Back to the default, giving the heap back.
  void reset() { p_.reset(); }
  /// Whether the box keeps a value of its own (possibly equal to the default).
  bool allocated() const { return p_ != nullptr; }

  friend bool operator==(const BoxedValue& a, const BoxedValue& b)
    requires std::equality_comparable<T>
  {
    return a.p_ == b.p_ || a.get() == b.get();
  }
  template <class U>
    requires(!std::is_same_v<U, BoxedValue> && requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const BoxedValue& a, const U& b) {
    return a.get() == b;
  }

 private:
  static const T& default_value() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> p_;
};

}  // namespace vexmora_core
