/*
 * Pins the op catalogue to exact values: its row count, the position of chosen rows, how names
 * resolve, and the parameters, defaults and stages that selected rows carry. Ops and vector
 * constructors are two tables with a lookup function each, and the tests hold them apart. Rows are
 * compared by address, so the lookups must hand out pointers into the tables themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "vexmora_shader/ir.hpp"

namespace vexmora_shader {
namespace {

TEST(Catalogue, HoldsTheOpsInTableOrderWithConstructorsApart) {
  auto ops = op_catalogue();
  // Asserted rather than expected, because the fixed indices below, up to 65, would read out of
  // range in a shorter table.
  ASSERT_EQ(ops.size(), 75u);
  EXPECT_EQ(ops.front().name, "abs");
  EXPECT_EQ(ops[10].name, "atan2");
  EXPECT_EQ(ops[24].name, "mix");
  EXPECT_EQ(ops[25].name, "lerp");
  EXPECT_EQ(ops[41].name, "fbm");
  EXPECT_EQ(ops[50].name, "palette");
  EXPECT_EQ(ops[65].name, "litSurface");
  EXPECT_EQ(ops.back().name, "screenTexel");
  std::set<std::string_view> names;
  for (const OpDef& d : ops) {
    EXPECT_TRUE(names.insert(d.name).second) << d.name;
    // Address equality also rules out two rows sharing a name, since a lookup by that name could
    // return just one of them.
    EXPECT_EQ(vxsl_find_op(d.name), &d);
    EXPECT_FALSE(d.description.empty()) << d.name;
    // Holds in both directions: a Custom row must have no WGSL name, and a row with another
    // emission must have one.
    EXPECT_EQ(d.wgsl_name.empty(), d.emission == Emission::Custom) << d.name;
  }
  auto ctors = vector_constructors();
  ASSERT_EQ(ctors.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Position, name and enum value move together: i = 0 gives vec2 and rule value 1, i = 2 gives
    // vec4 and rule value 3. Reordering ResultRule breaks the cast.
    EXPECT_EQ(ctors[i].name, "vec" + std::to_string(i + 2));
    EXPECT_EQ(ctors[i].result, static_cast<ResultRule>(i + 1));
    EXPECT_TRUE(ctors[i].params().empty());
    EXPECT_EQ(ctors[i].emission, Emission::Custom);
    EXPECT_EQ(ctors[i].stage_list().size(), 5u);
    EXPECT_EQ(vxsl_find_op(ctors[i].name), nullptr);
    EXPECT_EQ(vxsl_find_vector_constructor(ctors[i].name), &ctors[i]);
  }
  EXPECT_EQ(ctors[2].description, "Build a vec4 from components.");
}

TEST(Catalogue, LookupIsExact) {
  EXPECT_NE(vxsl_find_op("abs"), nullptr);
  EXPECT_EQ(vxsl_find_op("Abs"), nullptr);
  EXPECT_EQ(vxsl_find_op("ab"), nullptr);
  EXPECT_EQ(vxsl_find_op(""), nullptr);
  EXPECT_EQ(vxsl_find_vector_constructor("Vec2"), nullptr);
}

TEST(Catalogue, RowsCarryTheirData) {
  const OpDef* mix = vxsl_find_op("mix");
  const OpDef* lerp = vxsl_find_op("lerp");
  ASSERT_TRUE(mix && lerp);
  EXPECT_NE(mix, lerp);
  EXPECT_EQ(mix->wgsl_name, "mix");
  EXPECT_EQ(lerp->wgsl_name, "mix");
  EXPECT_EQ(vxsl_find_op("opUnion")->wgsl_name, "min");
  EXPECT_EQ(vxsl_find_op("opIntersect")->wgsl_name, "max");

  const OpDef* fbm = vxsl_find_op("fbm");
  ASSERT_EQ(fbm->params().size(), 4u);
  EXPECT_EQ(fbm->params()[0].kind, ParamKind::V);
  // An empty optional marks an argument the caller must supply; the other three fall back to 4, 2
  // and 0.5.
  EXPECT_FALSE(fbm->params()[0].default_value);
  EXPECT_EQ(fbm->params()[1].default_value, 4.0);
  EXPECT_EQ(fbm->params()[2].default_value, 2.0);
  EXPECT_EQ(fbm->params()[3].default_value, 0.5);
  EXPECT_EQ(fbm->emission, Emission::Helper);
  EXPECT_EQ(fbm->category, "noise");

  const OpDef* dot = vxsl_find_op("dot");
  EXPECT_EQ(dot->result, ResultRule::Float);
  EXPECT_EQ(dot->params()[0].kind, ParamKind::T);
  EXPECT_EQ(vxsl_find_op("cross")->params()[1].kind, ParamKind::Vec3);
  EXPECT_EQ(vxsl_find_op("refract")->result, ResultRule::V);
  EXPECT_TRUE(vxsl_find_op("screenTexel")->params().empty());
  EXPECT_EQ(vxsl_find_op("remap")->params().size(), 5u);

  const OpDef* sample = vxsl_find_op("sample");
  EXPECT_EQ(sample->stage_list(), std::vector<ShaderStage>{ShaderStage::Fragment});
  EXPECT_EQ(sample->params()[0].kind, ParamKind::Slot);
  EXPECT_EQ(vxsl_find_op("palette")->params()[1].kind, ParamKind::String);
  EXPECT_EQ(vxsl_find_op("luminance")->stage_list(),
            (std::vector<ShaderStage>{ShaderStage::Fragment, ShaderStage::Sky, ShaderStage::Ui, ShaderStage::Post}));
  EXPECT_EQ(vxsl_find_op("backdrop")->stage_list(), std::vector<ShaderStage>{ShaderStage::Ui});
  EXPECT_EQ(vxsl_find_op("abs")->description, "Absolute value.");
}

TEST(Catalogue, OnlyTheScreenAndImageReadsAndTheLitNormalMayBeLeftOut) {
  // A NaN default marks an argument that may be omitted without a usable number taking its place.
  // It has to be found with isnan, since NaN compares unequal even to itself.
  std::set<std::string> nan_params;
  for (const OpDef& d : op_catalogue())
    for (const OpParam& p : d.params())
      if (p.default_value && std::isnan(*p.default_value))
        nan_params.insert(std::string(d.name) + "." + std::string(p.name));
  EXPECT_EQ(nan_params, (std::set<std::string>{"baseTexture.uv", "backdrop.uv", "sceneColor.uv", "sceneDepth.uv",
                                               "sceneNormal.uv", "litSurface.normal"}));
}

}  // namespace
}  // namespace vexmora_shader
