#include "vexmora_core/heap.hpp"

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

}  // namespace vexmora_core::heap
