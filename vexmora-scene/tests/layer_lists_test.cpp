/*
 * Checks how the layer lists of a project config become usable tables: sorting layers turn into a
 * cleaned name list that is then searched by name, and collision layers into names with one bit
 * mask each. In both lists Default comes first even when the config does not name it.
 */
#include "vexmora_scene/layer_lists.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vexmora_scene;

TEST(SortingLayers, NamesAreCleaned) {
  ProjectConfigDoc config;
  EXPECT_EQ(sorting_layer_names(config), (std::vector<std::string>{"Default"}));
  // Blank names go, including one made of a no-break space and a tab; repeats keep their first
  // place, and default differs from Default by case.
  config.sorting_layers = {"Back", " ", "Default", "Front", "Back", "", "\u00a0\t", "default"};
  EXPECT_EQ(sorting_layer_names(config), (std::vector<std::string>{"Default", "Back", "Front", "default"}));
}

TEST(SortingLayers, IndexByName) {
  ProjectConfigDoc config;
  config.sorting_layers = {"Back", " ", "Default", "Front", "Back"};
  struct Case {
    const char* name;
    std::uint32_t index;
  };
  // Blank means Default, index 0. An unmatched name gives 3, the list's size, so it must not be
  // used as a subscript unchecked.
  const Case cases[] = {{"Front", 2}, {"", 0}, {"  ", 0}, {"Default", 0}, {"Back", 1},
                        {"front", 3}, {" Front", 3}, {"Missing", 3}};
  const std::vector<std::string> names = sorting_layer_names(config);
  for (const auto& c : cases) EXPECT_EQ(sorting_layer_index(names, c.name), c.index) << '"' << c.name << '"';
}

TEST(ProjectLayers, BuildsTheLayerTable) {
  ProjectConfigDoc config;
  config.layers = {"Walls", " ", "Players"};
  config.no_collide = {{"Walls", "Players"}};
  const auto table = project_layers(config);
  EXPECT_EQ(table.names, (std::vector<std::string>{"Default", "Walls", "Players"}));
  EXPECT_EQ(table, vexmora_core::layers::normalize_layers({"Walls", "Players"}, config.no_collide));
  // Bit 2 of mask 1 is Walls against Players, cleared by no_collide; bit 1, Walls against itself,
  // stays set.
  EXPECT_EQ(table.collides[1] & (1u << 2), 0u);
  EXPECT_NE(table.collides[1] & (1u << 1), 0u);
}

}  // namespace
