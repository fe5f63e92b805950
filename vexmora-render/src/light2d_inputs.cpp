// What the 2D lighting pass of a view needs from the scene: its light
// record, the sorting ranks reached, and the map of surfaces it lights.
#include <algorithm>
#include <cmath>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/layer_lists.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_render {

namespace {
namespace lm = vexmora_core::matter;

// Shadow2D modes; Lighting2D's mode that keeps a node out of the 2D pass.
constexpr std::uint8_t kLight2dShadowOn = 1;
// Compared with the mode in Lighting2D below; a node without that component stays in the pass.
constexpr std::uint8_t kLight2dModeThreeD = 2;

bool light2d_ambient_white(const std::array<float, 3>& a) {
  // A NaN compares unequal, so it counts as not white.
  return a[0] == 1.0f && a[1] == 1.0f && a[2] == 1.0f;
}
}  // namespace

Light2dInputs light2d_inputs(const World& world, const ViewState& view) {
  Light2dInputs out;
  Lights& l = out.lights;
  const PointLightBlock& block = view.lights_2d;
  // Clamped to the size of the fixed arrays, because the loop that gathers the masks indexes them
  // up to this count.
  const std::uint32_t kept = std::min<std::uint32_t>(block.count, kLight2dMaxLights);
  l.count = vexmora_core::math::Vec4(static_cast<float>(kept), 0.0f, 0.0f, 0.0f);
  const auto& a = view.light.ambient_2d;
  l.ambient = vexmora_core::math::Vec4(a[0], a[1], a[2], 0.0f);
  l.inv_view_proj = glm::inverse(view.view_proj);
  l.view_proj = vexmora_core::math::Mat4(0.0f);
  l.viewport = vexmora_core::math::Vec4(1.0f, 1.0f, 0.0f, 0.0f);
  // Every slot is copied, including those past the kept count, so readers must go by count.x to
  // know which ones are live.
  for (std::size_t i = 0; i < kLight2dMaxLights; ++i) {
    l.pos[i] = block.pos[i];
    l.color[i] = block.color[i];
    l.falloff[i] = block.falloff[i];
    l.mask[i] = block.mask[i];
  }

  // An ambient other than white changes every surface, so all ranks are reached even with no light
  // at all.
  if (!light2d_ambient_white(a)) {
    out.reach = ~std::uint64_t{0};
  } else {
    // The two mask words join into one set of 64 ranks, word 0 for ranks 0 to 31 and word 1 for 32
    // to 63. A mask of {4, 1} adds ranks 2 and 32.
    for (std::uint32_t i = 0; i < kept; ++i)
      out.reach |= std::uint64_t{l.mask[i][0]} | (std::uint64_t{l.mask[i][1]} << 32);
  }
  // With nothing reached, receivers stays unset, which differs from the present but empty map
  // returned when no node qualifies.
  if (out.reach == 0) return out;

  auto& receivers = out.receivers.emplace();
  const auto* matter = world.column<lm::Matter>();
  if (!matter) return out;
  for (const auto& entry : matter->dense()) {
    const lm::Matter& node = entry.value;
    const bool tilemap = node.as<lm::Matter::Tilemap>() != nullptr;
    if (!tilemap && !node.as<lm::Matter::SpriteBatch>() && !node.as<lm::Matter::Sprite>()) continue;
    const std::uint32_t index = entry.entity.index;
    if (const auto* lighting = world.get<lm::Lighting2D>(index); lighting && lighting->mode == kLight2dModeThreeD)
      continue;
    const auto* sorting = world.get<lm::Sorting>(index);
    const std::uint32_t rank = sorting ? vexmora_scene::sorting_layer_index(view.sorting_layers, sorting->layer) : 0;
    // The bound has to be tested before the shift, since shifting a 64-bit value by 64 or more is
    // undefined.
    if (rank > kLight2dMaxRank || ((out.reach >> rank) & 1u) == 0) continue;
    bool casts = false;
    // A nonzero shadow mode decides by itself. With mode 0 or no Shadow2D, a tilemap casts if it
    // is also Collidable, and a sprite or batch does not.
    if (const auto* shadow = world.get<lm::Shadow2D>(index); shadow && shadow->mode != 0)
      casts = shadow->mode == kLight2dShadowOn;
    else
      casts = tilemap && world.get<lm::Collidable>(index) != nullptr;
    receivers[entry.entity.to_bits()] = Receiver{rank, casts};
  }
  return out;
}

}  // namespace vexmora_render
