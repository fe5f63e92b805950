#include "vexmora_core/heap.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vexmora_core::heap {

void keep_freed_blocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest threshold the C library takes
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void begin_giving_back() {
#if defined(__GLIBC__)
  // The heap's top beyond one page goes back as soon as a free leaves it.
  mallopt(M_TRIM_THRESHOLD, 4096);
#endif
}

namespace {

std::mutex reserve_mutex;
void* reserve_block = nullptr;
std::size_t reserve_bytes = 0;

void give_back_reserve() {
  bool gave = false;
  {
    const std::lock_guard lock(reserve_mutex);
    if (reserve_block != nullptr) {
      std::free(reserve_block);
      reserve_block = nullptr;
      gave = true;
    }
  }
  // The allocation is tried again with the reserve free; without it the
  // failure is the caller's to catch.
  if (!gave) throw std::bad_alloc();
}

}  // namespace

void keep_reserve(std::size_t bytes) {
  {
    const std::lock_guard lock(reserve_mutex);
    reserve_bytes = bytes;
  }
  std::set_new_handler(&give_back_reserve);
  (void)restore_reserve();
}

bool restore_reserve() {
  const std::lock_guard lock(reserve_mutex);
  if (reserve_block != nullptr || reserve_bytes == 0) return reserve_block != nullptr;
  reserve_block = std::malloc(reserve_bytes);
  return reserve_block != nullptr;
}


void fail_here_for_test(std::string_view boundary) {
  static const char* const named = std::getenv("VEXMORA_FAIL_ALLOCATION");
  static std::atomic<bool> failed{false};
  if (named == nullptr || boundary != named || failed.exchange(true)) return;
  throw std::bad_alloc();
}

}  // namespace vexmora_core::heap
