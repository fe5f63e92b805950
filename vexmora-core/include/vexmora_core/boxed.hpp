/*
 * Holds one owning pointer whose null state means "empty", so emptiness tests, copies and
 * comparisons all start from that pointer. Construction and assignment either leave it null or
 * allocate a T, and the accessors dereference it. Moving a box hands over the allocation and
 * leaves the source empty, where a moved-from std::optional would still be engaged.
 */
#pragma once
// An optional value kept on the heap: one pointer wide whether or not it
// holds a value. Large records of which most instances carry nothing (the
// optional components of a scene node) use it so that a document of many
// plain nodes stays small. It reads like std::optional and copies deeply.
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "vexmora_core/panic.hpp"

namespace vexmora_core {

template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
  Boxed(std::optional<T>&& o) : p_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}
  // The exclusions keep this template from beating the copy constructor for a non-const Boxed
  // lvalue, which would otherwise match U&& more closely.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> && std::is_constructible_v<T, U &&>)
  Boxed(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}

  Boxed& operator=(const Boxed& o) {
    // The copy is built before the old value is freed, so a throwing copy leaves this box
    // unchanged. References into the old value dangle afterwards.
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  // Goes through a temporary box and a move, so the value gets a new address, or the box becomes
  // empty.
  Boxed& operator=(const std::optional<T>& o) { return *this = Boxed(o); }
  Boxed& operator=(std::optional<T>&& o) { return *this = Boxed(std::move(o)); }
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> && std::is_constructible_v<T, U &&> &&
             std::is_assignable_v<T&, U &&>)
  Boxed& operator=(U&& v) {
    // A held value is assigned in place and keeps its address; only an empty box allocates.
    if (p_) *p_ = std::forward<U>(v);
    else p_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  // Unchecked, like the arrow operators: the box must hold a value. value() panics instead.
  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() & {
    if (!p_) panic("Boxed::value on an empty value");
    return *p_;
  }
  const T& value() const& {
    if (!p_) panic("Boxed::value on an empty value");
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class... A>
  T& emplace(A&&... args) {
    // The new T is complete before the old one is destroyed, so the arguments may refer to the
    // current value.
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }

  /// A copy as a std::optional, for code that hands the value on.
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const Boxed& a, const Boxed& b)
    requires std::equality_comparable<T>
  {
    return a.p_ ? (b.p_ && *a.p_ == *b.p_) : !b.p_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const Boxed& a, const std::optional<T>& b)
    requires std::equality_comparable<T>
  {
    return a.p_ ? (b && *a.p_ == *b) : !b;
  }
  // An empty box equals no plain value: with T = int, empty == 0 is false.
  template <class U>
    requires(!std::is_same_v<U, Boxed> && !std::is_same_v<U, std::nullopt_t> &&
             !std::is_same_v<U, std::optional<T>> &&
             requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const Boxed& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace vexmora_core
