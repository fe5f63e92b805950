// The player's process entry: everything happens in run_player, which reads
// the command line itself and ends the process with a non-zero code when it
// must; returning means exit code 0.
#include <malloc.h>

#include "vexmora_editor/lib.hpp"

int main() {
  // Drawing on the software renderer allocates and frees blocks of a few
  // hundred kilobytes to a few megabytes every frame (vertex outputs per
  // draw among them). By default the allocator maps such blocks afresh and
  // trims its heap's top when they come back, so every frame faults the
  // same pages in again and flushes the address maps of all the renderer's
  // threads; a scene with a few thousand triangles spent about half its
  // frame on that. Freed blocks stay with the process instead.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  vexmora_editor::run_player();
  return 0;
}
