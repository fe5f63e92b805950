// Presents a cleared frame with a triangle to a real SDL window, then takes a
// screenshot of the X screen (ImageMagick's `import`) and checks its pixels;
// then the same for a frame queued and shown later, at the window's size and
// at half of it.
// Run under Xvfb: xvfb-run -a -s "-screen 0 320x240x24" vx-gpu-window-check out.png
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vx_gpu/gpu.hpp"
#include "vx_gpu_test/glsl_module.hpp"

// SDL's GL window path and the X client libraries keep allocations past exit
// whose stacks have no symbolised frame to suppress. The leak checker stays
// off in this program only; the headless tests check the layer's own leaks.
extern "C" int __lsan_is_turned_off() { return 1; }

using namespace vx_gpu;

namespace {

int failure(const std::string& why) {
  std::fprintf(stderr, "window check failed: %s\n", why.c_str());
  return 1;
}

const char* kVs = R"(#version 450 core
const vec2 tri[3] = vec2[](vec2(-0.5, 0.2), vec2(0.5, 0.2), vec2(0.0, 0.9));
void main() { gl_Position = vec4(tri[gl_VertexID], 0.0, 1.0); }
)";
const char* kFs = R"(#version 450 core
layout(location = 0) out vec4 o;
void main() { o = vec4(1.0, 0.0, 0.0, 1.0); }
)";

}  // namespace

int main(int argc, char** argv) {
  std::string shot = argc > 1 ? argv[1] : "window.png";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return failure(std::string("SDL_Init: ") + SDL_GetError());
  const int w = 160, h = 120;
  SDL_Window* window = SDL_CreateWindow("vx-gpu", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!window) return failure(std::string("SDL_CreateWindow: ") + SDL_GetError());
  int rc = 0;
  {
    Instance instance({Backends{Backends::GL}});
    auto surface = instance.create_surface(window);
    if (!surface) return failure(surface.error().message);
    RequestAdapterOptions opts;
    opts.compatible_surface = &*surface;
    auto adapter = instance.request_adapter(opts);
    if (!adapter) return failure(adapter.error().message);
    auto device = adapter->request_device();
    if (!device) return failure(device.error().message);
    std::vector<std::string> errors;
    device->on_uncaptured_error([&](const GpuError& e) { errors.push_back(e.description); });
    SurfaceCapabilities caps = surface->get_capabilities(*adapter);
    if (caps.formats.empty()) return failure("the surface lists no format");
    SurfaceConfiguration config;
    config.format = caps.formats[0];
    config.usage = TextureUsages::RENDER_ATTACHMENT;
    SDL_GL_GetDrawableSize(window, reinterpret_cast<int*>(&config.width), reinterpret_cast<int*>(&config.height));
    config.present_mode = PresentMode::Fifo;
    surface->configure(*device, config);

    vx_gpu_test::GlslTestModule m{"window", {{ShaderStage::Vertex, "vs", kVs}, {ShaderStage::Fragment, "fs", kFs}}, {}};
    ShaderModule module = vx_gpu_test::create_glsl_test_module(*device, m);
    RenderPipelineDescriptor d;
    d.label = "window-triangle";
    d.layout = device->create_pipeline_layout({"window", {}});
    d.vertex = {module, "vs", {}, {}};
    d.fragment = FragmentState{module, "fs", {}, {ColorTargetState{config.format, {}, ColorWrites::ALL}}};
    RenderPipeline pipeline = device->create_render_pipeline(d);

    for (int frame = 0; frame < 3; ++frame) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
      }
      SurfaceTexture st = surface->get_current_texture();
      if (st.status != SurfaceStatus::Good && st.status != SurfaceStatus::Suboptimal)
        return failure("no frame texture (status " + std::to_string(int(st.status)) + ")");
      auto enc = device->create_command_encoder("frame");
      {
        RenderPass pass = enc.begin_render_pass(
            {"frame", {RenderPassColorAttachment{st.texture.create_view(), {}, {0, 0, 1, 1}}}, {}});
        pass.set_pipeline(pipeline);
        pass.draw(3);
      }
      device->queue().submit(enc.finish());
      st.present();
    }
    if (!errors.empty()) return failure("GPU error: " + errors[0]);

    std::vector<unsigned char> px;
    auto screenshot = [&]() -> bool {
      std::string cmd = "import -window root " + shot + " && convert " + shot + " -depth 8 rgb:" + shot + ".rgb";
      if (std::system(cmd.c_str()) != 0) return false;
      std::ifstream raw(shot + ".rgb", std::ios::binary);
      px.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
      return true;
    };
    if (!screenshot()) return failure("the screenshot could not be taken");
    int sw = 320;
    if (px.size() < size_t(sw) * h * 3) return failure("the screenshot is smaller than expected");
    auto at = [&](int x, int y) {
      const unsigned char* p = &px[(size_t(y) * sw + x) * 3];
      return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    // The triangle spans clip y 0.2..0.9: the upper part of the window.
    struct Probe {
      int x, y;
      const char* want;
      const char* what;
    } probes[] = {{80, 30, "255,0,0", "the triangle near the top"},
                  {80, 100, "0,0,255", "the cleared colour near the bottom"},
                  {5, 5, "0,0,255", "the cleared colour in the top-left corner"}};
    for (const auto& p : probes) {
      std::string got = at(p.x, p.y);
      std::printf("pixel (%d, %d) = %s: %s\n", p.x, p.y, got.c_str(), p.what);
      if (got != p.want) rc = failure(std::string(p.what) + " is " + got + ", not " + p.want);
    }

    // A queued frame reaches the window once it is shown, the same way up
    // and in the same colours, whichever way the window is written.
    SurfaceTexture st = surface->get_current_texture();
    auto enc = device->create_command_encoder("queued");
    {
      RenderPass pass = enc.begin_render_pass(
          {"queued", {RenderPassColorAttachment{st.texture.create_view(), {}, {0, 1, 0, 1}}}, {}});
      pass.set_pipeline(pipeline);
      pass.draw(3);
    }
    device->queue().submit(enc.finish());
    st.queue_present();
    if (!surface->has_queued()) rc = failure("a frame queued on a window waits to be shown");
    surface->show_queued();
    if (surface->has_queued()) rc = failure("a shown frame is still queued");
    if (!screenshot() || px.size() < size_t(sw) * h * 3) return failure("the second screenshot could not be taken");
    const Probe queued[] = {{80, 30, "255,0,0", "the queued frame's triangle near the top"},
                            {80, 100, "0,255,0", "the queued frame's clear near the bottom"},
                            {5, 5, "0,255,0", "the queued frame's clear in the top-left corner"},
                            {159, 119, "0,255,0", "the queued frame's clear in the bottom-right corner"}};
    for (const auto& p : queued) {
      std::string got = at(p.x, p.y);
      std::printf("pixel (%d, %d) = %s: %s\n", p.x, p.y, got.c_str(), p.what);
      if (got != p.want) rc = failure(std::string(p.what) + " is " + got + ", not " + p.want);
    }

    // A queued frame of another size than the window is scaled to fit it.
    config.width = uint32_t(w / 2), config.height = uint32_t(h / 2);
    surface->configure(*device, config);
    st = surface->get_current_texture();
    auto small = device->create_command_encoder("small");
    {
      RenderPass pass = small.begin_render_pass(
          {"small", {RenderPassColorAttachment{st.texture.create_view(), {}, {0, 0, 1, 1}}}, {}});
      pass.set_pipeline(pipeline);
      pass.draw(3);
    }
    device->queue().submit(small.finish());
    st.queue_present();
    surface->show_queued();
    if (!screenshot() || px.size() < size_t(sw) * h * 3) return failure("the third screenshot could not be taken");
    for (const auto& p : probes) {
      std::string got = at(p.x, p.y);
      std::printf("pixel (%d, %d) = %s: %s, scaled\n", p.x, p.y, got.c_str(), p.what);
      if (got != p.want) rc = failure(std::string(p.what) + ", scaled, is " + got + ", not " + p.want);
    }
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  if (rc == 0) std::printf("window check passed\n");
  return rc;
}
