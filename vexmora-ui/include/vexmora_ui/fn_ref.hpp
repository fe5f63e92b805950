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
    requires(!std::same_as<std::remove_cvref_t<F>, FnRef> && !std::is_function_v<std::remove_reference_t<F>> &&
             !std::is_pointer_v<std::remove_cvref_t<F>> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f)  // NOLINT(google-explicit-constructor): a reference converts from any callable
      : call_([](Target t, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(t.object))(std::forward<A>(a)...);
        }) {
    target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
  }

  FnRef(R (*fn)(A...))  // NOLINT(google-explicit-constructor)
      : call_([](Target t, A... a) -> R { return t.function(std::forward<A>(a)...); }) {
    target_.function = fn;
  }

  R operator()(A... a) const { return call_(target_, std::forward<A>(a)...); }

 private:
  union Target {
    void* object;
    R (*function)(A...);
  };
  Target target_{};
  R (*call_)(Target, A...);
};

}  // namespace vexmora_ui
