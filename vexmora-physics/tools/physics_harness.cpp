// physics_harness <scene.ron> [--gravity x,y,z] [--focus x,y,z]
//                 [--velocity <entity>,x,y,z]... [--substeps N] [--ticks N]
// Builds a scene's nodes into a physics world (node i is entity i) and
// prints its bodies, assemblies and static colliders in world coordinates.
// With --substeps it sets the given velocities, runs N substeps of 1/120 s
// and prints every body's and assembly's state instead. With --ticks it runs
// N ticks of 1/60 s, printing each tick's contact events as they come
// ("tick <n> <Enter|Stay|Exit> <collision|trigger> <a> <b>", ticks counted
// from 1), then the states and "hash <16 hex digits>" of the final poses.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/door.hpp"
#include "vexmora_physics/mesh_shape.hpp"
#include "vexmora_physics/sim.hpp"
#include "vexmora_physics/terrain_shape.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

namespace {

using namespace vexmora_physics;

// Accepts exactly three numbers with a comma directly after each of the first two: "1,2,3" passes,
// while "1,2" and "1,2,3," fail. The copy gives strtod the terminating zero that a string_view
// does not promise.
std::optional<DVec3> parse_triple(std::string_view text) {
  DVec3 v(0.0);
  std::string s(text);
  const char* p = s.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(p, &end);
    // strtod leaves the end at the start when it read no number, which catches an empty field as
    // in "1,,3".
    if (end == p) return std::nullopt;
    p = end;
    if (i < 2) {
      if (*p != ',') return std::nullopt;
      ++p;
    }
  }
  if (*p != '\0') return std::nullopt;
  return v;
}

// Tries the known shapes in turn. A null pointer fails each cast and ends as "?", as does a shape
// of another type.
const char* shape_name(const Shape* s) {
  if (dynamic_cast<const SphereShape*>(s)) return "Sphere";
  if (dynamic_cast<const CapsuleShape*>(s)) return "Capsule";
  if (dynamic_cast<const BoxShape*>(s)) return "Box";
  if (dynamic_cast<const PrismShape*>(s)) return "Prism";
  if (dynamic_cast<const TerrainShape*>(s)) return "Terrain";
  if (dynamic_cast<const MeshShape*>(s)) return "Mesh";
  return "?";
}

// Returns 2, the exit code for a bad command line; a scene that cannot be read gives 1.
int usage() {
  std::fprintf(stderr,
               "usage: physics_harness <scene.ron> [--gravity x,y,z] [--focus x,y,z] "
               "[--velocity <entity>,x,y,z] [--substeps N] [--ticks N]\n");
  return 2;
}

// The entity is a node's index in the scene, not a slot in bodies, so it can be looked up only
// after the world is built.
struct VelocityArg {
  std::uint32_t entity = 0;
  Vec3 velocity{0.0f};
};

// Splits at the first comma: "7,0,1,0" gives entity 7 and velocity (0, 1, 0).
std::optional<VelocityArg> parse_velocity(std::string_view text) {
  const auto comma = text.find(',');
  // A comma in first place must be refused here, because an empty head would otherwise read as
  // entity 0.
  if (comma == std::string_view::npos || comma == 0) return std::nullopt;
  const std::string head(text.substr(0, comma));
  char* end = nullptr;
  const unsigned long e = std::strtoul(head.c_str(), &end, 10);
  // The whole head has to be digits that strtoul can use up, so "7x" fails.
  if (*end != '\0' || e > 0xffffffffUL) return std::nullopt;
  const auto v = parse_triple(text.substr(comma + 1));
  if (!v) return std::nullopt;
  return VelocityArg{static_cast<std::uint32_t>(e), Vec3(*v)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string path = argv[1];
  std::vector<GravitySource> gravity;
  DVec3 focus(0.0);
  std::optional<long> substeps;
  std::optional<long> ticks;
  std::vector<VelocityArg> velocities;
  // A flag takes the next argument as its value by advancing i. A flag in last place has none,
  // fails each i + 1 < argc test and ends in usage().
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if ((flag == "--substeps" || flag == "--ticks") && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // An empty argument also ends in a zero byte, so it takes the comparison with the argument's
      // start to refuse it.
      if (*end != '\0' || end == argv[i] || n < 0) {
        std::fprintf(stderr, "physics_harness: %s needs a whole number of at least 0\n", flag.data());
        return 2;
      }
      (flag == "--ticks" ? ticks : substeps) = n;
      continue;
    }
    if (flag == "--velocity" && i + 1 < argc) {
      const auto v = parse_velocity(argv[++i]);
      if (!v) {
        std::fprintf(stderr, "physics_harness: --velocity needs an entity and three numbers: <entity>,x,y,z\n");
        return 2;
      }
      // Kept in the order given, so for a repeated entity the last velocity wins.
      velocities.push_back(*v);
      continue;
    }
    if ((flag != "--gravity" && flag != "--focus") || i + 1 >= argc) return usage();
    const auto v = parse_triple(argv[++i]);
    if (!v) {
      std::fprintf(stderr, "physics_harness: %s needs three numbers x,y,z\n", flag.data());
      return 2;
    }
    // Each --gravity adds another source, while a repeated --focus replaces the one before.
    if (flag == "--gravity")
      gravity.push_back(GravitySource::uniform(Vec3(*v)));
    else
      focus = *v;
  }
  // The scene's folder stands for its project: the scene is read beneath it.
  const vexmora_core::door::RootScope root(std::filesystem::path(path).parent_path());
  auto scene = vexmora_scene::parse_scene(path);
  if (!scene) {
    std::fprintf(stderr, "physics_harness: %s\n", scene.error().to_string().c_str());
    return 1;
  }
  vexmora_scene::World store;
  vexmora_scene::instantiate_scene(*scene, store);
  PhysicsWorld world =
      build_physics_world(store, {}, std::move(gravity), focus, vexmora_core::layers::default_layer_table());
  // Tests whether an option was given, not its value: "--ticks 0" runs nothing but still prints
  // states and the hash. With neither option the velocities go unused.
  if (substeps || ticks) {
    for (const VelocityArg& v : velocities) {
      // Velocities can be set on free bodies alone. Static nodes and assembly parts have no entry
      // in bodies, so naming one ends the run with code 2.
      if (auto b = find_body(world, v.entity)) {
        world.bodies[*b].velocity = v.velocity;
      } else {
        std::fprintf(stderr, "physics_harness: entity %u has no body\n", v.entity);
        return 2;
      }
    }
    // When both options are given, the substeps run before the first tick.
    for (long k = 0; k < substeps.value_or(0); ++k) physics_substep(world, world.fixed_step);
    // Indexed by the event's phase, so the order must stay 0 Enter, 1 Stay, 2 Exit. The modulo
    // below keeps the index inside the array.
    static const char* const phases[] = {"Enter", "Stay", "Exit"};
    for (long k = 1; k <= ticks.value_or(0); ++k) {
      // A tick of 1/60 s covers two fixed steps of 1/120 s.
      physics_world_step(world, 1.0f / 60.0f, focus);
      for (const ContactEvent& e : world.contact_events)
        std::printf("tick %ld %s %s %u %u\n", k, phases[e.phase % 3], e.kind == 1 ? "trigger" : "collision", e.a,
                    e.b);
      // Emptied after printing so that an event is not listed again under a later tick.
      world.contact_events.clear();
    }
    // Goes through the links because they carry the entity; a body's slot need not match the
    // link's place once bodies have been removed.
    for (const BodyLink& l : world.links) {
      const SimBody& b = world.bodies[l.body];
      // Widened to double before the origin is added. Near 100000 neighbouring floats are about
      // 0.008 apart, which would spoil the four decimals printed.
      const DVec3 p = DVec3(b.position) + world.origin;
      std::printf("body %u %.4f %.4f %.4f v %.4f %.4f %.4f grounded %d asleep %d\n", l.entity.index, p.x, p.y, p.z,
                  b.velocity.x, b.velocity.y, b.velocity.z, b.grounded ? 1 : 0, b.asleep ? 1 : 0);
    }
    for (const AssemblyLink& l : world.assembly_links) {
      const Assembly& a = world.assemblies[l.assembly];
      const DVec3 p = DVec3(a.position) + world.origin;
      std::printf("assembly %u %.4f %.4f %.4f rotation %.4f %.4f %.4f %.4f\n", l.root.index, p.x, p.y, p.z,
                  a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w);
    }
    // Zero-padded to 16 digits, so the hashes of two runs can be compared as text.
    if (ticks) std::printf("hash %016" PRIx64 "\n", pose_hash(world));
    return 0;
  }
  // Without stepping, this shows the world as built. These positions already include the origin,
  // unlike the assembly positions below.
  for (const auto& [entity, p] : body_world_positions(world))
    std::printf("body %u %.4f %.4f %.4f\n", entity, p.x, p.y, p.z);
  for (std::size_t i = 0; i < world.assembly_links.size(); ++i) {
    const Assembly& a = world.assemblies[world.assembly_links[i].assembly];
    const DVec3 p = DVec3(a.position) + world.origin;
    // The first number after the entity is the mass, where the stepped output starts with the
    // position and adds the rotation.
    std::printf("assembly %u %.4f %.4f %.4f %.4f\n", world.assembly_links[i].root.index, a.mass, p.x, p.y, p.z);
  }
  for (const StaticCollider& s : world.statics) {
    // Tests for presence, since entity 0 is a valid owner; "-" stands for a collider without one.
    const std::string owner = s.owner ? std::to_string(*s.owner) : "-";
    std::printf("static %s %s\n", owner.c_str(), shape_name(s.shape.get()));
  }
  return 0;
}
