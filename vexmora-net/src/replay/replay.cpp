/*
 * Keeps a log of player inputs sorted by tick and then peer, works out how much text one entry
 * takes, and turns a whole log into RON text. Inserting in place keeps the order, so inputs may be
 * recorded in whatever order they arrive. The size is summed from digit counts and fixed line
 * lengths, without writing the entry.
 */
#include "vexmora_net/replay.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

VX_RON_INSTANTIATE_RECORD(vexmora_net::NetInput);
VX_RON_INSTANTIATE_RECORD(vexmora_net::LogEntry);
VX_RON_INSTANTIATE_RECORD(vexmora_net::InputLog);

namespace vexmora_net {

namespace {
// Zero counts as one digit; 999 passes the loop twice and gives 3.
std::size_t replay_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}
// The shortest form of the float and the ".0" the writer may add.
std::size_t replay_float_bytes(float v) {
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
  return static_cast<std::size_t>(written.ptr - buffer.data()) + 2;
}
}  // namespace

bool record_input_log_entry(InputLog& log, std::uint64_t peer, std::uint64_t tick, const NetInput& input) {
  // Looks for the first entry not below (tick, peer). With (5,1) and (5,3) held, a new (5,2) goes
  // between them, while a second (5,3) is turned down and the first one stays.
  const auto at =
      std::lower_bound(log.entries.begin(), log.entries.end(), std::tuple{tick, peer},
                       [](const LogEntry& e, const std::tuple<std::uint64_t, std::uint64_t>& key) {
                         return std::tuple{e.tick, e.peer} < key;
                       });
  if (at != log.entries.end() && at->tick == tick && at->peer == peer) return false;
  log.entries.insert(at, LogEntry{tick, peer, input});
  return true;
}

std::size_t log_entry_text_bytes(std::uint64_t tick, std::uint64_t peer, const NetInput& input) {
  // The pretty layout's lines of one entry with their indentation.
  std::size_t n = 11 + 21 + replay_digits(tick) + 21 + replay_digits(peer) + 22;
  n += 28 + replay_digits(input.actions) + 33 + replay_digits(input.just_pressed) + 34 +
       replay_digits(input.just_released);
  // An empty list costs a fixed 28 bytes, a filled one 46 plus a line per value.
  n += input.axes1.empty() ? 28 : 26 + 20;
  for (const float v : input.axes1) n += 23 + replay_float_bytes(v);
  n += input.axes2.empty() ? 28 : 26 + 20;
  for (const auto& pair : input.axes2) n += 27 + replay_float_bytes(pair[0]) + replay_float_bytes(pair[1]);
  n += input.aim ? 34 + replay_float_bytes((*input.aim)[0]) + replay_float_bytes((*input.aim)[1]) : 28;
  return n + 16 + 12;
}

std::string input_log_to_ron(const InputLog& log) {
  auto text = ron::write_document(log);
  // A failure comes back as text as well, so callers get no separate error value.
  if (!text) return "// replay serialisation failed: " + text.error().message + "\n";
  return std::move(*text);
}

}  // namespace vexmora_net
