// The step's touching pairs against a plain walk over every pair: the same
// pairs, in the same order up to the bounds, with the same contact values.
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/geometric.hpp>

#include "sim_fixture.hpp"

namespace contact_gather_test {

using namespace sim_fixture;

// Holds one call of physics_world_step to a slow reference that measures every pair in index
// order. Each scene fills a world and links body i to entity 100 + i; expect_reference_pairs steps
// that world, runs reference() on it afterwards and compares the touching pairs and the noted
// bound. As the reference looks at the world after the step, the comparison holds only while the
// step moves nothing, so gravity is off. The pairs already taken decide which later ones still
// fit, so the order of the walk matters.
constexpr float kTick = 1.0f / 60.0f;

// The reference: every pair is measured, in index order, and taken within the
// bounds the way the step takes them.
struct Reference {
  TouchMap map;
  std::optional<ContactCapHit> hit;
  std::unordered_map<std::uint32_t, std::size_t> counts;

  bool full(std::uint32_t e) const {
    const auto it = counts.find(e);
    return it != counts.end() && it->second >= kTouchesPerBody;
  }
  // The walk stops only after a pair was refused, not when the map is merely full: exactly
  // kTouchesPerStep pairs with none left out must leave hit empty.
  bool done() const { return hit && map.size() >= kTouchesPerStep; }
  bool body_done(std::uint32_t e) const { return hit && full(e); }
  // Only the first refusal is kept, so the order of the passes in reference() decides which body
  // is named.
  void note(ContactCapHit h) {
    if (!hit) hit = h;
  }
  void add(std::uint32_t a, bool a_body, std::uint32_t b, bool b_body, const ContactInfo& info) {
    // A pair already held is passed over before any bound is looked at, so meeting it again
    // neither counts twice nor notes a hit.
    if (map.contains({std::min(a, b), std::max(a, b)})) return;
    if (map.size() >= kTouchesPerStep) {
      std::optional<std::uint32_t> body;
      // The step's bound is checked before the bodies' own, and names a if a is a body, else b,
      // else nobody.
      if (a_body || b_body) body = a_body ? a : b;
      return note(ContactCapHit{body, false, kTouchesPerStep});
    }
    if (a_body && full(a)) return note(ContactCapHit{a, true, kTouchesPerBody});
    if (b_body && full(b)) return note(ContactCapHit{b, true, kTouchesPerBody});
    insert_touch(map, a, b, info);
    if (a_body) ++counts[a];
    // A pair of an entity with itself takes one place, not two.
    if (b_body && b != a) ++counts[b];
  }
};

// Points that stand for the body, with rho as the radius around each: both ends of a capsule's
// axis, a box's eight corners and then its centre with rho 0, or a sphere's centre. The first
// touching point becomes the contact, so their order shows in the result.
std::vector<Vec3> samples(const SimBody& b, float& rho) {
  std::vector<Vec3> out;
  rho = b.radius;
  if (b.shape_kind == SimBody::kCapsule) {
    out = {b.position - b.up * b.shape_size.x, b.position + b.up * b.shape_size.x};
  } else if (b.shape_kind == SimBody::kBox) {
    for (float x : {-1.0f, 1.0f})
      for (float y : {-1.0f, 1.0f})
        for (float z : {-1.0f, 1.0f}) out.push_back(b.position + Vec3(x, y, z) * b.shape_size);
    out.push_back(b.position);
    rho = 0.0f;
  } else {
    out = {b.position};
  }
  return out;
}

bool touches_static(const SimBody& b, const StaticCollider& s, Vec3& point, Vec3& normal) {
  // A shape without a bounding sphere goes straight to the samples. So does a body at NaN, since
  // its length compares false; a NaN distance then fails the test below as well.
  if (auto bs = s.shape->bounding_sphere())
    if (glm::length(b.position - (s.position + bs->centre)) > bs->radius + body_bounds(b).radius) return false;
  float rho = 0.0f;
  for (Vec3 p : samples(b, rho)) {
    // Strict, so a surface just met is no touch: a sphere of radius 0.5 at distance 0.5 is left
    // out, and a box corner must lie inside.
    if (rho > s.shape->distance(p - s.position)) {
      point = p;
      normal = s.shape->normal(p - s.position);
      return true;
    }
  }
  return false;
}

// Bodies are linked to entity 100 + index; the world holds no assemblies and
// nothing that the substeps report, so the step's pairs are these.
Reference reference(const PhysicsWorld& w) {
  // Three passes, in the order in which they use up the bounds: trigger statics against bodies,
  // trigger bodies against the other statics, then body against body.
  Reference g;
  auto owner = [](std::size_t i) { return static_cast<std::uint32_t>(100 + i); };
  auto mask_of = [&](const SimBody& b) { return w.layer_masks[b.layer % 32u]; };
  // Only one side's mask is asked: the body's against the collider's layer, and between two bodies
  // that of the lower index.
  auto hits = [](std::uint32_t mask, std::uint8_t layer) { return (mask >> (layer % 32u)) & 1u; };
  Vec3 point, normal;
  for (const StaticCollider& s : w.statics) {
    if (!s.trigger || !s.owner) continue;
    for (std::size_t i = 0; i < w.bodies.size() && !g.done(); ++i) {
      const SimBody& b = w.bodies[i];
      if (!b.simulated || !hits(mask_of(b), s.layer) || g.body_done(owner(i))) continue;
      if (touches_static(b, s, point, normal)) g.add(owner(i), true, *s.owner, false, {DVec3(point), normal, 1});
    }
  }
  for (std::size_t i = 0; i < w.bodies.size() && !g.done(); ++i) {
    const SimBody& b = w.bodies[i];
    if (!b.trigger || !b.simulated) continue;
    for (const StaticCollider& s : w.statics) {
      if (g.body_done(owner(i))) break;
      if (s.trigger || !s.owner || !hits(mask_of(b), s.layer)) continue;
      if (touches_static(b, s, point, normal)) g.add(owner(i), true, *s.owner, false, {DVec3(point), normal, 1});
    }
  }
  for (std::size_t k = 0; k < w.bodies.size() && !g.done(); ++k) {
    const SimBody& bk = w.bodies[k];
    if (!bk.simulated) continue;
    const SphereBound bound_k = body_bounds(bk);
    float rho = 0.0f;
    const std::vector<Vec3> pts = samples(bk, rho);
    // l starts past k, so each pair is met once, with k's samples measured against l's shape;
    // swapping the two could change the point and the normal.
    for (std::size_t l = k + 1; l < w.bodies.size() && !g.body_done(owner(k)) && !g.done(); ++l) {
      const SimBody& bl = w.bodies[l];
      if (!bl.simulated || !hits(mask_of(bk), bl.layer)) continue;
      const SphereBound bound_l = body_bounds(bl);
      if (glm::length(bound_k.centre - bound_l.centre) > bound_k.radius + bound_l.radius) continue;
      if (g.body_done(owner(l))) continue;
      ColliderRecord proxy;
      proxy.shape_kind = bl.shape_kind;
      proxy.shape_size = bl.shape_size;
      proxy.entity = owner(l);
      proxy.position = bl.position;
      proxy.radius = bl.radius;
      proxy.up = bl.up;
      proxy.layer = bl.layer;
      for (Vec3 p : pts) {
        if (rho > proxy_distance(proxy, p)) {
          // Here a kinematic body is not counted, unlike in the trigger passes, so this pass fills
          // no bound for it; its partner can still be full.
          g.add(owner(k), !bk.kinematic, owner(l), !bl.kinematic,
                {DVec3(p), proxy_normal(proxy, p), std::uint8_t(bk.trigger || bl.trigger ? 1 : 0)});
          break;
        }
      }
    }
  }
  return g;
}

// Compares representations: 0.0 and -0.0 differ, and a NaN equals itself if its bits agree.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The space above a height (or below it, flipped): a collider without a
// bounding sphere, as a terrain is.
class HalfSpace final : public Shape {
 public:
  HalfSpace(float height, float side) : height_(height), side_(side) {}
  // With side 1 the distance is negative above the height, with side -1 below it: height 0.1 and
  // side -1 give -0.1 at y = 0, with the normal pointing up.
  float distance(Vec3 p) const override { return side_ * (height_ - p.y); }
  Vec3 normal(Vec3) const override { return Vec3(0.0f, -side_, 0.0f); }
  std::optional<Vec3> try_normal(Vec3 p) const override { return normal(p); }
  Vec3 normal_facing(Vec3 p, Vec3) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override { return std::nullopt; }

 private:
  float height_, side_;
};

void add_half_space(PhysicsWorld& w, float height, float side, std::uint32_t owner, bool trigger) {
  StaticCollider s;
  s.owner = owner;
  s.shape = std::make_unique<HalfSpace>(height, side);
  s.trigger = trigger;
  w.statics.push_back(std::move(s));
}

float next_random(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  // Keeps the upper 24 bits, which a float holds exactly, so the result lies in [0, 1): the
  // largest is 16777215 / 16777216.
  return static_cast<float>(seed >> 8) / 16777216.0f;
}

struct Scene {
  std::string name;
  bool capped;  // whether the scene holds more pairs than the bounds keep
  std::function<void(PhysicsWorld&)> build;
};

// Gives body i the entity that owner() in reference() expects. i is the index in the world, not a
// scene's loop counter, so extra bodies shift the entities after them.
std::size_t body(PhysicsWorld& w, std::size_t i) {
  w.bodies[i].gravity = false;
  BodyLink l;
  l.entity = Entity{static_cast<std::uint32_t>(100 + i), 0};
  l.body = i;
  w.links.push_back(l);
  return i;
}

// Steps the scene's world once and holds its touching pairs to the reference's.
void expect_reference_pairs(const Scene& scene) {
  PhysicsWorld w = world_with_gravity(0.0f);
  scene.build(w);
  std::vector<Vec3> before;
  for (const SimBody& b : w.bodies) before.push_back(b.position);
  physics_world_step(w, kTick, std::nullopt);
  // The reference sees the world the gathering saw: nothing moved and the
  // substeps reported nothing of their own.
  ASSERT_TRUE(w.static_contacts.empty() && w.body_contacts.empty() && w.assembly_contacts.empty());
  for (std::size_t i = 0; i < before.size(); ++i)
    ASSERT_TRUE(same_bits(before[i].x, w.bodies[i].position.x) || std::isnan(before[i].x)) << i;
  const Reference ref = reference(w);
  EXPECT_GT(ref.map.size(), 0u);
  EXPECT_EQ(ref.hit.has_value(), scene.capped);
  // Asserted, not expected: the loop below advances both iterators but tests only the first for
  // its end.
  ASSERT_EQ(w.touching.size(), ref.map.size());
  for (auto a = w.touching.cbegin(), b = ref.map.cbegin(); a != w.touching.cend(); ++a, ++b) {
    ASSERT_EQ(a->first, b->first);
    const ContactInfo &x = a->second, &y = b->second;
    EXPECT_TRUE(same_bits(x.point.x, y.point.x) && same_bits(x.point.y, y.point.y) &&
                same_bits(x.point.z, y.point.z) && same_bits(x.normal.x, y.normal.x) &&
                same_bits(x.normal.y, y.normal.y) && same_bits(x.normal.z, y.normal.z) && x.kind == y.kind)
        << a->first.first << " " << a->first.second;
  }
  ASSERT_EQ(w.contact_cap_hit.has_value(), ref.hit.has_value());
  if (ref.hit) {
    EXPECT_EQ(w.contact_cap_hit->body, ref.hit->body);
    EXPECT_EQ(w.contact_cap_hit->per_body, ref.hit->per_body);
    EXPECT_EQ(w.contact_cap_hit->bound, ref.hit->bound);
  }
}

TEST(ContactGather, SameTouchingPairsAsEveryPairWalked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Scene> scenes = {
      {"spread grid of boxes", false, [](PhysicsWorld& w) {
         for (int x = 0; x < 30; ++x)
           for (int z = 0; z < 30; ++z)
             body(w, add_box_body(w, Vec3(x * 0.98f - 16.0f, 0.5f + 0.05f * ((x + z) % 2), z * 0.98f - 16.0f), Vec3(0.5f)));
       }},
      // More touching pairs than one step keeps: both bounds cut.
      {"coincident pile", true, [](PhysicsWorld& w) {
         // All 700 centres agree, so each of the 700 * 699 / 2 = 244650 pairs overlaps.
         for (int i = 0; i < 700; ++i) body(w, add_sphere(w, Vec3(2.0f, 1.0f, -3.0f), 0.5f));
       }},
      {"mixed sizes, one huge, one lost", true, [nan](PhysicsWorld& w) {
         for (int i = 0; i < 600; ++i) {
           const float r = 0.15f + 0.05f * static_cast<float>(i % 9);
           // 25 columns, 4 rows and 6 layers give each i its own place: i = 137 gets column 12,
           // row 1, layer 1, so (8.4, 0.9, 0.8), with radius 0.25.
           const Vec3 p(static_cast<float>(i % 25) * 0.7f, static_cast<float>(i / 25 % 4) * 0.9f,
                        static_cast<float>(i / 100) * 0.8f);
           if (i % 7 == 3)
             body(w, add_capsule(w, p, r, 0.6f));
           else if (i % 5 == 1)
             body(w, add_box_body(w, p, Vec3(r, 2.0f * r, r)));
           else
             body(w, add_sphere(w, p, r));
           if (i == 300) body(w, add_sphere(w, Vec3(8.0f, 1.0f, 2.0f), 6.0f));
           if (i == 400) body(w, add_sphere(w, Vec3(nan, 0.0f, 0.0f), 0.5f));
           // Its partner is added last, 0.5 above it with radii summing to 1, so the two touch far
           // from everything else, at indices 453 and 603.
           if (i == 450) body(w, add_sphere(w, Vec3(3e12f, 0.0f, 0.0f), 0.5f));
         }
         body(w, add_sphere(w, Vec3(3e12f, 0.5f, 0.0f), 0.5f));
       }},
      {"layers and masks", false, [](PhysicsWorld& w) {
         // Bit n lets a body hit layer n. Bodies 1 and 2 pair, as bit 2 of 0b0110 is set; 2 and 3
         // do not, as bit 3 of 0b0010 is clear.
         w.layer_masks[1] = 0b0110;
         w.layer_masks[2] = 0b0010;
         w.layer_masks[3] = 0;
         for (int i = 0; i < 400; ++i) {
           const std::size_t b = body(w, add_sphere(w, Vec3(static_cast<float>(i % 20) * 0.8f, 0.0f,
                                                             static_cast<float>(i / 20) * 0.8f),
                                                    0.45f));
           w.bodies[b].layer = static_cast<std::uint8_t>(i % 4);
         }
       }},
      {"triggers", false, [](PhysicsWorld& w) {
         add_static_box(w, DVec3(4, 0, 4), Vec3(3.0f, 1.0f, 3.0f), Quat{}, ColliderTag{7, 0, true});
         add_static_sphere(w, DVec3(10, 0, 2), 2.5f, ColliderTag{8, 0, true});
         add_static_sphere(w, DVec3(0, 40, 0), 1.0f, ColliderTag{9, 0, false});
         for (int i = 0; i < 300; ++i) {
           const std::size_t b = body(w, add_sphere(w, Vec3(static_cast<float>(i % 20) * 0.7f, 0.0f,
                                                             static_cast<float>(i / 20) * 0.7f),
                                                    0.4f));
           w.bodies[b].trigger = i % 11 == 0;
         }
         const std::size_t t = body(w, add_sphere(w, Vec3(0, 40, 0), 1.5f));
         w.bodies[t].trigger = true;
         // Having no bounding sphere, it is measured against every body; the 300 at y = 0 are 0.1
         // inside it, the one at y = 40 is not.
         add_half_space(w, 0.1f, -1.0f, 10, true);  // everything below 0.1
       }},
      // One trigger body inside more static colliders than its bound keeps.
      {"trigger bodies among many statics", true, [](PhysicsWorld& w) {
         std::uint32_t seed = 7;
         for (std::uint32_t i = 0; i < 400; ++i) {
           // Drawn in separate declarators, which run left to right; inside the call's argument
           // list the order would not be fixed and the scene could differ.
           const float x = next_random(seed), y = next_random(seed), z = next_random(seed);
           add_static_sphere(w, DVec3(x * 2 - 1, 40 + y * 2 - 1, z * 2 - 1), 0.1f, ColliderTag{1000 + i, 0, false});
         }
         for (std::uint32_t i = 0; i < 60; ++i)
           add_static_sphere(w, DVec3(5 + i * 0.45, 40.2, 0), 0.3f, ColliderTag{2000 + i, 0, false});
         add_static_box(w, DVec3(0, 40, 0), Vec3(80.0f, 0.05f, 0.05f), Quat{}, ColliderTag{3000, 0, false});
         add_half_space(w, 41.5f, 1.0f, 3001, false);  // everything above 41.5
         w.bodies[body(w, add_sphere(w, Vec3(0, 40, 0), 3.0f))].trigger = true;
         for (int i = 0; i < 30; ++i)
           w.bodies[body(w, add_sphere(w, Vec3(5.0f + i * 0.9f, 40.0f, 0.2f), 0.3f))].trigger = true;
         for (int i = 0; i < 50; ++i) body(w, add_sphere(w, Vec3(i * 0.8f, 0.0f, 0.0f), 0.45f));
       }},
      // A pile wider than a cell of the bodies' grid, so that the order
      // across cells decides what the bounds cut.
      {"kinematic bodies in a wide pile", true, [](PhysicsWorld& w) {
         std::uint32_t seed = 12345;
         for (int i = 0; i < 2000; ++i) {
           const float x = next_random(seed), y = next_random(seed), z = next_random(seed);
           const std::size_t b = body(w, add_sphere(w, Vec3(x, y, z) * 2.5f, 0.5f));
           // With no statics in this scene a kinematic body is never counted, so it can hold more
           // than kTouchesPerBody pairs while its partners have room.
           w.bodies[b].kinematic = i % 50 == 0;
         }
       }},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    expect_reference_pairs(scene);
  }
}

}  // namespace contact_gather_test
