/*
 * Builds fixed animation data in memory, so that benchmarks run on the same load each time. The
 * skeleton and the clips are tied together by joint names, and the library ties controller states
 * to clips by clip names.
 */
#pragma once
// What the animation benchmarks share: a skeleton of 60 joints and clips
// keying every joint's translation and rotation 16 times a second.
#include <cmath>
#include <string>
#include <vector>

#include "anim/library.hpp"
#include "vexmora_anim/lib.hpp"

namespace anim_bench {

inline constexpr std::uint32_t kJoints = 60;
// Key times divide by kKeys - 1, so this must be at least 2.
inline constexpr int kKeys = 16;

inline vexmora_anim::Skeleton bench_skeleton() {
  std::vector<vexmora_anim::Joint> joints;
  for (std::uint32_t i = 0; i < kJoints; ++i) {
    vexmora_anim::Joint j;
    // Joints 1 to 3 form a chain, then the tree branches: 4 hangs from 2, 5 and 6 from 3, 7 from
    // 4. A parent's index is always lower than its child's, and joint 0 keeps the default parent.
    if (i > 0) j.parent = i < 4 ? i - 1 : (i - 1) / 2 + 1;
    j.name = "bone" + std::to_string(i);
    j.rest.translation = vexmora_anim::Vec3(0.0f, 0.2f, 0.0f);
    joints.push_back(std::move(j));
  }
  return vexmora_anim::Skeleton(std::move(joints));
}

inline vexmora_scene::AnimClipDoc bench_clip(float phase) {
  vexmora_scene::AnimClipDoc doc;
  doc.duration = 1.0f;
  for (std::uint32_t j = 0; j < kJoints; ++j) {
    vexmora_scene::AnimChannelDoc c;
    // Must follow the same naming as bench_skeleton.
    c.node = "bone" + std::to_string(j);
    vexmora_scene::AnimTrackDoc3 t;
    vexmora_scene::AnimTrackDoc4 r;
    for (int k = 0; k < kKeys; ++k) {
      // The last key falls exactly on 1.0, the clip's duration.
      const float time = float(k) / float(kKeys - 1);
      // About one full turn per clip, shifted per joint so that the joints' curves differ.
      const float a = phase + time * 6.28f + float(j);
      t.times.push_back(time);
      t.values.push_back({std::sin(a), 0.2f, 0.0f});
      r.times.push_back(time);
      r.values.push_back({std::sin(a) * 0.2f, 0.0f, 0.0f, 1.0f});
    }
    c.translation = std::move(t);
    c.rotation = std::move(r);
    doc.channels.push_back(std::move(c));
  }
  doc.events = {{0.25f, "onStep"}, {0.75f, "onStep"}};
  return doc;
}

/// Clips run, walk and wave, and the controller "ctl/hero": Base (Walk, Run)
/// and Upper (Wave at half weight).
inline void bench_library(vexmora_editor::anim::AnimLibrary& library) {
  // Replaces the clips already in the library. States below name a clip without its folder, as
  // "walk" for "anims/walk".
  library.clips = {{"anims/run", bench_clip(1.0f)}, {"anims/walk", bench_clip(0.0f)}, {"anims/wave", bench_clip(2.0f)}};
  vexmora_scene::AnimControllerDoc controller;
  vexmora_scene::AnimLayerDoc base, upper;
  base.name = "Base";
  base.states = {{.name = "Walk", .clip = "walk"}, {.name = "Run", .clip = "run"}};
  base.default_state = "Walk";
  upper.name = "Upper";
  upper.states = {{.name = "Wave", .clip = "wave"}};
  upper.default_state = "Wave";
  upper.weight = 0.5f;
  // The layers are copied here, so they must be complete by now.
  controller.layers = {base, upper};
  library.controllers = {{"ctl/hero", controller}};
}

}  // namespace anim_bench
