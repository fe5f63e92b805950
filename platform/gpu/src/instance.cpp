// Instances and adapters.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- instance, adapter -------------------------------------------------------

Instance::Instance(const InstanceDescriptor& desc) : impl(std::make_shared<InstanceImpl>()) {
  impl->backends = desc.backends;
}

Backends Instance::backends() const { return impl->backends; }

// Only stores the pointer. Whether the window suits OpenGL is checked later, when request_adapter
// makes a context for it.
vexmora_core::Result<Surface> Instance::create_surface(void* sdl_window) const {
  // Without a window the surface is offscreen.
  auto s = std::make_shared<SurfaceImpl>();
  s->window = sdl_window;
  return Surface{s};
}

// Tries GL first and falls back to the no-op adapter when GL is left out, skipped by
// force_fallback_adapter or fails. A surface without a window gets a headless context, like no
// surface at all.
vexmora_core::Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  std::string why = "no back end in the set is available";
  if (impl->backends.contains(Backends::GL) && !options.force_fallback_adapter) {
    const Surface* surface = options.compatible_surface;
    auto ctx = surface && surface->impl->window ? create_window_context(surface->impl->window)
                                                : create_headless_context();
    if (ctx) {
      auto a = std::make_shared<AdapterImpl>();
      a->context = *ctx;
      // query_gl_adapter reads from whichever context is current, so this one must be bound before
      // it.
      a->context->make_current();
      query_gl_adapter(*a);
      if (options.compatible_surface) {
        a->surface = options.compatible_surface->impl;
        // The surface and the adapter share one context, so what the device draws can be presented
        // to that window.
        a->surface->context = *ctx;
      }
      return Adapter{a};
    }
    // The GL error is reported only if no no-op adapter is allowed either; otherwise it is dropped
    // and the caller can tell the outcome from the adapter's info.
    why = ctx.error().message;
  }
  if (impl->backends.contains(Backends::NOOP)) {
    auto a = std::make_shared<AdapterImpl>();
    a->info = {"noop", "none", BackendType::Noop};
    a->features = {Features::TIMESTAMP_QUERY | Features::TIMESTAMP_QUERY_INSIDE_ENCODERS};
    if (options.compatible_surface) a->surface = options.compatible_surface->impl;
    return Adapter{a};
  }
  return fail(why);
}

AdapterInfo Adapter::get_info() const { return impl->info; }
Features Adapter::features() const { return impl->features; }
Limits Adapter::limits() const { return impl->limits; }

// Every check comes before the adapter is marked as consumed, so a refused request leaves it
// usable for another try with smaller demands.
vexmora_core::Result<Device> Adapter::request_device(const DeviceDescriptor& desc) const {
  if (impl->consumed) return fail("the adapter was already used to make a device");
  // Leaves the required bits that the adapter lacks: 0b11 required with 0b01 offered gives 0b10,
  // which is refused.
  if ((desc.required_features.bits & ~impl->features.bits) != 0)
    return fail("the adapter does not offer every required feature");
  const Limits &want = desc.required_limits, &have = impl->limits;
  if (want.max_texture_dimension_2d > have.max_texture_dimension_2d ||
      want.max_texture_dimension_3d > have.max_texture_dimension_3d ||
      want.max_texture_array_layers > have.max_texture_array_layers || want.max_bind_groups > have.max_bind_groups ||
      want.max_uniform_buffer_binding_size > have.max_uniform_buffer_binding_size ||
      want.max_storage_buffer_binding_size > have.max_storage_buffer_binding_size ||
      want.max_buffer_size > have.max_buffer_size ||
      want.max_storage_buffers_per_shader_stage > have.max_storage_buffers_per_shader_stage ||
      want.max_uniform_buffers_per_shader_stage > have.max_uniform_buffers_per_shader_stage ||
      want.max_color_attachments > have.max_color_attachments)
    return fail("the adapter's limits are below the required limits");
  auto d = std::make_shared<DeviceShared>();
  d->label = desc.label;
  d->features = desc.required_features;
  d->limits = desc.required_limits;
  d->translator = desc.shader_translator;
  // Texture units are lowered to what the adapter has instead of refusing the request: 32 wanted
  // on an adapter with 16 gives 16. Pipeline creation later assigns units within this number.
  d->limits.max_texture_units = std::min(d->limits.max_texture_units, have.max_texture_units);
  impl->consumed = true;
  if (impl->context) {
    impl->context->make_current();
    // The back end is owned by the DeviceShared it reports errors to, so it gets a plain pointer;
    // a shared one would form a cycle and keep both alive for good.
    d->backend = make_gl_backend(impl->context, d.get());
  } else {
    d->backend = make_noop_backend();
  }
  if (impl->surface) impl->surface->dev = d;
  return Device{d};
}

}  // namespace vx_gpu
