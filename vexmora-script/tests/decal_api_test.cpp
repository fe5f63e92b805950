// Decals over a 2 x 2 x 2 static box at the origin: the projection folding a
// mark over the box's edge, the angle limit and its fade, the decal frame's
// fallbacks, sheet cells, the options' errors, the faceless and cap warnings,
// and the store's ids and budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/decal_api.hpp"

namespace decal_api_test {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_script::DecalParams;
using vexmora_script::DecalVertex;
using vexmora_script::ScriptHost;
using vexmora_script_test::run_error;
using vexmora_script_test::run_lines;
namespace phys = vexmora_physics;

// `Vec3(1.0f)` is half the box's size, so its faces lie at -1 and 1 on each axis. The colliders
// are moved out of the local world, which ends here; a member is not moved implicitly on return,
// so the `std::move` saves a copy.
std::vector<phys::StaticCollider> box_world() {
  phys::PhysicsWorld w;
  phys::add_static_box(w, DVec3(0, 0, 0), Vec3(1.0f), Quat(1, 0, 0, 0), {1, 0, false});
  // A sphere on its own far along x.
  phys::add_static_sphere(w, DVec3(20, 0, 0), 1.0f, {2, 0, false});
  return std::move(w.statics);
}

// The square is 0.5 wide around x 0.9, so it reaches from 0.65 to 1.15 and hangs 0.15 over the
// edge at x 1. The depth of 0.25 counts half to each side of the surface, 0.125 down the side
// face.
DecalParams mark_near_the_edge() {
  DecalParams p;
  p.centre = Vec3(0.9f, 1.0f, 0.0f);
  p.normal = Vec3(0, 1, 0);
  p.size = p.height = 0.5f;
  p.depth = 0.25f;
  return p;
}

// The vertices lying on the face whose normal is `n`.
std::vector<DecalVertex> on_face(const std::vector<DecalVertex>& vs, Vec3 n) {
  std::vector<DecalVertex> out;
  // `n` must have length 1. The bound of 0.999 allows for rounding, about 2.6 degrees, while the
  // box's faces are 90 degrees apart, so no vertex is counted for two faces.
  for (const DecalVertex& v : vs)
    if (glm::dot(Vec3(v.normal[0], v.normal[1], v.normal[2]), n) > 0.999f) out.push_back(v);
  return out;
}

TEST(DecalProjection, AMarkNearAnEdgeFoldsDownTheSideFace) {
  const auto statics = box_world();
  const auto out = vexmora_script::project_decal(statics, mark_near_the_edge());
  ASSERT_FALSE(out.indices.empty());
  EXPECT_EQ(out.indices.size() % 3, 0u);
  EXPECT_FALSE(out.capped);
  const auto top = on_face(out.vertices, Vec3(0, 1, 0));
  const auto side = on_face(out.vertices, Vec3(1, 0, 0));
  ASSERT_FALSE(top.empty());
  ASSERT_FALSE(side.empty());
  EXPECT_EQ(top.size() + side.size(), out.vertices.size());  // nothing on the other faces
  // Each range starts inside out, so the first vertex sets both ends. Positions are relative to
  // the mark's centre: the side face at x 1 is 1 - 0.9 = 0.1 away, plus the lift along its normal.
  float ymin = 1, ymax = -1, umin = 1, umax = 0;
  for (const DecalVertex& v : side) {
    EXPECT_NEAR(v.position[0], 0.104f, 1e-5f);  // the face at x 1, lifted 0.004
    ymin = std::min(ymin, v.position[1]);
    ymax = std::max(ymax, v.position[1]);
    umin = std::min(umin, v.uv[0]);
    umax = std::max(umax, v.uv[0]);
    EXPECT_FLOAT_EQ(v.alpha, 1.0f);
  }
  // Half the depth, 0.25 / 2, below the centre. The upper end is 0, the height of the top face the
  // mark lies on.
  EXPECT_NEAR(ymin, -0.125f, 1e-5f);
  EXPECT_NEAR(ymax, 0.0f, 1e-5f);
  // The edge is 0.1 from the centre, so u there is 0.5 + 0.1 / 0.5 = 0.7. Going down 0.125 adds
  // 0.125 / 0.5 = 0.25, which makes 0.95: the picture is bent over the edge and not stretched.
  EXPECT_NEAR(umin, 0.7f, 1e-5f);  // continuing from the edge ...
  EXPECT_NEAR(umax, 0.95f, 1e-5f);  // ... to where the box ends below
  for (const DecalVertex& v : top) EXPECT_NEAR(v.position[1], 0.004f, 1e-5f);
}

TEST(DecalProjection, FacesPastTheAngleLimitStayBareAndNearItFade) {
  const auto statics = box_world();
  DecalParams p = mark_near_the_edge();
  // The factor turns degrees into radians. The side face is at 90 degrees to the mark's normal,
  // cosine 0, which is below cos 80 = 0.174, so it gets nothing; the top face has cosine 1.
  p.cos_max_angle = std::cos(80.0f * 0.017453292f);
  auto out = vexmora_script::project_decal(statics, p);
  EXPECT_TRUE(on_face(out.vertices, Vec3(1, 0, 0)).empty());
  EXPECT_FALSE(on_face(out.vertices, Vec3(0, 1, 0)).empty());
  // At 92 degrees the side face's cosine (0) is 0.035 above the limit.
  p.cos_max_angle = std::cos(92.0f * 0.017453292f);
  out = vexmora_script::project_decal(statics, p);
  const auto side = on_face(out.vertices, Vec3(1, 0, 0));
  ASSERT_FALSE(side.empty());
  // The fade runs over 0.08 of cosine above the limit and is smoothed. Here t is 0.0349 / 0.08 =
  // 0.436 and the alpha 0.436² * (3 - 0.872), about 0.405. The top face is far above that band and
  // keeps its full alpha.
  const float t = -p.cos_max_angle / 0.08f;
  for (const DecalVertex& v : side) EXPECT_NEAR(v.alpha, t * t * (3 - 2 * t), 1e-5f);
  for (const DecalVertex& v : on_face(out.vertices, Vec3(0, 1, 0))) EXPECT_FLOAT_EQ(v.alpha, 1.0f);
}

TEST(DecalProjection, AnUpAlongTheNormalFallsBack) {
  struct Case {
    Vec3 normal, up, expected;
  };
  // An `up` along the normal leaves no direction across the surface. The substitute is +y, except
  // on near-level surfaces, where +y would itself run along the normal and -z is taken. The normal
  // of length 2 shows that callers need not normalise it.
  const Case cases[] = {
      {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}},  // |n.y| at least 0.9
      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 2}, {0, 1, 0}, {0, 1, 0}},   // an up already across the normal stays
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}},   // no normal: facing up
  };
  for (const Case& c : cases) {
    const auto b = vexmora_script::decal_basis(c.normal, c.up);
    EXPECT_NEAR(glm::length(b.up - c.expected), 0.0f, 1e-6f) << c.normal.x << c.normal.y << c.normal.z;
    EXPECT_NEAR(glm::dot(b.up, b.n), 0.0f, 1e-6f);
    // This fixes the handedness, not just the right angle. For a normal of +y and an up of -z the
    // right is +x; with the sign turned, every picture would be mirrored.
    EXPECT_NEAR(glm::length(b.right - glm::cross(b.up, b.n)), 0.0f, 1e-6f);
  }
}

// Each test makes its own, so decal ids start at 1 and the warnings given once have not been given
// yet.
struct Decals {
  ScriptHost host = vexmora_script::install_global_api();
  Decals() {
    *host.static_colliders->borrow_mut() = box_world();
    *host.project_layers->borrow_mut() = {"Default", "Props"};
  }
  // The texture-coordinate box of decal `id`.
  std::array<float, 4> uv_box(std::uint32_t id) {
    auto store = host.decals->borrow();
    // Ordered as least u, least v, greatest u, greatest v, and started inside out. A decal without
    // vertices keeps 1, 1, 0, 0, which matches no expected box; an unknown id throws from `at`.
    std::array<float, 4> b = {1, 1, 0, 0};
    for (const DecalVertex& v : store->decals.at(id).vertices) {
      b[0] = std::min(b[0], v.uv[0]);
      b[1] = std::min(b[1], v.uv[1]);
      b[2] = std::max(b[2], v.uv[0]);
      b[3] = std::max(b[3], v.uv[1]);
    }
    return b;
  }
};

// An open list of options without braces, so a test can append its own before closing it. The mark
// lies wholly on the top face, which makes its texture coordinates cover the full cell.
constexpr const char* kTop = "texture = 'textures/mark.png', pos = vec3(0, 1, 0), normal = vec3(0, 1, 0), size = 0.5";

TEST(DecalsAdd, SheetCellsPickTheirPartOfThePicture) {
  Decals d;
  const std::pair<const char*, std::array<float, 4>> cases[] = {
      {"2", {0.5f, 0.0f, 0.75f, 0.5f}},
      {"9", {0.25f, 0.5f, 0.5f, 1.0f}},  // row 2 lowered to the last
      {"2.9", {0.5f, 0.0f, 0.75f, 0.5f}},
  };
  // Cells count from 0 along the rows, each 1/4 wide and 1/2 high. Cell 2 is column 2 of row 0: u
  // 0.5 to 0.75, v 0 to 0.5. Cell 9 is column 9 % 4 = 1 of row 2, held at row 1. The fraction of
  // 2.9 is dropped.
  for (const auto& [cell, box] : cases) {
    const auto out = run_lines(d.host, std::string("print(decals.add{") + kTop + ", sheetCols = 4, sheetRows = 2, cell = " +
                             cell + "})");
    ASSERT_EQ(out.size(), 1u);
    const auto got = d.uv_box(static_cast<std::uint32_t>(std::stoul(out[0])));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], box[k], 1e-5f) << cell << " " << k;
  }
  // The stored decal keeps the script's position, tint and clamped alpha.
  run_lines(d.host, std::string("decals.add{") + kTop + ", color = {2, 0.5, 0}, alpha = 3}");
  auto store = d.host.decals->borrow();
  // The highest id is the decal added last, after the three from the loop.
  const auto& decal = store->decals.rbegin()->second;
  EXPECT_EQ(decal.texture, "textures/mark.png");
  EXPECT_EQ(decal.origin, DVec3(0, 1, 0));
  // Only the alpha is clamped, from 3 to 1; the red of 2 stays as given.
  EXPECT_EQ((std::vector<float>(decal.colour, decal.colour + 4)), (std::vector<float>{2, 0.5f, 0, 1}));
  EXPECT_TRUE(store->changed.contains("textures/mark.png"));
}

TEST(DecalsAdd, ARotationTurnsThePictureAboutTheNormal) {
  // On the top face the picture's up falls back to -z; a quarter turn about
  // +y makes it -x, so the picture's right runs along -z and its v along +x.
  Decals d;
  ASSERT_EQ(run_lines(d.host, std::string("print(decals.add{") + kTop + ", rotation = math.pi / 2})"),
            (std::vector<std::string>{"1"}));
  auto store = d.host.decals->borrow();
  const auto& vertices = store->decals.at(1).vertices;
  // Without this the loop below would pass on a decal that has no vertices at all.
  ASSERT_FALSE(vertices.empty());
  for (const DecalVertex& v : vertices) {
    // 2 is 1 / size for a mark of 0.5. The corner at x 0.25, z -0.25 therefore has u 0.5 + 0.5 = 1
    // and v 1. v grows against the picture's up, which is why it follows +x when up is -x.
    EXPECT_NEAR(v.uv[0], 0.5f - 2.0f * v.position[2], 1e-5f);
    EXPECT_NEAR(v.uv[1], 0.5f + 2.0f * v.position[0], 1e-5f);
  }
}

TEST(DecalsAdd, BadOptionsRaiseBeforeTheStoreIsTouched) {
  Decals d;
  // The first two cases also pin an order: with both a zero normal and a size of 0, the size is
  // reported. `0/0` is NaN in Lua, for which every ordered comparison is false, so a plain test
  // for "less than 1" would let it through.
  const std::pair<std::string, std::string> cases[] = {
      {"decals.add{texture = 't', pos = vec3(0, 1, 0), normal = vec3(0, 0, 0), size = 1}",
       "decals.add: `normal` has no length"},
      {"decals.add{texture = 't', pos = vec3(0, 1, 0), normal = vec3(0, 0, 0), size = 0}",
       "decals.add: `size` is above 0"},
      {"decals.add{pos = vec3(0, 1, 0), normal = vec3(0, 1, 0), size = 1}",
       "decals.add: `texture` is the picture's path, like \"textures/decals/blood.png\""},
      {"decals.add{texture = 't', normal = vec3(0, 1, 0), size = 1}",
       "decals.add: `pos` is where the mark goes, a vec3 on the surface"},
      {"decals.add{texture = 't', pos = vec3(0, 1, 0), normal = vec3(0, 1, 0)}",
       "decals.add: `size` is the mark's width in metres"},
      {std::string("decals.add{") + kTop + ", alpha = 'x'}", "decals.add: `alpha` is a number"},
      {std::string("decals.add{") + kTop + ", up = 3}", "decals.add: `up` is a vec3"},
      {std::string("decals.add{") + kTop + ", color = 'red'}", "decals.add: `color` is {r, g, b} from 0 to 1"},
      {std::string("decals.add{") + kTop + ", layers = 'Wal'}",
       "decals.add: no layer named 'Wal' (project layers: Default, Props)"},
      {std::string("decals.add{") + kTop + ", layers = 3}", "decals.add: `layers` is a layer name or a list of them"},
      {std::string("decals.add{") + kTop + ", sizes = 1}", "sizes"},
      {"decals.setMax(0)", "decals.setMax: at least 1 (at most 65536)"},
      {"decals.setMax(0/0)", "decals.setMax: at least 1 (at most 65536)"},
  };
  for (const auto& [source, message] : cases) {
    const std::string got = run_error(d.host, source);
    EXPECT_NE(got.find(message), std::string::npos) << source << " -> " << got;
  }
  EXPECT_TRUE(d.host.decals->borrow()->decals.empty());
  // No failed call may use up an id either, so the next decal would still be number 1.
  EXPECT_EQ(d.host.decals->borrow()->next_id, 1u);
}

TEST(DecalsAdd, NothingToLieOnGivesNilAndSpheresWarnOnce) {
  Decals d;
  const std::string sphere = "texture = 't', pos = vec3(20, 1, 0), normal = vec3(0, 1, 0), size = 0.5";
  const auto first = run_lines(d.host, "print(decals.add{" + sphere + "}, decals.add{" + sphere + "})");
  ASSERT_EQ(first.size(), 2u);
  // `rfind` with position 0 is a test for the beginning. The warning comes before the printed
  // values because both calls finish before `print` runs, and two marks on the sphere give a
  // single warning.
  EXPECT_EQ(first[0].rfind("decals.add: the only thing under this mark is a sphere or capsule collider", 0), 0u)
      << first[0];
  EXPECT_EQ(first[1], "nil\tnil");
  // Open air, an empty layer list and a layer the box is not on lay nothing,
  // silently.
  EXPECT_EQ(run_lines(d.host, std::string("print(decals.add{texture = 't', pos = vec3(0, 5, 0), normal = vec3(0, 1, 0), ") +
                    "size = 0.5}, decals.add{" + kTop + ", layers = {}}, decals.add{" + kTop +
                    ", layers = 'Props'}, decals.count())"),
            (std::vector<std::string>{"nil\tnil\tnil\t0"}));
  // A fresh store warns again.
  run_lines(d.host, "decals.clear()");
  // The script prints nothing itself, so the one line is the warning.
  EXPECT_EQ(run_lines(d.host, "decals.add{" + sphere + "}").size(), 1u);
}

TEST(DecalsAdd, AFinelyMeshedSurfaceIsCutOffAtTheCap) {
  Decals d;
  // A 1 x 1 patch of 60 x 60 cells: 7200 triangles under a mark of size
  // 1.1, which the message writes as the script did (not as the float's
  // widened digits).
  std::vector<Vec3> v;
  // 61 x 61 vertices make the 60 x 60 cells, two triangles each. The patch is 1 wide and the mark
  // 1.1, so it covers the patch to its rim and all 7200 triangles are candidates, well over the
  // cap of 4096.
  std::vector<std::uint32_t> idx;
  constexpr int n = 60;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) v.emplace_back(i / float(n) - 0.5f, 0.0f, j / float(n) - 0.5f);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // `a` and `b` are neighbours along x, `c` and `e` the same pair one row further along z. The
      // order a, c, b turns from +z to +x, which gives a face normal of +y, the same way as the
      // mark's normal.
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, e = c + 1;
      for (std::uint32_t k : {a, c, b, b, c, e}) idx.push_back(k);
    }
  phys::PhysicsWorld w;
  ASSERT_TRUE(phys::add_static_mesh(w, DVec3(0, 10, 0), v, idx, {}, {}, {3, 0, false}));
  *d.host.static_colliders->borrow_mut() = std::move(w.statics);
  const std::string mark = "texture = 't', pos = vec3(0, 10, 0), normal = vec3(0, 1, 0), size = 1.1";
  const auto out = run_lines(d.host, "print(decals.add{" + mark + "}) print(decals.add{" + mark + "})");
  // One warning and two ids: the second mark is cut off as well but says nothing. A mark past the
  // cap is still stored, with exactly the cap's number of triangles.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0],
            "decals.add: a mark of 1.1 m met more than 4096 triangles and was cut off there; a smaller mark, or a less "
            "finely meshed surface, lays whole");
  EXPECT_EQ(out[1], "1");
  EXPECT_EQ(out[2], "2");
  EXPECT_EQ(d.host.decals->borrow()->decals.at(1).indices.size(), 3u * vexmora_script::kDecalTriangleCap);
}

TEST(DecalsStore, IdsBudgetAndChanges) {
  Decals d;
  const std::string add = std::string("decals.add{") + kTop + "}";
  // Lua evaluates the arguments from left to right, so `count` already sees the three new decals.
  EXPECT_EQ(run_lines(d.host, "print(" + add + ", " + add + ", " + add + ", decals.count(), decals.max())"),
            (std::vector<std::string>{"1\t2\t3\t3\t1024"}));
  // 2.7 is taken as 2, and lowering the maximum drops the oldest decal at once: 1 is gone, so
  // removing it answers false, while 2 is still there. Only decal 3 remains for the lines below.
  EXPECT_EQ(run_lines(d.host, "decals.setMax(2.7) print(decals.count(), decals.max(), decals.remove(1), decals.remove(2))"),
            (std::vector<std::string>{"2\t2\tfalse\ttrue"}));
  EXPECT_EQ(run_lines(d.host, "print(decals.set(3, {alpha = 0.25}), decals.set(2, {alpha = 1}), decals.remove(99))"),
            (std::vector<std::string>{"true\tfalse\tfalse"}));
  EXPECT_FLOAT_EQ(d.host.decals->borrow()->decals.at(3).colour[3], 0.25f);
  // `set` changes how a laid decal looks, but its size is fixed when the surface is cut, so the
  // option raises an error.
  EXPECT_NE(run_error(d.host, "decals.set(3, {size = 1})").find("decals.set"), std::string::npos);
  // An id that is no unsigned whole number is refused, not read as another
  // decal's: 3.5 leaves decal 3 in place.
  for (const char* call : {"decals.remove(3.5)", "decals.remove(-1)", "decals.set(3.5, {alpha = 1})",
                           "decals.remove(4294967296)"})
    EXPECT_NE(run_error(d.host, call).find("unsigned 32-bit integer expected"), std::string::npos) << call;
  // Still 0.25 and not 1, so the refused `set(3.5, ...)` did not reach decal 3. 4294967296 above
  // is 2^32, one past the largest id that fits.
  EXPECT_FLOAT_EQ(d.host.decals->borrow()->decals.at(3).colour[3], 0.25f);
  EXPECT_EQ(run_lines(d.host, "decals.setMax(1e9) print(decals.max())"), (std::vector<std::string>{"65536"}));
  // Copied before the script runs, to compare later. After `clear` the ids begin again at 1 while
  // the maximum stays, so an id alone can't tell an old decal from a new one; the changed epoch
  // can.
  const std::uint64_t epoch = d.host.decals->borrow()->epoch;
  EXPECT_EQ(run_lines(d.host, "decals.clear() print(decals.count(), decals.max(), " + add + ")"),
            (std::vector<std::string>{"0\t65536\t1"}));
  EXPECT_NE(d.host.decals->borrow()->epoch, epoch);
}

}  // namespace decal_api_test
