#pragma once
// The game wire protocol: every message host and clients exchange, in one
// compact byte form (a tag byte, then the kind's fields in a fixed order;
// unsigned LEB128 integers, zigzag signed ones, little-endian floats), and
// the script values that travel inside them.
#include <array>
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_core/save_value.hpp"
#include "vexmora_core/variant_index.hpp"
#include "vexmora_core/varint.hpp"

namespace vexmora_net {

using vexmora_core::save::SaveValue;

/// The game protocol version this build sends and accepts.
inline constexpr std::uint16_t kProtocolVersion = 16;

/// Why a received byte string does not decode; raised at the first byte that
/// breaks a rule. Never shown to users: an undecodable message is dropped.
enum class WireError : std::uint8_t {
  EndOfInput,  ///< the input ends inside a value
  BadVarint,   ///< an integer is longer or wider than its type allows
  BadBool,     ///< a bool byte other than 0 or 1
  BadText,     ///< a text that is not UTF-8
  BadOption,   ///< an optional's marker other than 0 or 1
  BadTag,      ///< a message or value kind outside its table (or tables nested too deep)
};
std::string_view wire_error_name(WireError error);

/// A cursor over received bytes; every read advances past what it consumed.
struct WireReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t remaining() const { return bytes.size() - pos; }
};

using vexmora_core::read_varint_u64;
using vexmora_core::write_varint;
/// Appends a length or element count.
void write_len_varint(std::uint64_t count, std::vector<std::uint8_t>& out);
/// Appends the length, then the bytes (texts and byte strings).
void write_len_bytes(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
std::expected<std::uint64_t, WireError> read_varint_u64(WireReader& reader);
std::expected<std::string, WireError> read_wire_string(WireReader& reader);
std::expected<std::vector<std::uint8_t>, WireError> read_wire_bytes(WireReader& reader);

/// Script values: a kind tag (0 Nil, 1 Bool, 2 Num, 3 Str, 4 Table) and its
/// payload; a table is its entry count, then key and value of each entry.
void encode_wire_value(const SaveValue& value, std::vector<std::uint8_t>& out);
/// Tables nested deeper than `kMaxDecodedTableDepth` give `BadTag`: nothing
/// this system sends nests past 4, and a peer's deeper value must not cost
/// stack without bound.
std::expected<SaveValue, WireError> decode_wire_value(WireReader& reader);
inline constexpr std::size_t kMaxDecodedTableDepth = 64;
using vexmora_core::save::encoded_value_len;
/// 0 for Nil, Bool, Num and Str; 1 for an empty table; 1 + the deepest key
/// or value otherwise.
std::uint64_t net_value_depth(const SaveValue& value);

inline constexpr std::uint64_t kNetValueMaxDepth = 4;
inline constexpr std::uint64_t kNetValueMaxBytes = 1024;

/// The sending check of a script value: depth first, then size.
struct NetValueClass {
  enum Code : std::uint8_t { TooDeep = 0, TooLarge = 1, Fits = 2 };
  Code code = Fits;
  std::uint64_t size = 0;  ///< the encoded size (0 for TooDeep, which is not encoded)
  bool operator==(const NetValueClass&) const = default;
};
NetValueClass classify_net_value(const SaveValue& value);

/// A script value refused for sending.
struct ReplicatedValueError {
  enum Kind : std::uint8_t { TooDeep, TooLarge };
  Kind kind = TooDeep;
  std::uint64_t size = 0;
  std::string text() const;
};
/// The refusal of a value that does not pass `classify_net_value`, or none.
std::optional<ReplicatedValueError> replicated_value_error(const NetValueClass& cls);

/// Who a joining player says they are.
struct AccountClaim {
  std::string id;
  std::string name;
  std::string tier;
  std::optional<std::string> join_token;  ///< a signed join token
  bool operator==(const AccountClaim&) const = default;
};

/// One player's input for one tick. The neutral input has every bit set 0,
/// both axis lists empty and no aim.
struct NetInput {
  std::uint64_t actions = 0;        ///< bit i set while action i is held
  std::uint64_t just_pressed = 0;
  std::uint64_t just_released = 0;
  // A game binds a handful of axes, so the lists keep their first few values
  // inline: decoding a burst of input ticks then allocates nothing per tick.
  boost::container::small_vector<float, 4> axes1;                   ///< one value per one-axis action
  boost::container::small_vector<std::array<float, 2>, 4> axes2;    ///< (x, y) per two-axis action
  std::optional<std::array<float, 2>> aim;
  bool operator==(const NetInput&) const = default;
};

struct NetInputTick {
  std::uint64_t tick = 0;
  NetInput input;
  bool operator==(const NetInputTick&) const = default;
};

/// One node's pose in a snapshot. Velocity and grounded are the node's body
/// state: both present or both absent.
struct NodeTransform {
  std::uint64_t net_id = 0;
  std::array<double, 3> position{};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  ///< x, y, z, w
  std::optional<std::array<float, 3>> velocity;
  std::optional<bool> grounded;
  bool operator==(const NodeTransform&) const = default;
};

struct SyncedVar {
  std::string key;
  SaveValue value;
  bool operator==(const SyncedVar&) const = default;
};

/// One script's replicated variables.
struct SyncedScript {
  std::uint64_t net_id = 0;
  std::string script;
  std::vector<SyncedVar> vars;
  bool operator==(const SyncedScript&) const = default;
};

struct AnimatorLayer {
  std::uint16_t state = 0xFFFF;  ///< 65535: no current state
  std::uint16_t time = 0;        ///< hundredths of a second
  std::uint8_t weight = 0;       ///< 0..255 for 0..1
  bool operator==(const AnimatorLayer&) const = default;
};

struct AnimatorState {
  std::uint64_t net_id = 0;
  std::uint8_t slot = 0;
  std::int16_t speed = 0;  ///< playback speed times 256
  std::vector<AnimatorLayer> layers;
  bool operator==(const AnimatorState&) const = default;
};

struct PeerInput {
  std::uint64_t peer = 0;
  NetInputTick input;
  bool operator==(const PeerInput&) const = default;
};

struct NodeChecksum {
  std::string node;
  std::uint64_t checksum = 0;
  bool operator==(const NodeChecksum&) const = default;
};

namespace wire {
// The kinds of game message, each in its tag order.

struct Hello {
  std::uint16_t proto = kProtocolVersion;
  std::uint64_t input_map_hash = 0;
  std::optional<AccountClaim> claim;
  bool operator==(const Hello&) const = default;
};
struct Welcome {
  std::uint64_t peer = 0;
  std::uint64_t tick = 0;
  std::uint8_t reserved = 2;
  std::string scene;
  std::uint8_t epoch = 0;
  std::uint8_t input_delay = 0;
  bool operator==(const Welcome&) const = default;
};
struct Refused {
  std::string reason;
  bool operator==(const Refused&) const = default;
};
struct Kicked {
  std::string reason;
  bool operator==(const Kicked&) const = default;
};
struct Scene {
  std::uint8_t epoch = 0;
  std::string scene;
  bool operator==(const Scene&) const = default;
};
struct Spawn {
  std::uint8_t epoch = 0;
  std::uint64_t net_id = 0;
  std::string nodes;  ///< the node list as compact RON
  std::optional<std::uint64_t> owner;
  bool operator==(const Spawn&) const = default;
};
struct Despawn {
  std::uint8_t epoch = 0;
  std::uint64_t net_id = 0;
  bool operator==(const Despawn&) const = default;
};
struct SetOwner {
  std::uint8_t epoch = 0;
  std::uint64_t net_id = 0;
  std::optional<std::uint64_t> owner;
  bool operator==(const SetOwner&) const = default;
};
struct Snapshot {
  std::uint8_t epoch = 0;
  std::uint64_t tick = 0;
  bool full = false;
  std::vector<NodeTransform> transforms;
  std::vector<SyncedScript> synced;
  std::vector<AnimatorState> animators;
  bool operator==(const Snapshot&) const = default;
};
struct Input {
  std::vector<NetInputTick> ticks;
  std::uint64_t ack = 0;
  /// During a rollback match: how many ticks ahead of the client's own next
  /// tick the host's inputs arrive there (rounded), so that the host can
  /// tell which of the two runs ahead. Written after `ack` only when
  /// present; a message that ends after `ack` has none, and a receiver that
  /// does not read it ignores it as trailing bytes.
  std::optional<std::int32_t> lead;
  /// The number of the match these ticks belong to, as its RollbackStart
  /// gave it; written after `lead`, and only with it. Matches restarted in
  /// quick succession all count their ticks from 1, so without it a message
  /// still on its way from one start is read as the next one's.
  std::optional<std::uint32_t> match;
  // Equal when they say the same: the match number tells which start a
  // message belongs to, not what it says.
  bool operator==(const Input& o) const { return ticks == o.ticks && ack == o.ack && lead == o.lead; }
};
struct Rpc {
  std::string name;
  SaveValue args;
  std::uint64_t from = 0;  ///< written as 0; the host substitutes the sender
  std::optional<std::uint64_t> seen_tick;
  bool operator==(const Rpc&) const = default;
};
struct PeerJoined {
  std::uint64_t peer = 0;
  bool operator==(const PeerJoined&) const = default;
};
struct PeerLeft {
  std::uint64_t peer = 0;
  /// Why it left ("left", "timed out", a kick's text), when the host knows.
  std::optional<std::string> reason;
  bool operator==(const PeerLeft&) const = default;
};
struct Bye {
  bool operator==(const Bye&) const = default;
};
struct RollbackStart {
  std::vector<std::uint64_t> peers;
  std::uint8_t input_delay = 0;
  std::uint64_t seed = 0;
  /// The host's number for this start, which the match's inputs carry back
  /// (trailing; a reader that does not know it skips it).
  std::optional<std::uint32_t> match;
  // Equal when they say the same: the match number tells which start a
  // message belongs to, not what it says.
  bool operator==(const RollbackStart& o) const {
    return peers == o.peers && input_delay == o.input_delay && seed == o.seed;
  }
};
struct Inputs {
  std::vector<PeerInput> entries;
  /// The match the entries are of (trailing, as in RollbackStart).
  std::optional<std::uint32_t> match;
  // Equal when they say the same: the match number tells which start a
  // message belongs to, not what it says.
  bool operator==(const Inputs& o) const { return entries == o.entries; }
};
struct StateHash {
  std::uint64_t tick = 0;
  std::uint64_t checksum = 0;
  bool operator==(const StateHash&) const = default;
};
struct Desync {
  std::uint64_t tick = 0;
  bool operator==(const Desync&) const = default;
};
struct StateDetail {
  std::uint64_t tick = 0;
  std::vector<NodeChecksum> entries;
  bool operator==(const StateDetail&) const = default;
};
struct InputAck {
  std::int32_t lead = 0;
  std::uint64_t tick = 0;
  bool operator==(const InputAck&) const = default;
};
struct VoiceUp {
  std::uint16_t seq = 0;
  std::vector<std::uint8_t> frame;
  bool operator==(const VoiceUp&) const = default;
};
struct Voice {
  std::uint64_t peer = 0;
  std::uint16_t seq = 0;
  std::vector<std::uint8_t> frame;
  bool operator==(const Voice&) const = default;
};
struct Ping {
  std::uint32_t seq = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {
  std::uint32_t seq = 0;
  bool operator==(const Pong&) const = default;
};
struct LayerLoad {
  std::uint8_t epoch = 0;
  std::string layer;
  std::string scene;
  std::array<double, 3> offset{};
  bool environment = false;
  std::uint64_t first_net_id = 0;
  bool operator==(const LayerLoad&) const = default;
};
struct LayerUnload {
  std::uint8_t epoch = 0;
  std::string layer;
  bool operator==(const LayerUnload&) const = default;
};
struct Data {
  std::uint32_t transfer = 0;
  std::string name;
  std::uint32_t total = 0;
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> chunk;
  std::uint64_t from = 0;
  bool operator==(const Data&) const = default;
};
}  // namespace wire

/// A game message; the variant's index is the message's tag.
struct WireMessage {
  using Hello = wire::Hello;
  using Welcome = wire::Welcome;
  using Refused = wire::Refused;
  using Kicked = wire::Kicked;
  using Scene = wire::Scene;
  using Spawn = wire::Spawn;
  using Despawn = wire::Despawn;
  using SetOwner = wire::SetOwner;
  using Snapshot = wire::Snapshot;
  using Input = wire::Input;
  using Rpc = wire::Rpc;
  using PeerJoined = wire::PeerJoined;
  using PeerLeft = wire::PeerLeft;
  using Bye = wire::Bye;
  using RollbackStart = wire::RollbackStart;
  using Inputs = wire::Inputs;
  using StateHash = wire::StateHash;
  using Desync = wire::Desync;
  using StateDetail = wire::StateDetail;
  using InputAck = wire::InputAck;
  using VoiceUp = wire::VoiceUp;
  using Voice = wire::Voice;
  using Ping = wire::Ping;
  using Pong = wire::Pong;
  using LayerLoad = wire::LayerLoad;
  using LayerUnload = wire::LayerUnload;
  using Data = wire::Data;

  std::variant<Hello, Welcome, Refused, Kicked, Scene, Spawn, Despawn, SetOwner, Snapshot, Input, Rpc, PeerJoined,
               PeerLeft, Bye, RollbackStart, Inputs, StateHash, Desync, StateDetail, InputAck, VoiceUp, Voice, Ping,
               Pong, LayerLoad, LayerUnload, Data>
      kind;
  bool operator==(const WireMessage&) const = default;
};

inline constexpr std::size_t kWireMessageKinds = std::variant_size_v<decltype(WireMessage::kind)>;

/// The kind's name, such as "Snapshot".
std::string_view wire_kind_name(const WireMessage& message);

/// The message's bytes; also counts the message and its length in the calling
/// thread's traffic table.
std::vector<std::uint8_t> encode_wire_message(const WireMessage& message);
/// The same bytes written over `out`, whose room is reused: for a sender that
/// encodes one message after another.
void encode_wire_message_into(const WireMessage& message, std::vector<std::uint8_t>& out);
/// Bytes after the last field are ignored.
std::expected<WireMessage, WireError> decode_wire_message(std::span<const std::uint8_t> bytes);
/// Reads bytes that `decode_wire_message` reads as an `Input` into `into`,
/// whose tick list keeps the room it has: a host that hands back the room of
/// the ticks its tick took decodes the next message of the peer without
/// asking the allocator. False for bytes that decode to anything else or to
/// nothing; `into` then holds what was read.
bool decode_wire_input_into(std::span<const std::uint8_t> bytes, wire::Input& into);
/// True when the first byte is the kind number of an `Input`, as every
/// `Input` this module encodes begins.
inline bool starts_as_wire_input(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] == vexmora_core::variant_index_v<wire::Input, decltype(WireMessage::kind)>;
}
/// The sequence number of bytes that `decode_wire_message` reads as a
/// `Ping`, without building the message; nothing for any other bytes.
std::optional<std::uint32_t> decode_wire_ping(std::span<const std::uint8_t> bytes);
/// True when the first byte is the kind number of a `Ping`.
inline bool starts_as_wire_ping(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] == vexmora_core::variant_index_v<wire::Ping, decltype(WireMessage::kind)>;
}
/// `encode_wire_message_into` of `Pong{seq}`, the same bytes and count,
/// without building the message: a host answers every ping of every peer.
void encode_wire_pong_into(std::uint32_t seq, std::vector<std::uint8_t>& out);
namespace detail {
std::optional<std::size_t> read_voice_up_frame_length(std::span<const std::uint8_t> bytes);
}
/// The number of entries a `StateDetail` says it carries, read from its head
/// without decoding them; nothing for any other message or a broken head.
std::optional<std::uint64_t> state_detail_entry_count(std::span<const std::uint8_t> bytes);
/// False when the first byte shows the bytes are no `VoiceUp`: nearly every
/// message a host takes is told apart by it, a kind number of one byte that
/// is not the voice frame's.
inline bool may_be_voice_up(std::span<const std::uint8_t> bytes) {
  return bytes.empty() || bytes[0] >= 0x80 || bytes[0] == 20;
}
/// The length of the frame a `VoiceUp` message carries, read from its head
/// without copying the frame; nothing for any other message or a broken head.
inline std::optional<std::size_t> voice_up_frame_length(std::span<const std::uint8_t> bytes) {
  if (!may_be_voice_up(bytes)) return std::nullopt;
  return detail::read_voice_up_frame_length(bytes);
}

struct WireTraffic {
  std::string kind;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool operator==(const WireTraffic&) const = default;
};
/// What this thread encoded, per kind, largest byte total first; `reset`
/// empties the table afterwards.
std::vector<WireTraffic> take_wire_traffic(bool reset);

}  // namespace vexmora_net
