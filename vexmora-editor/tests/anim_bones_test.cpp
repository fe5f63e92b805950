// Scripts' bone writes on a rigged model: bone names resolved with a
// suggestion when they miss, reach without a limb, look-at chains with a
// misspelt bone, world targets taken into model space, and writes that
// last one frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/library.hpp"
#include "anim/rig_binding.hpp"
#include "anim/update.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/euler.hpp"

namespace anim_bones_test {

using namespace vexmora_editor::anim;
namespace m = vexmora_core::matter;
using vexmora_anim::Vec3;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;

// Joint i hangs from joint i - 1 and rests one unit above it, so Hips, Spine and Head stand at
// heights 0, 1 and 2. The tests below put such a chain on one entity, step it with bone writes,
// and compare the resulting palettes or the messages.
vexmora_anim::Skeleton chain(const std::vector<std::string>& names) {
  std::vector<vexmora_anim::Joint> joints;
  for (std::size_t i = 0; i < names.size(); ++i) {
    vexmora_anim::Joint j;
    j.name = names[i];
    // The first joint stays without a parent; for it, i - 1 would wrap round to a huge index.
    if (i > 0) j.parent = static_cast<std::uint32_t>(i - 1);
    j.rest.translation = Vec3(0, i == 0 ? 0.0f : 1.0f, 0);
    joints.push_back(j);
  }
  return vexmora_anim::Skeleton(std::move(joints));
}

// One rigged mesh entity "hero.glb" whose bones form a chain of `names`.
struct Rigged {
  ShellAnim anim;
  World world;
  RigMap rigs;
  Entity hero;

  explicit Rigged(const std::vector<std::string>& names) {
    RigBinding rig;
    rig.skeleton = chain(names);
    // The clip has no channels, so it moves no bone: a change in the palette comes from the bone
    // writes, not from time passing.
    vexmora_anim::Clip idle;
    idle.name = "idle";
    idle.duration = 1.0f;
    rig.clips.push_back(idle);
    vexmora_editor::project::LoadedModel model;
    model.rig = std::move(rig);
    model.size = 2.0f;
    // The key must equal the mesh path given to the entity below, as that is how the entity finds
    // its rig.
    rigs.emplace("hero.glb", std::move(model));
    hero = world.spawn();
    world.insert(hero, Transform{});
    world.insert(hero, m::Matter{m::Matter::Mesh{"hero.glb"}});
  }
  // Runs one frame of 0.1 seconds with the given writes. The result refers to the entry inside the
  // runtime, which the next step may change, so tests keep a copy in a plain `auto` before
  // stepping again.
  const std::vector<vexmora_anim::Mat4>& step(std::vector<BoneWrite> writes = {}) {
    std::vector<AnimCommand> commands;
    // Commands address the entity by its index alone, and each write is moved out of the by-value
    // list.
    for (auto& w : writes) commands.push_back({hero.index, std::move(w)});
    update_animators(anim, world, rigs, 0.1f, std::move(commands), AnimViewNoCamera{});
    // `at` throws when the hero has no palette, so a frame that skipped the model cannot pass
    // unnoticed.
    return anim.runtime.skin_palettes.at(hero);
  }
  // Builds the key under which a message is marked as reported: for index 4, ":bone:Tail" gives
  // "4:bone:Tail". The index in front keeps one entity's reports apart from another's.
  std::string key(const std::string& rest) const { return std::to_string(hero.index) + rest; }
};

BoneWriteSet turn(std::string bone) {
  BoneWriteSet w;
  w.bone = std::move(bone);
  w.rotation = vexmora_script::Euler{0.0f, 0.0f, 1.5707964f};  // a quarter turn about +Z
  return w;
}

// "Tail" is close to no bone, so the message lists them all; "Hand" differs from "hand" only in
// case, so that bone is suggested.
TEST(AnimBones, MissedBoneNamesSuggestOrListTheBones) {
  struct Case {
    std::vector<std::string> bones;
    std::string asked, ending;
  };
  const std::vector<Case> cases = {
      {{"Hips", "Spine", "Head"}, "Tail", " (it reads: Hips, Spine, Head)"},
      {{"Hips", "hand"}, "Hand", " (did you mean `hand`?)"},
  };
  for (const Case& c : cases) {
    // A fresh rig per case, since messages and reported keys outlast a frame and would carry over.
    Rigged r(c.bones);
    const auto plain = r.step();
    // Asked for twice in one frame and again the next: one message.
    EXPECT_EQ(r.step({turn(c.asked), turn(c.asked)}), plain);
    r.step({turn(c.asked)});
    EXPECT_EQ(r.anim.runtime.messages,
              std::vector<std::string>{"anim:setBoneRot: no bone \"" + c.asked + "\" on this model" + c.ending});
    EXPECT_TRUE(r.anim.runtime.reported.contains(r.key(":bone:" + c.asked)));
  }
}

// Without named bones, the limb is the end bone, its parent and its grandparent. Hips has neither
// and Spine has only a parent, while Head gets Spine and Hips.
TEST(AnimBones, ReachWithoutALimbIsReportedByItsEndBone) {
  struct Case {
    std::string end;
    std::optional<std::string> mid, root;
    bool limbless;
  };
  const std::vector<Case> cases = {
      {"Hips", std::nullopt, std::nullopt, true},   // the root itself
      {"Spine", std::nullopt, std::nullopt, true},  // its mid would be the root, above which nothing is
      {"Head", std::nullopt, std::nullopt, false},
      {"Head", std::string("Hips"), std::string("Spine"), false},  // named bones, taken as named
  };
  for (const Case& c : cases) {
    Rigged r({"Hips", "Spine", "Head"});
    r.step();
    BoneWriteReach reach;
    reach.end_bone = c.end;
    reach.mid_bone = c.mid;
    reach.root_bone = c.root;
    reach.target = DVec3(2, 1, 0);
    r.step({reach});
    // The same reach again in the next frame must not add a second message.
    r.step({reach});
    if (c.limbless) {
      EXPECT_EQ(r.anim.runtime.messages,
                std::vector<std::string>{"anim:reach: \"" + c.end +
                                         "\" has no parent and grandparent bone to bend, so there is no limb to "
                                         "reach with; name the two bones with { root = \"UpperArm\", mid = "
                                         "\"Forearm\" }"})
          << c.end;
      EXPECT_TRUE(r.anim.runtime.reported.contains(r.key(":limb:" + c.end)));
    } else {
      EXPECT_TRUE(r.anim.runtime.messages.empty()) << c.end;
    }
  }
}

// One unknown name cancels the whole chain: Spine exists, yet it must not turn on its own.
TEST(AnimBones, LookAtWithAMisspeltBoneTurnsNothing) {
  Rigged r({"Hips", "Spine", "Neck"});
  const auto plain = r.step();
  BoneWriteLookAt look;
  look.bones = {"Spine", "Necc"};
  look.target = DVec3(5, 1, 0);
  look.limit = 90.0f;
  EXPECT_EQ(r.step({look}), plain);
  EXPECT_EQ(r.anim.runtime.messages,
            std::vector<std::string>{"anim:lookAt: no bone \"Necc\" on this model (did you mean `Neck`?)"});
  // Spelt right, the chain turns.
  look.bones = {"Spine", "Neck"};
  // The contrast to the check above: it shows that this target does turn the chain, so the
  // unchanged palette came from the misspelt name.
  EXPECT_NE(r.step({look}), plain);
}

TEST(AnimBones, AWriteLastsOneFrame) {
  Rigged r({"Hips", "Spine", "Head"});
  const auto plain = r.step();
  EXPECT_NE(r.step({turn("Spine")}), plain);
  // Exact equality is meant: the turn must leave no trace in the pose once no write asks for it.
  EXPECT_EQ(r.step(), plain);
}

// The pass makes the rotation from the script's angles in yaw, pitch, roll
// order: the bone ends where the node conversion of the same angles turns
// it, and a turn with the angles swapped does not.
TEST(AnimBones, ABoneTurnIsMadeFromTheAnglesInTheirOrder) {
  Rigged r({"Hips"});
  // The single bone's matrix has to start as the identity; only then can the turned matrix be
  // compared with a bare rotation.
  ASSERT_EQ(r.step().at(0), vexmora_anim::Mat4(1.0f));
  BoneWriteSet w;
  w.bone = "Hips";
  // Three different angles, so that swapping two of them gives a visibly different matrix.
  w.rotation = vexmora_script::Euler{0.5f, 0.3f, 0.2f};
  const vexmora_anim::Mat4 turned = r.step({w}).at(0);
  const auto near = [&](const vexmora_anim::Quat& q) {
    const vexmora_anim::Mat4 expected = glm::mat4_cast(q);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k)
        if (std::abs(turned[c][k] - expected[c][k]) > 1e-6f) return false;
    return true;
  };
  EXPECT_TRUE(near(vexmora_script::from_euler(0.5f, 0.3f, 0.2f)));
  // Shows that the comparison is strict enough to tell the order of the angles apart.
  EXPECT_FALSE(near(vexmora_script::from_euler(0.2f, 0.3f, 0.5f)));
}

// The offset takes the centre (1, 2, 3) to the origin, and the entity's transform takes the origin
// to its position. Going back from that position must give (1, 2, 3) whatever the turn and scale,
// even an uneven one.
TEST(AnimBones, TheEntitysPositionMapsToTheImportCentre) {
  RigBinding rig;
  const Vec3 centre(1.0f, 2.0f, 3.0f);
  rig.model_offset = glm::translate(vexmora_anim::Mat4(1.0f), -centre);
  const std::vector<Transform> placements = {
      {},
      {vexmora_core::math::Quat(0.9238795f, 0.0f, 0.3826834f, 0.0f), DVec3(10, -4, 7), Vec3(2, 2, 2)},
      {vexmora_core::math::Quat(0.5f, 0.5f, 0.5f, 0.5f), DVec3(-3, 8, 0.5), Vec3(0.5f, 3.0f, 1.0f)},
  };
  for (const Transform& t : placements) {
    // The last component is 1 so that translation applies. The 1e-9 tolerance below needs double
    // precision throughout; a float near 3 is only good to about 1e-7.
    const glm::dvec4 p = model_from_world(t, rig) * glm::dvec4(t.position, 1.0);
    EXPECT_NEAR(p.x, 1.0, 1e-9);
    EXPECT_NEAR(p.y, 2.0, 1e-9);
    EXPECT_NEAR(p.z, 3.0, 1e-9);
  }
}

TEST(AnimBones, PalettesCarryTheModelOffsetAndGoWithTheirEntity) {
  Rigged r({"Hips", "Spine"});
  // Set before the first step, so that the palette read below already includes it.
  r.rigs.at("hero.glb").rig->model_offset = glm::translate(vexmora_anim::Mat4(1.0f), Vec3(0, -1, 0));
  const auto palette = r.step();
  ASSERT_EQ(palette.size(), 2u);
  // Column 3 is the translation: Spine rests at height 1 and the offset lowers it by 1, which
  // leaves 0.
  EXPECT_EQ(palette[1][3], glm::vec4(0, 0, 0, 1));
  // Only the component goes; the entity itself lives on, and its palette must still be dropped.
  r.world.remove<m::Matter>(r.hero.index, r.hero.generation);
  // Called directly because `step` would throw on looking up the palette that is expected to be
  // gone.
  update_animators(r.anim, r.world, r.rigs, 0.1f, {}, AnimViewNoCamera{});
  EXPECT_TRUE(r.anim.runtime.skin_palettes.empty());
}

}  // namespace anim_bones_test
