// Where 2D nodes are drawn relative to where they are: parallax layers that
// follow the camera partly, and the depth that stacks sprites by sorting
// layer and order, or by their height on screen in a Y-sorted layer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_scene/layer_lists.hpp"
#include "view_prep_steps.hpp"
#include "view_prep_util.hpp"

namespace vexmora_render {

namespace m = vexmora_core::matter;

namespace view_prep {

void parallax_offsets(const World& world, ViewState& view) {
  const auto* parallax = world.column<m::Parallax>();
  if (!parallax) return;
  for (const auto& entry : parallax->dense()) {
    const m::Parallax& f = entry.value;
    if (f.x == 1.0f && f.y == 1.0f) continue;
    RenderOffset& offset = view.offsets[entry.entity.to_bits()];
    offset.x += (1.0 - double(f.x)) * view.camera_position.x;
    offset.y += (1.0 - double(f.y)) * view.camera_position.y;
  }
}

void sort_2d(const World& world, const MatterKinds& kinds, ViewState& view) {
  view.buckets.assign(view.sorting_layers.size() + 1, {});
  const vexmora_core::ecs::HierarchyView tree(world);
  const std::size_t last_rank = view.sorting_layers.size();
  // Every node is gathered first with its rank, so each bucket is sized once
  // rather than grown a push at a time; the order within a bucket is the
  // order of the gathering, as before.
  struct Placed {
    std::uint32_t rank;
    SortingEntry entry;
  };
  std::vector<Placed> gathered;
  const auto place = [&](Entity e, std::uint32_t rank, std::int32_t order, std::uint8_t mode) {
    const auto t = tree.world_transform(e.index);
    gathered.push_back(Placed{static_cast<std::uint32_t>(std::min<std::size_t>(rank, last_rank)),
                              SortingEntry{e, t.position.y, t.position.x, order, mode}});
  };
  const auto* sorting = world.column<m::Sorting>();
  gathered.reserve((sorting ? sorting->size() : 0) + kinds.sprites.size());
  if (sorting) {
    // A scene names few layers over many nodes: the last few names looked up
    // are kept with their rank.
    struct Known {
      const std::string* name;
      std::uint32_t rank;
    };
    std::array<Known, 4> known{};
    std::size_t known_count = 0, next_known = 0;
    const auto rank_of = [&](const std::string& layer) {
      for (std::size_t k = 0; k < known_count; ++k)
        if (*known[k].name == layer) return known[k].rank;
      const std::uint32_t rank = vexmora_scene::sorting_layer_index(view.sorting_layers, layer);
      known[next_known] = Known{&layer, rank};
      next_known = (next_known + 1) % known.size();
      known_count = std::min(known_count + 1, known.size());
      return rank;
    };
    for (const auto& entry : sorting->dense()) {
      if (!tree.is_visible(entry.entity.index)) continue;
      const m::Sorting& s = entry.value;
      place(entry.entity, rank_of(s.layer), s.order, s.y_sort ? 1 : 0);
    }
  }
  if (const auto* matter = world.column<m::Matter>()) {
    for (const std::uint32_t pos : kinds.sprites) {
      const auto& entry = matter->dense()[pos];
      if (sorting && sorting->value_of(entry.entity.index)) continue;
      if (!tree.is_visible(entry.entity.index)) continue;
      place(entry.entity, 0, 0, 0);
    }
  }
  std::vector<std::uint32_t> per_rank(view.buckets.size(), 0);
  for (const Placed& p : gathered) ++per_rank[p.rank];
  for (std::size_t rank = 0; rank < view.buckets.size(); ++rank) view.buckets[rank].reserve(per_rank[rank]);
  for (const Placed& p : gathered) view.buckets[p.rank].push_back(p.entry);

  std::size_t placed = 0;
  for (const auto& bucket : view.buckets) placed += bucket.size();
  view.offsets.reserve(view.offsets.size() + placed);
  for (std::size_t rank = 0; rank < view.buckets.size(); ++rank) {
    auto& bucket = view.buckets[rank];
    if (bucket.empty()) continue;
    const double base = double(rank) * kSortLayerStep;
    const bool y_sorted =
        bucket.size() > 1 && std::any_of(bucket.begin(), bucket.end(), [](const SortingEntry& e) { return e.mode != 0; });
    if (y_sorted) {
      // The entity index settles every tie and no entity is in a bucket
      // twice, so the order is total and an unstable sort gives the same.
      std::sort(bucket.begin(), bucket.end(), [](const SortingEntry& a, const SortingEntry& b) {
        if (a.order != b.order) return a.order < b.order;
        if (const auto c = std::strong_order(b.y, a.y); c != 0) return c < 0;
        if (const auto c = std::strong_order(a.x, b.x); c != 0) return c < 0;
        return a.entity.index < b.entity.index;
      });
      const double last = double(bucket.size() - 1);
      for (std::size_t i = 0; i < bucket.size(); ++i)
        view.offsets[bucket[i].entity.to_bits()].z += base + (double(i) / last - 0.5) * kSortYSpread;
    } else {
      for (const SortingEntry& e : bucket)
        view.offsets[e.entity.to_bits()].z += base + double(std::clamp(e.order, -32, 31)) * kSortOrderStep;
    }
  }
}

}  // namespace view_prep
}  // namespace vexmora_render
