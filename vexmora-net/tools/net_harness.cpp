// `net_harness COMMAND ARG...`: the network layer's harnesses as one program,
// so the network headers are compiled and the layer linked once for all of
// them. COMMAND is quic, relay, session, token or wire; the rest of the line
// is that command's own (see net_COMMAND_harness.cpp in this folder).
#include <cstdio>
#include <string_view>

#include "net_harness.hpp"

int main(int argc, char** argv) {
  struct Command {
    std::string_view name;
    int (*run)(int, char**);
  };
  static constexpr Command commands[] = {
      {"quic", net_harness_quic},   {"relay", net_harness_relay}, {"session", net_harness_session},
      {"token", net_harness_token}, {"wire", net_harness_wire},
  };
  if (argc >= 2) {
    for (const Command& c : commands)
      if (c.name == argv[1]) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "usage: net_harness quic|relay|session|token|wire ARG...\n");
  return 2;
}
