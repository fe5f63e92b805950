// The global allocation functions of this test program, counting what the
// thread of an active `AllocProbe` allocates. No tests of its own.
#include <cstdlib>
#include <new>

#include "support/alloc_probe.hpp"

namespace {

// Constant initial values let operator new touch this thread-local state without running an
// initializer that might itself allocate.
struct Tally {
  bool active = false;
  std::size_t count = 0;
  std::size_t largest = 0;
};
thread_local Tally tally;

void* allocate(std::size_t n) {
  // Requests are tallied before malloc runs, so one that then fails still counts.
  if (tally.active) {
    ++tally.count;
    if (n > tally.largest) tally.largest = n;
  }
  // malloc(0) may return null, which would look like exhaustion here; a zero-size request
  // therefore takes one byte but is tallied as 0.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Frees leave the tally alone, so count is a running total, not the number of live blocks.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vexmora_net::test_support {

// Starting a probe resets the thread's whole tally, so probes on one thread must not overlap.
AllocProbe::AllocProbe() { tally = Tally{true, 0, 0}; }
AllocProbe::~AllocProbe() { tally.active = false; }
std::size_t AllocProbe::count() const { return tally.count; }
std::size_t AllocProbe::largest() const { return tally.largest; }

}  // namespace vexmora_net::test_support
