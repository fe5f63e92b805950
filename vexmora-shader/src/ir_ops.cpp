// The op catalogue: every operation a shader may call, in table order.
#include <algorithm>
#include <limits>

#include "name_hash.hpp"
#include "vexmora_shader/ir.hpp"

namespace vexmora_shader {
namespace {

// Builds the fixed table of operations that shaders can call and answers lookups into it. Small
// constexpr builders turn each row's name, parameters, stage mask, result rule and WGSL target
// into an OpDef, and the rows live in two constant arrays, one for ordinary ops and one for the
// vector constructors. Callers either walk an array through a span or ask for one row by name, ops
// through a hash index built on first use and constructors through arithmetic on the last
// character. Every pointer and span handed out refers to those arrays, so nothing is copied or
// freed and pointers can be kept.
constexpr double kOmitted = std::numeric_limits<double>::quiet_NaN();

// Bit positions must match the numeric order of ShaderStage, because stage_list() casts a bit's
// position straight to that enum. stage_name() spells the same order: fragment, sdf, sky, ui,
// post. Moving a bit here without the enum would silently give ops to the wrong stage.
constexpr uint8_t kFrag = 1u << 0, kSdf = 1u << 1, kSky = 1u << 2, kUi = 1u << 3, kPost = 1u << 4;
// All five bits, 31. A stage added to the enum also needs a bit here and a higher bound in the
// loop of stage_list().
constexpr uint8_t kAll = kFrag | kSdf | kSky | kUi | kPost;
// Everything except sdf: 1 + 4 + 8 + 16 = 29.
constexpr uint8_t kColorStages = kFrag | kSky | kUi | kPost;
// Fragment and sdf, 1 + 2 = 3, so distance functions can be used in a surface shader as well as in
// a shape.
constexpr uint8_t kShapeStages = kFrag | kSdf;

using K = ParamKind;
using R = ResultRule;
using E = Emission;

// A required parameter: the empty optional means there is no value to fall back on. This differs
// from a default of 0, which is a real value, as in the rounding of `box`.
constexpr OpParam p(std::string_view name, ParamKind kind) { return {name, kind, std::nullopt}; }
// An optional parameter with a number to use in its place. In the table these come after the
// required ones, so a positional call can leave them off the end: `fbm` needs only p and falls
// back to 4, 2 and 0.5.
constexpr OpParam p(std::string_view name, ParamKind kind, double def) { return {name, kind, def}; }
// A parameter that may be left out but has no number to stand in for it, such as the uv of
// `sceneColor`, whose fallback is this pixel. The optional is engaged and holds NaN, so checking
// only that a default exists is not enough to tell it from a numeric one. NaN compares unequal
// even to itself, so the marker has to be detected with an isnan style test, never with ==.
constexpr OpParam omitted(std::string_view name, ParamKind kind) { return {name, kind, kOmitted}; }

// Fills one table row. The WGSL name comes after the result rule and may differ from the shader's
// name: `lerp` is written out as `mix`, `opUnion` as `min`. Rows with E::Custom pass an empty WGSL
// name, since no single function name describes their output, while Direct and Helper rows all
// carry one.
constexpr OpDef op(std::string_view name, std::initializer_list<OpParam> params, uint8_t stages, ResultRule result,
                   std::string_view wgsl, Emission emission, std::string_view category, std::string_view description) {
  // Value-initialised so that the parameter slots past the end of a short list hold defaults
  // rather than leftover bytes.
  OpDef d{};
  d.name = name;
  d.wgsl_name = wgsl;
  d.emission = emission;
  // Copies the list into storage inside the OpDef, because the array behind an initializer_list
  // dies with the call. The storage must have room for the longest list in the table, currently
  // the five parameters of `remap`; check its size before adding a longer one.
  for (const OpParam& q : params) d.param_storage[d.param_count++] = q;
  d.stages = stages;
  d.result = result;
  d.category = category;
  d.description = description;
  return d;
}

// Most maths ops: one or more T parameters, a T result, a direct WGSL call.
constexpr OpDef math_t(std::string_view name, std::initializer_list<OpParam> params, std::string_view description) {
  // The name is passed twice, as the shader's and as WGSL's, so this suits only ops that WGSL
  // spells identically and whose result has the type of T. `mod` needs a helper, `lerp` another
  // name and `dot` a Float result, so those rows call op() directly.
  return op(name, params, kAll, R::T, name, E::Direct, "math", description);
}

// The size must equal the number of rows. Too many rows fail to compile, but too few compile and
// leave trailing entries with empty names, which the name index cannot hold because a size of 0
// marks its free slots. Names must be unique, and each one is reserved: the parser refuses a
// uniform, texture or let that takes it, so adding an op can make an existing shader stop parsing.
// Helper rows all take a T or V parameter, whereas the Direct rows that call a vxsl_ function have
// fixed parameter types.
const std::array<OpDef, 75> kOps{{
    math_t("abs", {p("x", K::T)}, "Absolute value."),
    math_t("sign", {p("x", K::T)}, "-1, 0 or 1 per component."),
    math_t("floor", {p("x", K::T)}, "Round down."),
    math_t("ceil", {p("x", K::T)}, "Round up."),
    math_t("round", {p("x", K::T)}, "Round to nearest."),
    math_t("fract", {p("x", K::T)}, "Fractional part (x - floor(x))."),
    math_t("sqrt", {p("x", K::T)}, "Square root."),
    math_t("sin", {p("x", K::T)}, "Sine (radians)."),
    math_t("cos", {p("x", K::T)}, "Cosine (radians)."),
    math_t("tan", {p("x", K::T)}, "Tangent (radians)."),
    math_t("atan2", {p("y", K::T), p("x", K::T)}, "Angle of the vector (x, y), in radians, over the full circle (-π..π)."),
    math_t("atan", {p("x", K::T)}, "Arc tangent (radians). Half the circle only — for a full sweep use atan2."),
    math_t("asin", {p("x", K::T)}, "Arc sine (radians). x outside [-1, 1] is undefined."),
    math_t("acos", {p("x", K::T)}, "Arc cosine (radians). x outside [-1, 1] is undefined."),
    math_t("exp", {p("x", K::T)}, "e^x."),
    math_t("log", {p("x", K::T)}, "Natural log."),
    math_t("exp2", {p("x", K::T)}, "2^x."),
    math_t("log2", {p("x", K::T)}, "Base-2 log."),
    op("mod", {p("x", K::T), p("y", K::T)}, kAll, R::T, "vxsl_mod", E::Helper, "math",
       "x wrapped into [0, y). Like fract but at any period, and correct for negative x."),
    math_t("pow", {p("x", K::T), p("y", K::T)}, "x^y."),
    math_t("min", {p("a", K::T), p("b", K::T)}, "Per-component minimum."),
    math_t("max", {p("a", K::T), p("b", K::T)}, "Per-component maximum."),
    math_t("clamp", {p("x", K::T), p("lo", K::T), p("hi", K::T)}, "Constrain x to [lo, hi]."),
    math_t("saturate", {p("x", K::T)}, "Clamp to [0, 1]."),
    math_t("mix", {p("a", K::T), p("b", K::T), p("t", K::T)}, "Linear blend: a + (b-a)·t."),
    op("lerp", {p("a", K::T), p("b", K::T), p("t", K::T)}, kAll, R::T, "mix", E::Direct, "math",
       "Linear blend: a + (b-a)·t. Same as mix, under the other engines' name."),
    math_t("step", {p("edge", K::T), p("x", K::T)}, "0 below edge, 1 at/above."),
    math_t("smoothstep", {p("lo", K::T), p("hi", K::T), p("x", K::T)}, "Smooth 0→1 ramp between lo and hi."),
    op("inverseLerp", {p("a", K::T), p("b", K::T), p("value", K::T)}, kAll, R::T, "vxsl_inv_lerp", E::Helper, "math",
       "The t for which mix(a, b, t) == value — the inverse of lerp/mix."),
    op("remap", {p("value", K::T), p("inMin", K::T), p("inMax", K::T), p("outMin", K::T), p("outMax", K::T)}, kAll, R::T,
       "vxsl_remap", E::Helper, "math",
       "Linearly rescale value from [inMin, inMax] into [outMin, outMax] (no clamping)."),
    op("dot", {p("a", K::T), p("b", K::T)}, kAll, R::Float, "dot", E::Direct, "math", "Dot product."),
    op("cross", {p("a", K::Vec3), p("b", K::Vec3)}, kAll, R::Vec3, "cross", E::Direct, "math", "Cross product."),
    math_t("normalize", {p("v", K::T)}, "Unit-length vector."),
    op("length", {p("v", K::T)}, kAll, R::Float, "length", E::Direct, "math", "Vector length."),
    op("distance", {p("a", K::T), p("b", K::T)}, kAll, R::Float, "distance", E::Direct, "math",
       "Distance between points."),
    math_t("reflect", {p("i", K::T), p("n", K::T)}, "Reflect i around normal n."),
    op("refract", {p("i", K::V), p("n", K::V), p("eta", K::Float)}, kAll, R::V, "refract", E::Direct, "math",
       "Bend i through a surface of normal n with index-of-refraction ratio eta (e.g. 1.0/1.33 entering water). "
       "Zero vector past the critical angle (total internal reflection)."),
    op("rotate2D", {p("p", K::Vec2), p("radians", K::Float)}, kAll, R::Vec2, "vxsl_rotate2d", E::Direct, "math",
       "Rotate a 2D point/vector by an angle (radians, counter-clockwise)."),
    op("valueNoise", {p("p", K::V)}, kAll, R::Float, "vxsl_vnoise", E::Helper, "noise", "Smooth value noise in [0, 1]."),
    op("noise", {p("p", K::V)}, kAll, R::Float, "vxsl_gnoise", E::Helper, "noise",
       "Gradient noise in [-1, 1] (simplex-style look)."),
    op("worley", {p("p", K::V)}, kAll, R::Float, "vxsl_worley", E::Helper, "noise",
       "Cellular noise: distance to the nearest feature point."),
    op("fbm", {p("p", K::V), p("octaves", K::Float, 4), p("lacunarity", K::Float, 2), p("gain", K::Float, 0.5)}, kAll,
       R::Float, "vxsl_fbm", E::Helper, "noise", "Fractal noise: layered octaves of gradient noise, in ≈[-1, 1]."),
    op("domainWarp", {p("p", K::V), p("scale", K::Float, 1), p("time", K::Float, 0), p("strength", K::Float, 1)}, kAll,
       R::V, "vxsl_warp", E::Helper, "noise", "Melt space: offset p by drifting noise (feed the result to other nodes)."),
    op("luminance", {p("c", K::Vec3)}, kColorStages, R::Float, "vxsl_luma", E::Direct, "color",
       "Perceptual brightness of a color."),
    op("toHsv", {p("c", K::Vec3)}, kColorStages, R::Vec3, "vxsl_to_hsv", E::Direct, "color", "RGB → hue/saturation/value."),
    op("fromHsv", {p("c", K::Vec3)}, kColorStages, R::Vec3, "vxsl_from_hsv", E::Direct, "color",
       "Hue/saturation/value → RGB."),
    op("hueShift", {p("c", K::Vec3), p("shift", K::Float)}, kColorStages, R::Vec3, "vxsl_hue_shift", E::Direct, "color",
       "Rotate a color's hue (1.0 = a full cycle)."),
    op("posterize", {p("c", K::Vec3), p("steps", K::Float, 6)}, kColorStages, R::Vec3, "vxsl_posterize", E::Direct, "color",
       "Quantize to N bands — the retro look."),
    op("gamma", {p("c", K::Vec3), p("g", K::Float)}, kColorStages, R::Vec3, "vxsl_gamma", E::Direct, "color",
       "Gamma curve (g > 1 darkens mids)."),
    op("contrast", {p("c", K::Vec3), p("amount", K::Float)}, kColorStages, R::Vec3, "vxsl_contrast", E::Direct, "color",
       "Push colors away from mid grey (1 = unchanged)."),
    op("palette", {p("t", K::Float), p("name", K::String)}, kColorStages, R::Vec3, "", E::Custom, "color",
       "A looping color ramp: \"sunset\", \"bruise\", \"neon\", \"ocean\", \"ember\", \"mono\"."),
    op("sample", {p("tex", K::Slot), p("uv", K::Vec2)}, kFrag, R::Vec4, "", E::Custom, "texture",
       "Sample a declared texture slot (honors the slot's tiling block from the material)."),
    op("sampleTriplanar", {p("tex", K::Slot), p("p", K::Vec3), p("n", K::Vec3)}, kFrag, R::Vec4, "", E::Custom, "texture",
       "Project a slot's texture from three axes, blended by the normal — clean tiling with no UVs (scale/blend come "
       "from the slot's tiling block)."),
    op("baseTexture", {omitted("uv", K::Vec2)}, kFrag | kUi, R::Vec4, "", E::Custom, "texture",
       "In a material: the node's own base-color texture through its tiling. In a UI shader: the element's own image "
       "(pass a uv, or omit for the element's 0..1 rect UV)."),
    op("backdrop", {omitted("uv", K::Vec2)}, kUi, R::Vec4, "", E::Custom, "texture",
       "UI only: the (blurred) scene BEHIND this UI layer — frosted glass / refraction. Sample at `uv` (0..1 across the "
       "screen for this element's pixel) or omit for this pixel's screen position; offset the uv to refract."),
    op("sphere", {p("p", K::Vec3), p("radius", K::Float, 1)}, kShapeStages, R::Float, "vxsl_sd_sphere", E::Direct, "sdf",
       "Distance to a sphere at the origin."),
    op("box", {p("p", K::Vec3), p("size", K::Vec3), p("rounding", K::Float, 0)}, kShapeStages, R::Float, "vxsl_sd_box",
       E::Direct, "sdf", "Distance to a box (half-extents `size`), optionally rounded."),
    op("torus", {p("p", K::Vec3), p("major", K::Float, 1), p("minor", K::Float, 0.25)}, kShapeStages, R::Float,
       "vxsl_sd_torus", E::Direct, "sdf", "Distance to a torus in the XZ plane."),
    op("plane", {p("p", K::Vec3), p("normal", K::Vec3), p("offset", K::Float, 0)}, kShapeStages, R::Float,
       "vxsl_sd_plane", E::Direct, "sdf", "Distance to an infinite plane."),
    op("opUnion", {p("a", K::Float), p("b", K::Float)}, kShapeStages, R::Float, "min", E::Direct, "sdf",
       "Merge two shapes (hard edge)."),
    op("opSubtract", {p("a", K::Float), p("b", K::Float)}, kShapeStages, R::Float, "vxsl_op_sub", E::Direct, "sdf",
       "Carve b out of a."),
    op("opIntersect", {p("a", K::Float), p("b", K::Float)}, kShapeStages, R::Float, "max", E::Direct, "sdf",
       "Keep only the overlap of two shapes."),
    op("smoothMin", {p("a", K::Float), p("b", K::Float), p("k", K::Float, 0.3)}, kShapeStages, R::Float, "vxsl_smin",
       E::Direct, "sdf", "Merge two shapes with a soft organic blend of width k."),
    op("repeat", {p("p", K::Vec3), p("cell", K::Vec3)}, kShapeStages, R::Vec3, "vxsl_op_repeat", E::Direct, "sdf",
       "Tile space: repeats whatever shape reads the result every `cell` units."),
    op("twist", {p("p", K::Vec3), p("amount", K::Float)}, kShapeStages, R::Vec3, "vxsl_op_twist", E::Direct, "sdf",
       "Twist space around the Y axis (radians per unit height)."),
    op("litSurface", {p("albedo", K::Vec3), omitted("normal", K::Vec3)}, kFrag, R::Vec3, "", E::Custom, "engine",
       "The engine's full lighting on your albedo: sun + shadows + AO + point lights + specular/rim from the node's "
       "Material. Give a normal (same space as `normal`) to light a bent one — waves, bumps, detail; omit it for the "
       "mesh's own."),
    op("sunShadow", {p("p", K::Vec3), p("n", K::Vec3)}, kFrag, R::Vec3, "", E::Custom, "engine",
       "The scene's marched sun-shadow factor at a point (1 = fully lit)."),
    op("sdfAo", {p("p", K::Vec3), p("n", K::Vec3)}, kFrag, R::Float, "vxsl_ao", E::Direct, "engine",
       "True SDF ambient occlusion at a point (1 = open sky)."),
    op("applyFog", {p("c", K::Vec3), p("p", K::Vec3)}, kFrag, R::Vec3, "", E::Custom, "engine",
       "The scene's distance fog applied to a color."),
    op("fieldDistance", {p("p", K::Vec3)}, kFrag, R::Float, "map_d", E::Direct, "engine",
       "Distance from a point to the scene's SDF field (terrain + blobs) — glow near walls, darken in crevices…"),
    op("surfaceGap", {p("p", K::Vec3)}, kFrag, R::Float, "vxsl_surface_gap", E::Direct, "engine",
       "How much room there is between this surface and the SOLID one drawn behind it, in world units. Unlike "
       "fieldDistance this sees ordinary MESH geometry, so it is what edge foam, soft particles and contact glow are "
       "made of. Huge where nothing is behind (the sky)."),
    op("sceneColor", {omitted("uv", K::Vec2)}, kPost, R::Vec4, "", E::Custom, "screen",
       "The frame so far, in real light (a bright light really is brighter than 1). Omit uv for this pixel."),
    op("sceneDepth", {omitted("uv", K::Vec2)}, kPost, R::Float, "", E::Custom, "screen",
       "How far the camera is from what it sees, in world units. Sky reads a very large number, so a silhouette is an "
       "edge."),
    op("sceneNormal", {omitted("uv", K::Vec2)}, kPost, R::Vec3, "", E::Custom, "screen",
       "Which way the surface faces, in view space (+z toward the camera) — worked out from depth, so every kind of "
       "geometry has one."),
    op("screenTexel", {}, kPost, R::Vec2, "vxsl_post_texel", E::Direct, "screen",
       "The size of one pixel in uv. Step by this to reach a neighbour — and it follows the retro resolution, so an "
       "effect stays one pixel wide."),
}};

// The order is load-bearing: vxsl_find_vector_constructor() indexes this array by the digit in the
// name. The parameter lists are empty because the components can be split among arguments in
// several ways, so an empty list here does not mean a call without arguments. These names are
// absent from kOps; the parser keeps them free by refusing any new name that starts with `vec`.
const std::array<OpDef, 3> kConstructors{{
    op("vec2", {}, kAll, R::Vec2, "", E::Custom, "math", "Build a vec2 from components."),
    op("vec3", {}, kAll, R::Vec3, "", E::Custom, "math", "Build a vec3 from components."),
    op("vec4", {}, kAll, R::Vec4, "", E::Custom, "math", "Build a vec4 from components."),
}};

}  // namespace

// Unpacks the mask into enum values, lowest bit first. For `baseTexture` the mask is kFrag | kUi =
// 1 + 8 = 9, so s = 0 and s = 3 match and the result is fragment, then ui.
std::vector<ShaderStage> OpDef::stage_list() const {
  std::vector<ShaderStage> out;
  for (int s = 0; s < 5; ++s)
    if ((stages >> s) & 1u) out.push_back(static_cast<ShaderStage>(s));
  return out;
}

// A view of the static table in row order. The parser's reserved_names() walks it to reserve every
// op name, recording row numbers as it goes.
std::span<const OpDef> op_catalogue() { return kOps; }
// Kept apart from the catalogue, so code that lists everything callable has to read both spans.
std::span<const OpDef> vector_constructors() { return kConstructors; }

// Returns the row for an op, or null for an unknown name, including `vec2` to `vec4`, which have
// their own lookup. The index is a function-local static, so the first call builds it once, even
// with several threads, and later calls only read it.
const OpDef* vxsl_find_op(std::string_view name) {
  // Names are unique, so an index by name finds what a scan in table order would.
  static const detail::NameIndex<const OpDef*> index = [] {
    // The capacity must be a power of two, since the index masks hashes with capacity - 1. It
    // grows once more than half full, so 256 slots take 128 names without a rehash, and the 75 ops
    // fit well within that.
    detail::NameIndex<const OpDef*> m(256);
    // The loop variable has to be a reference: the index stores its address, which must be that of
    // the row in kOps and not of a temporary copy. The keys are views too, and stay valid because
    // the names are string literals.
    for (const OpDef& d : kOps) m.emplace(d.name, &d);
    return m;
  }();
  // An empty name can never be a key, so it is answered before any hashing.
  if (name.empty()) return nullptr;
  const OpDef* const* found = index.find(name);
  // find() returns a pointer to the stored value, which is itself a pointer, hence the extra
  // dereference once it is known to be non-null.
  return found ? *found : nullptr;
}

// The length is tested first, which makes the four character reads valid for any input. `vec` and
// `vec22` fail on length, `vec5` on its digit.
const OpDef* vxsl_find_vector_constructor(std::string_view name) {
  // `vec2`, `vec3`, `vec4` in table order.
  if (name.size() != 4 || name[0] != 'v' || name[1] != 'e' || name[2] != 'c' || name[3] < '2' || name[3] > '4')
    return nullptr;
  // `vec2` gives 0 and `vec4` gives 2; for `vec3`, '3' - '2' = 1 picks the second row. The range
  // check above keeps the index within the three rows.
  return &kConstructors[static_cast<size_t>(name[3] - '2')];
}

}  // namespace vexmora_shader
