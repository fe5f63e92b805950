/*
 * Advances animators once per pass and turns their poses into skin palettes for rigged models, or
 * into transforms and component properties for plain nodes. The run starts from the scripts'
 * queued commands and the active camera's view, then goes through pruning, rebuilding, commands,
 * culling, evaluation and write-out in that order, since each step relies on the one before.
 * Shared state sits in the runtime: instances, flags and palettes keyed by entity, plus the keys
 * of messages already reported. Helpers queue keyed messages rather than print them, so a fault
 * that repeats every frame is told once. Poses and counts are published before the fired events
 * reach the scripts, so a handler sees the state this pass produced.
 */
#include "anim/update.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/rig_binding.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "vexmora_anim/ik.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/anim_api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/components.hpp"
#include "vexmora_script/euler.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_editor::anim {

namespace {

using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
namespace m = vexmora_core::matter;

// Merges several lambdas into one callable by inheriting their call operators, so std::visit picks
// the branch by the alternative's type. An alternative that no branch accepts fails to compile,
// which is why run_command lists even the commands it does nothing for.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Null covers three cases alike: no matter on the entity, matter that is not a mesh, or a mesh
// whose asset path has no entry in the map. The pointer borrows from the map, so it must not
// outlive the entry.
const RigMap::mapped_type* model_record(const RigMap& rigs, const World& world, std::uint32_t index) {
  const m::Matter* matter = world.get<m::Matter>(index);
  if (!matter) return nullptr;
  const auto* mesh = matter->as<m::Matter::Mesh>();
  if (!mesh) return nullptr;
  const auto it = rigs.find(mesh->asset_path);
  return it == rigs.end() ? nullptr : &it->second;
}

const RigBinding* rig_of(const RigMap& rigs, const World& world, std::uint32_t index) {
  const auto* record = model_record(rigs, world, index);
  return record && record->rig ? &*record->rig : nullptr;
}

// Keys not yet reported add their text to the runtime's messages.
void post_messages(AnimRuntime& runtime, KeyedMessages& pending) {
  // The key decides, not the text: two messages with the same key show once even when their
  // wording differs. Text and key are moved out here, so the list is cleared afterwards and can be
  // reused by the caller.
  for (auto& [text, key] : pending)
    if (runtime.reported.insert(std::move(key)).second) runtime.messages.push_back(std::move(text));
  pending.clear();
}

// Commands name an entity by index alone, while the runtime's maps are keyed by index and
// generation. This adds the current generation, and gives nothing for an index that is out of
// range or dead.
std::optional<Entity> live_entity(const World& world, std::uint32_t index) {
  const auto generations = world.generations();
  const auto alive = world.alive();
  if (index >= generations.size() || index >= alive.size() || !alive[index]) return std::nullopt;
  return Entity{index, generations[index]};
}

vexmora_anim::AnimLayer* layer_named(vexmora_anim::Animator& animator, const std::string& name) {
  for (auto& layer : animator.layers)
    if (layer.name == name) return &layer;
  return nullptr;
}

// With duplicate names the first layer wins, as in layer_named. The index form exists because stop
// and seek on the animator take a number.
std::optional<std::uint32_t> layer_index(const vexmora_anim::Animator& animator, const std::string& name) {
  for (std::size_t i = 0; i < animator.layers.size(); ++i)
    if (animator.layers[i].name == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// Carries out one command on an instance that already exists. The command is taken by mutable
// reference because a bone write is moved out of it, so it must not be run twice. The index serves
// only to build message keys, such as "7:run" for a missing state "run" on entity 7.
void run_command(AnimatorInstance& instance, std::uint32_t index, AnimCommand::Kind& kind,
                 KeyedMessages& messages) {
  vexmora_anim::Animator& a = instance.animator;
  std::visit(Overload{
                 [&](AnimCommand::Play& c) {
                   if (auto found = a.find_state(c.layer, c.state)) {
                     a.play(found->first, found->second, c.fade, c.restart);
                     return;
                   }
                   // The known states of every layer are joined with commas, so the warning shows
                   // what could have been played. The key leaves out the layer, so the same
                   // missing state asked for on two layers is told once.
                   std::string names;
                   for (const auto& layer : a.layers)
                     for (const auto& state : layer.states) names += (names.empty() ? "" : ", ") + state.name;
                   messages.emplace_back("anim: no state \"" + c.state + "\" on this animator (states: " + names + ")",
                                         std::to_string(index) + ":" + c.state);
                 },
                 [&](AnimCommand::Stop& c) {
                   if (!c.layer) {
                     for (std::size_t i = 0; i < a.layers.size(); ++i) a.stop(static_cast<std::uint32_t>(i), c.fade);
                   } else if (auto i = layer_index(a, *c.layer)) {
                     a.stop(*i, c.fade);
                   }
                 },
                 [&](AnimCommand::AnimatorSpeed& c) { a.speed = std::isnan(c.speed) ? 0.0f : std::max(c.speed, 0.0f); },
                 [&](AnimCommand::LayerWeight& c) {
                   // NaN compares false both ways and would pass a plain clamp.
                   if (auto* layer = layer_named(a, c.layer))
                     layer->weight = std::isnan(c.weight) ? 0.0f : std::min(std::max(c.weight, 0.0f), 1.0f);
                 },
                 [&](AnimCommand::Seek& c) {
                   std::uint32_t layer = 0;
                   if (c.layer)
                     if (auto i = layer_index(a, *c.layer)) layer = *i;
                   if (layer < a.layers.size()) a.seek(layer, c.time);
                 },
                 [&](AnimCommand::LayerSpeed& c) {
                   if (auto* layer = layer_named(a, c.layer)) {
                     // Stored as given, with no clamp, unlike the animator's overall speed.
                     layer->speed = c.speed;
                     return;
                   }
                   messages.emplace_back("anim:setSpeed: no layer \"" + c.layer + "\" on this animator",
                                         std::to_string(index) + ":layer:" + c.layer);
                 },
                 [&](AnimCommand::Param& c) { a.set_param(c.name, c.value); },
                 [&](BoneWrite& c) { instance.bone_writes.push_back(std::move(c)); },
                 [](AnimCommand::Enabled&) {},
                 [](AnimCommand::Culling&) {},
             },
             kind);
}

// True when the entity or one of its ancestors is switched invisible.
bool hidden(const World& world, std::uint32_t index) {
  std::uint32_t at = index;
  // The step limit ends the walk even if the parent links form a loop; a chain that runs past it
  // counts as visible. A node without a Visible component does not hide anything.
  for (int i = 0; i < vexmora_core::ecs::kMaxParentSteps; ++i) {
    if (const auto* v = world.get<m::Visible>(at); v && !v->value) return true;
    const auto* parent = world.get<m::Parent>(at);
    if (!parent) return false;
    at = parent->entity.index;
  }
  return false;
}

// Tests a bounding sphere against the camera's cone, and also returns the distance for the
// reduced-rate choice. The distance is set before the first return, so the caller may read it
// whatever the result.
bool in_camera_view(const World& world, const RigMap& rigs, std::uint32_t index, const AnimViewCamera& cam,
                    double& distance) {
  const Transform t = vexmora_core::ecs::world_transform(world, index);
  const double k = std::max({std::abs(double(t.scale.x)), std::abs(double(t.scale.y)), std::abs(double(t.scale.z))});
  double r = 1.0;
  if (const auto* record = model_record(rigs, world, index)) r = 0.5 * double(record->size);
  // The radius is half the model's size times the largest absolute scale, plus a margin of 1. A
  // model of size 3 scaled by (1, 2, 1) gives 2 * 1.5 + 1 = 4. Without a model record the radius
  // before scaling is 1.
  const double big_r = k * r + 1.0;
  const DVec3 to = t.position - cam.position;
  distance = glm::length(to);
  // The camera is inside the sphere, so it counts as in view whichever way the camera faces.
  // Leaving here also keeps a zero distance out of the divisions below.
  if (big_r >= distance) return true;
  const double s = std::clamp(big_r / distance, 0.0, 1.0);
  const double c = std::clamp(glm::dot(to, cam.direction) / distance, -1.0, 1.0);
  // The angle to the centre, less the angle the sphere itself covers, must fit in the cone. With
  // radius 4 at distance 20 the sphere covers asin(0.2), about 0.201 radians, so its centre may
  // lie that far outside the cone and still pass. The clamps above keep rounding from pushing acos
  // or asin out of their range.
  return std::acos(c) - std::asin(s) <= cam.half_angle;
}

// Scale applies first, then rotation, then translation. It is built in doubles so that positions
// far from the origin keep their precision until the result is relative to the model.
glm::dmat4 affine_of(const Transform& t) {
  glm::dmat4 out = glm::translate(glm::dmat4(1.0), t.position);
  out = out * glm::mat4_cast(glm::dquat(t.rotation));
  return glm::scale(out, DVec3(t.scale));
}

vexmora_anim::Vec3 to_model(const glm::dmat4& from_world, const DVec3& x) {
  return vexmora_anim::Vec3(DVec3(from_world * glm::dvec4(x, 1.0)));
}

// Needs a node binding, which is dereferenced unchecked; the caller comes here only for node-bound
// instances. Transforms are written only for the joints listed as animated, so other nodes keep
// what scripts or the scene gave them. Joints without an entity are skipped.
void write_node_pose(World& world, const AnimatorInstance& instance) {
  const NodeBinding& binding = *instance.node_binding;
  const auto& pose = instance.animator.output;
  for (std::uint32_t j : binding.animated_joints) {
    if (j >= binding.joint_entities.size() || j >= pose.size() || !binding.joint_entities[j]) continue;
    auto* t = world.get_mut<Transform>(binding.joint_entities[j]->index);
    if (!t) continue;
    t->rotation = pose[j].rotation;
    t->position = DVec3(pose[j].translation);
    t->scale = pose[j].scale;
  }
  for (const vexmora_anim::PropSample& sample : instance.animator.property_values()) {
    if (sample.joint >= binding.joint_entities.size() || !binding.joint_entities[sample.joint]) continue;
    const Entity target = *binding.joint_entities[sample.joint];
    std::visit(Overload{
                   [&](float v) {
                     vexmora_script::apply_component_property(world, target, sample.component, sample.property,
                                                              double(v));
                   },
                   [&](const std::string& v) {
                     vexmora_script::apply_component_text(world, target, sample.component, sample.property, v);
                   },
                   [&](const vexmora_anim::FrameRef& f) {
                     vexmora_script::set_sprite_frame(world, target, f.name, f.a, f.b, f.c);
                   },
               },
               sample.value);
  }
}

}  // namespace

// The key holds the index and bone but not the operation, so a bone missing from both setBoneRot
// and reach on one entity is reported once, under whichever came first.
std::optional<std::uint32_t> bone_index_or_report(const vexmora_anim::Skeleton& skeleton, const std::string& name,
                                                  std::string_view operation, std::uint32_t index,
                                                  KeyedMessages& messages) {
  if (auto it = skeleton.bone_index.find(name); it != skeleton.bone_index.end()) return it->second;
  std::vector<std::string_view> names;
  names.reserve(skeleton.joints.size());
  for (const auto& joint : skeleton.joints) names.push_back(joint.name);
  messages.emplace_back("anim:" + std::string(operation) + ": no bone \"" + name + "\" on this model" +
                            vexmora_script::suggest_option_name(name, names),
                        std::to_string(index) + ":bone:" + name);
  return std::nullopt;
}

glm::dmat4 model_from_world(const Transform& world_transform, const RigBinding& binding) {
  // With no rotation and unit scale, an entity at x = 10 and a model offset of -2 place model
  // point 2 at world 2 - 2 + 10 = 10. The inverse therefore takes world 10 back to model 2.
  return glm::inverse(affine_of(world_transform) * glm::dmat4(binding.model_offset));
}

// Resolves bone names to joints and world points to model space, then applies the commands in one
// call in the order the scripts issued them. A request that cannot be resolved is dropped and the
// rest still apply.
void pose_with_bone_writes(AnimatorInstance& instance, const RigBinding& binding, const Transform& world_transform,
                           std::uint32_t index, KeyedMessages& messages) {
  const glm::dmat4 from_world = model_from_world(world_transform, binding);
  const vexmora_anim::Skeleton& skeleton = binding.skeleton;
  std::vector<vexmora_anim::BoneCommand> commands;
  std::vector<std::string> limbless;
  const auto parent_of = [&](std::uint32_t j) -> std::optional<std::uint32_t> {
    return j < skeleton.joints.size() ? skeleton.joints[j].parent : std::nullopt;
  };
  for (const BoneWrite& request : instance.bone_writes) {
    std::visit(
        Overload{
            [&](const BoneWriteSet& w) {
              // The script-side name used in the message. A write carrying both a rotation and a
              // position is reported under the rotation name.
              const char* op = w.rotation ? (w.add ? "addBoneRot" : "setBoneRot") : (w.add ? "addBonePos" : "setBonePos");
              const auto j = bone_index_or_report(skeleton, w.bone, op, index, messages);
              if (!j) return;
              vexmora_anim::BoneCommand::Write c;
              c.add = w.add ? 1 : 0;
              c.weight = w.weight;
              c.joint = *j;
              if (w.position) c.has_position = 1, c.position = *w.position;
              // Made here from the script's angles: the same conversion as a
              // node's yaw, pitch and roll, to the last bit.
              if (w.rotation)
                c.has_rotation = 1, c.rotation = vexmora_script::from_euler(w.rotation->yaw, w.rotation->pitch,
                                                                            w.rotation->roll);
              commands.push_back({c});
            },
            [&](const BoneWriteReach& r) {
              const auto end = bone_index_or_report(skeleton, r.end_bone, "reach", index, messages);
              if (!end) return;
              // A named joint must exist; an unnamed one is the parent of the
              // joint below it, and a missing parent means there is no limb.
              enum class Found { Yes, Unknown, NoLimb };
              const auto joint_above = [&](const std::optional<std::string>& name, std::uint32_t below,
                                           std::uint32_t& out) {
                const auto j = name ? bone_index_or_report(skeleton, *name, "reach", index, messages) : parent_of(below);
                if (j) out = *j;
                return j ? Found::Yes : name ? Found::Unknown : Found::NoLimb;
              };
              const auto usable = [&](Found f) {
                if (f == Found::NoLimb) limbless.push_back(r.end_bone);
                return f == Found::Yes;
              };
              std::uint32_t mid = 0, root = 0;
              // Mid is resolved before root because an unnamed root is the parent of mid. For a
              // chain upper 3, forearm 4, hand 5, reaching with the hand alone gives mid 4 and
              // root 3. The short circuit stops at the first failure, so root is never looked up
              // from an unset mid.
              if (!usable(joint_above(r.mid_bone, *end, mid)) || !usable(joint_above(r.root_bone, mid, root))) return;
              vexmora_anim::BoneCommand::Reach c;
              c.target = to_model(from_world, r.target);
              c.weight = r.weight;
              c.root = root, c.mid = mid, c.end = *end;
              if (r.pole) c.has_pole = 1, c.pole = to_model(from_world, *r.pole);
              commands.push_back({c});
            },
            [&](const BoneWriteLookAt& l) {
              std::vector<std::uint64_t> bones;
              bool all = true;
              for (const std::string& name : l.bones) {
                const auto j = bone_index_or_report(skeleton, name, "lookAt", index, messages);
                if (j)
                  bones.push_back(*j);
                else
                  all = false;
              }
              // One unknown bone drops the whole lookAt, but only after the loop, so every missing
              // name gets its own message.
              if (!all) return;
              vexmora_anim::BoneCommand::LookAt c;
              c.target = to_model(from_world, l.target);
              c.axis = l.axis.value_or(vexmora_anim::Vec3(0.0f, 0.0f, 1.0f));
              // Degrees to radians: a limit of 90 becomes about 1.5708.
              c.limit = l.limit * 0.017453292f;
              c.weight = l.weight;
              c.bones = std::move(bones);
              commands.push_back({std::move(c)});
            },
        },
        request);
  }
  for (const std::string& end : limbless)
    messages.emplace_back("anim:reach: \"" + end +
                              "\" has no parent and grandparent bone to bend, so there is no limb to reach with; "
                              "name the two bones with { root = \"UpperArm\", mid = \"Forearm\" }",
                          std::to_string(index) + ":limb:" + end);
  // Works on a copy, so the adjustments do not feed back into the animator's own output.
  std::vector<vexmora_anim::Trs> pose = instance.animator.output;
  vexmora_anim::apply_bone_commands(skeleton, pose, pose.size(), commands);
  vexmora_anim::global_joint_matrices(skeleton, pose, instance.joint_matrices);
}

std::vector<AnimEvent> update_animators(ShellAnim& anim, World& world, const RigMap& rigs, float dt,
                                        std::vector<AnimCommand> commands, const AnimView& view) {
  AnimRuntime& runtime = anim.runtime;
  std::vector<AnimEvent> events;

  // 1. The animated entities: controllers first, then rigged meshes.
  std::vector<Entity> animated;
  // Keeps an entity with both a controller and a rigged mesh from being listed, and so advanced,
  // twice in one update. The list's order is also the order in which events are returned.
  std::unordered_set<Entity, EntityHash> seen;
  if (const auto* column = world.column<m::AnimController>())
    for (const auto& entry : column->dense())
      if (seen.insert(entry.entity).second) animated.push_back(entry.entity);
  if (const auto* column = world.column<m::Matter>())
    for (const auto& entry : column->dense()) {
      const auto* mesh = entry.value.as<m::Matter::Mesh>();
      if (!mesh) continue;
      const auto it = rigs.find(mesh->asset_path);
      if (it != rigs.end() && it->second.rig && seen.insert(entry.entity).second) animated.push_back(entry.entity);
    }

  // 2. Pruning.
  std::erase_if(runtime.instances, [&](const auto& kv) { return !seen.contains(kv.first); });
  std::erase_if(runtime.skin_palettes, [&](const auto& kv) { return !seen.contains(kv.first); });
  // Flags are kept while the entity lives, not while it is animated, so an animator switched off
  // stays off through a model swap or a spell without an instance.
  std::erase_if(runtime.flags, [&](const auto& kv) { return !world.is_alive(kv.first); });

  // 3. Instances.
  for (const Entity& e : animated) {
    // Rebuilding comes before the commands, so a command queued for a newly animated entity finds
    // its instance in the same update. When building fails, the stale instance is removed as well,
    // and the loop in step 6 reports the problem.
    if (!animator_is_stale(runtime, world, rigs, e)) continue;
    if (auto built = build_animator_instance(anim, world, rigs, e))
      runtime.instances.insert_or_assign(e, std::move(*built));
    else
      runtime.instances.erase(e);
  }

  // 4. Bone writes last one update.
  for (auto& [e, instance] : runtime.instances) instance.bone_writes.clear();

  // 5. Commands.
  KeyedMessages pending;
  if (!commands.empty()) {
    std::unordered_map<std::uint32_t, Entity> by_index;
    for (const auto& [e, instance] : runtime.instances) by_index.emplace(e.index, e);
    for (AnimCommand& command : commands) {
      // Enabled and culling settings live in the runtime's flags, so they are stored for any live
      // entity, even one without an animator. Other commands need an instance and are dropped
      // without one.
      if (const auto* on = std::get_if<AnimCommand::Enabled>(&command.kind)) {
        if (auto e = live_entity(world, command.entity)) runtime.flags[*e].enabled = on->enabled;
        continue;
      }
      if (const auto* mode = std::get_if<AnimCommand::Culling>(&command.kind)) {
        if (auto e = live_entity(world, command.entity)) runtime.flags[*e].culling = mode->mode;
        continue;
      }
      const auto at = by_index.find(command.entity);
      if (at == by_index.end()) continue;
      run_command(runtime.instances.at(at->second), command.entity, command.kind, pending);
    }
    post_messages(runtime, pending);
    commands.clear();
  }

  // 6. Advance and write out.
  std::uint64_t animated_count = 0, culled_count = 0;
  const bool no_view = std::holds_alternative<AnimViewNone>(view);
  const auto* camera = std::get_if<AnimViewCamera>(&view);
  for (const Entity& e : animated) {
    AnimRuntime::AnimatorFlags flags;
    if (auto it = runtime.flags.find(e); it != runtime.flags.end()) flags = it->second;
    const auto found = runtime.instances.find(e);
    if (found == runtime.instances.end()) {
      report_animation_problem(runtime, world, rigs, e.index, e.generation, 0);
      continue;
    }
    AnimatorInstance& instance = found->second;
    ++animated_count;
    // Time spent disabled is not added to the pending time, so the animator resumes where it
    // stopped, whereas a culled one catches up. Disabled animators count as both animated and
    // culled.
    if (!flags.enabled) {
      ++culled_count;
      continue;
    }
    bool reduced = false;
    if (!no_view) {
      // A flag value of 255 leaves the choice to the instance's own mode. Mode 0 is never culled,
      // and only mode 2 can drop to the reduced rate. With no camera only the visibility test
      // applies.
      const std::uint8_t mode = flags.culling != 255 ? flags.culling : instance.culling;
      if (mode != 0) {
        bool culled = hidden(world, e.index);
        if (!culled && camera) {
          double distance = 0.0;
          culled = !in_camera_view(world, rigs, e.index, *camera, distance);
          reduced = !culled && distance > kReducedRateDistance && mode == 2;
        }
        if (culled) {
          instance.pending_time += dt;
          ++culled_count;
          continue;
        }
      }
    }
    // Takes the banked time and resets it in one step, so it cannot be spent twice; the reduced
    // path below banks it again if this is not its turn.
    const float p = std::exchange(instance.pending_time, 0.0f);
    if (!reduced) {
      if (p > 0.0f) {
        // The catch-up after culling fires nothing.
        vexmora_anim::anim_evaluate_pose(instance.animator, p);
        instance.animator.fired_events.clear();
        instance.animator.events_left_out = 0;
      }
      vexmora_anim::anim_evaluate_pose(instance.animator, dt);
    } else {
      ++instance.skipped_frames;
      const float t = p + dt;
      // At 0.016 s a frame, the first two passes bank 0.016 and then 0.032 and leave the last pose
      // in place; the third evaluates 0.048 in one step. The passes that wait are counted as
      // culled.
      if (instance.skipped_frames < 3) {
        instance.pending_time = t;
        ++culled_count;
        continue;
      }
      instance.skipped_frames = 0;
      vexmora_anim::anim_evaluate_pose(instance.animator, t);
    }
    for (std::string& name : instance.animator.fired_events) events.push_back({e.index, std::move(name)});
    instance.animator.fired_events.clear();
    // Told once per animator, however many steps leave events out.
    if (const std::uint64_t left_out = std::exchange(instance.animator.events_left_out, 0)) {
      KeyedMessages told;
      told.emplace_back("anim: one step of this animator fired " +
                               std::to_string(left_out + vexmora_anim::kMaxFiredEvents) + " clip events, more than the " +
                               std::to_string(vexmora_anim::kMaxFiredEvents) +
                               " one step may call \u2014 those past them are left out",
                        std::to_string(e.index) + ":events-left-out");
      post_messages(runtime, told);
    }

    if (!instance.node_bound()) {
      if (const RigBinding* binding = rig_of(rigs, world, e.index)) {
        if (!instance.bone_writes.empty())
          pose_with_bone_writes(instance, *binding, vexmora_core::ecs::world_transform(world, e.index), e.index,
                                pending);
        else
          vexmora_anim::global_joint_matrices(binding->skeleton, instance.animator.output, instance.joint_matrices);
        // The offset goes on last because bone writes work in the model's space before it. Both
        // branches above rebuild the matrices from the pose, so the offset is not applied twice
        // over.
        for (auto& matrix : instance.joint_matrices) matrix = binding->model_offset * matrix;
        runtime.skin_palettes.insert_or_assign(e, instance.joint_matrices);
      } else {
        pending.clear();
      }
    } else {
      if (!instance.bone_writes.empty())
        pending.emplace_back(
            "anim: bone writes, reach and lookAt work on a rigged model (a .glb with a skeleton); this animator "
            "moves plain nodes, so they were ignored",
            std::to_string(e.index) + ":pose-ops-nodes");
      write_node_pose(world, instance);
    }
    post_messages(runtime, pending);
    report_animation_problem(runtime, world, rigs, e.index, e.generation, instance.node_bound() ? 2 : 1);
  }

  // 7. Counts.
  runtime.animated_count = animated_count;
  // A subset of the animated count, not a separate group: five animators with two culled give 5
  // and 2.
  runtime.culled_count = culled_count;
  return events;
}

AnimView play_anim_view(const World& world) {
  const auto camera = vexmora_core::ecs::active_camera(world);
  if (!camera) return AnimViewNoCamera{};
  const m::Matter* matter = world.get<m::Matter>(camera->index);
  const auto* cam = matter ? matter->as<m::Matter::Camera>() : nullptr;
  // A missing or orthographic camera gives no cone to test, so animators are then culled only by
  // visibility.
  if (!cam || cam->ortho) return AnimViewNoCamera{};
  const Transform t = vexmora_core::ecs::world_transform(world, camera->index);
  AnimViewCamera view;
  view.position = t.position;
  const DVec3 forward = vexmora_core::ecs::rotate(t.rotation, DVec3(0.0, 0.0, -1.0));
  const double length = glm::length(forward);
  // A zero or non-finite forward vector cannot be normalised, so the default view direction is
  // used instead.
  view.direction = length > 0.0 && std::isfinite(length) ? forward / length : DVec3(0.0, 0.0, -1.0);
  // The cone is wider than the vertical field of view: for 60 degrees, atan(2.6 * tan 30) is about
  // 56 degrees to each side of the axis, rather than 30.
  view.half_angle = std::atan(2.6 * std::tan(double(cam->fov_y) * 0.5));
  return view;
}

void store_bone_poses(const AnimRuntime& runtime, const World& world, const RigMap& rigs,
                      vexmora_script::PoseCache& cache) {
  // The stamp moves on before any pose is stored and pruning comes last, so the entries stored in
  // this pass can be told from older ones. Culled animators keep their palettes and are stored
  // again with their last pose.
  vexmora_script::advance_pose_stamp(cache);
  for (const auto& [entity, palette] : runtime.skin_palettes) {
    const RigBinding* binding = rig_of(rigs, world, entity.index);
    if (!binding) continue;
    const auto& joints = binding->skeleton.joints;
    // The name list is shared for as long as the node keeps its skeleton.
    std::shared_ptr<const std::vector<std::string>> names;
    // Names are compared by content and order, so a swapped skeleton gets a new list while an
    // unchanged one avoids copying its strings every frame.
    if (auto it = cache.entries.find(entity.index); it != cache.entries.end() && it->second.names &&
                                                    std::ranges::equal(*it->second.names, joints, {}, {}, &vexmora_anim::Joint::name))
      names = it->second.names;
    else {
      auto fresh = std::make_shared<std::vector<std::string>>();
      fresh->reserve(joints.size());
      for (const vexmora_anim::Joint& joint : joints) fresh->push_back(joint.name);
      names = std::move(fresh);
    }
    vexmora_script::store_node_pose(cache, entity.index, std::move(names), palette);
  }
  vexmora_script::prune_pose_cache(cache);
}

void run_animators(app::Editor& e, float dt) {
  const frame::FrameState& f = e.frame;
  // While paused, two queued steps of 1/60 s advance about 0.033 s. With none queued the step is
  // 0, but the pass still runs, so commands and bone writes take effect.
  const float step = f.paused ? static_cast<float>(f.queued_steps) * f.tick_length : dt;
  std::vector<AnimEvent> events =
      update_animators(e.anim, e.world.entities, e.project.models.loaded_models, step,
                       vexmora_script::take_anim_commands(e.script), play_anim_view(e.world.entities));
  // The scripts' queries and bone reads answer from the animators as this
  // pass left them.
  vexmora_script::set_animator_view(e.script, frame_animator_table(e.anim.runtime));
  store_bone_poses(e.anim.runtime, e.world.entities, e.project.models.loaded_models, *e.script.pose_cache->borrow_mut());
  {
    // The block ends this borrow before any event handler runs below.
    auto profiler = e.frame.profiler.borrow_mut();
    profiler->animators = e.anim.runtime.animated_count;
    profiler->animators_culled = e.anim.runtime.culled_count;
  }
  for (const AnimEvent& event : events)
    vexmora_script::dispatch_anim_events(e.script, e.world.entities, event.entity, event.function);
  for (std::string& text : e.anim.runtime.messages) app::console_log(e.app.console, app::Level::Warning, std::move(text));
  // The texts were moved out above, so the list is emptied. The reported keys stay, which is what
  // keeps a message from returning next frame.
  e.anim.runtime.messages.clear();
}

}  // namespace vexmora_editor::anim
