#pragma once
// An allocator whose value-initialisation leaves the bytes as they are:
// growing a vector with it does not write the new elements, for storage that
// is filled whole right after (a file read, a GPU read-back).

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexmora_core {

template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace vexmora_core

// The byte vector's members are made once, here in the core, which the
// sanitized build compiles optimised: its unoptimised modules call them
// instead of constructing and destroying every byte through three calls
// each, a few hundred milliseconds for one 1280 x 720 read-back and its PNG.
// Optimised code makes and inlines them where they are used, as before.
#ifndef __OPTIMIZE__
extern template class std::vector<std::uint8_t, vexmora_core::UninitAllocator<std::uint8_t>>;
#endif
