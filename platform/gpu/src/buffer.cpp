// Buffers: creation, mapping and destruction.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- buffers -----------------------------------------------------------------

uint64_t Buffer::size() const { return impl ? impl->desc.size : 0; }
uint32_t Buffer::usage() const { return impl ? impl->desc.usage : 0; }

// For a buffer that exists, the request becomes an entry in pending_maps whether it is accepted or
// refused. The callback does not run inside this call; Device::poll runs it later.
void Buffer::map_async(MapMode mode, uint64_t offset, uint64_t size, std::function<void(MapStatus)> callback) const {
  if (!impl) return;
  DeviceShared& dev = *impl->dev;
  // A refused request has its status settled from the start, so poll delivers it without looking
  // at a buffer or a fence. The callback is moved away here, so map_async must return right after
  // using this.
  auto reject = [&](std::string why) {
    dev.error("map_async: " + why);
    dev.pending_maps.push_back({{}, 0, std::move(callback), MapStatus::ValidationError});
  };
  std::string why;
  if (!usable(impl, why)) return reject(why);
  uint32_t need = mode == MapMode::Read ? BufferUsages::MAP_READ : BufferUsages::MAP_WRITE;
  if (!(impl->desc.usage & need))
    return reject(named("buffer", impl->desc.label) + " lacks the usage " +
                  (mode == MapMode::Read ? "MAP_READ" : "MAP_WRITE"));
  if (offset % 8 != 0 || size % 4 != 0) return reject("the offset must be a multiple of 8 and the size of 4");
  if (offset > impl->desc.size || size > impl->desc.size - offset)
    return reject("the range " + range_text(offset, offset + size) + " is outside " +
                  named("buffer", impl->desc.label) + " of " + std::to_string(impl->desc.size) + " bytes");
  impl->map_state = MapState::Pending;
  impl->map_mode = mode;
  impl->map_offset = offset;
  impl->map_size = size;
  // No bytes move yet: poll fills the mapped memory once this fence has passed. The entry holds
  // the buffer weakly, so if the last handle is dropped first, the callback gets Aborted.
  dev.pending_maps.push_back({impl, dev.backend->insert_fence(), std::move(callback), std::nullopt});
}

std::span<const uint8_t> Buffer::get_mapped_range(uint64_t offset, std::optional<uint64_t> size) const {
  auto s = get_mapped_range_mut(offset, size);
  return {s.data(), s.size()};
}

// Offsets count from the start of the buffer, not of the mapping. With bytes 256 to 512 mapped,
// offset 320 and size 64 give bytes 64 to 128 of the mapped memory. While the buffer is not
// mapped, the span is empty and no error is sent.
std::span<uint8_t> Buffer::get_mapped_range_mut(uint64_t offset, std::optional<uint64_t> size) const {
  if (!impl || impl->map_state != MapState::Mapped) return {};
  uint64_t end = size ? offset + *size : impl->map_offset + impl->map_size;
  // The middle test catches an end that wrapped around in the addition above.
  if (offset < impl->map_offset || end < offset || end > impl->map_offset + impl->map_size) {
    impl->dev->error("get_mapped_range: the range " + range_text(offset, end) + " is not inside the mapped range " +
                     range_text(impl->map_offset, impl->map_offset + impl->map_size));
    return {};
  }
  return {impl->mapped.data() + (offset - impl->map_offset), size_t(end - offset)};
}

// The state decides: a pending mapping is aborted, a written one is uploaded whole, a read one
// just ends. Spans handed out earlier must not be used afterwards.
void Buffer::unmap() const {
  if (!impl) return;
  if (impl->map_state == MapState::Pending) {
    // Aborting a pending mapping: its callback still runs inside a poll.
    impl->map_state = MapState::Unmapped;
    // Settling the entry keeps poll from waiting for its fence and mapping the buffer after all.
    for (auto& p : impl->dev->pending_maps)
      if (!p.settled && p.buffer.lock() == impl) p.settled = MapStatus::Aborted;
    return;
  }
  if (impl->map_state != MapState::Mapped) return;
  if (impl->map_mode == MapMode::Write && !impl->destroyed)
    impl->dev->backend->write_buffer(*impl, impl->map_offset, impl->mapped.data(), impl->mapped.size());
  // A read-back buffer is usually mapped again at the same size: its bytes
  // stay (nothing reads them while unmapped), so the next mapping neither
  // ends nor begins a byte at a time, which an unoptimised build would do
  // for every frame it reads back. A written one usually uploads once.
  if (impl->map_mode == MapMode::Write) {
    impl->mapped.clear();
    impl->mapped.shrink_to_fit();
  }
  impl->map_state = MapState::Unmapped;
}

void Buffer::destroy() const {
  if (!impl || impl->destroyed) return;
  // Done while the back end's buffer still exists and destroyed is not yet set, because ending a
  // write mapping uploads into that buffer.
  if (impl->map_state != MapState::Unmapped) unmap();
  // create_buffer returns before the back end sees an invalid buffer, so there is nothing to
  // destroy for one. Setting the flag afterwards keeps the destructor from destroying a buffer
  // twice.
  if (impl->valid) impl->dev->backend->destroy_buffer(*impl);
  impl->destroyed = true;
  impl->mapped.clear();
  impl->mapped.shrink_to_fit();
}

Buffer Device::create_buffer(const BufferDescriptor& desc) const {
  auto b = std::make_shared<BufferImpl>();
  b->dev = dev;
  b->desc = desc;
  std::string why;
  // Only the first broken rule is reported. The combination tests mask out the permitted bits:
  // MAP_READ with COPY_DST leaves 0 and passes, MAP_READ with COPY_SRC leaves COPY_SRC and fails.
  if (desc.size > dev->limits.max_buffer_size)
    why = named("buffer", desc.label) + ": size " + std::to_string(desc.size) + " exceeds the limit of " +
          std::to_string(dev->limits.max_buffer_size) + " bytes";
  else if ((desc.usage & BufferUsages::MAP_READ) && (desc.usage & BufferUsages::MAP_WRITE))
    why = named("buffer", desc.label) + ": MAP_READ and MAP_WRITE cannot be combined";
  else if ((desc.usage & BufferUsages::MAP_READ) && (desc.usage & ~(BufferUsages::MAP_READ | BufferUsages::COPY_DST)))
    why = named("buffer", desc.label) + ": MAP_READ combines only with COPY_DST";
  else if ((desc.usage & BufferUsages::MAP_WRITE) && (desc.usage & ~(BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC)))
    why = named("buffer", desc.label) + ": MAP_WRITE combines only with COPY_SRC";
  else if (desc.mapped_at_creation && desc.size % 4 != 0)
    why = named("buffer", desc.label) + ": a buffer mapped at creation needs a size that is a multiple of 4";
  if (!why.empty()) {
    b->valid = false;
    dev->error("create_buffer: " + why);
    return Buffer{b};
  }
  dev->backend->create_buffer(*b);
  // No fence or callback is involved: the buffer starts out mapped for writing, even without
  // MAP_WRITE, and unmap uploads it whole. Bytes the caller leaves alone arrive as zeros.
  if (desc.mapped_at_creation) {
    b->map_state = MapState::Mapped;
    b->map_mode = MapMode::Write;
    b->map_offset = 0;
    b->map_size = desc.size;
    b->mapped.assign(desc.size, 0);
  }
  return Buffer{b};
}

}  // namespace vx_gpu
