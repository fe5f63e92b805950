#include "vexmora_core/orbits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "vexmora_core/panic.hpp"

namespace vexmora_core::orbits {
namespace {

constexpr double kTau = 2.0 * std::numbers::pi;

double len(const math::DVec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
double dot(const math::DVec3& a, const math::DVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Periapsis direction P and its in-plane perpendicular Q (direction of
// motion at periapsis) in engine components.
void orbit_axes(double lan, double arg_pe, double inc, math::DVec3& p, math::DVec3& q) {
  double co = std::cos(lan), so = std::sin(lan);
  double cw = std::cos(arg_pe), sw = std::sin(arg_pe);
  double ci = std::cos(inc), si = std::sin(inc);
  p = {co * cw - ci * so * sw, si * sw, co * sw * ci + so * cw};
  q = {-co * sw - ci * so * cw, si * cw, co * cw * ci - so * sw};
}

}  // namespace

OrbitElements orbit_elements_from_state(const math::DVec3& r, const math::DVec3& v, double mu, double epoch) {
  OrbitElements out;
  out.epoch = epoch;
  double rl = std::max(len(r), 1e-9);
  double energy = dot(v, v) / 2.0 - mu / rl;
  math::DVec3 h{r.y * v.z - r.z * v.y, r.z * v.x - r.x * v.z, r.x * v.y - r.y * v.x};
  out.a = std::abs(energy) < 1e-12 ? 1e12 : -mu / (2.0 * energy);
  math::DVec3 ev{(v.y * h.z - v.z * h.y) / mu - r.x / rl, (v.z * h.x - v.x * h.z) / mu - r.y / rl,
                (v.x * h.y - v.y * h.x) / mu - r.z / rl};
  double e = len(ev);
  out.e = e;
  double hl = len(h);
  out.i = std::acos(std::clamp(-h.y / std::max(hl, 1e-12), -1.0, 1.0));
  math::DVec3 n{h.z, 0.0, -h.x};
  double nl = std::sqrt(h.z * h.z + h.x * h.x);
  bool circular = e < 1e-9;
  bool equatorial = nl < 1e-9;

  double nu;
  if (!circular) {
    if (equatorial) {
      out.lan = 0.0;
      // A retrograde orbit (i near pi) runs its periapsis angle the other way
      // round the y axis; measuring it that way keeps the periapsis where the
      // eccentricity vector points.
      out.arg_pe = out.i > std::numbers::pi / 2 ? std::atan2(-ev.z, ev.x) : std::atan2(ev.z, ev.x);
    } else {
      out.lan = std::atan2(-h.x, h.z);
      out.arg_pe = std::acos(std::clamp(dot(n, ev) / (nl * e), -1.0, 1.0));
      if (ev.y < 0.0) out.arg_pe = kTau - out.arg_pe;
    }
    double c = std::clamp(dot(ev, r) / (e * rl), -1.0, 1.0);
    nu = std::acos(c);
    if (dot(r, v) < 0.0) nu = kTau - nu;
  } else {
    out.lan = equatorial ? 0.0 : std::atan2(-h.x, h.z);
    out.arg_pe = 0.0;
    // On a circular orbit r.v is only rounding noise, so its sign cannot tell
    // the two halves apart: measure the angle from the reference direction
    // (x axis or node) towards the direction of motion instead.
    math::DVec3 p, q;
    orbit_axes(out.lan, 0.0, out.i, p, q);
    nu = std::atan2(dot(r, q), dot(r, p));
    if (nu < 0.0) nu += kTau;
  }

  if (out.a > 0.0 && e < 1.0) {
    double ea = 2.0 * std::atan(std::tan(nu / 2.0) * std::sqrt((1.0 - e) / (1.0 + e)));
    double m = std::fmod(ea - e * std::sin(ea), kTau);
    if (m < 0.0) m += kTau;
    out.m0 = m;
  } else {
    double x = std::clamp(std::tan(nu / 2.0) * std::sqrt((e - 1.0) / (e + 1.0)), -0.999999999, 0.999999999);
    double f = std::log1p(2.0 * x / (1.0 - x));
    out.m0 = e * std::sinh(f) - f;
  }
  return out;
}

OrbitState orbit_state_at_time(const OrbitElements& el, double mu, double t) {
  double a = el.a, e = el.e;
  double mean_motion = std::sqrt(mu / std::pow(std::abs(a), 3.0));
  double m = (t - el.epoch) * mean_motion + el.m0;
  double xp, yp, vxp, vyp;
  if (a > 0.0) {
    m = std::fmod(m, kTau);
    if (m < 0.0) m += kTau;
    double ea = e > 0.8 ? std::numbers::pi : m;
    for (int step = 0; step < 32; ++step) {
      double d = (ea - e * std::sin(ea) - m) / (1.0 - e * std::cos(ea));
      ea -= d;
      if (std::abs(d) < 1e-14) break;
    }
    double ce = std::cos(ea), se = std::sin(ea);
    double b = std::sqrt(1.0 - e * e);
    xp = a * (ce - e);
    yp = a * b * se;
    double k = std::sqrt(mu * a) / ((1.0 - e * ce) * a);
    vxp = -k * se;
    vyp = k * b * ce;
  } else {
    double hy = std::asinh(m / e);
    for (int step = 0; step < 64; ++step) {
      double d = (e * std::sinh(hy) - hy - m) / (e * std::cosh(hy) - 1.0);
      hy -= d;
      if (std::abs(d) < 1e-14) break;
    }
    double ch = std::cosh(hy), sh = std::sinh(hy);
    double b = std::sqrt(e * e - 1.0);
    xp = a * (ch - e);
    yp = -a * b * sh;
    double k = std::sqrt(-a * mu) / ((1.0 - e * ch) * a);
    vxp = -k * sh;
    vyp = k * b * ch;
  }
  math::DVec3 p, q;
  orbit_axes(el.lan, el.arg_pe, el.i, p, q);
  return OrbitState{xp * p + yp * q, vxp * p + vyp * q};
}

OrbitState frame_position(std::span<const ReferenceFrame> table, std::size_t index, double t) {
  VEXMORA_ENSURE(index < table.size(), "orbital frame index is inside the table");
  // Walk up to the root, then sum downwards so the additions happen in the
  // same order as summing parent-first. A chain longer than the table must
  // loop back on itself.
  // The sphere-of-influence search calls this many times per step: chains
  // of ordinary depth stay in a fixed buffer, deeper ones spill to the heap.
  std::array<std::size_t, 16> near{};
  std::vector<std::size_t> far;
  std::size_t depth = 0;
  auto push = [&](std::size_t at) {
    if (depth < near.size()) near[depth] = at;
    else far.push_back(at);
    ++depth;
  };
  auto at_depth = [&](std::size_t k) { return k < near.size() ? near[k] : far[k - near.size()]; };
  for (std::size_t at = index; table[at].parent;) {
    push(at);
    VEXMORA_ENSURE(depth <= table.size(), "orbital frame parents form no cycle");
    at = *table[at].parent;
    VEXMORA_ENSURE(at < table.size(), "orbital frame parent is inside the table");
  }
  OrbitState sum;
  for (std::size_t k = depth; k-- > 0;) {
    const ReferenceFrame& body = table[at_depth(k)];
    OrbitState local = orbit_state_at_time(body.elements, table[*body.parent].mu, t);
    sum.position += local.position;
    sum.velocity += local.velocity;
  }
  return sum;
}

}  // namespace vexmora_core::orbits
