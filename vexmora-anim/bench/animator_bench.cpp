// One frame of 100 animators (60 joints, two layers, the upper one always
// crossfading, 3 tracks of 32 keys per joint) beside the anchor: the joint
// matrices of the same 100 poses. The ratio of median CPU times is printed at
// the end. Also the time of one bone command list (a reach and a 3-bone
// look-at) on one pose.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <glm/gtc/quaternion.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexmora_anim/animator.hpp"
#include "vexmora_anim/ik.hpp"
#include "vx_bench/ratios.hpp"

namespace {
using namespace vexmora_anim;

constexpr int kAnimators = 100;
constexpr std::uint32_t kJoints = 60;
constexpr int kKeys = 32;

Skeleton chain() {
  std::vector<Joint> joints;
  for (std::uint32_t i = 0; i < kJoints; ++i) {
    Joint j;
    if (i > 0) j.parent = i < 4 ? i - 1 : (i - 1) / 2 + 1;
    j.name = "bone" + std::to_string(i);
    j.rest.translation = Vec3(0.0f, 0.2f, 0.01f * float(i % 3));
    joints.push_back(j);
  }
  return Skeleton(std::move(joints));
}

Clip clip(float phase) {
  Clip c;
  c.duration = 1.0f;
  for (std::uint32_t j = 0; j < kJoints; ++j) {
    JointChannel ch;
    ch.joint = j;
    KeyTrack3 t, s;
    KeyTrack4 r;
    for (int k = 0; k < kKeys; ++k) {
      const float time = float(k) / float(kKeys - 1);
      const float a = phase + time * 6.28f + float(j);
      t.times.push_back(time);
      t.values.push_back(Vec3(std::sin(a), 0.2f + 0.05f * std::cos(a), 0.0f));
      r.times.push_back(time);
      r.values.push_back(glm::angleAxis(0.3f * std::sin(a), glm::normalize(Vec3(1.0f, 0.5f, 0.2f))));
      s.times.push_back(time);
      s.values.push_back(Vec3(1.0f + 0.1f * std::sin(a)));
    }
    t.default_mode = KeyMode::Linear;
    r.default_mode = KeyMode::Linear;
    s.default_mode = KeyMode::EaseInOut;
    ch.translation = std::move(t);
    ch.rotation = std::move(r);
    ch.scale = std::move(s);
    c.channels.push_back(std::move(ch));
  }
  return c;
}

std::vector<Animator> animators(const Skeleton& sk) {
  std::vector<Animator> out;
  // Built once and shared, as the runtime shares the clips of one controller.
  const auto walk = std::make_shared<const Clip>(clip(0.0f));
  const auto run = std::make_shared<const Clip>(clip(1.0f));
  const auto wave = std::make_shared<const Clip>(clip(2.0f));
  for (int i = 0; i < kAnimators; ++i) {
    std::vector<AnimLayer> layers;
    layers.emplace_back("base", std::vector<AnimState>{AnimState("walk", walk)}, 0);
    layers.emplace_back("upper", std::vector<AnimState>{AnimState("wave", wave), AnimState("run", run)}, 0);
    Animator a(sk.rest_pose(), std::move(layers), 0.2f);
    anim_evaluate_pose(a, 0.01f * float(i));
    a.play(1, 1, 1e6f, false);  // a crossfade that outlasts the run
    out.push_back(std::move(a));
  }
  return out;
}

void BM_EvaluateAnimators(benchmark::State& state) {
  const Skeleton sk = chain();
  std::vector<Animator> all = animators(sk);
  for (auto _ : state) {
    for (Animator& a : all) {
      anim_evaluate_pose(a, 1.0f / 60.0f);
      a.fired_events.clear();
    }
    benchmark::DoNotOptimize(all.front().output.data());
  }
}
BENCHMARK(BM_EvaluateAnimators)->Unit(benchmark::kMicrosecond);

// The anchor: model-space matrices of the same 100 posed skeletons.
void BM_JointMatrices(benchmark::State& state) {
  const Skeleton sk = chain();
  std::vector<Animator> all = animators(sk);
  for (Animator& a : all) anim_evaluate_pose(a, 0.1f);
  std::vector<Mat4> out;
  for (auto _ : state) {
    for (const Animator& a : all) {
      global_joint_matrices(sk, a.output, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_JointMatrices)->Unit(benchmark::kMicrosecond);

void BM_BoneCommands(benchmark::State& state) {
  const Skeleton sk = chain();
  std::vector<Animator> all = animators(sk);
  anim_evaluate_pose(all[0], 0.1f);
  const std::vector<BoneCommand> cmds = {
      BoneCommand{BoneCommand::Reach{.target = Vec3(0.3f, 0.5f, 0.2f), .root = 4, .mid = 9, .end = 19, .has_pole = 1,
                                     .pole = Vec3(0, 0.5f, 1)}},
      BoneCommand{BoneCommand::LookAt{.target = Vec3(2, 2, 2), .axis = Vec3(0, 1, 0), .limit = 1.0f, .bones = {1, 2, 3}}}};
  Pose pose;
  for (auto _ : state) {
    pose = all[0].output;
    apply_bone_commands(sk, pose, pose.size(), cmds);
    benchmark::DoNotOptimize(pose.data());
  }
}
BENCHMARK(BM_BoneCommands)->Unit(benchmark::kMicrosecond);

void print_animator_figures(const vx_bench::RatioReporter& r) {
  const double ours = r.nanoseconds("BM_EvaluateAnimators") / 1e3, anchor = r.nanoseconds("BM_JointMatrices") / 1e3;
  if (ours > 0 && anchor > 0)
    std::printf("\n100 animators per frame %.1f us, joint matrices of 100 poses %.1f us: ratio %.2fx (bound 15x)\n",
                ours, anchor, ours / anchor);
  if (const double cmds = r.nanoseconds("BM_BoneCommands") / 1e3; cmds > 0)
    std::printf("one reach and one 3-bone look-at: %.2f us\n", cmds);
}

}  // namespace

int main(int argc, char** argv) {
  // Single runs drift; five interleaved repetitions and their medians compare steadily.
  return vx_bench::run_with_ratios(argc, argv, {},
                                   {.print_after = print_animator_figures, .default_repetitions = 5});
}
