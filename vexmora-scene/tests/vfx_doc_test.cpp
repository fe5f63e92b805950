// Particle-effect documents: defaults, every form a track may take, the
// refusals with their positions and names, the upgrade of legacy tracks and
// the reading of the file itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "vexmora_scene/vfx_doc.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_scene;
namespace fs = std::filesystem;

namespace {

using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;

// Reads a text that is meant to be valid. On a refusal it records a failure with the text and the
// error, then returns a default document, so the caller's checks still run and may fail in turn.
// The error is fetched only when there is one.
VfxEffectDoc vfx_read_ok(std::string_view text) {
  auto r = read_vfx_effect_bytes(text);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? std::string() : r.error().to_string());
  return r ? *r : VfxEffectDoc{};
}

// Wraps the fields in an effect with a single track named `t`. With empty `fields` the track ends
// in a trailing comma, which the reader accepts. The result has been through the upgrade, so
// legacy emission and plain rotation numbers can differ from what was written.
VfxTrackDoc read_track(std::string_view fields) {
  auto effect = vfx_read_ok("(name: \"e\", tracks: [(name: \"t\", " + std::string(fields) + ")])");
  EXPECT_EQ(effect.tracks.size(), 1u);
  // The count check above does not end the function, so an empty list must not be indexed here.
  return effect.tracks.empty() ? VfxTrackDoc{} : effect.tracks[0];
}

// Builds the form that a document writes as `Const(...)`.
VfxPropDoc constant(VfxValueDoc v) { return VfxPropDoc(v); }

}  // namespace

// The rate defaults to 10, yet no clip appears: the upgrade works on clips without an emission and
// on bursts, and this track has neither.
TEST(VfxDocRead, TrackWithOnlyNameTakesEveryDefault) {
  const VfxTrackDoc t = read_track("");
  EXPECT_EQ(t.name, "t");
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.render, VfxRenderDoc(vfx_render_doc::Billboard{}));
  EXPECT_EQ(t.blend, VfxBlendDoc::Alpha);
  EXPECT_EQ(t.orient, VfxOrientDoc::FaceCamera);
  EXPECT_EQ(t.aspect, 1.0f);
  EXPECT_EQ(t.stretch, 1.0f);
  EXPECT_EQ(t.speed_stretch, 0.0f);
  // These three are optional and must all be absent; a failure does not say which one was present.
  EXPECT_FALSE(t.flipbook || t.trail || t.max_alive);
  EXPECT_EQ(t.segments, 12u);
  EXPECT_EQ(t.beam_end, (V3{0.0f, 5.0f, 0.0f}));
  EXPECT_EQ(t.wave_amplitude, 0.0f);
  EXPECT_EQ(t.wave_frequency, 2.0f);
  EXPECT_EQ(t.scroll, 0.0f);
  EXPECT_FALSE(t.lit || t.cast_shadows);
  EXPECT_EQ(t.soft, 0.5f);
  EXPECT_EQ(t.space, VfxSpaceDoc::Local);
  EXPECT_TRUE(t.clips.empty() && t.automation.empty() && t.bursts.empty() && t.forces.empty());
  EXPECT_EQ(t.shape, VfxShapeDoc(vfx_shape_doc::Point{}));
  EXPECT_EQ(t.rate, 10.0f);
  EXPECT_EQ(t.particle_lifetime, 1.0f);
  EXPECT_EQ(t.lifetime_jitter, 0.0f);
  EXPECT_EQ(t.velocity, constant(V3{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(t.size, constant(0.25f));
  EXPECT_EQ(t.squash, constant(1.0f));
  EXPECT_EQ(t.rotation, constant(V3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(t.angular_velocity, constant(V3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(t.color, constant(V4{1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(t.gravity, 0.0f);
  EXPECT_EQ(t.drag, 0.0f);
  EXPECT_EQ(t.inherit_velocity, 0.0f);
}

TEST(VfxDocRead, EffectWithOnlyNameTakesEveryDefault) {
  // A record may leave out its type name, and an empty track list reads the same as a missing one.
  for (const char* text : {"(name: \"fx\")", "VfxEffectDoc(name: \"fx\", tracks: [])"}) {
    const VfxEffectDoc e = vfx_read_ok(text);
    EXPECT_EQ(e.name, "fx");
    EXPECT_EQ(e.lifetime, 1.0f);
    EXPECT_EQ(e.playback, VfxPlaybackDoc::OneShot);
    EXPECT_EQ(e.end, VfxEndDoc::Destroy);
    EXPECT_TRUE(e.tracks.empty());
    EXPECT_EQ(e.seed, 1u);
    EXPECT_EQ(e.gravity_mode, VfxGravityDoc::WorldDown);
    EXPECT_EQ(e.lifetime_scale_mode, VfxLifetimeScaleDoc::Absolute);
  }
  // Integers may be written in another base: 0x10 is 16.
  EXPECT_EQ(vfx_read_ok("(name: \"fx\", seed: 0x10)").seed, 16u);
}

TEST(VfxDocRead, EveryFormOfATrack) {
  // The text also exercises what the reader tolerates: fields in any order, trailing commas, and
  // unknown names at several levels. `newer_field` nests a map, a list, an option and a named
  // tuple, and all of it has to be skipped without upsetting the fields after it.
  const VfxEffectDoc e = vfx_read_ok(R"(VfxEffectDoc(
    playback: Looping, end: Persist, gravity_mode: Field, lifetime_scale_mode: Rescale, lifetime: 2.5,
    name: "all",
    newer_field: { "a": [1, (x: Some([2]))], "b": Thing(3) },
    tracks: [
        VfxTrackDoc(name: "mesh", render: Mesh(asset_path: "m.glb", texture: "ignored.png"), blend: Multiply,
            orient: WorldFixed, space: World, shape: Cone(radius: 0.5, angle: 30), max_alive: Some(300),
            flipbook: Some(VfxFlipbookDoc(cols: 0, mode: LoopFps, fps: -5.0)),
            trail: Some(VfxTrailDoc(texture: Some("trail.png"), emitter_path: true)),
            clips: [VfxClipDoc(start: 0.0, end: 0.5, name: "skipped", emit: Some(Rate(rate: 12.5))),
                    (start: 0.5, end: 1.0, lifetime_jitter: 0.2, emit: Some(Burst(count: 0b101, pulses: 3)))],
            automation: [VfxLaneDoc(target: ShapeScale, curve: (keys: [(t: 0, v: F32(1))], extrapolate: Repeat))],
            forces: [Directional(dir: (0, 1, 0), strength: 2), Point(center: (1, 2, 3), strength: -1),
                     Vortex(center: (0, 0, 0), axis: (0, 1, 0), strength: 3), Turbulence(frequency: 4, strength: 5)],
            rate: -5.0, segments: 0, rotation: Const(Rgba((1, 2, 3, 4))),
        ),
        (name: "beam", render: Beam(texture: Some("b.png")), shape: Box(size: (1, 2, 3)), beam_end: (1, 2, 3)),
        (name: "ring", render: Billboard(), shape: Ring(radius: 2)),
        (name: "edge", shape: Edge(length: 4), trail: Some(()), flipbook: Some(())),
        (name: "sphere", shape: Sphere(radius: 0.35)),
    ],
) // a comment after the record
)");
  EXPECT_EQ(e.playback, VfxPlaybackDoc::Looping);
  EXPECT_EQ(e.end, VfxEndDoc::Persist);
  EXPECT_EQ(e.gravity_mode, VfxGravityDoc::Field);
  EXPECT_EQ(e.lifetime_scale_mode, VfxLifetimeScaleDoc::Rescale);
  EXPECT_EQ(e.lifetime, 2.5f);
  ASSERT_EQ(e.tracks.size(), 5u);

  const VfxTrackDoc& m = e.tracks[0];
  // The `texture` written inside `Mesh` is an unknown field there and is skipped, so only the path
  // remains.
  EXPECT_EQ(m.render, VfxRenderDoc(vfx_render_doc::Mesh{"m.glb"}));
  EXPECT_EQ(m.blend, VfxBlendDoc::Multiply);
  EXPECT_EQ(m.orient, VfxOrientDoc::WorldFixed);
  EXPECT_EQ(m.space, VfxSpaceDoc::World);
  // The text gives the radius first, but the aggregate here takes the angle first. Fields are
  // matched by name, so the written order has no effect.
  EXPECT_EQ(m.shape, VfxShapeDoc(vfx_shape_doc::Cone{30.0f, 0.5f}));
  EXPECT_EQ(m.max_alive, 300u);
  // Numbers are kept as written: the clamps belong to where they are used.
  EXPECT_EQ(m.flipbook, (VfxFlipbookDoc{0, 1, VfxFlipModeDoc::LoopFps, -5.0f}));
  // Only the texture and the emitter path were written; the other four values are the trail's
  // defaults, which partial records must keep.
  EXPECT_EQ(m.trail, (VfxTrailDoc{0.25f, 0.15f, true, "trail.png", 0.05f, true}));
  // The rate stays at -5 because both clips bring their own emission. Had the upgrade folded it
  // into a clip, the field would be back at its default of 10.
  EXPECT_EQ(m.rate, -5.0f);
  EXPECT_EQ(m.segments, 0u);
  ASSERT_EQ(m.clips.size(), 2u);
  EXPECT_EQ(m.clips[0], (VfxClipDoc{0.0f, 0.5f, 0.0f, VfxEmitDoc(vfx_emit_doc::Rate{12.5f})}));
  // `0b101` is binary for 5. The pulse count of 3 was written, and the remaining burst values take
  // their default of 0.
  EXPECT_EQ(m.clips[1], (VfxClipDoc{0.5f, 1.0f, 0.2f, VfxEmitDoc(vfx_emit_doc::Burst{5, 0.0f, 3, 0.0f, 0.0f})}));
  ASSERT_EQ(m.automation.size(), 1u);
  EXPECT_EQ(m.automation[0].target, VfxLaneTargetDoc::ShapeScale);
  EXPECT_EQ(m.automation[0].curve.extrapolate, VfxExtrapolateDoc::Repeat);
  ASSERT_EQ(m.forces.size(), 4u);
  EXPECT_EQ(m.forces[0], VfxForceDoc(vfx_force_doc::Directional{{0, 1, 0}, 2}));
  EXPECT_EQ(m.forces[1], VfxForceDoc(vfx_force_doc::Point{{1, 2, 3}, -1}));
  EXPECT_EQ(m.forces[2], VfxForceDoc(vfx_force_doc::Vortex{{0, 0, 0}, {0, 1, 0}, 3}));
  EXPECT_EQ(m.forces[3], VfxForceDoc(vfx_force_doc::Turbulence{4, 5}));
  // Four components are kept even for a rotation; the upgrade turns only single numbers into
  // vectors.
  EXPECT_EQ(m.rotation, constant(V4{1, 2, 3, 4}));  // colours and vectors stay as they are

  EXPECT_EQ(e.tracks[1].render, VfxRenderDoc(vfx_render_doc::Beam{"b.png"}));
  EXPECT_EQ(e.tracks[1].shape, VfxShapeDoc(vfx_shape_doc::Box{{1, 2, 3}}));
  EXPECT_EQ(e.tracks[1].beam_end, (V3{1, 2, 3}));
  // `Billboard()` needs its parentheses although it has no fields; the bare name is refused in the
  // table of the next test.
  EXPECT_EQ(e.tracks[2].render, VfxRenderDoc(vfx_render_doc::Billboard{}));
  EXPECT_EQ(e.tracks[2].shape, VfxShapeDoc(vfx_shape_doc::Ring{2}));
  EXPECT_EQ(e.tracks[3].shape, VfxShapeDoc(vfx_shape_doc::Edge{4}));
  // `Some(())` means present with default values, which differs from leaving the field out.
  // Comparing the optional with a plain record checks both presence and content.
  EXPECT_EQ(e.tracks[3].trail, VfxTrailDoc{});
  EXPECT_EQ(e.tracks[3].flipbook, VfxFlipbookDoc{});
  EXPECT_EQ(e.tracks[4].shape, VfxShapeDoc(vfx_shape_doc::Sphere{0.35f, false}));
}

TEST(VfxDocRead, RefusalsNameWhatIsWrongAndWhere) {
  struct Case {
    std::string text;
    vx_ron::ErrorKind kind;
    const char* shown;
  };
  using K = vx_ron::ErrorKind;
  // This prefix is 33 characters long, so the fields added to it start at column 34. In `blend:
  // Normal` the value therefore begins at 34 + 7 = 41, the column in the first message.
  const std::string t = "(name: \"e\", tracks: [(name: \"t\", ";
  // A missing field is reported at the closing `)` of its own record, a duplicate at the start of
  // its second name. Nested records are finished first: in `(tracks: [(rate: 5.0)])` both the
  // track and the effect lack a name, and the error names the track. The last row shows that a
  // comment may follow the record, but a second record may not.
  const Case cases[] = {
      {t + "blend: Normal)])", K::NoSuchEnumVariant,
       "1:41: Unexpected variant named `Normal` in enum `VfxBlendDoc`, expected one of `Alpha`, `Additive`, "
       "`Premultiplied`, `Screen`, `Multiply` instead"},
      {t + "shape: Cone(angle: 30.0))])", K::MissingStructField, "1:57: Unexpected missing field `radius` in `Cone`"},
      {t + "render: Mesh(texture: \"a.png\"))])", K::MissingStructField,
       "1:63: Unexpected missing field `asset_path` in `Mesh`"},
      {t + "render: Billboard)])", K::ExpectedOpeningParen, "1:51: Expected opening `(`"},
      {t + "blend: Alpha())])", K::ExpectedComma, "1:46: Expected comma"},
      {t + "clips: [(start: 0.0, end: 1.0, emit: Some(Rate()))])", K::MissingStructField,
       "1:81: Unexpected missing field `rate` in `Rate`"},
      {t + "clips: [(start: 0.0, end: 1.0, emit: Some(Burst))])", K::ExpectedOpeningParen,
       "1:81: Expected opening `(`"},
      {t + "forces: [Vortex(center: (0.0, 0.0, 0.0), strength: 1.0)])", K::MissingStructField,
       "1:88: Unexpected missing field `axis` in `Vortex`"},
      {t + "bursts: [VfxClipDoc(t: 0.5, count: 3)])", K::ExpectedDifferentStructName,
       "1:43: Expected struct `VfxBurstDoc` but found `VfxClipDoc`"},
      {t + "clips: [(start: 0.0, end: 1.0, emit: Some(Burst(count: 4294967296)))])", K::IntegerOutOfBounds,
       "1:89: Integer is out of bounds"},
      {t + "automation: [(target: Alpha, curve: (keys: []))])", K::NoSuchEnumVariant,
       "1:56: Unexpected variant named `Alpha` in enum `VfxLaneTargetDoc`, expected one of `Rate`, `Count`, "
       "`Speed`, `Size`, `Tint`, `ShapeScale`, `Aspect` instead"},
      // Plain three-number tuples take no record name.
      {t + "beam_end: Vec3(0.0, 5.0, 0.0))])", K::ExpectedOpeningParen, "1:44: Expected opening `(`"},
      {t + "max_alive: 300)])", K::ExpectedOption, "1:45: Expected option"},
      {"(tracks: [(rate: 5.0)])", K::MissingStructField, "1:21: Unexpected missing field `name` in `VfxTrackDoc`"},
      {"(name: \"e\", playback: Loop)", K::NoSuchEnumVariant,
       "1:23: Unexpected variant named `Loop` in enum `VfxPlaybackDoc`, expected either `Looping` or `OneShot` "
       "instead"},
      {"(name: \"e\", seed: 1, seed: 2)", K::DuplicateStructField,
       "1:22: Unexpected duplicate field `seed` in `VfxEffectDoc`"},
      {"()", K::MissingStructField, "1:2: Unexpected missing field `name` in `VfxEffectDoc`"},
      {"(name: \"e\", seed: -1)", K::ExpectedInteger, "1:19: Expected integer"},
      {"Effect(name: \"e\")", K::ExpectedDifferentStructName, "1:1: Expected struct `VfxEffectDoc` but found `Effect`"},
      {"(name: \"e\") // done\n(name: \"f\")", K::TrailingCharacters, "2:1: Non-whitespace trailing characters"},
  };
  for (const Case& c : cases) {
    auto r = read_vfx_effect_bytes(c.text);
    // Stops the test if the text was accepted, since the checks below need an error to look at.
    ASSERT_FALSE(r.has_value()) << c.text;
    // Tells a refusal by the parser apart from a failure to get at the bytes, which has its own
    // kind.
    EXPECT_EQ(r.error().kind, DocReadError::Kind::Ron) << c.text;
    EXPECT_EQ(r.error().ron.kind, c.kind) << c.text;
    EXPECT_EQ(r.error().to_string(), c.shown) << c.text;
  }
}

TEST(VfxDocRead, ExtensionsAndNestingLimit) {
  // With `implicit_some` enabled, both `300` and `Burst(count: 2)` stand without `Some`; the table
  // above refuses the same `max_alive: 300` when the extension is off. The track is copied out of
  // a temporary document, so binding a reference here instead would leave it dangling. `at` throws
  // if the read failed and left no tracks.
  const VfxTrackDoc t = vfx_read_ok("#![enable(implicit_some)]\n(name: \"e\", tracks: [(name: \"t\", max_alive: 300, "
                                "clips: [(start: 0, end: 1, emit: Burst(count: 2))])])")
                            .tracks.at(0);
  EXPECT_EQ(t.max_alive, 300u);
  EXPECT_EQ(t.clips.at(0).emit, VfxEmitDoc(vfx_emit_doc::Burst{2}));

  // The effect record is a level, and so are a field's value, a list and
  // each element: 63 lists around a number nest 128 levels, 64 lists 129.
  auto nested = [](int lists, const char* inner) {
    // `x` is not a field of the effect, so this also shows that skipped values count towards the
    // nesting limit.
    return "(name: \"e\", x: " + std::string(static_cast<std::size_t>(lists), '[') + inner +
           std::string(static_cast<std::size_t>(lists), ']') + ")";
  };
  // The count is 1 for the record, 1 for the value of `x`, 63 lists and 63 elements, the innermost
  // being the number: 128 in all, which is still accepted.
  EXPECT_TRUE(read_vfx_effect_bytes(nested(63, "0")).has_value());
  // The innermost list is empty here, so 64 lists hold only 63 elements: 1 + 1 + 64 + 63 = 129,
  // exactly one level too many.
  auto deep = read_vfx_effect_bytes(nested(64, ""));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().ron.kind, vx_ron::ErrorKind::ExceededRecursionLimit);
}

TEST(VfxDocUpgrade, FoldsLegacyEmissionIntoClips) {
  const VfxTrackDoc t = read_track(
      "rate: 25.0, particle_lifetime: 2.0, lifetime_jitter: 0.1, clips: [(start: 0.0, end: 1.0, lifetime_jitter: "
      "0.7)], bursts: [(t: 0.5, count: 20)]");
  ASSERT_EQ(t.clips.size(), 2u);
  // The clip had no emission, so it takes the track's rate of 25. The track's jitter of 0.1
  // replaces the clip's own 0.7, while the start and end stay as written.
  EXPECT_EQ(t.clips[0], (VfxClipDoc{0.0f, 1.0f, 0.1f, VfxEmitDoc(vfx_emit_doc::Rate{25.0f})}));
  // The burst at 0.5 becomes a clip that follows the written ones. It ends one particle lifetime
  // later, at 0.5 + 2.0 = 2.5, takes the track's jitter and emits its 20 particles in one pulse.
  EXPECT_EQ(t.clips[1], (VfxClipDoc{0.5f, 2.5f, 0.1f, VfxEmitDoc(vfx_emit_doc::Burst{20, 0.0f, 1, 0.0f, 0.0f})}));
  EXPECT_TRUE(t.bursts.empty());
  // Once folded, the legacy values go back to their defaults, so the emission is described by the
  // clips alone.
  EXPECT_EQ(t.rate, 10.0f);
  EXPECT_EQ(t.particle_lifetime, 1.0f);
  EXPECT_EQ(t.lifetime_jitter, 0.0f);

  // A track whose clips all emit is left as written.
  const VfxTrackDoc kept =
      read_track("rate: 25.0, particle_lifetime: 2.0, lifetime_jitter: 0.1, clips: [(start: 0.0, end: 1.0, emit: "
                 "Some(Rate(rate: 3.0)))]");
  // The clip keeps its own jitter of 0.0 and does not take the track's 0.1, and the track's legacy
  // values below are not reset either.
  EXPECT_EQ(kept.clips.at(0), (VfxClipDoc{0.0f, 1.0f, 0.0f, VfxEmitDoc(vfx_emit_doc::Rate{3.0f})}));
  EXPECT_EQ(kept.rate, 25.0f);
  EXPECT_EQ(kept.particle_lifetime, 2.0f);
  EXPECT_EQ(kept.lifetime_jitter, 0.1f);

  // A burst's clip spans at least 0.001 s, also when the lifetime is not a number.
  for (const char* lifetime : {"0.0", "-3.0", "NaN"}) {
    // Without the lower bound, a lifetime of -3.0 would end the clip at -1.0, before its start at
    // 2.0. The text has no clips, so the burst accounts for the single clip expected.
    const VfxTrackDoc b = read_track(std::string("particle_lifetime: ") + lifetime + ", bursts: [(t: 2.0, count: 1)]");
    ASSERT_EQ(b.clips.size(), 1u) << lifetime;
    // The sum is formed in `float`, as `end` is stored, so exact equality can be asked for.
    EXPECT_EQ(b.clips[0].end, 2.0f + 0.001f) << lifetime;
  }
}

TEST(VfxDocUpgrade, RotationNumbersBecomeVectors) {
  // A single number becomes the third component: 1.5 reads as (0, 0, 1.5).
  EXPECT_EQ(read_track("rotation: Const(F32(1.5))").rotation, constant(V3{0.0f, 0.0f, 1.5f}));
  // The two ends of a range are converted separately, so a number and a vector may be mixed: 0.0
  // becomes (0, 0, 0) and the vector is kept.
  EXPECT_EQ(read_track("rotation: Range(F32(0.0), Vec3((1.0, 2.0, 3.0)))").rotation,
            VfxPropDoc(std::pair<VfxValueDoc, VfxValueDoc>(V3{0, 0, 0}, V3{1, 2, 3})));
  const VfxTrackDoc c = read_track(
      "rotation: Curve((keys: [(t: 0.0, v: F32(2.0), interp: Bezier, in_tan: 1.0, out_tan: 2.0), (t: 1.0, v: "
      "Vec3((4.0, 5.0, 6.0)))])), size: Const(F32(3.0))");
  // `std::get` throws if the rotation is no longer a curve, so the upgrade has to keep the form
  // and change only the values inside it.
  const auto& keys = std::get<VfxCurveDoc>(c.rotation).keys;
  ASSERT_EQ(keys.size(), 2u);
  // The time, the interpolation and both tangents survive the conversion; only the value 2
  // changes, to (0, 0, 2).
  EXPECT_EQ(keys[0], (VfxKeyDoc{0.0f, V3{0, 0, 2}, VfxInterpDoc::Bezier, 1.0f, 2.0f}));
  EXPECT_EQ(keys[1], (VfxKeyDoc{1.0f, V3{4, 5, 6}}));
  EXPECT_EQ(c.size, constant(3.0f));  // only the rotation is touched
}

class VfxDocFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name are part of the path, so tests that run at the same time
    // in separate processes do not share a directory.
    dir_ = fs::temp_directory_path() / ("vexmora-vfx-doc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    vexmora_core::testing_support::hold_root_for_case(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that is destroyed at the end of its statement, so the file is
  // flushed and closed before the path is returned. Binary mode keeps the bytes exactly as given.
  fs::path put(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(VfxDocFile, ReadsTheFileAndRefusesBytesThatAreNotUtf8) {
  auto ok = read_vfx_effect(put("a.vfx.ron", "(name: \"a\", tracks: [(name: \"t\", bursts: [(t: 0, count: 2)])])"));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  // The file holds one burst and no clips, so a single clip shows that reading from disk applies
  // the same upgrade as reading from bytes.
  EXPECT_EQ(ok->tracks.at(0).clips.size(), 1u);  // upgraded on the way

  // Not UTF-8: the I/O error of the invalid-data kind, before any parsing.
  auto bad = read_vfx_effect(put("b.vfx.ron", "(name: \"b\xFF\")"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DocReadError::Kind::Io);
  EXPECT_TRUE(bad.error().invalid_data());
  // The index counts bytes from 0: `(name: ` fills 0 to 6, the quote is 7, `b` is 8 and the byte
  // 0xFF is 9.
  EXPECT_EQ(bad.error().io.bad_byte, 9u);
  EXPECT_EQ(bad.error().to_string(), "invalid utf-8 sequence of 1 bytes from index 9");

  auto missing = read_vfx_effect(dir_ / "none.vfx.ron");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DocReadError::Kind::Io);
  // A missing file and invalid bytes share the I/O kind, so `invalid_data` is what tells them
  // apart.
  EXPECT_FALSE(missing.error().invalid_data());
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
}
