#pragma once
// What the frame benchmarks play and compare with: the player's own window
// loop on an offscreen window, and a bare display-less device that clears a
// texture of the same size and reads it back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/frame_capture.hpp"
#include "window/window.hpp"
#include "window/window_loop.hpp"

namespace vexmora_editor::bench_support {

/// A display-less device with a target that can be copied from.
struct Bare {
  vexmora_render::Gpu gpu;
  vx_gpu::Texture target;
  vx_gpu::TextureView view;
};

inline std::unique_ptr<Bare> make_bare(std::uint32_t width, std::uint32_t height) {
  using namespace vx_gpu;
  auto gpu = vexmora_render::create_headless_gpu(Backends{Backends::GL});
  if (!gpu) {
    std::fprintf(stderr, "no GPU device: %s\n", gpu.error().message.c_str());
    std::exit(1);
  }
  auto b = std::make_unique<Bare>();
  b->gpu = std::move(*gpu);
  b->gpu.config.width = width;
  b->gpu.config.height = height;
  b->target = b->gpu.device.create_texture({"bare-frame", {width, height, 1}, 1, 1, TextureDimension::D2,
                                            TextureFormat::Rgba8UnormSrgb,
                                            TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
  b->view = b->target.create_view();
  return b;
}

inline std::optional<frame::FrameCapture> clear_and_read_back(Bare& b) {
  using namespace vx_gpu;
  CommandEncoder enc = b.gpu.device.create_command_encoder("bare-clear");
  {
    RenderPassDescriptor d;
    d.color_attachments.push_back(RenderPassColorAttachment{b.view, {LoadOp::Clear, StoreOp::Store}, {0.5, 0.5, 0.52, 1.0}});
    enc.begin_render_pass(d).end();
  }
  b.gpu.queue.submit(enc.finish());
  return frame::read_back_frame(b.gpu, b.target);
}

/// The player's own window loop on an offscreen window, playing the project,
/// frames requested one after another as the loop does.
struct PlayerFrames {
  std::unique_ptr<app::Editor> editor;
  std::unique_ptr<window::EventLoop> loop;

  explicit PlayerFrames(const std::filesystem::path& project) {
    app::EditorInit init;
    init.title = "bench";
    init.project_dir = project;
    editor = std::make_unique<app::Editor>(std::move(init));
    auto quiet = [](std::string_view) {};
    loop = std::make_unique<window::EventLoop>(
        [](const window::WindowSettings& s) -> vexmora_core::Result<std::shared_ptr<window::Window>> {
          return window::make_offscreen_window(s);
        },
        window::LoopOutput{quiet, quiet});
    window::on_resumed(*editor, *loop);
    if (!editor->window.gpu) {
      std::fprintf(stderr, "the offscreen window has no GPU context\n");
      std::exit(1);
    }
  }
  void redraws(int n) {
    for (int i = 0; i < n; ++i) window::on_window_event(*editor, *loop, window::event::RedrawRequested{});
  }
  // The work queued for the GPU is finished before the time is taken.
  void finish() {
    vexmora_render::Gpu& g = *editor->window.gpu;
    if (auto frame = vexmora_render::acquire_frame(g)) (void)frame::read_back_frame(g, frame->texture.texture);
  }
};

}  // namespace vexmora_editor::bench_support
