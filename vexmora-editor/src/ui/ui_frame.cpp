/*
 * Turns the world's UI layers into draw lists and hands them to the game-UI renderer, either over
 * the finished screen or as panels in the scene. Both ways load fonts first, since layout measures
 * text with them, then gather and style copies of the element trees, lay each layer out in its own
 * design units and build its list. Images are loaded after the lists, which name them, and before
 * the lists become instances. The gathering, scale, panel plane and text measure also serve the
 * pointer routing in ui_nav.cpp, so changing one moves both the picture and what the pointer
 * reaches.
 */
#include "ui/ui_frame.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/main_view.hpp"
#include "project/asset_refs.hpp"
#include "project/textures.hpp"
#include "ui/overlay.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/ui_instances.hpp"
#include "vexmora_render/ui_text.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/text_lines.hpp"

namespace vexmora_editor::ui {

namespace vr = vexmora_render;
namespace ecs = vexmora_core::ecs;

// ---- measures and lookups ------------------------------------------------------

float ui_line_box(const vr::UiFont& font, float size) {
  // Without line metrics the size itself stands in for the box. Otherwise the descent is
  // subtracted, so a negative one adds height: 1000 units per em, ascent 800 and descent -200 at
  // size 20 give a factor of 0.02 and a box of 16 + 4 = 20.
  if (!font.has_line_metrics) return size;
  const float s = size / font.units_per_em;
  return font.ascent * s - s * font.descent;
}

// The closure settles which font serves the spec, and the line box is taken from that same font,
// so widths and heights agree. With `kept` null the text is laid out afresh on each call; drawing
// and pointer routing both pass the editor's shared store.
std::array<float, 2> measure_ui_spec(const vr::UiRenderer& ui, const vexmora_ui::TextSpec& spec, bool wrap,
                                     float wrap_width, vexmora_ui::TextBlockSizes* kept) {
  const float size = spec.size;
  const vr::TextMeasureClosure measure = vr::measure_text_closure(ui, spec.font, size);
  const std::size_t font = measure.font;
  auto width = [&](std::string_view run) { return measure(run).first; };
  const float line_box = ui_line_box(ui.fonts[font], size);
  if (kept == nullptr) return vexmora_ui::layout_text_lines(spec, wrap ? 1 : 0, wrap_width, width, line_box);
  // The measure is the font's at the size: together they name it.
  const std::uint64_t measure_id = std::uint64_t{font} << 32 | std::bit_cast<std::uint32_t>(size);
  // The font index fills the upper 32 bits and the bit pattern of the size the lower 32, so font 3
  // at size 16.0 has 3 above and 0x41800000 below. Sizes that differ in a single bit get different
  // ids.
  return kept->layout(spec, wrap ? 1 : 0, wrap_width, width, line_box, measure_id);
}

// Overwrites the scratch text and keeps its other settings, so a caller can measure many strings
// with one record. Nothing is remembered here: the strings are short-lived pieces, such as the
// prefixes tried while a caret is placed.
float measure_ui_text(const vr::UiRenderer& ui, vexmora_ui::TextSpec& scratch, std::string_view text) {
  scratch.text.assign(text);
  return measure_ui_spec(ui, scratch, false, 0.0f)[0];
}

std::optional<std::array<float, 2>> ui_texture_size(std::span<const vr::TextureEntry> textures, std::uint32_t id) {
  // Ids start at 0, so an id equal to the table's size is already outside it.
  if (id >= textures.size()) return std::nullopt;
  return std::array<float, 2>{static_cast<float>(textures[id].width), static_cast<float>(textures[id].height)};
}

std::optional<ecs::Entity> entity_if_alive(const ecs::World& world, std::uint32_t index) {
  const auto alive = world.alive();
  const auto generations = world.generations();
  // Both tables are checked for length before they are read, so an index from an old event or a
  // removed entity gives none instead of a read past the end. The handle carries the slot's
  // present generation: an index whose slot was reused names the new entity.
  if (index >= alive.size() || alive[index] != 1 || index >= generations.size()) return std::nullopt;
  return ecs::Entity{index, generations[index]};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ui_module_slot(const UiState& state, std::string_view shader,
                                                                      std::uint32_t key) {
  // The shader is found by its name and the values by the element's key, in two separate tables.
  // Both must be there; a shader slot without parameters counts as none.
  const auto module = state.shader_slots.find(shader);
  if (module == state.shader_slots.end()) return std::nullopt;
  const auto params = state.param_slots.find(key);
  if (params == state.param_slots.end()) return std::nullopt;
  return std::pair{module->second, params->second};
}

// ---- scale and placement --------------------------------------------------------

float screen_ui_scale(const vexmora_ui::UiLayer& layer, std::uint32_t width, std::uint32_t height) {
  // A target side of 0 counts as 1 pixel and the design sizes are held to at least 1, so neither
  // ratio divides by zero and neither is zero itself, which the logarithms in the blend need.
  const float w = static_cast<float>(std::max(width, 1u)), h = static_cast<float>(std::max(height, 1u));
  const float sh = h / std::max(layer.design_height, 1.0f);
  const float sw = w / std::max(layer.reference_width, 1.0f);
  float s = sh;
  switch (layer.scale_mode) {
    case vexmora_ui::UiScaleMode::MatchHeight: s = sh; break;
    case vexmora_ui::UiScaleMode::MatchWidth: s = sw; break;
    case vexmora_ui::UiScaleMode::Blend: {
      const float t = std::clamp(layer.match_wh, 0.0f, 1.0f);
      // The blend is done on logarithms, which makes it a geometric mean: with sh = 1, sw = 4 and
      // t = 0.5 the scale is 2, not 2.5. A t of 1 follows the height alone, a t of 0 the width
      // alone.
      s = std::exp(t * std::log(sh) + (1.0f - t) * std::log(sw));
      break;
    }
    // A ratio that is not a number (a broken width or height) is passed
    // over for the other one.
    case vexmora_ui::UiScaleMode::Expand: s = std::fmin(sw, sh); break;
    case vexmora_ui::UiScaleMode::Shrink: s = std::fmax(sw, sh); break;
    case vexmora_ui::UiScaleMode::ConstantPixels: s = 1.0f; break;
  }
  // Callers divide the target size by this result, so it has to be finite and above zero. The
  // negated comparison keeps zero and negative values out, and anything unusable becomes 0.01.
  if (!std::isfinite(s) || !(s > 0.0f)) s = 0.01f;
  // Whole-number scales keep pixels even: 2.7 becomes 2. Scales below 1 stay as they are, since
  // rounding them down would give 0.
  if (layer.pixel_scale && s >= 1.0f) s = std::floor(s);
  return s;
}

std::array<float, 2> world_panel_size(const vexmora_ui::UiLayer& layer, float aspect) {
  // The height is the layer's own and the width follows from the view: a design height of 1080 at
  // an aspect of 16:9 gives a panel of about 1920 by 1080 units.
  const float h = std::max(layer.design_height, 1.0f);
  // A NaN aspect would make the panel NaN wide; it counts as the narrowest.
  const float a = std::isfinite(aspect) ? std::max(aspect, 0.1f) : 0.1f;
  return {a * h, h};
}

std::pair<std::array<float, 3>, std::array<float, 3>> world_panel_axes(const vexmora_core::math::Quat& rotation,
                                                                       float canvas_scale) {
  // A scale of zero or below becomes 0.0001, so both axes keep a length and the panel keeps an
  // area. With no rotation and a scale of 0.01, right is (0.01, 0, 0) and down is (0, -0.01, 0):
  // 100 design units span one world unit.
  const double c = std::max(canvas_scale, 0.0001f);
  const vexmora_core::math::DVec3 r = ecs::rotate(rotation, {1.0, 0.0, 0.0});
  const vexmora_core::math::DVec3 d = ecs::rotate(rotation, {0.0, -1.0, 0.0});
  return {{static_cast<float>(r.x * c), static_cast<float>(r.y * c), static_cast<float>(r.z * c)},
          {static_cast<float>(d.x * c), static_cast<float>(d.y * c), static_cast<float>(d.z * c)}};
}

// Both the drawing and the pointer's ray test take the panel from here. A second way of computing
// it elsewhere could let clicks land beside what is shown.
UiPanelPlane world_panel_plane(const ecs::World& world, const UiLayerTrees& layer) {
  const ecs::Transform pose = ecs::world_transform(world, layer.layer.index);
  UiPanelPlane plane;
  plane.origin = pose.position;
  std::tie(plane.right, plane.down) = world_panel_axes(pose.rotation, layer.settings.canvas_scale);
  return plane;
}

// ---- fonts ------------------------------------------------------------------------

namespace {

// A font read is kept whole and parsed from that copy.
constexpr std::uint64_t kFontCopies = 2;

// The font file's bytes, weighed against the fonts' part of the budget
// before they are kept; none when it does not read, and none with the
// refusal in `refused` when the part or its share cannot hold them.
std::vector<std::uint8_t> read_font_bytes(const std::filesystem::path& path, vexmora_core::PartHold& held,
                                          std::string& refused) {
  // Through the file door: a regular font file beneath the project.
  auto bytes = vexmora_core::door::read_file(path, std::size_t{256} << 20);
  // An unreadable file leaves `refused` empty, which tells the caller this was no budget refusal;
  // load_ui_font then goes on and registers with empty bytes.
  if (!bytes) return {};
  // Counts the file twice, for the kept copy and the parsed one: a 10 MB font asks for 20 MB of
  // the fonts' part, and the refusal message names that doubled figure.
  const std::uint64_t weight = std::uint64_t{bytes->size()} * kFontCopies;
  if (!held.grow(weight)) {
    refused = vexmora_core::part_refusal(held, vexmora_core::BudgetPart::Fonts, weight,
                                         "its " + std::to_string(weight >> 20) + " MB");
    return {};
  }
  return {bytes->begin(), bytes->end()};
}

}  // namespace

void load_ui_font(app::Editor& e, std::string_view reference) {
  if (reference.empty()) return;
  const std::filesystem::path path = project::resolve_asset_reference(e.project.dir, reference);
  // Leaves before the name is recorded, so a font asked for while there is no renderer is still
  // tried once one exists.
  if (!e.window.ui) return;
  vr::UiRenderer& ui = *e.window.ui;
  // Tried once per run, whether it loaded or not.
  if (ui.font_names.find(reference) != ui.font_names.end()) return;
  // No look at the name first: the door refuses what is no regular file.
  vexmora_core::PartHold held = e.project.budget.part_hold(vexmora_core::BudgetPart::Fonts);
  std::string refused;
  std::vector<std::uint8_t> bytes = read_font_bytes(path, held, refused);
  if (!refused.empty()) {
    app::console_log(e.app.console, app::Level::Warning,
                     "ui font '" + std::string(reference) + "': " + refused + " \u2014 using the fallback");
    // The refused name is recorded as not loaded. The lookup above then stops later calls, which
    // would otherwise read the file and print this warning on every frame.
    ui.font_names.emplace(std::string(reference), std::pair{false, std::size_t{0}});
    return;
  }
  // The hold is stored before the parse, so the budget charge outlives this call whether or not
  // the font code accepts the bytes. Left as a local it would end with the function.
  e.ui.fonts.push_back(std::move(held));
  // The font code reports a file that does not parse as a log record: the
  // player shows it in its console. Records other code writes meanwhile go
  // on to the sink that was there.
  namespace log = vexmora_core::log;
  auto records = std::make_shared<std::vector<log::Message>>();
  // A pointer to a pointer, because the new sink is built before set_sink has returned the
  // previous one. The lambda keeps the outer pointer and sees the previous sink as soon as it is
  // assigned.
  auto outer = std::make_shared<std::shared_ptr<log::Sink>>();
  *outer = log::set_sink(log::make_sink([records, outer](const log::Message& m) {
    if (m.target == "vexmora_render::ui")
      records->push_back(m);
    else if (*outer)
      (*outer)->write(m);
  }));
  vr::register_ui_font(ui, std::string(reference), bytes);
  // The previous sink goes back before the collected records are printed, so the capture covers
  // the registration and nothing after it.
  log::set_sink(*outer);
  for (log::Message& m : *records) app::console_log(e.app.console, m.level, std::move(m.text));
}

// Runs at the start of both list builders and of the pointer routing's collection, before any
// layout. Calling it that often is cheap, since load_ui_font leaves early for a name it has
// already tried.
void ensure_ui_fonts(app::Editor& e) {
  if (e.window.ui) {
    // The queue is taken whole and left empty, so each waiting line is printed once.
    std::vector<std::string> lines = std::exchange(e.window.ui->pending_font_warnings, {});
    for (std::string& line : lines) app::console_log(e.app.console, app::Level::Warning, std::move(line));
  }
  const std::string& project_font = e.project.config().ui_font;
  load_ui_font(e, project_font);
  // Set after the load above, on each call, so a changed project font becomes the default without
  // any further step.
  if (e.window.ui) vr::set_default_ui_font(*e.window.ui, project_font);
  if (const auto* specs = e.world.entities.column<vexmora_ui::ElementSpec>())
    for (const auto& entry : specs->dense())
      if (entry.value.text && !entry.value.text->font.empty()) load_ui_font(e, entry.value.text->font);
  for (const auto& text : e.render.script_drawing.screen_texts)
    if (!text.font.empty()) load_ui_font(e, text.font);
}

// ---- gathering ---------------------------------------------------------------------

std::vector<UiLayerTrees> gather_ui_layers(const ecs::World& world, std::optional<vexmora_ui::UiSpace> space,
                                           vexmora_ui::EntityMap& live) {
  std::vector<UiLayerTrees> layers;
  live.clear();
  const auto* transforms = world.column<ecs::Transform>();
  if (transforms == nullptr) return layers;
  live.reserve(transforms->dense().size());
  // `live` is filled from the whole transform column before layers are looked at, so it is
  // complete even when the world has no layer column and the list returned is empty.
  for (const auto& entry : transforms->dense()) live.emplace(entry.entity.index, entry.entity);
  if (world.column<vexmora_ui::UiLayer>() == nullptr) return layers;
  const vexmora_ui::ChildrenMap children = vexmora_ui::build_children_map(world);
  for (const auto& entry : transforms->dense()) {
    const auto* layer = world.get<vexmora_ui::UiLayer>(entry.entity.index);
    // The walk goes over entities with a transform, so a layer on an entity without one is never
    // gathered, whatever its settings.
    if (layer == nullptr || !layer->enabled || (space && layer->space != *space)) continue;
    std::vector<vexmora_ui::UiNode> roots = vexmora_ui::ui_layer_roots(world, children, entry.entity.index);
    if (roots.empty()) continue;
    layers.push_back(UiLayerTrees{*layer, entry.entity, std::move(roots)});
  }
  // Layers are drawn in this order, so a higher `z` ends up on top. Equal values keep the order of
  // the transform column, which stops two layers on the same `z` from swapping places through the
  // sort.
  std::stable_sort(layers.begin(), layers.end(),
                   [](const UiLayerTrees& a, const UiLayerTrees& b) { return a.settings.z < b.settings.z; });
  return layers;
}

void prepare_ui_trees(app::Editor& e, std::vector<vexmora_ui::UiNode>& roots) {
  const float s = e.frame.access.text_scale;
  // A scale that is not finite is ignored, and 1 skips the walk. The scaling works on the gathered
  // copies, so the world's own text sizes stay put and the factor does not pile up from frame to
  // frame.
  if (std::isfinite(s) && s != 1.0f)
    for (vexmora_ui::UiNode& root : roots) vexmora_ui::apply_text_scale(root, s);
  // With no style loaded nothing is styled and nothing is reported.
  UiState& ui = e.ui;
  if (ui.styles.empty()) return;
  // Styles see the hover, press and focus held at this moment. When the pointer routing collects
  // its layers, that is still the state its previous dispatch left, because the new hover is found
  // from the rectangles this pass leads to.
  const vexmora_ui::UiInteraction interaction{ui.hovered, ui.pressed, ui.focused};
  ui.style_state.reduced_motion = e.frame.access.reduced_motion != 0;
  vexmora_ui::retain_transitions(ui.style_state, e.world.entities);
  for (vexmora_ui::UiNode& root : roots)
    vexmora_ui::apply_styles(root, ui.styles, ui.tokens, interaction, ui.style_state, e.frame.ui_dt);
  vexmora_ui::retain_transitions(ui.style_state, e.world.entities);
  for (const std::string& name : vexmora_ui::take_missing_styles(ui.style_state))
    app::console_log(e.app.console, app::Level::Warning,
                     "ui style \"" + name + "\" is not in any .uistyle.ron — the elements asking for it draw unstyled");
}

// The pointer routing calls this without a space filter, the two list builders with one each.
// Sharing the preparation means hit rectangles are laid out from trees with the same text scale
// and styles as the drawn ones.
std::vector<UiLayerTrees> collect_ui_layers(app::Editor& e, std::optional<vexmora_ui::UiSpace> space,
                                            vexmora_ui::EntityMap& live) {
  std::vector<UiLayerTrees> layers = gather_ui_layers(e.world.entities, space, live);
  for (UiLayerTrees& layer : layers) prepare_ui_trees(e, layer.roots);
  return layers;
}

// ---- draw lists ----------------------------------------------------------------------

vexmora_ui::UiDrawList build_layer_draw_list(app::Editor& e, const vexmora_ui::EntityMap& live,
                                             const UiLayerTrees& layer, float width, float height,
                                             std::vector<std::string>& images) {
  const ecs::World& world = e.world.entities;
  // The renderer is used without a check, so callers must have returned already when there is
  // none; both builders do.
  const vr::UiRenderer& renderer = *e.window.ui;
  vexmora_ui::TextBlockSizes& kept = e.ui.text_sizes;
  auto measure = [&renderer, &kept](const vexmora_ui::TextSpec& spec, bool wrap, float wrap_width) {
    return measure_ui_spec(renderer, spec, wrap, wrap_width, &kept);
  };
  // Order matters here: the thumbs are placed into the finished rectangles, and the draw list is
  // made only after that, so it shows the thumbs where they were moved.
  std::vector<vexmora_ui::UiRect> rects = vexmora_ui::ui_layout(layer.roots, width, height, measure);
  const std::vector<vexmora_ui::EntityPair> bars = vexmora_ui::ui_element_lookup(world, live, layer.roots);
  vexmora_ui::place_scrollbar_thumbs(layer.roots, rects, bars);
  const std::vector<vexmora_ui::EntityPair> masks = vexmora_ui::ui_draw_nodes(world, live, layer.roots);
  // The field being edited shows its caret (while the blink has it on) and selection.
  const UiEditing& editing = e.ui.input.editing;
  const vexmora_ui::TextEditState edit{editing.caret.caret, editing.caret.anchor, editing.edited, editing.phase};
  vexmora_ui::UiDrawList list = vexmora_ui::ui_update(layer.roots, rects, masks, edit);
  // Only names are collected. The callers load the images once the lists of all their layers are
  // done, and a name may occur more than once.
  for (const vexmora_ui::UiDrawItem& item : list.instances)
    if (!item.texture.empty()) images.push_back(item.texture);
  list.snap_step = layer.settings.text_snap;
  return list;
}

std::vector<UiScaledList> build_screen_ui_lists(app::Editor& e, std::uint32_t width, std::uint32_t height) {
  std::vector<UiScaledList> lists;
  if (width < 2 || height < 2) return lists;
  // Comes before the renderer check below, so queued font work is done even on a frame that ends
  // up drawing nothing.
  ensure_ui_fonts(e);
  vexmora_ui::EntityMap live;
  std::vector<UiLayerTrees> layers = collect_ui_layers(e, vexmora_ui::UiSpace::Screen, live);
  const auto& drawing = e.render.script_drawing;
  const bool overlay = !drawing.screen_shapes.empty() || !drawing.screen_texts.empty();
  // A caption is for the player's ears: it shows with or without any layer.
  if (!e.window.ui || (layers.empty() && !overlay && e.frame.access.captions.empty())) return lists;
  const float wf = static_cast<float>(width), hf = static_cast<float>(height);
  std::vector<std::string> images;
  lists.reserve(layers.size() + 2);
  for (const UiLayerTrees& layer : layers) {
    const float s = screen_ui_scale(layer.settings, width, height);
    // Layout happens in design units: a 1920 x 1080 target at scale 1.5 is laid out as 1280 x 720,
    // and the scale kept beside the list brings it back to pixels.
    lists.push_back({build_layer_draw_list(e, live, layer, wf / s, hf / s, images), s});
  }
  // A failed load is not fatal: append_ui_instances looks the name up later and passes on none
  // when the table lacks it.
  for (const std::string& name : images) (void)project::load_texture(e, name);
  const vr::UiRenderer& renderer = *e.window.ui;
  // The overlay and the captions are built in target pixels, hence a scale of 1. Being added last,
  // they cover the layers.
  if (overlay) lists.push_back({build_overlay_draw_list(renderer, drawing.screen_shapes, drawing.screen_texts), 1.0f});
  if (!e.frame.access.captions.empty())
    lists.push_back({build_caption_draw_list(e.frame.access, renderer, wf, hf), 1.0f});
  return lists;
}

std::vector<UiWorldPanel> build_world_ui_panels(app::Editor& e, float aspect) {
  std::vector<UiWorldPanel> panels;
  ensure_ui_fonts(e);
  vexmora_ui::EntityMap live;
  std::vector<UiLayerTrees> layers = collect_ui_layers(e, vexmora_ui::UiSpace::World, live);
  if (!e.window.ui) return panels;
  std::vector<std::string> images;
  panels.reserve(layers.size());
  for (const UiLayerTrees& layer : layers) {
    const auto [width, height] = world_panel_size(layer.settings, aspect);
    UiWorldPanel panel;
    // The list keeps scale 1 because a panel's size in the world comes from the length of its
    // axes; scaling here too would apply twice.
    panel.draw = {build_layer_draw_list(e, live, layer, width, height, images), 1.0f};
    const UiPanelPlane plane = world_panel_plane(e.world.entities, layer);
    panel.origin = plane.origin;
    panel.right = plane.right;
    panel.down = plane.down;
    panel.width = width;
    panel.height = height;
    panels.push_back(std::move(panel));
  }
  for (const std::string& name : images) (void)project::load_texture(e, name);
  return panels;
}

// ---- drawing -------------------------------------------------------------------------

namespace {

// Appends one list's instances and batches with the record's lookups.
void append_ui_instances(app::Editor& e, const UiScaledList& list, std::vector<vr::UiInstance>& instances,
                         std::vector<vr::UiBatch>& batches,
                         std::optional<std::array<float, 4>> visible = std::nullopt) {
  window::WindowState& w = e.window;
  // The raster state, the GPU and the renderer are used unchecked; both draw functions test them
  // before calling. New instances are added behind what the vectors already hold, which lets the
  // screen step join several lists.
  const std::span<const vr::TextureEntry> textures = w.raster->textures;
  const project::TextureTables& tables = e.project.textures;
  auto by_name = [&tables](std::string_view name) -> std::optional<std::uint32_t> {
    const auto it = tables.texture_ids.find(name);
    if (it == tables.texture_ids.end()) return std::nullopt;
    return it->second.id;
  };
  auto size_of = [textures](std::uint32_t id) { return ui_texture_size(textures, id); };
  const UiState& state = e.ui;
  auto shader_of = [&state](std::string_view name, std::uint32_t key) { return ui_module_slot(state, name, key); };
  vr::build_ui_instances(*w.ui, *w.gpu, list.list, {0.0f, 0.0f}, list.scale, by_name, size_of, shader_of, instances,
                         batches, visible);
}

}  // namespace

void draw_screen_ui(app::Editor& e, const vx_gpu::TextureView& target, std::uint32_t width, std::uint32_t height,
                    bool capture_backdrop) {
  if (width < 2 || height < 2) return;
  const std::vector<UiScaledList> lists = build_screen_ui_lists(e, width, height);
  window::WindowState& w = e.window;
  // Tested after the lists are built, as building them may load fonts and textures.
  if (!w.gpu || !w.raster || !w.ui || lists.empty()) return;
  // These buffers live in the editor's UI state and are cleared, not recreated, so their memory is
  // used again on the next frame.
  std::vector<vr::UiInstance>& instances = e.ui.screen_instances;
  std::vector<vr::UiBatch>& batches = e.ui.screen_batches;
  instances.clear();
  batches.clear();
  // The screen is all the pass draws: glyphs beyond it are left out.
  const std::array<float, 4> screen{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
  for (const UiScaledList& list : lists) append_ui_instances(e, list, instances, batches, screen);
  if (capture_backdrop) {
    // Submitted before the UI pass, so the copy shows the target without this frame's screen UI on
    // it.
    vx_gpu::CommandEncoder encoder = w.gpu->device.create_command_encoder("ui-backdrop");
    vr::capture_ui_backdrop(*w.ui, *w.gpu, encoder, target, width, height);
    w.gpu->queue.submit(encoder.finish());
  } else {
    // Without a capture the flag must drop, or the renderer would go on treating an earlier copy
    // as current.
    w.ui->backdrop_valid = false;
  }
  vr::draw_ui_pass(*w.ui, *w.gpu, target, static_cast<float>(width), static_cast<float>(height), instances, batches,
                   w.raster->textures);
}

bool draw_world_ui(app::Editor& e, const vx_gpu::TextureView& color, const vx_gpu::TextureView& depth,
                   const frame::MainCamera& camera, float aspect) {
  const std::vector<UiWorldPanel> panels = build_world_ui_panels(e, aspect);
  window::WindowState& w = e.window;
  if (!w.gpu || !w.raster || !w.ui || panels.empty()) return false;
  const vexmora_core::math::Mat4 m = vr::camera_view_proj(camera.camera, aspect);
  std::array<float, 16> view_proj{};
  // Flattens the matrix column by column: column 3, row 0 lands at index 12.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) view_proj[static_cast<std::size_t>(c * 4 + r)] = m[c][r];
  std::vector<vr::UiInstance> instances;
  std::vector<vr::UiBatch> batches;
  // Every panel has a plane of its own, so each gets its own draw call and the two vectors start
  // empty for each. The panels come sorted by `z`, not by distance.
  for (const UiWorldPanel& panel : panels) {
    instances.clear();
    batches.clear();
    append_ui_instances(e, panel.draw, instances, batches);
    w.ui->backdrop_valid = false;
    // Camera-relative in 64 bits first: a panel far from the origin keeps
    // its precision near the camera.
    const vexmora_core::math::DVec3 rel = panel.origin - camera.position;
    vr::UiPlane plane;
    plane.origin = {static_cast<float>(rel.x), static_cast<float>(rel.y), static_cast<float>(rel.z)};
    plane.right = panel.right;
    plane.down = panel.down;
    vr::draw_ui_world(*w.ui, *w.gpu, color, depth, view_proj, plane, instances, batches, w.raster->textures);
  }
  return true;
}

}  // namespace vexmora_editor::ui
