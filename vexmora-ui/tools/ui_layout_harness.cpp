// ui_layout_harness SCENE.ron W H: lays out each enabled screen layer of a
// scene, in `z` order, in a W x H canvas, with a measure of half the text
// size per character and one text size per line, places the scroll-bar
// thumbs, builds the draw list and prints what came out:
//   rect NAME X Y W H / item NAME KIND X Y W H / run NAME TEXT
#include <filesystem>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexmora_core/matter.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_ui/draw_list.hpp"
#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/queries.hpp"
#include "vexmora_ui/text_lines.hpp"
#include "vexmora_ui/tree.hpp"
#include "vexmora_core/door.hpp"

namespace {

namespace ecs = vexmora_core::ecs;

std::string harness_name(const ecs::World& world, std::uint32_t entity) {
  if (const auto* name = world.get<vexmora_core::matter::Name>(entity); name != nullptr && !name->value.empty())
    return name->value;
  return "#" + std::to_string(entity);
}

const char* kind_name(vexmora_ui::UiInstanceKind kind) {
  switch (kind) {
    case vexmora_ui::UiInstanceKind::Surface: return "Surface";
    case vexmora_ui::UiInstanceKind::SoftEdge: return "SoftEdge";
    case vexmora_ui::UiInstanceKind::Inset: return "Inset";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ui_layout_harness SCENE.ron WIDTH HEIGHT\n");
    return 2;
  }
  char* end_w = nullptr;
  char* end_h = nullptr;
  const float width = std::strtof(argv[2], &end_w);
  const float height = std::strtof(argv[3], &end_h);
  if (*end_w != '\0' || *end_h != '\0' || !std::isfinite(width) || !std::isfinite(height) || width < 0 ||
      height < 0) {
    std::fprintf(stderr, "the canvas size must be two numbers of at least 0\n");
    return 2;
  }
  // The scene's folder stands for its project: the scene is read beneath it.
  const vexmora_core::door::RootScope root(std::filesystem::path(argv[1]).parent_path());
  auto scene = vexmora_scene::parse_scene(argv[1]);
  if (!scene) {
    std::fprintf(stderr, "%s: %s\n", argv[1], scene.error().to_string().c_str());
    return 1;
  }
  ecs::World world;
  vexmora_scene::instantiate_scene(*scene, world);

  struct Layer {
    std::uint32_t entity;
    std::int32_t z;
  };
  std::vector<Layer> layers;
  if (const auto* column = world.column<vexmora_ui::UiLayer>()) {
    for (const auto& entry : column->dense()) {
      if (entry.value.enabled && entry.value.space == vexmora_ui::UiSpace::Screen)
        layers.push_back({entry.entity.index, entry.value.z});
    }
  }
  std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) { return a.z < b.z; });

  vexmora_ui::EntityMap entities;
  if (const auto* column = world.column<vexmora_ui::ElementSpec>()) {
    for (const auto& entry : column->dense()) entities.emplace(entry.entity.index, entry.entity);
  }
  const auto children = vexmora_ui::build_children_map(world);
  auto measure = [](const vexmora_ui::TextSpec& text, bool wrap, float wrap_width) {
    const float per_char = 0.5f * text.size;
    auto width = [&](std::string_view run) { return per_char * static_cast<float>(vexmora_ui::char_count(run)); };
    return vexmora_ui::layout_text_lines(text, wrap ? 1 : 0, wrap_width, width, text.size);
  };
  for (const Layer& layer : layers) {
    const auto roots = vexmora_ui::ui_layer_roots(world, children, layer.entity);
    auto rects = vexmora_ui::ui_layout(roots, width, height, measure);
    const auto bars = vexmora_ui::ui_element_lookup(world, entities, roots);
    vexmora_ui::place_scrollbar_thumbs(roots, rects, bars);
    const auto masks = vexmora_ui::ui_draw_nodes(world, entities, roots);
    const auto list = vexmora_ui::ui_update(roots, rects, masks, vexmora_ui::TextEditState{});
    for (const auto& r : rects)
      std::printf("rect %s %g %g %g %g\n", harness_name(world, r.entity).c_str(), r.x, r.y, r.w, r.h);
    for (const auto& item : list.instances) {
      std::printf("item %s %s %g %g %g %g\n", harness_name(world, item.element).c_str(), kind_name(item.kind),
                  item.rect[0], item.rect[1], item.rect[2], item.rect[3]);
    }
    for (const auto& run : list.text_runs)
      std::printf("run %s %s\n", harness_name(world, run.element).c_str(), run.text.c_str());
  }
  return 0;
}
