#pragma once
// The planet every terrain benchmark works on: the generator's defaults,
// generated once per process.
#include <cstdlib>
#include <utility>

#include "vexmora_field/terrain.hpp"

namespace vexmora_editor::bench_support {

inline const vexmora_field::Field& default_planet() {
  static const vexmora_field::Field planet = [] {
    auto field = vexmora_field::generate_planet(vexmora_field::PlanetFill{});
    if (!field) std::abort();
    return std::move(*field);
  }();
  return planet;
}

}  // namespace vexmora_editor::bench_support
