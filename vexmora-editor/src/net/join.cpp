/*
 * Turns an address into a client session. join_address reads the scheme and passes the rest to one
 * helper per way of connecting; a cloud code is first resolved to a relay address and then takes
 * the relay path. Each network helper checks join_guards before it opens a connection, reports a
 * failure as a console warning and returns, and on success gives its transport to start_joining.
 * That function builds the session, sends or defers Hello, and stores the session in the editor's
 * client slot.
 */
#include "net/join.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/ghost.hpp"
#include "net/host.hpp"
#include "net/prediction.hpp"
#include "net/status.hpp"
#include "vexmora_account/regions.hpp"
#include "vexmora_account/workers.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_client.hpp"
#include "vexmora_net/ws.hpp"
#include "vexmora_script/cloud_api.hpp"

namespace vexmora_editor::net {

namespace {

void join_warn(app::Editor& e, std::string text) { app::console_log(e.app.console, app::Level::Warning, std::move(text)); }

// Returns false after logging the reason, so callers just return. The label is what the user sees
// in front of the busy message, which is why callers pass the whole net.join request rather than
// the bare address.
bool join_guards(app::Editor& e, std::string_view label) {
  if (!e.frame.playing) {
    join_warn(e, "net.join: enter Play mode first");
    return false;
  }
  if (auto reason = busy_reason(e)) {
    join_warn(e, std::string(label) + ": ignored, " + *reason + ".");
    return false;
  }
  return true;
}

void join_usage(app::Editor& e, std::string_view address) {
  join_warn(e, "net.join(\"" + std::string(address) +
                   "\"): use cloud://CODE (a Vexmora Cloud lobby code), relay://relayaddr/CODE (a code through your "
                   "own relay), ws://relayaddr/CODE (the same, over a relay's plain WebSocket leg), quic://host:port (a "
                   "server directly), or local:// (the in-editor harness)");
}

// `rest` is what follows "quic://"; a second "quic://" written by mistake is read past.
void join_quic(app::Editor& e, std::string_view rest) {
  if (const auto again = vexmora_net::read_scheme_address(rest); again && again->scheme == "quic") rest = again->rest;
  const std::string label = "quic://" + std::string(rest);
  const std::string request = "net.join(\"" + label + "\")";
  if (!join_guards(e, request)) return;
  auto client = vexmora_net::quic_connect(rest);
  if (!client) {
    join_warn(e, request + ": " + client.error().message);
    return;
  }
  start_joining(e, std::move(*client), label);
}

void join_relay_address(app::Editor& e, std::string_view address, std::string_view rest) {
  // The last slash separates the relay from the code, so "host:7000/AB12" gives "host:7000" and
  // "AB12". The guards are left to join_via_relay, which builds its label from the completed relay
  // address.
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) {
    join_warn(e, "net.join(\"" + std::string(address) + "\"): expected relay://host:port/CODE");
    return;
  }
  // A relay written without a port listens on the default one.
  join_via_relay(e, vexmora_net::relay_host_port(rest.substr(0, slash)), rest.substr(slash + 1));
}

void join_websocket(app::Editor& e, std::string_view address) {
  // The caller has seen "ws://" or "wss://" in front.
  const auto read = vexmora_net::read_scheme_address(address);
  // The fallback values keep the function defined if the reader returns nothing: the whole address
  // is then treated as the rest, and the warning still names a scheme.
  const std::string_view scheme = read ? std::string_view(read->scheme) : std::string_view("ws");
  const std::string_view rest = read ? read->rest : address;
  const auto slash = rest.rfind('/');
  // Refuses three shapes: no slash at all, nothing before the slash (no relay), and nothing after
  // it (no code).
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) {
    join_warn(e, "net.join(\"" + std::string(address) + "\"): expected " + std::string(scheme) + "://host:port/CODE");
    return;
  }
  const std::string code(rest.substr(slash + 1));
  const std::string base = std::string(scheme) + "://" + std::string(rest.substr(0, slash)) + "/";
  const std::string request = "net.join(\"" + base + code + "\")";
  if (!join_guards(e, request)) return;
  // The secure form is recognised only to give a more useful answer than the general usage text:
  // the warning repeats the code inside a relay address the user can adapt.
  if (scheme == "wss") {
    join_warn(e, request + ": the desktop joins a relay over QUIC \u2014 relay://host:port/" + code);
    return;
  }
  auto link = vexmora_net::spawn_ws_client(base);
  if (!link) {
    join_warn(e, request + ": " + link.error().message);
    return;
  }
  start_joining(e, vexmora_net::new_relay_client(std::move(*link), code), base + code);
}

void join_cloud(app::Editor& e, std::string_view rest) {
  // White space around a pasted code is trimmed before the region lookup, so the first character
  // examined is part of the code, and the same trimmed text is later sent to the relay.
  const std::string code(vexmora_core::text::trim_white_space(rest));
  auto relay = relay_for_cloud_code(e, code);
  if (!relay) {
    join_warn(e, relay.error().message);
    return;
  }
  join_via_relay(e, *relay, code);
}

}  // namespace

vexmora_core::Result<std::string> relay_for_cloud_code(app::Editor& e, std::string_view code) {
  const std::vector<vexmora_account::Region> regions =
      e.net.services.regions ? e.net.services.regions()
                             : vexmora_account::region_list(account_base_url(e), std::chrono::seconds(3));
  if (code.empty()) return vexmora_core::fail("net.join(\"cloud://\u2026\"): that is not a lobby code \u2014 it is empty");
  // The first character, a whole UTF-8 sequence.
  const std::size_t length = std::min(code.size(), vexmora_core::text::utf8_sequence_length(
                                                       static_cast<unsigned char>(code.front())));
  // At least one byte is taken even if the sequence length comes back as 0, so the comparison and
  // the error text below have something to show. The code is known to be non-empty here.
  const std::string_view first = code.substr(0, std::max<std::size_t>(length, 1));
  for (const auto& region : regions) {
    std::string letter;
    vexmora_core::text::append_utf8(letter, region.letter);
    // Case is ignored for ASCII letters only, so a code starting with "e" finds a region whose
    // letter is "E", while a non-ASCII letter has to match exactly. The first matching region
    // wins.
    if (vexmora_core::text::ascii_equal_ignore_case(letter, first)) return region.relay;
  }
  return vexmora_core::fail("net.join(\"cloud://" + std::string(code) +
                            "\"): no Vexmora Cloud region uses codes starting \"" + std::string(first) +
                            "\". Check the code \u2014 a managed code is six characters and the first one names the "
                            "region.");
}

void join_via_relay(app::Editor& e, std::string_view relay, std::string_view code) {
  const std::string label = "relay://" + std::string(relay) + "/" + std::string(code);
  const std::string request = "net.join(\"" + label + "\")";
  if (!join_guards(e, request)) return;
  auto client = vexmora_net::connect_relay_client(relay, code);
  if (!client) {
    join_warn(e, request + ": " + client.error().message);
    return;
  }
  start_joining(e, std::move(*client), label);
}

void join_address(app::Editor& e, std::string_view a, std::optional<float> timeout) {
  if (a.size() < 5) return join_usage(e, a);
  // Only the prefix is compared, before any scheme is read, so whatever starts with "local" takes
  // the in-process way, with or without "://".
  if (a.starts_with("local")) {
    e.net.join_timeout = timeout;
    return join_local(e);
  }
  // The scheme is read by the one reader the relay uses for these addresses.
  const auto read = vexmora_net::read_scheme_address(a);
  if (!read) return join_usage(e, a);
  const std::string& scheme = read->scheme;
  if (scheme != "cloud" && scheme != "ws" && scheme != "wss" && scheme != "relay" && scheme != "quic")
    return join_usage(e, a);
  // The timeout is stored only once the scheme is known to be supported. It waits in the network
  // state because the helpers do not pass it along; start_joining picks it up. A join without a
  // timeout overwrites the value with none.
  e.net.join_timeout = timeout;
  if (scheme == "cloud") return join_cloud(e, read->rest);
  if (scheme == "ws" || scheme == "wss") return join_websocket(e, a);
  if (scheme == "relay") return join_relay_address(e, a, read->rest);
  join_quic(e, read->rest);
}

void start_joining(app::Editor& e, std::unique_ptr<vexmora_net::Transport> transport, std::string_view label) {
  transport = wrap_impairment(std::move(transport));
  report_impairment(e);
  assign_player_slots(e.world.entities, e.net.dedicated);
  std::optional<vexmora_net::AccountClaim> claim;
  std::optional<vexmora_account::AccountClient> client;
  if (const auto& held = e.script.account->borrow()->client) client = *held;
  if (client)
    if (auto signed_in = client->account_session())
      claim = vexmora_net::AccountClaim{signed_in->sub, signed_in->name.value_or(""), signed_in->tier, std::nullopt};
  // Taken out rather than read, so an audience meant for this join cannot carry over into the next
  // one.
  std::optional<std::string> audience = std::exchange(e.net.join_audience, std::nullopt);
  vexmora_net::NetSession session = vexmora_net::new_session(std::move(transport), true);
  session.input_map_hash = current_input_map_hash(e);
  session.hello_pending = true;
  // A join token needs both a signed-in account and an audience. If either is missing, Hello goes
  // out at once with whatever claim there is. Otherwise the request runs in the background and its
  // receiver is parked in pending_hello, together with the start time, for the network pump to
  // complete.
  if (!claim || !audience) {
    session.send_hello(claim);
  } else {
    auto [sender, receiver] = vexmora_core::channel::make_channel<vexmora_core::Result<std::string>>();
    vexmora_account::spawn_join_token_request(*client, *audience, std::chrono::seconds(4), std::move(sender));
    e.net.pending_hello = PendingHello{std::move(receiver), std::move(claim), net_now(e.net)};
  }
  if (auto limit = std::exchange(e.net.join_timeout, std::nullopt)) {
    // The cap keeps the conversion to an integer duration in range: 1.0e9 seconds are 1e18
    // nanoseconds, below the roughly 9.2e18 a signed 64-bit count can hold.
    session.start_timeout = std::chrono::duration_cast<vexmora_net::SessionClock::duration>(
        std::chrono::duration<double>(std::min<double>(*limit, 1.0e9)));
    session.join_time_limited = true;
  }
  session.join_label = std::string(label);
  session.register_scene_replicated(e.world.entities);
  // Until the welcome names this machine's peer no node is its own: every
  // replicated body, the offline player's slot too, waits for the host's.
  assign_predicted_slot(e, false, 0, false);
  // The slot is filled last, with a session that is fully set up. From here on update_network
  // takes its client branch and hosted_intake returns at once.
  e.net.client_session = std::move(session);
  app::console_log(e.app.console, app::Level::Info,
                   "\U0001F310 joining " + std::string(label) + " \u2014 your avatar binds when the server welcomes us");
}

}  // namespace vexmora_editor::net
