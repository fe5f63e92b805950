// Render passes: recording and checking draw state.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- render passes -----------------------------------------------------------

RenderPass::RenderPass(RenderPass&&) noexcept = default;
// Ends the pass held so far before taking over the other, so its recorded commands still reach
// their encoder. Without the self-assignment test, end() would close the very pass being assigned.
RenderPass& RenderPass::operator=(RenderPass&& o) noexcept {
  if (this != &o) {
    end();
    impl = std::move(o.impl);
  }
  return *this;
}
// A pass that goes out of scope is closed here, so calling end() by hand matters only when the
// encoder is needed earlier.
RenderPass::~RenderPass() { end(); }

// Moves impl into a local, which makes a second call return at once and turns later set and draw
// calls on this object into no-ops.
void RenderPass::end() {
  if (!impl) return;
  auto p = std::move(impl);
  EncoderImpl& e = *p->encoder;
  if (!e.pass_open) return;  // the pass never opened (the encoder was busy)
  // Cleared for invalid passes too, so a failed pass does not leave the encoder marked as having
  // one open.
  e.pass_open = false;
  // One failed call spoils the whole encoder: the pass is dropped, and the encoder is marked
  // invalid.
  if (!p->valid) {
    e.valid = false;
    return;
  }
  e.commands.push_back(std::move(p->pass));
}

// Checks the pipeline against the attachments of this pass, then both remembers it for the draw
// checks and records it for execution. Any mismatch fails the pass, after which the other
// recording methods return early.
void RenderPass::set_pipeline(const RenderPipeline& pl) {
  if (!impl || !impl->valid) return;
  if (!pl.impl || !pl.impl->valid) return impl->fail("set_pipeline: the pipeline is invalid");
  const auto& d = pl.impl->desc;
  // The pipeline's targets must match the pass's attachments.
  size_t n = std::max(impl->pass.colors.size(), d.fragment ? d.fragment->targets.size() : 0);
  // Running to the larger of the two counts catches extras on either side. With two attachments
  // and one target, i = 1 compares an attachment with null and fails, unless that second
  // attachment slot is empty.
  for (size_t i = 0; i < n; ++i) {
    const auto* a = i < impl->pass.colors.size() && impl->pass.colors[i] ? &*impl->pass.colors[i] : nullptr;
    const ColorTargetState* t = d.fragment && i < d.fragment->targets.size() && d.fragment->targets[i]
                                    ? &*d.fragment->targets[i]
                                    : nullptr;
    // Two empty slots match; one empty slot does not. The format is read only when both sides are
    // present.
    if (bool(a) != bool(t) || (a && a->view.impl->format != t->format))
      return impl->fail("set_pipeline: " + named("pipeline", d.label) + ": colour target " + std::to_string(i) +
                        " does not match the pass's attachment");
  }
  bool pass_depth = impl->pass.depth.has_value();
  if (pass_depth != d.depth_stencil.has_value() ||
      (pass_depth && impl->pass.depth->view.impl->format != d.depth_stencil->format))
    return impl->fail("set_pipeline: " + named("pipeline", d.label) + ": the depth target does not match the pass");
  // The presence test above has already matched both sides, so with pass_depth true
  // d.depth_stencil holds a value here.
  if (pass_depth && impl->pass.depth->depth_read_only && d.depth_stencil->depth_write_enabled)
    return impl->fail("set_pipeline: " + named("pipeline", d.label) + " writes depth in a pass whose depth is read-only");
  impl->pipeline = pl.impl;
  impl->pass.commands.push_back(CmdSetPipeline{pl.impl});
}

void RenderPass::set_bind_group(uint32_t index, const BindGroup& g) {
  if (!impl || !impl->valid) return;
  if (!g.impl || !g.impl->valid) return impl->fail("set_bind_group: the bind group is invalid");
  if (index >= 4) return impl->fail("set_bind_group: group index " + std::to_string(index) + " is beyond 3");
  // Setting group 2 first makes three entries with 0 and 1 null; check_draw_state reports such
  // gaps if the pipeline needs them.
  if (impl->groups.size() <= index) impl->groups.resize(index + 1);
  // The layout is not compared here, because the pipeline may be set or changed later;
  // check_draw_state compares it at each draw.
  impl->groups[index] = g.impl;
  impl->pass.commands.push_back(CmdSetBindGroup{index, g.impl});
}

void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& b, uint64_t offset, std::optional<uint64_t> size) {
  if (!impl || !impl->valid) return;
  std::string why;
  if (!usable(b.impl, why)) return impl->fail("set_vertex_buffer: " + why);
  if (!(b.impl->desc.usage & BufferUsages::VERTEX))
    return impl->fail("set_vertex_buffer: " + named("buffer", b.impl->desc.label) + " lacks the usage VERTEX");
  uint64_t total = b.impl->desc.size;
  // Without a size, the range runs to the end of the buffer: offset 64 of 256 bytes gives 192. An
  // offset past the end gives 0 instead of a wrapped difference, and the next line rejects it.
  uint64_t n = size.value_or(offset <= total ? total - offset : 0);
  // Comparing n with the remainder avoids the sum offset + n, which could overflow for a huge
  // size.
  if (offset > total || n > total - offset) return impl->fail("set_vertex_buffer: the range is outside the buffer");
  if (slot >= 8) return impl->fail("set_vertex_buffer: slot " + std::to_string(slot) + " is beyond the limit");
  // Skipped slots get a default entry whose buffer is null, which the draw checks treat as not
  // set.
  if (impl->vertex_buffers.size() <= slot) impl->vertex_buffers.resize(slot + 1);
  // The resolved size is stored, so draws are measured against the bound range and not the whole
  // buffer.
  impl->vertex_buffers[slot] = CmdSetVertexBuffer{slot, b.impl, offset, n};
  impl->pass.commands.push_back(impl->vertex_buffers[slot]);
}

void RenderPass::set_index_buffer(const Buffer& b, IndexFormat format, uint64_t offset, std::optional<uint64_t> size) {
  if (!impl || !impl->valid) return;
  std::string why;
  if (!usable(b.impl, why)) return impl->fail("set_index_buffer: " + why);
  if (!(b.impl->desc.usage & BufferUsages::INDEX))
    return impl->fail("set_index_buffer: " + named("buffer", b.impl->desc.label) + " lacks the usage INDEX");
  uint64_t total = b.impl->desc.size;
  uint64_t n = size.value_or(offset <= total ? total - offset : 0);
  if (offset > total || n > total - offset) return impl->fail("set_index_buffer: the range is outside the buffer");
  // The offset must be a multiple of the index size: 6 is accepted for Uint16 and refused for
  // Uint32.
  if (offset % (format == IndexFormat::Uint16 ? 2 : 4)) return impl->fail("set_index_buffer: a misaligned offset");
  impl->index_buffer = CmdSetIndexBuffer{b.impl, format, offset, n};
  impl->pass.commands.push_back(*impl->index_buffer);
}

void RenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  if (!impl || !impl->valid) return;
  // Stated as conditions that must hold and then negated, so a NaN, which fails every comparison
  // here, is rejected as well.
  if (!(w >= 0 && h >= 0 && x >= 0 && y >= 0 && x + w <= float(impl->pass.width) && y + h <= float(impl->pass.height)))
    return impl->fail("set_viewport: the viewport is outside the attachments");
  if (!(min_depth >= 0 && max_depth <= 1 && min_depth <= max_depth))
    return impl->fail("set_viewport: the depth range must lie within 0..1");
  impl->pass.commands.push_back(CmdSetViewport{x, y, w, h, min_depth, max_depth});
}

void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!impl || !impl->valid) return;
  // Widened to 64 bits because a 32-bit sum could wrap: x = 4294967295 with w = 1 would come out
  // as 0 and pass.
  if (uint64_t(x) + w > impl->pass.width || uint64_t(y) + h > impl->pass.height)
    return impl->fail("set_scissor_rect: the rectangle is outside the attachments");
  impl->pass.commands.push_back(CmdSetScissor{x, y, w, h});
}

void RenderPass::set_blend_constant(Color c) {
  if (!impl || !impl->valid) return;
  impl->pass.commands.push_back(CmdSetBlendConstant{c});
}

namespace {

// Tests the state gathered by the setters against the current pipeline; the first mismatch fails
// the pass and returns false. vertex_end and instance_end are exclusive ends, counted from element
// 0 of the bound ranges.
bool check_draw_state(PassImpl& p, const char* what, uint64_t vertex_end, uint64_t instance_end, bool indexed) {
  if (!p.pipeline) return p.fail(std::string(what) + ": no pipeline is set"), false;
  const auto& d = p.pipeline->desc;
  const auto& groups = d.layout.impl->groups;
  // Only the groups in the pipeline's layout are required; groups bound beyond them are ignored.
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i >= p.groups.size() || !p.groups[i])
      return p.fail(std::string(what) + ": bind group " + std::to_string(i) + " is not set"), false;
    if (!same_layout(*p.groups[i]->layout, *groups[i].impl))
      return p.fail(std::string(what) + ": bind group " + std::to_string(i) + " does not match " +
                    named("pipeline", d.label) + "'s layout"),
             false;
  }
  for (size_t s = 0; s < d.vertex.buffers.size(); ++s) {
    const auto& vl = d.vertex.buffers[s];
    // A layout without attributes reads nothing, so its slot may stay unbound.
    if (vl.attributes.empty()) continue;
    if (s >= p.vertex_buffers.size() || !p.vertex_buffers[s].buffer)
      return p.fail(std::string(what) + ": vertex buffer " + std::to_string(s) + " is not set"), false;
    // The end of the furthest attribute within one element: 12 bytes at offset 0 and 8 bytes at
    // offset 12 give 20.
    uint64_t last = 0;
    for (const auto& a : vl.attributes) last = std::max(last, a.offset + vertex_format_size(a.format));
    // An indexed draw's vertex range depends on the index values, which are not read here, so its
    // per-vertex buffers are only checked for being set. Per-instance buffers are measured in both
    // cases.
    uint64_t count = vl.step_mode == VertexStepMode::Instance ? instance_end : (indexed ? 0 : vertex_end);
    if (count == 0) continue;
    // The last element needs only its attributes, not a full stride: 3 elements with stride 32 and
    // last = 20 need 84 bytes, not 96. The test above keeps count - 1 from wrapping.
    uint64_t need = (count - 1) * vl.array_stride + last;
    if (need > p.vertex_buffers[s].size)
      return p.fail(std::string(what) + ": vertex buffer " + std::to_string(s) + " holds " +
                    std::to_string(p.vertex_buffers[s].size) + " bytes but the draw reads " + std::to_string(need)),
             false;
  }
  return true;
}

}  // namespace

void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  if (!impl || !impl->valid) return;
  if (!check_draw_state(*impl, "draw", uint64_t(first_vertex) + vertex_count, uint64_t(first_instance) + instance_count,
                        false))
    return;
  // A draw with a zero count goes through the state checks and can fail the pass, but it records
  // no command.
  if (vertex_count && instance_count)
    impl->pass.commands.push_back(CmdDraw{vertex_count, instance_count, first_vertex, first_instance});
}

void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                              uint32_t first_instance) {
  if (!impl || !impl->valid) return;
  // Must precede the size check below, which dereferences the optional index buffer.
  if (!impl->index_buffer) return impl->fail("draw_indexed: no index buffer is set");
  if (!check_draw_state(*impl, "draw_indexed", 0, uint64_t(first_instance) + instance_count, true)) return;
  uint64_t isize = impl->index_buffer->format == IndexFormat::Uint16 ? 2 : 4;
  // Measured against the bound range: with Uint16, first_index 6 and 6 indices need 24 bytes. The
  // sum is made in 64 bits so that it cannot wrap.
  if ((uint64_t(first_index) + index_count) * isize > impl->index_buffer->size)
    return impl->fail("draw_indexed: indices " + range_text(first_index, uint64_t(first_index) + index_count) +
                      " are outside the index buffer's " + std::to_string(impl->index_buffer->size / isize));
  if (index_count && instance_count)
    impl->pass.commands.push_back(CmdDrawIndexed{index_count, instance_count, first_index, base_vertex, first_instance});
}

}  // namespace vx_gpu
