// The player's process entry: everything happens in run_player, which reads
// the command line itself and ends the process with a non-zero code when it
// must; returning means exit code 0.
#include "vexmora_editor/lib.hpp"

int main() {
  vexmora_editor::run_player();
  return 0;
}
