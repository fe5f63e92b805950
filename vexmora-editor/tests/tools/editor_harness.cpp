// `editor_harness COMMAND ARG...`: the editor's harnesses as one program, so
// the editor's headers are compiled and the editor linked once for all of
// them. COMMAND is frame, models, anim, rollback, voice or vfx; the rest of
// the line is that command's own (see its file in this folder).
#include <iostream>
#include <string_view>

#include "tools/editor_harness.hpp"

int main(int argc, char** argv) {
  struct Command {
    std::string_view name;
    int (*run)(int, char**);
  };
  static constexpr Command commands[] = {
      {"frame", editor_harness_frame},       {"models", editor_harness_models}, {"anim", editor_harness_anim},
      {"rollback", editor_harness_rollback}, {"voice", editor_harness_voice},   {"vfx", editor_harness_vfx},
  };
  if (argc >= 2) {
    for (const Command& c : commands)
      if (c.name == argv[1]) return c.run(argc - 1, argv + 1);
  }
  std::cerr << "usage: editor_harness frame|models|anim|rollback|voice|vfx ARG...\n";
  return 2;
}
