#pragma once
// The game UI in the frame: the fonts the project and its elements name, the
// UI layers gathered from the world with copies of their element trees, each
// laid out at its own scale and turned into a draw list, then drawn by the
// game-UI pass. World layers are panels in the scene, drawn right after the
// main view; screen layers, the scripts' overlay and the captions are drawn
// over the finished frame. Nothing is kept between frames but fonts,
// textures and the renderer's backdrop flag.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_ui/draw_list.hpp"
#include "vexmora_ui/queries.hpp"
#include "vexmora_ui/text_lines.hpp"
#include "vexmora_ui/tree.hpp"
#include "ui/ui_state.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_editor::app {
class Editor;
}
namespace vexmora_editor::frame {
struct MainCamera;
}

namespace vexmora_editor::ui {

/// One gathered layer: its settings, its node and its element trees.
struct UiLayerTrees {
  vexmora_ui::UiLayer settings;
  vexmora_core::ecs::Entity layer;
  std::vector<vexmora_ui::UiNode> roots;
};

/// One layer's draw list with its scale in pixels per design unit.
struct UiScaledList {
  vexmora_ui::UiDrawList list;
  float scale = 1.0f;
};

/// A world layer ready to draw: its list (scale 1), where its top-left corner
/// stands, one design unit along its x and y (down), and its size.
struct UiWorldPanel {
  UiScaledList draw;
  vexmora_core::math::DVec3 origin{};
  std::array<float, 3> right{};
  std::array<float, 3> down{};
  float width = 0.0f;
  float height = 0.0f;
};

// ---- measures and lookups ------------------------------------------------------

/// The height of one line of a font at `size`: its ascent-to-descent box
/// scaled to the size, or the size itself when the font has no line metrics.
float ui_line_box(const vexmora_render::UiFont& font, float size);

/// The laid-out size of a text record in the renderer's fonts: the widest line
/// and the height of the kept lines, broken by words at `wrap_width` when
/// `wrap` is set. With `kept`, a long text's size is remembered there and
/// reused while the text and its settings stay the same.
std::array<float, 2> measure_ui_spec(const vexmora_render::UiRenderer& ui, const vexmora_ui::TextSpec& spec,
                                     bool wrap, float wrap_width, vexmora_ui::TextBlockSizes* kept = nullptr);

/// The width of `text` on one line in the scratch text record's font and size; the
/// scratch record takes the text.
float measure_ui_text(const vexmora_render::UiRenderer& ui, vexmora_ui::TextSpec& scratch, std::string_view text);

/// The texture's size in texels, or none for an id outside the table.
std::optional<std::array<float, 2>> ui_texture_size(std::span<const vexmora_render::TextureEntry> textures,
                                                     std::uint32_t id);

/// The live entity at an index, or none when the slot is free.
std::optional<vexmora_core::ecs::Entity> entity_if_alive(const vexmora_core::ecs::World& world, std::uint32_t index);

/// (shader slot, parameter slot) of an element's custom shader, or none
/// while the shader is not installed or the element has no values.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ui_module_slot(const UiState& state, std::string_view shader,
                                                                      std::uint32_t key);

// ---- scale and placement --------------------------------------------------------

/// Pixels per design unit of a screen layer on a W x H target.
float screen_ui_scale(const vexmora_ui::UiLayer& layer, std::uint32_t width, std::uint32_t height);

/// A world panel's size in design units at the view's aspect ratio.
std::array<float, 2> world_panel_size(const vexmora_ui::UiLayer& layer, float aspect);

/// One design unit along a world panel's x (its node's local +X) and y (its
/// local -Y), for the node's world rotation.
std::pair<std::array<float, 3>, std::array<float, 3>> world_panel_axes(const vexmora_core::math::Quat& rotation,
                                                                       float canvas_scale);

/// Where a world layer's panel stands this frame: its node's world position
/// as the top-left corner, with the axes above for its rotation.
struct UiPanelPlane {
  vexmora_core::math::DVec3 origin{};
  std::array<float, 3> right{};
  std::array<float, 3> down{};
};
UiPanelPlane world_panel_plane(const vexmora_core::ecs::World& world, const UiLayerTrees& layer);

// ---- the frame's steps ----------------------------------------------------------

/// Loads one font by asset reference, once per run: a reference that failed
/// is not read again.
void load_ui_font(app::Editor& editor, std::string_view reference);

/// Loads the project's font (and makes it the default), every font an
/// element names and every font a script text names; first hands the
/// renderer's queued font lines to the console.
void ensure_ui_fonts(app::Editor& editor);

/// The enabled layers whose space passes the filter (none: both), each with
/// its element trees, sorted by `z` (stable). `live` receives every node
/// with a transform. Layers without elements are left out.
std::vector<UiLayerTrees> gather_ui_layers(const vexmora_core::ecs::World& world,
                                           std::optional<vexmora_ui::UiSpace> space, vexmora_ui::EntityMap& live);

/// Applies the player's text scale to one layer's trees.
void prepare_ui_trees(app::Editor& editor, std::vector<vexmora_ui::UiNode>& roots);

/// Gathers and prepares.
std::vector<UiLayerTrees> collect_ui_layers(app::Editor& editor, std::optional<vexmora_ui::UiSpace> space,
                                            vexmora_ui::EntityMap& live);

/// A laid-out layer's draw list at `scale` over an area of width x height
/// design units; the names of the images it shows join `images`.
vexmora_ui::UiDrawList build_layer_draw_list(app::Editor& editor, const vexmora_ui::EntityMap& live,
                                             const UiLayerTrees& layer, float width, float height,
                                             std::vector<std::string>& images);

/// The screen step's draw lists for a W x H target, in drawing order:
/// layers by `z`, then the scripts' overlay, then the captions. Empty when
/// nothing is to be drawn or no UI renderer exists.
std::vector<UiScaledList> build_screen_ui_lists(app::Editor& editor, std::uint32_t width, std::uint32_t height);

/// The world layers as panels for a view of the given aspect ratio.
std::vector<UiWorldPanel> build_world_ui_panels(app::Editor& editor, float aspect);

/// Draws the world layers into the scene's colour target, tested against its
/// depth; false when there was nothing to draw.
bool draw_world_ui(app::Editor& editor, const vx_gpu::TextureView& color, const vx_gpu::TextureView& depth,
                   const frame::MainCamera& camera, float aspect);

/// Draws the screen layers, the overlay and the captions over `target`.
/// With `capture_backdrop` the target is first copied for custom shaders to
/// sample.
void draw_screen_ui(app::Editor& editor, const vx_gpu::TextureView& target, std::uint32_t width,
                    std::uint32_t height, bool capture_backdrop);

}  // namespace vexmora_editor::ui
