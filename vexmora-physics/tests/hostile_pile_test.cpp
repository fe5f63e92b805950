// Piles of coincident colliders, bodies and assemblies: what a step costs
// and keeps is bounded by what one thing's contacts may hold, not by how
// deep the pile is, and the first thing that met the bound is named once.
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "sim_fixture.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace hostile_pile_test {

using namespace sim_fixture;

constexpr float kTick = 1.0f / 60.0f;

// A ball of radius 0.5 that counts the distances and normals asked of it:
// the work of a step, whatever path asks.
class CountedBall final : public Shape {
 public:
  explicit CountedBall(std::size_t& calls) : calls_(calls) {}
  float distance(Vec3 p) const override {
    ++calls_;
    return glm::length(p) - 0.5f;
  }
  Vec3 normal(Vec3 p) const override {
    ++calls_;
    return normalised_or(p);
  }
  std::optional<Vec3> try_normal(Vec3 p) const override { return normal(p); }
  Vec3 normal_facing(Vec3 p, Vec3) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override { return SphereBound{Vec3(0.0f), 0.5f}; }
  std::optional<BoxBound> bounding_box() const override { return BoxBound{Vec3(-0.5f), Vec3(0.5f)}; }

 private:
  std::size_t& calls_;
};

enum class Piled { CountedBalls, Boxes, TriggerBoxes };
enum class Mover { Spheres, Boxes, Capsules, FastSpheres, Sleepers, Assemblies, InKinematics };

struct Pile {
  const char* name;
  Piled statics;
  Mover movers;
  std::size_t count = 8;  // moving things
};

struct Stepped {
  PhysicsWorld world;
  std::size_t calls = 0;  // asked of the pile in the timed step
};

// `depth` colliders at the origin (entities 1000 up) and the pile's movers
// in them (entities 100 up), stepped twice; the second step is counted.
// Colliders of no primitive kind (the counted balls here, meshes and
// terrain in a game) are never twins: a fast sweep and a capsule's foot
// probe measure each of them, so those movers meet piles of boxes.
std::unique_ptr<Stepped> step_pile(const Pile& p, std::size_t depth) {
  auto out = std::make_unique<Stepped>();
  PhysicsWorld& w = out->world;
  w = world_with_gravity();
  for (std::size_t i = 0; i < depth; ++i) {
    const ColliderTag tag{static_cast<std::uint32_t>(1000 + i), 0, p.statics == Piled::TriggerBoxes};
    if (p.statics == Piled::CountedBalls) {
      add_static_sphere(w, DVec3(0), 0.5f, tag);
      w.statics.back().shape = std::make_unique<CountedBall>(out->calls);
    } else {
      add_static_box(w, DVec3(0), Vec3(0.5f), Quat{}, tag);
    }
  }
  for (std::size_t i = 0; i < p.count; ++i) {
    const auto entity = static_cast<std::uint32_t>(100 + i);
    if (p.movers == Mover::Assemblies) {
      add_assembly(w, Vec3(0, 0.3f, 0),
                   {part(AssemblyPart::kSphere, Vec3(0.3f, 0, 0), Vec3(0.2f, 0, 0), 1.0f, 1),
                    part(AssemblyPart::kSphere, Vec3(0.3f, 0, 0), Vec3(-0.2f, 0, 0), 1.0f, 2)});
      w.assembly_links.push_back(AssemblyLink{Entity{entity, 0}, w.assemblies.size() - 1});
      continue;
    }
    std::size_t b = 0;
    if (p.movers == Mover::Boxes)
      b = add_box_body(w, Vec3(0, 0.6f, 0), Vec3(0.3f));
    else if (p.movers == Mover::Capsules)
      b = add_capsule(w, Vec3(0, 1.2f, 0));
    else
      b = add_sphere(w, Vec3(0, p.movers == Mover::FastSpheres ? 3.0f : 0.6f, 0), 0.4f);
    if (p.movers == Mover::FastSpheres) w.bodies[b].velocity = Vec3(0, -300, 0);
    w.links.push_back(BodyLink{Quat{}, Entity{entity, 0}, b});
  }
  if (p.movers == Mover::InKinematics) {
    // The pile's other half: kinematic balls where the bodies are.
    for (std::size_t i = 0; i < depth; ++i) {
      ColliderRecord k;
      k.entity = static_cast<std::uint32_t>(5000 + i);
      k.position = Vec3(0, 0.6f, 0);
      k.radius = 0.5f;
      w.kinematic_colliders.push_back(k);
    }
  }
  physics_world_step(w, kTick, std::nullopt);
  out->calls = 0;
  // Sleepers fill their caches on the pile they landed on.
  if (p.movers == Mover::Sleepers)
    for (std::size_t b = 0; b < w.bodies.size(); ++b) set_body_asleep(w, b, true);
  physics_world_step(w, kTick, std::nullopt);
  return out;
}

// Two piles, one four times as deep as the other and both past the bound of
// what one thing's contacts may hold: the deeper one asks no more of its
// colliders, keeps no more contacts, and names the first mover it left
// contacts out for, once.
TEST(HostilePiles, AStepCostsTheBoundNotThePile) {
  const Pile piles[] = {
      {"spheres", Piled::CountedBalls, Mover::Spheres},
      {"boxes", Piled::CountedBalls, Mover::Boxes},
      {"fast spheres", Piled::Boxes, Mover::FastSpheres},
      {"sleeping spheres", Piled::CountedBalls, Mover::Sleepers},
      {"two-part assemblies", Piled::CountedBalls, Mover::Assemblies},
      {"capsules", Piled::Boxes, Mover::Capsules},
      {"spheres in triggers", Piled::TriggerBoxes, Mover::Spheres},
      {"spheres in kinematic balls", Piled::Boxes, Mover::InKinematics},
  };
  const std::size_t shallow = 2 * kTouchesPerBody, deep = 8 * kTouchesPerBody;
  for (const Pile& p : piles) {
    SCOPED_TRACE(p.name);
    const auto a = step_pile(p, shallow);
    const auto b = step_pile(p, deep);
    if (p.statics == Piled::CountedBalls) {
      EXPECT_GT(b->calls, 0u);
      EXPECT_LE(b->calls, a->calls + a->calls / 8) << "the deeper pile asks " << b->calls << ", the other "
                                                   << a->calls;
    }
    for (const Stepped* s : {a.get(), b.get()}) {
      const PhysicsWorld& w = s->world;
      // One substep's records: two passes naming each collider once, two
      // floors and a sweep.
      std::map<std::uint64_t, std::size_t> per_body, per_kinematic, per_part;
      for (const BodyContact& c : w.static_contacts) ++per_body[c.body];
      for (const KinematicContact& c : w.body_contacts) ++per_kinematic[c.body];
      for (const AssemblyContact& c : w.assembly_contacts) ++per_part[c.assembly * 64 + c.part];
      for (const auto& [body, n] : per_body) EXPECT_LE(n, 2 * kTouchesPerBody + 3) << body;
      for (const auto& [body, n] : per_kinematic) EXPECT_LE(n, 2 * kTouchesPerBody) << body;
      for (const auto& [part, n] : per_part) EXPECT_LE(n, 2 * kTouchesPerBody) << part;
      for (const std::vector<CachedContact>& cache : w.contact_caches) {
        std::vector<std::uint64_t> colliders;
        for (const CachedContact& c : cache) colliders.push_back(c.collider);
        std::sort(colliders.begin(), colliders.end());
        colliders.erase(std::unique(colliders.begin(), colliders.end()), colliders.end());
        EXPECT_LE(colliders.size(), kTouchesPerBody);
      }
      std::map<std::uint32_t, std::size_t> touching;
      for (const auto& [key, info] : w.touching) ++touching[key.first], ++touching[key.second];
      for (const auto& [entity, n] : touching) {
        if (entity < 1000) {
          EXPECT_LE(n, kTouchesPerBody) << entity;
        }
      }
      ASSERT_TRUE(w.contact_cap_hit.has_value());
      EXPECT_EQ(w.contact_cap_hit->body, std::optional<std::uint32_t>(100)) << "the first mover is named";
      EXPECT_TRUE(w.contact_cap_hit->per_body);
      EXPECT_EQ(w.contact_cap_hit->bound, kTouchesPerBody);
    }
  }
}

// The bound is said once: a later step that leaves contacts out for
// another body keeps the first one's note, and two worlds built alike
// leave out the same contacts.
TEST(HostilePiles, TheFirstNoteStaysAndPilesRepeat) {
  const Pile p{"spheres", Piled::Boxes, Mover::Spheres, 3};
  const auto a = step_pile(p, 4 * kTouchesPerBody);
  ASSERT_TRUE(a->world.contact_cap_hit.has_value());
  PhysicsWorld& w = a->world;
  w.bodies[0].position = Vec3(40, 0, 0);  // out of the pile: the others still meet the bound
  physics_world_step(w, kTick, std::nullopt);
  EXPECT_EQ(w.contact_cap_hit->body, std::optional<std::uint32_t>(100));
  const auto b = step_pile(p, 4 * kTouchesPerBody);
  b->world.bodies[0].position = Vec3(40, 0, 0);
  physics_world_step(b->world, kTick, std::nullopt);
  EXPECT_EQ(pose_hash(w), pose_hash(b->world));
  ASSERT_EQ(w.static_contacts.size(), b->world.static_contacts.size());
  for (std::size_t i = 0; i < w.static_contacts.size(); ++i)
    EXPECT_EQ(w.static_contacts[i].collider, b->world.static_contacts[i].collider);
}

// Colliders alike in every bit are passed over by the nearest-surface
// searches, never one that differs: a slab stood on end where its twin lies
// (its bounding sphere unchanged, so the grid stays) is measured again, and
// the capsule inside it is pushed out.
TEST(HostilePiles, ATwinTurnedInPlaceIsMeasuredAgain) {
  PhysicsWorld w = world_with_gravity();
  add_slab(w, 0.0f);
  add_slab(w, 0.0f);
  const std::size_t b = add_capsule(w, Vec3(0, 0.9f, 0));
  for (int k = 0; k < 10; ++k) physics_world_step(w, kTick, std::nullopt);
  ASSERT_TRUE(w.bodies[b].grounded);
  EXPECT_LT(std::fabs(w.bodies[b].position.x), 1e-3f);
  const Quat turned = glm::angleAxis(1.5707964f, Vec3(0, 0, 1));
  w.statics[1].shape = std::make_unique<BoxShape>(glm::conjugate(turned), Vec3(0.0f), Vec3(20, 0.5f, 20));
  const std::uint64_t rebuilds = w.grid_rebuilds;
  for (int k = 0; k < 10; ++k) physics_world_step(w, kTick, std::nullopt);
  EXPECT_EQ(w.grid_rebuilds, rebuilds) << "the grid is kept";
  EXPECT_GT(std::fabs(w.bodies[b].position.x), 0.8f) << "out of the slab that stands on end";
}

// Ground without bounds, as a terrain is: the space below y = 0.
class Ground final : public Shape {
 public:
  float distance(Vec3 p) const override { return p.y; }
  Vec3 normal(Vec3) const override { return Vec3(0, 1, 0); }
  std::optional<Vec3> try_normal(Vec3) const override { return Vec3(0, 1, 0); }
  Vec3 normal_facing(Vec3, Vec3) const override { return Vec3(0, 1, 0); }
  std::optional<SphereBound> bounding_sphere() const override { return std::nullopt; }
};

// A level of ground without bounds and many small colliders far away: the
// grid then hands a body everything, but only what is within its reach
// counts against its bound, so the ground, listed last, still holds it and
// nothing is said.
TEST(HostilePiles, CollidersOutOfReachDoNotCountAgainstTheBound) {
  PhysicsWorld w = world_with_gravity();
  for (int i = 0; i < 400; ++i)
    add_static_sphere(w, DVec3((i % 20) * 0.5, 40.0, (i / 20) * 0.5), 0.1f, ColliderTag{1000u + i, 0, false});
  StaticCollider ground;
  ground.owner = 3000;
  ground.shape = std::make_unique<Ground>();
  w.statics.push_back(std::move(ground));
  const std::size_t b = add_sphere(w, Vec3(0, 0.5f, 0));
  for (int k = 0; k < 30; ++k) physics_world_step(w, kTick, std::nullopt);
  EXPECT_FALSE(w.contact_cap_hit.has_value());
  EXPECT_NEAR(w.bodies[b].position.y, 0.5f, 0.05f) << "resting on the ground";
}

}  // namespace hostile_pile_test
