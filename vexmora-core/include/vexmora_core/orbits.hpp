#pragma once
// Two-body (Kepler) orbits for celestial bodies: state vectors to orbital
// elements, elements propagated to a time, and the absolute state of a body
// found by summing the orbital states up its chain of parent bodies. All in
// 64-bit floats, in whatever units the caller uses consistently. Axes are the
// engine's: y up; the ascending node lies in the x-z plane.
#include <cstddef>
#include <optional>
#include <span>

#include "vexmora_core/math.hpp"

namespace vexmora_core::orbits {

struct OrbitState {
  math::DVec3 position{0.0};
  math::DVec3 velocity{0.0};
};

/// Classical elements; field names match the celestial body document.
struct OrbitElements {
  double a = 0.0;       // semi-major axis: positive ellipse, negative hyperbola
  double e = 0.0;       // eccentricity
  double i = 0.0;       // inclination, radians, 0..pi
  double lan = 0.0;     // longitude of the ascending node, radians
  double arg_pe = 0.0;  // argument of periapsis, radians
  double m0 = 0.0;      // mean anomaly at epoch (hyperbolic mean anomaly on a hyperbola)
  double epoch = 0.0;
};

/// One body of the orbital table: its parent entry, the gravitational
/// parameter its children orbit with, and its own orbit around its parent.
struct ReferenceFrame {
  std::optional<std::size_t> parent;
  double mu = 0.0;
  OrbitElements elements;
};

/// Elements of the orbit through `position`/`velocity` (relative to the
/// parent) at time `epoch`.
OrbitElements orbit_elements_from_state(const math::DVec3& position, const math::DVec3& velocity, double mu,
                                        double epoch);

/// State relative to the parent at time `t`. Degenerate elements (a = 0, an
/// ellipse with e >= 1, e = 1 on a hyperbola) give non-finite numbers.
OrbitState orbit_state_at_time(const OrbitElements& elements, double mu, double t);

/// Absolute state of `table[index]` at time `t`: the sum of the orbital states
/// along its parent chain; an entry without a parent rests at the origin. An
/// index outside the table or a parent cycle is a broken invariant.
OrbitState frame_position(std::span<const ReferenceFrame> table, std::size_t index, double t);

}  // namespace vexmora_core::orbits
