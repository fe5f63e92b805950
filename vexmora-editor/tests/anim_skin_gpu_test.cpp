// A posed two-bone bar drawn on Mesa's software renderer twice: skinned by
// the raster's vertex stage, and skinned on the CPU into a variant mesh. The
// two pictures agree to within one step per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "anim/draws.hpp"
#include "project/models.hpp"
#include "support/gl_device.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/mesh.hpp"

namespace anim_skin_gpu_test {

using namespace vexmora_editor::anim;
namespace vr = vexmora_render;
using vexmora_anim::Mat4;
using vexmora_anim::Vec3;
using vexmora_core::math::Vec4;

constexpr std::uint32_t kSide = 64;

// Decodes an IEEE half by hand. A zero exponent is a subnormal, man * 2^-24. Otherwise the
// implicit leading bit is put back as 1024 and the scale is 2^(exp - 25): 0x3C00 has exp 15 and
// man 0, so it gives 1024 * 2^-10 = 1.0.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 31, man = h & 1023;
  const float v = exp == 0 ? std::ldexp(float(man), -24) : std::ldexp(float(man | 1024), int(exp) - 25);
  return sign ? -v : v;
}

class AnimSkinGpu : public vexmora_editor::test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before gpu is dereferenced.
    if (IsSkipped()) return;
    raster.emplace(vr::create_raster_pipelines(*gpu));
  }

  // Renders one set of records into fresh targets and returns the pixels as floats. Camera, light
  // and clear colour are fixed here, so two calls can differ only through their records.
  std::vector<Vec4> draw(const vr::DrawRecords& records) {
    // COPY_SRC lets the colour target be read back after the pass.
    const std::uint32_t usage = vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC;
    vx_gpu::Texture color = gpu->device.create_texture({"color", {kSide, kSide, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                                        vx_gpu::TextureFormat::Rgba16Float, usage, {}});
    vx_gpu::Texture depth = gpu->device.create_texture({"depth", {kSide, kSide, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                                        vx_gpu::TextureFormat::Depth32Float, usage, {}});
    vr::Globals g{};
    g.view_proj = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
    g.light_dir = Vec4(glm::normalize(Vec3(0.4f, 0.8f, 0.45f)), 0.0f);
    g.light_color = Vec4(1.0f);
    g.ambient = Vec4(0.25f, 0.25f, 0.25f, 1.0f);
    vr::draw_raster_pass(*raster, *gpu, color.create_view(), depth.create_view(), g,
                         {records.meshes, records.materials, records.skinned}, vx_gpu::Color{0, 0, 0, 1}, std::nullopt);
    const std::vector<std::uint8_t> bytes = read_texels(color, kSide, 8);
    std::vector<Vec4> out;
    // A pixel is four 16-bit halves, eight bytes. memcpy avoids reading the byte buffer through a
    // pointer of another type.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint16_t h[4];
      std::memcpy(h, bytes.data() + i, 8);
      out.emplace_back(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3]));
    }
    return out;
  }

  std::optional<vr::Raster> raster;
};

// A square bar 2 high in five rings: the lower two on Upper, the middle one
// shared, the upper two on Lower (which rests 1 above Upper).
void bar(vr::MeshData& mesh, MeshSkin& skin) {
  const float h = 0.25f;
  const float corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  for (int r = 0; r < 5; ++r) {
    const float y = 0.5f * float(r);
    for (const auto& c : corners) {
      // The normal points out through the corner, level with the ground, because the two faces
      // that meet there share the vertex.
      const Vec3 n = glm::normalize(Vec3(c[0], 0.0f, c[1]));
      vr::MeshVertex v{{c[0], y, c[1]}, {n.x, n.y, n.z}, {0.0f, y}};
      mesh.vertices.push_back(v);
      // The skin gets the same position, normal and uv as the mesh, so a difference between the
      // pictures cannot come from the input.
      skin.vertices.push_back({{c[0], y, c[1]}, {n.x, n.y, n.z}, {0.0f, y}});
      // Rings 0 and 1 follow joint 0 alone, ring 2 takes half of each joint, and rings 3 and 4
      // follow joint 1. The other slots carry weight 0, so the joint they name has no effect, and
      // the weights of a vertex sum to 1.
      skin.joints.push_back(r < 2 ? std::array<std::uint16_t, 4>{0, 1, 0, 0} : std::array<std::uint16_t, 4>{1, 0, 0, 0});
      skin.weights.push_back(r == 2 ? std::array<float, 4>{0.5f, 0.5f, 0, 0} : std::array<float, 4>{1, 0, 0, 0});
    }
  }
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) {
      // The modulo closes the ring: for r = 0 and c = 3, a is 3 and b is 0, giving the triangles
      // 3, 0, 4 and 3, 4, 7.
      const std::uint32_t a = r * 4 + c, b = r * 4 + (c + 1) % 4;
      mesh.indices.insert(mesh.indices.end(), {a, b, b + 4, a, b + 4, a + 4});
    }
  skin.skin_joints = {0, 1};
  // Lower's inverse bind takes its rest height of 1 away, so its vertices turn about the joint and
  // not about the foot of the bar.
  skin.inverse_binds = {Mat4(1.0f), glm::translate(Mat4(1.0f), Vec3(0, -1, 0))};
}

TEST_F(AnimSkinGpu, GpuAndCpuSkinningDrawTheSamePicture) {
  vr::MeshData mesh;
  MeshSkin skin;
  bar(mesh, skin);
  vexmora_editor::project::LoadedModel model;
  model.mesh_ids = {vr::upload_model_mesh(*raster, *gpu, mesh, std::nullopt)};
  model.parts.resize(1);
  model.parts[0].base_color = {0.9f, 0.4f, 0.2f};
  RigBinding rig;
  rig.mesh_joints = {0};
  rig.mesh_slots = {vr::upload_skinned_model(*raster, *gpu, skin.joints, skin.weights)};
  // Slot 0 is what selects the CPU path further down, so a failed upload would make the test
  // compare that path with itself.
  ASSERT_NE(rig.mesh_slots[0], 0u);
  rig.skins = {skin};
  model.rig = rig;

  // Upper turned 50 degrees about z, Lower 40 more.
  const auto turn = [](float degrees) { return glm::rotate(Mat4(1.0f), glm::radians(degrees), Vec3(0, 0, 1)); };
  // The palette holds joint poses without the inverse binds. Lower's is built on its parent's, so
  // it ends up turned 90 degrees in all.
  const std::vector<Mat4> palette = {turn(50.0f), turn(50.0f) * glm::translate(Mat4(1.0f), Vec3(0, 1, 0)) * turn(40.0f)};
  vr::ModelDraw node;
  node.entity = {3, 0};
  // The node keeps only the address, so the palette must outlive both model_instance_draws calls.
  node.pose = &palette;
  node.model = glm::translate(Mat4(1.0f), Vec3(0.8f, -1.0f, -4.0f));

  SkinVariantCache variants;
  ModelDrawContext context;
  context.raster = &*raster;
  context.gpu = &*gpu;
  context.variants = &variants;

  vr::DrawRecords on_gpu;
  model_instance_draws(context, model, node, on_gpu);
  ASSERT_EQ(on_gpu.skinned.size(), 1u);
  const std::vector<Vec4> gpu_picture = draw(on_gpu);

  // With the slot cleared, the same model and pose must come back as a plain mesh record, not a
  // skinned one.
  model.rig->mesh_slots = {0};
  vr::DrawRecords on_cpu;
  model_instance_draws(context, model, node, on_cpu);
  ASSERT_EQ(on_cpu.meshes.size(), 1u);
  const std::vector<Vec4> cpu_picture = draw(on_cpu);

  // Two black pictures would agree as well, so pixels brighter than the black background are
  // counted.
  std::size_t lit = 0;
  for (std::size_t i = 0; i < gpu_picture.size(); ++i) {
    if (gpu_picture[i].r > 0.05f) ++lit;
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(gpu_picture[i][c], cpu_picture[i][c], 1.0f / 255.0f + 1e-3f) << "pixel " << i << " channel " << c;
  }
  EXPECT_GT(lit, 80u) << "the bar covers part of the picture";
}

}  // namespace anim_skin_gpu_test
