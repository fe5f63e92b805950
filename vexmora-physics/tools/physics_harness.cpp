// physics_harness <scene.ron> [--gravity x,y,z] [--focus x,y,z]
// Builds a scene's nodes into a physics world (node i is entity i) and
// prints its bodies, assemblies and static colliders in world coordinates.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_physics/mesh_shape.hpp"
#include "vexmora_physics/terrain_shape.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

namespace {

using namespace vexmora_physics;

std::optional<DVec3> parse_triple(std::string_view text) {
  DVec3 v(0.0);
  std::string s(text);
  const char* p = s.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(p, &end);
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

const char* shape_name(const Shape* s) {
  if (dynamic_cast<const SphereShape*>(s)) return "Sphere";
  if (dynamic_cast<const CapsuleShape*>(s)) return "Capsule";
  if (dynamic_cast<const BoxShape*>(s)) return "Box";
  if (dynamic_cast<const PrismShape*>(s)) return "Prism";
  if (dynamic_cast<const TerrainShape*>(s)) return "Terrain";
  if (dynamic_cast<const MeshShape*>(s)) return "Mesh";
  return "?";
}

int usage() {
  std::fprintf(stderr, "usage: physics_harness <scene.ron> [--gravity x,y,z] [--focus x,y,z]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string path = argv[1];
  std::vector<GravitySource> gravity;
  DVec3 focus(0.0);
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if ((flag != "--gravity" && flag != "--focus") || i + 1 >= argc) return usage();
    const auto v = parse_triple(argv[++i]);
    if (!v) {
      std::fprintf(stderr, "physics_harness: %s needs three numbers x,y,z\n", flag.data());
      return 2;
    }
    if (flag == "--gravity")
      gravity.push_back(GravitySource::uniform(Vec3(*v)));
    else
      focus = *v;
  }
  auto scene = vexmora_scene::parse_scene(path);
  if (!scene) {
    std::fprintf(stderr, "physics_harness: %s\n", scene.error().to_string().c_str());
    return 1;
  }
  vexmora_scene::World store;
  vexmora_scene::instantiate_scene(*scene, store);
  const PhysicsWorld world =
      build_physics_world(store, {}, std::move(gravity), focus, vexmora_core::layers::default_layer_table());
  for (const auto& [entity, p] : body_world_positions(world))
    std::printf("body %u %.4f %.4f %.4f\n", entity, p.x, p.y, p.z);
  for (std::size_t i = 0; i < world.assembly_links.size(); ++i) {
    const Assembly& a = world.assemblies[world.assembly_links[i].assembly];
    const DVec3 p = DVec3(a.position) + world.origin;
    std::printf("assembly %u %.4f %.4f %.4f %.4f\n", world.assembly_links[i].root.index, a.mass, p.x, p.y, p.z);
  }
  for (const StaticCollider& s : world.statics) {
    const std::string owner = s.owner ? std::to_string(*s.owner) : "-";
    std::printf("static %s %s\n", owner.c_str(), shape_name(s.shape.get()));
  }
  return 0;
}
