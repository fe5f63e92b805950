// What a failing name does to installation: reported groups write their one
// line and the next group still installs, silent areas write nothing and
// leave out only what failed, and the two fatal areas end the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"

using namespace vexmora_script;
using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

namespace {

struct Installed {
  ScriptHost host;
  std::vector<std::string> reports;
};

// Installs with one name made to fail. The list is shared with the callback, so it stays valid for
// as long as a copy of the callback is kept, even after this function returns; the caller gets a
// copy of the lines.
Installed install_failing(const std::string& name) {
  auto reports = std::make_shared<std::vector<std::string>>();
  InstallOptions options;
  options.report = [reports](std::string_view l) { reports->emplace_back(l); };
  options.fail_name = name;
  ScriptHost host = install_global_api(options);
  return {std::move(host), *reports};
}

// Runs `check` (a Lua expression) on the host: "true" when it holds.
std::string holds(ScriptHost& host, const std::string& check) {
  // Empties the console first, so what installation or an earlier check printed cannot pass for
  // this answer. A test that wants the installer's console lines must read them before calling
  // this.
  drain_texts(host);
  if (!run(host, "print(tostring(" + check + "))")) return "error: " + drain_texts(host).back();
  auto lines = drain_texts(host);
  return lines.empty() ? "nothing printed" : lines.back();
}

}  // namespace

TEST(InstallPolicy, EachReportedGroupWritesItsOneLineAndTheNextGroupInstalls) {
  struct Row {
    const char* fail;
    std::vector<std::string> lines;
    const char* check;  // what must hold afterwards, the next group's presence among it
  };
  // Builds the usual tail of a report: set("vec3") gives "vec3 could not be set".
  auto set = [](const char* name) { return std::string(name) + " could not be set"; };
  const std::string f = "[lua] failed to install ";
  // How much is lost differs by group. A failing perf.enable, app.quit or net.replaying costs the
  // whole table, while audio.preload, assets.textureFromBytes and camera.capture leave the table
  // they add to in place. The scheduler row has no reason after its name, and the input row gives
  // the bare name `action`.
  const Row rows[] = {
      {"vexmora_node_mt", {f + "the node/script reference API: " + set("vexmora_node_mt")},
       "find == nil and type(vec3) == 'function'"},
      {"vec3", {f + "the vector math API: " + set("vec3")}, "vec3 == nil and type(perf) == 'table'"},
      {"perf.enable", {f + "the perf API: " + set("perf.enable")}, "perf == nil and type(access) == 'table'"},
      {"access.textScale", {f + "the access API: " + set("access.textScale")},
       "access == nil and caption == nil and type(app) == 'table'"},
      {"app.quit", {f + "the app API: " + set("app.quit")}, "app == nil and type(audio) == 'table'"},
      {"audio.preload", {f + "audio.preload: " + set("audio.preload")},
       "audio.preload == nil and type(audio.play) == 'function' and type(json) == 'table'"},
      {"assets.textureFromBytes", {f + "the runtime texture API: " + set("assets.textureFromBytes")},
       "assets.textureFromBytes == nil and type(cloud) == 'table'"},
      {"cloud.game", {f + "the cloud API: " + set("cloud.game")},
       "cloud == nil and type(account) == 'table' and type(steam) == 'table'"},
      {"steam.available", {f + "the steam API: " + set("steam.available")},
       "steam == nil and type(voice) == 'table'"},
      {"voice.level", {f + "the voice API: " + set("voice.level")}, "voice == nil and type(net) == 'table'"},
      {"net.replaying", {f + "the net API: " + set("net.replaying")}, "net == nil and type(terrain) == 'table'"},
      {"decals.add", {f + "the decals API: " + set("decals.add")}, "decals == nil and type(save) == 'table'"},
      {"tween", {f + "the scheduler API"}, "after == nil and every == nil and tween == nil and type(script) == 'table'"},
      {"script.sleep", {f + "the script API: " + set("script.sleep")}, "script == nil and type(space) == 'table'"},
      {"assembly.forceAt", {f + "the assembly API: " + set("assembly.forceAt")},
       "assembly == nil and type(camera) == 'table'"},
      {"data.deflate", {f + "the data API: " + set("data.deflate")},
       "data == nil and type(camera.capture) == 'function'"},
      {"camera.capture", {f + "camera.capture: " + set("camera.capture")},
       "camera.capture == nil and camera.captureTexture == nil and type(camera.exists) == 'function'"},
      {"input.action", {f + "the input action API: " + set("action")},
       "type(input.key) == 'function' and input.action == nil and input.pads == nil and type(raycast) == 'function'"},
  };
  // Each row needs a host of its own, because fail_name acts during installation. Comparing the
  // whole list also catches a stray second line from another group.
  for (const Row& row : rows) {
    auto [host, reports] = install_failing(row.fail);
    EXPECT_EQ(reports, row.lines) << row.fail;
    EXPECT_EQ(holds(host, row.check), "true") << row.fail << ": " << row.check;
  }
}

TEST(InstallPolicy, SilentAreasLeaveOutOnlyTheFailedName) {
  struct Row {
    const char* fail;
    const char* check;
  };
  // A dotted name costs that one entry, as json.encode going missing leaves json.decode, except
  // for draw.line, which takes the whole draw table with it.
  const Row rows[] = {
      {"log", "log == nil and type(print) == 'function'"},
      {"raycast", "raycast == nil and type(raycastMany) == 'function'"},
      {"water.depthAt", "water.depthAt == nil and type(scatter) == 'table'"},
      {"gizmo", "gizmo == nil and type(assets) == 'table'"},
      {"assets.getFile", "assets.getFile == nil and type(assets.readText) == 'function'"},
      {"draw.line", "draw == nil and type(spawn) == 'function'"},
      {"destroy", "destroy == nil and type(createNode) == 'function'"},
      {"json.encode", "json.encode == nil and type(json.decode) == 'function'"},
      {"openUrl", "openUrl == nil and type(http) == 'table'"},
      {"terrain.warm", "terrain.warm == nil and type(terrain.lodAnchor) == 'function'"},
      {"save.set", "save.set == nil and type(save.get) == 'function'"},
      {"nav", "nav == nil and type(physics) == 'table'"},
  };
  for (const Row& row : rows) {
    auto [host, reports] = install_failing(row.fail);
    EXPECT_TRUE(reports.empty()) << row.fail << ": " << (reports.empty() ? "" : reports[0]);
    EXPECT_EQ(holds(host, row.check), "true") << row.fail << ": " << row.check;
  }
}

TEST(InstallPolicy, OneFailureCanCostTheNextStepItsTable) {
  // The capture step needs the camera table; the preload step the audio one.
  {
    // The camera failure itself is silent; the one line comes from the capture step, which finds
    // no camera table to add to. The data table is installed all the same.
    auto [host, reports] = install_failing("camera");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("[lua] failed to install camera.capture: ")) << reports[0];
    EXPECT_EQ(holds(host, "camera == nil and type(data) == 'table'"), "true");
  }
  {
    // Audio is a reported group, so its failure writes a line of its own, and the preload step
    // that needs the table then writes a second.
    auto [host, reports] = install_failing("audio");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "[lua] failed to install the audio API: audio could not be set");
    EXPECT_TRUE(reports[1].starts_with("[lua] failed to install audio.preload: ")) << reports[1];
    EXPECT_EQ(holds(host, "audio == nil and type(json) == 'table'"), "true");
  }
}

TEST(InstallPolicy, AFailingJsonArrayIsAConsoleError) {
  auto [host, reports] = install_failing("json.array");
  EXPECT_TRUE(reports.empty());
  // Read before holds() is called, since that empties the console. This failure goes there at
  // level 2 and not to the report callback.
  auto lines = drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "json.array could not be installed: json.array could not be set");
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(holds(host, "json.array == nil and type(json.encode) == 'function'"), "true");
}

// EXPECT_DEATH runs the call in a child process, so the test outlives the end of the program, and
// it matches the pattern against what the child wrote to its error stream.
TEST(InstallPolicyDeathTest, APhysicsFailureEndsTheProgram) {
  InstallOptions options;
  options.report = [](std::string_view) {};
  for (const char* name : {"physics.isPaused", "physics"}) {
    options.fail_name = name;
    // For "physics" the pattern reads "physics global: physics could not be set"; for the other
    // name it repeats the name before the colon. The comparison goes through std::string because
    // == on two char pointers would compare addresses.
    EXPECT_DEATH((void)install_global_api(options), std::string(name == std::string("physics") ? "physics global" : name) +
                                                         ": " + name + " could not be set")
        << name;
  }
}
