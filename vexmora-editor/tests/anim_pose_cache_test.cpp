// The bone poses scripts read: refreshed from each animator pass's skin
// palettes, the name list kept while the skeleton stays, and a node that
// stops being animated gone in that same frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "anim/rig_binding.hpp"
#include "anim/update.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/anim_commands.hpp"

namespace anim_pose_cache_test {

using namespace vexmora_editor::anim;
namespace m = vexmora_core::matter;

TEST(AnimPoseCache, PosesFollowThePassAndLeaveWithTheirAnimator) {
  RigBinding rig;
  std::vector<vexmora_anim::Joint> joints(2);
  joints[0].name = "Upper";
  joints[1].name = "Lower";
  joints[1].parent = 0u;
  joints[1].rest.translation = vexmora_anim::Vec3(0, 1, 0);
  rig.skeleton = vexmora_anim::Skeleton(std::move(joints));
  rig.model_offset = glm::translate(vexmora_anim::Mat4(1.0f), vexmora_anim::Vec3(0, -1, 0));
  vexmora_anim::Clip idle;
  idle.name = "idle";
  idle.duration = 1.0f;
  rig.clips.push_back(idle);
  RigMap rigs;
  vexmora_editor::project::LoadedModel model;
  model.rig = std::move(rig);
  rigs.emplace("hero.glb", std::move(model));
  ShellAnim anim;
  World world;
  const Entity hero = world.spawn();
  world.insert(hero, vexmora_core::ecs::Transform{});
  world.insert(hero, m::Matter{m::Matter::Mesh{"hero.glb"}});
  vexmora_script::PoseCache cache;

  const auto pass = [&] {
    update_animators(anim, world, rigs, 0.1f, {}, AnimViewNoCamera{});
    store_bone_poses(anim.runtime, world, rigs, cache);
  };
  pass();
  ASSERT_TRUE(cache.entries.contains(hero.index));
  const vexmora_script::BonePose first = cache.entries.at(hero.index);
  EXPECT_EQ(*first.names, (std::vector<std::string>{"Upper", "Lower"}));
  EXPECT_EQ(first.matrices, anim.runtime.skin_palettes.at(hero));
  // The model offset is in: Lower rests at the model's origin.
  EXPECT_NEAR(first.matrices.at(1)[3].y, 0.0f, 1e-6f);
  pass();
  EXPECT_EQ(cache.entries.at(hero.index).names, first.names);

  // Another model: the node keeps its entry with the new bones.
  RigBinding other;
  std::vector<vexmora_anim::Joint> three(3);
  three[0].name = "Root";
  three[1].name = "Mid";
  three[1].parent = 0u;
  three[2].name = "Tip";
  three[2].parent = 1u;
  other.skeleton = vexmora_anim::Skeleton(std::move(three));
  other.clips.push_back(idle);
  vexmora_editor::project::LoadedModel other_model;
  other_model.rig = std::move(other);
  rigs.emplace("other.glb", std::move(other_model));
  world.insert(hero, m::Matter{m::Matter::Mesh{"other.glb"}});
  pass();
  ASSERT_TRUE(cache.entries.contains(hero.index));
  EXPECT_EQ(*cache.entries.at(hero.index).names, (std::vector<std::string>{"Root", "Mid", "Tip"}));
  EXPECT_EQ(cache.entries.at(hero.index).matrices.size(), 3u);

  world.insert(hero, m::Matter{m::Matter::Primitive{}});
  pass();
  EXPECT_FALSE(cache.entries.contains(hero.index));
}

}  // namespace anim_pose_cache_test
