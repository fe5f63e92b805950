// Checks join tokens from the command line:
//   net_harness token --issuer I [--own ADDR]... --now N KEYSET TOKEN...
// KEYSET is the path of a key set file. Prints "keys N" or
// "keyset error: TEXT", then one line per token: "ok SUB NAME TIER" or
// "refused: TEXT".
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "net_harness.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_net/join_token.hpp"

int net_harness_token(int argc, char** argv) {
  std::string issuer;
  std::vector<std::string> own;
  std::uint64_t now = 0;
  bool have_now = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--issuer" || arg == "--own" || arg == "--now") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (arg == "--issuer") issuer = value;
      else if (arg == "--own") own.emplace_back(value);
      else {
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), now);
        have_now = ec == std::errc() && end == value.data() + value.size();
        if (!have_now) {
          std::cerr << "--now wants whole seconds\n";
          return 2;
        }
      }
    } else {
      rest.emplace_back(arg);
    }
  }
  if (issuer.empty() || !have_now || rest.empty()) {
    std::cerr << "usage: net_harness token --issuer I [--own ADDR]... --now N KEYSET TOKEN...\n";
    return 2;
  }
  auto verifier = vexmora_net::new_join_token_verifier(issuer);
  vexmora_net::set_own_addresses(*verifier, own);
  auto text = vexmora_core::text::read_own_text_file(rest[0]);
  if (!text) {
    std::cout << "keyset error: " << text.error().message << "\n";
  } else if (auto keys = vexmora_net::parse_key_set(*verifier, *text)) {
    std::cout << "keys " << *keys << "\n";
  } else {
    std::cout << "keyset error: " << keys.error().message << "\n";
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    auto account = vexmora_net::verify_join_token(*verifier, rest[i], now);
    if (account) std::cout << "ok " << account->sub << " " << account->name << " " << account->tier << "\n";
    else std::cout << "refused: " << account.error().message << "\n";
  }
  return 0;
}
