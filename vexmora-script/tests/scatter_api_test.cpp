// The `scatter` table: the sources `create` declares from its options (levels,
// layout, clamps, the density grid), its refusals and the resident-cost
// warning, the removed set, and the instances `near` finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_script/scatter_api.hpp"

namespace scatter_api_test {

using vexmora_core::scatter::ScatterKind;
using vexmora_script::ScatterSource;
using vexmora_script::ScriptHost;
using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

// A failed run does not stop the test here: `run` has already queued the error on the console, so
// the message also turns up among the returned lines, and a caller that compares whole lists then
// fails with the cause in view.
std::vector<std::string> lines_of(ScriptHost& host, const std::string& source) {
  auto st = run(host, source);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  return drain_texts(host);
}

// Hands back a copy, so the borrow ends on return and a test can run the next script while it
// still holds the source. With no source at all the test is marked failed and a default one comes
// back, since `back()` on an empty vector is undefined.
ScatterSource last_source(ScriptHost& host) {
  const auto s = host.scatter->borrow();
  EXPECT_FALSE(s->sources.empty());
  return s->sources.empty() ? ScatterSource{} : s->sources.back();
}

TEST(ScatterCreate, OptionsBecomeTheSource) {
  ScriptHost host = vexmora_script::install_global_api();
  // Ids count up from 1 in order of creation. `print` joins its arguments with a tab, so the two
  // calls give one line.
  EXPECT_EQ(lines_of(host, "print(scatter.create{asset = 'rock.glb'}, scatter.create{asset = 'b.glb', range = 30})"),
            std::vector<std::string>{"1\t2"});
  ScatterSource s = last_source(host);
  EXPECT_EQ(s.id, 2u);
  // `range` is the short form of a single level: 30 becomes the distance of the only entry. The
  // layer values checked below were not passed, so they are the defaults.
  ASSERT_EQ(s.levels.size(), 1u);
  EXPECT_EQ(s.levels[0].asset, "b.glb");
  EXPECT_EQ(s.levels[0].distance, 30.0f);
  EXPECT_EQ(s.layer.kind, ScatterKind::Flat);
  EXPECT_EQ(s.layer.half_x, 500.0);
  EXPECT_EQ(s.layer.per_chunk, 24u);
  EXPECT_EQ(s.layer.chunk, 16.0);
  EXPECT_EQ(s.layer.seed, 1u);
  EXPECT_EQ(s.layer.density_rows, 64u);
  EXPECT_FALSE(s.layer.density.has_value());
  EXPECT_TRUE(s.align);

  // A usable `lod` list wins over `asset`, sorted, 100 where no distance.
  run(host,
      "scatter.create{asset = 'x.glb', range = 5, lod = {{asset = 'far.glb', distance = 300}, 'junk', "
      "{asset = ''}, {asset = 'mid.glb'}, {asset = 'near.glb', distance = 20}}}");
  // Of the five entries, 'junk' is no table and the empty asset names no mesh. Both are dropped
  // without an error, which leaves 300, none and 20, ordered as 20, 100, 300. The missing distance
  // does not fall back to `range`, or `mid.glb` would have 5 and come first.
  s = last_source(host);
  ASSERT_EQ(s.levels.size(), 3u);
  EXPECT_EQ(s.levels[0].asset, "near.glb");
  EXPECT_EQ(s.levels[1].asset, "mid.glb");
  EXPECT_EQ(s.levels[1].distance, 100.0f);
  EXPECT_EQ(s.levels[2].distance, 300.0f);

  run(host,
      "scatter.create{asset = 'x', range = 1, chunk = 0, perChunk = 10000, densityRows = 1, seed = -4, "
      "align = 'world', parent = '', center = vec3(1, 2, 3)}");
  // Numbers out of range are clamped, not refused: chunk 0 to 0.5, perChunk 10000 to 4096,
  // densityRows 1 to 2, seed -4 to 0. An empty `parent` counts as none, and `center` without
  // `radius` still makes a flat layer.
  s = last_source(host);
  EXPECT_EQ(s.layer.chunk, 0.5);
  EXPECT_EQ(s.layer.per_chunk, 4096u);
  EXPECT_EQ(s.layer.density_rows, 2u);
  EXPECT_EQ(s.layer.seed, 0u);
  EXPECT_FALSE(s.align);
  EXPECT_FALSE(s.parent.has_value());
  EXPECT_EQ(s.layer.kind, ScatterKind::Flat);
  EXPECT_EQ(s.layer.center, vexmora_core::math::DVec3(1, 2, 3));

  run(host, "scatter.create{asset = 'x', densityRows = 1000, center = vec3(0, 0, 0), radius = 'big', perChunk = 0}");
  // A sphere needs both `center` and `radius`. The radius only has to be present to choose the
  // kind: 'big' is not a number, so the value becomes 100. The next call has a radius but no
  // center and stays flat.
  s = last_source(host);
  EXPECT_EQ(s.layer.density_rows, 512u);
  EXPECT_EQ(s.layer.kind, ScatterKind::Sphere);
  EXPECT_EQ(s.layer.radius, 100.0);
  run(host, "scatter.create{asset = 'x', radius = 50, perChunk = 0}");
  EXPECT_EQ(last_source(host).layer.kind, ScatterKind::Flat);
}

TEST(ScatterCreate, TheDensityGridComesFromAFunctionOrAList) {
  ScriptHost host = vexmora_script::install_global_api();
  const auto lines = lines_of(host, R"(
    local calls = 0
    scatter.create{asset = 'g', perChunk = 0, densityRows = 3, density = function(x, y, z)
      calls = calls + 1
      if calls == 2 then error('boom') end
      if calls == 3 then return 'no' end
      return x < 0 and -1 or 2
    end}
    print(calls)
    print(pcall(scatter.create, {asset = 'g', densityRows = 3, center = vec3(0, 0, 0), radius = 5,
      density = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}))
    print(pcall(scatter.create, {asset = 'g', densityRows = 2, density = {0.5, 1, 1}}))
    print(scatter.create{asset = 'g', perChunk = 0, densityRows = 2, density = {0.5, 'x', 7, -1, 0.25}})
  )");
  // The function is asked once for each cell, 3 x 3 = 9 times, and its errors do not reach the
  // script. A sphere has twice as many columns as rows, so 3 rows need 3 x 6 = 18 values. A list
  // that is too short raises an error, while the last one, with 5 values for 4 cells, is accepted.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "9",
                       "false\tscatter.create: `density` has 17 values but densityRows = 3 needs 18 (3 x 6, doubled "
                       "for a sphere's longitude)",
                       "false\tscatter.create: `density` has 3 values but densityRows = 2 needs 4 (2 x 2)", "2"}));
  const auto s = host.scatter->borrow();
  ASSERT_EQ(s->sources.size(), 2u);
  // Rows run along z from -halfZ, columns along x from -halfX.
  EXPECT_EQ(*s->sources[0].layer.density, (std::vector<float>{0, 1, 1, 0, 1, 1, 0, 1, 1}));
  // The same rules hold for a list: 'x' becomes 1, 7 is clamped to 1 and -1 to 0. The surplus
  // fifth value is kept.
  EXPECT_EQ(*s->sources[1].layer.density, (std::vector<float>{0.5f, 1, 1, 0, 0.25f}));
  EXPECT_EQ(s->last_id, 2u);
}

TEST(ScatterCreate, RefusalsTakeNoId) {
  ScriptHost host = vexmora_script::install_global_api();
  // `select(2, ...)` drops the `false` from `pcall` and leaves the message. The fourth line prints
  // both results, hence its "false" prefix. The last call must get id 1, which shows that four
  // refusals used none up.
  const auto lines = lines_of(host, R"(
    print(select(2, pcall(scatter.create, {lod = {{distance = 5}}})))
    print(select(2, pcall(scatter.create, {asset = 'a', collide = true})))
    print(select(2, pcall(scatter.create, {'a'})))
    print(pcall(scatter.create))
    print(scatter.create{asset = 'a'})
  )");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "scatter.create{...} needs an `asset` (a mesh path) or a `lod` list");
  EXPECT_TRUE(lines[1].starts_with("scatter.create: no option called `collide`")) << lines[1];
  EXPECT_NE(lines[2].find("passed by position"), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("false\t")) << lines[3];
  EXPECT_EQ(lines[4], "1");
}

TEST(ScatterCreate, ManyResidentChunksWarnOnce) {
  ScriptHost host = vexmora_script::install_global_api();
  const auto lines = lines_of(host, R"(
    scatter.create{lod = {{asset = 'r.glb', distance = 200}}}
    local id = scatter.create{asset = 'r.glb'}
    local c = scatter.cost(id)
    print(c.chunks, c.props, c.far, c.chunkSize, c.perChunk, next(scatter.cost(99)))
  )");
  // The warning comes out while `create` runs, so it precedes the printed line: 665 chunks x 24
  // props = 15960. The second source uses the default distance, 120, and its 293 x 24 = 7032 props
  // bring no warning. The cost of an unknown id is an empty table, so `next` gives nil.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "scatter.create: source 1 is resident in 665 chunks (15960 props) every frame. That is set by "
                       "the outermost `lod` distance (200) against `chunk` (16) \xE2\x80\x94 cost grows with "
                       "(lod/chunk)^2, so halving the distance or doubling the chunk quarters it.",
                       "293\t7032\t120\t16\t24\tnil"}));
}

TEST(ScatterInstances, RemovedSetAndNearQueries) {
  ScriptHost host = vexmora_script::install_global_api();
  const auto lines = lines_of(host, R"(
    local id = scatter.create{asset = 'a'}
    local near = scatter.near(id, vec3(0, 0, 0), 5)
    print(#near, string.format('%.3f', near[1].distance), near[1].id, near[2].distance > near[1].distance,
      near[1].pos.y, near[1].scale >= 0.85 and near[1].scale < 1.25, #scatter.near(id, {x = 0, y = 0}, 'r'))
    print(scatter.remove(id, near[1].id), scatter.remove(id, near[1].id), scatter.remove(99, 1))
    local again = scatter.near(id, vec3(0, 0, 0), 5)
    print(#again, again[1].id == near[2].id)
    print(scatter.restore(id), scatter.restore(id), #scatter.near(id, vec3(0, 0, 0)))
    for _, k in ipairs({5, -3, 2}) do scatter.remove(id, k) end
    print(table.concat(scatter.removed(id), ','), scatter.restore(id, -3), scatter.restore(id, -3), #scatter.removed(99))
    print(#scatter.near(99, vec3(0, 0, 0)), select(2, pcall(scatter.near, 'a')), select(2, pcall(scatter.near, id, 'p')))
    print(scatter.destroy(id), scatter.destroy(id), #scatter.near(id, vec3(0, 0, 0)))
  )");
  // The count, distance and id in the first line are exact, so a change to how instances are
  // placed or numbered fails here. Removing one takes 7 to 6 and moves the second nearest to the
  // front; a repeated removal or an unknown source answers false. `restore` returns how many came
  // back. The removed ids are listed as 2,5,-3, which is neither removal order nor signed order:
  // -3 comes last, as in an unsigned comparison.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "7\t0.703\t-1805049212\ttrue\t0\ttrue\t7", "true\tfalse\tfalse", "6\ttrue", "1\t0\t7",
                       "2,5,-3\t1\t0\t0",
                       "0\tscatter.near(sourceId, point, radius)\tscatter.near(sourceId, point, radius) "
                       "\xE2\x80\x94 point is a vec3 (or a node)",
                       "true\tfalse\t0"}));
}

}  // namespace scatter_api_test
