// `editor_harness frame`: runs the real frame on a fake clock, window and
// physics world, driven by commands on stdin (see support/frame_harness.hpp):
// `refresh <mHz>`, `cap <fps>`, `tickcost <ms>`, `step <n>`, `frame <ms>`.
#include <iostream>

#include "support/frame_harness.hpp"
#include "tools/editor_harness.hpp"

int editor_harness_frame(int, char**) {
  vexmora_editor::test_support::FrameHarness harness;
  harness.run(std::cin, std::cout, std::cerr);
  return 0;
}
