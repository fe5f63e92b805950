// The window surface on SDL's offscreen video driver (GL with no display).
#include <SDL.h>

#include <functional>
#include <utility>

#include "vx_gpu_test/gl_fixture.hpp"

namespace {

// SDL's GL window path and the X client libraries keep allocations past exit
// whose stacks have no symbolised frame to suppress. The leak checker stays
// off in this program only; the headless tests check the layer's own leaks.
extern "C" int __lsan_is_turned_off() { return 1; }

using namespace vx_gpu;

class SurfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("surface", 0, 0, 32, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  SDL_Window* window = nullptr;
};

TEST_F(SurfaceTest, ConfiguresAcquiresAndPresentsFrames) {
  Instance instance({Backends{Backends::GL}});
  auto surface = instance.create_surface(window);
  ASSERT_TRUE(surface) << surface.error().message;
  RequestAdapterOptions opts;
  opts.compatible_surface = &*surface;
  auto adapter = instance.request_adapter(opts);
  if (!adapter) GTEST_SKIP() << "no GL context on SDL's offscreen driver: " << adapter.error().message;
  auto device = adapter->request_device();
  ASSERT_TRUE(device);
  std::vector<std::string> errors;
  device->on_uncaptured_error([&](const GpuError& e) { errors.push_back(e.description); });

  EXPECT_EQ(surface->get_current_texture().status, SurfaceStatus::Outdated) << "not configured yet";
  SurfaceCapabilities caps = surface->get_capabilities(*adapter);
  ASSERT_FALSE(caps.formats.empty());
  EXPECT_TRUE(is_srgb_format(caps.formats[0]));
  EXPECT_EQ(caps.present_modes[0], PresentMode::Fifo);
  EXPECT_TRUE(caps.usages & TextureUsages::COPY_SRC);

  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  SurfaceConfiguration config;
  config.format = caps.formats[0];
  config.usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC;
  config.width = uint32_t(w), config.height = uint32_t(h);
  config.view_formats = {};
  surface->configure(*device, config);
  SurfaceTexture st = surface->get_current_texture();
  ASSERT_EQ(st.status, SurfaceStatus::Good);
  EXPECT_EQ(st.texture.width(), uint32_t(w));

  // Clear to a linear 0.5 grey through the sRGB view; the bytes are encoded.
  Buffer read = device->create_buffer({"read", 256, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  auto enc = device->create_command_encoder();
  enc.begin_render_pass({"frame", {RenderPassColorAttachment{st.texture.create_view(), {}, {0.5, 0.5, 0.5, 1}}}, {}}).end();
  enc.copy_texture_to_buffer({st.texture, 0, {}, TextureAspect::All}, {read, {0, 256, 1}}, {1, 1, 1});
  device->queue().submit(enc.finish());
  st.present();
  bool mapped = false;
  read.map_async(MapMode::Read, 0, 256, [&](MapStatus s) { mapped = s == MapStatus::Success; });
  device->poll(true);
  ASSERT_TRUE(mapped);
  EXPECT_NEAR(read.get_mapped_range()[0], 188, 1);
  read.unmap();

  // Presenting modes other than FIFO are accepted (as swap intervals).
  config.present_mode = PresentMode::Immediate;
  surface->configure(*device, config);
  EXPECT_EQ(surface->get_current_texture().status, SurfaceStatus::Good);
  // A bad configuration is an error and leaves the old one in place.
  config.width = 0;
  surface->configure(*device, config);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("a size of zero"), std::string::npos);
  EXPECT_EQ(surface->get_current_texture().status, SurfaceStatus::Good);
}

// A frame queued for the window is shown by whatever comes first: the swap
// asked for, the next frame presented, or a new configuration.
TEST_F(SurfaceTest, AQueuedFrameIsShownBeforeAnythingElseReachesTheWindow) {
  Instance instance({Backends{Backends::GL}});
  auto surface = instance.create_surface(window);
  ASSERT_TRUE(surface) << surface.error().message;
  RequestAdapterOptions opts;
  opts.compatible_surface = &*surface;
  auto adapter = instance.request_adapter(opts);
  if (!adapter) GTEST_SKIP() << "no GL context on SDL's offscreen driver: " << adapter.error().message;
  auto device = adapter->request_device();
  ASSERT_TRUE(device);
  SurfaceConfiguration config;
  config.format = TextureFormat::Rgba8UnormSrgb;
  config.usage = TextureUsages::RENDER_ATTACHMENT;
  config.width = 32, config.height = 16;
  surface->configure(*device, config);
  EXPECT_FALSE(surface->has_queued());
  surface->show_queued();  // nothing queued: nothing to do

  const std::pair<const char*, std::function<void()>> shows[] = {
      {"the swap asked for", [&] { surface->show_queued(); }},
      {"the next frame", [&] { surface->get_current_texture().present(); }},
      {"a new configuration", [&] { surface->configure(*device, config); }},
  };
  for (const auto& [what, show] : shows) {
    surface->get_current_texture().queue_present();
    EXPECT_TRUE(surface->has_queued()) << what;
    show();
    EXPECT_FALSE(surface->has_queued()) << "shown by " << what;
  }
  // Queueing again swaps the frame queued before.
  surface->get_current_texture().queue_present();
  surface->get_current_texture().queue_present();
  EXPECT_TRUE(surface->has_queued());
  surface->show_queued();
  EXPECT_FALSE(surface->has_queued());
}

}  // namespace
