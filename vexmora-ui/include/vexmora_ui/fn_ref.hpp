#pragma once
// A non-owning reference to a callable: what the text and layout functions
// take for their measures, so that a caller's lambda is called without a copy
// or an allocation. The callable must outlive the reference.
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace vexmora_ui {

template <class Sig>
class FnRef;

template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f)  // NOLINT(google-explicit-constructor): a reference converts from any callable
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}

  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

}  // namespace vexmora_ui
