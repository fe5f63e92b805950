/*
 * Holds the inputs of a rollback match by peer and tick in two tables: what is known, and what the
 * simulation ran with. rollback_input_window hands out a tick's inputs, guesses the absent ones
 * and notes what it gave. When the real input arrives, receive_remote_input compares it with that
 * note and asks for a correction if they differ. Storing an input also moves the confirmed tick
 * forward and drops old ticks from both tables.
 */
#include "vexmora_net/rollback_inputs.hpp"

#include <algorithm>
#include <random>

namespace vexmora_net {

namespace {
// Shifts with xor and multiplications by odd constants can each be undone, so two different inputs
// never mix to the same 64-bit value.
std::uint64_t mix_rollback_key(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

std::uint64_t fresh_rollback_seed() {
  // A draw from the device gives 32 bits, so two of them fill the 64-bit seed.
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The sizes must be compared first: std::equal reads as many elements from `b` as `a` has.
template <class List>
bool same_float_list(const List& a, const List& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Drops every entry of both tables whose tick is below `limit`: by key when
// the ticks in between are fewer than the entries, else by a walk.
void purge_rollback_tables(RollbackInputStore& store, std::uint64_t limit) {
  // Nothing is kept below the mark, so a limit at or under it has nothing to remove. This also
  // keeps the subtraction below from wrapping.
  if (limit <= store.lowest_kept_tick) return;
  const std::uint64_t span = limit - store.lowest_kept_tick;
  // At least 1, because the table size is divided by it.
  const std::size_t peers = std::max<std::size_t>(store.kept_peers.size(), 1);
  for (RollbackInputTable* table : {&store.inputs, &store.used_inputs}) {
    // With 600 entries and 2 peers, a span of 1 is below 300, so two erases by key replace a walk
    // over 600 entries.
    if (span < table->size() / peers) {
      for (std::uint64_t t = store.lowest_kept_tick; t < limit; ++t)
        for (std::uint64_t peer : store.kept_peers) table->erase(RollbackInputKey{peer, t});
    } else {
      std::erase_if(*table, [limit](const auto& entry) { return entry.first.tick < limit; });
    }
  }
  // Raised after both tables are done, since the loop by key starts from the old mark.
  store.lowest_kept_tick = limit;
}

// Every entry is written through here, so that `lowest_kept_tick` and
// `kept_peers` hold for the tables.
void put_rollback_entry(RollbackInputStore& store, RollbackInputTable& table, std::uint64_t peer, std::uint64_t tick,
                        NetInput input) {
  // An input may arrive for a tick below the mark. Lowering the mark lets the next purge by key
  // reach that entry; otherwise it would stay behind.
  store.lowest_kept_tick = std::min(store.lowest_kept_tick, tick);
  if (std::find(store.kept_peers.begin(), store.kept_peers.end(), peer) == store.kept_peers.end())
    store.kept_peers.push_back(peer);
  // A second write for the same peer and tick replaces the first.
  table.insert_or_assign(RollbackInputKey{peer, tick}, std::move(input));
}
}  // namespace

std::size_t RollbackInputKeyHash::operator()(const RollbackInputKey& k) const noexcept {
  // The seed enters between two rounds of mixing, so bucket order differs from one seed to the
  // next.
  return static_cast<std::size_t>(mix_rollback_key(seed ^ mix_rollback_key(k.peer * 0x9e3779b97f4a7c15ull + k.tick)));
}

bool same_net_input(const NetInput& a, const NetInput& b) {
  if (a.actions != b.actions || a.just_pressed != b.just_pressed || a.just_released != b.just_released) return false;
  // Element-wise `==` compares the numbers: NaN unequal, both zeros equal.
  if (!same_float_list(a.axes1, b.axes1) || !same_float_list(a.axes2, b.axes2)) return false;
  if (a.aim.has_value() != b.aim.has_value()) return false;
  // Both sides agree on having an aim by now, so checking one is enough before reading the two.
  return !a.aim || *a.aim == *b.aim;
}

RollbackInputStore new_rollback_input_store(std::uint64_t local_peer, std::vector<std::uint64_t> players,
                                            std::uint8_t input_delay) {
  RollbackInputStore store;
  // One draw serves both tables; the second gets a changed seed, so the two do not share a hash
  // order. The hash objects must be passed in here, as they carry the seed.
  const std::uint64_t seed = fresh_rollback_seed();
  store.inputs = RollbackInputTable(0, RollbackInputKeyHash{seed});
  store.used_inputs = RollbackInputTable(0, RollbackInputKeyHash{seed ^ 0x5bd1e995u});
  store.players = std::move(players);
  store.local_peer = local_peer;
  // Delays above 6 are cut to 6.
  store.input_delay = std::min<std::uint8_t>(input_delay, 6);
  return store;
}

std::vector<std::pair<std::uint64_t, NetInput>> start_rollback_inputs(RollbackInputStore& store) {
  std::vector<std::pair<std::uint64_t, NetInput>> out;
  // The first ticks fall inside the input delay, so the local player gets empty inputs for them. A
  // delay of 2 fills ticks 1 and 2 and returns the same pairs to the caller; a delay of 0 returns
  // an empty list.
  for (std::uint64_t t = 1; t <= store.input_delay; ++t) {
    store_rollback_input(store, store.local_peer, t, NetInput{});
    out.emplace_back(t, NetInput{});
  }
  return out;
}

void store_rollback_input(RollbackInputStore& store, std::uint64_t peer, std::uint64_t tick, NetInput input) {
  put_rollback_entry(store, store.inputs, peer, tick, std::move(input));
  // A late input for an older tick leaves the newest known tick as it is.
  auto [latest, fresh] = store.latest_tick.try_emplace(peer, tick);
  if (!fresh) latest->second = std::max(latest->second, tick);
  // The confirmed tick moves on while the next tick has an input from every player. If it is 10
  // and one player lacks 11, it stays at 10 even when 12 is complete; once 11 arrives it goes
  // straight to 12.
  const auto all_known = [&store](std::uint64_t t) {
    return std::all_of(store.players.begin(), store.players.end(),
                       [&](std::uint64_t p) { return store.inputs.contains(RollbackInputKey{p, t}); });
  };
  // An empty player list confirms nothing rather than counting for ever.
  while (!store.players.empty() && all_known(store.confirmed_tick + 1)) ++store.confirmed_tick;
  // The comparison also keeps the subtraction from going below zero.
  if (store.confirmed_tick > kRollbackInputHorizon) {
    // Once a match is long, a walk over both tables per stored input cost
    // more than the rest of the tick's bookkeeping.
    purge_rollback_tables(store, store.confirmed_tick - kRollbackInputHorizon);
  }
}

std::optional<RollbackCorrection> receive_remote_input(RollbackInputStore& store, std::uint64_t peer,
                                                       std::uint64_t tick, const NetInput& input) {
  // Far-future ticks and strangers' inputs would grow the tables without
  // bound: the purge only ever removes old ticks.
  if (tick > store.current_tick + kRollbackInputHorizon) return std::nullopt;
  if (std::find(store.players.begin(), store.players.end(), peer) == store.players.end()) return std::nullopt;
  const RollbackInputKey key{peer, tick};
  // A repeat of a known input changes nothing and ends here, so resending costs a lookup.
  if (auto known = store.inputs.find(key); known != store.inputs.end() && same_net_input(known->second, input))
    return std::nullopt;
  if (tick <= store.current_tick) {
    if (auto used = store.used_inputs.find(key); used != store.used_inputs.end()) {
      // Compared before storing, because storing may purge `used_inputs` and leave `used` pointing
      // at an erased entry.
      const bool same = same_net_input(used->second, input);
      store_rollback_input(store, peer, tick, input);
      if (same) return std::nullopt;
      ++store.corrections;
      // Counts the ticks to run again, both ends included: at current tick 100, a correction for
      // tick 97 gives 4.
      const auto distance = static_cast<std::uint32_t>(store.current_tick - tick + 1);
      store.last_correction_distance = distance;
      store.deepest_correction_distance = std::max(store.deepest_correction_distance, distance);
      return RollbackCorrection{tick, distance};
    }
  }
  // Reached when the simulation has not used an input for this tick yet, so there is nothing to
  // correct.
  store_rollback_input(store, peer, tick, input);
  return std::nullopt;
}

NetInput predict_rollback_input(const RollbackInputStore& store, std::uint64_t peer, std::uint64_t tick) {
  const auto latest = store.latest_tick.find(peer);
  if (latest == store.latest_tick.end() || store.inputs.empty()) return {};
  // Starts at the tick before the wanted one, or at the newest known one if that is earlier: for
  // tick 10 with inputs up to 7 it starts at 7. Tick 0 must not wrap to the largest value.
  std::uint64_t t = std::min(tick == 0 ? 0 : tick - 1, latest->second);
  for (std::uint32_t probes = 0; probes < kRollbackInputHorizon; ++probes) {
    if (auto it = store.inputs.find(RollbackInputKey{peer, t}); it != store.inputs.end()) {
      NetInput out = it->second;
      // Held actions and axes carry on, but a press or release belongs to one tick and would fire
      // again if repeated.
      out.just_pressed = 0;
      out.just_released = 0;
      return out;
    }
    // Stops before the unsigned tick wraps below zero.
    if (t == 0) break;
    --t;
  }
  return {};
}

std::vector<RollbackInputRecord> rollback_input_window(RollbackInputStore& store, std::uint64_t tick) {
  std::vector<RollbackInputRecord> out;
  out.reserve(store.players.size());
  bool predicted = false;
  for (std::uint64_t player : store.players) {
    RollbackInputRecord record{{}, player, false};
    if (auto it = store.inputs.find(RollbackInputKey{player, tick}); it != store.inputs.end()) {
      record.input = it->second;
      record.confirmed = true;
    } else {
      record.input = predict_rollback_input(store, player, tick);
      predicted = true;
    }
    // Confirmed inputs are noted as well as guesses, so receive_remote_input can later compare
    // against whatever the tick ran with.
    put_rollback_entry(store, store.used_inputs, player, tick, record.input);
    out.push_back(std::move(record));
  }
  // Running an old tick again must not move the current tick back. The counters below do count
  // such repeats.
  store.current_tick = std::max(store.current_tick, tick);
  ++store.simulated_ticks;
  if (predicted) ++store.predicted_ticks;
  return out;
}

std::vector<RollbackInputRecord> rollback_inputs_for_tick(const RollbackInputStore& store, std::uint64_t tick) {
  std::vector<RollbackInputRecord> out;
  out.reserve(store.players.size());
  // Prefers the known input, then the one the simulation ran with, then a fresh guess. Unlike
  // rollback_input_window this leaves the store and its counters unchanged.
  for (std::uint64_t player : store.players) {
    const RollbackInputKey key{player, tick};
    if (auto it = store.inputs.find(key); it != store.inputs.end())
      out.push_back({it->second, player, true});
    else if (auto used = store.used_inputs.find(key); used != store.used_inputs.end())
      out.push_back({used->second, player, false});
    else
      out.push_back({predict_rollback_input(store, player, tick), player, false});
  }
  return out;
}

void confirm_rollback_inputs(RollbackInputStore& store, std::uint64_t tick,
                             const std::vector<RollbackInputRecord>& inputs) {
  // Overwrites what the tick is noted to have run with. Later arrivals are compared with these
  // inputs, while the known inputs and the confirmed tick stay as they are.
  for (const RollbackInputRecord& record : inputs)
    put_rollback_entry(store, store.used_inputs, record.peer, tick, record.input);
}

}  // namespace vexmora_net
