// script_harness FILE: runs FILE on a fresh script host as script kind FILE's
// stem, under an armed deadline, as the frame runs a script. A failure is
// queued as "{kind}: {error}"; the console is then drained and every line is
// written to standard error as "[lua] {text}". Exit code 1 on failure.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: script_harness FILE\n");
    return argc == 2 ? 0 : 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 2;
  }
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string kind = std::filesystem::path(argv[1]).stem().string();

  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  auto st = vexmora_script::run_chunk(host, source, kind);
  if (!st) vexmora_script::console_push(host, kind, kind + ": " + st.error().message);
  vexmora_script::echo_console_lines(vexmora_script::drain_console(host));
  return st ? 0 : 1;
}
