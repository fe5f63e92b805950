#pragma once
// Shared by the UI pass tests: a `UiRenderer` on the no-op device (or on
// Mesa's software renderer) and one call of `build_ui_instances` with image
// sizes looked up in a small table.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/ui_instances.hpp"

namespace ui_test {

struct UiBuilt {
  std::vector<vexmora_render::UiInstance> instances;
  std::vector<vexmora_render::UiBatch> batches;
};

template <class Base>
class UiFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    ui.emplace(vexmora_render::create_ui_pipeline(this->gpu));
  }
  /// Images by name: id and size in texels.
  std::map<std::string, std::pair<std::uint32_t, std::array<float, 2>>, std::less<>> images;
  /// Custom shaders by name: (shader slot, parameter slot).
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>, std::less<>> shaders;

  UiBuilt build(const vexmora_ui::UiDrawList& list, float scale = 1.0f, std::array<float, 2> origin = {0, 0}) {
    UiBuilt out;
    auto tex = [&](std::string_view name) -> std::optional<std::uint32_t> {
      const auto it = images.find(name);
      if (it == images.end()) return std::nullopt;
      return it->second.first;
    };
    auto size = [&](std::uint32_t id) -> std::optional<std::array<float, 2>> {
      for (const auto& [name, entry] : images)
        if (entry.first == id) return entry.second;
      return std::nullopt;
    };
    auto shader = [&](std::string_view name, std::uint32_t) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
      const auto it = shaders.find(name);
      if (it == shaders.end()) return std::nullopt;
      return it->second;
    };
    vexmora_render::build_ui_instances(*ui, this->gpu, list, origin, scale, tex, size, shader, out.instances,
                                       out.batches);
    return out;
  }
  std::optional<vexmora_render::UiRenderer> ui;
};

using UiNoopTest = UiFixture<render_test::GpuTest>;
using UiGlTest = UiFixture<render_test::GlGpuTest>;

/// A white text run of `text` at `size` in a box.
inline vexmora_ui::UiTextRun text_run(std::string text, float size, std::array<float, 4> box = {0, 0, 400, 100}) {
  vexmora_ui::UiTextRun r;
  r.text = std::move(text);
  r.size = size;
  r.rect = box;
  r.color = {1, 1, 1, 1};
  return r;
}

}  // namespace ui_test
