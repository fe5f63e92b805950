/*
 * Sets up the GPU connection, with or without a window, and carries it from frame to frame.
 * Creation fills a `Gpu` with instance, adapter, device, queue and surface configuration, which
 * the later calls share and change. A resize rewrites that configuration and drops the depth
 * target, which is rebuilt when next asked for. Frames are acquired from the configured surface
 * and viewed in the chosen view format.
 */
#include "vexmora_render/device.hpp"

#include <algorithm>
#include <string>

#include "vexmora_core/panic.hpp"
#include "vx_gpu/errors.hpp"
#include "vx_wgsl/gpu_translator.hpp"

namespace vexmora_render {
using namespace vx_gpu;

PipelineOnUse::PipelineOnUse(std::function<RenderPipeline()> make) : state_(std::make_shared<State>()) {
  state_->make = std::move(make);
}

// Copies share one state, so whichever is asked first builds the pipeline for all of them. A
// default-constructed object has no state and yields the empty pipeline.
const RenderPipeline& PipelineOnUse::get() const {
  static const RenderPipeline none;
  if (!state_) return none;
  if (!state_->built) {
    // Set before the call, so the factory runs at most once, even if it throws or asks for this
    // pipeline again.
    state_->built = true;
    state_->pipeline = state_->make();
    state_->make = nullptr;  // what it held (module, layouts) is no longer needed
  }
  return state_->pipeline;
}

std::optional<SurfaceChoice> choose_surface_configuration(const SurfaceCapabilities& caps, std::uint32_t width,
                                                          std::uint32_t height) {
  if (caps.formats.empty() || caps.alpha_modes.empty()) return std::nullopt;
  SurfaceChoice choice;
  auto srgb = std::find_if(caps.formats.begin(), caps.formats.end(), is_srgb_format);
  // Without an sRGB format the surface's first listed one is taken.
  const TextureFormat format = srgb != caps.formats.end() ? *srgb : caps.formats.front();
  auto twin = srgb_twin(format);
  if (twin && *twin != format) {
    choice.view_format = *twin;
    // A view may differ from its texture's format only if that format is declared here, and
    // `acquire_frame` makes its views in the twin.
    choice.config.view_formats = {*twin};
  } else {
    choice.view_format = format;
  }
  std::uint32_t usage = TextureUsages::RENDER_ATTACHMENT;
  // Optional usages are added only where the surface offers them, since configuring with an
  // unsupported one is an error.
  if (caps.usages & TextureUsages::COPY_SRC) usage |= TextureUsages::COPY_SRC;
  if (caps.usages & TextureUsages::TEXTURE_BINDING) usage |= TextureUsages::TEXTURE_BINDING;
  choice.config.usage = usage;
  choice.config.format = format;
  // A window can report a size of zero, which a surface can't be configured with.
  choice.config.width = std::max<std::uint32_t>(width, 1);
  choice.config.height = std::max<std::uint32_t>(height, 1);
  choice.config.present_mode = PresentMode::Fifo;
  choice.config.desired_maximum_frame_latency = 2;
  choice.config.alpha_mode = caps.alpha_modes.front();
  return choice;
}

// Takes the size as given, so callers pass at least 1 x 1.
DepthTarget create_depth_target(const Device& device, std::uint32_t width, std::uint32_t height) {
  TextureDescriptor desc;
  desc.label = "depth";
  desc.size = {width, height, 1};
  desc.mip_level_count = 1;
  desc.sample_count = 1;
  desc.dimension = TextureDimension::D2;
  desc.format = TextureFormat::Depth32Float;
  desc.usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  DepthTarget target;
  target.texture = device.create_texture(desc);
  target.view = target.texture.create_view();
  target.width = width;
  target.height = height;
  return target;
}

namespace {
DeviceDescriptor device_descriptor(const Adapter& adapter) {
  DeviceDescriptor desc;
  desc.label = "vexmora-device";
  // The mask drops timestamp features the adapter lacks; requesting an unsupported one would make
  // the device request fail.
  desc.required_features = adapter.features() & Features{Features::TIMESTAMP_QUERY |
                                                         Features::TIMESTAMP_QUERY_INSIDE_ENCODERS};
  desc.required_limits = Limits{};
  // Shader modules arrive as WGSL; the GL back end runs them through this translator.
  desc.shader_translator = vx_wgsl::gpu_translator();
  return desc;
}
}  // namespace

// Any failed step panics, as there is no window to draw into without it. The depth target stays
// empty here until `window_depth` is called.
Gpu create_gpu_device(void* sdl_window, std::uint32_t width, std::uint32_t height) {
  Gpu gpu;
  gpu.instance = Instance(InstanceDescriptor{backends_from_env()});
  auto surface = gpu.instance.create_surface(sdl_window);
  if (!surface) vexmora_core::panic("create surface: " + surface.error().message);
  RequestAdapterOptions options;
  options.power_preference = PowerPreference::HighPerformance;
  options.force_fallback_adapter = false;
  // The surface has to exist before the adapter is requested, so that the adapter chosen can
  // present to it.
  options.compatible_surface = &*surface;
  auto adapter = gpu.instance.request_adapter(options);
  if (!adapter) vexmora_core::panic("no compatible GPU adapter: " + adapter.error().message);
  gpu.adapter = *adapter;

  auto device = adapter->request_device(device_descriptor(*adapter));
  if (!device) vexmora_core::panic("no GPU device: " + device.error().message);
  gpu.device = *device;
  gpu.device.on_uncaptured_error(on_gpu_error);
  gpu.queue = gpu.device.queue();

  const SurfaceCapabilities caps = surface->get_capabilities(gpu.adapter);
  auto choice = choose_surface_configuration(caps, width, height);
  if (!choice) vexmora_core::panic("create surface: the surface lists no format or no alpha mode");
  gpu.config = choice->config;
  gpu.view_format = choice->view_format;
  surface->configure(gpu.device, gpu.config);
  gpu.surface = *surface;
  gpu.present_modes = caps.present_modes;
  gpu.scene_format = TextureFormat::Rgba16Float;
  gpu.vsync_applied = 0;
  return gpu;
}

// Reports failure to the caller instead of panicking. No surface is set, so `acquire_frame` yields
// nothing and `resize_surface` changes only the configured size and the depth target.
vexmora_core::Result<Gpu> create_headless_gpu(Backends backends) {
  Gpu gpu;
  gpu.instance = Instance(InstanceDescriptor{backends});
  RequestAdapterOptions options;
  options.power_preference = PowerPreference::HighPerformance;
  auto adapter = gpu.instance.request_adapter(options);
  if (!adapter) return vexmora_core::fail("no compatible GPU adapter: " + adapter.error().message);
  gpu.adapter = *adapter;
  auto device = adapter->request_device(device_descriptor(*adapter));
  if (!device) return vexmora_core::fail("no GPU device: " + device.error().message);
  gpu.device = *device;
  gpu.device.on_uncaptured_error(on_gpu_error);
  gpu.queue = gpu.device.queue();
  gpu.config.format = TextureFormat::Rgba8UnormSrgb;
  gpu.config.width = 1;
  gpu.config.height = 1;
  gpu.view_format = TextureFormat::Rgba8UnormSrgb;
  gpu.depth = create_depth_target(gpu.device, 1, 1);
  return gpu;
}

void resize_surface(Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  gpu.config.width = std::max<std::uint32_t>(width, 1);
  gpu.config.height = std::max<std::uint32_t>(height, 1);
  if (gpu.surface) gpu.surface->configure(gpu.device, gpu.config);
  // Dropped even when the size is unchanged; the next `window_depth` call makes a new one.
  gpu.depth = {};
}

// The reference points into `gpu`, so its contents change when a later resize drops the target or
// a later call replaces it.
const DepthTarget& window_depth(Gpu& gpu) {
  if (!gpu.depth.texture || gpu.depth.width != gpu.config.width || gpu.depth.height != gpu.config.height)
    gpu.depth = create_depth_target(gpu.device, gpu.config.width, gpu.config.height);
  return gpu.depth;
}

// An empty result means this frame is skipped, and the caller can try again on the next one.
std::optional<SurfaceFrame> acquire_frame(Gpu& gpu) {
  if (!gpu.surface) return std::nullopt;
  SurfaceTexture texture = gpu.surface->get_current_texture();
  switch (texture.status) {
    case SurfaceStatus::Good:
    case SurfaceStatus::Suboptimal:
      break;
    case SurfaceStatus::Outdated:
    case SurfaceStatus::Lost:
      // The surface no longer matches the window or is gone, so it is configured again with the
      // stored settings. The frame is still given up; a later call can acquire from the renewed
      // surface.
      gpu.surface->configure(gpu.device, gpu.config);
      return std::nullopt;
    default:
      return std::nullopt;
  }
  if (!texture.texture) return std::nullopt;
  TextureViewDescriptor view;
  view.format = gpu.view_format;
  SurfaceFrame frame;
  frame.view = texture.texture.create_view(view);
  // Moved only after the view has been made from it. The frame keeps the surface texture together
  // with its view.
  frame.texture = std::move(texture);
  return frame;
}

}  // namespace vexmora_render
