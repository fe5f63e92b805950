// The player's process entry: everything happens in run_player, which reads
// the command line itself and ends the process with a non-zero code when it
// must; returning means exit code 0.
#include "vexmora_core/heap.hpp"
#include "vexmora_editor/lib.hpp"

int main() {
  // The software renderer's per-frame blocks stay with the process: a scene
  // with a few thousand triangles spent about half its frame faulting them
  // in afresh and flushing its threads' address maps.
  vexmora_core::heap::keep_freed_blocks();
  vexmora_editor::run_player();
  return 0;
}
