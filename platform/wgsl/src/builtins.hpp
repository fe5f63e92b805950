// The builtin function table.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx_wgsl::detail {

// Builtin names map to families whose members share one argument and result rule, which the
// checker switches on. The enumerator order matters, because Checker::builtin compares against
// Derivative to reject it and later families where no function is current.
enum class Fam : uint8_t {
  FloatUnary, Abs, Sign, IntUnary, MinMax, FloatBinary, Clamp, FloatTernary, Mix, Select, AllAny,
  Dot, Cross, Length, Distance, Normalize, Reflect, Refract, FaceForward, Determinant, Transpose,
  Derivative, Pack4, Unpack4, Pack2, Unpack2, ExtractBits, InsertBits, ArrayLength, Barrier,
  TexSample, TexSampleBias, TexSampleLevel, TexSampleGrad, TexSampleCompare, TexSampleCompareLevel,
  TexLoad, TexDimensions, TexNumLevels, TexNumLayers, TexNumSamples, TexGather, TexGatherCompare, TexStore,
  TexSampleBaseClampToEdge,
};

struct BuiltinFn {
  std::string_view name;
  Fam fam;
  bool fragment_only;  // needs implicit derivatives or is otherwise fragment-only
  bool compute_only;
};

// A caller that needs no index passes null, as Checker::run does.
const BuiltinFn* find_builtin(std::string_view name, int* index);
const BuiltinFn& builtin_at(int index);

}  // namespace vx_wgsl::detail
