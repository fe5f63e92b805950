#pragma once
// The records the `net` table shares with the shell's network side: the
// session status scripts read, the rollback figures, the commands scripts
// queue, node ownership and the lag-compensation view of one remote call.
// Nothing here touches a socket; the shell reads and writes these between
// script calls.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <vexmora_core/math.hpp>
#include <vexmora_core/save_value.hpp>
#include <vexmora_net/join_token.hpp>

namespace vexmora_script {

/// A bulk message still arriving.
struct IncomingTransfer {
  std::string name;
  std::uint64_t from = 0;
  std::uint32_t got = 0;
  std::uint32_t total = 0;
  bool operator==(const IncomingTransfer&) const = default;
};

/// The session as scripts see it; the shell replaces it whole.
struct NetStatus {
  std::optional<std::uint64_t> my_peer;
  std::vector<std::uint64_t> peers;
  std::vector<IncomingTransfer> receiving;
  std::optional<std::string> notice;
  std::optional<std::string> join_reason;
  std::optional<std::string> lobby_code;
  std::map<std::uint64_t, vexmora_net::PeerIdentity> identities;
  std::string join_state = "offline";
  float rtt_ms = 0.0f;
  bool dedicated = false;
  std::uint8_t role = 0;  // 0 offline, 1 server, 2 client
  bool operator==(const NetStatus&) const = default;
};

/// The rollback driver's figures, published at the start of every simulated
/// tick. `active` is set while a rollback match runs on this machine; the
/// match's end clears the whole view.
struct RollbackView {
  std::uint64_t tick = 0;
  std::uint64_t seed = 0;
  std::uint32_t depth = 0;
  std::uint32_t max_depth = 0;
  float average_depth = 0.0f;
  float mispredict_rate = 0.0f;
  std::uint8_t input_delay = 0;
  bool active = false;
  bool stalled = false;
};

struct HostSession {
  std::optional<double> interest;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::string> relay;
  std::optional<std::string> interest_occlusion;
  std::optional<std::string> address;
  std::optional<std::uint32_t> interest_budget;
  std::optional<std::uint16_t> port;
  std::uint32_t max_players = 16;
  std::optional<std::uint8_t> input_delay;
  bool require_identity = false;
  bool require_verified = false;
  bool operator==(const HostSession&) const = default;
};
struct SetInputDelay {
  std::uint8_t ticks = 0;
  bool operator==(const SetInputDelay&) const = default;
};
struct JoinSession {
  std::string address;
  std::optional<float> timeout;
  bool operator==(const JoinSession&) const = default;
};
struct LeaveSession {
  bool operator==(const LeaveSession&) const = default;
};
struct CallRpc {
  std::string name;
  vexmora_core::save::SaveValue value;
  std::optional<std::uint64_t> to;
  bool with_input = false;
  bool operator==(const CallRpc&) const = default;
};
struct SendData {
  std::string name;
  std::string data;  // any bytes
  std::optional<std::uint64_t> to;
  bool operator==(const SendData&) const = default;
};
struct SpawnNode {
  std::string path;
  std::optional<vexmora_core::math::DVec3> position;
  std::optional<std::uint64_t> owner;
  bool operator==(const SpawnNode&) const = default;
};
struct DespawnNode {
  std::uint32_t node = 0;
  bool operator==(const DespawnNode&) const = default;
};
struct SetNodeOwner {
  std::uint32_t node = 0;
  std::optional<std::uint64_t> owner;
  bool operator==(const SetNodeOwner&) const = default;
};
struct SetNodeRelevance {
  std::uint32_t node = 0;
  std::uint64_t peer = 0;
  std::optional<bool> relevant;
  bool operator==(const SetNodeRelevance&) const = default;
};
struct KickPeer {
  std::uint64_t peer = 0;
  std::string reason;
  bool operator==(const KickPeer&) const = default;
};

/// One request for the shell; the alternative index is the tag.
using NetCommand = std::variant<HostSession, SetInputDelay, JoinSession, LeaveSession, CallRpc, SendData, SpawnNode,
                                DespawnNode, SetNodeOwner, SetNodeRelevance, KickPeer>;

/// Who owns a replicated node; owner 0 is the server's own.
struct NodeOwnership {
  std::optional<std::uint64_t> owner;
};
/// Replicated nodes by entity index.
using NodeOwners = std::unordered_map<std::uint32_t, NodeOwnership>;

/// A body as script queries see it: relative to the floating origin.
struct QueryBody {
  std::uint32_t entity = 0;
  vexmora_core::math::Vec3 position{};
};

/// The world a stamped remote call's sender saw, while its `onRpc` runs.
struct LagCompContext {
  struct Body {
    std::uint32_t entity = 0;
    vexmora_core::math::DVec3 position{};
  };
  struct ScriptVars {
    std::uint32_t script = 0;
    std::string script_name;
    std::vector<std::pair<std::string, vexmora_core::save::SaveValue>> vars;
  };
  std::vector<Body> bodies;
  std::vector<ScriptVars> synced;
  std::uint64_t sender = 0;
};

/// The lengths of the request queues scripts fill during a tick, taken when
/// the rollback driver starts re-simulating: what re-simulated ticks queue
/// past them is dropped, so a replay never repeats a request.
struct ReplayMarks {
  std::size_t net_commands = 0;
  std::size_t spawn_requests = 0;
  std::size_t create_requests = 0;
  std::size_t destroy_requests = 0;
  std::size_t scene_requests = 0;
  std::size_t effect_requests = 0;
  std::size_t console = 0;
};

}  // namespace vexmora_script
