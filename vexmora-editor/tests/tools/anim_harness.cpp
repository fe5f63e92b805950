// Opens a project without a GPU and prints its animation library and the
// animators of its animated nodes (see support/anim_harness.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "support/anim_harness.hpp"
#include "tools/editor_harness.hpp"

int editor_harness_anim(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vexmora_editor::test_support::run_anim_harness(args, std::cout, std::cerr);
}
