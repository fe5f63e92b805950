#pragma once
// The state of one hosted or joined game session. One record serves both
// roles: a host admits peers, owns the authoritative world and tells its
// peers what changed; a client talks to one host and mirrors its world. The
// record owns its transport and every table of the protocol; nothing in it
// blocks: the transport's events are drained once per fixed tick, and sending
// only hands bytes to the transport. Everything runs on the main thread.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vexmora_core/panic.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_net/join_token.hpp"
#include "vexmora_net/replay.hpp"
#include "vexmora_net/rollback_inputs.hpp"
#include "vexmora_net/state_checksum.hpp"
#include "vexmora_net/transport.hpp"
#include "vexmora_net/wire.hpp"

namespace vexmora_core::ecs {
class World;
}

namespace vexmora_net {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::net::Replicated;
using SessionClock = std::chrono::steady_clock;

/// Limits of the session's tables.
inline constexpr std::size_t kSessionLogLines = 512;
inline constexpr std::size_t kPeerInputQueue = 64;
inline constexpr std::size_t kVoiceFrames = 400;
/// The longest encoded 20 ms Opus frame; a longer voice frame is no voice.
inline constexpr std::size_t kMaxVoiceFrame = 1275;
inline constexpr std::size_t kHeldMessages = 1024;
inline constexpr std::size_t kRollbackInputQueue = 256;
/// Inputs kept below the agreed frontier, for a late re-send to still find
/// its tick.
inline constexpr std::uint64_t kRollbackInputKeep = 10;
inline constexpr std::size_t kRecentInputs = 10;
/// Ticks the host keeps around its own confirmed tick
/// (`host_confirmed_tick`): referee checksums behind it, peers' reports on
/// either side. A peer's input or report further ahead names a tick no
/// honest machine has reached.
inline constexpr std::uint64_t kConsistencyWindow = 600;
/// Ticks beyond the prediction window and the input delay by which an
/// honest peer's input may lead the host's own tick: the other machines'
/// input delay on top of the host's, and a few ticks of clock drift. A
/// match input further ahead is refused.
inline constexpr std::uint64_t kInputReachSlack = 16;
/// Bytes of relayed match inputs one peer is sent per tick. An honest match
/// relays a few hundred; every input above a peer's frontier goes again
/// each tick, so without a cap a peer's large inputs would be multiplied.
inline constexpr std::size_t kInputRelayBudget = 8192;
/// A rollback match is paced, not policed. On each of the host's own ticks
/// on which its match could not move on, the match peers whose input it
/// waited for are marked. A peer marked on more than a tenth of the host's
/// ticks of the last `kPaceWindowSeconds` holds the match below 90% of the
/// pace the host would keep without it. A peer that holds it so for
/// `kSilentPeerWarnSeconds` on end is told, and one that still does after
/// `kSilentPeerDropSeconds` is dropped so that the others play on at their
/// own pace. A peer that keeps up, in bursts or at any frame rate, is never
/// marked for long: the host only waits on it when it runs a prediction
/// window ahead, and then falls back in step with it. Once holding, a peer
/// is cleared only when its marks of the last `kPaceJudgedSeconds` are a
/// tenth of those ticks or fewer, so that a short good spell between stalls
/// does not start its clocks again; it is dropped only when it was marked
/// on more than a tenth of the ticks since it was told.
/// A wait is the peer's only once its input could have come: the host's
/// own stalls (a loaded machine's late frames, the ticks it catches up in
/// one frame) hold every machine back, and an honest peer answers them a
/// round trip later. Its input for a tick is due `kPaceAnswerSlack` plus
/// its round trip (the transport's own measure of the link, or the
/// session's pings where they are quicker, so that slow pongs buy a peer
/// nothing; counted up to `kPaceAnswerRoundTrip`) after the host had every
/// other player's input that the peer needs to reach that tick.
inline constexpr auto kPaceAnswerSlack = std::chrono::milliseconds(150);
inline constexpr auto kPaceAnswerRoundTrip = std::chrono::milliseconds(500);
/// Ticks of each player's inputs whose arrival the host remembers.
inline constexpr std::size_t kInputSeenTicks = 256;
inline constexpr float kPaceWindowSeconds = 2.0f;
inline constexpr float kPaceJudgedSeconds = 10.0f;
inline constexpr float kSilentPeerWarnSeconds = 5.0f;
inline constexpr float kSilentPeerDropSeconds = 10.0f;
/// Joins the host admits from one address (the transport's, see
/// `Transport::peer_address`) within `kAdmissionWindow` once one of its
/// players has left in that time: a Hello past them comes back, and is
/// refused, so no address can make `playerJoined` fire more often. Players
/// that join from one address and stay (a household behind one router)
/// are all admitted, up to the server's `max_players`.
inline constexpr std::size_t kAdmissionsPerAddress = 4;
inline constexpr auto kAdmissionWindow = std::chrono::seconds(60);
/// Joins the host admits in all within `kHostAdmissionWindow`, whatever
/// their addresses: each may start a match.
inline constexpr std::size_t kHostAdmissions = 8;
inline constexpr auto kHostAdmissionWindow = std::chrono::seconds(20);
/// Of those, the joins from addresses coming back (one of whose players
/// left within `kAdmissionWindow`) take at most all but this many, which
/// stay for addresses the host has not seen leave: a few addresses joining
/// and leaving over and over cannot spend the whole allowance against a
/// newcomer.
inline constexpr std::size_t kNewcomerAdmissions = 4;
/// Bytes of per-node checksum lists (`StateDetail`) the host keeps filed for
/// one peer, counted as they are held. An honest machine files one list of
/// its match's state for each desync it is told of; a longer one, or one
/// past the budget, is refused.
inline constexpr std::size_t kStateDetailBudget = std::size_t{4} << 20;
/// How long a connection may stay open without a `Hello` the host admits,
/// and how long a refused one stays for its `Refused` to reach it first.
/// A joiner may wait for its join token up to 4 s before it says Hello.
inline constexpr auto kHelloTimeout = std::chrono::seconds(10);
inline constexpr auto kRefusedLinger = std::chrono::seconds(1);
/// A match that starts this soon after a peer was welcomed seats it even if
/// its first input (the empty one a client sends as it is welcomed) has not
/// come yet: a host that starts the match as a player is admitted would
/// otherwise start it as that input is on its way, without that player.
inline constexpr auto kSeatWhileShowing = std::chrono::seconds(1);
/// A peer a match seated before it showed it plays is closed if it shows
/// nothing this long after the match's start, so it holds the match no
/// longer than that.
inline constexpr auto kShowInMatch = std::chrono::seconds(2);
/// An address whose player was dropped for holding a match back (its
/// inputs kept the match below its pace, or it sent none of the match's
/// inputs within `kShowInMatch` of its start) is not admitted again for
/// this long: coming back at once would let it hold the next match too.
inline constexpr auto kHeldBackBar = std::chrono::seconds(60);
/// A match of two or more players is young for this long after its first
/// start: a player that shows it plays then is one of the players at once
/// (`playerJoined` fires, and a game may start the match again with it).
/// Matches started while the one before was young keep its first start, so
/// joins cannot keep a match young. A player that shows it plays in an
/// older match watches it, and `playerJoined` fires for it once it has
/// stayed `kWatchBeforeSeat`, or when the match ends (the host loads a
/// scene) if that is sooner: a join that leaves at once throws no match
/// away.
inline constexpr auto kYoungMatch = std::chrono::seconds(5);
inline constexpr auto kWatchBeforeSeat = std::chrono::seconds(2);
/// Newcomers that watched are heard of at most once in this long, together
/// (so a game that starts its match again for them starts it once): joiners
/// that stay past their watch and leave again, from however many addresses,
/// throw an older match away no more often than this.
inline constexpr auto kWatchedSeatSpacing = std::chrono::seconds(20);
/// Disagreements with the referee a peer may have: the first is told to it,
/// the next drops it.
inline constexpr std::uint32_t kRefereeStrikes = 2;
inline constexpr std::size_t kStampedTicks = 128;
/// Axis values a single input tick may carry per kind; an action map has
/// far fewer, and a peer's longer lists would pin memory in the queues.
inline constexpr std::size_t kMaxInputAxes = 64;
inline constexpr std::size_t kMaxDataName = 256;
inline constexpr std::uint32_t kMaxDataTotal = 16777216;
inline constexpr std::uint32_t kDataChunk = 32768;
/// Data bytes one sender may have announced in unfinished transfers; ids are
/// free, so without it one peer could open any number of 16 MiB transfers.
inline constexpr std::uint64_t kMaxDataInFlight = 16777216;
/// Unfinished transfers one sender may hold open. A sender cuts its
/// transfers one after another on an ordered link, so an honest peer has
/// one open at a time.
inline constexpr std::size_t kMaxOpenTransfers = 16;
inline constexpr std::uint8_t kMaxInputDelay = 6;
inline constexpr auto kPingExpiry = std::chrono::seconds(5);
/// Transform samples a client keeps per node, and animator samples per
/// (node, slot).
inline constexpr std::size_t kInterpSamples = 32;
inline constexpr std::size_t kAnimatorSamples = 32;
/// Sample buffers a client keeps for net ids that have no node (yet). A
/// host's snapshot may run ahead of its spawn, but a hostile one could name
/// any number of ids.
inline constexpr std::size_t kUnmappedBuffers = 4096;
/// Snapshots a history keeps.
inline constexpr std::size_t kSnapshotHistory = 40;
/// The client's input clock: it retunes at most once per this many ticks,
/// by at most `kRetuneStep` at once and `kRetuneCap` in all.
inline constexpr std::uint64_t kRetuneEvery = 60;
inline constexpr std::int64_t kRetuneStep = 10;
inline constexpr std::int64_t kRetuneCap = 30;

/// Where a client's join stands.
struct JoinState {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Joined {
    bool operator==(const Joined&) const = default;
  };
  struct Starting {
    std::string text;
    bool operator==(const Starting&) const = default;
  };
  struct Refused {
    std::string text;
    bool operator==(const Refused&) const = default;
  };
  std::variant<Connecting, Joined, Starting, Refused> kind;
  bool operator==(const JoinState&) const = default;
};

/// What the session reports to the shell, in tag order.
struct SessionEvent {
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Disconnected {
    std::string reason;
    bool operator==(const Disconnected&) const = default;
  };
  struct PlayerJoined {
    PeerId peer = 0;
    bool operator==(const PlayerJoined&) const = default;
  };
  struct PlayerLeft {
    PeerId peer = 0;
    std::optional<std::string> reason;
    bool operator==(const PlayerLeft&) const = default;
  };
  struct Kicked {
    std::string reason;
    bool operator==(const Kicked&) const = default;
  };
  std::variant<Connected, Disconnected, PlayerJoined, PlayerLeft, Kicked> kind;
  bool operator==(const SessionEvent&) const = default;
};

/// The host's account rules for joining peers. Ids compare as exact bytes.
struct AdmissionPolicy {
  std::set<std::string, std::less<>> allow;  ///< when not empty, only these may join
  std::set<std::string, std::less<>> deny;
  bool require_identity = false;
  bool require_verified = false;
  bool operator==(const AdmissionPolicy&) const = default;
};

/// Who a script message goes to.
struct RpcTarget {
  enum Kind : std::uint8_t { Host = 0, All = 1, Peer = 2 };
  Kind kind = Host;
  PeerId peer = 0;  ///< for `Peer`
  static RpcTarget host() { return {Host, 0}; }
  static RpcTarget all() { return {All, 0}; }
  static RpcTarget to(PeerId peer) { return {Peer, peer}; }
  bool operator==(const RpcTarget&) const = default;
};

/// A remote call or data send that a script queued.
struct OutboxItem {
  struct Call {
    std::optional<std::uint64_t> stamp;
    RpcTarget target;
    std::string name;
    SaveValue args;
    bool operator==(const Call&) const = default;
  };
  struct Send {
    RpcTarget target;
    std::string name;
    std::vector<std::uint8_t> payload;
    std::uint32_t transfer_id = 0;
    bool operator==(const Send&) const = default;
  };
  std::variant<Call, Send> kind;
  bool operator==(const OutboxItem&) const = default;
};

/// A received remote call or completed data transfer, for the scripts.
struct InboxItem {
  struct Call {
    std::string name;
    SaveValue args;
    std::optional<std::uint64_t> stamp;
    std::optional<PeerId> from;  ///< the sender as the receiver knows it
    bool operator==(const Call&) const = default;
  };
  struct Transfer {
    std::string name;
    std::vector<std::uint8_t> payload;
    PeerId from = 0;
    bool operator==(const Transfer&) const = default;
  };
  std::variant<Call, Transfer> kind;
  bool operator==(const InboxItem&) const = default;
};

struct VoiceFrame {
  PeerId peer = 0;
  std::uint16_t seq = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const VoiceFrame&) const = default;
};

/// A layer change for a client's shell.
struct LayerOp {
  struct Unload {
    std::string layer;
    bool operator==(const Unload&) const = default;
  };
  struct Load {
    std::string layer;
    std::string scene;
    std::array<double, 3> position{};
    std::uint64_t first_net_id = 0;
    std::uint8_t flag = 0;
    bool operator==(const Load&) const = default;
  };
  std::variant<Unload, Load> kind;
  bool operator==(const LayerOp&) const = default;
};

struct MatchAnnouncement {
  std::vector<PeerId> peers;
  std::uint8_t input_delay = 0;
  std::uint64_t seed = 0;
  bool operator==(const MatchAnnouncement&) const = default;
};

struct InterpSample {
  std::uint64_t tick = 0;
  std::array<double, 3> position{};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  bool operator==(const InterpSample&) const = default;
};

/// A client's transform samples of one node (the newest 32).
struct InterpBuffer {
  std::deque<InterpSample> samples;
  bool interp = true;
  std::uint64_t interp_delay = 6;
  bool operator==(const InterpBuffer&) const = default;
};

/// Animator sample held by a client until it falls due.
struct AnimatorSample {
  std::uint64_t tick = 0;
  std::uint64_t poll = 0;
  AnimatorState entry;
};

/// A node list spawned during the session, kept for peers admitted later.
struct SpawnRecord {
  std::string nodes;  ///< the node list as compact RON
  std::optional<PeerId> owner;
  bool operator==(const SpawnRecord&) const = default;
};

/// A layer loaded into the session.
struct LayerRecord {
  std::string layer;
  std::string scene;
  std::vector<Entity> entities;
  std::array<double, 3> offset{};
  bool environment = false;
  std::uint64_t first_net_id = 0;
  bool operator==(const LayerRecord&) const = default;
};

struct InterestSettings {
  double radius = 150.0;
  double margin = 25.0;
  std::uint32_t budget = 16384;
  std::uint8_t occlusion_grace = 3;
  bool enabled = false;
  bool line_of_sight = false;
  bool operator==(const InterestSettings&) const = default;
};

/// A flat map from net id to V. Entries sit in one array in the order they
/// came (an erased one is replaced by the last), found through a table of
/// positions with linear probing; so the snapshot loops, which look up every
/// node for every client in node order, walk memory mostly in order. Net ids
/// come in runs, and Fibonacci hashing spreads a run evenly over the table.
template <class V>
class NetIdMap {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::uint64_t net_id) const { return find(net_id) != nullptr; }
  const V* find(std::uint64_t net_id) const {
    if (entries_.empty()) return nullptr;
    const std::uint32_t at = index_[probe(net_id)];
    return at == 0 ? nullptr : &entries_[at - 1].value;
  }
  V* find(std::uint64_t net_id) { return const_cast<V*>(std::as_const(*this).find(net_id)); }
  /// As find, looking first at entry `cursor`: a walk over ids in the order
  /// they went in finds each there and skips the table. The cursor is left
  /// after the entry found.
  V* find_from(std::uint64_t net_id, std::size_t& cursor) {
    if (cursor < entries_.size() && entries_[cursor].key == net_id) return &entries_[cursor++].value;
    if (entries_.empty()) return nullptr;
    const std::uint32_t at = index_[probe(net_id)];
    if (at == 0) return nullptr;
    cursor = at;
    return &entries_[at - 1].value;
  }
  /// As try_emplace, looking first at entry `cursor` (see find_from).
  std::pair<V*, bool> try_emplace_from(std::uint64_t net_id, V value, std::size_t& cursor) {
    if (V* found = find_from(net_id, cursor)) return {found, false};
    auto placed = try_emplace(net_id, std::move(value));
    cursor = entries_.size();
    return placed;
  }
  const V& at(std::uint64_t net_id) const {
    const V* value = find(net_id);
    if (!value) vexmora_core::panic("NetIdMap::at: net id not present");
    return *value;
  }
  V& at(std::uint64_t net_id) { return const_cast<V&>(std::as_const(*this).at(net_id)); }
  V& operator[](std::uint64_t net_id) { return *try_emplace(net_id, V{}).first; }
  /// The value under `net_id`, set to `value` when absent, and whether it was.
  std::pair<V*, bool> try_emplace(std::uint64_t net_id, V value) {
    if ((entries_.size() + 1) * 2 > index_.size()) rehash(index_.empty() ? 16 : index_.size() * 2);
    const std::size_t slot = probe(net_id);
    if (index_[slot] != 0) return {&entries_[index_[slot] - 1].value, false};
    entries_.push_back(Entry{net_id, std::move(value)});
    index_[slot] = static_cast<std::uint32_t>(entries_.size());
    return {&entries_.back().value, true};
  }
  std::size_t erase(std::uint64_t net_id) {
    if (entries_.empty()) return 0;
    std::size_t hole = probe(net_id);
    const std::uint32_t at = index_[hole];
    if (at == 0) return 0;
    // Pull each later position of the run back into the hole unless its
    // home lies cyclically between the hole and where it is.
    const std::size_t mask = index_.size() - 1;
    for (std::size_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
      if (index_[j] == 0) break;
      if (((j - home(entries_[index_[j] - 1].key)) & mask) < ((j - hole) & mask)) continue;
      index_[hole] = index_[j];
      hole = j;
    }
    index_[hole] = 0;
    // The last entry fills the gap.
    if (at != entries_.size()) {
      entries_[at - 1] = std::move(entries_.back());
      index_[probe(entries_[at - 1].key)] = at;
    }
    entries_.pop_back();
    return 1;
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  /// Room for `n` entries: values keep their address until one is erased or
  /// more than `n` are held.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > index_.size()) rehash(want);
    entries_.reserve(n);
  }
  /// Visits every entry in the map's own order.
  template <class F>
  void for_each(F&& f) const {
    for (const Entry& entry : entries_) f(entry.key, entry.value);
  }

 private:
  struct Entry {
    std::uint64_t key = 0;
    V value{};
  };
  std::size_t home(std::uint64_t net_id) const {
    return static_cast<std::size_t>((net_id * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The slot holding `net_id`, or the empty one where it would go.
  std::size_t probe(std::uint64_t net_id) const {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = home(net_id);
    while (index_[slot] != 0 && entries_[index_[slot] - 1].key != net_id) slot = (slot + 1) & mask;
    return slot;
  }
  void rehash(std::size_t capacity) {
    index_.assign(capacity, 0);
    shift_ = 64 - std::countr_zero(capacity);
    for (std::size_t at = 0; at < entries_.size(); ++at)
      index_[probe(entries_[at].key)] = static_cast<std::uint32_t>(at + 1);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;
  int shift_ = 64;
};

/// A flat set of net ids (see NetIdMap).
class NetIdSet {
 public:
  NetIdSet() = default;
  NetIdSet(std::initializer_list<std::uint64_t> ids) { assign(ids); }
  NetIdSet& operator=(std::initializer_list<std::uint64_t> ids) {
    assign(ids);
    return *this;
  }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  bool contains(std::uint64_t net_id) const { return ids_.contains(net_id); }
  /// As contains, looking first at entry `cursor` (see NetIdMap::find_from).
  bool contains_from(std::uint64_t net_id, std::size_t& cursor) {
    return ids_.find_from(net_id, cursor) != nullptr;
  }
  /// Adds `net_id`; answers whether it was new.
  bool insert(std::uint64_t net_id) { return ids_.try_emplace(net_id, 1).second; }
  std::size_t erase(std::uint64_t net_id) { return ids_.erase(net_id); }
  void clear() { ids_.clear(); }
  template <class F>
  void for_each(F&& f) const {
    ids_.for_each([&f](std::uint64_t net_id, std::uint8_t) { f(net_id); });
  }

 private:
  void assign(std::initializer_list<std::uint64_t> ids) {
    ids_.clear();
    for (const std::uint64_t net_id : ids) insert(net_id);
  }
  NetIdMap<std::uint8_t> ids_;
};

/// What one client knows of the replicated world (interest management).
struct ClientInterest {
  NetIdSet known;
  NetIdMap<float> priority;
  std::unordered_map<std::uint64_t, std::uint8_t> blocked;
};

struct InterestStats {
  std::uint64_t relevant = 0;
  std::uint64_t sent = 0;
  std::uint64_t deferred = 0;
  std::uint64_t bytes = 0;
  std::uint64_t culled_distance = 0;
  std::uint64_t culled_sight = 0;
  std::uint64_t hidden = 0;
  bool operator==(const InterestStats&) const = default;
};

/// A body's motion this tick, as the shell hands it over.
struct BodyState {
  std::array<float, 3> velocity{};
  bool grounded = false;
  bool operator==(const BodyState&) const = default;
};

/// One script's synced variables this tick.
struct SyncedVarsRecord {
  std::string script;
  Entity entity;
  std::vector<SyncedVar> vars;
  bool operator==(const SyncedVarsRecord&) const = default;
};

/// One animator layer this tick, before quantisation.
struct LayerState {
  bool has_clip = false;
  std::uint16_t clip = 0;  ///< at most 65534
  float time = 0.0f;       ///< seconds
  float weight = 0.0f;
  float clip_length = 0.0f;
  float rate = 1.0f;
  bool looped = false;
  bool operator==(const LayerState&) const = default;
};

/// One animator of a node this tick, before quantisation.
struct NodeAnimatorState {
  Entity entity;
  float speed = 1.0f;
  std::uint8_t slot = 0;
  std::vector<LayerState> layers;
  bool operator==(const NodeAnimatorState&) const = default;
};

/// An animator's snapshot entry: speed in 1/256 steps, at most 8 layers,
/// times in hundredths of a second, weights in 1/255 steps.
AnimatorState quantise_animator(std::uint64_t net_id, const NodeAnimatorState& state);

struct SentTransform {
  std::array<double, 3> position{};
  std::array<float, 4> rotation{};
};
struct SentAnimatorLayer {
  float clip_length = 0.0f;
  std::uint16_t clip = 0;
  std::uint16_t time = 0;
  std::uint8_t weight = 0;
  bool looped = false;
  float rate = 0.0f;
};
struct SentAnimator {
  std::vector<SentAnimatorLayer> layers;
  std::uint64_t tick = 0;
  std::int16_t speed = 0;
};
/// Last-sent caches are keyed by target first: none for the broadcast
/// snapshot, a peer for a per-client one.
using SnapshotTarget = std::optional<PeerId>;
using SentTransformKey = std::pair<SnapshotTarget, std::uint64_t>;
/// The last transform sent of each node, per snapshot target.
class SentTransformTable {
 public:
  SentTransform& operator[](const SentTransformKey& key) { return of(key.first)[key.second]; }
  bool contains(const SentTransformKey& key) const {
    const NetIdMap<SentTransform>* table = find_target(key.first);
    return table && table->contains(key.second);
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& [target, table] : targets_) n += table.size();
    return n;
  }
  bool empty() const { return size() == 0; }
  void clear() { targets_.clear(); }
  /// One target's table, made on first use; the reference holds until
  /// another target is added or removed.
  NetIdMap<SentTransform>& of(SnapshotTarget target) {
    for (auto& [at, table] : targets_)
      if (at == target) return table;
    return targets_.emplace_back(target, NetIdMap<SentTransform>()).second;
  }
  const NetIdMap<SentTransform>* find_target(SnapshotTarget target) const {
    for (const auto& [at, table] : targets_)
      if (at == target) return &table;
    return nullptr;
  }
  void erase_target(SnapshotTarget target) {
    std::erase_if(targets_, [target](const auto& entry) { return entry.first == target; });
  }
  void erase_net_id(std::uint64_t net_id) {
    for (auto& [target, table] : targets_) table.erase(net_id);
  }

 private:
  std::vector<std::pair<SnapshotTarget, NetIdMap<SentTransform>>> targets_;
};
struct SentVarKey {
  SnapshotTarget target;
  std::string script;
  std::uint64_t net_id = 0;
  std::string key;
  auto operator<=>(const SentVarKey&) const = default;
};
struct SentAnimatorKey {
  SnapshotTarget target;
  std::uint64_t net_id = 0;
  std::uint8_t slot = 0;
  auto operator<=>(const SentAnimatorKey&) const = default;
};

/// A data transfer being received.
struct PartialTransfer {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t total = 0;
};

/// A report of `incoming_transfers`.
struct IncomingTransfer {
  PeerId from = 0;
  std::string name;
  std::uint32_t got = 0;
  std::uint32_t total = 0;
  bool operator==(const IncomingTransfer&) const = default;
};

struct OwnerChange {
  std::uint64_t net_id = 0;
  Entity entity;
  std::optional<PeerId> owner;
  bool operator==(const OwnerChange&) const = default;
};

/// The host's ticks of the judged window on which the match waited on one
/// peer: a ring of one mark per tick; their count over the pace window,
/// over the whole judged window and over the ticks between being told and
/// being dropped; and since when the peer has held the match back without
/// a break.
/// When the host first held one player's input for a tick.
struct InputSeen {
  std::uint64_t tick = 0;
  SessionClock::time_point at{};
};

struct PeerPace {
  std::vector<std::uint8_t> marks;
  std::size_t next = 0;
  std::size_t count = 0;
  std::optional<std::uint64_t> holding_since;
  std::size_t judged_count = 0;
  std::size_t told_count = 0;
};

/// One input of the rollback tables that arrived since the driver looked.
struct PendingInput {
  PeerId peer = 0;
  std::uint64_t tick = 0;
  NetInput input;
  bool operator==(const PendingInput&) const = default;
};

/// A peer's queued inputs, oldest first, at most 64. The inputs stay in the
/// lists their messages were decoded into, so queueing a message's ticks
/// moves one list instead of copying every tick.
class PeerInputQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const NetInputTick& front() const { return chunks_.front()[head_]; }
  NetInputTick& front() { return chunks_.front()[head_]; }
  const NetInputTick& back() const { return chunks_.back().back(); }
  /// Appends one input; past 64 the oldest goes.
  void push_back(NetInputTick input);
  /// Appends a message's inputs, which must be ascending and above `back()`;
  /// past 64 the oldest go.
  void append(std::vector<NetInputTick>&& inputs);
  void pop_front();
  void clear() {
    if (!chunks_.empty()) keep_room(std::move(chunks_.front()));
    chunks_.clear();
    head_ = 0;
    count_ = 0;
  }
  /// An empty list with the room of a list the queue let go, for the next
  /// message's ticks to be decoded into; a list without room when there is none.
  std::vector<NetInputTick> take_room() { return std::move(room_); }
  /// Keeps the room of `list` (whose ticks go) when it is more than the
  /// room kept already.
  void keep_room(std::vector<NetInputTick>&& list);

  class const_iterator {
   public:
    using value_type = NetInputTick;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const PeerInputQueue* queue, std::size_t chunk, std::size_t at)
        : queue_(queue), chunk_(chunk), at_(at) {}
    const NetInputTick& operator*() const { return queue_->chunks_[chunk_][at_]; }
    const NetInputTick* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++at_ == queue_->chunks_[chunk_].size()) {
        ++chunk_;
        at_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& other) const { return chunk_ == other.chunk_ && at_ == other.at_; }

   private:
    const PeerInputQueue* queue_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return {this, 0, chunks_.empty() ? 0 : head_}; }
  const_iterator end() const { return {this, chunks_.size(), 0}; }

 private:
  void trim();
  std::deque<std::vector<NetInputTick>> chunks_;  // none empty
  std::size_t head_ = 0;                           // taken inputs at the front of the first chunk
  std::size_t count_ = 0;
  std::vector<NetInputTick> room_;                 // empty: the room of a chunk that was let go
};

/// The host's state of the local player's own predicted node.
struct AvatarConfirmation {
  Entity entity;
  std::uint64_t tick = 0;
  std::array<double, 3> position{};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 3> velocity{};
  bool grounded = false;
  bool operator==(const AvatarConfirmation&) const = default;
};

/// A snapshot's synced variables, resolved to the local node.
struct SyncedUpdate {
  Entity entity;
  std::string script;
  std::vector<SyncedVar> vars;
  bool operator==(const SyncedUpdate&) const = default;
};

/// An animator state that fell due, for the shell to apply.
struct AnimatorUpdate {
  Entity entity;
  AnimatorState state;
  bool operator==(const AnimatorUpdate&) const = default;
};

/// One change of the client's input clock and the margin that caused it.
struct LeadRetune {
  std::int64_t delta = 0;
  std::int32_t margin = 0;
  bool operator==(const LeadRetune&) const = default;
};

/// Answers whether the sight line from a viewer to a node is blocked.
using LineOfSightTest = std::function<bool(const std::array<double, 3>& viewer, const std::array<double, 3>& node)>;

/// One relevant node that may go into a client's snapshot.
struct SnapshotCandidate {
  bool has_distance = false;
  double distance = 0.0;
  std::uint64_t net_id = 0;
  std::uint64_t size = 0;  ///< estimated bytes of its entry
  bool changed = false;
  bool has_owner = false;
  bool owned_here = false;
  bool always_relevant = false;
};

/// Whether a node found occluded (or not) is left out of this snapshot: a
/// known node survives `grace` occluded checks in a row, an unknown one none.
bool occlusion_hides(ClientInterest& interest, std::uint64_t net_id, bool occluded, std::uint8_t grace);
/// Known nodes outside the relevant set (anything with `contains`), in no
/// particular order.
template <class Set>
std::vector<std::uint64_t> departed_nodes(const ClientInterest& interest, const Set& relevant) {
  std::vector<std::uint64_t> out;
  interest.known.for_each([&](std::uint64_t net_id) {
    if (!relevant.contains(net_id)) out.push_back(net_id);
  });
  // The set's own order is arbitrary; the Despawns they cause go in id order.
  std::sort(out.begin(), out.end());
  return out;
}
/// The net ids to send, most important first, within `budget` bytes (the
/// first always goes). Ids not taken keep their grown priority. A radius of
/// 0 or less leaves distance out of the priority. With `chosen`, it also
/// receives the positions in `candidates` of the ids sent, in the same order,
/// for a caller that keeps more of each node beside the list.
std::vector<std::uint64_t> select_snapshot_nodes(ClientInterest& interest,
                                                 std::span<const SnapshotCandidate> candidates, double radius,
                                                 std::uint64_t budget, std::vector<std::size_t>* chosen = nullptr);

/// Snapshots kept by tick, oldest first; the entries belong to the caller.
template <class Entry>
using SnapshotHistory = std::deque<std::pair<std::uint64_t, std::vector<Entry>>>;
template <class Entry>
void push_snapshot_history(SnapshotHistory<Entry>& history, std::uint64_t tick, std::vector<Entry> entries) {
  history.emplace_back(tick, std::move(entries));
  while (history.size() > kSnapshotHistory) history.pop_front();
}

struct EntityHash {
  std::size_t operator()(const Entity& e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};

/// Snapshot entries of the replicated nodes among the records, in record
/// order; records of nodes without a net id are skipped.
std::vector<SyncedScript> script_snapshot_entries(
    std::span<const SyncedVarsRecord> records, const std::unordered_map<Entity, std::uint64_t, EntityHash>& net_ids);
std::vector<AnimatorState> animator_snapshot_entries(
    std::span<const NodeAnimatorState> records, const std::unordered_map<Entity, std::uint64_t, EntityHash>& net_ids);

/// "an anonymous peer", "ID (verified)", "ID (unverified — asserted by the
/// client)", or "an unknown peer" without an identity.
std::string peer_label(const PeerIdentity* identity);
/// Why a peer with this identity may not join, or none.
std::optional<std::string> check_join_policy(const AdmissionPolicy& policy, const PeerIdentity& identity);

/// A payload cut into encoded `Data` messages of at most 32768 bytes each, in
/// payload order; an empty payload gives one empty chunk.
std::vector<std::vector<std::uint8_t>> send_data(std::uint32_t transfer, std::string_view name,
                                                 std::span<const std::uint8_t> payload);

class NetSession {
 public:
  NetSession(std::unique_ptr<Transport> transport, bool is_client);
  NetSession(NetSession&&) noexcept;
  NetSession& operator=(NetSession&&) noexcept;
  ~NetSession();

  // ---- role and transport ----
  std::unique_ptr<Transport> transport;
  bool is_client = false;
  float tick_seconds = 1.0f / 60.0f;
  std::uint8_t epoch = 0;
  std::uint8_t input_delay = 2;
  std::uint64_t input_map_hash = 0;

  // ---- client join state ----
  JoinState join_state;
  bool welcomed = false;
  /// The host answered this client's Hello with `Refused`.
  bool refused_by_host = false;
  bool hello_pending = false;
  std::optional<SessionClock::time_point> hello_sent_at;
  std::optional<float> welcome_rtt_ms;
  SessionClock::duration start_timeout = std::chrono::seconds(90);
  std::optional<SessionClock::time_point> starting_since;
  /// Set when the join asked for a time limit: `start_timeout` then bounds
  /// the whole wait for the host's answer, from the first poll on, not only
  /// a relay's start. `join_label` names the address in the reason given.
  bool join_time_limited = false;
  std::string join_label;
  std::optional<SessionClock::time_point> connecting_since;
  /// The transport reported its link to the host up.
  bool link_up = false;
  std::optional<PeerId> own_peer;
  std::optional<std::uint64_t> welcome_tick;
  std::string scene;
  std::optional<std::string> pending_scene;
  bool scene_pending = false;
  std::deque<WireMessage> held_messages;

  // ---- host peers and admission ----
  std::vector<PeerId> peers;
  std::unordered_map<PeerId, PeerIdentity> identities;
  std::unique_ptr<Admission> admission;
  AdmissionPolicy admission_policy;
  std::optional<std::uint32_t> max_players;
  std::vector<PeerId> kicked_peers;
  /// Host: connections the transport reported that are not admitted, and
  /// when each is closed unless it is admitted first.
  std::unordered_map<PeerId, SessionClock::time_point> unadmitted;
  std::uint64_t refused_messages = 0;
  std::vector<std::string> log;
  std::vector<SessionEvent> events;

  // ---- replication ----
  std::uint64_t next_net_id = 1;
  std::unordered_map<std::uint64_t, Entity> net_entities;
  std::unordered_map<Entity, std::uint64_t, EntityHash> entity_net_ids;
  std::unordered_map<std::uint64_t, std::vector<Entity>> spawn_groups;
  std::unordered_map<std::uint64_t, SpawnRecord> spawn_records;
  std::vector<LayerRecord> layers;
  std::map<std::pair<PeerId, std::uint64_t>, bool> relevance;
  InterestSettings interest_settings;
  std::unordered_map<PeerId, ClientInterest> client_interest;
  std::unordered_map<PeerId, InterestStats> interest_stats;
  SentTransformTable sent_transforms;
  std::map<SentVarKey, SaveValue> sent_vars;
  std::map<SentAnimatorKey, SentAnimator> sent_animators;
  std::vector<SyncedVarsRecord> synced_vars;
  std::vector<NodeAnimatorState> animator_states;
  std::unordered_map<Entity, BodyState, EntityHash> body_states;
  std::uint32_t snapshot_count = 0;

  // ---- client snapshot intake ----
  std::uint64_t newest_snapshot_tick = 0;
  std::uint64_t poll_count = 0;
  std::unordered_map<std::uint64_t, InterpBuffer> interp_buffers;
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::deque<AnimatorSample>> animator_history;
  std::set<std::pair<std::uint64_t, std::uint8_t>> animator_started;
  std::unordered_set<std::uint32_t> rollback_filter;
  std::unordered_map<std::uint32_t, std::uint64_t> dropped_rollback_samples;

  // ---- queues for the shell ----
  std::vector<std::tuple<std::uint64_t, Entity, std::optional<PeerId>>> spawned;
  std::vector<std::uint32_t> despawned;
  std::vector<OwnerChange> owner_changes;
  std::vector<LayerOp> layer_ops;
  std::optional<MatchAnnouncement> match_announcement;
  std::deque<VoiceFrame> voice_frames;
  std::vector<std::uint64_t> desync_ticks;
  std::vector<AvatarConfirmation> avatar_confirmations;
  std::vector<SyncedUpdate> synced_updates;
  std::vector<AnimatorUpdate> animator_updates;
  std::vector<LeadRetune> retune_log;

  // ---- script messages ----
  std::vector<OutboxItem> outbox;
  std::vector<InboxItem> inbox;
  std::uint32_t next_transfer_id = 1;
  std::map<std::pair<PeerId, std::uint32_t>, PartialTransfer> data_transfers;
  std::unordered_map<PeerId, std::vector<PeerId>> voice_forward;
  std::uint16_t voice_seq = 0;

  // ---- round trips and inputs ----
  std::map<std::pair<std::uint32_t, PeerId>, SessionClock::time_point> pending_pings;
  std::uint32_t ping_seq = 0;
  std::unordered_map<PeerId, float> rtt;
  std::unordered_map<PeerId, PeerInputQueue> input_buffers;
  std::unordered_map<PeerId, NetInput> last_inputs;
  std::unordered_map<PeerId, float> input_lead;
  std::unordered_map<PeerId, std::uint64_t> late_inputs;
  std::uint64_t late_input_total = 0;
  /// The last InputAck: the host's rounded lead for this client, then its late count.
  std::optional<std::pair<std::int32_t, std::uint64_t>> input_ack;
  std::int64_t input_offset = 0;
  std::uint64_t last_local_tick = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> stamped_ticks;
  bool lead_tuning = false;
  std::uint64_t last_retune_tick = 0;
  std::int64_t retune_total = 0;
  std::deque<NetInputTick> recent_inputs;

  // ---- rollback match and consistency ----
  bool rollback_active = false;
  std::vector<PeerId> rollback_peers;
  std::uint64_t rollback_seed = 0;
  /// The number of the running match's start: counted by the host at each
  /// start, and on a client as its RollbackStart said (absent when the host
  /// gave none). A match's Input and Inputs carry it, so that neither side
  /// takes the inputs or the frontier of one start as another's.
  std::optional<std::uint32_t> rollback_match;
  std::map<PeerId, std::deque<NetInputTick>> peer_inputs;
  std::vector<PendingInput> pending_inputs;
  /// The inputs `input_log` took as new, for the referee.
  std::vector<LogEntry> new_log_entries;
  /// The match's replay log on the host, once the referee has begun it, and
  /// the replay text its entries make (`log_entry_text_bytes`).
  std::optional<InputLog> input_log;
  std::size_t input_log_bytes = 0;
  std::unordered_map<PeerId, std::uint64_t> peer_frontiers;
  /// This machine's confirmed tick, written by the rollback driver.
  std::uint64_t local_frontier = 0;
  /// This machine's last simulated tick, written by the rollback driver.
  std::uint64_t local_tick = 0;
  /// Client: how many ticks ahead of this machine's next tick the host's
  /// inputs arrive, written by the rollback driver and sent with each Input.
  std::optional<std::int32_t> match_lead;
  /// Host: the same measure of the host's inputs that each match peer sent.
  std::unordered_map<PeerId, std::int32_t> reported_leads;
  /// The rollback driver held this tick back to let the others come level:
  /// the match did not wait on anyone's input.
  bool match_waited = false;
  /// Host: match peers that left during the match. Their slots play on with
  /// the neutral input, which the host records and relays for them.
  std::set<PeerId> departed_peers;
  /// Client: the running match this machine watches without a slot in it
  /// (it joined during the match); absent once a match includes it.
  std::optional<MatchAnnouncement> watched_match;
  /// Host: the pace of the running match. The session tick last counted and
  /// the simulated tick then; per match peer, the host's ticks of the window
  /// that waited on it; and the peers told they hold the match back.
  std::uint64_t paced_at = 0;
  std::uint64_t paced_tick = 0;
  std::unordered_map<PeerId, PeerPace> peer_pace;
  std::set<PeerId> stall_told;
  /// Host: per match player, when each of its recent inputs arrived (the
  /// time of the poll that brought it), by tick modulo `kInputSeenTicks`.
  std::unordered_map<PeerId, std::vector<InputSeen>> input_seen;
  /// Host: links that said Bye; a Hello on one is refused.
  std::set<PeerId> said_bye;
  /// Host: when each address was last admitted, the newest last, within
  /// `kAdmissionWindow`.
  std::unordered_map<std::string, std::deque<SessionClock::time_point>> admissions;
  /// Host: when a player of each address last left, and the address each
  /// admitted peer joined from.
  std::unordered_map<std::string, SessionClock::time_point> address_left;
  std::unordered_map<PeerId, std::string> peer_addresses;
  /// Host: an admitted peer that has not yet shown it plays (no `Input`
  /// message yet, not even the empty one a client sends when welcomed).
  struct Unseated {
    SessionClock::time_point welcomed;
    /// When it is closed if it still has not.
    SessionClock::time_point close_by;
  };
  /// Host: the admitted peers that have not shown they play. They watch,
  /// and `playerJoined` waits for them; a match seats one only while its
  /// first input may still be on its way (`kSeatWhileShowing`), and closes
  /// it if that input does not come soon (`kShowInMatch`).
  std::unordered_map<PeerId, Unseated> unseated;
  /// Host: players that showed they play while an older match ran
  /// (`kYoungMatch`), in order: they watch it, and are heard of when it ends.
  std::vector<std::pair<PeerId, SessionClock::time_point>> seat_waiting;
  /// Host: when newcomers that watched were last heard of
  /// (`kWatchedSeatSpacing`).
  std::optional<SessionClock::time_point> watched_seated_at;
  /// Host: when the running match started, and the first start of the
  /// matches it follows while each was young (unset for a match of the host
  /// alone).
  SessionClock::time_point match_started_at{};
  std::optional<SessionClock::time_point> match_origin;
  /// Host: the players of the running match that have sent none of its
  /// inputs yet, and when they are dropped if they still have not.
  std::unordered_map<PeerId, SessionClock::time_point> match_show_by;
  /// Host: addresses whose player was dropped for holding a match back, and
  /// until when they are refused.
  std::unordered_map<std::string, SessionClock::time_point> held_back_until;
  /// Host: the time the last poll was given.
  SessionClock::time_point polled_at{};
  /// Host: when the last `kHostAdmissions` joins were admitted, oldest first.
  std::deque<SessionClock::time_point> host_admissions;
  /// Host: disagreements with the referee, per peer.
  std::unordered_map<PeerId, std::uint32_t> referee_strikes;
  /// Host: peers already warned about oversized voice frames.
  std::set<PeerId> voice_warned;
  std::map<std::uint64_t, std::vector<std::pair<PeerId, std::uint64_t>>> state_hashes;
  std::map<std::uint64_t, std::vector<std::pair<PeerId, std::vector<NodeChecksum>>>> state_details;
  /// Host: the bytes of each peer's lists in `state_details`; the newest
  /// tick judged; the judged ticks whose details are still asked for.
  std::unordered_map<PeerId, std::size_t> state_detail_bytes;
  std::uint64_t judged_tick = 0;
  std::set<std::uint64_t> detail_ticks;
  std::map<std::uint64_t, std::uint64_t> referee_checksums;
  std::vector<std::pair<std::uint64_t, PeerId>> referee_wrong_peers;
  std::vector<std::uint64_t> referee_outvoted_ticks;

  // ---- the record as a whole ----
  /// Empties `dropped_rollback_samples` and returns what it held.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> take_dropped_rollback_samples();

  // ---- host: message intake and peers ----
  /// Carries out the kicks requested since the last poll, then handles every
  /// event the transport has, in arrival order. `world` and `tick` serve the
  /// Welcome and the full snapshot of a newly admitted peer.
  /// A connection that has not been admitted within `kHelloTimeout`, or
  /// `kRefusedLinger` after its refusal, is closed.
  void poll_session(World& world, std::uint64_t tick);
  void poll_session(World& world, std::uint64_t tick, SessionClock::time_point now);
  /// Forgets a peer; an admitted one is announced as gone to the others.
  void drop_peer(PeerId peer, std::optional<std::string> reason);
  /// Sends `Kicked`, logs it and drops the peer; the link closes at the next
  /// poll. False when the peer is not admitted.
  bool kick_peer(PeerId peer, std::string_view reason);
  void push_log_line(std::string line);
  /// The input to simulate for a peer at a tick; updates its lead and late count.
  NetInput take_peer_input(PeerId peer, std::uint64_t tick);
  void handle_pong(std::uint32_t seq, PeerId peer);
  /// Round trip in milliseconds; 0 or less means unknown.
  float peer_rtt(PeerId peer);
  std::vector<std::pair<PeerId, float>> rtt_list() const;

  // ---- rollback match: input tables ----
  /// Stores one peer's input in tick order. A second input for a tick the
  /// peer already has is dropped whole: not queued for the driver, not
  /// logged. New inputs go to `pending_inputs` and, when the log takes
  /// them, to `new_log_entries`.
  void record_peer_input(PeerId peer, const NetInputTick& input);
  /// Whether a message whose earliest input of `peer` is for tick `earliest`
  /// carries that peer's inputs of the running match. Inputs travel in
  /// windows that reach back to what the receiver may still lack: a client
  /// sends the ten newest it queued with every poll, and the host relays to
  /// each client every input above what that client has confirmed. So each
  /// message of the match reaches back to the first tick this machine still
  /// lacks of the peer (to the match's first tick before any has arrived).
  /// One that starts further on was sent before its sender or this machine
  /// heard of the match: the inputs of the session's clock or of the match
  /// before, stamped with ticks that may well be this match's. Taken, they
  /// would be that peer's inputs for those ticks here alone, as the first
  /// input for a tick counts; and the ticks it skips could not be waited
  /// for with them either.
  bool continues_peer_inputs(PeerId peer, std::uint64_t earliest) const;
  /// Raises a peer's confirmed frontier; a lower or equal one changes nothing.
  void record_peer_frontier(PeerId peer, std::uint64_t tick);
  /// The tick every machine has confirmed: a client's own frontier; on the
  /// host the lowest frontier of the match's peers and of every peer with
  /// inputs, 0 for one that never reported.
  std::uint64_t input_floor() const;
  /// Drops inputs more than 10 ticks below the floor, then the oldest past
  /// 256 per peer.
  void trim_peer_inputs();
  /// A client's own input for `tick`, into the window of the last 10 that
  /// every poll sends.
  void queue_local_input(std::uint64_t tick, NetInput input);
  /// The host's own confirmed tick, from its driver's `local_frontier` or
  /// its own frontier report as peer 0, whichever is higher.
  std::uint64_t host_confirmed_tick() const;
  /// (peer, frontier) by peer id.
  std::vector<std::pair<PeerId, std::uint64_t>> peer_frontiers_sorted() const;
  /// Host, once per tick of the match (`tick` is the session's tick count):
  /// records the neutral input for departed peers up to the host's own
  /// newest input, and paces the match: a tick on which the simulated tick
  /// (`local_tick`) did not move on is one the match waited on, and it
  /// marks the match peers whose input for the tick after the confirmed one
  /// is missing, once it is due (`kPaceAnswerSlack`; with `now` absent
  /// every missing input is). A peer that holds the match back
  /// (`kPaceWindowSeconds`) is told, then dropped.
  void keep_match_inputs(std::uint64_t tick, std::optional<SessionClock::time_point> now = std::nullopt);
  /// Host: when it had the input for `tick` of every match player but
  /// `peer`, as far as it remembers (absent when it remembers none).
  std::optional<SessionClock::time_point> others_input_known(PeerId peer, std::uint64_t tick) const;
  /// Host: a match peer holds the running match back and has been told.
  bool match_held_back() const { return !stall_told.empty(); }
  /// Whether the referee judges the match's checksums: it begins the
  /// match's log on the host, and the log ends with it.
  bool referee_decides() const { return !is_client && input_log.has_value(); }
  /// The entities the rollback driver simulates; nodes newly taken over
  /// lose their buffered snapshot samples.
  void set_rollback_filter(std::unordered_set<std::uint32_t> entities);
  /// Host: begins the match's replay log for `scene` with the announced
  /// match and every input already queued; a client keeps none.
  void start_input_log(std::string_view scene);
  /// Stops the log at `tick`, which it did not take, with one line.
  void cut_input_log(std::uint64_t tick);
  /// Empty the lists and give what they held.
  std::vector<PendingInput> take_pending_inputs();
  std::vector<LogEntry> take_new_log_entries();

  // ---- rollback match: consistency reports ----
  /// This machine's checksum of a confirmed tick: sent to the host from a
  /// client, filed as peer 0's on the host.
  void send_state_hash(std::uint64_t tick, std::uint64_t checksum);
  /// Host: files a peer's checksum (the first per peer and tick counts) and
  /// judges the tick once every match peer has reported, against the
  /// referee's checksum when that came first.
  void record_state_hash(PeerId peer, std::uint64_t tick, std::uint64_t checksum);
  /// Host: the referee's checksum of a tick; kept for 600 ticks.
  void record_referee_checksum(std::uint64_t tick, std::uint64_t checksum);
  /// This machine's per-node checksums of a desynced tick: sent to the
  /// host from a client, filed as peer 0's on the host.
  void send_state_detail(std::uint64_t tick, std::vector<NodeChecksum> details);
  /// Host: files a peer's per-node checksums; a second list from the same
  /// peer for the tick is ignored.
  void record_state_detail(PeerId peer, std::uint64_t tick, std::vector<NodeChecksum> details);
  /// Removes the tick's filed lists and gives the nodes they disagree on,
  /// or that some list lacks; nothing with fewer than two lists.
  std::vector<StateDivergence> take_state_details(std::uint64_t tick);
  /// The verdicts since the last call, emptied.
  std::vector<std::uint64_t> take_desync_ticks();
  std::vector<std::pair<std::uint64_t, PeerId>> take_referee_wrong_peers();
  std::vector<std::uint64_t> take_referee_outvoted_ticks();

  // ---- sends and commands ----
  vexmora_core::Result<void> queue_rpc(std::string_view name, SaveValue args, RpcTarget target, bool with_input);
  vexmora_core::Result<void> queue_send(std::string_view name, std::vector<std::uint8_t> payload, RpcTarget target);
  void send_scene(std::string_view scene_path);
  void send_layer_load(World& world, std::string_view layer, std::string_view scene_path,
                       std::array<double, 3> offset, bool environment, std::span<const Entity> entities);
  bool send_layer_unload(std::string_view layer);
  void start_rollback_match(bool active, std::uint8_t delay, std::uint64_t seed);
  /// Host: whether `peer` plays in the running match (one of its peers that
  /// has not left it). Peers that joined during the match only watch it.
  bool plays_in_match(PeerId peer) const;
  /// Host: some admitted peer watches the running match without playing.
  bool match_has_watchers() const;
  void set_interest_settings(const InterestSettings& settings);
  /// Decision none removes the override. False when the node is not replicated.
  bool set_relevance(Entity node, PeerId peer, std::optional<bool> decision);
  std::vector<IncomingTransfer> incoming_transfers() const;
  void send_voice_up(std::span<const std::uint8_t> frame);
  void relay_voice(PeerId speaker, std::uint16_t seq, std::span<const std::uint8_t> frame);
  void set_voice_forward(PeerId peer, std::vector<PeerId> listeners);
  /// Reassembles one received `Data` chunk; false when it was refused.
  bool receive_data_chunk(PeerId sender, const wire::Data& chunk);
  void forget_entities(std::span<const Entity> entities);
  void set_body_states(std::span<const std::pair<Entity, BodyState>> states);
  /// The full snapshot a newly admitted peer is sent; none when nothing is replicated.
  std::optional<wire::Snapshot> join_snapshot(const World& world, std::uint64_t tick) const;
  std::vector<Entity> entities_owned_by(PeerId peer) const;

  // ---- client ----
  /// The client's update: join state, the host's messages, the input clock,
  /// queued calls and data, pings and inputs, interpolated transforms and
  /// due animator states. `now` is the session clock's reading.
  void poll_client(World& world);
  void poll_client(World& world, SessionClock::time_point now);
  /// A join with a time limit that the host has not answered within it is
  /// refused here, with why, and its scripts hear it ended.
  void give_up_join_after_limit(SessionClock::time_point now);
  /// Queues one tick of local input on the input clock; gives its input tick.
  std::uint64_t stamp_local_input(std::uint64_t local_tick, NetInput input);
  /// Applies one decoded host message on a client.
  void handle_server_message(World& world, WireMessage&& message);
  /// Keeps a scene-bound message until the pending scene is loaded.
  void hold_message(WireMessage&& message);
  bool layer_loaded(std::string_view layer) const;
  /// A client loaded the nodes of a `LayerLoad`: numbers its replicated
  /// ones from `first_net_id` and records the layer.
  void register_layer_nodes(const World& world, std::string_view layer, std::string_view scene_path,
                            std::span<const Entity> entities, std::array<double, 3> position,
                            std::uint64_t first_net_id);
  /// Forgets the first layer of that name and its nodes' ids; false when
  /// there is none.
  bool forget_layer(std::string_view layer);
  /// Sends Hello once, when a join left one pending.
  void send_hello(std::optional<AccountClaim> claim);

  // ---- host tick and snapshots ----
  /// The host's network work of one fixed tick: intake, queued calls and
  /// data, pings with input acknowledgements, and snapshots on even ticks.
  void server_tick(World& world, std::uint64_t tick, const LineOfSightTest& blocked);
  /// One Snapshot per client, chosen by interest and byte budget.
  void build_snapshots(World& world, std::uint64_t tick, bool full, const LineOfSightTest& blocked,
                       const InterestSettings& settings);
  /// Animator entries for one snapshot to `target`, only of `relevant` ids
  /// when given; updates the last-sent cache.
  std::vector<AnimatorState> build_animator_entries(std::uint64_t tick, bool full, SnapshotTarget target,
                                                    const std::function<bool(std::uint64_t)>* relevant);
  /// The one Snapshot every peer gets when nothing is chosen per client.
  void send_broadcast_snapshot(World& world, std::uint64_t tick, bool full);

  // ---- replication ids and ownership ----
  void register_scene_replicated(const World& world);
  std::uint64_t register_layer_replicated(const World& world, std::span<const Entity> entities,
                                          std::uint64_t first_net_id);
  /// Gives spawned entities consecutive ids from `first_net_id` (positions
  /// without `Replicated` are skipped but counted; the first always registers).
  void register_spawned_nodes(World& world, std::span<const Entity> entities, std::uint64_t first_net_id,
                              std::optional<PeerId> owner);
  /// Empties the replication tables, numbers the loaded scene afresh and
  /// replays a client's `held_messages` through its message handling.
  void reset_replication(World& world);
  bool is_rollback_simulated(const World& world, std::uint64_t net_id) const;
  void despawn_replicated(World& world, Entity entity);
  bool set_owner(World& world, Entity entity, std::optional<PeerId> owner);

  /// Encodes once and sends to every admitted peer, in admission order.
  void send_to_peers(const WireMessage& message, DeliveryMode mode);
  void send_to(PeerId peer, const WireMessage& message, DeliveryMode mode);
  /// True, with the warning on standard error and in the log, when the
  /// encoded message is a reliable one over the limit.
  bool refuse_oversized_send(DeliveryMode mode);

 private:
  void handle_host_message(World& world, std::uint64_t tick, PeerId from, WireMessage&& message,
                           SessionClock::time_point now);
  void admit_hello(World& world, std::uint64_t tick, PeerId from, const wire::Hello& hello,
                   SessionClock::time_point now);
  /// Counts a voice frame longer than an Opus frame as refused, with one
  /// warning per peer.
  void refuse_voice_frame(PeerId from, std::size_t length);
  void take_input_message(PeerId from, wire::Input&& input);
  /// Decodes and takes an `Input` outside a match, into the room the
  /// sender's queue kept; bytes that decode to no `Input` are let go, as
  /// the poll lets go any undecodable bytes.
  void take_input_bytes(PeerId from, std::span<const std::uint8_t> bytes);
  void queue_input_ticks(PeerInputQueue& queue, std::vector<NetInputTick>&& ticks);
  void answer_ping(PeerId from, std::uint32_t seq);
  void relay_rollback_inputs();
  std::size_t reports_completing_tick() const;
  /// A peer found to disagree with the referee: told the first time,
  /// dropped when it goes on.
  void strike_peer(PeerId peer, std::uint64_t tick);
  void judge_with_referee(std::uint64_t tick);
  void announce_desync(std::uint64_t tick);
  /// Drops filed reports more than 600 ticks behind the host's confirmed
  /// tick; gives the oldest tick still kept.
  std::uint64_t forget_stale_reports();
  /// Forgets the details filed for ticks in [first, last), with their bytes.
  void forget_state_details(std::uint64_t first, std::uint64_t last);
  /// Closes the connections whose time to be admitted is up.
  void close_unadmitted(SessionClock::time_point now);
  /// Whether the peer's address may be admitted once more now; counts the
  /// admission when it may.
  bool admission_allowed(PeerId peer, SessionClock::time_point now);
  /// Whether a player of the peer's address left within `kAdmissionWindow`.
  bool address_comes_back(PeerId peer, SessionClock::time_point now) const;
  /// Kicks a peer that held its match back, and bars its address for
  /// `kHeldBackBar`.
  void kick_holding_peer(PeerId peer, std::string_view reason);
  /// Host: makes an admitted peer that has shown it plays one of the
  /// players: `playerJoined` fires and the others hear of it.
  void seat_peer(PeerId peer);
  /// Host: `playerJoined` for a seated peer, and the others hear of it.
  void announce_peer(PeerId peer);
  /// A refused connection closes `kRefusedLinger` after `now`.
  void refuse(PeerId peer, std::string reason, SessionClock::time_point now);
  void forget_peer_tables(PeerId peer);
  void forget_net_id(std::uint64_t net_id);
  std::uint64_t data_in_flight(PeerId sender, std::size_t* open) const;
  void client_snapshot(World& world, wire::Snapshot&& snapshot);
  void client_spawn(World& world, wire::Spawn&& spawn);
  void client_despawn(World& world, std::uint64_t net_id);
  void retune_input_clock();
  void interpolate_nodes(World& world);
  void release_animator_states();
  bool own_predicted(const World& world, std::uint64_t net_id) const;
  void send_outbox_item(OutboxItem&& item);
  /// The vars of `entries` (the tick's synced values by net id) that
  /// `target` was not sent as they are now, or all of them on a full
  /// snapshot; nodes `relevant` turns down are left out.
  std::vector<SyncedScript> changed_synced_vars(std::span<const SyncedScript> entries, bool full, SnapshotTarget target,
                                                const std::function<bool(std::uint64_t)>* relevant);

  // Room for the bytes of the message being sent; the transport copies them.
  std::vector<std::uint8_t> send_bytes_;
};

/// A fresh session with the defaults above.
NetSession new_session(std::unique_ptr<Transport> transport, bool is_client);

}  // namespace vexmora_net
