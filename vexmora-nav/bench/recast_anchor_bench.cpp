// The anchor for nav_query_bench: level F baked by the reference navigation
// library (cell 0.25, radius 0) and queried on the same 1,000 pairs with
// findNearestPoly ×2 + findPath + findStraightPath, next to our find_nav_path
// in the same run; prints our rate over the reference's.
//
// The anchor for nav_crowd_bench: the reference library's crowd on that bake
// with the same agents (pair i's start to its end, radius 0.4, speed 3.5,
// acceleration 12), ms per step over steps 60 to 599 for 100 and 1,000
// agents, next to our crowd; prints our time over the reference's.
//
// The anchor for nav_bake_bench: level B baked by the reference library's
// standard pipeline, heightfield to detail mesh and tile data (cell height
// 0.1, the same agent, regions of 11 cells merged under 20), next to our
// bake_navmesh in the same run; prints our time over the reference's, and
// compares the two meshes' floor area and their answers to whether the
// 1,000 pairs of level F, set on B's ground, reach each other.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <recastnavigation/DetourCrowd.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>

#include "../tests/support/crowd.hpp"
#include "../tests/support/level_b.hpp"
#include "../tests/support/level_f.hpp"
#include "vexmora_nav/path.hpp"
#include "vx_bench/ratios.hpp"

using namespace vexmora_nav;

namespace {

// Runs the reference library and our code on the same levels in one process and prints how they
// compare once the run ends. Each comparison is a pair of benchmarks: path queries and crowd steps
// on level F, and the bake of level B. The reference's level F is baked once for each benchmark
// that uses it, while level B is baked anew in every iteration because the bake is what is timed.
// The printer looks results up by benchmark name, so renaming a benchmark means changing its
// strings too.
struct Reference {
  dtNavMesh* nav = nullptr;
  dtNavMeshQuery* query = nullptr;
  int polys = 0;
};

// Fills the heightfield straight from the floor grid instead of rasterizing triangles. The query
// pointer stays null when the tile data cannot be made, and callers test it for that.
Reference bake_level_f() {
  const auto floor = test_support::level_f_floor();
  rcContext ctx(false);
  const float cs = 0.25f, ch = 0.1f;
  const float bmin[3] = {0, 0, 0}, bmax[3] = {100, 2, 100};
  rcHeightfield* hf = rcAllocHeightfield();
  // 100 m / 0.25 = 400 cells a side, which must agree with the loops and the row stride of the
  // floor grid below.
  rcCreateHeightfield(&ctx, *hf, 400, 400, bmin, bmax, cs, ch);
  // A floor cell gets one span from 0 to 1 in cell heights, so its top lies at 0.1. Other cells
  // get no span and stay holes.
  for (int z = 0; z < 400; ++z)
    for (int x = 0; x < 400; ++x)
      if (floor[x + z * 400]) rcAddSpan(&ctx, *hf, x, z, 0, 1, RC_WALKABLE_AREA, 1);
  rcCompactHeightfield* chf = rcAllocCompactHeightfield();
  // Both limits are in cell heights: 20 × 0.1 = 2 m of headroom and 2 × 0.1 = 0.2 m of climb. They
  // repeat walkableHeight and walkableClimb in the tile parameters below, so change them together.
  rcBuildCompactHeightfield(&ctx, 20, 2, *hf, *chf);
  rcBuildDistanceField(&ctx, *chf);
  // Region sizes are in cells of 0.0625 m²: 64 cells are 4 m², and regions under 400 cells, 25 m²,
  // may be merged.
  rcBuildRegions(&ctx, *chf, 0, 8 * 8, 20 * 20);
  rcContourSet* cset = rcAllocContourSet();
  // Contour edges are split above 48 cells, which is 12 m at this cell size.
  rcBuildContours(&ctx, *chf, 1.3f, 48, *cset);
  rcPolyMesh* pmesh = rcAllocPolyMesh();
  rcBuildPolyMesh(&ctx, *cset, 6, *pmesh);
  rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
  rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cs * 6, ch * 1, *dmesh);
  // rcBuildPolyMesh leaves the flags at zero, and the default query filter accepts only polygons
  // with a flag bit set. Without this loop findNearestPoly would find nothing.
  for (int i = 0; i < pmesh->npolys; ++i) pmesh->flags[i] = 1;

  dtNavMeshCreateParams params{};
  params.verts = pmesh->verts;
  params.vertCount = pmesh->nverts;
  params.polys = pmesh->polys;
  params.polyAreas = pmesh->areas;
  params.polyFlags = pmesh->flags;
  params.polyCount = pmesh->npolys;
  params.nvp = pmesh->nvp;
  params.detailMeshes = dmesh->meshes;
  params.detailVerts = dmesh->verts;
  params.detailVertsCount = dmesh->nverts;
  params.detailTris = dmesh->tris;
  params.detailTriCount = dmesh->ntris;
  params.walkableHeight = 2.0f;
  params.walkableRadius = 0.0f;
  params.walkableClimb = 0.2f;
  rcVcopy(params.bmin, pmesh->bmin);
  rcVcopy(params.bmax, pmesh->bmax);
  params.cs = cs;
  params.ch = ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  Reference r;
  r.polys = pmesh->npolys;
  if (!dtCreateNavMeshData(&params, &data, &size)) return r;
  r.nav = dtAllocNavMesh();
  // DT_TILE_FREE_DATA hands the buffer to the navigation mesh, so it must not be freed here.
  r.nav->init(data, size, DT_TILE_FREE_DATA);
  r.query = dtAllocNavMeshQuery();
  r.query->init(r.nav, 4096);
  rcFreeHeightField(hf);
  rcFreeCompactHeightfield(chf);
  rcFreeContourSet(cset);
  rcFreePolyMesh(pmesh);
  rcFreePolyMeshDetail(dmesh);
  return r;
}

void BM_DetourPath(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static keeps the bake to one.
  static const Reference ref = bake_level_f();
  if (!ref.query) {
    state.SkipWithError("the reference bake of level F failed");
    return;
  }
  const auto pairs = test_support::level_f_pairs();
  dtQueryFilter filter;
  // These are half-extents: the box reaches 2 m each way, in step with the search distance of 2 in
  // BM_OursPath.
  const float extents[3] = {2, 2, 2};
  dtPolyRef path[1024];
  float straight[1024 * 3];
  unsigned char flags[1024];
  dtPolyRef refs[1024];
  std::size_t corners = 0;
  for (auto _ : state) {
    for (const auto& p : pairs) {
      const float a[3] = {p.a.x, p.a.y, p.a.z}, b[3] = {p.b.x, p.b.y, p.b.z};
      dtPolyRef sa = 0, sb = 0;
      float na[3], nb[3];
      ref.query->findNearestPoly(a, extents, &filter, &sa, na);
      ref.query->findNearestPoly(b, extents, &filter, &sb, nb);
      // A pair with an end off the mesh is skipped but still counts as an item below, so both
      // sides divide by the same number of pairs.
      if (!sa || !sb) continue;
      int n = 0;
      ref.query->findPath(sa, sb, na, nb, &filter, path, &n, 1024);
      // Stays 0 when findPath returns no polygons, so the sum below takes nothing from an earlier
      // pair.
      int ns = 0;
      if (n > 0) ref.query->findStraightPath(na, nb, path, n, straight, flags, refs, &ns, 1024);
      corners += static_cast<std::size_t>(ns);
    }
  }
  benchmark::DoNotOptimize(corners);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
  state.counters["polys"] = ref.polys;
}
BENCHMARK(BM_DetourPath)->Unit(benchmark::kMillisecond);

void BM_OursPath(benchmark::State& state) {
  static const NavMesh mesh = test_support::level_f_mesh();
  const auto pairs = test_support::level_f_pairs();
  const NavQueryFilter all;
  std::size_t corners = 0;
  for (auto _ : state) {
    for (const auto& p : pairs) {
      auto path = find_nav_path(mesh, p.a, p.b, 2.0f, all);
      corners += path ? path->corners.size() : 0;
    }
  }
  benchmark::DoNotOptimize(corners);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
  state.counters["polys"] = static_cast<double>(mesh.polys.size());
}
BENCHMARK(BM_OursPath)->Unit(benchmark::kMillisecond);

/// Ms per step over steps 60 to 599 of `step`, as the iteration time.
template <class Step>
void time_steps(benchmark::State& state, Step&& step) {
  double total = 0;
  for (int i = 0; i < 600; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= 60) total += std::chrono::duration<double>(t1 - t0).count();
  }
  // 600 steps less the 60 uncounted ones leave 540. The result reaches the report only for
  // benchmarks registered with UseManualTime.
  state.SetIterationTime(total / 540);
}

// Builds a fresh crowd in each iteration. Adding agents and setting targets happens before
// time_steps, so it is not part of the reported time.
void BM_DetourCrowd(benchmark::State& state) {
  static const Reference ref = bake_level_f();
  if (!ref.query) {
    state.SkipWithError("the reference bake of level F failed");
    return;
  }
  const auto pairs = test_support::level_f_pairs();
  // Also the number of pairs read below, so an Arg must not exceed the length of the pair list.
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    dtCrowd* crowd = dtAllocCrowd();
    crowd->init(count, 0.4f, ref.nav);
    // Copies slot 3, changes the copy and writes it back. The agents pick this slot through
    // obstacleAvoidanceType, so the two numbers must match.
    dtObstacleAvoidanceParams high = *crowd->getObstacleAvoidanceParams(3);
    high.velBias = 0.5f;
    high.adaptiveDivs = 7;
    high.adaptiveRings = 3;
    high.adaptiveDepth = 3;
    crowd->setObstacleAvoidanceParams(3, &high);
    dtCrowdAgentParams ap{};
    ap.radius = 0.4f;
    ap.height = 2.0f;
    ap.maxAcceleration = 12.0f;
    ap.maxSpeed = 3.5f;
    // The ranges scale with the radius of 0.4: 4.8 is 12 radii and the 12.0 below is 30.
    ap.collisionQueryRange = 4.8f;
    ap.pathOptimizationRange = 12.0f;
    ap.separationWeight = 1.0f;
    ap.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION |
                     DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
    ap.obstacleAvoidanceType = 3;
    ap.queryFilterType = 0;
    // The same filter that queryFilterType 0 gives the agents, so ends are snapped to polygons the
    // agents may walk on.
    const dtQueryFilter* filter = crowd->getFilter(0);
    const float extents[3] = {2, 2, 2};
    for (int i = 0; i < count; ++i) {
      // Starts and ends inside a box are moved to the nearest floor, as our
      // crowd's snapping does.
      const float a[3] = {pairs[i].a.x, pairs[i].a.y, pairs[i].a.z}, b[3] = {pairs[i].b.x, pairs[i].b.y, pairs[i].b.z};
      dtPolyRef sa = 0, sb = 0;
      float na[3], nb[3];
      ref.query->findNearestPoly(a, extents, filter, &sa, na);
      ref.query->findNearestPoly(b, extents, filter, &sb, nb);
      // The snapped point holds a value only if a polygon was found, hence the fall back to the
      // raw start. An agent whose end has no polygon is added without a target.
      const int idx = crowd->addAgent(sa ? na : a, &ap);
      if (idx >= 0 && sb) crowd->requestMoveTarget(idx, sb, nb);
    }
    time_steps(state, [&] { crowd->update(1.0f / 60, nullptr); });
    dtFreeCrowd(crowd);
  }
}
BENCHMARK(BM_DetourCrowd)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OursCrowd(benchmark::State& state) {
  static const NavMesh mesh = test_support::level_f_mesh();
  for (auto _ : state) {
    NavAgents crowd = test_support::level_f_crowd(static_cast<std::size_t>(state.range(0)));
    time_steps(state, [&] { crowd.step(&mesh, 1.0f / 60); });
    benchmark::DoNotOptimize(test_support::crowd_hash(crowd));
  }
}
BENCHMARK(BM_OursCrowd)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Level B through the reference pipeline. The tile data is kept when asked
// for, to query it.
struct ReferenceBake {
  // Both pointers stay null unless the tile data was made and the caller asked to keep it.
  dtNavMesh* nav = nullptr;
  dtNavMeshQuery* query = nullptr;
  int polys = 0;
  // Spans that belong to a region. Times the cell area, 0.3 × 0.3 = 0.09 m², this gives the
  // reference's floor area.
  long region_spans = 0;
  // Wall time from the start of the bake through rcBuildPolyMesh, without the detail mesh and tile
  // data.
  double to_polymesh_ms = 0;
};

// Takes x, y, z triples and three vertex indices per triangle. With keep false the query is null
// even after a successful bake, so it tells success from failure only when keep is true.
ReferenceBake bake_level_b(const std::vector<float>& verts, const std::vector<int>& tris, bool keep) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto s = test_support::level_b_settings();
  const float cs = s.cell_size, ch = 0.1f;
  // Each rounding goes to the strict side: headroom and radius up, climb down. A radius of 0.4 at
  // cell 0.3 would give ceil(1.33) = 2 cells, or 0.6 m.
  const int walkable_height = static_cast<int>(std::ceil(s.agent_height / ch));
  const int walkable_climb = static_cast<int>(std::floor(s.step_height / ch));
  const int walkable_radius = static_cast<int>(std::ceil(s.agent_radius / cs));
  const int nv = static_cast<int>(verts.size() / 3), nt = static_cast<int>(tris.size() / 3);
  rcContext ctx(false);
  float bmin[3], bmax[3];
  rcCalcBounds(verts.data(), nv, bmin, bmax);
  int w = 0, h = 0;
  rcCalcGridSize(bmin, bmax, cs, &w, &h);
  rcHeightfield* hf = rcAllocHeightfield();
  rcCreateHeightfield(&ctx, *hf, w, h, bmin, bmax, cs, ch);
  // Zero means not walkable. rcMarkWalkableTriangles sets only the triangles within the slope
  // limit and leaves the others as they are.
  std::vector<unsigned char> areas(static_cast<std::size_t>(nt), 0);
  rcMarkWalkableTriangles(&ctx, s.max_slope, verts.data(), nv, tris.data(), nt, areas.data());
  rcRasterizeTriangles(&ctx, verts.data(), nv, tris.data(), areas.data(), nt, *hf, walkable_climb);
  // The three filters change which spans are walkable, so they must run before the compact
  // heightfield is built, which takes over walkable spans only.
  rcFilterLowHangingWalkableObstacles(&ctx, walkable_climb, *hf);
  rcFilterLedgeSpans(&ctx, walkable_height, walkable_climb, *hf);
  rcFilterWalkableLowHeightSpans(&ctx, walkable_height, *hf);
  rcCompactHeightfield* chf = rcAllocCompactHeightfield();
  rcBuildCompactHeightfield(&ctx, walkable_height, walkable_climb, *hf, *chf);
  rcFreeHeightField(hf);
  // Erosion comes before the distance field, so that the field and the regions grown from it see
  // the floor already shrunk by the agent's radius.
  rcErodeWalkableArea(&ctx, walkable_radius, *chf);
  rcBuildDistanceField(&ctx, *chf);
  // At 0.09 m² a cell, 11 cells are 0.99 m² and 20 cells are 1.8 m².
  rcBuildRegions(&ctx, *chf, 0, 11, 20);
  ReferenceBake r;
  // Spans in region 0 belong to no region, for instance after erosion, and are left out of the
  // floor area.
  for (int i = 0; i < chf->spanCount; ++i)
    if (chf->spans[i].reg != 0 && (chf->spans[i].reg & RC_BORDER_REG) == 0) ++r.region_spans;
  rcContourSet* cset = rcAllocContourSet();
  // An edge limit of 12 m turned into cells, about 40 at cell size 0.3; level F's 48 cells of 0.25
  // are the same length.
  rcBuildContours(&ctx, *chf, 1.3f, static_cast<int>(12 / cs), *cset);
  rcPolyMesh* pmesh = rcAllocPolyMesh();
  rcBuildPolyMesh(&ctx, *cset, 6, *pmesh);
  r.to_polymesh_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
  rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cs * 6, ch * 1, *dmesh);
  for (int i = 0; i < pmesh->npolys; ++i) pmesh->flags[i] = 1;
  r.polys = pmesh->npolys;

  dtNavMeshCreateParams params{};
  params.verts = pmesh->verts;
  params.vertCount = pmesh->nverts;
  params.polys = pmesh->polys;
  params.polyAreas = pmesh->areas;
  params.polyFlags = pmesh->flags;
  params.polyCount = pmesh->npolys;
  params.nvp = pmesh->nvp;
  params.detailMeshes = dmesh->meshes;
  params.detailVerts = dmesh->verts;
  params.detailVertsCount = dmesh->nverts;
  params.detailTris = dmesh->tris;
  params.detailTriCount = dmesh->ntris;
  params.walkableHeight = s.agent_height;
  params.walkableRadius = s.agent_radius;
  params.walkableClimb = s.step_height;
  rcVcopy(params.bmin, pmesh->bmin);
  rcVcopy(params.bmax, pmesh->bmax);
  params.cs = cs;
  params.ch = ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  const bool made = dtCreateNavMeshData(&params, &data, &size);
  // The tile data is a buffer of its own, so the intermediate results can go before the outcome is
  // tested, which covers the early returns too.
  rcFreeCompactHeightfield(chf);
  rcFreeContourSet(cset);
  rcFreePolyMesh(pmesh);
  rcFreePolyMeshDetail(dmesh);
  if (!made) return r;
  if (!keep) {
    // No navigation mesh takes the buffer over on this path, so it is freed here.
    dtFree(data);
    return r;
  }
  r.nav = dtAllocNavMesh();
  r.nav->init(data, size, DT_TILE_FREE_DATA);
  r.query = dtAllocNavMeshQuery();
  // The largest node pool init accepts. A search that runs out of nodes returns a partial path,
  // which the reach comparison would count as unreachable.
  r.query->init(r.nav, 65535);
  return r;
}

struct LevelBArrays {
  std::vector<float> verts;
  std::vector<int> tris;
};

// Flattens level B on the first call and keeps it. Both bake benchmarks call this outside their
// timed loops, so the conversion is not measured.
const LevelBArrays& level_b_arrays() {
  static const LevelBArrays a = [] {
    LevelBArrays out;
    for (const NavTriangle& t : test_support::level_b_triangles()) {
      for (const Vec3& v : t) {
        // The index is taken before the coordinates are added: with 6 floats stored, the next
        // vertex is number 2. Vertices are not shared, so every triangle brings three of its own.
        out.tris.push_back(static_cast<int>(out.verts.size() / 3));
        out.verts.insert(out.verts.end(), {v.x, v.y, v.z});
      }
    }
    return out;
  }();
  return a;
}

void BM_RecastBakeB(benchmark::State& state) {
  const auto& b = level_b_arrays();
  ReferenceBake last;
  double to_polymesh = 0;
  for (auto _ : state) {
    // Without keep the timing still includes making the tile data, but not setting up a navigation
    // mesh or query.
    last = bake_level_b(b.verts, b.tris, false);
    to_polymesh += last.to_polymesh_ms;
  }
  // This is the mean over all iterations; the other counters come from the last bake.
  state.counters["to_polymesh_ms"] = to_polymesh / static_cast<double>(state.iterations());
  state.counters["region_spans"] = static_cast<double>(last.region_spans);
  state.counters["region_area"] = static_cast<double>(last.region_spans) * 0.09;
  state.counters["polys"] = last.polys;
}
BENCHMARK(BM_RecastBakeB)->Unit(benchmark::kMillisecond);

// Only the bakes inside the loop are timed. The reference bake and the comparison of area and
// reachability run once the loop has ended, on the last result.
void BM_OursBakeB(benchmark::State& state) {
  const auto tris = test_support::level_b_triangles();
  const auto settings = test_support::level_b_settings();
  std::optional<NavBakeResult> r;
  for (auto _ : state) {
    r = bake_navmesh(tris, settings, {}, {});
    benchmark::DoNotOptimize(r);
  }
  if (!r) {
    state.SkipWithError("level B baked to nothing");
    return;
  }
  const NavMesh& mesh = r->mesh;
  const auto& b = level_b_arrays();
  const ReferenceBake ref = bake_level_b(b.verts, b.tris, true);
  if (!ref.query) {
    state.SkipWithError("the reference bake of level B failed");
    return;
  }
  // The same pairs as level F's queries, set on B's ground.
  const NavQueryFilter all;
  dtQueryFilter filter;
  const float extents[3] = {2, 4, 2};
  // One entry more than the node pool holds, so the buffer never cuts a path short of its goal.
  std::vector<dtPolyRef> path(65536);
  int agree = 0, total = 0;
  for (auto p : test_support::level_f_pairs()) {
    p.a.y = static_cast<float>(test_support::level_b_height(p.a.x, p.a.z));
    p.b.y = static_cast<float>(test_support::level_b_height(p.b.x, p.b.z));
    const bool ours = nav_reachable(mesh, p.a, p.b, 2.0f, all);
    const float a[3] = {p.a.x, p.a.y, p.a.z}, e[3] = {p.b.x, p.b.y, p.b.z};
    dtPolyRef sa = 0, sb = 0;
    float na[3], nb[3];
    ref.query->findNearestPoly(a, extents, &filter, &sa, na);
    ref.query->findNearestPoly(e, extents, &filter, &sb, nb);
    bool theirs = false;
    if (sa && sb) {
      int n = 0;
      ref.query->findPath(sa, sb, na, nb, &filter, path.data(), &n, static_cast<int>(path.size()));
      // findPath answers with a path to the closest polygon it reached when the goal is out of
      // reach, so a non-empty path is not enough: it must end on the goal's polygon.
      theirs = n > 0 && path[static_cast<std::size_t>(n - 1)] == sb;
    }
    // Two negative answers agree as well. With 990 matches out of 1,000 pairs, reach_agree is
    // 0.99.
    agree += ours == theirs;
    ++total;
  }
  state.counters["polys"] = static_cast<double>(mesh.polys.size());
  state.counters["links"] = static_cast<double>(mesh.links.size());
  state.counters["total_area"] = mesh.coverage().total_area;
  // The reference area is counted in whole cells after erosion and before contours are simplified,
  // so it is not the area of its final polygons.
  state.counters["area_ratio"] = mesh.coverage().total_area / (static_cast<double>(ref.region_spans) * 0.09);
  state.counters["reach_agree"] = static_cast<double>(agree) / total;
}
BENCHMARK(BM_OursBakeB)->Unit(benchmark::kMillisecond);

// Every ratio is ours over the reference's, but the direction differs: path figures are rates,
// where higher is better, and crowd and bake figures are times, where lower is better. A line is
// printed only if both its figures are above zero.
void print_recast_anchor_figures(const vx_bench::RatioReporter& r) {
  const double ours = r.counter("BM_OursPath", "items_per_second");
  const double detour = r.counter("BM_DetourPath", "items_per_second");
  if (ours > 0 && detour > 0)
    std::printf("find_nav_path %.0f/s, reference %.0f/s: ratio %.2f (goal 0.75)\n", ours, detour, ours / detour);
  for (const char* n : {"100", "1000"}) {
    // Manual time: one step of the crowd, timed by the benchmark itself.
    const double o = r.nanoseconds(std::string("BM_OursCrowd/") + n) / 1e6;
    const double d = r.nanoseconds(std::string("BM_DetourCrowd/") + n) / 1e6;
    if (o > 0 && d > 0)
      std::printf("crowd of %s: %.3f ms per step, reference %.3f ms: ratio %.2f (goal 1.0)\n", n, o, d, o / d);
  }
  const double bake = r.nanoseconds("BM_OursBakeB") / 1e6, recast = r.nanoseconds("BM_RecastBakeB") / 1e6;
  if (bake > 0 && recast > 0)
    std::printf("bake_navmesh %.1f ms, reference %.1f ms: ratio %.2f (goal 1.0)\n", bake, recast, bake / recast);
}

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = print_recast_anchor_figures});
}
