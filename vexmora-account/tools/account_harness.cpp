// Drives the account client against the service at VEXMORA_ACCOUNT_BASE:
//   account_harness signin    waiting <code> <address> <expires_in>, then
//                             signedIn <name> <tier> or failed <text>
//   account_harness status    the restored session: signedIn <name> <tier> or signedOut
//   account_harness signout   signedOut once the sign-out worker is done
// Warnings go to standard error.
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "vexmora_account/client.hpp"
#include "vexmora_account/workers.hpp"
#include "vexmora_core/log.hpp"

using namespace vexmora_account;

namespace {

void wait_for_restore(const AccountClient& client) {
  while (client.restoring()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string signed_in_line(const AccountClient& client) {
  const auto session = client.account_session();
  if (!session) return "signedOut";
  return "signedIn " + session_display_name(*session) + " " + session->tier;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command != "signin" && command != "status" && command != "signout") {
    std::cerr << "usage: account_harness signin|status|signout\n";
    return 2;
  }
  vexmora_core::log::set_sink(vexmora_core::log::make_sink([](const vexmora_core::log::Message& m) {
    std::cerr << vexmora_core::log::level_word(m.level) << ": " << m.text << "\n";
  }));
  const AccountClient client = AccountClient::create(account_base_from_environment());
  wait_for_restore(client);

  if (command == "status") {
    std::cout << signed_in_line(client) << std::endl;
    return 0;
  }
  if (command == "signout") {
    std::promise<void> finished;
    spawn_signout(client, [&] { finished.set_value(); });
    finished.get_future().wait();
    std::cout << status_name(client.signin_status()) << std::endl;
    return 0;
  }

  spawn_signin(client);
  bool shown_code = false;
  for (;;) {
    const SigninStatus status = client.signin_status();
    if (const auto* waiting = std::get_if<Waiting>(&status); waiting && !shown_code) {
      std::cout << "waiting " << waiting->user_code << " " << waiting->verification_uri << " " << waiting->expires_in
                << std::endl;
      shown_code = true;
    } else if (std::holds_alternative<SignedIn>(status)) {
      std::cout << signed_in_line(client) << std::endl;
      return 0;
    } else if (const auto* failed = std::get_if<Failed>(&status)) {
      std::cout << "failed " << failed->message << std::endl;
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
