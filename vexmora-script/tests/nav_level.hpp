#pragma once
// The walking level of the navigation tests: one area over x, z in
// [-10, 10] at height 0 (cell 0.5, 40 x 40 cells, anchor at the origin),
// baked for agents of radius 0.5 and height 2.
#include <string>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_script_test {

inline vexmora_nav::NavMesh flat_nav_level(std::vector<vexmora_nav::NavAreaType> areas = {
                                               {"walkable", 1.0f}}) {
  vexmora_nav::NavMesh m;
  vexmora_nav::NavPoly p;
  p.x = 0;
  p.z = 0;
  p.width = 40;
  p.depth = 40;
  p.region = 0;
  p.area = 0;
  p.min_x = -10.0f;
  p.min_z = -10.0f;
  p.max_x = 10.0f;
  p.max_z = 10.0f;
  p.center = {0.0f, 0.0f, 0.0f};
  m.polys = {p};
  m.portals = {{}};
  m.origin = {-10.0f, 0.0f, -10.0f};
  m.cell_size = 0.5f;
  m.anchor = {0.0, 0.0, 0.0};
  m.settings.agent_radius = 0.5f;
  m.settings.agent_height = 2.0f;
  m.settings.max_slope = 45.0f;
  m.settings.step_height = 0.75f;
  m.settings.cell_size = 0.5f;
  m.settings.max_drop = 1.5f;
  m.settings.max_jump = 2.0f;
  m.settings.min_region_area = 1.0f;
  m.areas = std::move(areas);
  return m;
}

}  // namespace vexmora_script_test
