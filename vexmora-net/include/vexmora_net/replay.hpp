#pragma once
// The input log of a match and its replay text. Every player's input at every
// tick is kept in (tick, peer) order, at most one entry per pair, so the
// replay is written as it stands and plays the match back deterministically.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_net/wire.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_net {

namespace ron = vx_ron;

struct LogEntry {
  std::uint64_t tick = 0;
  std::uint64_t peer = 0;
  NetInput input;
  bool operator==(const LogEntry&) const = default;
};

struct InputLog {
  std::uint16_t proto = 0;  ///< version of the game wire messages
  std::string scene;
  std::uint64_t seed = 0;
  std::uint8_t input_delay = 0;      ///< ticks
  std::vector<std::uint64_t> peers;  ///< in match order
  std::uint64_t input_map_hash = 0;  ///< every peer's input map must hash alike
  std::vector<LogEntry> entries;     ///< ascending by (tick, peer), one per pair
  /// Set when the log reached `kMatchLogBytes`: the first tick whose input
  /// it no longer took. The match went on past it; the replay ends there.
  std::optional<std::uint64_t> cut_at;
  bool operator==(const InputLog&) const = default;
};

/// The most replay text one match's log holds (`log_entry_text_bytes` each).
inline constexpr std::size_t kMatchLogBytes = std::size_t{16} << 20;

/// The bytes one entry adds to the replay text, or a few more (a float's
/// ".0" is counted whether or not it is written).
std::size_t log_entry_text_bytes(std::uint64_t tick, std::uint64_t peer, const NetInput& input);

inline bool replay_cut_is_set(const std::optional<std::uint64_t>& cut) { return cut.has_value(); }

/// Adds a copy of `input` where the entries stay ordered by (tick, peer).
/// False, and the log unchanged, when that tick already has this peer's
/// input: the first one logged is the one that counts.
bool record_input_log_entry(InputLog& log, std::uint64_t peer, std::uint64_t tick, const NetInput& input);

/// The replay text: the pretty layout with CR LF line ends and no record
/// names, no line end after the closing parenthesis. Should the writer
/// refuse, the text is a comment line naming its error instead.
std::string input_log_to_ron(const InputLog& log);

constexpr auto ron_record(ron::Tag<NetInput>) {
  using R = NetInput;
  return ron::record<R>("NetInput", ron::field<&R::actions>("actions"),
                        ron::field<&R::just_pressed>("just_pressed"),
                        ron::field<&R::just_released>("just_released"), ron::field<&R::axes1>("axes1"),
                        ron::field<&R::axes2>("axes2"), ron::field<&R::aim>("aim"));
}
constexpr auto ron_record(ron::Tag<LogEntry>) {
  using R = LogEntry;
  return ron::record<R>("LogEntry", ron::field<&R::tick>("tick"), ron::field<&R::peer>("peer"),
                        ron::field<&R::input>("input"));
}
constexpr auto ron_record(ron::Tag<InputLog>) {
  using R = InputLog;
  return ron::record<R>("InputLog", ron::field<&R::proto>("proto"), ron::field<&R::scene>("scene"),
                        ron::field<&R::seed>("seed"), ron::field<&R::input_delay>("input_delay"),
                        ron::field<&R::peers>("peers"), ron::field<&R::input_map_hash>("input_map_hash"),
                        ron::field<&R::entries>("entries"),
                        ron::field_if<&R::cut_at, &replay_cut_is_set>("cut_at"));
}

}  // namespace vexmora_net

namespace vx_ron {
// The input's axis lists keep a few values inline; in text they are lists.
template <class T, std::size_t N>
struct Codec<boost::container::small_vector<T, N>> : ListCodec<boost::container::small_vector<T, N>> {};
}  // namespace vx_ron

VX_RON_EXTERN_RECORD(vexmora_net::NetInput);
VX_RON_EXTERN_RECORD(vexmora_net::LogEntry);
VX_RON_EXTERN_RECORD(vexmora_net::InputLog);
