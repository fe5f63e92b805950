// Loads models and textures into an editor on the no-op GPU device and
// prints the model table (see support/models_harness.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "support/models_harness.hpp"
#include "tools/editor_harness.hpp"

int editor_harness_models(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vexmora_editor::test_support::run_models_harness(args, std::cout, std::cerr);
}
