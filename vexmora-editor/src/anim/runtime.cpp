/*
 * Builds animator instances, decides when one is out of date, and derives from them the table
 * scripts read. An entity whose mesh has a loaded rig animates that rig's skeleton; without a rig
 * it needs a controller, and its node subtree becomes the skeleton. Each instance records the
 * controller, mesh and library version it was built from, and animator_is_stale compares these
 * with the world to ask for a rebuild. The functions here do not store a built instance in the
 * runtime; that is left to the caller.
 */
#include "anim/runtime.hpp"

#include <algorithm>

#include "anim/binding.hpp"
#include "anim/library.hpp"
#include "app/stdio.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_editor::anim {

namespace {

using vexmora_core::matter::AnimController;
using vexmora_core::matter::Matter;

// Used only for a rig without a controller; otherwise the controller's own default_fade takes this
// place.
constexpr float kDefaultAnimatorFade = 0.25f;

// The pointer leads into the component itself, so it is for use at once; instances keep copies
// made by copy_of.
const std::string* controller_of(const World& world, std::uint32_t index) {
  const AnimController* c = world.get<AnimController>(index);
  return c ? &c->value : nullptr;
}

// Null both for an entity without Matter and for one whose Matter is not a mesh.
const std::string* mesh_of(const World& world, std::uint32_t index) {
  const Matter* m = world.get<Matter>(index);
  if (!m) return nullptr;
  const auto* mesh = m->as<Matter::Mesh>();
  return mesh ? &mesh->asset_path : nullptr;
}

// A model that is not loaded and one loaded without a rig look the same here: both give null. An
// entity with a controller is then bound to its nodes until animator_is_stale sees the rig.
const RigBinding* rig_under(const RigMap& rigs, const std::string* mesh) {
  if (!mesh) return nullptr;
  auto it = rigs.find(*mesh);
  if (it == rigs.end() || !it->second.rig) return nullptr;
  return &*it->second.rig;
}

std::optional<std::string> copy_of(const std::string* s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Stores the enumerator's number, so the enum's order must match the values listed at
// AnimatorInstance::culling.
std::uint8_t culling_byte(vexmora_scene::AnimCullingDoc c) { return static_cast<std::uint8_t>(c); }

// The default animator of a rigged model without a controller: one state
// per rig clip, a library clip of the same name standing in for the rig's.
vexmora_anim::Animator default_rig_animator(const AnimLibrary& library, const RigBinding& rig) {
  std::vector<vexmora_anim::AnimState> states;
  states.reserve(rig.clips.size());
  std::optional<std::uint32_t> idle;
  for (const vexmora_anim::Clip& rig_clip : rig.clips) {
    vexmora_anim::Clip clip;
    // The library clip brings its own motion, fitted to this rig's joints, while the state keeps
    // the rig clip's name.
    if (const ClipEntry* entry = anim_clip_by_name(library, rig_clip.name))
      clip = bind_clip_to_skeleton(entry->first, entry->second, rig.skeleton);
    else
      clip = rig_clip;
    // states.size() is read before this clip's state is added, so it is that state's index. Clips
    // "Walk", "IDLE", "Idle" give 1: the first match wins.
    if (!idle && vexmora_core::text::ascii_equal_ignore_case(rig_clip.name, "idle"))
      idle = static_cast<std::uint32_t>(states.size());
    states.emplace_back(rig_clip.name, std::move(clip));
  }
  // A rig without clips has no state to start in.
  std::optional<std::uint32_t> start = idle;
  // Without an idle clip the first state starts.
  if (!start && !states.empty()) start = 0u;
  std::vector<vexmora_anim::AnimLayer> layers;
  layers.emplace_back("Base", std::move(states), start);
  return vexmora_anim::Animator(rig.skeleton.rest_pose(), std::move(layers), kDefaultAnimatorFade);
}

}  // namespace

// Walks the subtree with an explicit stack. Every visit adds one joint and one entity together, so
// entities[i] is the node behind joint i, and a parent has its index before its children are
// pushed.
NodeSkeleton build_node_skeleton(const World& world, Entity root) {
  std::unordered_map<Entity, std::vector<Entity>, EntityHash> children;
  if (const auto* column = world.column<vexmora_core::matter::Parent>())
    for (const auto& entry : column->dense()) children[entry.value.entity].push_back(entry.entity);

  std::vector<vexmora_anim::Joint> joints;
  NodeSkeleton out;
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::uint64_t> next_suffix;
  struct Visit {
    Entity node;
    std::optional<std::uint32_t> parent;
  };
  std::vector<Visit> stack{{root, std::nullopt}};
  // Each visit makes one joint, so the joint count doubles as the visit count that bounds a loop
  // of parents.
  while (!stack.empty() && joints.size() < kMaxAnimWalkVisits) {
    const Visit v = stack.back();
    stack.pop_back();
    vexmora_anim::Joint joint;
    joint.parent = v.parent;
    const auto* name = world.get<vexmora_core::matter::Name>(v.node.index);
    std::string wanted = name ? name->value : std::string();
    std::string unique = wanted;
    // Three nodes named "Arm" become "Arm", "Arm#2" and "Arm#3". If an earlier node is really
    // called "Arm#2", the search steps over it and the second "Arm" becomes "Arm#3".
    if (taken.contains(unique)) {
      // Suffixes below the one last given out for this name are all taken
      // still, so the search resumes there rather than at 2.
      std::uint64_t& k = next_suffix.try_emplace(wanted, 2).first->second;
      for (unique = wanted + "#" + std::to_string(k); taken.contains(unique);
           unique = wanted + "#" + std::to_string(k))
        ++k;
      ++k;
    }
    taken.insert(unique);
    joint.name = std::move(unique);
    if (const auto* t = world.get<vexmora_core::ecs::Transform>(v.node.index)) {
      joint.rest.translation = vexmora_anim::Vec3(t->position);
      joint.rest.rotation = t->rotation;
      joint.rest.scale = t->scale;
    }
    const auto self = static_cast<std::uint32_t>(joints.size());
    joints.push_back(std::move(joint));
    out.entities.emplace_back(v.node);
    // Pushed in reverse, so the first child is popped first and its whole subtree is numbered
    // before its next sibling.
    if (auto it = children.find(v.node); it != children.end())
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back({*c, self});
  }
  out.skeleton = vexmora_anim::Skeleton(std::move(joints));
  return out;
}

namespace {

// Flattens all layers into one list, layer by layer and state by state. Names and times are
// copied, so the table can outlive the animator it came from.
std::shared_ptr<const StateEventTable> event_table_of(const vexmora_anim::Animator& animator) {
  auto table = std::make_shared<StateEventTable>();
  for (const vexmora_anim::AnimLayer& layer : animator.layers) {
    for (const vexmora_anim::AnimState& state : layer.states) {
      StateEvents events;
      events.state = state.name;
      events.events.reserve(state.clip->events.size());
      for (const vexmora_anim::ClipEvent& e : state.clip->events) events.events.emplace_back(e.time, e.name);
      events.duration = state.clip->duration;
      table->push_back(std::move(events));
    }
  }
  return table;
}

}  // namespace

// Constructor and destructor are defined here because the header only declares AnimLibrary, and
// unique_ptr needs the complete type to delete it.
ShellAnim::ShellAnim() : library(std::make_unique<AnimLibrary>()) {}
ShellAnim::~ShellAnim() = default;

// An entity that build_animator_instance returns nothing for keeps no instance and so stays stale;
// a caller that asks again will try the build again.
bool animator_is_stale(const AnimRuntime& runtime, const World& world, const RigMap& rigs, Entity e) {
  auto it = runtime.instances.find(e);
  if (it == runtime.instances.end()) return true;
  const AnimatorInstance& instance = it->second;
  if (instance.library_version != runtime.library_version) return true;
  const std::string* controller = controller_of(world, e.index);
  // Stale if a controller was added, removed or changed to another reference.
  if (instance.controller) {
    if (!controller || *controller != *instance.controller) return true;
  } else if (controller) {
    return true;
  }
  const std::string* mesh = mesh_of(world, e.index);
  if (!instance.mesh) return mesh != nullptr;
  if (!mesh || *mesh != *instance.mesh) return true;
  // Catches a model whose rig became available after the instance was bound to nodes, although the
  // mesh path is the same.
  return instance.node_bound() && rig_under(rigs, mesh) != nullptr;
}

// Reads the world and the library without changing them. The rig decides the skeleton and the
// controller decides the layers; only a rig can do without a controller.
std::optional<AnimatorInstance> build_animator_instance(const ShellAnim& anim, const World& world,
                                                        const RigMap& rigs, Entity e) {
  const AnimLibrary& library = *anim.library;
  const std::string* controller = controller_of(world, e.index);
  const std::string* mesh = mesh_of(world, e.index);
  std::optional<AnimatorInstance> built;
  if (const RigBinding* rig = rig_under(rigs, mesh)) {
    if (controller) {
      const ControllerEntry* doc = anim_controller_by_name(library, *controller);
      // A reference that finds no controller gives no instance, even with a rig; the default
      // animator serves only entities that have no controller at all.
      if (!doc) return std::nullopt;
      built.emplace(vexmora_anim::Animator(
          rig->skeleton.rest_pose(), build_controller_layers(doc->second.layers, library, rig->skeleton),
          doc->second.default_fade));
      built->animator.sample_fps = doc->second.sample_fps;
      built->culling = culling_byte(doc->second.culling);
    } else {
      built.emplace(default_rig_animator(library, *rig));
    }
  } else {
    if (!controller) return std::nullopt;
    const ControllerEntry* doc = anim_controller_by_name(library, *controller);
    if (!doc) return std::nullopt;
    NodeSkeleton nodes = build_node_skeleton(world, e);
    // The clips are bound to the node skeleton, so their joint numbers index joint_entities. Only
    // the entities are moved out of nodes below; its skeleton is still needed for the rest pose.
    std::vector<vexmora_anim::AnimLayer> layers =
        build_controller_layers(doc->second.layers, library, nodes.skeleton);
    NodeBinding binding;
    binding.joint_entities = std::move(nodes.entities);
    // Must run before the layers are moved into the animator. It gathers joints from every state,
    // not just the current one, since any state may play later.
    for (const vexmora_anim::AnimLayer& layer : layers)
      for (const vexmora_anim::AnimState& state : layer.states)
        for (std::uint32_t j : state.clip->joint_indices()) binding.animated_joints.push_back(j);
    // std::unique removes only neighbouring duplicates, so the sort comes first: {3, 1, 3} becomes
    // {1, 3}.
    std::sort(binding.animated_joints.begin(), binding.animated_joints.end());
    binding.animated_joints.erase(std::unique(binding.animated_joints.begin(), binding.animated_joints.end()),
                                  binding.animated_joints.end());
    built.emplace(
        vexmora_anim::Animator(nodes.skeleton.rest_pose(), std::move(layers), doc->second.default_fade));
    built->animator.sample_fps = doc->second.sample_fps;
    built->culling = culling_byte(doc->second.culling);
    built->node_binding = std::move(binding);
  }
  // Recorded for animator_is_stale. These are copies, because the components may change or vanish
  // while the instance lives.
  built->controller = copy_of(controller);
  built->mesh = copy_of(mesh);
  built->library_version = anim.runtime.library_version;
  return built;
}

FrameAnimatorTable frame_animator_table(AnimRuntime& runtime) {
  FrameAnimatorTable table;
  table.reserve(runtime.instances.size());
  for (const auto& [entity, instance] : runtime.instances) {
    FrameAnimator out;
    out.layers.reserve(instance.animator.layers.size());
    for (const vexmora_anim::AnimLayer& layer : instance.animator.layers) {
      LayerStatus status;
      status.layer = layer.name;
      // A layer without a valid current state is still listed under its name, with the other
      // fields at their defaults, so positions match the animator's layers.
      if (layer.has_state() && layer.current < layer.states.size()) {
        status.state = layer.states[layer.current].name;
        status.time = layer.time;
        status.finished = layer.finished;
      }
      out.layers.push_back(std::move(status));
    }
    // A new key starts as a null pointer that the next line fills; later calls hand out the same
    // shared table.
    auto& cached = runtime.event_tables[{entity.index, instance.library_version}];
    if (!cached) cached = event_table_of(instance.animator);
    out.events = cached;
    table.insert_or_assign(entity.index, std::move(out));
  }
  for (auto it = runtime.event_tables.begin(); it != runtime.event_tables.end();) {
    // With the runtime at version 3, the key (7, 2) goes even if entity 7 is still in the table.
    // Erasing drops only the cache's share; rows already filled keep theirs.
    const bool keep = it->first.second == runtime.library_version && table.contains(it->first.first);
    it = keep ? std::next(it) : runtime.event_tables.erase(it);
  }
  return table;
}

std::unordered_map<Entity, std::vector<Entity>, EntityHash> children_by_parent(const World& world) {
  std::unordered_map<Entity, std::vector<Entity>, EntityHash> children;
  if (const auto* column = world.column<vexmora_core::matter::Parent>())
    for (const auto& entry : column->dense()) children[entry.value.entity].push_back(entry.entity);
  // Sorting by index makes sibling order independent of the column's order, unlike in
  // build_node_skeleton.
  for (auto& [parent, list] : children)
    std::stable_sort(list.begin(), list.end(),
                     [](const Entity& a, const Entity& b) { return a.index < b.index; });
  return children;
}

std::vector<Entity> animated_entities_under(
    const std::unordered_map<Entity, std::vector<Entity>, EntityHash>& children, const World& world,
    const RigMap& rigs, Entity root) {
  std::vector<Entity> out;
  std::vector<Entity> stack{root};
  std::size_t visits = 0;
  // Entities that are not animated count as visits too, so a loop made only of plain nodes also
  // ends.
  while (!stack.empty() && visits < kMaxAnimWalkVisits) {
    const Entity n = stack.back();
    stack.pop_back();
    ++visits;
    // Having a controller reference is enough here, whether or not the library holds that
    // controller.
    if (controller_of(world, n.index) || rig_under(rigs, mesh_of(world, n.index))) out.push_back(n);
    // With children 2 and 4, 4 is pushed first, so 2 and everything below it come out before 4.
    if (auto it = children.find(n); it != children.end())
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back(*c);
  }
  return out;
}

void report_animation_problem(AnimRuntime& runtime, const World& world, const RigMap& rigs,
                              std::uint32_t index, std::uint32_t generation, std::uint8_t kind) {
  const std::string* mesh = mesh_of(world, index);
  const std::string* controller = controller_of(world, index);
  const auto record = mesh ? rigs.find(*mesh) : rigs.end();
  const bool in_registry = record != rigs.end();
  const bool has_rig = in_registry && record->second.rig.has_value();
  std::string_view reason;
  // Kinds 1 and 2 are checked against the current state and return quietly when it does not bear
  // them out. Any value above 1 is treated as kind 2.
  if (kind == 0) {
    reason = "no runtime animator instance was created";
  } else if (kind == 1) {
    if (runtime.skin_palettes.contains(Entity{index, generation})) return;
    reason = "rig-bound but produced no pose this frame";
  } else {
    if (!has_rig) return;
    reason = "bound to a node skeleton even though the mesh has a rig (bind-pose T-pose)";
  }
  // Placed after those returns so that a dismissed report does not use up the key. The key holds
  // neither kind nor generation, so the first problem reported for an index silences the others
  // until the reset.
  if (!runtime.reported.insert("anim-diag:" + std::to_string(index)).second) return;
  std::string line =
      "animation: " + std::to_string(index) + " (" + std::string(reason) +
      "). controller=" + (controller ? *controller : std::string("<none>")) +
      " mesh=" + (mesh ? *mesh : std::string("<none>")) + " in_registry=" + (in_registry ? "true" : "false") +
      " has_rig=" + (has_rig ? "true" : "false") + ". If this is the on-foot character, that's the T-pose.";
  app::write_stderr("[anim-diag] " + line + "\n");
  runtime.messages.push_back(std::move(line));
}

// With its instance gone, each entity is stale and will be rebuilt when next checked. Messages not
// yet taken by the console are lost, while the flags set by scripts stay.
void reset_anim_runtime(AnimRuntime& runtime) {
  runtime.instances.clear();
  runtime.skin_palettes.clear();
  runtime.messages.clear();
  runtime.reported.clear();
}

}  // namespace vexmora_editor::anim
