/*
 * Holds the front end's fixed list of WGSL builtin functions and answers lookups in it by name and
 * by position. A row's position is the number that Expr::builtin_fn stores, so the lookup by name,
 * the lookup by index and the exported list of names must agree on row order. They do because the
 * name map and the name list are both built by walking the same table from start to end. The
 * table, the map and the list are each built on first use and not changed afterwards, so
 * references and pointers into them stay good between calls.
 */
#include "builtins.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "name_hash.hpp"
#include "vx_wgsl/ast.hpp"

namespace vx_wgsl::detail {

namespace {

// One row per builtin: its name, the family that groups builtins of like signature, and two flags.
// The first flag is true on the rows that take implicit derivatives: the dpdx, dpdy and fwidth
// groups, textureSample, textureSampleBias and textureSampleCompare. Variants that get their level
// or gradients explicitly, such as textureSampleLevel and textureSampleGrad, have it false. The
// second flag is true on the three barrier rows. A row may be added anywhere, but rows after it
// then get new indices, so no index should be written as a constant elsewhere.
const std::vector<BuiltinFn>& table() {
  // A function-local static is initialized once, on the first call, even with several threads
  // calling, and does not depend on the initialization order of other source files.
  static const std::vector<BuiltinFn> t = {
      {"abs", Fam::Abs, false, false},
      {"acos", Fam::FloatUnary, false, false},
      {"acosh", Fam::FloatUnary, false, false},
      {"asin", Fam::FloatUnary, false, false},
      {"asinh", Fam::FloatUnary, false, false},
      {"atan", Fam::FloatUnary, false, false},
      {"atanh", Fam::FloatUnary, false, false},
      {"ceil", Fam::FloatUnary, false, false},
      {"cos", Fam::FloatUnary, false, false},
      {"cosh", Fam::FloatUnary, false, false},
      {"degrees", Fam::FloatUnary, false, false},
      {"exp", Fam::FloatUnary, false, false},
      {"exp2", Fam::FloatUnary, false, false},
      {"floor", Fam::FloatUnary, false, false},
      {"fract", Fam::FloatUnary, false, false},
      {"inverseSqrt", Fam::FloatUnary, false, false},
      {"log", Fam::FloatUnary, false, false},
      {"log2", Fam::FloatUnary, false, false},
      {"quantizeToF16", Fam::FloatUnary, false, false},
      {"radians", Fam::FloatUnary, false, false},
      {"round", Fam::FloatUnary, false, false},
      {"saturate", Fam::FloatUnary, false, false},
      {"sin", Fam::FloatUnary, false, false},
      {"sinh", Fam::FloatUnary, false, false},
      {"sqrt", Fam::FloatUnary, false, false},
      {"tan", Fam::FloatUnary, false, false},
      {"tanh", Fam::FloatUnary, false, false},
      {"trunc", Fam::FloatUnary, false, false},
      {"sign", Fam::Sign, false, false},
      {"countLeadingZeros", Fam::IntUnary, false, false},
      {"countOneBits", Fam::IntUnary, false, false},
      {"countTrailingZeros", Fam::IntUnary, false, false},
      {"firstLeadingBit", Fam::IntUnary, false, false},
      {"firstTrailingBit", Fam::IntUnary, false, false},
      {"reverseBits", Fam::IntUnary, false, false},
      {"min", Fam::MinMax, false, false},
      {"max", Fam::MinMax, false, false},
      {"atan2", Fam::FloatBinary, false, false},
      {"pow", Fam::FloatBinary, false, false},
      {"step", Fam::FloatBinary, false, false},
      {"clamp", Fam::Clamp, false, false},
      {"fma", Fam::FloatTernary, false, false},
      {"smoothstep", Fam::FloatTernary, false, false},
      {"mix", Fam::Mix, false, false},
      {"select", Fam::Select, false, false},
      {"all", Fam::AllAny, false, false},
      {"any", Fam::AllAny, false, false},
      {"dot", Fam::Dot, false, false},
      {"cross", Fam::Cross, false, false},
      {"length", Fam::Length, false, false},
      {"distance", Fam::Distance, false, false},
      {"normalize", Fam::Normalize, false, false},
      {"reflect", Fam::Reflect, false, false},
      {"refract", Fam::Refract, false, false},
      {"faceForward", Fam::FaceForward, false, false},
      {"determinant", Fam::Determinant, false, false},
      {"transpose", Fam::Transpose, false, false},
      {"dpdx", Fam::Derivative, true, false},
      {"dpdxCoarse", Fam::Derivative, true, false},
      {"dpdxFine", Fam::Derivative, true, false},
      {"dpdy", Fam::Derivative, true, false},
      {"dpdyCoarse", Fam::Derivative, true, false},
      {"dpdyFine", Fam::Derivative, true, false},
      {"fwidth", Fam::Derivative, true, false},
      {"fwidthCoarse", Fam::Derivative, true, false},
      {"fwidthFine", Fam::Derivative, true, false},
      {"pack4x8snorm", Fam::Pack4, false, false},
      {"pack4x8unorm", Fam::Pack4, false, false},
      {"unpack4x8snorm", Fam::Unpack4, false, false},
      {"unpack4x8unorm", Fam::Unpack4, false, false},
      {"pack2x16snorm", Fam::Pack2, false, false},
      {"pack2x16unorm", Fam::Pack2, false, false},
      {"pack2x16float", Fam::Pack2, false, false},
      {"unpack2x16snorm", Fam::Unpack2, false, false},
      {"unpack2x16unorm", Fam::Unpack2, false, false},
      {"unpack2x16float", Fam::Unpack2, false, false},
      {"extractBits", Fam::ExtractBits, false, false},
      {"insertBits", Fam::InsertBits, false, false},
      {"arrayLength", Fam::ArrayLength, false, false},
      {"workgroupBarrier", Fam::Barrier, false, true},
      {"storageBarrier", Fam::Barrier, false, true},
      {"textureBarrier", Fam::Barrier, false, true},
      {"textureSample", Fam::TexSample, true, false},
      {"textureSampleBias", Fam::TexSampleBias, true, false},
      {"textureSampleLevel", Fam::TexSampleLevel, false, false},
      {"textureSampleGrad", Fam::TexSampleGrad, false, false},
      {"textureSampleCompare", Fam::TexSampleCompare, true, false},
      {"textureSampleCompareLevel", Fam::TexSampleCompareLevel, false, false},
      {"textureSampleBaseClampToEdge", Fam::TexSampleBaseClampToEdge, false, false},
      {"textureLoad", Fam::TexLoad, false, false},
      {"textureDimensions", Fam::TexDimensions, false, false},
      {"textureNumLevels", Fam::TexNumLevels, false, false},
      {"textureNumLayers", Fam::TexNumLayers, false, false},
      {"textureNumSamples", Fam::TexNumSamples, false, false},
      {"textureGather", Fam::TexGather, false, false},
      {"textureGatherCompare", Fam::TexGatherCompare, false, false},
      {"textureStore", Fam::TexStore, false, false},
  };
  return t;
}

}  // namespace

// Returns the row for an exact, case-sensitive name, or null when there is none, in which case
// *index is left as it was. For "acos" the map gives 1, so *index becomes 1 and the result points
// at the second row.
const BuiltinFn* find_builtin(std::string_view name, int* index) {
  static const std::unordered_map<std::string_view, int, NameHash> by_name = [] {
    std::unordered_map<std::string_view, int, NameHash> m;
    // The keys are views, so the map relies on the names in the table outliving it. emplace keeps
    // an existing entry: if a name were listed twice, lookups would find the first row.
    for (size_t i = 0; i < table().size(); ++i) m.emplace(table()[i].name, int(i));
    return m;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return nullptr;
  // Callers that need just the row may pass null for index.
  if (index) *index = it->second;
  return &table()[size_t(it->second)];
}

// The index must be one that find_builtin gave. There is no range check, and the -1 that
// Expr::builtin_fn starts with would turn into a huge size_t.
const BuiltinFn& builtin_at(int index) { return table()[size_t(index)]; }

}  // namespace vx_wgsl::detail

namespace vx_wgsl {

const std::vector<std::string_view>& builtin_function_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    // Pushed in row order, so element i names the same builtin as builtin_at(i): element 0 is
    // "abs" and element 1 is "acos".
    for (const auto& b : detail::table()) v.push_back(b.name);
    return v;
  }();
  return names;
}

}  // namespace vx_wgsl
