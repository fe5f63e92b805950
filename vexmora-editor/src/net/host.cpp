/*
 * Starts a hosting session in the editor over one of three transports: a direct UDP port, a relay
 * or an in-process link. The direct and relay paths first check that play is running and no
 * session exists, open their transport, and pass it to start_hosting, which wraps it, assigns
 * player slots, builds the session and stores it in the editor before the rollback match begins.
 * The cloud path only picks a region's relay address and continues as a relay host. The in-process
 * path does its own shorter setup, with no join-token admission. Refusals and failures end as
 * console warnings, not as errors to the caller.
 */
#include "net/host.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/status.hpp"
#include "rollback/referee.hpp"
#include "vexmora_account/client.hpp"
#include "vexmora_account/regions.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_net/impair.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/snapshot.hpp"
#include "vexmora_script/cloud_api.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::text::trim_white_space;

void host_warn(app::Editor& e, std::string text) {
  app::console_log(e.app.console, app::Level::Warning, std::move(text));
}

// The project's cloud record when its key is not blank.
const vexmora_scene::CloudProjectSettings* host_cloud_settings(const app::Editor& e) {
  // A key of nothing but white space counts as no key, so callers can take a non-null result as
  // proof of a usable key. The pointer refers into the project's own config and must not outlive
  // it.
  const auto& cloud = e.project.config().cloud;
  if (!cloud || trim_white_space(cloud->key).empty()) return nullptr;
  return &*cloud;
}

std::string host_scene_file(const app::Editor& e) {
  // An explicit scene reference wins. Without one the path is built from the name, so a scene
  // named "arena" gives "scenes/arena.ron".
  return e.project.scene_ref.empty() ? "scenes/" + e.project.scene_name + ".ron" : e.project.scene_ref;
}

vexmora_net::NetSession host_new_server(app::Editor& e, std::unique_ptr<vexmora_net::Transport> transport) {
  vexmora_net::NetSession session = vexmora_net::new_session(std::move(transport), false);
  session.input_map_hash = current_input_map_hash(e);
  // A tick length of zero or less is not passed on, and the session then keeps the tick length it
  // was created with.
  if (e.frame.tick_length > 0.0f) session.tick_seconds = e.frame.tick_length;
  session.scene = host_scene_file(e);
  session.register_scene_replicated(e.world.entities);
  return session;
}

// Counts the nodes replicated in predicted mode, for the dedicated server's console text. A world
// without the component column gives 0.
std::size_t host_predicted_count(const vexmora_core::ecs::World& world) {
  std::size_t n = 0;
  if (const auto* column = world.column<vexmora_core::net::Replicated>())
    for (const auto& entry : column->dense()) n += entry.value.mode == vexmora_core::net::Replicated::kPredicted;
  return n;
}

// "{label}: ignored, {reason}." when a session already runs.
bool host_guards(app::Editor& e, std::string_view play_warning, std::string_view label) {
  // Play mode is tested before the busy check, so outside Play mode the caller's own warning
  // appears even if a session exists.
  if (!e.frame.playing) {
    host_warn(e, std::string(play_warning));
    return false;
  }
  if (auto reason = busy_reason(e)) {
    host_warn(e, std::string(label) + ": ignored, " + *reason + ".");
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t input_map_hash(const vexmora_input::InputMap& map) {
  // The start value is what a map with no names hashes to. Each byte is XORed in before the
  // multiplication, as FNV-1a requires; swapping the two steps would give a different hash, and
  // both ends must compute the same one.
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto step = [&h](unsigned char byte) { h = (h ^ byte) * 0x100000001B3ull; };
  // The tag byte keeps the kinds apart: an action "Jump" and a one-axis "Jump" feed the same
  // letters but start with 'A' and '1', so they hash differently.
  auto name = [&](char tag, std::string_view text) {
    step(static_cast<unsigned char>(tag));
    for (const char c : text) step(static_cast<unsigned char>(c));
  };
  for (const auto& action : map.actions) name('A', action.name);
  for (const auto& axis : map.axes1) name('1', axis.name);
  for (const auto& axis : map.axes2) name('2', axis.name);
  return h;
}

std::uint64_t current_input_map_hash(app::Editor& e) { return input_map_hash(e.script.input_actions->borrow()->map); }

std::unique_ptr<vexmora_net::Transport> wrap_impairment(std::unique_ptr<vexmora_net::Transport> transport) {
  return vexmora_net::wrap_impaired(std::move(transport));
}

// Logs a warning only when shared impairment settings exist and the library has something to say
// about them; otherwise it stays silent.
void report_impairment(app::Editor& e) {
  const auto settings = vexmora_net::shared_impairment();
  if (!settings) return;
  if (auto warning = vexmora_net::impair_warning(vexmora_net::impair_settings(*settings)))
    host_warn(e, *warning);
}

void arm_networked_look(app::Editor& e) {
  // A count already running is not restarted, so a second joiner does not postpone the look, and a
  // finished look is not armed again while networked_looked stays set.
  if (!e.net.networked_looked && !e.net.networked_look_in) e.net.networked_look_in = kNetworkedLookTicks;
}

void look_for_networked_nodes(app::Editor& e, std::string_view role) {
  std::optional<int>& due = e.net.networked_look_in;
  // An unarmed look returns before the decrement. Armed with 60, the first 59 calls return here
  // and the 60th goes on to look.
  if (!due || --*due > 0) return;
  due.reset();
  e.net.networked_looked = true;
  const auto* column = e.world.entities.column<vexmora_core::net::Replicated>();
  if (column && !column->dense().empty()) return;
  host_warn(e, "\U0001F310 " + std::string(role) +
                   ", but no node of this scene is networked or rolled back: each machine plays its own world "
                   "\u2014 give the players' nodes a `net:` field, `net: Some((rollback: true))` for a rollback "
                   "match (each machine's player-1 keys drive its own slot) or `net: Some((predicted: true))` for "
                   "replicated, predicted avatars");
}

std::string account_base_url(app::Editor& e) {
  // A live account client decides the address, so hosting talks to the same service the player is
  // using; the environment's base address is only the fallback.
  if (const auto& client = e.script.account->borrow()->client) return client->base_url();
  return vexmora_account::account_base_from_environment();
}

std::optional<std::string> busy_reason(const app::Editor& e) {
  // The server session is tested first, so a peer holding both kinds of session is told that it is
  // hosting.
  if (e.net.server_session)
    return std::string(
        "this peer is already HOSTING \u2014 something called net.host first (a scene that opens straight into a "
        "lobby usually has). Call net.leave() to end it");
  if (e.net.client_session) return std::string("this peer is already a CLIENT in a session \u2014 call net.leave() first");
  return std::nullopt;
}

void start_hosting(app::Editor& e, std::unique_ptr<vexmora_net::Transport> transport, std::string_view label) {
  transport = wrap_impairment(std::move(transport));
  report_impairment(e);
  // Slots get their owners before the owned list is collected from them and before the session
  // registers the scene's replicated nodes. The console text below also counts that list.
  assign_player_slots(e.world.entities, e.net.dedicated);
  collect_owned_slots(e);
  vexmora_net::NetSession session = host_new_server(e, std::move(transport));
  auto verifier = vexmora_net::new_join_token_verifier(vexmora_account::trim_trailing_slashes(account_base_url(e)));
  // The admission gets the verifier before the editor's own handle takes it by move; reversing
  // these two lines would pass on a moved-from handle.
  session.admission = std::make_unique<vexmora_net::JoinTokenAdmission>(verifier);
  e.net.join_verifier = std::move(verifier);
  // Forgets when keys were last fetched, since that time belonged to an earlier verifier.
  e.net.last_key_fetch.reset();
  e.net.server_session = std::move(session);
  e.net.rewind_history.clear();
  e.net.net_base = vexmora_scene::snapshot_world_docs(e.world.entities);
  publish_net_status(e);
  std::string text = "\U0001F310 hosting " + std::string(label) + ". ";
  if (!e.net.dedicated)
    text += "Predicted node #1 is YOURS; " + std::to_string(e.net.owned_slots.size()) +
            " joiner slot(s) follow in node order (or spawn avatars per joiner \u2014 see player_spawner.lua).";
  else
    text += "No local player: " + std::to_string(host_predicted_count(e.world.entities)) +
            " authored slot(s) go to joiners in node order as they arrive (or spawn avatars per joiner \u2014 see "
            "player_spawner.lua).";
  app::console_log(e.app.console, app::Level::Info, std::move(text));
  // Comes last because the session must already be stored in the editor, with its base snapshot
  // taken, when the match begins.
  rollback::begin_hosted_match(e);
}

void host_direct(app::Editor& e, std::uint16_t port) {
  if (!host_guards(e, "net.host{port}: enter Play mode first", "net.host{ port = " + std::to_string(port) + " }"))
    return;
  auto server = vexmora_net::host_quic(port);
  // A port that cannot be opened ends here, before any session state in the editor has changed.
  if (!server) {
    host_warn(e, "net.host{port = " + std::to_string(port) + "}: " + server.error().message);
    return;
  }
  // The port is read back from the transport, and before the transport is moved away, so the join
  // hint names the port really bound.
  const std::string bound = std::to_string((*server)->local_port());
  start_hosting(e, std::move(*server),
                "on UDP port " + bound + " \u2014 friends with this project join via the \U0001F310 panel or "
                "net.join(\"quic://<your-LAN-ip>:" + bound + "\")");
}

void host_via_relay(app::Editor& e, std::string_view relay_address) {
  const std::string address(relay_address);
  if (!host_guards(e, "net.host{relay}: enter Play mode first", "net.host{ relay = \"" + address + "\" }")) return;
  // The old code and address are dropped before the attempt, so a failed one does not leave an
  // earlier lobby's code on show.
  e.net.relay_lobby_code.reset();
  e.net.relay_address.reset();
  // Only a placeholder to give the result an initial state; every branch below replaces it.
  vexmora_core::Result<vexmora_net::RelayHostOpened> opened = vexmora_core::fail("no relay");
  if (const auto* cloud = host_cloud_settings(e)) {
    // The key is the credential; a game name registers the game's lobby,
    // with the build as the relay's extra text.
    std::optional<std::string> extra = e.net.relay_texts[0] ? e.net.relay_texts[0] : e.app.build;
    // With a blank game name the key still goes along, but a plain lobby is opened and the extra
    // text is not sent.
    if (!trim_white_space(cloud->game).empty())
      opened = vexmora_net::open_relay_game_host(address, cloud->game, std::move(extra), std::nullopt, cloud->key);
    else
      opened = vexmora_net::open_relay_host(address, vexmora_net::RelayMessage{vexmora_net::RelayMessage::OpenLobby{}},
                                            std::nullopt, std::nullopt, cloud->key, std::nullopt);
  } else {
    opened = vexmora_net::open_relay_lobby_host(address);
  }
  if (!opened) {
    host_warn(e, "net.host{relay = \"" + address + "\"}: " + opened.error().message);
    return;
  }
  // Must happen while the transport is still held here, since start_hosting takes it over.
  if (e.net.dedicated) vexmora_net::mark_relay_host_dedicated(*opened->transport);
  e.net.relay_lobby_code = opened->code;
  e.net.relay_address = address;
  start_hosting(e, std::move(opened->transport),
                "via relay " + address + " \u2014 LOBBY CODE " + opened->code + ". Friends join with net.join(\"relay://" +
                    address + "/" + opened->code + "\") or the \U0001F310 panel");
}

void host_in_cloud(app::Editor& e, std::string_view relay_text) {
  if (!host_cloud_settings(e)) {
    const auto& title = e.project.config().title;
    // A blank title falls back to the project folder's name, which then fills the registration
    // link.
    std::string name = title && !trim_white_space(*title).empty() ? *title : e.project.dir.filename().string();
    std::string page = "https://" + std::string(vexmora_account::service_domain()) + "/cloud";
    if (!name.empty()) page += "?game=" + name;
    host_warn(e, "net.host{ relay = \"cloud\" }: this project has no Vexmora Cloud game key, so there is nothing to "
                 "host it under. Register the game at " +
                     page +
                     ", then paste the key into Project settings \u23F5 Networked \u23F5 Game key.\n  Hosting on your "
                     "own machine needs no key: net.host{ port = 30040 }, or net.host{ relay = \"<your relay>\" }.");
    return;
  }
  // A region provider set in the editor's services replaces the account service's list; otherwise
  // the list is requested with a three-second limit.
  const std::vector<vexmora_account::Region> regions =
      e.net.services.regions ? e.net.services.regions()
                             : vexmora_account::region_list(account_base_url(e), std::chrono::seconds(3));
  std::string_view rest = trim_white_space(relay_text);
  // "cloud:NAME" loses its prefix and then its colons, leaving "NAME"; plain "cloud" and blank
  // text both leave an empty name, which means any open region.
  if (rest.starts_with("cloud")) rest.remove_prefix(5);
  while (rest.starts_with(':')) rest.remove_prefix(1);
  const std::string name(trim_white_space(rest));
  if (name.empty()) {
    // Takes the first region in list order that is up; no latency or distance is compared. The
    // play and busy checks happen in host_via_relay.
    for (const auto& region : regions)
      if (region.status == "up") return host_via_relay(e, region.relay);
    host_warn(e, "net.host{ relay = \"cloud\" }: no Vexmora Cloud region is open yet. Host directly (`net.host{ port = "
                 "7777 }`), run your own relay (vexmora-relay), or see the Vexmora Cloud pages.");
    return;
  }
  // A region asked for by name is never swapped for another: if it is not up, the request ends
  // with a warning.
  if (const vexmora_account::Region* region = vexmora_account::find_region(regions, name)) {
    if (region->status == "up") return host_via_relay(e, region->relay);
    host_warn(e, "net.host{ relay = \"cloud:" + name + "\" }: " + region->name + " is not open yet (it reads \"" +
                     region->status + "\"). Pick another region, or use `relay = \"cloud\"`.");
    return;
  }
  std::string ids;
  // The separator is added only once something is in the list, so "a" and "b" become "a, b".
  for (const auto& region : regions) ids += (ids.empty() ? "" : ", ") + region.id;
  host_warn(e, "net.host{ relay = \"cloud:" + name + "\" }: no Vexmora Cloud region called \"" + name +
                   "\". This build knows: " + ids + ". Plain `relay = \"cloud\"` picks one for you.");
}

void host_in_editor(app::Editor& e) {
  if (!host_guards(e, "net.host: enter Play mode first", "net.host{}")) return;
  auto hub = vexmora_net::local_hub_new();
  auto transport = wrap_impairment(std::make_unique<vexmora_net::LocalTransport>(hub, 0));
  // A joiner over the in-process link drives its slot as one over any other
  // link does: without owners, every slot would run on the host's own keys.
  assign_player_slots(e.world.entities, e.net.dedicated);
  // Collected after the owners are assigned, as in start_hosting.
  collect_owned_slots(e);
  e.net.server_session = host_new_server(e, std::move(transport));
  e.net.net_base = vexmora_scene::snapshot_world_docs(e.world.entities);
  // The hub is moved into the editor only after the transport was built from it, where it stays
  // available to the session's other end.
  e.net.link_hub = std::move(hub);
  e.net.rewind_history.clear();
  app::console_log(e.app.console, app::Level::Info,
                   "\U0001F310 hosting an in-editor session (join a local ghost client from the \U0001F310 panel)");
  rollback::begin_hosted_match(e);
}

}  // namespace vexmora_editor::net
