/*
 * Brings the pipelines of the UI shader files and the uniform blocks of the elements that wear
 * them up to date in one call. It gathers the wearing elements, refreshes each distinct file once,
 * then packs every element's parameters and touches the GPU only where the bytes or the shader
 * changed. Pipelines come first because a recompiled file drops the block records tied to its
 * slot, and the second half makes them anew. Slots of blocks no longer worn go to a free list for
 * later elements.
 */
#include "ui/ui_shaders.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "render/shaders.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_editor::ui {

namespace vs = vexmora_shader;
namespace vr = vexmora_render;

namespace {

// The text a ui module is checked against: the pass and the shim.
const std::string& ui_check_host() {
  static const std::string host = std::string(vr::ui_shader_text()) + "\n" + std::string(kUiFieldShim);
  return host;
}

std::expected<vs::GeneratedUi, std::string> compile_ui_file(const std::string& text) {
  auto generated = vs::vxsl_compile_ui(text);
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (auto failure = vs::vxsl_validate_module(ui_check_host(), generated->wgsl))
    return std::unexpected(render::shader_check_failure_text(text, generated->line_map, *failure));
  return std::move(*generated);
}

// The path and the parameters point into the element's spec, so a wearer is good only within the
// one call that gathered it, while the specs stay put.
struct UiShaderWearer {
  std::string_view path;
  std::uint32_t index = 0;
  const std::map<std::string, vexmora_ui::Color>* params = nullptr;
};

}  // namespace

void compile_ui_shaders(app::Editor& e) {
  auto& w = e.window;
  if (!w.gpu || !w.ui) return;
  render::ProjectShaders& s = e.render.shaders;
  vr::UiRenderer& renderer = *w.ui;
  const vr::Gpu& gpu = *w.gpu;

  std::vector<UiShaderWearer> wearers;
  if (const auto* specs = e.world.entities.column<vexmora_ui::ElementSpec>())
    for (const auto& entry : specs->dense())
      if (!entry.value.shader.empty())
        wearers.push_back({entry.value.shader, entry.entity.index, &entry.value.shader_params});
  std::vector<std::string_view> paths;
  for (const UiShaderWearer& wearer : wearers) paths.push_back(wearer.path);
  // `unique` drops equal neighbours only, hence the sort: a, b, a becomes a, b and each file is
  // refreshed once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  for (std::string_view view : paths) {
    const std::string path(view);
    render::refresh_shader_file(
        e.app.console, e.project.dir, s.ui, path, compile_ui_file,
        [&](render::ShaderFileEntry<vs::GeneratedUi>& entry, const vs::GeneratedUi& module) {
          std::string chunk(kUiFieldShim);
          chunk += '\n';
          chunk += vs::vxsl_support_prelude();
          chunk += '\n';
          chunk += module.wgsl;
          // A file that compiled before hands in its old slot, so the new pipeline takes that
          // place; without a module the entry has no slot worth passing.
          entry.slot = vr::install_vxsl_ui_shader(renderer, gpu, chunk,
                                                  entry.module ? std::optional(entry.slot) : std::nullopt);
          e.ui.shader_slots.insert_or_assign(path, entry.slot);
          app::console_log(e.app.console, app::Level::Info, "◈ compiled " + path + " (ui)");
          // Blocks made for the old pipeline are made again below.
          std::erase_if(s.ui_bindings, [&](const auto& item) {
            if (item.second.shader_slot != entry.slot) return false;
            s.ui_free.push_back(item.second.binding_slot);
            return true;
          });
        });
  }

  const std::uint64_t pass = ++s.binding_pass;
  for (const UiShaderWearer& wearer : wearers) {
    const auto found = s.ui.find(wearer.path);
    // A wearer without a good module is passed over unstamped, so a block it still held is given
    // up at the end of this pass.
    if (found == s.ui.end() || !found->second.module) continue;
    const std::uint32_t slot = found->second.slot;
    const std::vector<std::uint8_t> block =
        vs::vxsl_pack_uniforms(found->second.module->uniforms,
                               [&](std::string_view name) -> std::optional<std::array<float, 4>> {
                                 const auto it = wearer.params->find(std::string(name));
                                 if (it == wearer.params->end()) return std::nullopt;
                                 return it->second;
                               });
    auto [it, fresh] = s.ui_bindings.try_emplace(wearer.index);
    render::UiShaderBinding& b = it->second;
    b.seen = pass;
    if (!fresh && b.shader_slot == slot) {
      if (b.block == block) continue;
      // A changed block is rewritten in place while it fits: 32 bytes go into a 48-byte buffer,
      // but 64 fall through to a fresh install under the same binding slot.
      if (b.binding_slot < renderer.param_blocks.size() &&
          block.size() <= renderer.param_blocks[b.binding_slot].buffer.size()) {
        gpu.queue.write_buffer(renderer.param_blocks[b.binding_slot].buffer, 0, block);
        b.block = block;
        continue;
      }
    }
    std::optional<std::uint32_t> reuse;
    if (!fresh) {
      reuse = b.binding_slot;
    } else if (!s.ui_free.empty()) {
      reuse = s.ui_free.back();
      s.ui_free.pop_back();
    }
    b.binding_slot = vr::install_vxsl_ui_params(renderer, gpu, block, reuse);
    b.shader_slot = slot;
    b.block = block;
  }
  // Bindings without this pass's stamp belong to elements that are gone or wear no working shader
  // now. Their slots serve new wearers from the next call on.
  std::erase_if(s.ui_bindings, [&](const auto& item) {
    if (item.second.seen == pass) return false;
    s.ui_free.push_back(item.second.binding_slot);
    return true;
  });
  e.ui.param_slots.clear();
  for (const auto& [index, binding] : s.ui_bindings) e.ui.param_slots.emplace(index, binding.binding_slot);
}

}  // namespace vexmora_editor::ui
