// The sun shadow map pass. A 2048 x 2048 depth map is costly to clear and
// fill on a software rasteriser, and most of a scene's casters stand still:
// the map is kept while nothing it is drawn from changes, and when only some
// casters moved, only the texels they left and the texels they reach now are
// cleared and drawn again.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "raster_depth_pass.hpp"
#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using namespace vx_gpu;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Texels around a caster's projected corners besides the ones they fall in:
// room for the GPU's own rounding of the same transform.
constexpr double kReachMargin = 2.0;
// Past this many separate rectangles, or this share of the map, one whole
// pass costs less than drawing every caster again for each rectangle.
constexpr std::size_t kMaxPatches = 32;
constexpr double kMaxPatchedShare = 0.5;

// A triangle over the whole target at the far plane, written whatever the
// depth there: with a scissor it clears part of a depth target inside a
// pass that keeps the rest.
constexpr const char* kFarText = R"(
@vertex
fn vs_far(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let c = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  return vec4<f32>(c, 1.0, 1.0);
}
)";

const RenderPipeline& far_pipeline(Raster& raster, const Gpu& gpu) {
  if (!raster.sun_map_far) {
    const Device& d = gpu.device;
    RenderPipelineDescriptor desc;
    desc.label = "raster-sun-map-far";
    desc.layout = d.create_pipeline_layout({"raster-sun-map-far", {}});
    desc.vertex = VertexState{d.create_shader_module({"raster-sun-map-far", kFarText}), "vs_far", {}, {}};
    desc.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Always};
    raster.sun_map_far = PipelineOnUse([d, desc] { return d.create_render_pipeline(desc); });
  }
  return raster.sun_map_far.get();
}

// The bytes of everything the sun map is drawn from besides the casters and
// the tables and stores `content_serial` stands for. Each list is preceded
// by its length. The serial comes first, so that the pass can update it once
// the stores are written.
class InputBytes {
 public:
  template <class T>
  void add(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
  }
  template <class T>
  void add_list(std::span<const T> values) {
    add(std::uint64_t{values.size()});
    const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
    bytes_.insert(bytes_.end(), p, p + values.size_bytes());
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The skin lists go in whole only when some skinned caster's own record
// cannot say what it reads of them.
std::vector<std::uint8_t> sun_map_inputs(const Raster& raster, const Globals& globals, bool whole_skin) {
  InputBytes in;
  in.add(raster.content_serial);
  in.add(std::uint64_t{raster.meshes.size()});
  in.add(std::uint64_t{raster.textures.size()});
  // The lights reach only the vertex-lit colour, which no depth fragment
  // uses: a lamp that turns with a spinning caster leaves the map alone.
  Globals depth = globals;
  depth.light_dir = depth.light_color = depth.ambient = depth.point_count = Vec4(0.0f);
  depth.point_pos = depth.point_color = depth.point_shape = depth.point_rot = depth.point_cone = {};
  in.add(depth);
  in.add_list(std::span<const Vec4>(raster.mat_ext.lanes));
  in.add(whole_skin);
  if (whole_skin) {
    in.add_list(std::span<const Mat4>(raster.skin_palette));
    in.add_list(std::span<const std::array<std::uint32_t, 4>>(raster.skin_meta));
  }
  return in.take();
}

void set_serial(std::span<std::uint8_t> inputs, std::uint64_t serial) {
  std::memcpy(inputs.data(), &serial, sizeof serial);
}

bool same_caster(const SunMapCaster& a, const SunMapCaster& b) {
  return !sun_caster_less(a, b) && !sun_caster_less(b, a);
}

// The casters of the batches, each with its reach, sorted; `reach_of` gets
// the reach of every instance a batch draws, by instance index.
// `whole_skin` is set when a skinned caster's reach is not known: what it
// reads of the skin lists is then not in its record.
std::vector<SunMapCaster> caster_list(const Raster& raster, const Mat4& view_proj, const CasterBatches& batches,
                                      std::span<const RasterInstance> instances, std::uint32_t size,
                                      std::vector<std::optional<TexelRect>>& reach_of, bool& whole_skin) {
  std::vector<SunMapCaster> out;
  reach_of.assign(instances.size(), std::nullopt);
  whole_skin = false;
  const auto add = [&](std::span<const DrawBatch> list, bool skinned) {
    for (const DrawBatch& b : list) {
      if (b.first_instance > instances.size() || b.instance_count > instances.size() - b.first_instance) continue;
      for (std::uint32_t i = b.first_instance; i < b.first_instance + b.instance_count; ++i) {
        SunMapCaster c;
        c.texture = b.texture;
        c.mesh = b.mesh;
        c.skinned = skinned;
        if (!skinned) {
          c.reach = sun_caster_reach(raster, view_proj, b.mesh, instances[i], size);
        } else if (const auto skin = skinned_caster_palette(raster, b.mesh, instances[i])) {
          // A skinned vertex lies where a blend of its palette puts it.
          c.reach = sun_caster_reach(raster, view_proj, b.mesh, instances[i], size, skin->second);
          if (c.reach) {
            const auto meta = detail::bytes_of(skin->first);
            const auto palette = detail::bytes_of(skin->second);
            c.skin.assign(meta.begin(), meta.end());
            c.skin.insert(c.skin.end(), palette.begin(), palette.end());
          }
        }
        if (skinned && !c.reach) whole_skin = true;
        std::memcpy(c.instance.data(), &instances[i], sizeof(RasterInstance));
        reach_of[i] = c.reach;
        out.push_back(c);
      }
    }
  };
  add(batches.meshes, false);
  add(batches.skinned, true);
  std::sort(out.begin(), out.end(), sun_caster_less);
  return out;
}

std::uint64_t area(const TexelRect& r) { return std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0); }
bool overlap(const TexelRect& a, const TexelRect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
TexelRect joined(const TexelRect& a, const TexelRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The texels to draw again for the casters drawn last time and now, or none
// when the whole map is to be drawn: some caster that is in only one of the
// two lists has no known reach, or the rectangles are too many or too large.
std::optional<std::vector<TexelRect>> patches(std::span<const SunMapCaster> before,
                                              std::span<const SunMapCaster> now, std::uint32_t size) {
  std::vector<SunMapCaster> changed;
  std::set_symmetric_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(changed),
                                sun_caster_less);
  std::vector<TexelRect> rects;
  for (const SunMapCaster& c : changed) {
    if (!c.reach) return std::nullopt;
    if (area(*c.reach) == 0) continue;
    rects.push_back(*c.reach);
  }
  // Overlapping rectangles become their bounding box until none overlap,
  // so no texel is drawn twice.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < rects.size(); ++j)
        if (overlap(rects[i], rects[j])) {
          rects[i] = joined(rects[i], rects[j]);
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
  }
  std::uint64_t total = 0;
  for (const TexelRect& r : rects) total += area(r);
  if (rects.size() > kMaxPatches || double(total) > kMaxPatchedShare * double(size) * double(size))
    return std::nullopt;
  return rects;
}

// The batches cut down to the instances that can reach the rectangle (all
// those whose reach is unknown), each run of them one batch.
CasterBatches batches_within(const CasterBatches& batches, std::span<const std::optional<TexelRect>> reach_of,
                             const TexelRect& rect) {
  CasterBatches out;
  const auto cut = [&](std::span<const DrawBatch> list, std::vector<DrawBatch>& into, const std::vector<std::uint8_t>* solid,
                       bool with_solid) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      const DrawBatch& b = list[k];
      if (b.first_instance > reach_of.size() || b.instance_count > reach_of.size() - b.first_instance) continue;
      const std::uint8_t flag = solid && k < solid->size() ? (*solid)[k] : 0;
      std::uint32_t i = b.first_instance;
      const std::uint32_t end = b.first_instance + b.instance_count;
      while (i < end) {
        const auto reaches = [&](std::uint32_t n) { return !reach_of[n] || overlap(*reach_of[n], rect); };
        if (!reaches(i)) {
          ++i;
          continue;
        }
        std::uint32_t j = i;
        while (j < end && reaches(j)) ++j;
        into.push_back(DrawBatch{b.texture, b.mesh, i, j - i});
        if (with_solid) out.solid.push_back(flag);
        i = j;
      }
    }
  };
  cut(batches.meshes, out.meshes, &batches.solid, true);
  cut(batches.skinned, out.skinned, nullptr, false);
  return out;
}

}  // namespace

bool sun_caster_less(const SunMapCaster& a, const SunMapCaster& b) {
  if (a.skinned != b.skinned) return a.skinned < b.skinned;
  if (a.texture.has_value() != b.texture.has_value()) return a.texture.has_value() < b.texture.has_value();
  if (a.texture && *a.texture != *b.texture) return *a.texture < *b.texture;
  if (a.mesh != b.mesh) return a.mesh < b.mesh;
  if (const int order = std::memcmp(a.instance.data(), b.instance.data(), a.instance.size())) return order < 0;
  return a.skin < b.skin;
}

std::optional<std::pair<std::array<std::uint32_t, 4>, std::span<const Mat4>>>
skinned_caster_palette(const Raster& raster, std::uint32_t mesh, const RasterInstance& instance) {
  // Read as the skinned vertex stage reads them: the meta index from the
  // instance, the joints and weights at the block's base plus the vertex
  // index, the fallback and the joints' matrices from the palette. The GPU
  // lists may hold more than this frame's, so every read must fall inside
  // this frame's.
  if (mesh >= raster.meshes.size() || !raster.meshes[mesh].bounds) return std::nullopt;
  const std::uint32_t meta_index = detail::saturate_u32(instance.n0.w);
  if (meta_index >= raster.skin_meta.size()) return std::nullopt;
  const std::array<std::uint32_t, 4>& meta = raster.skin_meta[meta_index];
  const auto block = raster.skin_blocks.find(meta[0]);
  if (block == raster.skin_blocks.end() || !block->second.convex ||
      raster.meshes[mesh].bounded_vertices > block->second.count)
    return std::nullopt;
  const std::uint64_t end = std::uint64_t{meta[1]} + 2 + block->second.max_joint;
  if (end > raster.skin_palette.size()) return std::nullopt;
  return std::pair{meta, std::span<const Mat4>(raster.skin_palette).subspan(meta[1], end - meta[1])};
}

std::optional<TexelRect> sun_caster_reach(const Raster& raster, const Mat4& view_proj, std::uint32_t mesh,
                                          const RasterInstance& instance, std::uint32_t size,
                                          std::span<const Mat4> bones) {
  if (mesh >= raster.meshes.size() || !raster.meshes[mesh].bounds) return std::nullopt;
  // A surface whose vertices snap to a screen grid can move them out of
  // their bounds; the entry is read as the vertex stage reads it.
  const std::size_t entries = raster.mat_ext.lanes.size() / EXT_LANES;
  const std::uint32_t ext = detail::saturate_u32(instance.n1.w) >> 1;
  if (ext >= entries) return std::nullopt;
  if (!(raster.mat_ext.lanes[std::size_t{ext} * EXT_LANES + 1].y <= 0.0f)) return std::nullopt;

  const auto& [lo, hi] = *raster.meshes[mesh].bounds;
  const glm::dmat4 m = glm::dmat4(view_proj) * glm::dmat4(Mat4(instance.m0, instance.m1, instance.m2, instance.m3));
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  // A blend of the bones with weights summing to one puts a vertex inside
  // the hull of the corners each bone moves: the projected corners of all
  // of them bound it. The stage keeps xyz of the bone's product.
  const Mat4 unmoved(1.0f);
  const std::span<const Mat4> moves = bones.empty() ? std::span<const Mat4>(&unmoved, 1) : bones;
  for (const Mat4& bone : moves) {
    const glm::dmat4 b(bone);
    for (int k = 0; k < 8; ++k) {
      const glm::dvec4 corner((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z, 1.0);
      const glm::dvec4 c = m * glm::dvec4(glm::dvec3(b * corner), 1.0);
      if (!(c.w > 0.0) || !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w)) return std::nullopt;
      // Clip x to columns, clip y to rows with row 0 at the top.
      const double tx = (c.x / c.w * 0.5 + 0.5) * size;
      const double ty = (0.5 - c.y / c.w * 0.5) * size;
      x0 = std::min(x0, tx), x1 = std::max(x1, tx);
      y0 = std::min(y0, ty), y1 = std::max(y1, ty);
    }
  }
  const auto texel = [size](double v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(size)));
  };
  TexelRect r{texel(std::floor(x0 - kReachMargin)), texel(std::floor(y0 - kReachMargin)),
              texel(std::ceil(x1 + kReachMargin)), texel(std::ceil(y1 + kReachMargin))};
  if (r.x1 <= r.x0 || r.y1 <= r.y0) r = TexelRect{};
  return r;
}

void draw_sun_shadow_map(Raster& raster, const Gpu& gpu, Globals& globals, const RasterDrawLists& lists) {
  // Off: the map keeps its old contents, which no pass reads while it is off.
  if (!(globals.sun_map.x >= 0.5f)) return;
  ensure_sun_map(raster, gpu);
  globals.view_proj = globals.sun_vp;
  std::vector<RasterInstance> instances;
  instances.reserve(lists.meshes.size() + lists.materials.size() + lists.skinned.size());
  const CasterBatches batches = batch_casters(raster, lists, instances);
  const std::uint32_t size = raster.sun_map.width();
  std::vector<std::optional<TexelRect>> reach_of;
  bool whole_skin = false;
  std::vector<SunMapCaster> casters =
      caster_list(raster, globals.view_proj, batches, instances, size, reach_of, whole_skin);
  std::vector<std::uint8_t> inputs = sun_map_inputs(raster, globals, whole_skin);

  // Later passes write their own record, instances and dirty stores, so
  // nothing else depends on this pass having run.
  std::optional<std::vector<TexelRect>> rects;
  if (!raster.sun_map_inputs.empty() && inputs == raster.sun_map_inputs) {
    if (std::equal(casters.begin(), casters.end(), raster.sun_map_casters.begin(), raster.sun_map_casters.end(),
                   same_caster)) {
      ++raster.sun_map_counts.kept;
      return;
    }
    rects = patches(raster.sun_map_casters, casters, size);
  }

  write_raster_frame_stores(raster, gpu, globals);
  upload_instances(raster, gpu, instances);
  CommandEncoder encoder = gpu.device.create_command_encoder("raster-sun-map");
  {
    // The map cannot be sampled while it is the depth target: the stub
    // stands in at its binding.
    if (!rects) {
      RenderPass pass =
          encoder.begin_render_pass(detail::depth_only_pass("raster-sun-map", raster.sun_map_view, LoadOp::Clear));
      detail::draw_casters(raster, pass, raster.globals_group_stub, batches);
      pass.end();
      ++raster.sun_map_counts.drawn;
      raster.sun_map_counts.texels += std::uint64_t{size} * size;
    } else {
      RenderPass pass =
          encoder.begin_render_pass(detail::depth_only_pass("raster-sun-map", raster.sun_map_view, LoadOp::Load));
      for (const TexelRect& r : *rects) {
        pass.set_scissor_rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        pass.set_pipeline(far_pipeline(raster, gpu));
        pass.draw(3);
        detail::draw_casters(raster, pass, raster.globals_group_stub, batches_within(batches, reach_of, r));
        raster.sun_map_counts.texels += area(r);
      }
      pass.end();
      ++raster.sun_map_counts.patched;
    }
  }
  gpu.queue.submit(encoder.finish());
  // Writing the stores may have grown a buffer and remade the bind groups,
  // moving the serial: the map holds what they hold now.
  set_serial(inputs, raster.content_serial);
  raster.sun_map_inputs = std::move(inputs);
  raster.sun_map_casters = std::move(casters);
}

}  // namespace vexmora_render
