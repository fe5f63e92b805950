// Two application records in voice chat over the in-process link; the
// client's view of the host's voice printed every 10 ticks (see
// support/voice_session.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "support/voice_session.hpp"
#include "tools/editor_harness.hpp"

int editor_harness_voice(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vexmora_editor::test_support::run_voice_harness(args, std::cout, std::cerr);
}
