#pragma once
// Starting to host: directly on a UDP port, through a relay (a cloud region's
// or one of the player's own), or in-process for the ghost client; the input
// map hash both ends compare, the link-impairment rehearsal and the account
// service's base address.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vexmora_input/map.hpp"
#include "vexmora_net/transport.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

/// FNV-1a (64 bits) over "A" and each action name, "1" and each one-axis
/// name, "2" and each two-axis name, in map order.
std::uint64_t input_map_hash(const vexmora_input::InputMap& map);
/// The hash of the input map in force.
std::uint64_t current_input_map_hash(app::Editor& editor);

std::unique_ptr<vexmora_net::Transport> wrap_impairment(std::unique_ptr<vexmora_net::Transport> transport);
void report_impairment(app::Editor& editor);

/// How long after the first peer arrives a session looks whether any node
/// is networked: a second, long enough for an avatar a script spawns for
/// the joiner to be there on both machines.
inline constexpr int kNetworkedLookTicks = 60;
/// Starts the count to that look, once per session.
void arm_networked_look(app::Editor& editor);
/// Counts one tick towards the look; at it, warns when no node of the
/// playing world is networked or rolled back (the session then connects, yet
/// each machine plays a world of its own). `role` is "hosting" or "joined".
void look_for_networked_nodes(app::Editor& editor, std::string_view role);

std::string account_base_url(app::Editor& editor);

/// The refusal of a host or join request while a session runs, or none.
std::optional<std::string> busy_reason(const app::Editor& editor);

void start_hosting(app::Editor& editor, std::unique_ptr<vexmora_net::Transport> transport, std::string_view label);
void host_direct(app::Editor& editor, std::uint16_t port);
void host_via_relay(app::Editor& editor, std::string_view relay_address);
/// The cloud selection for a relay text of "", "cloud" or "cloud:NAME".
void host_in_cloud(app::Editor& editor, std::string_view relay_text);
void host_in_editor(app::Editor& editor);

}  // namespace vexmora_editor::net
