#include "vexmora_core/layers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"

using namespace vexmora_core::layers;
using Names = std::vector<std::string>;

namespace {
constexpr std::uint32_t kAll = 0xFFFFFFFFu;
}

TEST(Layers, EmptyConfigurationGivesDefaultAlone) {
  const LayerTable t = normalize_layers({}, {});
  EXPECT_EQ(t.names, Names{"Default"});
  for (std::uint32_t row : t.collides) EXPECT_EQ(row, kAll);
  EXPECT_EQ(default_layer_table(), t);
}

TEST(Layers, NamesAreCleanedDeduplicatedAndDefaultFirst) {
  struct Case {
    Names input;
    Names expected;
  };
  const Case cases[] = {
      // Blank dropped, Default moved to the front, second Walls dropped, case kept.
      {{"  ", "Walls", "Default", "walls", "Walls"}, {"Default", "Walls", "walls"}},
      // Surrounding white space is kept and makes a different name; blank in
      // Unicode terms (no-break space, ideographic space) is dropped.
      {{" Walls", "Walls", "\u00a0\u3000", "\t"}, {"Default", " Walls", "Walls"}},
      // A second Default in the input goes with the duplicates.
      {{"Default", "A", "Default"}, {"Default", "A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_layers(c.input, {}).names, c.expected);
}

TEST(Layers, CutToThirtyTwoNames) {
  Names many;
  for (int i = 0; i < 40; ++i) many.push_back("L" + std::to_string(i));
  const LayerTable t = normalize_layers(many, {});
  ASSERT_EQ(t.names.size(), 32u);
  EXPECT_EQ(t.names[0], "Default");
  EXPECT_EQ(t.names[1], "L0");
  EXPECT_EQ(t.names[31], "L30");
  // A pair naming a layer cut by the limit changes nothing.
  const std::vector<NoCollidePair> pairs{{"L0", "L35"}};
  EXPECT_EQ(normalize_layers(many, pairs).collides, t.collides);
}

TEST(Layers, NoCollidePairsClearSymmetricBits) {
  const Names names{"Walls", "Ghost", "Water"};
  const std::vector<NoCollidePair> pairs{{"Walls", "Ghost"}, {"Default", "Default"}, {"Walls", "Nowhere"}};
  const LayerTable t = normalize_layers(names, pairs);
  // Default 0, Walls 1, Ghost 2, Water 3.
  EXPECT_EQ(t.collides[0], kAll & ~1u);
  EXPECT_EQ(t.collides[1], kAll & ~(1u << 2));
  EXPECT_EQ(t.collides[2], kAll & ~(1u << 1));
  EXPECT_EQ(t.collides[3], kAll);
  EXPECT_EQ(t.collides[31], kAll);
}

TEST(Layers, EntityLayerIndexFallsBackToDefault) {
  const LayerTable t = normalize_layers({"  ", "Walls", "Default", "walls", "Walls"}, {});
  EXPECT_EQ(layer_index_of(t.names, "walls"), 2);
  EXPECT_EQ(layer_index_of(t.names, " walls"), std::nullopt);

  vexmora_core::ecs::World w;
  EXPECT_EQ(layer_index(t.names, w, 0), 0);  // no Layer column at all
  const auto walls = w.spawn(), water = w.spawn(), plain = w.spawn();
  w.insert(walls, vexmora_core::matter::Layer{"walls"});
  w.insert(water, vexmora_core::matter::Layer{"Water"});
  EXPECT_EQ(layer_index(t.names, w, walls.index), 2);
  EXPECT_EQ(layer_index(t.names, w, water.index), 0);
  EXPECT_EQ(layer_index(t.names, w, plain.index), 0);
}
