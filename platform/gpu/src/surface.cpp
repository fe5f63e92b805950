// Window surfaces: configuration, frames and presentation.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- surfaces ----------------------------------------------------------------

namespace {
// A queued frame is shown before anything else reaches the window.
void swap_queued_frame(SurfaceImpl& s) {
  if (!s.swap_pending) return;
  s.swap_pending = false;
  if (s.dev) s.dev->backend->show_window(s);
}
}  // namespace

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const {
  SurfaceCapabilities caps;
  caps.formats = {TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgba8Unorm};
  caps.present_modes = {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  caps.usages = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::COPY_DST |
                TextureUsages::TEXTURE_BINDING;
  if (!adapter.impl || (adapter.impl->context && adapter.impl->surface != impl)) caps = {};
  return caps;
}

void Surface::configure(const Device& device, const SurfaceConfiguration& config) const {
  if (!device.dev) return;
  auto& dev = *device.dev;
  std::string why;
  if (config.width == 0 || config.height == 0)
    why = "a size of zero";
  else if (config.width > dev.limits.max_texture_dimension_2d || config.height > dev.limits.max_texture_dimension_2d)
    why = "a size beyond the limits";
  else if (config.format != TextureFormat::Rgba8UnormSrgb && config.format != TextureFormat::Rgba8Unorm)
    why = std::string("the unsupported format ") + format_name(config.format);
  else if (!(config.usage & TextureUsages::RENDER_ATTACHMENT))
    why = "no render-attachment usage";
  if (!why.empty()) return dev.error("configure: the surface cannot be configured with " + why);
  // A frame drawn for the old configuration is shown before it changes.
  swap_queued_frame(*impl);
  impl->dev = device.dev;
  impl->config = config;
  TextureDescriptor td;
  td.label = "surface";
  td.size = {config.width, config.height, 1};
  td.format = config.format;
  td.usage = config.usage;
  td.view_formats = config.view_formats;
  if (auto twin = srgb_twin(config.format)) td.view_formats.push_back(*twin);
  td.view_formats.push_back(linear_twin(config.format));
  impl->frame = Device{device.dev}.create_texture(td).impl;
  {
    int interval = 1;
    switch (config.present_mode) {
      case PresentMode::Immediate:
      case PresentMode::Mailbox:
      case PresentMode::AutoNoVsync: interval = 0; break;
      case PresentMode::FifoRelaxed: interval = -1; break;
      default: interval = 1;
    }
    // Swap-interval changes may be refused (under Xvfb, for example): the
    // frame is still shown, only its pacing differs.
    if (!dev.backend->set_swap_interval(interval) && interval == -1) dev.backend->set_swap_interval(1);
  }
}

SurfaceTexture Surface::get_current_texture() const {
  SurfaceTexture st;
  st.surface = impl;
  if (!impl->config || !impl->frame || !impl->frame->valid) {
    st.status = SurfaceStatus::Outdated;
    return st;
  }
  st.status = SurfaceStatus::Good;
  // An offscreen surface has no window to follow: its frames keep the configured size.
  if (impl->context && impl->context->has_window()) {
    int w = 0, h = 0;
    impl->context->drawable_size(w, h);
    if (w <= 0 || h <= 0) {
      st.status = SurfaceStatus::Occluded;
      return st;
    }
    // A window whose size differs from the configuration still presents
    // (scaled); the owner reconfigures on its resize event.
    if (uint32_t(w) != impl->config->width || uint32_t(h) != impl->config->height) st.status = SurfaceStatus::Suboptimal;
  }
  st.texture = Texture{impl->frame};
  return st;
}

void SurfaceTexture::present() const {
  if (!surface || !surface->dev || !texture.impl) return;
  swap_queued_frame(*surface);
  if (surface->dev->backend->draw_to_window(*surface)) surface->dev->backend->swap_window();
}

void SurfaceTexture::queue_present() const {
  if (!surface || !surface->dev || !texture.impl) return;
  swap_queued_frame(*surface);
  surface->swap_pending = surface->dev->backend->queue_to_window(*surface);
}

void Surface::show_queued() const {
  if (impl) swap_queued_frame(*impl);
}

bool Surface::has_queued() const { return impl && impl->swap_pending; }

}  // namespace vx_gpu
