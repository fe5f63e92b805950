/*
 * Makes decal stores, stamping each with a distinct epoch from a process-wide atomic counter that
 * starts at 1 and is never reset.
 */
#include "vexmora_script/decal_store.hpp"

#include <atomic>

namespace vexmora_script {

std::uint64_t next_decal_store_epoch() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

DecalStore fresh_decal_store(std::size_t max_decals) {
  DecalStore store;
  store.epoch = next_decal_store_epoch();
  store.max_decals = max_decals;
  return store;
}

}  // namespace vexmora_script
