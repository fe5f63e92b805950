#pragma once
// Watches the heap allocations the current thread makes while a probe lives
// (the global allocation functions are replaced in alloc_probe_test.cpp).
#include <cstddef>

namespace vexmora_net::test_support {

struct AllocProbe {
  AllocProbe();
  ~AllocProbe();
  AllocProbe(const AllocProbe&) = delete;
  AllocProbe& operator=(const AllocProbe&) = delete;
  std::size_t count() const;
  std::size_t largest() const;
};

}  // namespace vexmora_net::test_support
