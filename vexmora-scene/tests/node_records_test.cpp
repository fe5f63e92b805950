// A node's transform, attachment and behaviour records: absent values,
// value forms and their refusals, optional forms, and written records read back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "vexmora_scene/node_records.hpp"

namespace {

using namespace vexmora_scene;

// Reads one record and records a non-fatal failure, with the text and error, if that goes wrong.
// The fallback `T{}` lets the calling test go on to its other checks, so each `T` used here must
// be default-constructible. One bad read can therefore show up as several mismatches after the
// first message.
template <class T>
T records_read(const std::string& text) {
  auto r = ron::from_str<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : T{};
}

// The counterpart for texts that must be refused. If the text reads after all, the result is an
// empty string, which also differs from the non-empty messages the callers compare with.
template <class T>
std::string records_error_of(const std::string& text) {
  auto r = ron::from_str<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().to_string();
}

// The expected numbers are written out rather than taken from `T{}`, so changing a default in the
// header fails here. That matters because a stored record that omits the field would change its
// meaning with the default.
TEST(NodeRecords, EmptyRecordsTakeTheirAbsentValues) {
  TransformDoc identity = records_read<TransformDoc>("()");
  EXPECT_EQ(identity.translation, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(identity.rotation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(identity.scale, (std::array<float, 3>{1, 1, 1}));
  // The struct name before the parentheses is optional when reading, but if present it must match;
  // `Transform()` is refused in ReadingErrors.
  EXPECT_EQ(records_read<TransformDoc>("TransformDoc()"), identity);
  EXPECT_EQ(to_transform(identity), vexmora_core::ecs::Transform::identity());

  AttachmentDoc attach = records_read<AttachmentDoc>("()");
  EXPECT_TRUE(attach.bone.empty());
  // The nested record brings its own defaults, so an omitted offset has rotation w = 1 and scale 1
  // rather than all zeros.
  EXPECT_EQ(attach.offset, identity);

  Camera2DDoc cam = records_read<Camera2DDoc>("Camera2DDoc()");
  EXPECT_TRUE(cam.follow.empty());
  EXPECT_EQ(cam.smoothing, 0.15f);
  EXPECT_EQ(cam.dead_zone, (std::pair<float, float>{0, 0}));
  EXPECT_FALSE(cam.limits_on);
  EXPECT_EQ(cam.pixel_snap, 0.0f);

  RigidBodyDoc body = records_read<RigidBodyDoc>("()");
  EXPECT_EQ(body.mode, BodyModeDoc::Dynamic);
  EXPECT_FALSE(body.capsule || body.boxed || body.two_d || body.assembly || body.pushbox_only);
  EXPECT_EQ(body.radius, 0.5f);
  EXPECT_EQ(body.height, 2.0f);
  EXPECT_EQ(body.half_extents, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(body.friction, 0.3f);
  EXPECT_EQ(body.slope_limit, 60.0f);
  EXPECT_EQ(body.mass, 1.0f);
  EXPECT_TRUE(body.gravity);
  EXPECT_EQ(body.lock_pos, (std::array<bool, 3>{false, false, false}));

  ReplicatedDoc net = records_read<ReplicatedDoc>("()");
  EXPECT_TRUE(net.transform && net.animator && net.interp);
  EXPECT_FALSE(net.predicted || net.rollback || net.physics || net.always_relevant);
  EXPECT_EQ(net.interp_delay, 6);

  CelestialBodyDoc body2 = records_read<CelestialBodyDoc>("()");
  EXPECT_EQ(body2.mu, 1e6);
  EXPECT_EQ(body2.body_radius, 30.0);
  EXPECT_EQ(body2.soi, 0.0);
  EXPECT_EQ(body2.atmo_density, 1.0f);
  EXPECT_EQ(body2.atmo_color, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(body2.star_color, (std::array<float, 3>{1.0f, 0.97f, 0.9f}));

  ParticleSystemDoc particles = records_read<ParticleSystemDoc>("()");
  EXPECT_TRUE(particles.asset.empty());
  EXPECT_TRUE(particles.play_on_start);
}

TEST(NodeRecords, ValuesAreStoredAsWritten) {
  // Zero, negative and infinite scales pass through unchecked, the unknown field `pivot` is
  // skipped without an error, and the omitted translation keeps its default.
  TransformDoc t =
      records_read<TransformDoc>("(rotation: (0, 0.7071, 0, 0.7071), scale: (0, -1, inf), pivot: (1, 2))");
  EXPECT_EQ(t.translation, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(t.scale[1], -1.0f);
  EXPECT_TRUE(std::isinf(t.scale[2]));
  // The same literal goes into a double and a float. Widening 0.1f gives a different double from
  // 0.1, so the translation check would fail if the value passed through 32 bits on the way.
  TransformDoc precise = records_read<TransformDoc>("(translation: (0.1, 0, 0,), scale: (0.1, 1, 1))");
  EXPECT_EQ(precise.translation[0], 0.1);  // 64-bit
  EXPECT_EQ(precise.scale[0], 0.1f);       // nearest 32-bit float

  EXPECT_EQ(records_read<RigidBodyDoc>("(mode: Kinematic, lock_pos: (true, false, true))").lock_pos,
            (std::array<bool, 3>{true, false, true}));
  // Neither `push` nor `box_only` is a name for `pushbox_only`. Both are skipped as unknown
  // fields, so the flag keeps its default of false.
  EXPECT_FALSE(records_read<RigidBodyDoc>("(push: true, box_only: true)").pushbox_only);

  // 255 is the largest delay that fits; 256 is refused in ReadingErrors. Integers may be
  // hexadecimal or contain underscores, so `1_0` is 10, whereas a float such as `1_0.0` is
  // refused.
  for (auto [text, delay] : {std::pair{"255", 255}, {"0x10", 16}, {"1_0", 10}})
    EXPECT_EQ(records_read<ReplicatedDoc>(std::string("(interp_delay: ") + text + ")").interp_delay, delay) << text;

  // Field names are case-sensitive: `A: 9` is an unknown field, so it neither overwrites `a: 5`
  // nor counts as a duplicate of it. The negative `soi` is kept as given.
  CelestialBodyDoc orbit = records_read<CelestialBodyDoc>("(soi: -1, a: 5, e: 0.5, i: 1, A: 9)");
  EXPECT_EQ(orbit.soi, -1.0);
  EXPECT_EQ(orbit.a, 5.0);
  EXPECT_EQ(orbit.e, 0.5);
  EXPECT_EQ(orbit.i, 1.0);

  Camera2DDoc cam = records_read<Camera2DDoc>("(limit_min: (5, 5), limit_max: (-5, -5), limits_on: true)");
  EXPECT_EQ(cam.limit_min, (std::pair<float, float>{5, 5}));  // an inverted box is kept
}

TEST(NodeRecords, ReadingErrors) {
  // Each instantiation of `records_error_of` has the same signature, so a plain function pointer
  // lets one table cover several record types.
  struct Case {
    std::string (*read)(const std::string&);
    std::string text;
    std::string expected;
  } cases[] = {
      {records_error_of<TransformDoc>, "(translation: (1, 2))",
       "1:20: Expected an array of length 3 but found 2 elements instead"},
      {records_error_of<TransformDoc>, "(translation: (1, 2, 3, 4))", "1:25: Expected closing `)`"},
      {records_error_of<TransformDoc>, "(translation: [1, 2, 3])", "1:15: Expected opening `(`"},
      {records_error_of<TransformDoc>, "(rotation: (0, 0, 1))",
       "1:20: Expected an array of length 4 but found 3 elements instead"},
      {records_error_of<TransformDoc>, "Transform()", "1:1: Expected struct `TransformDoc` but found `Transform`"},
      {records_error_of<TransformDoc>, "(scale: (1, 1, 1), scale: (2, 2, 2))",
       "1:20: Unexpected duplicate field `scale` in `TransformDoc`"},
      {records_error_of<TransformDoc>, "(scale: (1_0.0, 1, 1))", "1:10: Unexpected underscore in float"},
      {records_error_of<RigidBodyDoc>, "(mode: kinematic)",
       "1:8: Unexpected variant named `kinematic` in enum `BodyModeDoc`, expected one of `Dynamic`, "
       "`Kinematic`, "
       "`Static` instead"},
      {records_error_of<RigidBodyDoc>, "(mode: \"Kinematic\")", "1:8: Expected identifier"},
      {records_error_of<RigidBodyDoc>, "(lock_pos: (true, false))",
       "1:24: Expected an array of length 3 but found 2 elements instead"},
      {records_error_of<RigidBodyDoc>, "(lock_rot: (1, 0, 0))", "1:13: Expected boolean"},
      {records_error_of<RigidBodyDoc>, "RigidBody()", "1:1: Expected struct `RigidBodyDoc` but found `RigidBody`"},
      {records_error_of<ReplicatedDoc>, "(interp_delay: 256)", "1:16: Integer is out of bounds"},
      {records_error_of<ReplicatedDoc>, "(interp_delay: -1)", "1:16: Expected integer"},
      {records_error_of<ReplicatedDoc>, "(interp_delay: 6.5)", "1:17: Expected comma"},
      {records_error_of<Camera2DDoc>, "(dead_zone: (1))",
       "1:15: Expected a tuple of size 2 but found one element instead"},
      {records_error_of<Camera2DDoc>, "(dead_zone: (1, 2, 3))", "1:20: Expected closing `)`"},
      {records_error_of<ParticleSystemDoc>, "(asset: \"a\", asset: \"b\")",
       "1:14: Unexpected duplicate field `asset` in `ParticleSystemDoc`"},
  };
  // Whole messages are compared, so wording and column are both fixed. Columns count from 1. A
  // tuple that is too short is reported at its closing parenthesis, column 20 for `(translation:
  // (1, 2))`; one that is too long at the first extra element, column 25 for the 4 in
  // `(translation: (1, 2, 3, 4))`. For `6.5` the integer 6 is read first, so the complaint is a
  // missing comma at the dot, column 17.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(NodeRecords, OptionalRecordsReadAsNoneSomeAndBareUnderImplicitSome) {
  using Body = std::optional<RigidBodyDoc>;
  EXPECT_FALSE(records_read<Body>("None"));
  EXPECT_EQ(records_read<Body>("Some(RigidBodyDoc(mass: 2))")->mass, 2.0f);
  EXPECT_EQ(records_read<Body>("Some((mass: 2))")->mass, 2.0f);
  // The extension line at the top of the text is what allows the value without `Some`. The same
  // kind of bare record without that line is refused at 1:1 below.
  EXPECT_EQ(records_read<Body>("#![enable(implicit_some)]\nRigidBodyDoc(mass: 2)")->mass, 2.0f);
  EXPECT_EQ(records_read<std::optional<AttachmentDoc>>("#![enable(implicit_some)]\n(bone: \"hand\")")->bone, "hand");
  EXPECT_EQ(records_error_of<Body>("(mass: 2)"), "1:1: Expected option");
  // The text has 14 characters, so column 15 is the position just past its end. With a stray `x`
  // in the next case, the error points at that character, column 16.
  EXPECT_EQ(records_error_of<Body>("Some((mass: 2)"), "1:15: Unexpected end of RON");
  EXPECT_EQ(records_error_of<Body>("Some((mass: 2) x"), "1:16: Expected closing `)`");
}

TEST(NodeRecords, WrittenRecordsReadBackUnchanged) {
  // The numbers here are exact in binary, and the rotation is deliberately not of unit length:
  // 0.25 + 0.5625 = 0.8125. Any normalising step in the conversions at the end of the test would
  // change it.
  TransformDoc t{{1.25, -2, 1e10}, {0, 0.5f, 0, 0.75f}, {2, 3, 4}};
  AttachmentDoc a{"hand.L", t};
  // The braces give values by position, here and for `ReplicatedDoc` below. Swapping two
  // neighbouring members of the same type would still compile but silently set different fields.
  Camera2DDoc c{"Hero", 0.5f, {1, 2}, true, {-10, -5}, {10, 5}, 16};
  RigidBodyDoc b;
  b.capsule = true;
  b.mode = BodyModeDoc::Static;
  b.lock_rot = {true, true, false};
  b.pushbox_only = true;
  ReplicatedDoc n{true, true, false, true, false, false, 3, true};
  CelestialBodyDoc o;
  o.parent = "Sun";
  o.a = 1.5e11;
  o.star_color = {1, 0, 0};
  ParticleSystemDoc p{"fx/smoke.vfx.ron", false};

  // `decay_t` strips the const reference from the deduced type, leaving the record type that
  // `from_str` has to build. A failing `ASSERT_TRUE` returns from the lambda only, so the
  // remaining records are still checked.
  auto check = [](const auto& value) {
    using T = std::decay_t<decltype(value)>;
    std::string text = ron::to_string(value);
    auto back = ron::from_str<T>(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, value) << text;
  };
  check(t);
  check(a);
  check(c);
  check(b);
  check(n);
  check(o);
  check(p);
  // This trip goes through the runtime transform instead of text, and must give back translation,
  // rotation and scale exactly.
  EXPECT_EQ(to_transform_doc(to_transform(t)), t);
  // Fields are written in declaration order.
  std::string written = ron::to_string(ParticleSystemDoc{});
  // The layout is fixed to the byte: CRLF line ends, four spaces of indentation, a comma after the
  // last field and no struct name.
  EXPECT_EQ(written, "(\r\n    asset: \"\",\r\n    play_on_start: true,\r\n)");
}

}  // namespace
