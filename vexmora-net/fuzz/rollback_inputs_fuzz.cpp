// Bytes as the operations a rollback driver and hostile peers put to an
// input store: nothing crashes, nothing is kept more than 256 ticks above
// the last simulated tick, and the purge keeps the tables bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "vexmora_net/rollback_inputs.hpp"

namespace {
struct FuzzBytes {
  std::span<const uint8_t> rest;
  uint8_t byte() {
    if (rest.empty()) return 0;
    const uint8_t b = rest[0];
    rest = rest.subspan(1);
    return b;
  }
  uint64_t u16() { return byte() | (uint64_t(byte()) << 8); }
};

void check_store_bounds(const vexmora_net::RollbackInputStore& s) {
  const uint64_t players = s.players.size();
  for (const auto* table : {&s.inputs, &s.used_inputs}) {
    uint64_t at_or_below_confirmed = 0;
    for (const auto& [key, input] : *table) {
      if (key.tick > s.current_tick + vexmora_net::kRollbackInputHorizon) std::abort();
      if (key.tick <= s.confirmed_tick) ++at_or_below_confirmed;
    }
    // The purge keeps 257 ticks up to the confirmed one; the driver's
    // stall rule keeps `current_tick` within `max_lead` of it.
    if (at_or_below_confirmed > players * (vexmora_net::kRollbackInputHorizon + 1)) std::abort();
    uint64_t at_or_below_current = 0;
    for (const auto& [key, input] : *table) at_or_below_current += key.tick <= s.current_tick;
    if (at_or_below_current > players * (vexmora_net::kRollbackInputHorizon + 1 + s.max_lead)) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in{std::span(data, size)};
  const uint8_t players = 1 + in.byte() % 4;
  std::vector<uint64_t> peers;
  for (uint8_t p = 0; p < players; ++p) peers.push_back(p);
  auto store = vexmora_net::new_rollback_input_store(0, peers, in.byte());
  vexmora_net::start_rollback_inputs(store);
  while (!in.rest.empty()) {
    const uint8_t op = in.byte();
    vexmora_net::NetInput input;
    input.actions = in.byte() & 3;
    if (op & 0x10) input.axes1 = {float(in.byte()) / 16.0f};
    switch (op % 4) {
      case 0: {  // a peer's input, anywhere near the present (or far beyond)
        const uint64_t peer = in.byte() % (players + 1);
        const uint64_t ahead = (op & 0x20) ? in.u16() : in.byte();
        const uint64_t tick = (op & 0x40) && store.current_tick > ahead ? store.current_tick - ahead
                                                                        : store.current_tick + ahead;
        vexmora_net::receive_remote_input(store, peer, tick, input);
        break;
      }
      case 1:  // the local input, sampled ahead by the delay
        vexmora_net::store_rollback_input(store, 0, store.current_tick + 1 + store.input_delay, input);
        break;
      case 2: {  // the next tick, unless the driver would stall
        const uint64_t next = store.current_tick + 1;
        if (next <= store.confirmed_tick + store.max_lead) vexmora_net::rollback_input_window(store, next);
        break;
      }
      default: {  // a re-simulated tick
        const uint64_t back = in.byte() % 12;
        if (store.current_tick > back) {
          const uint64_t t = store.current_tick - back;
          vexmora_net::confirm_rollback_inputs(store, t, vexmora_net::rollback_inputs_for_tick(store, t));
        }
        break;
      }
    }
    check_store_bounds(store);
  }
  return 0;
}
