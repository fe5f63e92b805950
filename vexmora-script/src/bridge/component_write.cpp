// Writes at a component path: a number, a text or a colour for one field of
// one node's component, clamped as the field takes it, through the World's
// journaled operations. The script write-back applies what component handles
// held this pass, then lands the queued shader requests; animation tracks
// call the same writers directly. Nothing here reports a bad path: a write
// that names nothing changes nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <utility>

#include <vexmora_core/matter.hpp>
#include <vexmora_core/text.hpp>
#include <vexmora_scene/audio_source.hpp>
#include <vexmora_scene/ui_layer.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "bridge/component_write.hpp"
#include "runtime/short_text.hpp"
#include "system/system_text.hpp"
#include "vexmora_script/components.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

namespace {

namespace matter = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;
using vexmora_core::material::Tint;

// Keys are compared in line: a library call per comparison would cost more
// than the write it selects.
bool same_text(std::string_view a, std::string_view b) { return runtime::same_short_text(a, b); }

// ---- value rules ----

float cw_number(double v) { return static_cast<float>(v); }
// NaN takes the bound, so no field is left holding one.
float cw_at_least(double v, float lo) {
  const float x = static_cast<float>(v);
  return x >= lo ? x : lo;
}
float cw_clamp(double v, float lo, float hi) {
  // The first test is written as "not at least lo" so that NaN is caught along with low values.
  // With bounds -4 and 4, NaN gives -4, 9 gives 4 and 1.5 stays 1.5. NaN therefore lands on the
  // lower bound, not on a neutral middle value.
  const float x = static_cast<float>(v);
  if (!(x >= lo)) return lo;
  return x > hi ? hi : x;
}
// NaN differs from zero, so it reads as on, as does a small value such as 0.1 or a negative one;
// only 0.0 and -0.0 read as off.
bool cw_flag(double v) { return v != 0.0; }
std::uint32_t cw_whole(double v) {
  // Both range checks must come before the cast, because converting a floating value outside the
  // target's range is undefined behaviour in C++. NaN and negatives give 0, large values stop at
  // the maximum, and the rest lose their fraction: 2.9 gives 2.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}
// The fraction is dropped before the range is applied. With 8 and 64, the value 8.9 gives 8 and
// 100 gives 64, while NaN becomes 0 and then 8.
std::uint32_t cw_whole_in(double v, std::uint32_t lo, std::uint32_t hi) { return std::clamp(cw_whole(v), lo, hi); }
std::int32_t cw_signed(double v) {
  // NaN fails both range tests below, so it needs its own exit before the cast. Values in range
  // are cut toward zero: -1.7 gives -1.
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}
// 1 and 2 pick the second and third variant; everything else the first.
int cw_choice(double v) {
  if (std::isnan(v)) return 0;
  // Truncation, not rounding: 1.9 picks 1, and 2.5 picks 2, while 3.0 falls back to 0. The result
  // stays within 0 to 2, which write_audio relies on when it casts it to an enum.
  const double t = std::trunc(v);
  return t == 1.0 ? 1 : t == 2.0 ? 2 : 0;
}
// The test is made after narrowing because a double such as 1e300 is finite itself but does not
// fit a float.
bool cw_finite(double v) { return std::isfinite(static_cast<float>(v)); }
// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3; NaN counts as 0.
double cw_round_half_away(double v) { return std::isnan(v) ? 0.0 : std::round(v); }

// ---- per component ----

constexpr std::string_view kPartPrefix = "Material:";

// A key's signature: its length and up to eight of its bytes (the last
// eight, or the first and last four, or the first, middle and last), read
// in a load or two. Worked out byte by byte when the tables are built.
struct KeySignature {
  std::uint64_t bytes = 0;
  // The length is part of the signature because short keys repeat bytes: "r" and "rr" both yield
  // three times the byte 'r' and differ only here.
  std::size_t size = 0;
  constexpr bool operator==(const KeySignature&) const = default;
};

constexpr std::uint64_t cw_bytes_at(std::string_view key, std::size_t at, std::size_t count) {
  // Tables are built through the byte loop and searched through the loads, so both branches must
  // give the same word for the same text; otherwise a lookup would start from another slot than
  // the one its key was stored from. The loads know two widths, so a count passed at run time has
  // to be 8 or 4.
  if (!std::is_constant_evaluated()) {
    if (count == 8) return runtime::short_text_word(key.data() + at);
    return runtime::short_text_half_word(key.data() + at);
  }
  std::uint64_t w = 0;
  // Byte i lands in bits 8i and up, the order of a little-endian load. The cast to unsigned char
  // keeps a byte above 127 from being sign-extended over the others.
  for (std::size_t i = 0; i < count; ++i) w |= std::uint64_t{static_cast<unsigned char>(key[at + i])} << (8 * i);
  return w;
}

constexpr KeySignature key_signature(std::string_view key) {
  // Up to eight characters, the signature covers the entire key: for "fogEnd" the halves are
  // "fogE" and "gEnd", which overlap, and for "fog" they are its three letters. From nine
  // characters on, the start is left out, so two different long keys can share a signature. That
  // is why find still compares the text.
  const std::size_t n = key.size();
  std::uint64_t w = 0;
  // The tail is used because many long keys share their beginning: "reflectionSteps" and
  // "reflectionClamp" reduce to "ionSteps" and "ionClamp".
  if (n >= 8) w = cw_bytes_at(key, n - 8, 8);
  else if (n >= 4) w = cw_bytes_at(key, 0, 4) | cw_bytes_at(key, n - 4, 4) << 32;
  else if (n > 0)
    w = std::uint64_t{static_cast<unsigned char>(key[0])} | std::uint64_t{static_cast<unsigned char>(key[n / 2])} << 8 |
        std::uint64_t{static_cast<unsigned char>(key[n - 1])} << 16;
  return {w, n};
}

// A component's key names in a hash table built at compile time: a lookup
// reads the key once for its signature, lands on one slot (rarely more),
// and compares the whole text only there. The number path neither calls
// out nor copies a key. `find` gives a key's position in the list, or -1.
template <std::size_t N>
class KeyIndex {
 public:
  // A listed key has to fit this length, since find turns longer text away before hashing it. The
  // longest one in the tables below is "reflectionThickness" with 19 characters.
  static constexpr std::size_t kLongest = 31;
  // Seven bits give 128 slots, so the assertion below admits at most 64 keys. A position then also
  // fits the signed byte in Slot.
  static constexpr int kSlotBits = 7;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // Free slots are what end the probing loops in the constructor and in find, which have no other
  // bound. A full table would make a search for an unknown key run forever.
  static_assert(N * 2 <= kSlots, "a key table stays at most half full");

  constexpr explicit KeyIndex(const std::array<std::string_view, N>& names) : names_(names) {
    for (std::size_t i = 0; i < N; ++i) {
      // Linear probing: a key takes the first free slot from its hash onward, wrapping at the end
      // of the array. If a name were listed twice, the later entry would sit behind the earlier
      // one and find would return the earlier position.
      const KeySignature sig = key_signature(names_[i]);
      std::size_t h = slot_of(sig);
      while (slots_[h].index >= 0) h = (h + 1) & (kSlots - 1);
      slots_[h] = Slot{sig, static_cast<std::int8_t>(i)};
    }
  }
  int find(std::string_view key) const {
    // Callers pass whatever text a script or track used, so length is checked first. This also
    // bounds the text handed to same_text.
    if (key.empty() || key.size() > kLongest) return -1;
    const KeySignature sig = key_signature(key);
    for (std::size_t h = slot_of(sig);; h = (h + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[h];
      // Entries are never removed, so a key in the table lies before the first free slot on its
      // probe path. Reaching a free slot therefore proves the key is unknown.
      if (slot.index < 0) return -1;
      // The signature comparison rejects nearly all wrong slots without touching the name. The
      // text comparison settles the rest, as long keys may agree in length and in their last eight
      // bytes only.
      if (slot.sig == sig && same_text(names_[slot.index], key)) return slot.index;
    }
  }

 private:
  struct Slot {
    KeySignature sig;
    // A negative index marks a free slot; the signature of such a slot is all zero and means
    // nothing.
    std::int8_t index = -1;
  };
  static constexpr std::size_t slot_of(const KeySignature& sig) {
    // The length is mixed in so that keys with equal bytes and different lengths hash from
    // different inputs. The shift by 64 - 7 = 57 keeps the top seven bits of the product, which
    // gives a slot from 0 to 127 without a separate range check.
    return static_cast<std::size_t>(((sig.bytes ^ sig.size) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  }

  // These are views, not copies. The tables below are filled from string literals, which live as
  // long as the program.
  std::array<std::string_view, N> names_;
  std::array<Slot, kSlots> slots_{};
};

// A key's position is its case number in write_light, so "fogColorR" at position 36 is case 36.
// Inserting or moving a key shifts the later ones, and the switch must be renumbered with it;
// appending at the end needs only a new case and the two counts raised.
constexpr KeyIndex<53> kLightKeys{std::array<std::string_view, 53>{
    "directionX",      "directionY",       "directionZ",          "colorR",          "colorG",
    "colorB",          "intensity",        "stars",               "ambientR",        "ambientG",
    "ambientB",        "ambient2dR",       "ambient2dG",          "ambient2dB",      "shadows",
    "shadowSoftness",  "shadowStrength",   "shadowTintR",         "shadowTintG",     "shadowTintB",
    "shadowQuantize",  "shadowDither",     "shadowDistance",      "shadowSteps",     "shadowMap",
    "contactShadows",  "contactLength",    "contactSteps",        "contactStrength", "reflections",
    "reflectionDistance", "reflectionSteps", "reflectionThickness", "reflectionClamp", "refractionLayers",
    "fog",             "fogColorR",        "fogColorG",           "fogColorB",       "fogStart",
    "fogEnd",          "fogDither",        "fogDitherStrength",   "fogVolumetric",   "fogDensity",
    "fogHeight",       "fogFalloff",       "fogNoise",            "fogNoiseScale",   "fogLight",
    "fogAnisotropy",   "fogSteps",         "fogShafts"}};

void write_light(matter::Light& l, std::string_view p, double v) {
  // An unknown key gives -1, which no case takes, so the switch ends in default and the light
  // stays as it was.
  const int k = kLightKeys.find(p);
  auto unit = [](double x) { return cw_clamp(x, 0.0f, 1.0f); };
  switch (k) {
    // Runs of three keys share a case, and subtracting the first position yields the array index:
    // here 0 to 2 directly, and for colour 3 - 3 = 0 up to 5 - 3 = 2. The direction is stored one
    // component at a time and is not normalised here.
    case 0: case 1: case 2: l.direction[k] = cw_number(v); break;
    // Only a lower bound applies, so colour components above 1 are kept as written.
    case 3: case 4: case 5: l.color[k - 3] = cw_at_least(v, 0.0f); break;
    case 6: l.intensity = cw_at_least(v, 0.0f); break;
    case 7: l.stars = cw_flag(v); break;
    case 8: case 9: case 10: l.ambient[k - 8] = cw_at_least(v, 0.0f); break;
    case 11: case 12: case 13: l.ambient_2d[k - 11] = cw_at_least(v, 0.0f); break;
    case 14: l.shadows = cw_flag(v); break;
    case 15: l.shadow_softness = unit(v); break;
    case 16: l.shadow_strength = unit(v); break;
    case 17: case 18: case 19: l.shadow_tint[k - 17] = unit(v); break;
    case 20: l.shadow_quantize = cw_whole(v); break;
    case 21: l.shadow_dither = cw_flag(v); break;
    case 22: l.shadow_distance = cw_at_least(v, 0.0f); break;
    // Step counts are whole numbers with a floor as well as a ceiling, so a script writing 0 gets
    // 8 steps here and not none; turning shadows off goes through the "shadows" key.
    case 23: l.shadow_steps = cw_whole_in(v, 8, 64); break;
    case 24: l.shadow_map = cw_flag(v); break;
    case 25: l.contact_shadows = cw_flag(v); break;
    case 26: l.contact_length = cw_clamp(v, 0.01f, 20.0f); break;
    case 27: l.contact_steps = cw_whole_in(v, 2, 32); break;
    case 28: l.contact_strength = unit(v); break;
    case 29: l.reflections = cw_flag(v); break;
    case 30: l.reflection_distance = cw_clamp(v, 0.1f, 500.0f); break;
    case 31: l.reflection_steps = cw_whole_in(v, 8, 64); break;
    case 32: l.reflection_thickness = cw_clamp(v, 0.01f, 20.0f); break;
    case 33: l.reflection_clamp = cw_clamp(v, 0.0f, 10000.0f); break;
    case 34: l.refraction_layers = cw_whole_in(v, 1, 4); break;
    case 35: l.fog = cw_flag(v); break;
    case 36: case 37: case 38: l.fog_color[k - 36] = cw_at_least(v, 0.0f); break;
    case 39: l.fog_start = cw_at_least(v, 0.0f); break;
    case 40: l.fog_end = cw_at_least(v, 0.0f); break;
    case 41: l.fog_dither = cw_flag(v); break;
    case 42: l.fog_dither_strength = unit(v); break;
    case 43: l.fog_volumetric = cw_flag(v); break;
    case 44: l.fog_density = cw_at_least(v, 0.0f); break;
    case 45: l.fog_height = cw_number(v); break;
    case 46: l.fog_falloff = cw_at_least(v, 0.0f); break;
    case 47: l.fog_noise = unit(v); break;
    // The floor is above zero here, unlike that of the neighbouring strengths, so the stored scale
    // is never zero or negative.
    case 48: l.fog_noise_scale = cw_at_least(v, 0.001f); break;
    case 49: l.fog_light = cw_at_least(v, 0.0f); break;
    // The range stops short of -1 and 1 on purpose of the bounds given, so a written 1.0 is stored
    // as 0.95. NaN takes the lower bound, -0.95.
    case 50: l.fog_anisotropy = cw_clamp(v, -0.95f, 0.95f); break;
    case 51: l.fog_steps = cw_whole_in(v, 2, 64); break;
    case 52: l.fog_shafts = cw_flag(v); break;
    default: break;
  }
}

void write_camera(matter::Matter::Camera& c, std::string_view p, double v) {
  // Of the camera's numbers, orthoHeight alone replaces NaN and infinity by a fixed 10; the others
  // take a bound, so a NaN fovY becomes 0.05. Target width and height lose their fraction before
  // being held within 8 to 4096.
  if (same_text(p, "fovY")) c.fov_y = cw_clamp(v, 0.05f, 3.0f);
  else if (same_text(p, "active")) c.active = cw_flag(v);
  else if (same_text(p, "orthoHeight")) c.ortho_height = cw_finite(v) ? cw_clamp(v, 0.001f, 1000000.0f) : 10.0f;
  else if (same_text(p, "width")) c.target_w = cw_whole_in(v, 8, 4096);
  else if (same_text(p, "height")) c.target_h = cw_whole_in(v, 8, 4096);
  else if (same_text(p, "hz")) c.target_hz = cw_clamp(v, 0.0f, 240.0f);
}

void write_sprite(matter::Matter::Sprite& s, std::string_view p, double v) {
  // Lengths and pivots that are not finite as floats are dropped and the former value stays. This
  // differs from most writers here, where NaN is replaced by a bound.
  const bool finite = cw_finite(v);
  if (same_text(p, "ppu")) {
    if (finite) s.ppu = cw_at_least(v, 0.0f);
  } else if (same_text(p, "size")) {
    if (finite) s.size = cw_at_least(v, 0.0001f);
  } else if (same_text(p, "flipX")) {
    // Flips switch at one half rather than at any non-zero value, so a value passing from 0 to 1
    // flips midway. A 0.3 leaves the sprite unflipped where cw_flag would say on, and NaN reads as
    // unflipped.
    s.flip_x = v >= 0.5;
  } else if (same_text(p, "flipY")) {
    s.flip_y = v >= 0.5;
  } else if (same_text(p, "pivotX")) {
    if (finite) s.pivot.x = cw_number(v);
  } else if (same_text(p, "pivotY")) {
    if (finite) s.pivot.y = cw_number(v);
  }
}

// A new emitter shape of the light's present size: a sphere of radius 1
// becomes a 2 x 2 rect, a 4 x 0.25 tube, and a sphere of radius 1 again.
void reshape_light(matter::LightShape& shape, double v) {
  using LS = matter::LightShape;
  // The present size is reduced to one radius-like number, and the new shape is built from it. A
  // Point matches none of the branches below and keeps 0.
  float size = 0.0f;
  if (const auto* s = std::get_if<LS::Sphere>(&shape.kind)) size = s->radius;
  else if (const auto* d = std::get_if<LS::Disk>(&shape.kind)) size = d->radius;
  else if (const auto* r = std::get_if<LS::Rect>(&shape.kind)) size = std::max(r->width, r->height) / 2.0f;
  // A tube is made 4 L long and L / 4 thick, so its size is read back the
  // same way; otherwise every trip through a tube would grow the light.
  else if (const auto* t = std::get_if<LS::Tube>(&shape.kind)) size = std::max(t->length / 4.0f, t->radius * 4.0f);
  // Written as a negated test so that NaN is replaced too, along with negative sizes.
  if (!(size > 0.0f)) size = 0.0f;
  // The shape number is rounded, so 1.6 picks the rect. NaN counts as 0, and 0 as well as any
  // number without a shape gives a point.
  const double n = cw_round_half_away(v);
  // The floor matters most when coming from a point, whose size is 0: it becomes a sphere of
  // radius 0.25 and not one without extent.
  const float l = std::max(size, 0.25f);
  // Following a sphere of radius 2 to a tube gives length 8 and radius 0.5; read back, max(8 / 4,
  // 0.5 * 4) is 2 again. Only that one size survives a change: a 6 x 2 rect has size 3 and comes
  // back as 6 x 6 even when a rect is asked for again, and two-sidedness starts over as false.
  if (n == 1.0) shape.kind = LS::Sphere{l};
  else if (n == 2.0) shape.kind = LS::Rect{2.0f * l, 2.0f * l, false};
  else if (n == 3.0) shape.kind = LS::Disk{l, false};
  else if (n == 4.0) shape.kind = LS::Tube{4.0f * l, l / 4.0f};
  else shape.kind = LS::Point{};
}

void write_point_light(matter::Matter::PointLight& pl, std::string_view p, double v) {
  using LS = matter::LightShape;
  // The shape's measurements live in the variant's current alternative, so a measurement lands
  // only if the present shape has it and is ignored otherwise. To get a rect of a given width,
  // "shape" has to be written before "width", since reshape_light also sets new measurements.
  auto& kind = pl.shape.kind;
  if (same_text(p, "r")) pl.color[0] = cw_number(v);
  else if (same_text(p, "g")) pl.color[1] = cw_number(v);
  else if (same_text(p, "b")) pl.color[2] = cw_number(v);
  else if (same_text(p, "intensity")) pl.intensity = cw_number(v);
  else if (same_text(p, "range")) pl.range = cw_number(v);
  else if (same_text(p, "shadows")) pl.shadows = cw_flag(v);
  else if (same_text(p, "spotAngle")) pl.spot.angle = cw_clamp(v, 1.0f, 180.0f);
  else if (same_text(p, "spotSoftness")) pl.spot.softness = cw_clamp(v, 0.0f, 1.0f);
  else if (same_text(p, "shape")) reshape_light(pl.shape, v);
  else if (same_text(p, "width")) {
    if (auto* r = std::get_if<LS::Rect>(&kind)) r->width = cw_at_least(v, 0.001f);
  } else if (same_text(p, "height")) {
    if (auto* r = std::get_if<LS::Rect>(&kind)) r->height = cw_at_least(v, 0.001f);
  } else if (same_text(p, "radius")) {
    // "radius" serves the sphere and the disk. A tube has a radius field as well, but it is
    // reached by "thickness", so "radius" leaves a tube alone.
    if (auto* s = std::get_if<LS::Sphere>(&kind)) s->radius = cw_at_least(v, 0.001f);
    else if (auto* d = std::get_if<LS::Disk>(&kind)) d->radius = cw_at_least(v, 0.001f);
  } else if (same_text(p, "length")) {
    if (auto* t = std::get_if<LS::Tube>(&kind)) t->length = cw_at_least(v, 0.001f);
  } else if (same_text(p, "thickness")) {
    if (auto* t = std::get_if<LS::Tube>(&kind)) t->radius = cw_at_least(v, 0.001f);
  } else if (same_text(p, "twoSided")) {
    if (auto* r = std::get_if<LS::Rect>(&kind)) r->two_sided = cw_flag(v);
    else if (auto* d = std::get_if<LS::Disk>(&kind)) d->two_sided = cw_flag(v);
  }
}

void write_post(matter::Matter::PostProcess& pp, std::string_view p, double v) {
  // Since NaN takes the lower bound, it yields -4 for exposure and -1 for temperature, not the
  // middle of those ranges. Some keys differ from the field they set: "dofBlur" sets the maximum
  // blur, "dofBladeAngle" the blade rotation and "dofSamples" the quality.
  if (same_text(p, "enabled")) pp.enabled = cw_flag(v);
  else if (same_text(p, "bloom")) pp.bloom = cw_flag(v);
  else if (same_text(p, "vignette")) pp.vignette = cw_flag(v);
  else if (same_text(p, "posterizeDither")) pp.posterize_dither = cw_flag(v);
  else if (same_text(p, "posterizeChroma")) pp.posterize_chroma = cw_flag(v);
  else if (same_text(p, "dofShowFocus")) pp.dof_show_focus = cw_flag(v);
  else if (same_text(p, "exposure")) pp.exposure = cw_clamp(v, -4.0f, 4.0f);
  else if (same_text(p, "contrast")) pp.contrast = cw_clamp(v, 0.0f, 3.0f);
  else if (same_text(p, "saturation")) pp.saturation = cw_clamp(v, 0.0f, 3.0f);
  else if (same_text(p, "gain")) pp.gain = cw_clamp(v, 0.0f, 3.0f);
  else if (same_text(p, "lift")) pp.lift = cw_clamp(v, -0.5f, 0.5f);
  else if (same_text(p, "distortion")) pp.distortion = cw_clamp(v, -0.5f, 0.5f);
  else if (same_text(p, "gradeGamma")) pp.grade_gamma = cw_clamp(v, 0.2f, 3.0f);
  else if (same_text(p, "temperature")) pp.temperature = cw_clamp(v, -1.0f, 1.0f);
  else if (same_text(p, "tint")) pp.tint = cw_clamp(v, -1.0f, 1.0f);
  else if (same_text(p, "tonemap")) pp.tonemap = cw_whole_in(v, 0, 3);
  else if (same_text(p, "bloomThreshold")) pp.bloom_threshold = cw_at_least(v, 0.0f);
  else if (same_text(p, "bloomIntensity")) pp.bloom_intensity = cw_at_least(v, 0.0f);
  else if (same_text(p, "vignetteRadius")) pp.vignette_radius = cw_at_least(v, 0.0f);
  else if (same_text(p, "aoRadius")) pp.ao_radius = cw_at_least(v, 0.0f);
  else if (same_text(p, "dofFocus")) pp.dof_focus = cw_at_least(v, 0.0f);
  else if (same_text(p, "dofNearRange")) pp.dof_near_range = cw_at_least(v, 0.0f);
  else if (same_text(p, "dofHighlight")) pp.dof_highlight = cw_at_least(v, 0.0f);
  else if (same_text(p, "vignetteStrength")) pp.vignette_strength = cw_clamp(v, 0.0f, 1.0f);
  else if (same_text(p, "grain")) pp.grain = cw_clamp(v, 0.0f, 1.0f);
  else if (same_text(p, "aoStrength")) pp.ao_strength = cw_clamp(v, 0.0f, 1.0f);
  else if (same_text(p, "motionBlur")) pp.motion_blur = cw_clamp(v, 0.0f, 1.0f);
  else if (same_text(p, "aberration")) pp.aberration = cw_clamp(v, 0.0f, 2.0f);
  else if (same_text(p, "motionSamples")) pp.motion_samples = cw_whole_in(v, 0, 32);
  else if (same_text(p, "posterizeBands")) pp.posterize_bands = cw_whole(v);
  else if (same_text(p, "dofRange")) pp.dof_range = cw_at_least(v, 0.01f);
  else if (same_text(p, "dofBlur")) pp.dof_max_blur = cw_clamp(v, 0.0f, 64.0f);
  else if (same_text(p, "dofBlades")) pp.dof_blades = cw_whole_in(v, 0, 12);
  else if (same_text(p, "dofBladeAngle")) pp.dof_blade_rotation = cw_number(v);
  else if (same_text(p, "dofSamples")) pp.dof_quality = cw_whole_in(v, 0, 64);
}

// One of the four channels, corners or sides a key's suffix selects.
std::size_t cw_channel(std::string_view key) {
  // The order gives the array index, so "tintB" yields 2. Callers pass only keys they have already
  // matched in full, so one of the four suffixes is there to be found.
  static constexpr std::array<std::string_view, 4> kChannels{"R", "G", "B", "A"};
  return corner_suffix_index(key, kChannels);
}

void write_element(vexmora_ui::ElementSpec& ui, std::string_view p, double v) {
  using Kind = vexmora_scene::Size::Kind;
  // The order is that of the values in the shape's radius array, clockwise from the top left:
  // "radiusBR" writes entry 2.
  static constexpr std::array<std::string_view, 4> kCorners{"TL", "TR", "BR", "BL"};
  // Likewise for the border array, left, top, right, bottom: "borderB" writes entry 3.
  static constexpr std::array<std::string_view, 4> kSides{"L", "T", "R", "B"};
  // Fields that take x are stored without clamping; those with a range go back to v and one of the
  // value rules.
  const float x = cw_number(v);
  auto size_axis = [&](vexmora_scene::Size& s) {
    // A percentage or growing axis keeps its kind and only the number changes, so writing 80 to a
    // 50 percent width makes it 80 percent. An axis of any other kind becomes a fixed size,
    // because a number would otherwise have nothing to mean.
    if (s.kind != Kind::Pct && s.kind != Kind::Grow) s.kind = Kind::Fixed;
    s.value = x;
  };
  auto place_axis = [&](int axis) {
    // The same key moves the element in terms of its present placement: the free position, the
    // offset from its pin, or the margin when stretched. The last branch uses std::get, which
    // throws if the variant holds something else, so a new placement kind needs its own branch
    // before it.
    if (auto* f = std::get_if<vexmora_ui::PlaceFree>(&ui.place)) f->pos[axis] = x;
    else if (auto* pin = std::get_if<vexmora_ui::PlacePin>(&ui.place)) pin->offset[axis] = x;
    else std::get<vexmora_ui::PlaceStretch>(ui.place).margin[axis] = x;
  };
  // Image, text, shape, scroll and repeater are optional parts of an element. A number for a part
  // the element lacks is dropped; this function never creates one, whereas apply_component_colour
  // does create a shape.
  if (same_text(p, "visible")) ui.visible = cw_flag(v);
  else if (same_text(p, "disabled")) ui.disabled = cw_flag(v);
  else if (same_text(p, "selected")) ui.selected = cw_flag(v);
  else if (same_text(p, "toggle")) ui.toggle = cw_flag(v);
  else if (same_text(p, "focusable")) ui.focusable = cw_flag(v);
  else if (same_text(p, "opacity")) ui.opacity = cw_clamp(v, 0.0f, 1.0f);
  else if (same_text(p, "posX")) place_axis(0);
  else if (same_text(p, "posY")) place_axis(1);
  else if (same_text(p, "width")) size_axis(ui.size.first);
  else if (same_text(p, "height")) size_axis(ui.size.second);
  else if (same_text(p, "rotation")) ui.rotation = x;
  else if (same_text(p, "scaleX")) ui.scale[0] = x;
  else if (same_text(p, "scaleY")) ui.scale[1] = x;
  else if (same_text(p, "order")) ui.order = cw_signed(cw_round_half_away(v));
  else if (same_text(p, "groupR") || same_text(p, "groupG") || same_text(p, "groupB") || same_text(p, "groupA")) ui.tint[cw_channel(p)] = x;
  else if (same_text(p, "cell")) {
    if (ui.image) ui.image->cell = cw_whole(v);
  } else if (same_text(p, "tintR") || same_text(p, "tintG") || same_text(p, "tintB") || same_text(p, "tintA")) {
    if (ui.image) ui.image->tint[cw_channel(p)] = x;
  } else if (same_text(p, "textR") || same_text(p, "textG") || same_text(p, "textB") || same_text(p, "textA")) {
    if (ui.text) ui.text->color[cw_channel(p)] = x;
  } else if (same_text(p, "textSize")) {
    if (ui.text) ui.text->size = x;
  } else if (same_text(p, "tracking")) {
    if (ui.text) ui.text->tracking = x;
  } else if (same_text(p, "fillR") || same_text(p, "fillG") || same_text(p, "fillB") || same_text(p, "fillA")) {
    if (ui.shape) ui.shape->fill[cw_channel(p)] = x;
  } else if (same_text(p, "radius")) {
    // The plain key sets the four corners together, so it overwrites a single corner written
    // before it; "border" does the same for the sides.
    if (ui.shape) ui.shape->radius.values.fill(x);
  } else if (same_text(p, "radiusTL") || same_text(p, "radiusTR") || same_text(p, "radiusBR") || same_text(p, "radiusBL")) {
    if (ui.shape) ui.shape->radius.values[corner_suffix_index(p, kCorners)] = x;
  } else if (same_text(p, "border")) {
    if (ui.shape) ui.shape->border.values.fill(x);
  } else if (same_text(p, "borderL") || same_text(p, "borderT") || same_text(p, "borderR") || same_text(p, "borderB")) {
    if (ui.shape) ui.shape->border.values[corner_suffix_index(p, kSides)] = x;
  } else if (same_text(p, "scrollX")) {
    // The horizontal offset has its own field, while "scrollY" goes to the field simply called
    // offset. Both stop at 0 below and have no upper bound here, as the content's extent is not
    // known at this point.
    if (ui.scroll) ui.scroll->offset_x = cw_at_least(v, 0.0f);
  } else if (same_text(p, "scrollY")) {
    if (ui.scroll) ui.scroll->offset = cw_at_least(v, 0.0f);
  } else if (same_text(p, "count")) {
    if (ui.repeater) ui.repeater->count = cw_whole(v);
  }
}

void write_rigid_body(matter::RigidBody& b, std::string_view p, double v) {
  // Keys with an underscore, such as "half_x" and "lock_rot_y", stand beside camel-case ones like
  // "slopeLimit"; the spelling has to match exactly what is compared here.
  if (same_text(p, "friction")) b.friction = cw_number(v);
  else if (same_text(p, "restitution")) b.restitution = cw_number(v);
  else if (same_text(p, "slopeLimit")) b.slope_limit = cw_clamp(v, 0.0f, 90.0f);
  else if (same_text(p, "gravity")) b.gravity = cw_flag(v);
  else if (same_text(p, "kinematic")) {
    // A static body is placed, not moved: switching it kinematic would make
    // it start following its transform, which no script asked for.
    if (b.mode != matter::RigidBody::kStatic)
      b.mode = cw_flag(v) ? matter::RigidBody::kKinematic : matter::RigidBody::kDynamic;
  } else if (same_text(p, "pushboxOnly")) b.pushbox_only = cw_flag(v);
  else if (same_text(p, "shape")) {
    // Truncation means 0.9 is still a sphere and 1.5 a capsule. NaN gives a sphere, while other
    // numbers, -1 and 7 included, give a box.
    const double t = std::isnan(v) ? 0.0 : std::trunc(v);
    b.shape = t == 0.0 ? matter::RigidBody::kSphere : t == 1.0 ? matter::RigidBody::kCapsule : matter::RigidBody::kBox;
  } else if (same_text(p, "radius")) b.radius = cw_number(v);
  else if (same_text(p, "height")) b.height = cw_number(v);
  else if (same_text(p, "half_x")) b.half_extents.x = cw_number(v);
  else if (same_text(p, "half_y")) b.half_extents.y = cw_number(v);
  else if (same_text(p, "half_z")) b.half_extents.z = cw_number(v);
  else if (same_text(p, "lock_x")) b.lock_pos[0] = cw_flag(v);
  else if (same_text(p, "lock_y")) b.lock_pos[1] = cw_flag(v);
  else if (same_text(p, "lock_z")) b.lock_pos[2] = cw_flag(v);
  else if (same_text(p, "lock_rot_x")) b.lock_rot[0] = cw_flag(v);
  else if (same_text(p, "lock_rot_y")) b.lock_rot[1] = cw_flag(v);
  else if (same_text(p, "lock_rot_z")) b.lock_rot[2] = cw_flag(v);
  else if (same_text(p, "two_d")) b.two_d = cw_flag(v);
}

void write_audio(vexmora_audio::source::AudioSource& a, std::string_view p, double v) {
  namespace src = vexmora_audio::source;
  // The enum casts below rely on cw_choice returning 0, 1 or 2, so a number out of range selects
  // the first variant and no value outside those three reaches an enum.
  auto& pp = a.params;
  if (same_text(p, "volume")) pp.volume = cw_clamp(v, 0.0f, 4.0f);
  else if (same_text(p, "pitch")) pp.pitch = cw_clamp(v, 0.05f, 8.0f);
  else if (same_text(p, "pan")) pp.pan = cw_clamp(v, -1.0f, 1.0f);
  else if (same_text(p, "mode")) pp.mode = static_cast<src::SpatialMode>(cw_choice(v));
  else if (same_text(p, "falloff")) pp.falloff = static_cast<src::Falloff>(cw_choice(v));
  else if (same_text(p, "minDistance")) pp.min_distance = cw_at_least(v, 0.01f);
  else if (same_text(p, "maxDistance")) pp.max_distance = cw_at_least(v, 0.02f);
  else if (same_text(p, "endBehavior")) pp.end = static_cast<src::EndBehavior>(cw_choice(v));
  else if (same_text(p, "playOnStart")) a.play_on_start = cw_flag(v);
}

void write_ui_layer(vexmora_ui::UiLayer& l, std::string_view p, double v) {
  // The layer's z is cut toward zero, whereas an element's "order" is rounded first: 1.7 gives a z
  // of 1 but an order of 2. The design height is at least 1, so it is never zero.
  if (same_text(p, "enabled")) l.enabled = cw_flag(v);
  else if (same_text(p, "z")) l.z = cw_signed(v);
  else if (same_text(p, "designHeight")) l.design_height = cw_at_least(v, 1.0f);
  else if (same_text(p, "worldSpace")) l.space = cw_flag(v) ? vexmora_ui::UiSpace::World : vexmora_ui::UiSpace::Screen;
  else if (same_text(p, "textSnap")) l.text_snap = cw_clamp(v, 0.0f, 64.0f);
}

// The material list in search order; `material_index` is a key's position.
constexpr KeyIndex<33> kMaterialKeys{std::array<std::string_view, 33>{
    "cell",      "sheetCols",        "sheetRows",   "roughness",     "metallic",  "normalStrength",
    "occlusionStrength", "reflectivity", "transmission", "ior",       "thickness",  "jitter",
    "alpha",     "opacity",          "ambient",     "r",             "g",          "b",
    "emissiveR", "emissiveG",        "emissiveB",   "emissiveStrength", "specularR", "specularG",
    "specularB", "specularStrength", "shininess",   "rimR",          "rimG",       "rimB",
    "rimStrength", "unlit",          "fog"}};

// Kept apart from write_material so that callers can learn whether a key exists before they ask
// for a material, and so avoid creating a part for an unknown key.
int material_index(std::string_view key) { return kMaterialKeys.find(key); }

void write_material(Material& m, int index, double v) {
  // The case numbers are positions in kMaterialKeys and must move with them. Colours work as in
  // write_light: "emissiveB" is at 20, and 20 - 18 = 2 is its array index.
  switch (index) {
    case 0: m.cell = cw_whole(v); break;
    // A sheet has at least one column and one row, so 0, negatives and NaN all end as 1.
    case 1: m.sheet_cols = std::max(cw_whole(v), 1u); break;
    case 2: m.sheet_rows = std::max(cw_whole(v), 1u); break;
    case 3: m.roughness = cw_number(v); break;
    case 4: m.metallic = cw_number(v); break;
    case 5: m.normal_strength = cw_number(v); break;
    case 6: m.occlusion_strength = cw_number(v); break;
    case 7: m.reflectivity = cw_number(v); break;
    case 8: m.transmission = cw_clamp(v, 0.0f, 1.0f); break;
    case 9: m.ior = cw_clamp(v, 1.0f, 3.0f); break;
    case 10: m.thickness = cw_clamp(v, 0.0f, 100.0f); break;
    case 11: m.retro.jitter = cw_number(v); break;
    // "alpha" and "opacity" are two names for one field and share the clamped write.
    case 12:
    case 13: m.alpha = cw_clamp(v, 0.0f, 1.0f); break;
    case 14: m.ambient = cw_number(v); break;
    case 15: case 16: case 17: m.color[index - 15] = cw_number(v); break;
    case 18: case 19: case 20: m.emissive[index - 18] = cw_number(v); break;
    case 21: m.emissive_strength = cw_number(v); break;
    case 22: case 23: case 24: m.specular[index - 22] = cw_number(v); break;
    case 25: m.specular_strength = cw_number(v); break;
    case 26: m.shininess = cw_number(v); break;
    case 27: case 28: case 29: m.rim[index - 27] = cw_number(v); break;
    case 30: m.rim_strength = cw_number(v); break;
    case 31: m.unlit = cw_flag(v); break;
    case 32: m.fog = cw_flag(v); break;
    default: break;
  }
}

bool is_tint_identity(const Tint& t) {
  // Neutral is judged by effect: an alpha above 1 counts as opaque, and the rim's colour does not
  // matter while its fourth value is 0. A NaN makes its comparison false, so such a tint is stored
  // and not removed.
  return t.color[0] == 1.0f && t.color[1] == 1.0f && t.color[2] == 1.0f && t.color[3] >= 1.0f &&
         t.rim[3] == 0.0f && t.ambient == 1.0f;
}

// Inserts the tint, or removes the component when it came back to neutral.
void store_tint(World& world, Entity e, const Tint& t) {
  if (is_tint_identity(t)) {
    // The component is looked up before removal so that writing a neutral tint to an untinted
    // entity leaves the world untouched. Removal passes the generation as well as the index.
    if (world.get<Tint>(e.index)) world.remove<Tint>(e.index, e.generation);
  } else {
    world.insert(e, t);
  }
}

void write_tint(World& world, Entity e, std::string_view p, double v) {
  // The channel is settled before the world is read, so an unknown key neither reads nor stores a
  // tint.
  int channel = -1;
  if (same_text(p, "r")) channel = 0;
  else if (same_text(p, "g")) channel = 1;
  else if (same_text(p, "b")) channel = 2;
  else if (same_text(p, "alpha") || same_text(p, "opacity")) channel = 3;
  if (channel < 0) return;
  const Tint* now = world.get<Tint>(e.index);
  // Working on a copy of the present tint keeps its other channels, rim and ambient. If only red
  // was 0.5 and red is written as 1, the copy becomes neutral and store_tint drops the component.
  Tint t = now ? *now : Tint{};
  t.color[channel] = cw_number(v);
  store_tint(world, e, t);
}

template <class V>
V* matter_of_kind(World& world, std::uint32_t index) {
  // Gives null both when the entity has no Matter and when its Matter is of another kind, so
  // callers need one test for the two cases. It takes a bare index, so the caller must have
  // checked that the entity is alive.
  matter::Matter* m = world.get_mut<matter::Matter>(index);
  return m ? m->as<V>() : nullptr;
}

bool is_part_path(std::string_view component) {
  // The bare prefix with no part name after it passes this test; live_material_mut is the one that
  // turns it away, through its size check.
  return component.size() >= kPartPrefix.size() && same_text(component.substr(0, kPartPrefix.size()), kPartPrefix);
}

// Scratch for part-name lookups, so that finding an existing part never
// allocates once its capacity has grown. Component writes run on the main
// thread alone.
std::string& part_name_scratch() {
  // There is one buffer for all callers, so the text in it holds only until the next lookup
  // assigns over it.
  static std::string scratch;
  return scratch;
}

}  // namespace

namespace {

Material* live_material_mut(World& world, Entity e, std::string_view component, bool create) {
  // An entity's own Material is only looked up and never made here, whatever create says. The flag
  // concerns part paths alone.
  if (same_text(component, "Material")) return world.get_mut<Material>(e.index);
  // Without create, a part path gives null even if that part exists. Callers pass true exactly
  // when they know the property, so an unknown one ends here without leaving an empty override
  // behind.
  if (!create || component.size() <= kPartPrefix.size() || !is_part_path(component)) return nullptr;
  const std::string_view part = component.substr(kPartPrefix.size());
  ObjectMaterials* parts = world.get_mut<ObjectMaterials>(e.index);
  if (!parts) {
    // The pointer has to be fetched again after the insertion, since the component did not exist
    // when it was first looked up.
    world.insert(e, ObjectMaterials{});
    parts = world.get_mut<ObjectMaterials>(e.index);
  }
  if (!parts) return nullptr;
  std::string& key = part_name_scratch();
  // Assigning into the scratch string builds the map's key type from the view while reusing its
  // memory. Only a new part pays for a copy of the name.
  key.assign(part);
  auto it = parts->parts.find(key);
  // A part seen for the first time starts as a default Material, and the caller then sets the one
  // field it was asked for.
  if (it == parts->parts.end()) it = parts->parts.emplace(key, Material{}).first;
  return &it->second;
}

}  // namespace

Material* material_mut(World& world, Entity e, std::string_view component, bool create) {
  // The check for callers that have not yet made it. apply_component_property goes to
  // live_material_mut directly, as it has tested the entity on entry.
  return world.is_alive(e) ? live_material_mut(world, e, component, create) : nullptr;
}

void set_material_cell(World& world, Entity e, std::uint32_t cell) {
  if (!world.is_alive(e)) return;
  // A sprite keeps its own cell and takes precedence: when there is one, the Material's cell is
  // left as it was.
  if (auto* sprite = matter_of_kind<matter::Matter::Sprite>(world, e.index)) {
    sprite->cell = cell;
    return;
  }
  if (Material* m = world.get_mut<Material>(e.index)) m->cell = cell;
}

// Flattened: animation tracks call this every frame for every animated
// property, and the calls it makes cost more than their work.
[[gnu::flatten]] void apply_component_property(World& world, Entity e, std::string_view component,
                                               std::string_view property, double value) {
  // No component name handled below is shorter than "Tint", so shorter text is refused at once.
  // The liveness test is needed because later steps address components by index alone, and a stale
  // handle's index may belong to another entity by then.
  if (component.size() <= 3 || !world.is_alive(e)) return;
  if (is_part_path(component) || same_text(component, "Material")) {
    // The cell of the entity's own material takes the route that prefers a sprite, so one key
    // animates both kinds of node. The cell of a part path skips this and is written to that
    // part's material.
    if (same_text(component, "Material") && same_text(property, "cell")) {
      set_material_cell(world, e, cw_whole(value));
      return;
    }
    const int index = material_index(property);
    // The key is looked up first, and its validity serves as the create flag: a misspelt property
    // on "Material:Visor" adds no part named "Visor".
    Material* m = live_material_mut(world, e, component, index >= 0);
    if (m && index >= 0) write_material(*m, index, value);
    return;
  }
  const std::uint32_t i = e.index;
  // Switching on the length leaves at most three names to compare, for length 11. A new component
  // has to be placed under the case that equals its name's length, or it will never match.
  switch (component.size()) {
    case 4:
      if (same_text(component, "Tint")) write_tint(world, e, property, value);
      return;
    case 5:
      if (same_text(component, "Light"))
        if (auto* l = world.get_mut<matter::Light>(i)) write_light(*l, property, value);
      return;
    case 6:
      if (same_text(component, "Camera")) {
        if (auto* c = matter_of_kind<matter::Matter::Camera>(world, i)) write_camera(*c, property, value);
      } else if (same_text(component, "Sprite")) {
        if (auto* s = matter_of_kind<matter::Matter::Sprite>(world, i)) write_sprite(*s, property, value);
      }
      return;
    case 7:
      if (same_text(component, "UiLayer"))
        if (auto* l = world.get_mut<vexmora_ui::UiLayer>(i)) write_ui_layer(*l, property, value);
      return;
    case 8:
      if (same_text(component, "UiSlider")) {
        // The element must also have its slider part. Its three numbers are stored as given, and
        // the value is not held between min and max here.
        if (auto* ui = world.get_mut<vexmora_ui::ElementSpec>(i); ui && ui->slider) {
          if (same_text(property, "min")) ui->slider->min = cw_number(value);
          else if (same_text(property, "max")) ui->slider->max = cw_number(value);
          else if (same_text(property, "value")) ui->slider->value = cw_number(value);
        }
      }
      return;
    case 9:
      if (same_text(component, "UiElement")) {
        if (auto* ui = world.get_mut<vexmora_ui::ElementSpec>(i)) write_element(*ui, property, value);
      } else if (same_text(component, "RigidBody")) {
        if (auto* b = world.get_mut<matter::RigidBody>(i)) write_rigid_body(*b, property, value);
      }
      return;
    case 10:
      if (same_text(component, "PointLight")) {
        if (auto* p = matter_of_kind<matter::Matter::PointLight>(world, i)) write_point_light(*p, property, value);
      }
      return;
    case 11:
      if (same_text(component, "PostProcess")) {
        if (auto* p = matter_of_kind<matter::Matter::PostProcess>(world, i)) write_post(*p, property, value);
      } else if (same_text(component, "LightProbes")) {
        if (auto* p = matter_of_kind<matter::Matter::LightProbes>(world, i)) {
          if (same_text(property, "enabled")) p->enabled = cw_flag(value);
          else if (same_text(property, "intensity")) p->intensity = cw_at_least(value, 0.0f);
          else if (same_text(property, "leak")) p->leak = cw_at_least(value, 0.0f);
          else if (same_text(property, "normalBias")) p->normal_bias = cw_at_least(value, 0.0f);
        }
      } else if (same_text(component, "AudioSource")) {
        if (auto* a = world.get_mut<vexmora_audio::source::AudioSource>(i)) write_audio(*a, property, value);
      }
      return;
    case 14:
      if (same_text(component, "ParticleSystem")) {
        // This key is spelt with underscores, while the same switch on an AudioSource is
        // "playOnStart".
        if (auto* p = world.get_mut<matter::ParticleSystem>(i); p && same_text(property, "play_on_start"))
          p->play_on_start = cw_flag(value);
      }
      return;
    case 15:
      if (same_text(component, "ReflectionProbe")) {
        if (auto* p = matter_of_kind<matter::Matter::ReflectionProbe>(world, i)) {
          if (same_text(property, "enabled")) p->enabled = cw_flag(value);
          else if (same_text(property, "intensity")) p->intensity = cw_at_least(value, 0.0f);
          else if (same_text(property, "fade")) p->fade = cw_at_least(value, 0.0f);
        }
      }
      return;
    default:
      return;
  }
}

void apply_component_text(World& world, Entity e, std::string_view component, std::string_view property,
                          std::string_view value) {
  if (!world.is_alive(e)) return;
  if (same_text(component, "UiElement")) {
    auto* ui = world.get_mut<vexmora_ui::ElementSpec>(e.index);
    if (!ui) return;
    if (same_text(property, "text")) {
      // Text replaces the content of an existing text part; an element without one is left as it
      // is.
      if (ui->text) ui->text->text.assign(value);
    } else if (same_text(property, "style")) {
      ui->style.assign(value);
    } else if (same_text(property, "image") || same_text(property, "texture")) {
      // Unlike text, an image is created on demand, with an opaque white tint, and an empty value
      // creates it too. An existing image keeps its tint and cell and only changes its texture.
      if (!ui->image) {
        vexmora_ui::ImageSpec image;
        image.tint = {1.0f, 1.0f, 1.0f, 1.0f};
        ui->image = std::move(image);
      }
      ui->image->texture.assign(value);
    }
    return;
  }
  if (component != "Material" && !is_part_path(component)) return;
  static constexpr std::array<std::string_view, 7> kTextKeys{"shader",      "texture",      "shading",
                                                             "normalMap",   "metallicMap", "roughnessMap",
                                                             "occlusionMap"};
  // The search precedes the material lookup so that an unknown key asks for no creation. The
  // position found then picks the case below, so the list and the switch must stay in step.
  const auto found = std::find(kTextKeys.begin(), kTextKeys.end(), property);
  Material* m = material_mut(world, e, component, found != kTextKeys.end());
  if (!m || found == kTextKeys.end()) return;
  auto optional_text = [&](std::optional<std::string>& field) {
    // An empty text clears the field, so the material has no shader or map there, as opposed to
    // one with an empty name.
    if (value.empty()) field.reset();
    else field = std::string(value);
  };
  switch (found - kTextKeys.begin()) {
    case 0: optional_text(m->shader); break;
    case 1: optional_text(m->texture); break;
    case 2:
      // Several spellings lead to the same two models. Any other text, the empty one included,
      // keeps the present shading.
      if (same_text(value, "classic") || same_text(value, "blinnPhong") || same_text(value, "blinn_phong"))
        m->shading = vexmora_core::material::Shading::Classic;
      else if (same_text(value, "pbr") || same_text(value, "physical") || same_text(value, "metalRough") || same_text(value, "metal_rough"))
        m->shading = vexmora_core::material::Shading::Physical;
      break;
    case 3: optional_text(m->normal_map); break;
    case 4: optional_text(m->metallic_map); break;
    case 5: optional_text(m->roughness_map); break;
    case 6: optional_text(m->ao_map); break;
    default: break;
  }
}

void apply_component_colour(World& world, Entity e, std::string_view component, std::string_view key,
                            const ComponentColour& c) {
  if (!world.is_alive(e)) return;
  if (same_text(component, "Material") || is_part_path(component)) {
    // The key is turned into a pointer to the member before any material is fetched. A null
    // pointer means an unknown key, and then no part is created and nothing is written.
    std::array<float, 3> Material::*field = nullptr;
    if (same_text(key, "rim")) field = &Material::rim;
    else if (same_text(key, "tint") || same_text(key, "color")) field = &Material::color;
    else if (same_text(key, "emissive")) field = &Material::emissive;
    else if (same_text(key, "specular")) field = &Material::specular;
    Material* m = material_mut(world, e, component, field != nullptr);
    // These material colours have three components, so the fourth value of the colour is dropped;
    // opacity goes through the number key "alpha".
    if (m && field) m->*field = {c[0], c[1], c[2]};
    return;
  }
  if (same_text(component, "PointLight")) {
    if (auto* p = matter_of_kind<matter::Matter::PointLight>(world, e.index); p && same_text(key, "color"))
      p->color = {c[0], c[1], c[2]};
    return;
  }
  if (same_text(component, "UiElement")) {
    auto* ui = world.get_mut<vexmora_ui::ElementSpec>(e.index);
    if (!ui) return;
    // The shape is made only when a key that needs it calls this. It begins with a white fill and
    // an opaque black border colour, so setting one of the two on a bare element leaves the other
    // at a definite value.
    auto shape = [&]() -> vexmora_scene::ShapeSpec& {
      if (!ui->shape) {
        vexmora_scene::ShapeSpec s;
        s.fill = {1.0f, 1.0f, 1.0f, 1.0f};
        s.border_color = {0.0f, 0.0f, 0.0f, 1.0f};
        ui->shape = std::move(s);
      }
      return *ui->shape;
    };
    if (same_text(key, "fill")) shape().fill = c;
    else if (same_text(key, "borderColor")) shape().border_color = c;
    else if (same_text(key, "tint")) {
      // Image, text and field colours need the part to exist already; only the two shape keys
      // above create theirs.
      if (ui->image) ui->image->tint = c;
    } else if (same_text(key, "textColor")) {
      if (ui->text) ui->text->color = c;
    } else if (same_text(key, "groupTint")) ui->tint = c;
    else if (same_text(key, "caretColor")) {
      if (ui->field) ui->field->caret_color = c;
    } else if (same_text(key, "selectionColor")) {
      if (ui->field) ui->field->selection_color = c;
    } else if (same_text(key, "placeholderColor")) {
      if (ui->field) ui->field->placeholder_color = c;
    }
    return;
  }
  if (same_text(component, "Tint") && (same_text(key, "tint") || same_text(key, "color"))) {
    const Tint* now = world.get<Tint>(e.index);
    Tint t = now ? *now : Tint{};
    // A Tint takes the whole colour, alpha included, in contrast to Material and PointLight.
    // Opaque white can then bring the tint back to neutral, and store_tint removes it.
    std::copy(c.begin(), c.end(), t.color);
    store_tint(world, e, t);
  }
}

void set_sprite_frame(World& world, Entity e, std::string_view texture, std::uint32_t cols, std::uint32_t rows,
                      std::uint32_t cell) {
  if (!world.is_alive(e)) return;
  // The entity's Material is looked up read-only first and opened for writing only when it is
  // there.
  if (world.get<Material>(e.index)) {
    if (Material* m = world.get_mut<Material>(e.index)) {
      if (texture.empty()) m->texture.reset();
      else m->texture = std::string(texture);
      // A sheet size of 0 is taken as 1, the same rule write_material keeps.
      m->sheet_cols = std::max(cols, 1u);
      m->sheet_rows = std::max(rows, 1u);
    }
  }
  // The cell is set last and outside the branch, so an entity with a sprite but no Material still
  // gets it; texture and sheet size are then ignored.
  set_material_cell(world, e, cell);
}

// ---- the write-back of component handles and shader requests ----

namespace {

std::optional<Entity> component_write_entity(const NodeSnapshot& snap, const World& world, std::uint32_t id) {
  auto it = snap.node_entities.find(id);
  // The snapshot may still list a node whose entity has since been removed, so the id alone is not
  // enough. Either way the caller gets nothing and skips the write.
  if (it == snap.node_entities.end() || !world.is_alive(it->second)) return std::nullopt;
  return it->second;
}

// The file stem of a screen shader's path, as shader names address it.
std::string screen_shader_stem(const std::string& path) {
  return vexmora_core::text::utf8_lossy(std::filesystem::path(path).stem().string());
}

void warn_shader_target_once(ScriptHost& host, const NodeSnapshot& snap, std::uint32_t id, const std::string& part,
                             const std::string& name, std::string_view problem) {
  // Inserting the key doubles as the test: it fails if this node, name and part were reported
  // before. It comes first so that a script repeating the request each frame builds no message
  // text after the first time.
  if (!host.shader_warnings_said->borrow_mut()->emplace(id, name, part).second) return;
  auto named = snap.names.find(id);
  // A node missing from the name table is shown by its id, for example "#12".
  const std::string node = named != snap.names.end() ? named->second : "#" + std::to_string(id);
  // Names come from scripts and files: quoting them keeps a blank, a quote or
  // a line break in one from reading as part of the sentence.
  const auto q = [](const std::string& s) { return system_text::quoted(s); };
  const std::string label = part.empty() ? "node " + q(node) : "part " + q(part) + " of " + q(node);
  push_host_message(*host.console, 1,
                    "setShaderParam/setShaderTexture(" + q(name) + "): " + label + " " + std::string(problem) +
                        ", so there is nothing for it to drive. Give the part a material with a .vxsl shader in the "
                        "Inspector (per-part shader assignment is authoring, not a script call); said once.");
}

// These follow the label in the message, as in: part "Visor" of "Hero" has no material override,
// so there is nothing for it to drive.
constexpr std::string_view kNoOverride = "has no material override";
constexpr std::string_view kNoShader = "wears no .vxsl shader";
constexpr std::string_view kNoTarget = "has no Material and no part wears a shader";

// The part material a part-named request lands on; warns when there is none
// or it wears no shader.
Material* shader_part_target(ScriptHost& host, const NodeSnapshot& snap, World& world, std::uint32_t id,
                             const std::string& part, const std::string& name) {
  auto* parts = world.get_mut<ObjectMaterials>(id);
  auto it = parts ? parts->parts.find(part) : std::map<std::string, Material>::iterator{};
  // The null test has to stay first: without parts, the iterator is a default one that must not be
  // compared with anything. Unlike material_mut, this lookup creates no part, since a new one
  // would have no shader to drive.
  if (!parts || it == parts->parts.end()) {
    warn_shader_target_once(host, snap, id, part, name, kNoOverride);
    return nullptr;
  }
  if (!it->second.shader) {
    warn_shader_target_once(host, snap, id, part, name, kNoShader);
    return nullptr;
  }
  return &it->second;
}

void land_shader_params(ScriptHost& host, const NodeSnapshot& snap, World& world,
                        std::vector<ShaderParamRequest> requests) {
  // For a request without a part, the first fitting target takes it and the rest are not tried:
  // screen shaders of a PostProcess, a UI element with a shader, a Skybox, the entity's own
  // Material, and last the parts that have a shader.
  for (auto& r : requests) {
    auto e = component_write_entity(snap, world, r.node);
    if (!e) continue;
    const std::uint32_t id = e->index;
    if (r.part) {
      if (Material* m = shader_part_target(host, snap, world, id, *r.part, r.name)) m->shader_params[r.name] = r.value;
      continue;
    }
    const auto* m = world.get<matter::Matter>(id);
    // The kind is tested through read-only access first, so a node of another kind is not opened
    // for writing just to find out.
    if (m && m->as<matter::Matter::PostProcess>()) {
      auto* post = matter_of_kind<matter::Matter::PostProcess>(world, id);
      // A dot addresses one screen shader by its file stem: "glow.strength" sets "strength" on the
      // shader whose file is glow. Without a dot, the parameter goes to each screen shader of the
      // node.
      const auto dot = r.name.find('.');
      for (auto& s : post->screen_shaders) {
        if (dot == std::string::npos) {
          s.params[r.name] = r.value;
        } else if (screen_shader_stem(s.shader) == std::string_view(r.name).substr(0, dot)) {
          s.params[r.name.substr(dot + 1)] = r.value;
        }
      }
      // The request ends here even if no screen shader matched the name, and no warning is given.
      continue;
    }
    // An element with an empty shader name falls through, so the request can still reach a
    // Material or parts on the same entity.
    if (const auto* ui = world.get<vexmora_ui::ElementSpec>(id); ui && !ui->shader.empty()) {
      world.get_mut<vexmora_ui::ElementSpec>(id)->shader_params[r.name] = r.value;
      continue;
    }
    if (m && m->as<matter::Matter::Skybox>()) {
      matter_of_kind<matter::Matter::Skybox>(world, id)->shader_params[r.name] = r.value;
      continue;
    }
    if (world.get<Material>(id)) {
      // The parameter is stored whether or not this Material has a shader; only the part branches
      // test for one.
      world.get_mut<Material>(id)->shader_params[r.name] = r.value;
      continue;
    }
    // With no target of its own, the node passes the value to each part that has a shader. The
    // warning is given only when not a single part took it.
    bool took = false;
    if (world.get<ObjectMaterials>(id))
      for (auto& [part, mat] : world.get_mut<ObjectMaterials>(id)->parts)
        if (mat.shader) {
          mat.shader_params[r.name] = r.value;
          took = true;
        }
    if (!took) warn_shader_target_once(host, snap, id, "", r.name, kNoTarget);
  }
}

void land_shader_textures(ScriptHost& host, const NodeSnapshot& snap, World& world,
                          std::vector<ShaderTextureRequest> requests) {
  // Textures know fewer targets than parameters: a named part, the entity's Material, or the parts
  // with a shader. The slot stands in for the parameter name in the warnings.
  for (auto& r : requests) {
    auto e = component_write_entity(snap, world, r.node);
    if (!e) continue;
    const std::uint32_t id = e->index;
    if (r.part) {
      if (Material* m = shader_part_target(host, snap, world, id, *r.part, r.slot))
        m->shader_textures[r.slot] = r.reference;
      continue;
    }
    if (world.get<Material>(id)) {
      world.get_mut<Material>(id)->shader_textures[r.slot] = r.reference;
      continue;
    }
    bool took = false;
    if (world.get<ObjectMaterials>(id))
      for (auto& [part, mat] : world.get_mut<ObjectMaterials>(id)->parts)
        if (mat.shader) {
          mat.shader_textures[r.slot] = r.reference;
          took = true;
        }
    if (!took) warn_shader_target_once(host, snap, id, "", r.slot, kNoTarget);
  }
}

void land_screen_shaders(const NodeSnapshot& snap, World& world, std::vector<ScreenShaderRequest> requests) {
  for (auto& r : requests) {
    auto e = component_write_entity(snap, world, r.node);
    if (!e) continue;
    auto* post = matter_of_kind<matter::Matter::PostProcess>(world, e->index);
    if (!post) continue;
    for (auto& s : post->screen_shaders)
      if (r.name.empty() || screen_shader_stem(s.shader) == r.name) s.enabled = r.on;
  }
}

}  // namespace

void apply_component_writes(ScriptHost& host, World& world) {
  // Most stretches of script code write no component: nothing to take.
  if (host.number_property_writes->borrow()->empty() && host.color_property_writes->borrow()->empty() &&
      host.text_property_writes->borrow()->empty() && host.shader_param_requests->borrow()->empty() &&
      host.shader_texture_requests->borrow()->empty() && host.screen_shader_requests->borrow()->empty())
    return;
  // Each queue is emptied as it is taken, so an entry is applied once and anything queued from
  // here on waits for the next call.
  auto numbers = std::exchange(*host.number_property_writes->borrow_mut(), {});
  auto colours = std::exchange(*host.color_property_writes->borrow_mut(), {});
  auto texts = std::exchange(*host.text_property_writes->borrow_mut(), {});
  auto params = std::exchange(*host.shader_param_requests->borrow_mut(), {});
  auto textures = std::exchange(*host.shader_texture_requests->borrow_mut(), {});
  auto screens = std::exchange(*host.screen_shader_requests->borrow_mut(), {});
  if (numbers.empty() && colours.empty() && texts.empty() && params.empty() && textures.empty() && screens.empty())
    return;
  // The snapshot stays borrowed until the function returns, as the loops and the shader steps
  // below look up their nodes in it.
  auto snap = host.snapshot->borrow();
  // Numbers go first, then colours, then texts. Where a number and a colour reach the same field,
  // such as a Tint's red, the colour is what remains.
  for (const auto& [key, value] : numbers) {
    const auto& [component, field, id] = key;
    if (auto e = component_write_entity(*snap, world, id)) apply_component_property(world, *e, component, field, value);
  }
  for (const auto& [key, value] : colours) {
    const auto& [component, field, id] = key;
    if (auto e = component_write_entity(*snap, world, id)) apply_component_colour(world, *e, component, field, value);
  }
  for (const auto& [key, value] : texts) {
    const auto& [component, field, id] = key;
    if (auto e = component_write_entity(*snap, world, id)) apply_component_text(world, *e, component, field, value);
  }
  // Shader requests come after the property writes so that they see their results: a part that was
  // given a shader by a text write in this pass already has it when shader_part_target looks.
  land_shader_params(host, *snap, world, std::move(params));
  land_shader_textures(host, *snap, world, std::move(textures));
  land_screen_shaders(*snap, world, std::move(screens));
}

void set_model_slots(ScriptHost& host, std::unordered_map<std::string, std::vector<ModelSlot>> slots) {
  // The former table is replaced as a whole, so a model missing from the new one has no slots
  // afterwards.
  host.snapshot->borrow_mut()->model_slots = std::move(slots);
}

}  // namespace vexmora_script
