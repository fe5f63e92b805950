// Keeping the host's snapshot in step with the World before script code runs.
#include <chrono>

#include <vexmora_core/profile.hpp>

#include "vexmora_script/host.hpp"

namespace vexmora_script {

namespace {

constexpr std::string_view kReplacedCause = "the scene was replaced, or a whole component column was rewritten";

// Transforms are not journaled, so a Transform attached to or removed from an
// entity that stays alive shows only here: the column and the node table
// must hold the same entities.
std::optional<std::string> transform_membership_cause(const NodeSnapshot& snap, const World& world) {
  const auto* col = world.column<Transform>();
  const std::size_t n = col ? col->size() : 0;
  if (col)
    for (const auto& entry : col->dense()) {
      auto it = snap.node_entities.find(entry.entity.index);
      if (it == snap.node_entities.end() || it->second.generation != entry.entity.generation)
        return "a Transform was attached or removed (" + node_label(snap, world, entry.entity.index) + ")";
    }
  if (snap.node_entities.size() != n)
    for (const auto& [index, entity] : snap.node_entities)
      if (!col || !col->find(index))
        return "a Transform was attached or removed (" + node_label(snap, world, index) + ")";
  return std::nullopt;
}

}  // namespace

void check_scene_resync(ScriptHost& host, const World& world) {
  bool timing = false;
  if (host.profiler) timing = host.profiler->borrow_mut()->enabled;
  const auto started = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};

  std::optional<std::string> cause;
  {
    auto snap = host.snapshot->borrow_mut();
    const vexmora_core::ecs::JournalRead read = snap->journal.read(world);
    std::uint32_t patched = 0;
    // Every change to the World's transforms or membership counts in its
    // change counter, so a World with no journal entries and the same count
    // as at the last sync still equals the snapshot: only what the host
    // changed and did not write back is taken back from the World. Hooks run
    // one node at a time would otherwise re-read every node per call.
    const bool in_step = !read.rebuild && read.entries.empty() && snap->synced_world_id == world.world_id() &&
                         snap->synced_world_changes == world.changes();
    if (in_step) {
      if (!snap->dirty_transforms.empty()) {
        if (const auto* col = world.column<Transform>())
          for (const std::uint32_t index : snap->dirty_transforms)
            if (const Transform* t = col->value_of(index)) snap->node_transforms[index] = *t;
        snap->dirty_transforms.clear();
      }
      patched = std::exchange(snap->refreshed, 0);
      host.stats.snapshot_refreshed += patched;
      if (host.profiler) host.profiler->borrow_mut()->mirror_refreshed += patched;
    } else if (read.rebuild) {
      cause = snap->nodes.empty() ? std::string("first sync") : std::string(kReplacedCause);
      snap->refreshed = 0;
    } else {
      cause = sync_node_structure(*snap, world, read.entries);
      patched = std::exchange(snap->refreshed, 0);
      if (!cause) cause = transform_membership_cause(*snap, world);
    }
    if (in_step) {
      // Nothing more to do.
    } else if (!cause) {
      if (const auto* col = world.column<Transform>())
        for (const auto& entry : col->dense()) snap->node_transforms[entry.entity.index] = entry.value;
      snap->dirty_transforms.clear();
      host.stats.snapshot_refreshed += patched;
      if (host.profiler) host.profiler->borrow_mut()->mirror_refreshed += patched;
    } else {
      snap->rebuild_generation += 1;
      rebuild_node_snapshot(*snap, world);
      host.stats.snapshot_rebuilds += 1;
      host.stats.last_rebuild_cause = *cause;
      if (host.profiler) {
        auto p = host.profiler->borrow_mut();
        p->mirror_rebuilds += 1;
        p->mirror_cause = *cause;
      }
    }
    snap->synced_world_id = world.world_id();
    snap->synced_world_changes = world.changes();
  }
  if (timing)
    host.profiler->borrow_mut()->profile_add(vexmora_core::profile::ProfileCategory::Mirror,
                                             vexmora_core::profile::elapsed_ms(started));
}

}  // namespace vexmora_script
