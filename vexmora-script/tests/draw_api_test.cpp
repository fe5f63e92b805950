// The `draw` and `gizmo` tables: the records each call queues (their
// tessellation, defaults and floors), the switches, and the messages of the
// calls that refuse their arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/draw_api.hpp"
#include "vexmora_script/host.hpp"

namespace draw_api_test {

namespace vs = vexmora_script;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

double gap(const DVec3& a, const DVec3& b) { return glm::length(a - b); }

class DrawApi : public testing::Test {
 protected:
  // Runs `code` on the host; it must succeed.
  void ok(const std::string& code) {
    auto st = vexmora_script_test::run(host, code);
    ASSERT_TRUE(st) << code << ": " << st.error().message;
  }
  // The message `code` fails with.
  std::string fails(const std::string& code) {
    auto st = vexmora_script_test::run(host, code);
    return st ? "no error" : st.error().message;
  }
  std::vector<vs::DrawLine> lines() { return *host.draw_lines->borrow(); }

  vs::ScriptHost host = vs::install_global_api();
};

TEST_F(DrawApi, RingsAndSpheresAreCirclesOf28Segments) {
  // A zero ring: radius floored, the degenerate normal taken as +Y.
  ok("draw.ring(0,0,0, 0,0,0, 0, 1,1,1)");
  auto ring = lines();
  ASSERT_EQ(ring.size(), 28u);
  for (const auto& l : ring) {
    EXPECT_NEAR(glm::length(l.a), 0.0001, 1e-12);
    EXPECT_EQ(l.a.y, 0.0);
  }
  EXPECT_LT(gap(ring.back().b, ring.front().a), 1e-12);
  for (std::size_t i = 1; i < ring.size(); ++i) EXPECT_EQ(ring[i].a, ring[i - 1].b);

  host.draw_lines->borrow_mut()->clear();
  ok("draw.sphere(1,2,3, 2, 1,0,0, 0.5)");
  auto sphere = lines();
  ASSERT_EQ(sphere.size(), 84u);
  // x-normal ring first: it starts at centre + r·(0, 0, 1).
  EXPECT_LT(gap(sphere[0].a, DVec3{1, 2, 5}), 1e-12);
  EXPECT_EQ(sphere[0].a.x, 1.0);   // in the plane normal to x
  EXPECT_EQ(sphere[28].a.y, 2.0);  // then y
  EXPECT_EQ(sphere[56].a.z, 3.0);  // then z
  EXPECT_EQ(sphere[0].color, (vs::Rgba{1, 0, 0, 0.5f}));

  // The same routine with a normal along x takes z as its reference axis.
  std::vector<vs::DrawLine> direct;
  vs::push_circle_lines(direct, {}, {5, 0, 0}, 1.0, {1, 1, 1, 1}, true);
  ASSERT_EQ(direct.size(), 28u);
  EXPECT_LT(gap(direct[0].a, DVec3{0, 0, 1}), 1e-12);
  EXPECT_TRUE(direct[0].depth_tested);
}

TEST_F(DrawApi, PolylinesAndConicsJoinTheirPoints) {
  struct Case {
    const char* code;
    std::size_t segments;
  } cases[] = {
      {"draw.polyline({}, 1,1,1)", 0},
      {"draw.polyline({1,2,3}, 1,1,1)", 0},
      {"draw.polyline({1,2,3, 4,5,6}, 1,1,1, 1, true)", 1},
      {"draw.polyline({vec3(0,0,0), {x=1,y=0}, vec3(1,1,0)}, 1,1,1, 1, true)", 3},
      {"draw.polyline({vec3(0,0,0), vec3(1,0,0), vec3(1,1,0)}, 1,1,1)", 2},
      {"draw.box(0,0,0, 1,2,3, 0.5, 1,1,1)", 12},
      {"draw.conic(vec3(), vec3(1,0,0), vec3(0,1,0), 1, 0.5, 1, 1,1,1)", 3},
      {"draw.conic(vec3(), vec3(1,0,0), vec3(0,1,0), 1, 0.5, 100000, 1,1,1)", 4096},
      {"draw.conic(vec3(), vec3(1,0,0), vec3(0,1,0), 1, 1, 8, 1,1,1)", 8},
  };
  for (const auto& c : cases) {
    host.draw_lines->borrow_mut()->clear();
    ok(c.code);
    EXPECT_EQ(lines().size(), c.segments) << c.code;
  }
  // A parabola without maxR ends where r reaches 10·p.
  auto parabola = lines();
  EXPECT_NEAR(glm::length(parabola.front().a), 10.0, 1e-9);
  EXPECT_NEAR(glm::length(parabola.back().b), 10.0, 1e-9);
  // A closed orbit ends where it began.
  host.draw_lines->borrow_mut()->clear();
  ok("draw.conic({x=0,y=0,z=0}, vec3(0,0,0), vec3(0,0,0), 2, 0, 16, 1,1,1)");
  auto circle = lines();
  ASSERT_EQ(circle.size(), 16u);
  EXPECT_EQ(circle.back().b, circle.front().a);
  EXPECT_NEAR(glm::length(circle[5].a), 2.0, 1e-9);
}

TEST_F(DrawApi, RefusedArgumentsNameTheCallAndAppendNothing) {
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"draw.polyline({1,2,3,4}, 1,1,1)",
       "draw.polyline: a flat point list is x,y,z triples, but this one has 4 numbers"},
      {"draw.polyline({vec3(), 'x'}, 1,1,1)", "draw.polyline: point 2 is not a vec3 or {x,y,z}"},
      {"draw.polyline({1,2,'x'}, 1,1,1)",
       "draw.polyline: entry 3 of a flat point list is string, not a number"},
      {"draw.conic('no', vec3(1,0,0), vec3(0,1,0), 0, 0, 32, 1,1,1)",
       "draw.conic: the semi-latus rectum `p` must be above 0, got 0"},
      {"draw.conic(vec3(), vec3(1,0,0), vec3(0,1,0), -1.5, 0, 32, 1,1,1)",
       "draw.conic: the semi-latus rectum `p` must be above 0, got -1.5"},
      {"draw.conic(vec3(), 5, vec3(0,1,0), 1, 0, 32, 1,1,1)", "draw.conic: `e1` is not a vec3 or {x,y,z}"},
      {"draw.quad()", "draw.quad: the first argument is the texture path, got nothing"},
      {"draw.quad({}, 0,0,0)", "draw.quad: the first argument is the texture path, got table"},
      {"draw.quad('t.png', 0,0,0, 1,0,0, 1,1,0)", "draw.quad: corner 3 x must be a number, got nothing"},
      {"draw.quad('t.png', '1',0,0, 1,0,0, 1,1,0, 0,1,0, 1,1,1)",
       "draw.quad: corner 0 x must be a number, got string"},
      {"draw.quad('t.png', 0,0,0, 1,0,0, 1,1,0, 0,1,0, 1,nil,1)", "draw.quad: g must be a number, got nil"},
      {"draw.quad('t.png', 0,0,0, 1,0,0, 1,1,0, 0,1,0, 1,1,1, 1, true)",
       "draw.quad: u0 must be a number, got boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.code), "test:1: " + std::string(c.message)) << c.code;
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(host.draw_quads->borrow()->empty());

  // A missing optional number is absent: the defaults hold.
  ok("draw.quad('t.png', 0,0,0, 1,0,0, 1,1,0, 0,1,0, 1,0.5,0, nil, 0.25)");
  const vs::DrawQuad q = host.draw_quads->borrow()->at(0);
  EXPECT_EQ(q.texture, "t.png");
  EXPECT_EQ(q.corners[2], (DVec3{1, 1, 0}));
  EXPECT_EQ(q.color, (vs::Rgba{1, 0.5f, 0, 1}));
  EXPECT_EQ((std::array<float, 4>{q.u0, q.v0, q.u1, q.v1}), (std::array<float, 4>{0.25f, 0, 1, 1}));
}

// A frame's lines and texts are bounded over all calls: the call that would
// pass a bound is refused whole, naming its size and the bound, and a
// script can catch it and go on drawing what fits.
TEST_F(DrawApi, AFrameOfTooManyLinesOrTooMuchTextIsRefusedByTheCallThatWouldPassIt) {
  // A flat list of a million points: building as many vectors in a script
  // can take the sanitized build past the script's time under load.
  ok("draw.polyline(table.create(3000000, 0), 1, 1, 1)");
  EXPECT_EQ(lines().size(), 999999u);
  EXPECT_EQ(fails("local pts = {} for i = 1, 50000 do pts[i] = vec3(i, 0, 0) end draw.polyline(pts, 1, 1, 1)"),
            "test:1: draw.polyline: 50000 points would take this frame's lines past the 1048576 a frame may draw");
  EXPECT_EQ(lines().size(), 999999u);
  ok("local ok, err = pcall(draw.polyline, {1, 2, 3, 4, 5, 6}, 1, 1, 1) assert(ok, err)");
  EXPECT_EQ(fails("draw.text(0, 0, string.rep('x', 1048577))"),
            "test:1: draw.text: a text of 1048577 bytes would take this frame's texts past the 1048576 bytes a "
            "frame may draw");
  ok("draw.text(0, 0, string.rep('x', 1000000))");
  EXPECT_EQ(fails("draw.text(0, 0, string.rep('x', 50000))"),
            "test:1: draw.text: a text of 50000 bytes would take this frame's texts past the 1048576 bytes a "
            "frame may draw");
  // A new frame's lists start empty and take as much again.
  host.draw_lines->borrow_mut()->clear();
  host.screen_texts->borrow_mut()->clear();
  ok("draw.text(0, 0, string.rep('x', 1000000)) draw.polyline({1, 2, 3, 4, 5, 6}, 1, 1, 1)");
  EXPECT_EQ(host.screen_texts->borrow()->size(), 1u);
}

// Every other list is bounded the same way, and every call that adds lines
// counts them: a loop of any one call keeps at most a bound's worth.
TEST_F(DrawApi, EachListOfTheFrameIsBoundedAndItsRecordsKeepNoLongPath) {
  host.draw_lines->borrow_mut()->resize(vs::kDrawLineLimit - 10);
  host.draw_triangles->borrow_mut()->resize(vs::kDrawShapeLimit - 10);
  host.draw_quads->borrow_mut()->resize(vs::kDrawShapeLimit);
  host.screen_shapes->borrow_mut()->resize(vs::kDrawShapeLimit);
  host.screen_texts->borrow_mut()->resize(vs::kDrawShapeLimit);
  const struct {
    const char* call;
    const char* refusal;
  } cases[] = {
      {"draw.ring(0,0,0, 0,1,0, 1, 1,1,1)", "draw.ring: 28 lines would take this frame's lines past the 1048576"},
      {"draw.sphere(0,0,0, 1, 1,1,1)", "draw.sphere: 84 lines would take this frame's lines past the 1048576"},
      {"draw.box(0,0,0, 1,1,1, 0, 1,1,1)", "draw.box: 12 lines would take this frame's lines past the 1048576"},
      {"draw.conic(vec3(0,0,0), vec3(1,0,0), vec3(0,1,0), 1, 0, 64, 1,1,1)",
       "draw.conic: 64 lines would take this frame's lines past the 1048576"},
      {"draw.tri(0,0,0, 1,0,0, 0,1,0, 1,1,1) draw.tri(0,0,0, 1,0,0, 0,1,0, 1,1,1) draw.cone(0,0,0, 0,1,0, 1, 1, 1,1,1)",
       "draw.cone: 40 triangles would take this frame's triangles past the 1048576"},
      {"draw.disc(0,0,0, 0,1,0, 0, 1, 1,1,1)", "draw.disc: 72 triangles would take this frame's triangles past the 1048576"},
      {"draw.quad('a.png', 0,0,0, 1,0,0, 1,1,0, 0,1,0, 1,1,1)",
       "draw.quad: 1 quad would take this frame's quads past the 1048576"},
      {"draw.rect(0, 0, 1, 1, 1,1,1)", "draw.rect: 1 shape would take this frame's shapes past the 1048576"},
      {"draw.circleOutline(0, 0, 1, 1,1,1)", "draw.circle: 1 shape would take this frame's shapes past the 1048576"},
      {"draw.text(0, 0, '')", "draw.text: 1 text would take this frame's texts past the 1048576"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fails(c.call), std::string("test:1: ") + c.refusal + " a frame may draw") << c.call;
  EXPECT_EQ(host.draw_lines->borrow()->size(), vs::kDrawLineLimit - 10);
  EXPECT_EQ(host.draw_triangles->borrow()->size(), vs::kDrawShapeLimit - 8);
  host.draw_quads->borrow_mut()->clear();
  host.screen_texts->borrow_mut()->clear();
  const std::string path(5000, 'p');
  EXPECT_EQ(fails("draw.quad('" + path + "', 0,0,0, 1,0,0, 1,1,0, 0,1,0, 1,1,1)"),
            "test:1: draw.quad: a texture path of 5000 bytes is longer than the 4096 a path may be");
  EXPECT_EQ(fails("draw.text(0, 0, 'hi', 16, 1, 1, 1, 1, 'left', '" + path + "')"),
            "test:1: draw.text: a font path of 5000 bytes is longer than the 4096 a path may be");
  EXPECT_TRUE(host.draw_quads->borrow()->empty());
  EXPECT_TRUE(host.screen_texts->borrow()->empty());
}

TEST_F(DrawApi, ScreenShapesAndTextTakeTheirDefaults) {
  ok("draw.rect(1,2,3,4, 1,1,1)");
  ok("draw.rectOutline(1,2,3,4, 1,1,1)");
  ok("draw.rectOutline(1,2,3,4, 1,1,1, 1, 0)");
  ok("draw.rect(1,2,3,4, 1,1,1, 1, 8)");
  ok("draw.circle(10, 10, 5, 1,1,1)");
  ok("draw.circleOutline(10, 10, -3, 1,1,1, 0.5, 4)");
  const auto shapes = *host.screen_shapes->borrow();
  ASSERT_EQ(shapes.size(), 6u);
  EXPECT_EQ(shapes[0].outline, 0.0f);
  EXPECT_EQ(shapes[1].outline, 2.0f);
  EXPECT_EQ(shapes[2].outline, 0.0f);  // an outline of width 0 is filled
  EXPECT_EQ(shapes[3].radius, 8.0f);
  EXPECT_EQ(shapes[4], (vs::ScreenShape{5, 5, 10, 10, {1, 1, 1, 1}, 0, 5}));
  EXPECT_EQ(shapes[5], (vs::ScreenShape{10, 10, 0, 0, {1, 1, 1, 0.5f}, 4, 0}));

  ok("draw.text(1, 2, 'a', 0.2)");
  ok("draw.text(1, 2, 'b')");
  ok("draw.text(1, 2, 'c', 20, 1, 0, 0, 1, 'Center', 'mono')");
  ok("draw.text(1, 2, 'd', 20, 1, 0, 0, 1, 'centre')");
  ok("draw.text(1, 2, 'e', 20, 1, 0, 0, 1, 'right')");
  const auto texts = *host.screen_texts->borrow();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0].size, 1.0f);
  EXPECT_EQ(texts[1].size, 16.0f);
  EXPECT_EQ(texts[1].color, (vs::Rgba{1, 1, 1, 1}));
  EXPECT_EQ(texts[2].align, 0);
  EXPECT_EQ(texts[2].font, "mono");
  EXPECT_EQ(texts[3].align, 1);
  EXPECT_EQ(texts[4].align, 2);
}

TEST_F(DrawApi, TrianglesConesAndDiscs) {
  ok("draw.tri(0,0,0, 1,0,0, 0,1,0, 1,0,0)");
  ok("draw.cone(0,0,0, 0,2,0, 1, 3, 1,1,1)");
  ok("draw.disc(0,0,0, 0,0,0, 0, 2, 1,1,1)");
  const auto tris = *host.draw_triangles->borrow();
  ASSERT_EQ(tris.size(), 1u + 40u + 72u);
  EXPECT_EQ(tris[0].p1, (DVec3{1, 0, 0}));
  EXPECT_EQ(tris[1].p2, (DVec3{0, 3, 0}));   // the apex along the unit axis
  EXPECT_EQ(tris[2].p2, (DVec3{0, 0, 0}));   // then a base triangle
  EXPECT_EQ(tris[41].p0, (DVec3{0, 0, 0}));  // a full disc from r1 = 0
  EXPECT_NEAR(glm::length(tris[41].p1), 2.0, 1e-12);
}

TEST_F(DrawApi, TheSwitchesAreSeparateAndPersist) {
  ok("assert(draw.depthTest() == false and draw.nativeLines() == false)");
  ok("draw.line(0,0,0, 1,1,1, 1,1,1)");
  ok("assert(draw.depthTest(0) == true and draw.nativeLines() == false)");
  ok("draw.line(0,0,0, 1,1,1, 1,1,1, 0.5)");
  ok("assert(draw.depthTest(nil) == true and draw.nativeLines(false) == false)");
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_FALSE(l[0].depth_tested);
  EXPECT_TRUE(l[1].depth_tested);
  EXPECT_EQ(l[1].color[3], 0.5f);
  EXPECT_TRUE(*host.draw_depth_test->borrow());
  ok("assert(draw.line ~= gizmo.line and draw.rect ~= draw.rectOutline)");
}

TEST_F(DrawApi, GizmosTakeTheDefaultColourFloorsAndCap) {
  ok("gizmo.line(0,0,0, 1,0,0)");
  ok("gizmo.line(0,0,0, 1,0,0, 1,0)");
  ok("gizmo.line(0,0,0, 1,0,0, 1,0,0)");
  ok("gizmo.ray(0,0,0, 0,-3,0, 2)");
  ok("gizmo.ray(0,0,0, 0,-3,0)");
  ok("gizmo.ray(0,0,0, 0,0,0, 5)");
  ok("gizmo.sphere(1,2,3)");
  ok("gizmo.sphere(1,2,3, 0)");
  ok("gizmo.point(1,2,3)");
  const auto g = *host.gizmos->borrow();
  ASSERT_EQ(g.size(), 9u);
  const Vec3 green{0.35f, 1.0f, 0.45f};
  EXPECT_EQ(g[0].color, green);
  EXPECT_EQ(g[1].color, green);  // one channel missing takes the whole default
  EXPECT_EQ(g[2].color, (Vec3{1, 0, 0}));
  EXPECT_EQ(g[3].b, (Vec3{0, -2, 0}));
  EXPECT_EQ(g[4].b, (Vec3{0, -3, 0}));
  EXPECT_EQ(g[5].b, (Vec3{0, 0, 0}));
  EXPECT_EQ(g[6].kind, 1u);
  EXPECT_EQ(g[6].size, 0.5f);
  EXPECT_EQ(g[7].size, 0.001f);
  EXPECT_EQ(g[8].kind, 2u);
  EXPECT_EQ(g[8].size, 0.25f);

  ok("for i = 1, 5000 do gizmo.point(i, 0, 0) end");
  EXPECT_EQ(host.gizmos->borrow()->size(), vs::kMaxGizmos);
  EXPECT_EQ(host.gizmos->borrow()->back().a.x, static_cast<float>(vs::kMaxGizmos - 9));
}

// What the frame draws for the gizmos: segments on top, alpha 1.
TEST_F(DrawApi, GizmosExpandIntoSegmentsOnTop) {
  ok("gizmo.line(-2,1.5,0, 2,1.5,0, 1,0,0)");
  ok("gizmo.sphere(1,2,3, 2)");
  ok("gizmo.point(1.5,-1,0, 0.5)");
  ok("gizmo.sphere(0/0, 0, 0)");
  ok("gizmo.point(0,0,0, 1e30)");
  std::vector<vs::DrawLine> lines;
  vs::push_gizmo_lines(lines, *host.gizmos->borrow());
  ASSERT_EQ(lines.size(), 1u + 84u + 3u + 3u);
  for (const auto& l : lines) EXPECT_FALSE(l.depth_tested);
  EXPECT_EQ(lines[0].a, (DVec3{-2, 1.5, 0}));
  EXPECT_EQ(lines[0].b, (DVec3{2, 1.5, 0}));
  EXPECT_EQ(lines[0].color, (vs::Rgba{1, 0, 0, 1}));

  const DVec3 centre{1, 2, 3};
  for (int ring = 0; ring < 3; ++ring) {
    const auto* r = &lines[1 + 28 * ring];
    for (int i = 0; i < 28; ++i) {
      EXPECT_NEAR(glm::length(r[i].a - centre), 2.0, 1e-9);
      // Each ring turns about its own axis: x, then y, then z.
      EXPECT_NEAR(r[i].a[ring] - centre[ring], 0.0, 1e-9);
      if (i > 0) {
        EXPECT_EQ(r[i].a, r[i - 1].b);
      }
    }
    EXPECT_NEAR(glm::length(r[27].b - r[0].a), 0.0, 1e-9);
  }
  EXPECT_EQ(lines[1].color, (vs::Rgba{0.35f, 1.0f, 0.45f, 1.0f}));

  const auto* cross = &lines[85];
  for (int axis = 0; axis < 3; ++axis) {
    DVec3 d{};
    d[axis] = 0.25;
    EXPECT_EQ(cross[axis].a, DVec3(1.5, -1, 0) - d);
    EXPECT_EQ(cross[axis].b, DVec3(1.5, -1, 0) + d);
  }
  // The NaN sphere leaves nothing; the huge point stays finite and drawn.
  EXPECT_EQ(lines[88].b.x, static_cast<double>(0.5f * 1e30f));
}

}  // namespace draw_api_test
