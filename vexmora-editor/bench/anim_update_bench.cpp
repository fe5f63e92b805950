// The animator frame update of 100 rigged instances (60 joints, two layers,
// the base one crossfading), against its anchor in the same run: a loop of
// pose evaluations and joint matrices over the same animators. And CPU
// skinning of 10,000 vertices of four influences against a bare loop of the
// same weighted matrix sums and normal transforms.
// Goals: the update at most 1.25 x its anchor, the skinning at most 1.5 x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "anim/draws.hpp"
#include "anim/update.hpp"
#include "anim_bench_scene.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace vexmora_editor::anim;
using vexmora_anim::Mat4;
using vexmora_anim::Vec3;

// Instance count of each scene below. The update scene's constructor checks it against the number
// of animators actually built.
constexpr int kRigged = 100;
constexpr int kSkinVertices = 10000;

// A world ready to be timed: one shared rig, one animator for each of the kRigged entities, and
// the base layers in the middle of a crossfade. Both animation benchmarks build their own, so
// stepping the animators of one leaves the other's untouched.
struct UpdateScene {
  ShellAnim anim;
  World world;
  RigMap rigs;

  UpdateScene() {
    RigBinding rig;
    rig.skeleton = anim_bench::bench_skeleton();
    vexmora_editor::project::LoadedModel model;
    model.rig = std::move(rig);
    model.size = 2.0f;
    rigs.emplace("models/hero.glb", std::move(model));
    anim_bench::bench_library(*anim.library);
    namespace m = vexmora_core::matter;
    // Gathered for all the entities first and moved into a single update, so that the crossfades
    // start together.
    std::vector<AnimCommand> crossfades;
    for (int i = 0; i < kRigged; ++i) {
      Entity e = world.spawn();
      world.insert(e, vexmora_core::ecs::Transform{});
      world.insert(e, m::Matter{m::Matter::Mesh{"models/hero.glb"}});
      world.insert(e, m::AnimController{"hero"});
      // A fade far longer than the run keeps the base layer blending two states.
      crossfades.push_back({e.index, AnimCommand::Play{"Run", std::nullopt, 1.0e6f, false}});
    }
    // Two updates run before any timing. The first has no time step and no commands; the second
    // carries the Play commands that start the fades.
    update_animators(anim, world, rigs, 0.0f, {}, AnimViewNoCamera{});
    update_animators(anim, world, rigs, 0.001f, std::move(crossfades), AnimViewNoCamera{});
    // Stops the run if the setup did not take hold: fewer animators would make the update look
    // cheap, and a base layer that is not fading would leave out the blend. The fade is checked on
    // the first instance alone, as all got the same command.
    if (anim.runtime.instances.size() != kRigged || !anim.runtime.instances.begin()->second.animator.layers[0].fading())
      std::abort();
  }
};

void BM_UpdateAnimators(benchmark::State& state) {
  // Built on the first call, outside the timed loop, and kept: later repetitions carry on from the
  // poses the earlier ones left.
  static UpdateScene s;
  for (auto _ : state) {
    auto events = update_animators(s.anim, s.world, s.rigs, 1.0f / 60.0f, {}, AnimViewNoCamera{});
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_UpdateAnimators)->Unit(benchmark::kMicrosecond);

void BM_EvaluateAndJointMatrices(benchmark::State& state) {
  static UpdateScene s;
  // One skeleton serves the whole loop, because the scene holds a single rig that its entities
  // share.
  const vexmora_anim::Skeleton& skeleton = s.rigs.begin()->second.rig->skeleton;
  for (auto _ : state) {
    for (auto& [entity, instance] : s.anim.runtime.instances) {
      vexmora_anim::anim_evaluate_pose(instance.animator, 1.0f / 60.0f);
      // Emptied by hand after each pose, so that events do not carry over from one iteration to
      // the next.
      instance.animator.fired_events.clear();
      // Has to follow the evaluation, since it reads the pose in output. The matrices go into the
      // instance's own storage.
      vexmora_anim::global_joint_matrices(skeleton, instance.animator.output, instance.joint_matrices);
    }
    benchmark::DoNotOptimize(s.anim.runtime.instances.begin()->second.joint_matrices.data());
  }
}
BENCHMARK(BM_EvaluateAndJointMatrices)->Unit(benchmark::kMicrosecond);

// Input shared by both skinning benchmarks, so that they work on the same vertices, weights and
// matrices.
struct SkinScene {
  MeshSkin skin;
  std::vector<Mat4> matrices;
  SkinScene() {
    for (int v = 0; v < kSkinVertices; ++v) {
      const float a = float(v) * 0.01f;
      skin.vertices.push_back({{std::sin(a), float(v) * 0.001f, std::cos(a)}, {std::sin(a), 0.0f, std::cos(a)}, {0, 0}});
      // The remainder stays within 0 to 56, which leaves room for the three joints after it:
      // vertex 56 uses joints 56 to 59, the last of the 60, and vertex 57 starts again at joint 0.
      const auto j = static_cast<std::uint16_t>(v % 57);
      skin.joints.push_back({j, static_cast<std::uint16_t>(j + 1), static_cast<std::uint16_t>(j + 2),
                             static_cast<std::uint16_t>(j + 3)});
      // The weights add up to 1, so the blend of these affine matrices is affine too and the bare
      // loop can drop p.w without dividing by it.
      skin.weights.push_back({0.4f, 0.3f, 0.2f, 0.1f});
    }
    for (std::uint32_t j = 0; j < anim_bench::kJoints; ++j)
      matrices.push_back(glm::rotate(glm::translate(Mat4(1.0f), Vec3(0.0f, 0.1f * float(j), 0.0f)), 0.05f * float(j),
                                     Vec3(0.0f, 0.0f, 1.0f)));
  }
};

SkinScene& skin_scene() {
  static SkinScene s;
  return s;
}

void BM_CpuSkinning(benchmark::State& state) {
  SkinScene& s = skin_scene();
  // Declared outside the loop, so that its storage can be kept from one iteration to the next.
  std::vector<vexmora_assets::ModelVertex> out;
  for (auto _ : state) {
    cpu_skin_vertices(s.skin, s.matrices, Mat4(1.0f), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CpuSkinning)->Unit(benchmark::kMicrosecond);

void BM_BareSkinningLoop(benchmark::State& state) {
  SkinScene& s = skin_scene();
  std::vector<vexmora_assets::ModelVertex> out(s.skin.vertices.size());
  for (auto _ : state) {
    for (std::size_t v = 0; v < s.skin.vertices.size(); ++v) {
      const auto& w = s.skin.weights[v];
      const auto& j = s.skin.joints[v];
      const auto& rest = s.skin.vertices[v];
      // Blends the four matrices first and then transforms once, instead of transforming the
      // vertex four times.
      const Mat4 m = s.matrices[j[0]] * w[0] + s.matrices[j[1]] * w[1] + s.matrices[j[2]] * w[2] +
                     s.matrices[j[3]] * w[3];
      const vexmora_core::math::Vec4 p = m * vexmora_core::math::Vec4(rest.position[0], rest.position[1], rest.position[2], 1.0f);
      // The 3 x 3 part leaves out the translation, which must not move a direction. A weighted sum
      // of different rotations can shorten a vector, hence the normalise.
      const Vec3 n = glm::normalize(glm::mat3(m) * Vec3(rest.normal[0], rest.normal[1], rest.normal[2]));
      out[v] = {{p.x, p.y, p.z}, {n.x, n.y, n.z}, rest.uv};
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareSkinningLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Each entry names the measured benchmark, then its anchor. The names are plain strings, so
  // renaming a function means changing them here as well.
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_UpdateAnimators", "BM_EvaluateAndJointMatrices", "frame update / evaluations + joint matrices",
        "at most 1.25"},
       {"BM_CpuSkinning", "BM_BareSkinningLoop", "CPU skinning / bare weighted loop", "at most 1.5"}},
      {.default_repetitions = 5});
}
