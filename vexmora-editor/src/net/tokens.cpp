/*
 * Settles account join tokens for both ends of a session by polling, so nothing here waits on the
 * network. A client's parked Hello goes out with or without its token. A host's verifier is given
 * the current join addresses, then a finished key fetch is collected, then a new one is started if
 * due. relay_presence writes the lobby code that accepted_join_addresses reads, so losing the
 * relay also withdraws the relay and cloud addresses at the next upkeep.
 */
#include "net/tokens.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/worker.hpp"
#include "net/host.hpp"
#include "net/join.hpp"
#include "vexmora_account/join_token.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_net/relay.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::channel::RecvStatus;

// Counted from the moment the token was requested; at exactly 4 s the wait is over.
constexpr auto kTokenWait = std::chrono::seconds(4);
// Counted from the start of the previous fetch, not its end: after one that ran 10 s, the next is
// due 50 s later.
constexpr auto kKeyRetry = std::chrono::seconds(60);

// Whether a relay address is one of the service's own hosts.
bool tokens_service_relay(std::string_view relay) {
  const auto host = vexmora_account::url_host(relay);
  return host && vexmora_account::host_in_domain(*host);
}

// Remembers one verdict, keyed by code and relay together, so repeated calls for the same lobby
// skip the lookup. A change of either recomputes it, and a negative answer is kept as well.
bool tokens_cloud_lobby(app::Editor& e, const std::string& relay, const std::string& code) {
  const std::string key = code + "@" + relay;
  if (e.net.cloud_verdict && e.net.cloud_verdict->first == key) return e.net.cloud_verdict->second;
  // The host name decides first; the region lookup by code runs only for relays outside the
  // service's domain.
  bool cloud = tokens_service_relay(relay);
  if (!cloud)
    if (auto region_relay = relay_for_cloud_code(e, code))
      cloud = region_relay->size() == relay.size() && vexmora_core::text::ascii_equal_ignore_case(*region_relay, relay);
  e.net.cloud_verdict = std::pair{key, cloud};
  return cloud;
}

}  // namespace

void complete_pending_hello(app::Editor& e) {
  if (!e.net.pending_hello) return;
  PendingHello& pending = *e.net.pending_hello;
  std::optional<vexmora_core::Result<std::string>> got;
  const RecvStatus status = pending.token.try_recv(got);
  // This error stands unless a message replaces it, so it covers both the timeout and a channel
  // that closed without a result.
  vexmora_core::Result<std::string> token = vexmora_core::fail("Vexmora Cloud did not answer in time");
  if (status == RecvStatus::Message) {
    token = std::move(*got);
  } else if (status == RecvStatus::Empty && net_now(e.net) - pending.requested < kTokenWait) {
    // The Hello stays parked for a later call, for example when 3.9 s have passed.
    return;
  }
  // Moved out before the reset, because `pending` refers into the optional and dangles afterwards.
  PendingHello taken = std::move(*e.net.pending_hello);
  e.net.pending_hello.reset();
  std::optional<vexmora_net::AccountClaim> claim = std::move(taken.claim);
  if (!token) {
    app::console_log(e.app.console, app::Level::Info,
                     "\U0001F310 joining without a join token, so the server sees your account as unverified: " +
                         token.error().message);
  } else if (claim) {
    // A token is only ever carried inside a claim; without a claim it is dropped and the Hello
    // goes out bare.
    claim->join_token = std::move(*token);
  }
  // If the client session is gone by now, the pending Hello is discarded without being sent.
  if (e.net.client_session) e.net.client_session->send_hello(std::move(claim));
}

// Relay forms need both the address and the lobby code, while the direct address stands alone.
// Candidates that do not parse are left out, so the result can be empty.
std::vector<std::string> accepted_join_addresses(app::Editor& e) {
  std::vector<std::string> candidates;
  if (e.net.relay_address && e.net.relay_lobby_code) {
    candidates.push_back("relay://" + *e.net.relay_address + "/" + *e.net.relay_lobby_code);
    if (tokens_cloud_lobby(e, *e.net.relay_address, *e.net.relay_lobby_code))
      candidates.push_back("cloud://" + *e.net.relay_lobby_code);
  }
  if (e.net.direct_address) candidates.push_back("quic://" + *e.net.direct_address);
  std::vector<std::string> accepted;
  for (const auto& candidate : candidates)
    if (auto canonical = vexmora_net::parse_net_address(candidate)) accepted.push_back(std::move(*canonical));
  return accepted;
}

void verifier_upkeep(app::Editor& e) {
  NetState& n = e.net;
  if (!n.join_verifier) return;
  if (!n.server_session) {
    n.join_verifier.reset();
    return;
  }
  // The list is replaced only when this tick's addresses differ from it.
  if (auto addresses = accepted_join_addresses(e); addresses != vexmora_net::own_addresses(*n.join_verifier))
    vexmora_net::set_own_addresses(*n.join_verifier, std::move(addresses));

  if (n.key_fetch) {
    std::optional<vexmora_core::Result<std::string>> got;
    const RecvStatus status = n.key_fetch->try_recv(got);
    // The worker ended without a result. Dropping the receiver lets a later call start another
    // fetch; an empty channel leaves it in place.
    if (status == RecvStatus::Disconnected) {
      n.key_fetch.reset();
    } else if (status == RecvStatus::Message) {
      n.key_fetch.reset();
      vexmora_core::Result<std::size_t> loaded =
          *got ? vexmora_net::parse_key_set(*n.join_verifier, **got) : vexmora_core::Result<std::size_t>(
                                                                            vexmora_core::fail(got->error().message));
      // Read before the flag is set, so that the first failure is still reported below. With
      // `require_verified` each failure is logged, otherwise just the first.
      const bool told_before = n.key_error_reported;
      if (!loaded) n.key_error_reported = true;
      if (loaded) {
        app::console_log(e.app.console, app::Level::Info,
                         "\U0001F310 Vexmora Cloud's signing keys loaded (" + std::to_string(*loaded) +
                             "); signed-in players arrive verified");
      } else if (n.require_verified || !told_before) {
        app::console_log(e.app.console, n.require_verified ? app::Level::Warning : app::Level::Info,
                         "\U0001F310 " + loaded.error().message +
                             ". Players join unverified until the keys load; retrying in 60 s");
      }
    }
  }

  const NetClock::time_point now = net_now(n);
  // With no earlier fetch one is due at once. A held receiver means a fetch is still running, so
  // two never overlap.
  const bool due = !n.last_key_fetch || now - *n.last_key_fetch >= kKeyRetry;
  if (!due || n.key_fetch || !vexmora_net::fetch_wanted(*n.join_verifier)) return;
  // Stamped before the thread starts, so a failed start also waits out the retry time.
  n.last_key_fetch = now;
  auto [sender, receiver] = vexmora_core::channel::make_channel<vexmora_core::Result<std::string>>();
  std::function<vexmora_core::Result<std::string>(const std::string&)> fetch = n.services.fetch_keys;
  if (!fetch)
    fetch = [](const std::string& base) { return vexmora_account::fetch_jwks(base, std::chrono::seconds(10)); };
  // The base URL and the fetch function are captured by value here, so the worker never reads
  // editor state.
  const auto started = app::start_named_thread(
      "vexmora-jwks", [base = account_base_url(e), fetch = std::move(fetch), sender = std::move(sender)]() mutable {
        sender.send(fetch(base));
      });
  if (started) n.key_fetch = std::move(receiver);
}

// Logs only the change between having a code and having none. A code replaced directly by another
// is stored without a message.
void relay_presence(app::Editor& e) {
  NetState& n = e.net;
  if (!n.server_session || !n.relay_address) return;
  std::optional<std::string> code = n.server_session->transport->lobby_code();
  if (!n.relay_lobby_code && code) {
    app::console_log(e.app.console, app::Level::Info,
                     "back on the relay at " + *n.relay_address + " \u2014 LOBBY CODE " + *code);
  } else if (n.relay_lobby_code && !code) {
    app::console_log(e.app.console, app::Level::Warning,
                     "the relay at " + *n.relay_address +
                         " is unreachable \u2014 the lobby code is not valid and nobody can join until it is back. "
                         "Reconnecting.");
  }
  n.relay_lobby_code = std::move(code);
}

}  // namespace vexmora_editor::net
