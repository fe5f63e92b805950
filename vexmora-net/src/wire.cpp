/*
 * Turns wire messages and script values into bytes and back, and tallies per thread what was
 * encoded. A message is its kind number followed by its fields in a fixed order, without names, so
 * put_message and get_message must change together. Readers do not test each read: they carry on
 * after a failure, loops stop on r.ok(), and read_with at the end yields either the value or the
 * error. Optional extras such as the lead, the match number and the leave reason come last, where
 * a reader can find them absent. A few narrow decoders at the end read one kind, or just its first
 * fields, without building a whole message.
 */
#include "vexmora_net/wire.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <type_traits>

#include "vexmora_core/panic.hpp"
#include "vexmora_core/variant_index.hpp"
#include "wire_io.hpp"

namespace vexmora_net {

std::string_view wire_error_name(WireError error) {
  switch (error) {
    case WireError::EndOfInput: return "EndOfInput";
    case WireError::BadVarint: return "BadVarint";
    case WireError::BadBool: return "BadBool";
    case WireError::BadText: return "BadText";
    case WireError::BadOption: return "BadOption";
    case WireError::BadTag: return "BadTag";
  }
  // Reached only by a value outside the enumeration. It stands after the switch rather than in a
  // default label, so that compilers can still warn about an enumerator without a case.
  return "BadTag";
}

// ---- primitives ------------------------------------------------------------

void write_len_varint(std::uint64_t count, std::vector<std::uint8_t>& out) {
  io::Writer w(out, io::kMaxVarint);
  w.varint(count);
}

void write_len_bytes(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  io::Writer w(out, io::kMaxVarint + data.size());
  w.bytes(data);
}

namespace {

/// The lead an Input writes to carry a match number when it has no lead.
constexpr std::int32_t kNoInputLead = std::numeric_limits<std::int32_t>::min();


// Runs f and hands out its value only if no read failed. That is why f may go on past an error and
// return something half filled: it is dropped here. Bytes left over after f are not an error,
// which the optional trailing fields depend on.
template <class T, class F>
std::expected<T, WireError> read_with(WireReader& reader, F&& f) {
  io::Reader r(reader);
  T value = f(r);
  if (!r.ok()) return std::unexpected(r.error());
  return value;
}

}  // namespace

std::expected<std::uint64_t, WireError> read_varint_u64(WireReader& reader) {
  return read_with<std::uint64_t>(reader, [](io::Reader& r) { return r.u64(); });
}

std::expected<std::string, WireError> read_wire_string(WireReader& reader) {
  return read_with<std::string>(reader, [](io::Reader& r) { return r.text(); });
}

std::expected<std::vector<std::uint8_t>, WireError> read_wire_bytes(WireReader& reader) {
  return read_with<std::vector<std::uint8_t>>(reader, [](io::Reader& r) { return r.bytes(); });
}

// ---- script values ---------------------------------------------------------

namespace {

// Writes a tag, then the payload; the tags 0 to 4 must match the cases in get_value. A table is
// its pair count, then each key and value through this same function, so a key may itself be a
// table.
void put_value(io::Writer& w, const SaveValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SaveValue::Nil>) {
          w.need(1);
          w.byte(0);
        } else if constexpr (std::is_same_v<V, bool>) {
          w.need(2);
          w.byte(1);
          w.boolean(v);
        } else if constexpr (std::is_same_v<V, double>) {
          w.need(9);
          w.byte(2);
          w.f64(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // Room for the tag alone. In these writers need counts the fixed-size and varint fields
          // that follow, not the contents of text or bytes, so it is called again after those.
          w.need(1);
          w.byte(3);
          w.text(v);
        } else {
          w.need(1 + io::kMaxVarint);
          w.byte(4);
          w.varint(v.size());
          for (const auto& pair : v) {
            put_value(w, pair.key);
            put_value(w, pair.value);
          }
        }
      },
      value.value);
}

// Reads what put_value writes. The level is the number of tables around this value, 0 at the top;
// on failure the value returned is mere filler, to be dropped by whoever checks r.ok().
SaveValue get_value(io::Reader& r, std::size_t level) {
  const std::uint32_t tag = r.u32();
  if (!r.ok()) return {};
  switch (tag) {
    case 0: return SaveValue::nil();
    case 1: return SaveValue::boolean(r.boolean());
    case 2: return SaveValue::num(r.f64());
    case 3: return SaveValue::str(r.text());
    case 4: {
      // The input decides how deep the recursion goes, so it is bounded here. Tables at levels 0
      // to kMaxDecodedTableDepth - 1 are read and one at the limit fails the decode; plain values
      // at that level still pass.
      if (level >= kMaxDecodedTableDepth) {
        r.fail(WireError::BadTag);
        return {};
      }
      SaveValue::Table table;
      // The count is the input's own claim, so the loop below also stops at the first failed read
      // instead of running n times.
      const std::uint64_t n = r.count(table);
      for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        SaveValue key = get_value(r, level + 1);
        SaveValue val = get_value(r, level + 1);
        // A pair is kept only if both its key and its value were read.
        if (r.ok()) table.push_back({std::move(key), std::move(val)});
      }
      return SaveValue::table(std::move(table));
    }
    default: r.fail(WireError::BadTag); return {};
  }
}

}  // namespace

void encode_wire_value(const SaveValue& value, std::vector<std::uint8_t>& out) {
  io::Writer w(out);
  put_value(w, value);
}

std::expected<SaveValue, WireError> decode_wire_value(WireReader& reader) {
  return read_with<SaveValue>(reader, [](io::Reader& r) { return get_value(r, 0); });
}

// Plain values have depth 0 and a table one more than its deepest key or value: an empty table
// gives 1, and a table holding an empty table gives 2. Keys count as much as values.
std::uint64_t net_value_depth(const SaveValue& value) {
  const auto* table = std::get_if<SaveValue::Table>(&value.value);
  if (table == nullptr) return 0;
  std::uint64_t deepest = 0;
  for (const auto& pair : *table) deepest = std::max({deepest, net_value_depth(pair.key), net_value_depth(pair.value)});
  return 1 + deepest;
}

NetValueClass classify_net_value(const SaveValue& value) {
  // Depth is tested before size, so a value nested too deeply is never measured and reports size
  // 0. Both limits are inclusive: a value of exactly kNetValueMaxBytes still fits.
  if (net_value_depth(value) > kNetValueMaxDepth) return {NetValueClass::TooDeep, 0};
  const std::uint64_t size = encoded_value_len(value);
  if (size > kNetValueMaxBytes) return {NetValueClass::TooLarge, size};
  return {NetValueClass::Fits, size};
}

std::string ReplicatedValueError::text() const {
  if (kind == TooDeep) return "replicated value nests deeper than " + std::to_string(kNetValueMaxDepth) + " levels";
  return "replicated value encodes to " + std::to_string(size) + " bytes (limit " + std::to_string(kNetValueMaxBytes) +
         ") — writes this large are dropped, not truncated";
}

// The 0 given with TooDeep is a filler, as text() prints the size only for TooLarge.
std::optional<ReplicatedValueError> replicated_value_error(const NetValueClass& cls) {
  switch (cls.code) {
    case NetValueClass::TooDeep: return ReplicatedValueError{ReplicatedValueError::TooDeep, 0};
    case NetValueClass::TooLarge: return ReplicatedValueError{ReplicatedValueError::TooLarge, cls.size};
    case NetValueClass::Fits: break;
  }
  return std::nullopt;
}

// ---- records ---------------------------------------------------------------

namespace {

using W = WireMessage;

void put(io::Writer& w, const NetInputTick& t) {
  const NetInput& in = t.input;
  // Six varints are the tick, the three action fields and the two list counts; the 9 bytes are the
  // aim flag and its two floats. Two entries in axes1 and one in axes2 add 4 * 2 + 8 * 1 = 16
  // bytes.
  w.need(6 * io::kMaxVarint + 9 + 4 * in.axes1.size() + 8 * in.axes2.size());
  w.varint(t.tick);
  w.varint(in.actions);
  w.varint(in.just_pressed);
  w.varint(in.just_released);
  w.varint(in.axes1.size());
  for (float a : in.axes1) w.f32(a);
  w.varint(in.axes2.size());
  for (const auto& a : in.axes2) {
    w.f32(a[0]);
    w.f32(a[1]);
  }
  w.boolean(in.aim.has_value());
  if (in.aim) {
    w.f32((*in.aim)[0]);
    w.f32((*in.aim)[1]);
  }
}

// The decode's hot loops (a tick here, a message in `get_message`, a host's
// inputs in `decode_wire_input_into`) start on a cache line: left where the
// code around them happened to put them, the same loops ran up to 6% faster
// or slower from one build to the next.
[[gnu::aligned(64)]] void get_input_tick(io::Reader& r, NetInputTick& t) {
  // The tick must come in without an aim, since an absent one leaves in.aim as it was. Both
  // callers meet this by passing an element that get_list has just built.
  NetInput& in = t.input;
  t.tick = r.u64();
  in.actions = r.u64();
  in.just_pressed = r.u64();
  in.just_released = r.u64();
  r.float_list(in.axes1);
  r.float_list(in.axes2);
  if (r.present()) {
    const float x = r.f32();
    const float y = r.f32();
    in.aim = std::array<float, 2>{x, y};
  }
}

void put(io::Writer& w, const AccountClaim& c) {
  w.text(c.id);
  w.text(c.name);
  w.text(c.tier);
  // Asks for the flag separately, after the three texts. The token follows only when the flag is
  // true, so get_claim must read the flag first.
  w.need(1);
  w.boolean(c.join_token.has_value());
  if (c.join_token) w.text(*c.join_token);
}

AccountClaim get_claim(io::Reader& r) {
  AccountClaim c;
  c.id = r.text();
  c.name = r.text();
  c.tier = r.text();
  if (r.present()) c.join_token = r.text();
  return c;
}

void put(io::Writer& w, const NodeTransform& n) {
  // After the id come three doubles (24), four floats (16), the velocity flag with three floats
  // (13) and the grounded flag with its value (2). This is the longest case; absent parts use
  // less.
  w.need(io::kMaxVarint + 24 + 16 + 13 + 2);
  w.varint(n.net_id);
  for (double p : n.position) w.f64(p);
  for (float q : n.rotation) w.f32(q);
  w.boolean(n.velocity.has_value());
  if (n.velocity)
    for (float v : *n.velocity) w.f32(v);
  // The flag keeps three states apart: unknown, known to be off the ground, and grounded.
  w.boolean(n.grounded.has_value());
  if (n.grounded) w.boolean(*n.grounded);
}

void get_node_transform(io::Reader& r, NodeTransform& n) {
  n.net_id = r.u64();
  for (double& p : n.position) p = r.f64();
  for (float& q : n.rotation) q = r.f32();
  // Velocity and grounded are set only when present, so n must start without them, as a fresh list
  // element does.
  if (r.present()) {
    std::array<float, 3> v;
    for (float& c : v) c = r.f32();
    n.velocity = v;
  }
  if (r.present()) n.grounded = r.boolean();
}

void put(io::Writer& w, const SyncedScript& s) {
  w.need(io::kMaxVarint);
  w.varint(s.net_id);
  w.text(s.script);
  // Asked for again because the script text, of any length, lies between this count and the first
  // request.
  w.need(io::kMaxVarint);
  w.varint(s.vars.size());
  for (const auto& v : s.vars) {
    w.text(v.key);
    put_value(w, v.value);
  }
}

void get_synced(io::Reader& r, SyncedScript& s) {
  s.net_id = r.u64();
  s.script = r.text();
  const std::uint64_t n = r.count(s.vars);
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    // Built aside and added only when whole, so the list never holds a half-read variable.
    SyncedVar v;
    v.key = r.text();
    // Each variable starts at level 0 and so has the full table depth to itself.
    v.value = get_value(r, 0);
    if (r.ok()) s.vars.push_back(std::move(v));
  }
}

void put(io::Writer& w, const AnimatorState& a) {
  // Id, slot byte, speed of up to 3 bytes and layer count, then 7 per layer: state and time are
  // 16-bit varints of up to 3 bytes each, and the weight is one byte. Two layers add 14.
  w.need(io::kMaxVarint + 1 + 3 + io::kMaxVarint + 7 * a.layers.size());
  w.varint(a.net_id);
  w.byte(a.slot);
  w.i16(a.speed);
  w.varint(a.layers.size());
  for (const auto& l : a.layers) {
    w.varint(l.state);
    w.varint(l.time);
    w.byte(l.weight);
  }
}

void get_animator(io::Reader& r, AnimatorState& a) {
  a.net_id = r.u64();
  a.slot = r.byte();
  a.speed = r.i16();
  const std::uint64_t n = r.count(a.layers);
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    AnimatorLayer l;
    l.state = r.u16();
    l.time = r.u16();
    l.weight = r.byte();
    if (r.ok()) a.layers.push_back(l);
  }
}

/// Reads a list whose elements `get` reads one by one.
/// Elements are built in place; after an error the whole decode is
/// abandoned, so a half-read element does no harm.
/// Always inlined: left to the compiler, the list of ticks (read both by the
/// message reader and by the straight decode into a kept Input) went out of
/// line, and a 10-tick input's decode paid 4% for the call.
template <class T, class Get>
[[gnu::always_inline]] inline void get_list(io::Reader& r, std::vector<T>& list, Get&& get) {
  // The count comes from the input, so r.ok() also ends the loop. Elements go behind any the list
  // already holds; a caller that reuses a list must clear it first.
  const std::uint64_t n = r.count(list);
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) get(r, list.emplace_back());
}

void put_optional_u64(io::Writer& w, const std::optional<std::uint64_t>& v) {
  // One flag and the longest varint, though an absent value writes just the flag. An owner of 0
  // therefore stays distinct from no owner.
  w.need(1 + io::kMaxVarint);
  w.boolean(v.has_value());
  if (v) w.varint(*v);
}

std::optional<std::uint64_t> get_optional_u64(io::Reader& r) {
  if (!r.present()) return std::nullopt;
  return r.u64();
}

// ---- messages --------------------------------------------------------------

/// A guess at the encoded size, so that most messages fill one allocation.
std::size_t expected_size(const WireMessage& m) {
  // Need not be exact: a longer message gets its room through the need calls as it is written.
  // Guessing matters for kinds that carry long lists or a chunk, where growing step by step would
  // copy the bytes repeatedly.
  if (const auto* s = std::get_if<W::Snapshot>(&m.kind))
    return 32 + 66 * s->transforms.size() + 64 * s->synced.size() + 80 * s->animators.size();
  // Three ticks are guessed at 16 + 64 * 3 = 208 bytes.
  if (const auto* i = std::get_if<W::Input>(&m.kind)) return 16 + 64 * i->ticks.size();
  if (const auto* d = std::get_if<W::Data>(&m.kind)) return 48 + d->name.size() + d->chunk.size();
  return 64;
}

void put_message(io::Writer& w, const WireMessage& message) {
  w.need(1);
  // The kind number is the alternative's place in the variant, so reordering the alternatives
  // changes the wire format. It goes out as one byte but is read as a varint, which agree only
  // below 128.
  w.byte(static_cast<std::uint8_t>(message.kind.index()));
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, W::Hello>) {
          w.need(3 + io::kMaxVarint + 1);
          w.varint(m.proto);
          w.varint(m.input_map_hash);
          w.boolean(m.claim.has_value());
          if (m.claim) put(w, *m.claim);
        } else if constexpr (std::is_same_v<M, W::Welcome>) {
          w.need(2 * io::kMaxVarint + 1);
          w.varint(m.peer);
          w.varint(m.tick);
          w.byte(m.reserved);
          w.text(m.scene);
          w.need(2);
          w.byte(m.epoch);
          w.byte(m.input_delay);
        } else if constexpr (std::is_same_v<M, W::Refused> || std::is_same_v<M, W::Kicked>) {
          w.text(m.reason);
        } else if constexpr (std::is_same_v<M, W::Scene>) {
          w.need(1);
          w.byte(m.epoch);
          w.text(m.scene);
        } else if constexpr (std::is_same_v<M, W::Spawn>) {
          w.need(1 + io::kMaxVarint);
          w.byte(m.epoch);
          w.varint(m.net_id);
          w.text(m.nodes);
          put_optional_u64(w, m.owner);
        } else if constexpr (std::is_same_v<M, W::Despawn>) {
          w.need(1 + io::kMaxVarint);
          w.byte(m.epoch);
          w.varint(m.net_id);
        } else if constexpr (std::is_same_v<M, W::SetOwner>) {
          w.need(1 + io::kMaxVarint);
          w.byte(m.epoch);
          w.varint(m.net_id);
          put_optional_u64(w, m.owner);
        } else if constexpr (std::is_same_v<M, W::Snapshot>) {
          // Covers the epoch, the full flag, the tick and the first list's count. The later counts
          // ask for their own room, since the records before them may have used up any amount.
          w.need(2 + 2 * io::kMaxVarint);
          w.byte(m.epoch);
          w.varint(m.tick);
          w.boolean(m.full);
          w.varint(m.transforms.size());
          for (const auto& t : m.transforms) put(w, t);
          w.need(io::kMaxVarint);
          w.varint(m.synced.size());
          for (const auto& s : m.synced) put(w, s);
          w.need(io::kMaxVarint);
          w.varint(m.animators.size());
          for (const auto& a : m.animators) put(w, a);
        } else if constexpr (std::is_same_v<M, W::Input>) {
          w.need(io::kMaxVarint);
          w.varint(m.ticks.size());
          for (const auto& t : m.ticks) put(w, t);
          w.need(2 * io::kMaxVarint);
          w.varint(m.ack);
          // A match number needs a lead before it; with none measured the
          // lead goes as the least i32, which reads back as no lead.
          if (m.lead || m.match) w.i32(m.lead.value_or(kNoInputLead));
          // With no lead and match 7, the bytes after the ack are the least i32 and then 7. With
          // neither, nothing follows the ack.
          if (m.match) {
            w.need(io::kMaxVarint);
            w.varint(*m.match);
          }
        } else if constexpr (std::is_same_v<M, W::Rpc>) {
          w.text(m.name);
          // No length stands before the value, so a reader can reach the sender and the seen tick
          // only by decoding the arguments in full.
          put_value(w, m.args);
          w.need(io::kMaxVarint);
          w.varint(m.from);
          put_optional_u64(w, m.seen_tick);
        } else if constexpr (std::is_same_v<M, W::PeerJoined> || std::is_same_v<M, W::PeerLeft>) {
          w.need(io::kMaxVarint);
          w.varint(m.peer);
          // A leave without a reason is the bare peer id; a reason follows
          // behind a marker, so a peer that sends only the id is understood.
          if constexpr (std::is_same_v<M, W::PeerLeft>) {
            if (m.reason) {
              w.need(1);
              w.boolean(true);
              w.text(*m.reason);
            }
          }
        } else if constexpr (std::is_same_v<M, W::Bye>) {
        } else if constexpr (std::is_same_v<M, W::RollbackStart>) {
          // One varint for the count, one for the seed and one per peer, plus the delay byte: two
          // peers ask for 4 * kMaxVarint + 1.
          w.need(io::kMaxVarint * (2 + m.peers.size()) + 1);
          w.varint(m.peers.size());
          for (std::uint64_t p : m.peers) w.varint(p);
          w.byte(m.input_delay);
          w.varint(m.seed);
          // Has no flag in front: the reader takes the end of the bytes to mean no match. Any
          // field written after it would be read as the match whenever that is absent.
          if (m.match) {
            w.need(io::kMaxVarint);
            w.varint(*m.match);
          }
        } else if constexpr (std::is_same_v<M, W::Inputs>) {
          w.need(io::kMaxVarint);
          w.varint(m.entries.size());
          for (const auto& e : m.entries) {
            w.need(io::kMaxVarint);
            w.varint(e.peer);
            put(w, e.input);
          }
          // Trails without a flag, under the same rule as in RollbackStart.
          if (m.match) {
            w.need(io::kMaxVarint);
            w.varint(*m.match);
          }
        } else if constexpr (std::is_same_v<M, W::StateHash>) {
          w.need(2 * io::kMaxVarint);
          w.varint(m.tick);
          w.varint(m.checksum);
        } else if constexpr (std::is_same_v<M, W::Desync>) {
          w.need(io::kMaxVarint);
          w.varint(m.tick);
        } else if constexpr (std::is_same_v<M, W::StateDetail>) {
          w.need(2 * io::kMaxVarint);
          w.varint(m.tick);
          w.varint(m.entries.size());
          for (const auto& e : m.entries) {
            w.text(e.node);
            w.need(io::kMaxVarint);
            w.varint(e.checksum);
          }
        } else if constexpr (std::is_same_v<M, W::InputAck>) {
          w.need(5 + io::kMaxVarint);
          w.i32(m.lead);
          w.varint(m.tick);
        } else if constexpr (std::is_same_v<M, W::VoiceUp>) {
          w.need(3);
          w.varint(m.seq);
          w.bytes(m.frame);
        } else if constexpr (std::is_same_v<M, W::Voice>) {
          w.need(io::kMaxVarint + 3);
          w.varint(m.peer);
          w.varint(m.seq);
          w.bytes(m.frame);
        } else if constexpr (std::is_same_v<M, W::Ping> || std::is_same_v<M, W::Pong>) {
          w.need(5);
          w.varint(m.seq);
        } else if constexpr (std::is_same_v<M, W::LayerLoad>) {
          w.need(1);
          w.byte(m.epoch);
          w.text(m.layer);
          w.text(m.scene);
          w.need(24 + 1 + io::kMaxVarint);
          for (double o : m.offset) w.f64(o);
          w.boolean(m.environment);
          w.varint(m.first_net_id);
        } else if constexpr (std::is_same_v<M, W::LayerUnload>) {
          w.need(1);
          w.byte(m.epoch);
          w.text(m.layer);
        } else if constexpr (std::is_same_v<M, W::Data>) {
          w.need(5);
          w.varint(m.transfer);
          w.text(m.name);
          // The total and the offset are 32-bit varints of up to 5 bytes each.
          w.need(10);
          w.varint(m.total);
          w.varint(m.offset);
          w.bytes(m.chunk);
          w.need(io::kMaxVarint);
          w.varint(m.from);
        } else {
          // The condition depends on M, so it fails only if some kind falls through to this
          // branch; a new kind without an encoding then stops the build. Nothing checks
          // get_message in this way: a kind without a case there decodes as BadTag.
          static_assert(sizeof(M) == 0, "every kind has its encoding");
        }
      },
      message.kind);
}

/// A match number in a message's trailing bytes; bytes there that are no
/// such number are ignored as trailing bytes always were.
inline std::optional<std::uint32_t> trailing_match(io::Reader& r) {
  // A separate cursor keeps a failed read here from marking r as failed, so the message itself is
  // still accepted.
  WireReader tail{r.rest(), 0};
  io::Reader t(tail);
  const std::uint64_t match = t.u64();
  // Read as 64 bits and then checked, so that 0x100000001 gives no match instead of being cut down
  // to 1.
  if (!t.ok() || match > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(match);
}

/// Reads an Input's body (its ticks, then its ack) after the kind, appending
/// the ticks to `m.ticks`. The message reader and the host's straight decode
/// into a kept Input both read through this one.
[[gnu::always_inline]] inline void get_input_body(io::Reader& r, W::Input& m) {
  // The same tick reader serves the Inputs kind, so a change to a tick's layout touches both
  // kinds.
  get_list(r, m.ticks, get_input_tick);
  m.ack = r.u64();
  // The lead rides in what older readers skip as trailing bytes; bytes
  // there that are no lead are ignored as such.
  m.lead.reset();
  // Cleared because m may be a kept Input that still holds the previous message's lead and match.
  m.match.reset();
  if (!r.ok() || r.remaining() == 0) return;
  // The lead is read through its own cursor, so bytes that are no lead leave r, and with it the
  // ticks and the ack, valid.
  WireReader tail{r.rest(), 0};
  io::Reader t(tail);
  const std::int32_t lead = t.i32();
  // Without a readable lead there is no telling where a match would begin, so neither is set.
  if (!t.ok()) return;
  // The least i32 leaves the lead empty, but reading goes on, as it was written to make way for a
  // match.
  if (lead != kNoInputLead) m.lead = lead;
  if (t.remaining() == 0) return;
  m.match = trailing_match(t);
}

// Taken from the variant, whereas the cases in get_message are bare numbers; the assertion below
// fails the build if the two part ways for Input.
constexpr std::size_t kInputKind = vexmora_core::variant_index_v<W::Input, decltype(WireMessage::kind)>;
static_assert(kInputKind == 9, "get_message reads an Input under its kind number");

// Each case reads its fields in the order put_message writes them, and its number is the kind's
// place in the variant. No case checks for errors before returning, since read_with drops the
// message if a read failed.
[[gnu::aligned(64)]] WireMessage get_message(io::Reader& r) {
  const std::uint32_t tag = r.u32();
  // Stops before the switch, so that whatever a failed read returned is not taken for a kind.
  if (!r.ok()) return {};
  switch (tag) {
    case 0: {
      W::Hello m;
      m.proto = r.u16();
      m.input_map_hash = r.u64();
      if (r.present()) m.claim = get_claim(r);
      return {std::move(m)};
    }
    case 1: {
      W::Welcome m;
      m.peer = r.u64();
      m.tick = r.u64();
      m.reserved = r.byte();
      m.scene = r.text();
      m.epoch = r.byte();
      m.input_delay = r.byte();
      return {std::move(m)};
    }
    case 2: return {W::Refused{r.text()}};
    case 3: return {W::Kicked{r.text()}};
    case 4: {
      W::Scene m;
      m.epoch = r.byte();
      m.scene = r.text();
      return {std::move(m)};
    }
    case 5: {
      W::Spawn m;
      m.epoch = r.byte();
      m.net_id = r.u64();
      m.nodes = r.text();
      m.owner = get_optional_u64(r);
      return {std::move(m)};
    }
    case 6: {
      W::Despawn m;
      m.epoch = r.byte();
      m.net_id = r.u64();
      return {m};
    }
    case 7: {
      W::SetOwner m;
      m.epoch = r.byte();
      m.net_id = r.u64();
      m.owner = get_optional_u64(r);
      return {m};
    }
    case 8: {
      W::Snapshot m;
      m.epoch = r.byte();
      m.tick = r.u64();
      m.full = r.boolean();
      get_list(r, m.transforms, get_node_transform);
      get_list(r, m.synced, get_synced);
      get_list(r, m.animators, get_animator);
      return {std::move(m)};
    }
    case 9: {
      W::Input m;
      get_input_body(r, m);
      return {std::move(m)};
    }
    case 10: {
      W::Rpc m;
      m.name = r.text();
      m.args = get_value(r, 0);
      m.from = r.u64();
      m.seen_tick = get_optional_u64(r);
      return {std::move(m)};
    }
    case 11: return {W::PeerJoined{r.u64()}};
    case 12: {
      W::PeerLeft m{r.u64(), std::nullopt};
      // No bytes left means no reason, and so does a false marker. The marker is read through r
      // itself, so one that cannot be read fails the whole message, unlike a bad trailing match.
      if (r.remaining() > 0 && r.boolean()) m.reason = r.text();
      return {std::move(m)};
    }
    case 13: return {W::Bye{}};
    case 14: {
      W::RollbackStart m;
      get_list(r, m.peers, [](io::Reader& rr, std::uint64_t& p) { p = rr.u64(); });
      m.input_delay = r.byte();
      m.seed = r.u64();
      // After a failed read the remaining bytes are not the message's tail, so they are looked at
      // only while r is ok.
      if (r.ok() && r.remaining() > 0) m.match = trailing_match(r);
      return {std::move(m)};
    }
    case 15: {
      W::Inputs m;
      get_list(r, m.entries, [](io::Reader& rr, PeerInput& e) {
        e.peer = rr.u64();
        get_input_tick(rr, e.input);
      });
      if (r.ok() && r.remaining() > 0) m.match = trailing_match(r);
      return {std::move(m)};
    }
    case 16: {
      W::StateHash m;
      m.tick = r.u64();
      m.checksum = r.u64();
      return {m};
    }
    case 17: return {W::Desync{r.u64()}};
    case 18: {
      W::StateDetail m;
      m.tick = r.u64();
      get_list(r, m.entries, [](io::Reader& rr, NodeChecksum& e) {
        e.node = rr.text();
        e.checksum = rr.u64();
      });
      return {std::move(m)};
    }
    case 19: {
      W::InputAck m;
      m.lead = r.i32();
      m.tick = r.u64();
      return {m};
    }
    case 20: {
      W::VoiceUp m;
      m.seq = r.u16();
      m.frame = r.bytes();
      return {std::move(m)};
    }
    case 21: {
      W::Voice m;
      m.peer = r.u64();
      m.seq = r.u16();
      m.frame = r.bytes();
      return {std::move(m)};
    }
    case 22: return {W::Ping{r.u32()}};
    case 23: return {W::Pong{r.u32()}};
    case 24: {
      W::LayerLoad m;
      m.epoch = r.byte();
      m.layer = r.text();
      m.scene = r.text();
      for (double& o : m.offset) o = r.f64();
      m.environment = r.boolean();
      m.first_net_id = r.u64();
      return {std::move(m)};
    }
    case 25: {
      W::LayerUnload m;
      m.epoch = r.byte();
      m.layer = r.text();
      return {std::move(m)};
    }
    case 26: {
      W::Data m;
      m.transfer = r.u32();
      m.name = r.text();
      m.total = r.u32();
      m.offset = r.u32();
      m.chunk = r.bytes();
      m.from = r.u64();
      return {std::move(m)};
    }
    default: r.fail(WireError::BadTag); return {};
  }
}

// Must follow the variant's order, because names are looked up by kind index. The array size
// rejects a surplus name, but a missing one would compile and leave an empty name at the end.
constexpr std::array<std::string_view, kWireMessageKinds> kKindNames = {
    "Hello",      "Welcome",       "Refused", "Kicked",    "Scene",      "Spawn",       "Despawn",
    "SetOwner",   "Snapshot",      "Input",   "Rpc",       "PeerJoined", "PeerLeft",    "Bye",
    "RollbackStart", "Inputs",     "StateHash", "Desync",  "StateDetail", "InputAck",   "VoiceUp",
    "Voice",      "Ping",          "Pong",    "LayerLoad", "LayerUnload", "Data"};

/// This thread's tally per kind; a kind with a zero count has no entry.
struct Tally {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};
// Each thread counts for itself, so no lock is needed, and take_wire_traffic reports only what its
// calling thread has encoded.
thread_local std::array<Tally, kWireMessageKinds> tls_traffic{};

}  // namespace

std::string_view wire_kind_name(const WireMessage& message) { return kKindNames[message.kind.index()]; }

void encode_wire_message_into(const WireMessage& message, std::vector<std::uint8_t>& out) {
  // A variant left valueless by an exception has variant_npos as its index, which names no kind
  // and lies far outside the tally array.
  if (message.kind.valueless_by_exception()) vexmora_core::panic("wire messages always encode");
  out.clear();
  {
    // The writer's scope closes before out.size() is read for the tally.
    io::Writer w(out, expected_size(message));
    put_message(w, message);
  }
  Tally& tally = tls_traffic[message.kind.index()];
  // Counts encodings, not sends: bytes encoded once and passed to four peers add one.
  tally.count += 1;
  tally.bytes += out.size();
}

// Must produce what put_message writes for a Pong, the kind and then the sequence number, so
// change both together. It skips building a message but keeps the same tally.
void encode_wire_pong_into(std::uint32_t seq, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kPong = vexmora_core::variant_index_v<W::Pong, decltype(WireMessage::kind)>;
  // The kind and the sequence number, written into the room `out` already has.
  out.clear();
  vexmora_core::write_varint(kPong, out);
  vexmora_core::write_varint(seq, out);
  Tally& tally = tls_traffic[kPong];
  tally.count += 1;
  tally.bytes += out.size();
}

std::vector<std::uint8_t> encode_wire_message(const WireMessage& message) {
  std::vector<std::uint8_t> out;
  encode_wire_message_into(message, out);
  return out;
}

std::expected<WireMessage, WireError> decode_wire_message(std::span<const std::uint8_t> bytes) {
  WireReader cursor{bytes, 0};
  return read_with<WireMessage>(cursor, get_message);
}

// False for another kind leaves `into` untouched. False after a failed body read leaves it partly
// overwritten, so its contents count only when this returns true.
[[gnu::aligned(64)]] bool decode_wire_input_into(std::span<const std::uint8_t> bytes, wire::Input& into) {
  WireReader cursor{bytes, 0};
  io::Reader r(cursor);
  if (r.u32() != kInputKind || !r.ok()) return false;
  // Drops the last message's ticks, which get_input_body would otherwise append to, while the
  // vector keeps its storage for reuse.
  into.ticks.clear();
  get_input_body(r, into);
  return r.ok();
}

std::optional<std::uint32_t> decode_wire_ping(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPing = vexmora_core::variant_index_v<W::Ping, decltype(WireMessage::kind)>;
  WireReader cursor{bytes, 0};
  io::Reader r(cursor);
  // The kind is compared first and r.ok() second, so a failed read whose result happens to equal
  // the kind is still turned down.
  if (r.u32() != kPing || !r.ok()) return std::nullopt;
  const std::uint32_t seq = r.u32();
  if (!r.ok()) return std::nullopt;
  return seq;
}

// Reads the kind, the sequence number and the frame's length, and stops there without copying the
// frame. The literal 20 must stay equal to VoiceUp's kind number.
std::optional<std::size_t> detail::read_voice_up_frame_length(std::span<const std::uint8_t> bytes) {
  WireReader cursor{bytes, 0};
  io::Reader r(cursor);
  if (r.u32() != 20 || !r.ok()) return std::nullopt;
  (void)r.u16();
  const std::uint64_t length = r.u64();
  // One check covers both reads above. The length is compared as 64 bits before the cast; a length
  // of 50 with 40 bytes left gives no result.
  if (!r.ok() || length > r.remaining()) return std::nullopt;
  return static_cast<std::size_t>(length);
}

// Reads past the kind and the tick to the entry count without decoding any entry. The result is
// what the message states, not proof that so many entries follow.
std::optional<std::uint64_t> state_detail_entry_count(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kStateDetailKind = vexmora_core::variant_index_v<W::StateDetail, decltype(WireMessage::kind)>;
  // Looking at the first byte is enough because the kind is written as a single byte; the cursor
  // below then reads it again to step over it.
  if (bytes.empty() || bytes[0] != kStateDetailKind) return std::nullopt;
  WireReader cursor{bytes, 0};
  io::Reader r(cursor);
  (void)r.u32();
  (void)r.u64();
  const std::uint64_t count = r.u64();
  if (!r.ok()) return std::nullopt;
  return count;
}

std::vector<WireTraffic> take_wire_traffic(bool reset) {
  std::vector<WireTraffic> list;
  for (std::size_t i = 0; i < kWireMessageKinds; ++i)
    if (tls_traffic[i].count != 0)
      list.push_back({std::string(kKindNames[i]), tls_traffic[i].count, tls_traffic[i].bytes});
  // Largest byte total first. The sort is stable, so kinds with equal totals stay in kind order:
  // totals of 50, 80 and 50 come out as 80, then the two 50s as they stood.
  std::stable_sort(list.begin(), list.end(), [](const WireTraffic& a, const WireTraffic& b) { return a.bytes > b.bytes; });
  // Clears the calling thread's tally alone, after the list has been copied out; without reset the
  // totals keep growing from call to call.
  if (reset) tls_traffic.fill({});
  return list;
}

}  // namespace vexmora_net
