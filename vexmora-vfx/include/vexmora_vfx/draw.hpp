#pragma once
// Packing live particles for drawing: camera-facing or oriented quads, trail
// and beam ribbons into one quad list cut into batches, and mesh particles
// into model matrices grouped by mesh. The packers only read the instance.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_vfx/sim.hpp"

namespace vexmora_vfx {

using vexmora_core::math::Mat4;

/// One quad, laid out as the particle shader's per-instance inputs: six
/// groups of four little-endian floats, stride 96.
struct ParticleInstance {
  Vec4 pos_rot;      // camera-relative position, spin (radians)
  Vec4 size;         // width, height, texture min u, min v
  Vec4 color;        // straight alpha
  Vec4 basis_right;  // quad +X axis, texture width du
  Vec4 basis_up;     // quad +Y axis, texture height dv
  Vec4 params;       // soft-edge distance, 0, 0, 0
};
static_assert(sizeof(ParticleInstance) == 96);

/// One draw of consecutive quads.
struct ParticleBatch {
  std::optional<std::string> texture;
  std::uint32_t instance_start = 0;
  std::uint32_t instance_end = 0;
  std::uint8_t blend = 0;
};

/// One mesh particle: the columns of its model matrix, then its colour.
struct alignas(16) ParticleMeshInstance {
  Vec4 axis_x;
  Vec4 axis_y;
  Vec4 axis_z;
  Vec4 position;  // camera-relative, w = 1
  Vec4 color;
};
static_assert(sizeof(ParticleMeshInstance) == 80);

/// The mesh particles of one track.
struct ParticleMeshBatch {
  std::string asset_path;
  std::vector<ParticleMeshInstance> instances;
};

/// The view camera's unit directions in world orientation.
struct DrawCamera {
  Vec3 forward{0.0f, 0.0f, -1.0f};
  Vec3 right{1.0f, 0.0f, 0.0f};
  Vec3 up{0.0f, 1.0f, 0.0f};

  static DrawCamera from_rotation(const vexmora_core::math::Quat& rotation);
};

/// The world matrix of an instance: identity axes, and the instance's
/// reference translation minus the camera position (taken in doubles).
Mat4 vfx_world_matrix(const VfxInstance& instance, DVec3 camera_position);

void vfx_pack_billboards(const VfxInstance& instance, const Mat4& local, const Mat4& world, const DrawCamera& camera,
                         std::vector<ParticleInstance>& instances, std::vector<ParticleBatch>& batches);
void vfx_pack_trails(const VfxInstance& instance, const Mat4& local, const Mat4& world, const DrawCamera& camera,
                     std::vector<ParticleInstance>& instances, std::vector<ParticleBatch>& batches);
void vfx_pack_beams(const VfxInstance& instance, const Mat4& local, const Mat4& world, const DrawCamera& camera,
                    std::vector<ParticleInstance>& instances, std::vector<ParticleBatch>& batches);
void vfx_pack_meshes(const VfxInstance& instance, const Mat4& local, const Mat4& world,
                     std::vector<ParticleMeshBatch>& batches);

}  // namespace vexmora_vfx
