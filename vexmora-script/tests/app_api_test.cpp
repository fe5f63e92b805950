// The `app`, `access`, `caption` and `perf` functions: what each setter
// accepts and refuses, what it leaves for the shell, and how the profiler
// readers answer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_script/app_api.hpp"
#include "vexmora_script/perf_api.hpp"

namespace app_api_test {

using vexmora_script::AppRequests;
using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

// Runs `source` on `host` and returns its printed lines, or the error.
std::vector<std::string> lines_of(vexmora_script::ScriptHost& host, const std::string& source) {
  // The queue is drained even when the run fails. Lines printed before an error would otherwise
  // show up in the next call's result, and many tests here run several chunks on one host.
  auto st = run(host, source);
  auto lines = drain_texts(host);
  // A failure replaces the printed lines with a single "error: " line, so a test that expects
  // normal output shows the message in its mismatch.
  if (!st) return {"error: " + st.error().message};
  return lines;
}

// The error text of `call` (a chunk of one call), without its position.
std::string error_of(vexmora_script::ScriptHost& host, const std::string& call) {
  // The `pcall` turns a refusal into a printed line, so exactly one line is expected back. A
  // `call` that prints something itself would break that count.
  auto lines = lines_of(host, "local ok, e = pcall(function() " + call + " end) print(ok and 'ok' or e)");
  if (lines.size() != 1) return "(" + std::to_string(lines.size()) + " lines)";
  const std::string& l = lines[0];
  // Only the first ": " is cut, the one that ends Lua's position, as in `chunk:1:
  // access.setTextScale: ...`. Later ones belong to the message and stay. A message raised without
  // a position would lose its own first part instead.
  const auto at = l.find(": ");
  return l == "ok" || at == std::string::npos ? l : l.substr(at + 2);
}

// All rows run on one host, so accepted values build up from row to row. A refusal is therefore
// compared with the state just before its own call and not with the defaults.
TEST(AppTable, SettersCheckRangesAndLeaveTheStateUnchangedOnRefusal) {
  auto host = vexmora_script::install_global_api();
  struct Case {
    const char* call;
    // Either "ok" or the complete message; it is compared whole, so a change of wording in a
    // setter must be repeated here.
    const char* result;
  };
  // Limits are paired with values just outside them: 32 and 4320 pass, 31 and 4321 do not. For the
  // frame cap, 0 is accepted although it lies below the lower limit of 10. The first row shows
  // that the vsync word is matched without regard to case or outer spaces.
  const Case cases[] = {
      {"app.setVsync(' ON ')", "ok"},
      {"app.setVsync('fast')", "app.setVsync(\"fast\") — the modes are \"On\", \"Adaptive\" and \"Off\""},
      {"app.setRetroHeight(32)", "ok"},
      {"app.setRetroHeight(4320)", "ok"},
      {"app.setRetroHeight(31)", "app.setRetroHeight(31) — between 32 and 4320 pixels"},
      {"app.setRetroHeight(4321)", "app.setRetroHeight(4321) — between 32 and 4320 pixels"},
      {"app.setRetroHeight(-1)", "app.setRetroHeight(-1) — between 32 and 4320 pixels"},
      {"app.setRenderScale(0.25)", "ok"},
      {"app.setRenderScale(0.2)",
       "app.setRenderScale(0.2) — between 0.25 and 1 (a fraction of the window: 0.5 renders a quarter of the "
       "pixels)"},
      {"app.setRenderScale(0/0)",
       "app.setRenderScale(NaN) — between 0.25 and 1 (a fraction of the window: 0.5 renders a quarter of the "
       "pixels)"},
      {"app.setRenderSharpness(1.5)", "app.setRenderSharpness(1.5) — between 0 (a plain stretch) and 1 (the most)"},
      {"app.setFrameCap(0)", "ok"},
      {"app.setFrameCap(10)", "ok"},
      {"app.setFrameCap(1000)", "ok"},
      {"app.setFrameCap(5)", "app.setFrameCap(5) — frames a second between 10 and 1000, or 0 for no cap"},
      {"app.setFrameCap(1001)", "app.setFrameCap(1001) — frames a second between 10 and 1000, or 0 for no cap"},
      {"app.setDynamicResolution({ min = 0.8, max = 0.6 })", "app.setDynamicResolution: min = 0.8 is above max = 0.6"},
      {"app.setDynamicResolution('on')",
       "app.setDynamicResolution takes a table { targetMs =, min =, max = }, true, or false — got a string"},
  };
  for (const Case& c : cases) {
    // Both snapshots are copies, and each temporary borrow ends with its statement, so nothing is
    // still borrowed when the script below runs.
    const AppRequests before = *host.app_requests->borrow();
    const vexmora_script::AppState state_before = *host.app_state->borrow();
    EXPECT_EQ(error_of(host, c.call), c.result) << c.call;
    // Accepted rows are left out of the comparison because they are meant to change the requests.
    if (std::string(c.result) != "ok") {
      EXPECT_EQ(*host.app_requests->borrow(), before) << c.call;
      EXPECT_EQ(*host.app_state->borrow(), state_before) << c.call;
    }
  }
  // An unknown option suggests the right one.
  const std::string target = error_of(host, "app.setDynamicResolution({ target = 10 })");
  // Only the function name and the suggested key are looked for, which leaves the rest of the
  // sentence free to change.
  EXPECT_NE(target.find("app.setDynamicResolution"), std::string::npos) << target;
  EXPECT_NE(target.find("targetMs"), std::string::npos) << target;
  EXPECT_NE(error_of(host, "app.setDynamicResolution({ targetMs = 0.5 })").find("is outside 1 – 1000"),
            std::string::npos);
}

// The steps share one host and build on each other: the render scale at the end has an effect on
// dynamic resolution only because earlier chunks turned it on.
TEST(AppTable, GettersAnswerTheNewValueAtOnceAndTheLastRequestWins) {
  auto host = vexmora_script::install_global_api();
  // `print` joins its values with tabs, and the title is still empty, so the expected line ends in
  // a tab. The refresh rate is nil on a fresh host.
  EXPECT_EQ(lines_of(host, "print(app.platform(), app.isWeb(), app.refreshRate(), app.vsync(), app.title())"),
            std::vector<std::string>{"linux\tfalse\tnil\tOn\t"});
  // The height 240.5 comes back as 240, and the second frame cap replaces the first.
  // `setFullscreen()` without an argument means false and undoes the call before it, while
  // `setRetro(1)` means true because a number is true in Lua.
  EXPECT_EQ(lines_of(host,
                     "app.setVsync(' adaptive ') app.setRetroHeight(240.5) app.setFrameCap(30) app.setFrameCap(60) "
                     "app.setFullscreen(true) app.setFullscreen() app.setRetro(1) "
                     "print(app.vsync(), app.retroHeight(), app.frameCap(), app.fullscreen(), app.retro())"),
            std::vector<std::string>{"Adaptive\t240\t60\tfalse\ttrue"});
  // This is a copy, so it does not follow later calls; it has to be read again after each chunk
  // whose effect is checked through it.
  AppRequests r = *host.app_requests->borrow();
  EXPECT_EQ(r.vsync, vexmora_script::VsyncMode::Adaptive);
  EXPECT_EQ(r.retro_height, 240u);
  EXPECT_EQ(r.frame_cap, 60.0f);
  EXPECT_EQ(r.fullscreen, false);
  EXPECT_EQ(r.retro, true);
  // None of the setters so far touches dynamic resolution, so its request must still read as
  // "nothing asked".
  EXPECT_EQ(r.dynamic_mode, vexmora_script::kDynResNone);

  // Dynamic resolution: an empty table is the engine's target with the
  // default bounds; a fixed render scale turns it off at once.
  EXPECT_EQ(lines_of(host, "app.setDynamicResolution({}) print(app.dynamicResolution())"),
            std::vector<std::string>{"true"});
  r = *host.app_requests->borrow();
  EXPECT_EQ(r.dynamic_mode, vexmora_script::kDynResEngineTarget);
  // The bounds were not given in the empty table, so these are the defaults: 0.5 to 1.
  EXPECT_EQ(r.dynamic_min, 0.5f);
  EXPECT_EQ(r.dynamic_max, 1.0f);
  // Giving `targetMs` selects the script's own target over the engine's; `max` alone is enough,
  // and `min` may be left out.
  EXPECT_EQ(lines_of(host, "app.setDynamicResolution({ targetMs = 12, max = 0.8 }) print(app.dynamicResolution())"),
            std::vector<std::string>{"true"});
  EXPECT_EQ(host.app_requests->borrow()->dynamic_mode, vexmora_script::kDynResOwnTarget);
  EXPECT_EQ(host.app_requests->borrow()->dynamic_target_ms, 12.0f);
  EXPECT_EQ(lines_of(host, "app.setRenderScale(0.5) print(app.dynamicResolution(), app.renderScale())"),
            std::vector<std::string>{"false\t0.5"});
  // `kDynResOff` is a request to switch off and differs from `kDynResNone`, which was seen above
  // before any request was made.
  EXPECT_EQ(host.app_requests->borrow()->dynamic_mode, vexmora_script::kDynResOff);
  // `quit` returns no value at all, so `print` writes an empty line; a returned nil would have
  // printed "nil". The second call also shows that asking twice raises no error.
  EXPECT_EQ(lines_of(host, "app.quit() print(app.quit())"), std::vector<std::string>{""});
  EXPECT_TRUE(host.app_requests->borrow()->quit);
}

TEST(AccessTable, DefaultsFiltersAndTextScale) {
  auto host = vexmora_script::install_global_api();
  EXPECT_EQ(lines_of(host,
                     "print(access.textScale(), access.colorFilter(), access.colorFilterStrength(), "
                     "access.reducedMotion(), access.captions())"),
            std::vector<std::string>{"1\tnone\t1\tfalse\tfalse"});
  // The quoted value keeps its leading space. Unlike the vsync word, a filter name is not trimmed,
  // although its case is ignored, as 'PROTAN' shows.
  const char* not_a_name =
      "access.setColorFilter: `filter = \" protan\"` is not a name I know — it takes none, off, protanopia, protan, "
      "deuteranopia, deutan, tritanopia, tritan";
  struct Case {
    const char* call;
    const char* result;
    // What the getters must answer after the call, for refused calls too.
    const char* filter;
    const char* strength;
  };
  // The order of the rows matters. 'tritan' sets the strength to 0.5, and the following rows leave
  // it out or pass nil, so 0.5 stays. In the last row the filter is stored before the strength is
  // checked: the call is refused for 1.5, yet the filter reads deuteranopia and the strength is
  // still 0.5.
  const Case cases[] = {
      {"access.setColorFilter('PROTAN')", "ok", "protanopia", "1"},
      {"access.setColorFilter(' protan')", not_a_name, "protanopia", "1"},
      {"access.setColorFilter('tritan', 0.5)", "ok", "tritanopia", "0.5"},
      {"access.setColorFilter('off')", "ok", "none", "0.5"},
      {"access.setColorFilter('None', nil)", "ok", "none", "0.5"},
      {"access.setColorFilter('deutan', 1.5)", "access.setColorFilter: `strength = 1.5` is outside 0 – 1",
       "deuteranopia", "0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(host, c.call), c.result) << c.call;
    EXPECT_EQ(lines_of(host, "print(access.colorFilter(), access.colorFilterStrength())"),
              std::vector<std::string>{std::string(c.filter) + "\t" + c.strength})
        << c.call;
  }
  // Both limits are themselves allowed. The 3 comes last on purpose for the check after the
  // refusals, which expects it to be still in place.
  for (const char* ok : {"0.5", "3"}) EXPECT_EQ(error_of(host, std::string("access.setTextScale(") + ok + ")"), "ok");
  // NaN needs its own row because it compares false with both limits, so a test for "too small or
  // too large" would let it through.
  for (const char* bad : {"0.49", "3.01", "0/0", "math.huge"}) {
    const std::string e = error_of(host, std::string("access.setTextScale(") + bad + ")");
    // `rfind` with position 0 is a "starts with" test. The value between the two checked parts is
    // left open, since the printed form of NaN differs between platforms.
    EXPECT_EQ(e.rfind("access.setTextScale: `scale = ", 0), 0u) << bad << ": " << e;
    EXPECT_NE(e.find("` is outside 0.5 – 3"), std::string::npos) << e;
  }
  EXPECT_EQ(lines_of(host, "print(access.textScale())"), std::vector<std::string>{"3"});
  // `filters` builds new tables on each call: renaming an entry in `f` does not reach `g`, and the
  // two lists are different objects.
  EXPECT_EQ(lines_of(host,
                     "local f = access.filters() f[1].name = 'x' local g = access.filters() "
                     "print(#g, g[1].name, g[1].label, g[3].label, f ~= g)"),
            std::vector<std::string>{"4\tnone\toff\tdeuteranopia (green-blind)\ttrue"});
}

TEST(AccessTable, CaptionsQueueOnlyWhileOnWithTheirDuration) {
  auto host = vexmora_script::install_global_api();
  // While captions are off the answer is false even for 0.05 seconds, a length that is refused
  // once they are on. The on/off check therefore comes before the range check.
  EXPECT_EQ(lines_of(host, "print(caption('hi', 100), caption('hi', 0.05))"), std::vector<std::string>{"false\tfalse"});
  EXPECT_TRUE(host.caption_queue->borrow()->empty());
  // Switching on takes effect within the same chunk, and the host stays switched on for the calls
  // that follow.
  EXPECT_EQ(error_of(host, "access.setCaptions(true) caption('x', 0.05)"),
            "caption: `seconds = 0.05` is outside 0.1 – 30");
  EXPECT_EQ(lines_of(host, "print(caption(string.rep('a', 20)), caption(string.rep('é', 200)), caption(5, 3))"),
            std::vector<std::string>{"true\ttrue\ttrue"});
  auto q = *host.caption_queue->borrow();
  ASSERT_EQ(q.size(), 3u);
  // Together with the ten-character check at the end, this fits 1.2 seconds plus 0.055 for each
  // character: 1.2 + 20 × 0.055 = 2.3, and 1.2 + 10 × 0.055 = 1.75.
  EXPECT_NEAR(q[0].seconds, 2.3, 1e-9);
  // By the same sum 200 letters would give 12.2 seconds, so this row meets the upper limit of 8.
  EXPECT_EQ(q[1].seconds, 8.0);
  // A number is accepted as text, and its explicit 3 seconds replace the length worked out from
  // the text.
  EXPECT_EQ(q[2].text, "5");
  EXPECT_EQ(q[2].seconds, 3.0);
  EXPECT_NEAR(vexmora_script::caption_seconds("0123456789"), 1.75, 1e-9);
}

TEST(PerfTable, ReadersRefuseUntilEnabledThenReadTheProfiler) {
  auto host = vexmora_script::install_global_api();
  // The readers that need a running profiler. `enabled`, `buckets`, `overloaded`, `counts` and
  // `mirrorCause` are not among them and are called below while it is still off.
  for (const char* reader : {"ms('render')", "worstMs('render')", "gpu()", "gpuMs('total')", "scriptMs('a')",
                             "scriptWorstMs('a')", "scripts()", "slowestScript()", "hitches()", "accountedMs()"}) {
    const std::string e = error_of(host, std::string("perf.") + reader);
    // The part before the bracket is the name used in the message: "ms('render')" gives "ms".
    const std::string name = std::string(reader).substr(0, std::string(reader).find('('));
    EXPECT_EQ(e.rfind("perf." + name + ": nothing is being measured — call perf.enable(true) first", 0), 0u) << e;
  }
  // `buckets` returns the same table each time, unlike `access.filters`, so comparing two calls
  // gives true.
  EXPECT_EQ(lines_of(host,
                     "local b = perf.buckets() print(#b, b[1], b[11], b == perf.buckets(), perf.enabled(), "
                     "perf.overloaded(), perf.counts().nodes, perf.mirrorCause())"),
            std::vector<std::string>{"11\tscripts\trender\ttrue\tfalse\tfalse\t0\tnil"});
  // enable(0) switches on: 0 is true.
  EXPECT_EQ(lines_of(host,
                     "perf.enable(0) local a = perf.accountedMs() "
                     "print(perf.enabled(), perf.ms('render'), 1 / a, perf.gpu(), perf.slowestScript())"),
            std::vector<std::string>{"true\t0\t-inf\tnil\tnil"});
  // Bucket names are case-sensitive. The profiler is on by now; otherwise the call would be
  // refused for that reason before the name mattered.
  EXPECT_EQ(error_of(host, "perf.ms('Render')"),
            "perf.ms: \"Render\" is not a bucket — accepted: scripts, mirror, physics, terrain, scatter, particles, "
            "audio, animation, models, ui, render");
  {
    // The braces end this mutable borrow before the next chunk runs, because the readers called
    // there need the profiler themselves.
    auto p = host.profiler->borrow_mut();
    p->profile_add(vexmora_core::profile::ProfileCategory::Physics, 30.0f);
    p->profile_add(vexmora_core::profile::ProfileCategory::Render, 25.0f);
    // Named script time is kept apart from the buckets: the total read back below is 30 + 25 = 55,
    // without these 2 ms.
    p->profile_add_named("enemy", 2.0f);
    p->profile_frame();
    // Two passes share the name "shadow". They are added up when asked for by name, 1 + 0.5 = 1.5,
    // but stay separate entries in the list of three passes.
    p->profile_set_gpu({{"shadow", 1.0f}, {"main", 2.0f}, {"shadow", 0.5f}}, 3.5f);
  }
  // Reading the hitches empties the list: the first call gets the one frame of 55 ms, the second
  // call in the same chunk gets none. Only the two buckets that had time are listed, and physics
  // leads with 30 against 25.
  EXPECT_EQ(lines_of(host,
                     "local h = perf.hitches() local n = 0 for _ in pairs(h[1].buckets) do n += 1 end "
                     "print(#h, h[1].ms, h[1].top, n, h[1].buckets.physics, #perf.hitches())"),
            std::vector<std::string>{"1\t55\tphysics\t2\t30\t0"});
  // Unknown names differ by reader: a script never measured reads 0, while a GPU pass that was not
  // reported reads nil.
  EXPECT_EQ(lines_of(host,
                     "print(perf.ms('physics'), perf.accountedMs(), perf.slowestScript(), perf.scriptMs('enemy'), "
                     "perf.scriptMs('nobody'), perf.gpuMs('total'), perf.gpuMs('shadow'), perf.gpuMs('sky'), "
                     "#perf.gpu().passes)"),
            std::vector<std::string>{"30\t55\tenemy\t2\t0\t3.5\t1.5\tnil\t3"});
  // Enabling again clears nothing; switching off and on starts afresh.
  EXPECT_EQ(lines_of(host, "perf.enable() print(perf.ms('physics')) perf.enable(false) perf.enable(true) "
                           "print(perf.ms('physics'))"),
            (std::vector<std::string>{"30", "0"}));
}

TEST(PerfAccessAppInstall, FailedGroupsAreReportedAndTheRestGoesOn) {
  struct Case {
    const char* fail;
    const char* report;
    // The types of `perf`, `access`, `app` and `app.dataPath`, in that order and separated by
    // tabs.
    const char* globals;
  };
  // One failing function takes its whole table with it: without `perf.ms` there is no `perf` at
  // all. The other groups are still installed.
  const Case cases[] = {
      {"perf.ms", "[lua] failed to install the perf API: perf.ms could not be set", "nil\ttable\ttable\tfunction"},
      {"app", "[lua] failed to install the app API: app could not be set", "table\ttable\tnil\tnil"},
  };
  for (const Case& c : cases) {
    vexmora_script::InstallOptions options;
    std::vector<std::string> reports;
    // The line arrives as a view, so it is copied into a string that outlives the callback.
    options.report = [&](std::string_view l) { reports.emplace_back(l); };
    options.fail_name = c.fail;
    auto host = vexmora_script::install_global_api(options);
    EXPECT_EQ(reports, std::vector<std::string>{c.report}) << c.fail;
    // `app and ...` yields nil when the table is missing, where indexing it directly would raise
    // an error.
    EXPECT_EQ(lines_of(host, "print(type(perf), type(access), type(app), app and type(app.dataPath))"),
              std::vector<std::string>{c.globals})
        << c.fail;
    if (std::string(c.fail) == "app") {
      // The list of installed names must agree with the globals: no entry may remain for a
      // function whose table was not set.
      for (const auto& n : host.installed) EXPECT_NE(n.name, "app.dataPath");
    }
  }
}

TEST(PerfAccessAppInstall, DataPathIsTheAbsoluteUserFolder) {
  auto host = vexmora_script::install_global_api();
  *host.project_folder->borrow_mut() = "/games/demo";
  // With no data folder set, the path is built from the project folder plus "save/user".
  EXPECT_EQ(lines_of(host, "print(app.dataPath())"), std::vector<std::string>{"/games/demo/save/user"});
  *host.data_folder->borrow_mut() = std::filesystem::path("data");
  // A relative data folder is resolved against the current directory and not the project folder,
  // and no "save" part is added.
  const std::string expected = (std::filesystem::current_path() / "data" / "user").string();
  EXPECT_EQ(lines_of(host, "print(app.dataPath())"), std::vector<std::string>{expected});
}

}  // namespace app_api_test
