/*
 * Loads a project's effect files into a sorted registry, runs the effects on nodes and those that
 * scripts fire, and packs their particles for drawing. Loading weighs, parses, bakes and bounds
 * each file, and a file that fails is logged and left out while the rest load. Each step applies
 * the scripts' commands and requests first, then advances the effects, keeping one running total
 * of held particles so the world budget holds. Refusals gather in the state and are logged after
 * the step. Packing runs per view, relative to its camera, and leaves out effects that would
 * overfill the frame's quad list.
 */
#include "vfx/vfx.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "project/texture_settings.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/heap.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/vfx_api.hpp"
#include "world/physics_world.hpp"

namespace vexmora_editor::vfx {

namespace fs = std::filesystem;
namespace sd = vexmora_scene;
using vexmora_core::math::DVec3;
using vexmora_vfx::Vec3;
using vexmora_vfx::Vec4;

namespace {

constexpr std::string_view kVfxSuffix = ".vfx.ron";
const Vec3 kVfxWorldDown(0.0f, -10.0f, 0.0f);

// The part after the last slash: "vfx/fire/spark" gives "spark", and a key without a slash comes
// back whole. The result is a view into the key and lives no longer than it.
std::string_view vfx_key_name(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::uint32_t vfx_fold(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return static_cast<std::uint32_t>(bits >> 32) ^ static_cast<std::uint32_t>(bits);
}

vexmora_vfx::EmitterTransform vfx_emitter_of(const vexmora_core::ecs::Transform& t) {
  vexmora_vfx::EmitterTransform e;
  e.rotation = t.rotation;
  e.translation = t.position;
  e.scale = t.scale;
  return e;
}

// Only an effect in field mode asks the physics world, and then at a position taken relative to
// that world's origin. The subtraction is done in doubles before the narrowing to float, so
// far-off places keep their precision. Without physics, or in another mode, the fixed downward
// vector applies.
Vec3 vfx_gravity_for(const vexmora_vfx::VfxEffect& effect, const vexmora_physics::PhysicsWorld* physics,
                     const DVec3& position) {
  if (!physics || effect.gravity_mode != sd::VfxGravityDoc::Field) return kVfxWorldDown;
  const DVec3 rel = position - physics->origin;
  return vexmora_physics::gravity_at(*physics, Vec3(static_cast<float>(rel.x), static_cast<float>(rel.y),
                                                    static_cast<float>(rel.z)));
}

// The frame length a game should still show an effect's particles at.
constexpr float kSlowestFrame = 0.1f;  // 10 frames a second

// An effect held to fewer particles so its quads fit the fill budget.
std::string fill_bound_text(const std::string& file, double fill, std::uint64_t kept) {
  // The limit on `fill` keeps the conversion to an integer defined: an infinite, not-a-number or
  // huge area is put in words instead. An area of 12.2 is shown as 13.
  const std::string area = std::isfinite(fill) && fill < 1e18
                               ? std::to_string(static_cast<std::uint64_t>(std::ceil(fill))) + " square units"
                               : "an area without bound";
  return file + ": its particles may cover " + area + " at once, more than the " +
         std::to_string(static_cast<std::uint64_t>(vexmora_vfx::kEffectFillBudget)) +
         " square units one effect's particles may cover \u2014 it plays with at most " + std::to_string(kept) +
         " particles";
}

}  // namespace

void warn_short_lived_clips(const vexmora_vfx::VfxEffect& effect, std::string_view file, app::Console& console) {
  // A clip's span is also the lifetime of the particles it emits: a short
  // burst clip beside a long effect lifetime reads as long-lived sparks, yet
  // they die before the frame after their birth is drawn.
  for (const vexmora_vfx::VfxTrack& track : effect.tracks) {
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
      const vexmora_vfx::VfxClip& clip = track.clips[i];
      // The longest life a particle of this clip can have. A span of 0.05 s with a jitter of 0.5
      // gives 0.075 s and is warned about; 0.08 s with the same jitter gives 0.12 s and is not.
      // Spans of zero or less count as 0.001 s.
      const float longest = std::max(clip.end - clip.start, 0.001f) * (1.0f + clip.lifetime_jitter);
      // Written as a negated comparison so that a not-a-number lifetime is skipped as well.
      if (!(longest <= kSlowestFrame)) continue;
      char span[32];
      std::snprintf(span, sizeof span, "%g", static_cast<double>(clip.end - clip.start));
      app::console_log(console, app::Level::Warning,
                       std::string(file) + ": clip " + std::to_string(i + 1) + " of track \"" + track.name +
                           "\" lasts " + span +
                           " s, and a clip's span is also the lifetime of the particles it emits: at 10 frames a "
                           "second they die before they are drawn \u2014 make the clip as long as its particles "
                           "should live");
    }
  }
}

namespace {

// What reading and baking an effect document may take, weighed from its
// text before it is read: every record in it opens a bracket, and a track
// read and baked (the smallest record that takes room) holds under 2 KiB.
constexpr std::uint64_t kEffectRecordBytes = 2048;

// The larger of two estimates, one by records and one by length. A text of 10,000 bytes with 30
// opening brackets weighs 61,440 bytes by its records against 40,000 by its length, so the records
// decide; with 10 brackets they come to 20,480 and the length decides.
std::uint64_t effect_weight(std::string_view text) {
  const auto opened = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '('));
  return std::max<std::uint64_t>(opened * kEffectRecordBytes, std::uint64_t{text.size()} * 4);
}

}  // namespace

// Walks the project folder by folder with an explicit stack and keeps the effects that pass each
// check. The checks run from cheap to costly: the text is weighed before it is parsed, and the
// counts are taken from the baked effect. A file that fails one is logged and skipped, so one bad
// document does not stop the others. Without a budget from the caller, a default one made here
// does the weighing.
VfxRegistry load_vfx_registry(const fs::path& project_root, app::Console& console,
                              const vexmora_core::ProjectBudget* budget) {
  const vexmora_core::ProjectBudget own;
  if (budget == nullptr) budget = &own;
  VfxRegistry out;
  std::vector<fs::path> stack{project_root};
  // Each real folder once and none outside the project: a link back up the
  // tree would be walked forever, one to "/" would read the whole disk.
  vexmora_core::door::TreeWalk walk(project_root);
  while (!stack.empty() && !walk.stopped()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    auto listed = walk.enter(folder);
    if (!listed) continue;
    for (const vexmora_core::door::Entry& entry : *listed) {
      const fs::path path = folder / entry.name;
      const std::string& native = entry.name;
      if (entry.kind == vexmora_core::door::Kind::Folder) {
        // Hidden folders and any folder named "target" are not entered, so effect files below them
        // do not reach the registry.
        if (native.starts_with(".") || native == "target") continue;
        stack.push_back(path);
        continue;
      }
      if (!vexmora_core::text::is_utf8(native)) continue;
      if (native.size() < kVfxSuffix.size() || !native.ends_with(kVfxSuffix)) continue;
      // Named as the project knows it, not by where the machine keeps it.
      std::string key = project::anim_rel_key(vexmora_core::text::utf8_lossy(path.native()), project_root);
      // Messages name the file with its extension, while `key` loses the extension further down
      // and is moved into the registry at the end. This copy keeps the full name for both uses.
      const std::string shown = key;
      try {
        vexmora_core::heap::fail_here_for_test("document");
        auto text = sd::read_doc_text(path);
        if (!text) {
          app::console_log(console, app::Level::Warning, key + ": " + text.error().to_string());
          continue;
        }
        // The hold is shared with the registry entry, so the weight stays counted as long as the
        // entry keeps it. On each `continue` below it goes out of scope and the share is given
        // back.
        auto held = std::make_shared<vexmora_core::PartHold>(budget->part_hold(vexmora_core::BudgetPart::Effects));
        if (const std::uint64_t weight = effect_weight(*text); !held->grow(weight)) {
          app::console_log(console, app::Level::Warning,
                           shown + ": " +
                               vexmora_core::part_refusal(*held, vexmora_core::BudgetPart::Effects, weight,
                                                          "its " + std::to_string(weight >> 20) +
                                                              " MB read and baked") +
                               " \u2014 the effect is left out");
          continue;
        }
        auto doc = sd::read_vfx_effect_bytes(*text);
        *text = std::string();
        if (!doc) {
          app::console_log(console, app::Level::Warning, key + ": " + doc.error().to_string());
          continue;
        }
        // The extension is cut before the name is taken: "vfx/spark.vfx.ron" is stored under
        // "vfx/spark" and the document is named "spark", whatever name the file itself carried.
        if (key.ends_with(kVfxSuffix)) key.resize(key.size() - kVfxSuffix.size());
        doc->name = std::string(vfx_key_name(key));
        vexmora_vfx::VfxEffect baked = vexmora_vfx::bake_vfx_effect(*doc);
        // The bounds are tested one after the other so that the message can say which one was
        // passed. Each refusal leaves the file out whole; the fill area further down is different,
        // since there the effect is kept with fewer particles.
        if (const std::uint64_t n = vexmora_vfx::vfx_effect_beam_segments(baked); n > vexmora_vfx::kEffectParticleBudget) {
          app::console_log(console, app::Level::Warning,
                           shown + ": its beams draw " + std::to_string(n) + " segments, more than the " +
                               std::to_string(vexmora_vfx::kEffectParticleBudget) +
                               " an effect may hold \u2014 the effect is left out");
          continue;
        }
        if (const std::uint64_t n = vexmora_vfx::vfx_effect_particles(baked); n > vexmora_vfx::kEffectParticleBudget) {
          app::console_log(console, app::Level::Warning,
                           shown + ": its tracks may hold " + std::to_string(n) +
                               " particles, more than the " + std::to_string(vexmora_vfx::kEffectParticleBudget) +
                               " an effect may hold — the effect is left out");
          continue;
        }
        // Each bound above alone, the beams' segments and the other tracks'
        // particles share the one list the effect packs every frame.
        if (const std::uint64_t segments = vexmora_vfx::vfx_effect_beam_segments(baked);
            segments > 0 && vexmora_vfx::vfx_effect_particle_load(baked) > vexmora_vfx::kEffectParticleBudget) {
          app::console_log(console, app::Level::Warning,
                           shown + ": its tracks may hold " +
                               std::to_string(vexmora_vfx::vfx_effect_particle_load(baked) - segments) +
                               " particles and its beams draw " + std::to_string(segments) +
                               " segments, more than the " + std::to_string(vexmora_vfx::kEffectParticleBudget) +
                               " an effect may hold together \u2014 the effect is left out");
          continue;
        }
        if (const std::uint64_t n = vexmora_vfx::vfx_effect_emissions(baked); n > vexmora_vfx::kEffectEmissionBudget) {
          app::console_log(console, app::Level::Warning,
                           shown + ": its clips hold " + std::to_string(n) + " emissions (burst pulses and rate clips), "
                                   "more than the " + std::to_string(vexmora_vfx::kEffectEmissionBudget) +
                                   " an effect may hold \u2014 the effect is left out");
          continue;
        }
        // The area is read before the bounding call changes the baked effect, and the particle
        // count after it. The message therefore shows the area the file asked for and the number
        // of particles that are left.
        if (const double fill = vexmora_vfx::vfx_effect_fill(baked); vexmora_vfx::bound_vfx_fill(baked))
          app::console_log(console, app::Level::Warning,
                           fill_bound_text(shown, fill, vexmora_vfx::vfx_effect_particles(baked)));
        warn_short_lived_clips(baked, shown, console);
        out.push_back(VfxEffectEntry{std::move(key), std::move(*doc),
                                     std::make_shared<const vexmora_vfx::VfxEffect>(std::move(baked)), std::move(held)});
      } catch (const std::bad_alloc&) {
        // What the weighing did not foresee: the effect's memory is given
        // back as this unwinds, and the project opens without it.
        (void)vexmora_core::heap::restore_reserve();
        // The catch sits inside the loop over the files, so running out of memory on one effect
        // costs that effect alone and the walk goes on with the next entry.
        app::console_log(console, app::Level::Warning,
                         vexmora_core::heap::out_of_memory_for("the effect " + shown) + ": it is left out");
      }
    }
  }
  // Sorting makes the registry's order independent of the order in which folders list their files.
  // Entries with equal keys keep the order in which the walk found them.
  std::stable_sort(out.begin(), out.end(), [](const VfxEffectEntry& a, const VfxEffectEntry& b) { return a.key < b.key; });
  return out;
}

// Looks for the whole key first and falls back to the file name alone. With "vfx/spark" and
// "ui/spark" loaded, "ui/spark" is found at once, while "spark" matches two names and gives null.
// The result shares ownership, so a running instance keeps its effect even if the registry is
// replaced.
std::shared_ptr<const vexmora_vfx::VfxEffect> find_vfx_asset(const VfxRegistry& registry, std::string_view key) {
  // A maker who names the file itself means the effect it holds.
  constexpr std::string_view kSuffix = ".vfx.ron";
  // The strict size test leaves a key that is nothing but the extension as it is, instead of
  // turning it into an empty key.
  if (key.size() > kSuffix.size() && key.ends_with(kSuffix)) key.remove_suffix(kSuffix.size());
  for (const VfxEffectEntry& e : registry) {
    if (e.key == key) return e.effect;
  }
  // The folder part of the key is dropped here too, so "old/spark" still finds "vfx/spark" when no
  // other effect bears that name.
  const std::string_view name = vfx_key_name(key);
  const VfxEffectEntry* found = nullptr;
  for (const VfxEffectEntry& e : registry) {
    if (vfx_key_name(e.key) != name) continue;
    if (found) return nullptr;  // ambiguous
    found = &e;
  }
  return found ? found->effect : nullptr;
}

namespace {

// The particles the running effects may hold, node and fired apart: the
// fired ones can make room for another fired one, the node ones cannot.
struct HeldParticles {
  std::uint64_t nodes = 0;
  std::uint64_t fired = 0;
};

// A beam's segments count as particles: each is a quad in the list every
// effect in view shares.
std::uint64_t particles_of(const vexmora_vfx::VfxEffect& effect) {
  return vexmora_vfx::vfx_effect_particle_load(effect);
}

std::uint64_t particles_of(const vexmora_vfx::VfxInstance& instance) { return particles_of(*instance.effect); }

// Counts what each effect may hold at most, not the particles alive now. An effect that was
// admitted can thus grow to its full size later without passing the world budget.
HeldParticles held_particles(const VfxState& state) {
  HeldParticles held;
  for (const auto& [node, running] : state.node_effects) held.nodes += particles_of(running.instance);
  for (const SpawnedEffect& fx : state.spawned) held.fired += particles_of(fx.instance);
  return held;
}

// Told once per key, however many nodes or requests it is refused for.
void refuse_past_world_budget(VfxState& state, std::string_view key, const vexmora_vfx::VfxEffect& effect,
                              std::uint64_t held, std::uint64_t more) {
  // The key is remembered even though the caller tries again on later frames, so a node that stays
  // refused does not fill the console. The message waits in the state until the particle step logs
  // it.
  if (!state.told_past_budget.emplace(key).second) return;
  const bool beams = vexmora_vfx::vfx_effect_beam_segments(effect) > 0;
  state.refusals.push_back("the effect \"" + std::string(key) + "\": its " + std::to_string(more) +
                           (beams ? " particles and beam segments" : " particles") +
                           " would take the running effects past the " +
                           std::to_string(vexmora_vfx::kWorldParticleBudget) + " they may hold together (" +
                           std::to_string(held) + " are held) \u2014 it does not play");
}

// A fired effect the project does not have is told once per name: a script
// fires the same one again and again.
void refuse_missing_effect(VfxState& state, std::string_view key) {
  if (!state.told_missing.emplace(key).second) return;
  std::size_t same_name = 0;
  // Two or more entries with this name mean the lookup would not choose between them, so the
  // advice is to give the path; otherwise the message says the effect does not exist.
  for (const VfxEffectEntry& e : state.registry) same_name += vfx_key_name(e.key) == vfx_key_name(key) ? 1 : 0;
  state.refusals.push_back(
      "spawnEffect(\"" + std::string(key) + "\"): " +
      (same_name > 1 ? std::string("more than one effect of the project has that name; give its path, as \"vfx/") +
                           std::string(vfx_key_name(key)) + "\" for vfx/" + std::string(vfx_key_name(key)) + ".vfx.ron"
                     : std::string("the project has no such effect (its effects are its .vfx.ron files, named by "
                                   "their path without the extension or by their file name alone)")) +
      " \u2014 nothing plays");
}

// A node's particle system whose key finds no effect is told once per key,
// as a fired one is: without it the node just shows nothing.
void refuse_missing_node_effect(VfxState& state, std::string_view key) {
  if (!state.told_missing_node.emplace(key).second) return;
  std::size_t same_name = 0;
  for (const VfxEffectEntry& e : state.registry) same_name += vfx_key_name(e.key) == vfx_key_name(key) ? 1 : 0;
  state.refusals.push_back(
      "particles: (asset: \"" + std::string(key) + "\"): " +
      (same_name > 1 ? std::string("more than one effect of the project has that name; give its path, as \"vfx/") +
                           std::string(vfx_key_name(key)) + "\" for vfx/" + std::string(vfx_key_name(key)) + ".vfx.ron"
                     : std::string("the project has no such effect (its effects are its .vfx.ron files, named by "
                                   "their path with or without the extension, or by their file name alone)")) +
      " \u2014 the node plays nothing");
}

// Puts an effect on a node, replacing the one it runs. Both refusals return before the state is
// touched, so a node whose new effect is missing or too large keeps the old one running and the
// totals stay right.
void start_node_effect(VfxState& state, std::uint32_t index, std::uint32_t generation, std::string_view key,
                       HeldParticles& held) {
  auto effect = find_vfx_asset(state.registry, key);
  if (!effect) {
    refuse_missing_node_effect(state, key);
    return;
  }
  const auto slot = state.node_effects.find(std::pair{index, generation});
  const std::uint64_t replaced = slot == state.node_effects.end() ? 0 : particles_of(slot->second.instance);
  // The effect about to be replaced does not count against its successor. With 300 held by nodes,
  // 100 of them by this node, and 50 by fired effects, the others hold 250; a new effect of 200 is
  // tested as 450 and leaves the nodes' total at 400.
  const std::uint64_t others = held.nodes - replaced + held.fired;
  const std::uint64_t more = particles_of(*effect);
  if (others + more > vexmora_vfx::kWorldParticleBudget) {
    refuse_past_world_budget(state, key, *effect, others, more);
    return;
  }
  held.nodes = held.nodes - replaced + more;
  // The node index plus one is the seed, so a node's effect starts from the same seed each time
  // and a seed of zero does not occur for ordinary indices.
  state.node_effects.insert_or_assign(std::pair{index, generation},
                                      NodeEffect{std::string(key), vexmora_vfx::VfxInstance::make(effect, index + 1)});
}

}  // namespace

// For a single node outside the frame's step. The totals are counted afresh from the state, as no
// running total exists between calls.
void rebuild_vfx_node(VfxState& state, std::uint32_t index, std::uint32_t generation, std::string_view key) {
  HeldParticles held = held_particles(state);
  start_node_effect(state, index, generation, key, held);
}

// Starts over: every running effect is dropped, fired ones included, and the nodes that play on
// start get theirs from the beginning. The totals can start at zero because both lists were just
// emptied. When the budget runs short, nodes earlier in the column have the better claim.
void sync_vfx_nodes(VfxState& state, const vexmora_core::ecs::World& world) {
  state.node_effects.clear();
  state.spawned.clear();
  const auto* column = world.column<vexmora_core::matter::ParticleSystem>();
  if (!column) return;
  std::vector<std::pair<vexmora_core::ecs::Entity, vexmora_core::matter::ParticleSystem>> nodes;
  for (const auto& entry : column->dense()) nodes.emplace_back(entry.entity, entry.value);
  HeldParticles held;
  for (const auto& [entity, system] : nodes) {
    if (system.play_on_start) start_node_effect(state, entity.index, entity.generation, system.asset, held);
  }
}

// Advances all effects by `dt` in a fixed order. Commands and requests come before the simulation,
// so what they start takes its first step in this same call. Nodes that play on start come after
// the node simulation, and finished fired effects are removed last. `held` is counted once and
// then carried through the stages, so each change to the lists must change it too.
void step_particles(VfxState& state, vexmora_core::ecs::World& world, const vexmora_physics::PhysicsWorld* physics,
                    std::vector<vexmora_script::ParticleCommand> commands,
                    std::vector<vexmora_script::EffectRequest> requests, float dt) {
  using Kind = vexmora_script::ParticleCommand::Kind;
  using vexmora_core::matter::ParticleSystem;
  const auto alive = world.alive();
  const auto generations = world.generations();
  // Nothing for an index out of range or a dead entity. The generation tells a node from an
  // earlier one that used the same index, so a new node does not inherit the effect of the old.
  auto live_generation = [&](std::uint32_t index) -> std::optional<std::uint32_t> {
    if (index >= alive.size() || index >= generations.size() || !alive[index]) return std::nullopt;
    return generations[index];
  };

  HeldParticles held = held_particles(state);

  // 1. The scripts' particle commands.
  for (const auto& cmd : commands) {
    const auto generation = live_generation(cmd.node);
    if (!generation) continue;
    const ParticleSystem* system = world.get<ParticleSystem>(cmd.node);
    if (!system) continue;
    const std::string asset = system->asset;
    const auto key = std::pair{cmd.node, *generation};
    // Looked up anew for each command, so a Play followed by a SetIntensity for the same node in
    // one batch reaches the instance the Play just made.
    auto it = state.node_effects.find(key);
    switch (cmd.kind) {
      case Kind::Play:
        // Play leaves a node alone that already has an instance; Restart below replaces it and
        // begins anew.
        if (it == state.node_effects.end()) start_node_effect(state, cmd.node, *generation, asset, held);
        break;
      case Kind::Stop:
        if (it != state.node_effects.end()) {
          held.nodes -= particles_of(it->second.instance);
          state.node_effects.erase(it);
        }
        break;
      case Kind::Restart: start_node_effect(state, cmd.node, *generation, asset, held); break;
      case Kind::SetIntensity:
        if (it != state.node_effects.end()) {
          // Not-a-number is no intensity: it stays out of the emission counts.
          const float v = std::isnan(cmd.intensity) ? 0.0f : std::clamp(cmd.intensity, 0.0f, 4.0f);
          it->second.instance.intensity = v;
        }
        break;
      case Kind::SetBeamEnd:
        if (it != state.node_effects.end()) {
          // Takes the world point into the node's own space by undoing position, rotation and
          // scale in that order. A node at x = 10 with scale 2 and no rotation turns the point x =
          // 14 into 2. An axis with a scale near zero is left undivided, which avoids a division
          // by zero.
          const auto t = vexmora_core::ecs::world_transform(world, cmd.node);
          const DVec3 local = vexmora_core::ecs::rotate_conj(t.rotation, cmd.point - t.position);
          Vec3 out;
          for (int axis = 0; axis < 3; ++axis) {
            const float s = t.scale[axis];
            out[axis] = static_cast<float>(local[axis]) / (std::abs(s) > 0.000001f ? s : 1.0f);
          }
          it->second.instance.beam_end_override = out;
        }
        break;
    }
  }

  // 2. Fired effects: each plays once, whatever its document says.
  for (const auto& req : requests) {
    auto effect = find_vfx_asset(state.registry, req.key);
    if (!effect) {
      refuse_missing_effect(state, req.key);
      continue;
    }
    // The registry's effect is shared and constant, so the one-shot settings go into a copy made
    // for this request. An effect that already plays once and ends is used directly, without
    // copying.
    if (effect->playback == sd::VfxPlaybackDoc::Looping || effect->end == sd::VfxEndDoc::Persist) {
      auto once = std::make_shared<vexmora_vfx::VfxEffect>(*effect);
      once->playback = sd::VfxPlaybackDoc::OneShot;
      once->end = sd::VfxEndDoc::Destroy;
      effect = std::move(once);
    }
    // The rotations by 11 and 22 bits keep equal coordinates from cancelling: without them a
    // position with x equal to y would leave z alone. The counter added below gives effects fired
    // at one place in the same step different seeds.
    const std::uint32_t folded = vfx_fold(req.position.x) ^ std::rotl(vfx_fold(req.position.y), 11) ^
                                 std::rotl(vfx_fold(req.position.z), 22);
    const std::uint32_t seed = state.spawn_counter + 1u + folded;
    ++state.spawn_counter;
    // A limit of zero is treated as one.
    const std::size_t limit = std::max<std::size_t>(state.spawn_limit, 1);
    // The oldest fired effects make room, in number and in particles; past
    // what the node effects leave, the request does not play.
    const std::uint64_t more = particles_of(*effect);
    // Removes from the front, the oldest first, until both tests pass. With a limit of 2 and two
    // running, a third pushes out the first. If the budget were 1000, with 400 held by nodes and
    // 300 and 200 by fired effects, a request for 250 would come to 1150; dropping the 300 brings
    // it to 850 and the rest stays.
    while (!state.spawned.empty() &&
           (state.spawned.size() >= limit || held.fired + held.nodes + more > vexmora_vfx::kWorldParticleBudget)) {
      held.fired -= particles_of(state.spawned.front().instance);
      state.spawned.pop_front();
      // The count stops at its largest value instead of wrapping to zero. Requests refused for
      // lack of budget are added to it as well.
      if (state.evictions != UINT64_MAX) ++state.evictions;
    }
    if (held.nodes + more > vexmora_vfx::kWorldParticleBudget) {
      refuse_past_world_budget(state, req.key, *effect, held.nodes, more);
      if (state.evictions != UINT64_MAX) ++state.evictions;
      continue;
    }
    held.fired += more;
    state.spawned.push_back(SpawnedEffect{
        vexmora_vfx::VfxInstance::make(std::move(effect), seed), req.position,
        Vec3(static_cast<float>(req.velocity.x), static_cast<float>(req.velocity.y), static_cast<float>(req.velocity.z))});
  }

  // 3. Node instances follow their components and advance.
  for (auto it = state.node_effects.begin(); it != state.node_effects.end();) {
    const auto [index, generation] = it->first;
    const ParticleSystem* system =
        live_generation(index) == generation ? world.get<ParticleSystem>(index) : nullptr;
    // An effect ends with its component, with its node, or when the component names another asset.
    // In the last case a node that plays on start gets the new effect in stage 4 of this same
    // step.
    if (!system || system->asset != it->second.asset) {
      held.nodes -= particles_of(it->second.instance);
      // `erase` returns the next entry, so the loop goes on without advancing the iterator itself.
      it = state.node_effects.erase(it);
      continue;
    }
    const auto t = vexmora_core::ecs::world_transform(world, index);
    auto& inst = it->second.instance;
    vexmora_vfx::vfx_simulate(inst, dt, vfx_gravity_for(*inst.effect, physics, t.position), vfx_emitter_of(t));
    ++it;
  }

  // 4. Nodes that play on start and have no effect start now; their first
  // step is the next frame's.
  if (const auto* column = world.column<ParticleSystem>()) {
    std::vector<std::pair<vexmora_core::ecs::Entity, std::string>> starting;
    for (const auto& entry : column->dense()) {
      if (!entry.value.play_on_start) continue;
      // An effect that has played out keeps its entry, so a one-shot is not started again every
      // frame. A node refused for lack of budget has no entry and is tried again on each step,
      // which lets it start once there is room.
      if (state.node_effects.contains(std::pair{entry.entity.index, entry.entity.generation})) continue;
      starting.emplace_back(entry.entity, entry.value.asset);
    }
    for (const auto& [entity, asset] : starting) start_node_effect(state, entity.index, entity.generation, asset, held);
  }

  // 5. Fired effects advance and drift.
  for (SpawnedEffect& fx : state.spawned) {
    vexmora_vfx::EmitterTransform emitter;
    emitter.translation = fx.position;
    // The velocity is handed to the instance before the simulation, and the position moves after
    // it, so the first step happens at the point the script asked for. At 6 units a second and a
    // `dt` of 0.5 the effect then stands 3 units further on.
    fx.instance.emitter_velocity = fx.velocity;
    vexmora_vfx::vfx_simulate(fx.instance, dt, vfx_gravity_for(*fx.instance.effect, physics, fx.position), emitter);
    fx.position += DVec3(fx.velocity) * static_cast<double>(dt);
  }

  // 6. A fired effect retires once it has played and its last particle died.
  std::erase_if(state.spawned, [](const SpawnedEffect& fx) { return fx.instance.finished(); });
}

// A snapshot for the scripts with one entry per node that has a particle system, running or not.
// "Playing" means that the node has an instance, even one with no particles alive at the moment.
vexmora_script::ParticleView particle_view(const VfxState& state, const vexmora_core::ecs::World& world) {
  vexmora_script::ParticleView view;
  const auto* systems = world.column<vexmora_core::matter::ParticleSystem>();
  if (!systems) return view;
  const auto generations = world.generations();
  for (const auto& entry : systems->dense()) {
    const std::uint32_t index = entry.entity.index;
    vexmora_script::ParticleStatus status;
    status.asset = entry.value.asset;
    const std::uint32_t generation = index < generations.size() ? generations[index] : 0;
    if (auto it = state.node_effects.find({index, generation}); it != state.node_effects.end()) {
      status.playing = true;
      // Held to the largest 32-bit value, so a larger count does not wrap round to a small one.
      status.alive = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->second.instance.alive(), UINT32_MAX));
    }
    view.insert_or_assign(index, std::move(status));
  }
  return view;
}

// The frame's entry point. Both script queues are swapped for empty ones before the step, so
// nothing is carried out twice. The refusals are logged and the scripts' view is replaced
// afterwards, so scripts see the state this step left behind. The measured time covers all of
// this.
void run_particle_step(app::Editor& e, float dt) {
  auto commands = std::exchange(*e.script.particle_commands->borrow_mut(), {});
  auto requests = std::exchange(*e.script.effect_requests->borrow_mut(), {});
  const vexmora_physics::PhysicsWorld* physics = e.world.physics ? e.world.physics->simulation() : nullptr;
  const bool timed = e.frame.profiler.borrow_mut()->enabled;
  const auto start = e.frame.clock->now();
  step_particles(e.vfx, e.world.entities, physics, std::move(commands), std::move(requests), dt);
  for (std::string& refusal : std::exchange(e.vfx.refusals, {}))
    app::console_log(e.app.console, app::Level::Warning, std::move(refusal));
  vexmora_script::set_particle_view(e.script, particle_view(e.vfx, e.world.entities));
  if (timed) {
    const float ms = vexmora_core::profile::elapsed_ms_between(start, e.frame.clock->now());
    e.frame.profiler.borrow_mut()->profile_add(vexmora_core::profile::ProfileCategory::Particles, ms);
  }
}

// The columns are the rotated axes times their scale, followed by the offset from the camera. That
// offset is taken in doubles: at 100,000,000.25 with the camera at 100,000,000 it is exactly 0.25,
// while a float at that size moves in steps of 8 and would lose it.
vexmora_vfx::Mat4 emitter_local_matrix(const vexmora_core::ecs::Transform& t, DVec3 camera) {
  const Vec4 q(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w);
  vexmora_vfx::Mat4 m(1.0f);
  m[0] = Vec4(vexmora_vfx::rotate_by(q, Vec3(1.0f, 0.0f, 0.0f)) * t.scale.x, 0.0f);
  m[1] = Vec4(vexmora_vfx::rotate_by(q, Vec3(0.0f, 1.0f, 0.0f)) * t.scale.y, 0.0f);
  m[2] = Vec4(vexmora_vfx::rotate_by(q, Vec3(0.0f, 0.0f, 1.0f)) * t.scale.z, 0.0f);
  const DVec3 d = t.position - camera;
  m[3] = Vec4(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), 1.0f);
  return m;
}

// Adds one effect's quads to the shared list and one draw entry per batch. A batch whose texture
// the lookup cannot resolve is still drawn, with the entry's texture fields left at their
// defaults. Mesh tracks are not packed here but in `collect_mesh_particles`.
void pack_effect_particles(const vexmora_vfx::VfxInstance& instance, const vexmora_vfx::Mat4& local,
                           DVec3 camera_position, const vexmora_vfx::DrawCamera& camera, const TextureLookup& textures,
                           std::vector<vexmora_vfx::ParticleInstance>& instances,
                           std::vector<ParticleDrawEntry>& draws) {
  const vexmora_vfx::Mat4 world = vexmora_vfx::vfx_world_matrix(instance, camera_position);
  std::vector<vexmora_vfx::ParticleBatch> batches;
  vexmora_vfx::vfx_pack_billboards(instance, local, world, camera, instances, batches);
  vexmora_vfx::vfx_pack_trails(instance, local, world, camera, instances, batches);
  vexmora_vfx::vfx_pack_beams(instance, local, world, camera, instances, batches);
  for (const auto& b : batches) {
    ParticleDrawEntry d;
    if (b.texture && textures) {
      if (auto id = textures(*b.texture)) {
        d.has_texture = 1;
        d.texture_index = *id;
      }
    }
    d.instance_start = b.instance_start;
    d.instance_end = b.instance_end;
    d.blend = b.blend;
    draws.push_back(d);
  }
}

// An upper bound worked out without packing. 100 live billboards with trails of 8 stored points
// each count 100 + 800 = 900 quads, and a beam counts at least one. Disabled tracks and other
// render kinds add nothing. If the packing functions come to emit more quads, this sum must grow
// with them, as `pack_view_particles` relies on it.
std::uint64_t vfx_quads_at_most(const vexmora_vfx::VfxInstance& instance) {
  std::uint64_t sum = 0;
  const std::size_t tracks = std::min(instance.effect->tracks.size(), instance.tracks.size());
  for (std::size_t k = 0; k < tracks; ++k) {
    const vexmora_vfx::VfxTrack& track = instance.effect->tracks[k];
    const vexmora_vfx::TrackState& held = instance.tracks[k];
    if (!track.enabled) continue;
    if (track.render == vexmora_vfx::RenderKind::Beam) {
      sum += std::max<std::uint32_t>(track.segments, 1);
    } else if (track.render == vexmora_vfx::RenderKind::Billboard) {
      sum += held.alive;
      // A chain is its stored points and the head: a quad for each point.
      if (track.trail && held.trails) {
        // The live count is held to the number of stored trails, so the loop does not read past
        // them.
        const std::size_t alive = std::min<std::uint64_t>(held.alive, held.trails->size());
        for (std::size_t i = 0; i < alive; ++i) sum += (*held.trails)[i].size();
      }
    }
  }
  return sum;
}

// Packs the node effects first and the fired ones after them, so nodes come first when the list
// runs full. The two optional lists report what was packed and what was held back, with the node's
// index or nothing for a fired effect.
void pack_view_particles(const VfxState& state, const vexmora_core::ecs::World& world, DVec3 camera_position,
                         const vexmora_vfx::DrawCamera& camera, const TextureLookup& textures,
                         std::vector<vexmora_vfx::ParticleInstance>& instances, std::vector<ParticleDrawEntry>& draws,
                         std::vector<PackedParticles>* packed, std::vector<PackedParticles>* held_back) {
  const auto note = [&](const vexmora_vfx::VfxInstance& instance, std::optional<std::uint32_t> node,
                        std::size_t before) {
    if (packed && instances.size() > before) packed->push_back({instance.effect, node, instances.size() - before});
  };
  // Weighed before it is packed, so the list never holds more than the
  // bound: an effect that would pass it is not drawn this frame.
  const auto fits = [&](const vexmora_vfx::VfxInstance& instance, std::optional<std::uint32_t> node) {
    const std::uint64_t quads = vfx_quads_at_most(instance);
    // What the caller left in the list counts as well. If the bound were 1000 with 900 quads held,
    // an effect of 150 would be left out, yet a later one of 80 would still be drawn: the loop
    // skips an effect and does not stop there.
    if (instances.size() + quads <= kFrameParticleQuads) return true;
    if (held_back) held_back->push_back({instance.effect, node, quads});
    return false;
  };
  for (const auto& [key, node] : state.node_effects) {
    if (!fits(node.instance, key.first)) continue;
    const auto t = vexmora_core::ecs::world_transform(world, key.first);
    const std::size_t before = instances.size();
    pack_effect_particles(node.instance, emitter_local_matrix(t, camera_position), camera_position, camera, textures,
                          instances, draws);
    note(node.instance, key.first, before);
  }
  for (const SpawnedEffect& fx : state.spawned) {
    if (!fits(fx.instance, std::nullopt)) continue;
    // A fired effect has no node, so its transform is a default one with only the position set.
    vexmora_core::ecs::Transform t;
    t.position = fx.position;
    const std::size_t before = instances.size();
    pack_effect_particles(fx.instance, emitter_local_matrix(t, camera_position), camera_position, camera, textures,
                          instances, draws);
    note(fx.instance, std::nullopt, before);
  }
}

// Compares addresses, not contents: an effect matches only if it is the very object the registry
// holds, and a copy of it gives the empty string.
std::string vfx_document_of(const VfxRegistry& registry, const vexmora_vfx::VfxEffect* effect) {
  for (const VfxEffectEntry& entry : registry)
    if (entry.effect.get() == effect) return entry.key + std::string(kVfxSuffix);
  return {};
}

// The mesh counterpart of the quad packing, with the same two passes and the same transforms. One
// list is passed through all the effects, and the frame's quad bound plays no part in it.
std::vector<vexmora_vfx::ParticleMeshBatch> collect_mesh_particles(const VfxState& state,
                                                                   const vexmora_core::ecs::World& world,
                                                                   DVec3 camera_position) {
  std::vector<vexmora_vfx::ParticleMeshBatch> out;
  for (const auto& [key, node] : state.node_effects) {
    const auto t = vexmora_core::ecs::world_transform(world, key.first);
    vexmora_vfx::vfx_pack_meshes(node.instance, emitter_local_matrix(t, camera_position),
                                 vexmora_vfx::vfx_world_matrix(node.instance, camera_position), out);
  }
  for (const SpawnedEffect& fx : state.spawned) {
    vexmora_core::ecs::Transform t;
    t.position = fx.position;
    vexmora_vfx::vfx_pack_meshes(fx.instance, emitter_local_matrix(t, camera_position),
                                 vexmora_vfx::vfx_world_matrix(fx.instance, camera_position), out);
  }
  return out;
}

}  // namespace vexmora_editor::vfx
