#include "vexmora_net/replay.hpp"

#include <algorithm>
#include <tuple>

VX_RON_INSTANTIATE_RECORD(vexmora_net::NetInput);
VX_RON_INSTANTIATE_RECORD(vexmora_net::LogEntry);
VX_RON_INSTANTIATE_RECORD(vexmora_net::InputLog);

namespace vexmora_net {

bool record_input_log_entry(InputLog& log, std::uint64_t peer, std::uint64_t tick, const NetInput& input) {
  const auto at =
      std::lower_bound(log.entries.begin(), log.entries.end(), std::tuple{tick, peer},
                       [](const LogEntry& e, const std::tuple<std::uint64_t, std::uint64_t>& key) {
                         return std::tuple{e.tick, e.peer} < key;
                       });
  if (at != log.entries.end() && at->tick == tick && at->peer == peer) return false;
  log.entries.insert(at, LogEntry{tick, peer, input});
  return true;
}

std::string input_log_to_ron(const InputLog& log) {
  auto text = ron::write_document(log);
  if (!text) return "// replay serialisation failed: " + text.error().message + "\n";
  return std::move(*text);
}

}  // namespace vexmora_net
