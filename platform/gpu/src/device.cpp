// The front end of the GPU layer: the device's shared state, its error
// handler, polling and statistics, and query sets. Object creation and
// validation live in one file per kind of object (buffer.cpp, texture.cpp,
// binding.cpp, pipeline.cpp, queue.cpp, encoder.cpp, render_pass.cpp,
// instance.cpp, surface.cpp); back ends see only what passed validation.
#include <algorithm>
#include <cstdio>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

namespace detail {

void DeviceShared::error(std::string text, ErrorType type) {
  GpuError e{type, std::move(text)};
  if (error_handler) {
    error_handler(e);
  } else {
    std::string line = "vx_gpu: uncaptured error: " + e.description + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

DeviceShared::~DeviceShared() {
  // Mapping callbacks that never ran are aborted; none may outlive the device.
  auto pending = std::move(pending_maps);
  for (auto& p : pending)
    if (p.callback) p.callback(MapStatus::Aborted);
}

BufferImpl::~BufferImpl() {
  if (!destroyed && valid) dev->backend->destroy_buffer(*this);
}
TextureImpl::~TextureImpl() {
  if (!destroyed && valid) dev->backend->destroy_texture(*this);
}
TextureViewImpl::~TextureViewImpl() {
  if (valid && texture) texture->dev->backend->destroy_view(*this);
}
SamplerImpl::~SamplerImpl() { dev->backend->destroy_sampler(*this); }
RenderPipelineImpl::~RenderPipelineImpl() {
  if (valid) dev->backend->destroy_pipeline(*this);
}
QuerySetImpl::~QuerySetImpl() {
  if (valid) dev->backend->destroy_query_set(*this);
}

const BindGroupLayoutEntry* BindGroupLayoutImpl::find(uint32_t binding) const {
  for (const auto& e : entries)
    if (e.binding == binding) return &e;
  return nullptr;
}
const BindGroupEntry* BindGroupImpl::find(uint32_t binding) const {
  for (const auto& e : entries)
    if (e.binding == binding) return &e;
  return nullptr;
}

void EncoderImpl::fail(std::string text) {
  if (valid) dev->error(std::move(text));
  valid = false;
}

void PassImpl::fail(std::string text) {
  if (valid) encoder->dev->error(std::move(text));
  valid = false;
}

}  // namespace detail

uint32_t QuerySet::count() const { return impl ? impl->desc.count : 0; }

QuerySet Device::create_query_set(const QuerySetDescriptor& desc) const {
  auto q = std::make_shared<QuerySetImpl>();
  q->dev = dev;
  q->desc = desc;
  if (!dev->features.contains(Features::TIMESTAMP_QUERY)) {
    q->valid = false;
    dev->error("create_query_set: " + named("query set", desc.label) + ": the device was not given the timestamp feature");
  } else if (desc.count == 0 || desc.count > 4096) {
    q->valid = false;
    dev->error("create_query_set: " + named("query set", desc.label) + ": a count of " + std::to_string(desc.count));
  } else {
    dev->backend->create_query_set(*q);
  }
  return QuerySet{q};
}

// ---- device ------------------------------------------------------------------

void Device::on_uncaptured_error(std::function<void(const GpuError&)> handler) const {
  dev->error_handler = std::move(handler);
}

bool Device::poll(bool wait) const {
  // Callbacks may map again or drop handles, this one included: keep the
  // device alive and take the ready entries out before running them.
  std::shared_ptr<DeviceShared> dev = this->dev;
  std::vector<std::pair<std::function<void(MapStatus)>, MapStatus>> ready;
  auto& pm = dev->pending_maps;
  for (size_t i = 0; i < pm.size();) {
    auto& p = pm[i];
    auto buffer = p.buffer.lock();
    if (p.settled) {
      ready.emplace_back(std::move(p.callback), *p.settled);
    } else if (!buffer || buffer->destroyed) {
      if (buffer) buffer->map_state = MapState::Unmapped;
      ready.emplace_back(std::move(p.callback), MapStatus::Aborted);
    } else if (dev->backend->fence_done(p.fence, wait)) {
      BufferImpl& b = *buffer;
      if (b.map_mode == MapMode::Read) {
        // The back end overwrites the whole range: no zeros first.
        b.mapped.resize(b.map_size);
        if (b.map_size) dev->backend->read_buffer(b, b.map_offset, b.map_size, b.mapped.data());
      } else {
        b.mapped.assign(b.map_size, 0);
      }
      b.map_state = MapState::Mapped;
      ready.emplace_back(std::move(p.callback), MapStatus::Success);
    } else {
      ++i;
      continue;
    }
    pm.erase(pm.begin() + long(i));
  }
  if (wait) dev->backend->fence_done(dev->backend->insert_fence(), true);
  for (auto& [cb, status] : ready)
    if (cb) cb(status);
  return dev->pending_maps.empty();
}

Features Device::features() const { return dev->features; }
Limits Device::limits() const { return dev->limits; }
BackendType Device::backend() const { return dev->backend->type(); }
DeviceStats Device::stats() const { return dev->stats; }

}  // namespace vx_gpu
