// Reads commands from standard input, one per line, and prints one answer
// each (two for `impair`):
//   game HEX     ok <kind> <HEX re-encoded> | error <WireError>
//   relay HEX    ok <kind> <HEX re-encoded> | none
//   addr TEXT    the canonical address | none
//   impair TEXT  delay D loss L, then the warning line or "no warning"
// HEX is byte pairs, spaced; answers print them upper-case.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "net_harness.hpp"
#include "vexmora_net/impair.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_wire.hpp"
#include "vexmora_net/wire.hpp"

namespace wire_harness {

std::optional<std::vector<std::uint8_t>> parse_hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\t' || c == '\r') {
      if (high >= 0) return std::nullopt;
      continue;
    } else return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char pair[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += pair;
  }
  return out;
}

}  // namespace wire_harness

int net_harness_wire(int, char**) {
  using namespace vexmora_net;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (command == "game" || command == "relay") {
      const auto bytes = wire_harness::parse_hex(arg);
      if (!bytes) {
        std::printf("bad hex\n");
      } else if (command == "game") {
        const auto message = decode_wire_message(*bytes);
        if (message)
          std::printf("ok %s %s\n", std::string(wire_kind_name(*message)).c_str(),
                      wire_harness::hex(encode_wire_message(*message)).c_str());
        else
          std::printf("error %s\n", std::string(wire_error_name(message.error())).c_str());
      } else {
        const auto message = decode_relay_message(*bytes);
        if (message)
          std::printf("ok %s %s\n", std::string(relay_kind_name(*message)).c_str(),
                      wire_harness::hex(encode_relay_message(*message)).c_str());
        else
          std::printf("none\n");
      }
    } else if (command == "addr") {
      const auto address = parse_net_address(arg);
      std::printf("%s\n", address ? address->c_str() : "none");
    } else if (command == "impair") {
      const ImpairSettings s = parse_impair_spec(arg);
      std::printf("delay %g loss %g\n", static_cast<double>(s.delay_ms), static_cast<double>(s.loss));
      const auto warning = impair_warning(s);
      std::printf("%s\n", warning ? warning->c_str() : "no warning");
    } else if (!line.empty()) {
      std::printf("unknown command\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
