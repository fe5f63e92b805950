#pragma once
// The application's network part: the session slots (hosted, joined, the
// in-process ghost client and the harness server), the join and signing-key
// state the pump keeps between ticks, the lag-compensation history of a host
// and the player-slot sets. Everything here belongs to the main thread; the
// verifier and the link hub carry their own locks for the threads that share
// them.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "anim/replication.hpp"
#include "net/harness_server.hpp"
#include "net/prediction.hpp"
#include "net/voice.hpp"
#include "vexmora_account/records.hpp"
#include "vexmora_core/channel.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_core/save_value.hpp"
#include "vexmora_net/join_token.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_net/transport.hpp"
#include "vexmora_scene/scene.hpp"

namespace vexmora_editor::net {

using NetClock = std::chrono::steady_clock;

/// A join waiting for its join token before it sends Hello.
struct PendingHello {
  vexmora_core::channel::Receiver<vexmora_core::Result<std::string>> token;
  std::optional<vexmora_net::AccountClaim> claim;
  NetClock::time_point requested;
};

/// An in-process session with a world of its own.
struct SideSession {
  vexmora_net::NetSession session;
  vexmora_core::ecs::World world;
};

/// What the network code asks of the outside world; empty members are the
/// real thing, and tests put clocks and canned answers in their place.
struct NetServices {
  std::function<NetClock::time_point()> now;
  /// The relay regions of the service (cached, fetched or built in).
  std::function<std::vector<vexmora_account::Region>()> regions;
  /// Fetches the signing-key set from an account base address (blocking; runs
  /// on the fetch thread).
  std::function<vexmora_core::Result<std::string>(const std::string& base)> fetch_keys;
};

struct NetState {
  // ---- the four session slots ----
  std::optional<vexmora_net::NetSession> server_session;
  std::optional<vexmora_net::NetSession> client_session;
  /// Nothing in the player creates one; the pump lets it catch up when present.
  std::optional<HarnessServer> harness_server;
  /// The harness's refusal of terrain edits is told once in the program's life.
  bool harness_terrain_warned = false;
  std::optional<SideSession> ghost_client;
  bool ghost_view = false;

  // ---- what the pump publishes and reads ----
  /// The newest notice line of the hosted session's transport.
  std::optional<std::string> notice;
  /// The process is a server with nobody playing at it.
  bool dedicated = false;
  std::shared_ptr<vexmora_net::LocalHub> link_hub;
  std::uint64_t sim_latency = 0;
  float sim_loss = 0.0f;

  // ---- join tokens, signing keys and relay presence ----
  std::optional<PendingHello> pending_hello;
  std::shared_ptr<vexmora_net::JoinTokenVerifier> join_verifier;
  std::optional<vexmora_core::channel::Receiver<vexmora_core::Result<std::string>>> key_fetch;
  std::optional<NetClock::time_point> last_key_fetch;
  bool require_verified = false;
  bool key_error_reported = false;
  std::optional<std::string> relay_address;
  std::optional<std::string> relay_lobby_code;
  std::optional<std::string> direct_address;
  /// (lobby code "@" relay address, whether that lobby is a cloud lobby).
  std::optional<std::pair<std::string, bool>> cloud_verdict;
  std::array<std::optional<std::string>, 3> relay_texts;

  // ---- joining ----
  /// The joined client's own avatar, while it predicts one.
  std::optional<PredictionHistory> prediction;
  std::optional<std::string> join_audience;
  std::optional<float> join_timeout;

  // ---- hosting ----
  /// The world as node documents when hosting began, from which second
  /// worlds (a ghost client's) are built.
  std::optional<vexmora_scene::SceneDoc> net_base;
  /// The replicated nodes of the newest ticks, for lag compensation.
  anim::ReplicaHistory rewind_history;
  std::optional<std::string> line_of_sight_layer;
  /// The scripts (node index, script name) whose synced values the host was
  /// told once cannot travel, their node having no net id.
  std::set<std::pair<std::uint32_t, std::string>> unnetworked_synced_warned;
  /// The input delay of the next rollback match.
  std::optional<std::uint8_t> pending_input_delay;
  /// Ticks until the session looks whether any node is networked or rolled
  /// back, counted from the first peer's arrival: a host's script may spawn
  /// a joiner's avatar when it joins, and that avatar counts. None while
  /// nothing is due.
  std::optional<int> networked_look_in;
  /// That look was made in this session (it is made once).
  bool networked_looked = false;

  // ---- player slots ----
  std::vector<std::pair<vexmora_core::ecs::Entity, std::uint64_t>> owned_slots;
  std::unordered_set<std::uint32_t> slot_entities;
  std::unordered_set<std::uint32_t> slot_entities_copy;
  std::unordered_set<std::uint32_t> rollback_entities;
  /// The avatars peers drive on this host, kept out of the scripts' ordinary
  /// passes while they are.
  std::unordered_set<std::uint32_t> remote_avatars;

  // ---- what the host republishes only when it changed ----
  /// Follows the world's journal: the owner map is rebuilt only when a
  /// `Replicated` component or a node came or went.
  vexmora_core::ecs::JournalReader owner_journal;
  bool owners_published = false;

  /// Voice chat: the microphone, the talkers' streams and the settings.
  VoiceState voice;

  NetServices services;
};

/// The services' clock, the steady clock when none is set.
NetClock::time_point net_now(const NetState& net);

}  // namespace vexmora_editor::net
