#pragma once
// How the C library's heap keeps the blocks the player frees. The software
// renderer allocates and frees blocks of a few hundred kilobytes to a few
// megabytes every frame; by default the allocator maps such blocks afresh
// and trims its heap's top when they come back, so every frame faults the
// same pages in again and flushes the address maps of all the renderer's
// threads. The player keeps freed blocks instead, and hands a block back
// where it knows the memory will not be wanted again soon.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vexmora_core::heap {

/// Holds `bytes` aside for the moment memory runs out: the first allocation
/// that fails gives the reserve back and is tried again, so that what the
/// failure is caught by can still say what was refused; a later failure
/// throws `std::bad_alloc` as usual. `restore_reserve` takes the reserve
/// again once memory was given back. Installs the process's new handler.
void keep_reserve(std::size_t bytes);
/// Takes the reserve again after it was spent; false when it does not fit.
bool restore_reserve();

/// "not enough memory for <what>": how every refusal of a failed
/// allocation caught at a boundary begins.
inline std::string out_of_memory_for(std::string_view what) {
  return "not enough memory for " + std::string(what);
}

/// Throws `std::bad_alloc` as a failed allocation would when the process
/// was started with VEXMORA_FAIL_ALLOCATION naming `boundary` ("document",
/// "asset", "script", "frame", "draw"), so that tests can make memory run out inside
/// each place that catches it (the first time only); otherwise does nothing.
void fail_here_for_test(std::string_view boundary);

/// Keeps freed blocks with the process: blocks up to 32 MiB come from the
/// heap, and a heap's free top is kept up to 128 MiB.
void keep_freed_blocks();

/// Frees go back to the system from here until `keep_freed_blocks`.
void begin_giving_back();

/// Runs `free`, which frees blocks that may lie in other threads' heaps,
/// with those heaps shrinking as the blocks come back. A worker thread's heap
/// gives its top back only when a free leaves more than the kept top there,
/// and a trim of all heaps later (`malloc_trim`) does not reach those tops:
/// a picture a decode thread made would stay resident for good.
template <class Free>
void freeing_back(Free&& free) {
  struct Kept {
    Kept() { begin_giving_back(); }
    ~Kept() { keep_freed_blocks(); }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
  } kept;
  std::forward<Free>(free)();
}

}  // namespace vexmora_core::heap
