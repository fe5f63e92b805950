#pragma once
// A UI layer's draw list becomes the instances and batches the game-UI pass
// draws: shapes and images first (fitted, nine-sliced, shadows grown by
// their feather), then the text runs' glyphs, all in one instance list cut
// into runs of equal texture, shader and blend mode.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_render/ui.hpp"
#include "vexmora_ui/draw_list.hpp"
#include "vexmora_ui/fn_ref.hpp"

namespace vexmora_render {

/// Image name → texture id.
using UiTextureLookup = vexmora_ui::FnRef<std::optional<std::uint32_t>(std::string_view)>;
/// Texture id → size in texels.
using UiTextureSizeLookup = vexmora_ui::FnRef<std::optional<std::array<float, 2>>(std::uint32_t)>;
/// (shader name, element key) → (shader slot, parameter slot).
using UiShaderLookup =
    vexmora_ui::FnRef<std::optional<std::pair<std::uint32_t, std::uint32_t>>(std::string_view, std::uint32_t)>;

/// What an instance is batched by.
struct UiBatchKey {
  bool custom = false;
  std::uint32_t shader_slot = 0;
  std::uint32_t param_slot = 0;
  std::uint32_t texture_kind = kUiTextureWhite;
  std::uint32_t texture_id = 0;
  std::uint8_t blend = 0;
};

/// Lets go of the lines of long texts that no run drew for a second of
/// frames; `begin_ui_frame` calls it.
void forget_stale_ui_text_layouts(UiRenderer& ui);

/// Appends the instance, extending the last batch when it has the same key
/// and ends right here, else opening a new one.
void push_ui_instance(std::vector<UiInstance>& instances, std::vector<UiBatch>& batches, const UiInstance& instance,
                      const UiBatchKey& key);

/// One call per layer and frame: the atlas upkeep, then the items, then the
/// text runs, appended to both lists. `origin` is in pixels, `scale` pixels
/// per design unit.
/// `visible` (x, y, width, height in the target's pixels), when given, is
/// all of the target the pass draws: a glyph wholly outside it (or outside
/// its run's clip) gets no instance, so a long text costs what shows of it.
void build_ui_instances(UiRenderer& ui, const Gpu& gpu, const vexmora_ui::UiDrawList& list,
                        std::array<float, 2> origin, float scale, UiTextureLookup texture_lookup,
                        UiTextureSizeLookup texture_size, UiShaderLookup shader_lookup,
                        std::vector<UiInstance>& instances, std::vector<UiBatch>& batches,
                        std::optional<std::array<float, 4>> visible = std::nullopt);

/// The text runs alone (the second half of `build_ui_instances`).
void layout_ui_text_runs(UiRenderer& ui, const Gpu& gpu, const vexmora_ui::UiDrawList& list,
                         std::array<float, 2> origin, float scale, std::vector<UiInstance>& instances,
                         std::vector<UiBatch>& batches, std::optional<std::array<float, 4>> visible = std::nullopt);

}  // namespace vexmora_render
