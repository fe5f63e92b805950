// The description editors read (vexmora.lua): its head, its class blocks in
// order, one stub per installed function, and a text that loads and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/api_description.hpp"
#include "vx_luau/state.hpp"

using namespace vexmora_script;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace

TEST(ApiDescription, HeadClassesAndOneStubPerFunction) {
  const std::string& text = api_description();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = lines_of(text);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "---@meta");
  EXPECT_EQ(lines[1], "--- Vexmora engine scripting API. Generated \u2014 do not edit.");
  EXPECT_EQ(lines[2], "");

  std::vector<std::string> classes, stubs;
  for (const auto& l : lines) {
    if (l.starts_with("---@class ")) classes.push_back(l.substr(10));
    if (l.starts_with("function ")) stubs.push_back(l.substr(9, l.find('(') - 9));
  }
  const std::vector<std::string> want_classes = {
      "Node",          "RigidBodyHandle",  "PointLightHandle",     "LightHandle",       "CameraHandle",
      "UiElementHandle", "UiSliderHandle", "UiLayerHandle",        "MaterialHandle",    "TilemapHandle",
      "ParticleSystemHandle", "AudioSourceHandle", "NavAgentHandle", "NavObstacleHandle", "SoundHandle",
      "AudioTrackHandle", "AudioPlayOpts", "audio",                "Ui",                "Net",
      "VoiceSource",   "Input",            "Camera",               "Access",            "Vec3",
      "ModelSlot",     "MaterialHandle",   "SpriteHandle",         "Vec2",              "Hit",
      "Gizmo",         "Scene",            "Scatter",              "Water",             "Decals",
      "Terrain",       "mathlib",          "tablelib",             "Rng",               "Save",
      "TimerHandle",   "SpaceBody",        "Physics",              "Space"};
  EXPECT_EQ(classes, want_classes);

  // Every global function and every function of a global table, in the
  // installer's order; node methods and metatables are described as fields.
  std::vector<std::string> want_stubs;
  for (const SurfaceEntry& e : api_surface())
    if (e.kind == "function" && !e.name.starts_with("vexmora_") && e.name.find("__") == std::string::npos)
      want_stubs.push_back(e.name);
  // The voice table's functions come in the order its description gives.
  const std::vector<std::string> voice = {
      "voice.devices",  "voice.device",    "voice.setDevice", "voice.setTransmit", "voice.transmitting",
      "voice.level",    "voice.sidetone",  "voice.setAutoGain", "voice.setInputGain", "voice.attach",
      "voice.detach",   "voice.source",    "voice.speaking",  "voice.mute",        "voice.muted",
      "voice.setForward"};
  auto next_voice = voice.begin();
  for (std::string& name : want_stubs)
    if (name.starts_with("voice.") && next_voice != voice.end()) name = *next_voice++;
  EXPECT_EQ(next_voice, voice.end());
  EXPECT_EQ(stubs, want_stubs);
  EXPECT_NE(text.find("---@field lookAt fun(self, target: Node|Vec3, up: Vec3?) Turns the node to face"), std::string::npos);
  EXPECT_NE(text.find("---@field getChild fun(self, name: string): Node? The first child with the given name"),
            std::string::npos);
}

TEST(ApiDescription, EveryDescribedNameIsInstalled) {
  std::set<std::string> names;
  for (const SurfaceEntry& e : api_surface()) names.insert(e.name);
  for (const std::string& m : unlisted_handle_methods()) names.insert(m);
  auto host = install_global_api();
  std::vector<InstalledName> listed;
  for (const SurfaceEntry& e : api_surface()) listed.push_back({e.name, e.kind});
  EXPECT_EQ(host.installed, listed);
  // No stale line in the description table.
  std::string path = VEXMORA_SCRIPT_SURFACE;
  path.replace(path.rfind("surface.txt"), 11, "descriptions.txt");
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string name = line.substr(0, line.find(" |"));
    if (name.starts_with("VoiceSource:")) continue;  // methods of a plain table
    EXPECT_TRUE(names.contains(name)) << "described but not installed: " << name;
  }
  for (const char* name : {"draw.line", "node:lookAt", "camera.capture", "input.key"})
    EXPECT_FALSE(describe_function(name).line.empty()) << name;
  EXPECT_TRUE(describe_function("no.such").line.empty());
}

// The text of one stub: its comment and annotation lines and the function line.
std::string stub_of(const std::string& text, const std::string& name) {
  const std::size_t fn = text.find("\nfunction " + name + "(");
  if (fn == std::string::npos) return "";
  const std::size_t start = text.rfind("\n\n", fn) + 2;
  return text.substr(start, text.find('\n', fn + 1) - start);
}

TEST(ApiDescription, EntriesSayWhatTheirFunctionsTake) {
  const std::string& text = api_description();
  struct Case {
    const char* name;
    const char* stub;
  };
  const Case cases[] = {
      {"perf.gpuMs",
       "--- GPU time of one pass in milliseconds, summed over passes of that name; \"total\" gives the whole frame's; "
       "nil while none has it.\n---@param pass string\n---@return number?\nfunction perf.gpuMs(pass) end"},
      {"spawnEffect",
       "--- Starts a one-shot particle effect at a point, with an optional velocity (0 where absent).\n"
       "---@param key string\n---@param x number\n---@param y number\n---@param z number\n---@param vx number?\n"
       "---@param vy number?\n---@param vz number?\nfunction spawnEffect(key, x, y, z, vx, vy, vz) end"},
      {"voice.setTransmit",
       "--- Open or close the microphone. Push-to-talk is your decision; this is where\n--- it takes effect.\n"
       "---@param on boolean\nfunction voice.setTransmit(on) end"},
      {"voice.muted", "---@param peer integer\n---@return boolean\nfunction voice.muted(peer) end"},
      {"voice.attach",
       "--- A remote player's voice comes out of `node` and follows it.\n---@param peer integer\n---@param node Node\n"
       "---@param opts {mode: string, falloff: string, minDistance: number, maxDistance: number, volume: number, "
       "track: string, sends: table<string, number>, lowpass: number}?\nfunction voice.attach(peer, node, opts) end"},
      {"bit.band",
       "--- The bitwise and of all the arguments, as a signed 32-bit value (-1 without any).\n---@param ... number\n"
       "---@return integer\nfunction bit.band(...) end"},
      {"input.scroll", "--- The wheel movement this frame.\n---@return number\nfunction input.scroll() end"},
      {"input.touchBegan",
       "--- True on the frame a touch begins.\n---@param id integer touch id\n---@return boolean\n"
       "function input.touchBegan(id) end"},
      {"water.at",
       "--- Nil in air, else a table depth, density, frozen, node, up.\n"
       "---@param point Vec3|Node|number a vec3 or node or the x of three numbers\n---@param y number?\n"
       "---@param z number?\n---@return {depth: number, density: number, frozen: boolean, node: Node, up: Vec3}?\n"
       "function water.at(point, y, z) end"},
      {"scatter.near",
       "--- The instances within a radius of a point, nearest first.\n---@param sourceId integer\n"
       "---@param point Vec3|Node\n---@param radius number? 5 when absent\n"
       "---@return {id: integer, distance: number, pos: Vec3, scale: number, param: number}[]\n"
       "function scatter.near(sourceId, point, radius) end"},
      {"nav.path",
       "--- A route over the navigation mesh: its corners from a on, and whether it reaches b; nil, nil when there is "
       "none.\n---@param a Vec3\n---@param b Vec3\n---@return Vec3[]?, boolean?\nfunction nav.path(a, b) end"},
      {"nav.random",
       "--- A walkable point chosen by u and v (near a point when one is given), or nil; the same arguments always "
       "give the same point.\n---@param u number 0 to 1\n---@param v number 0 to 1\n---@param near Vec3?\n"
       "---@param radius number? 10 when absent\n---@return Vec3?\nfunction nav.random(u, v, near, radius) end"},
      {"http.post",
       "--- Starts a POST request; the answer comes to fn.\n---@param url string\n"
       "---@param body string|table? a table is sent as JSON\n"
       "---@param opts {headers: table<string, string>, timeout: number, json: boolean}?\n"
       "---@param fn function called with the result table\nfunction http.post(url, body, opts, fn) end"},
      {"audio.play",
       "--- Starts a clip flat, at a point or following a node, with options; returns a sound handle.\n"
       "---@param clip string clip path\n"
       "---@param at number|Node|table? the x of a point or a node to follow or the options\n---@param y number?\n"
       "---@param z number?\n---@param opts AudioPlayOpts?\n---@return SoundHandle\n"
       "function audio.play(clip, at, y, z, opts) end"},
      {"steam.unlockAchievement",
       "--- Unlocks an achievement; true, or false and the reason.\n---@param name string achievement API name\n"
       "---@return boolean, string?\nfunction steam.unlockAchievement(name) end"},
      {"steam.findOrCreateLeaderboard",
       "--- Looks up a leaderboard and creates it when missing (sort ascending or descending, display numeric, "
       "seconds or milliseconds); the answer comes to fn.\n---@param name string board name\n"
       "---@param opts {sort: string, display: string}?\n---@param fn function\n"
       "function steam.findOrCreateLeaderboard(name, opts, fn) end"},
      {"noderef",
       "--- The node reference marker: put it in `defaults` to declare a parameter that the scene fills with a node "
       "handle.\n---@return string\nfunction noderef() end"},
  };
  for (const Case& c : cases) EXPECT_EQ(stub_of(text, c.name), c.stub) << c.name;
  for (const char* field :
       {"---@field setSend fun(self, track: string, level: number) Taps another mixer track at a level (0 removes the "
        "tap).\n",
        "---@field setMuted fun(self, on: boolean?) Mutes or unmutes the track.\n",
        "---@field setClip fun(self, clip: string) Swaps the source's clip (restarts it when playing).\n",
        "---@field setSorting fun(self, opts: {layer: string, order: integer, mode: string}) Sets the 2D sorting layer",
        "---@field sorting fun(self): {layer: string, order: integer, mode: string} The node's 2D sorting"})
    EXPECT_NE(text.find(field), std::string::npos) << field;

  EXPECT_NE(text.find("---@class VoiceSource\n---@field peer integer\n"
                      "---@field live boolean Does this stream exist at all?\n"
                      "---@field setTrack fun(self, track: string) Route this speaker through a mixer track \u2014 how a "
                      "voice becomes a monster.\n---@field setVolume fun(self, volume: number)\n"),
            std::string::npos);
  for (const char* method : {"setPosition fun(self, node: Node)", "setMode fun(self, mode: string)",
                             "setFalloff fun(self, falloff: string)", "setMinDistance fun(self, d: number)",
                             "setMaxDistance fun(self, d: number)", "setSend fun(self, track: string, level: number)",
                             "setLowpass fun(self, hz: number)"})
    EXPECT_NE(text.find(std::string("---@field ") + method), std::string::npos) << method;
  EXPECT_NE(text.find("--- Proximity voice chat. A remote player's voice is an ORDINARY spatial sound:\n"
                      "--- it is spatialised, attenuated and routed through a mixer track like anything\n"
                      "--- else, so effects you already have apply to it.\nvoice = {}\n"),
            std::string::npos);

  EXPECT_EQ(stub_of(text, "ui.events").find("clip"), std::string::npos);
  EXPECT_EQ(stub_of(text, "destroy").find("source"), std::string::npos);
  EXPECT_EQ(text.find("One of the "), std::string::npos);
  // No entry is blank: every installed function and method says what it does, except the few the voice API gives
  // with their parameters and results alone.
  const std::set<std::string> without_text = {"voice.transmitting",         "voice.muted",
                                              "VoiceSource:setVolume",      "VoiceSource:setMode",
                                              "VoiceSource:setFalloff",     "VoiceSource:setMinDistance",
                                              "VoiceSource:setMaxDistance"};
  std::vector<std::string> described;
  for (const SurfaceEntry& e : api_surface()) {
    if (e.kind != "function" && !e.kind.starts_with("method")) continue;
    if (e.name.find("__") != std::string::npos) continue;  // metamethods are no functions to call
    std::string name = e.name;
    if (e.kind.starts_with("method alias of ")) name = name.substr(0, name.find(':') + 1) + e.kind.substr(16);
    described.push_back(name);
  }
  for (const std::string& m : unlisted_handle_methods()) described.push_back(m);
  for (const char* method : {"setTrack", "setVolume", "setPosition", "setMode", "setFalloff", "setMinDistance",
                             "setMaxDistance", "setSend", "setLowpass"})
    described.push_back(std::string("VoiceSource:") + method);
  for (const std::string& name : described) {
    const FunctionDescription d = describe_function(name);
    if (without_text.contains(name))
      EXPECT_FALSE(d.params.empty() && d.results.empty()) << name;
    else
      EXPECT_FALSE(d.line.empty()) << "no text: " << name;
  }
}

// Every method a handle metatable serves from a table, walked in a fresh
// state, is in the installer's list (and so has its entry and its field).
TEST(ApiDescription, TheVoiceSectionKeepsItsOrderAndNamesTheModeAndFalloffWords) {
  const std::string& text = api_description();
  EXPECT_NE(text.find("---@field setMode fun(self, mode: string) Spatial | Distance | Flat\n"), std::string::npos);
  EXPECT_NE(text.find("---@field setFalloff fun(self, falloff: string) Inverse | Linear | Exponential\n"),
            std::string::npos);
  // The handle and its methods, then the table, then its functions in order.
  std::vector<std::string> marks = {"---@class VoiceSource\n", "---@field setLowpass fun(self, hz: number) Muffle", "\nvoice = {}\n"};
  for (const char* f : {"devices", "device", "setDevice", "setTransmit", "transmitting", "level", "sidetone",
                        "setAutoGain", "setInputGain", "attach", "detach", "source", "speaking", "mute", "muted",
                        "setForward"})
    marks.push_back(std::string("\nfunction voice.") + f + "(");
  std::size_t last = 0;
  for (const std::string& mark : marks) {
    const std::size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    EXPECT_GT(at, last) << mark;
    last = at;
  }
}

TEST(ApiDescription, EveryHandleMethodTheStateHoldsIsListed) {
  std::map<std::string, std::string> listed;  // name to kind
  std::vector<std::string> metatables;
  for (const SurfaceEntry& e : api_surface()) {
    listed[e.name] = e.kind;
    if (e.kind == "metatable") metatables.push_back(e.name);
  }
  auto host = install_global_api();
  lua_State* L = host.state();
  int walked = 0;
  for (const std::string& mt : metatables) {
    lua_getfield(L, LUA_REGISTRYINDEX, mt.c_str());
    lua_getfield(L, -1, "__index");
    if (lua_istable(L, -1)) {
      lua_pushnil(L);
      while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
          const std::string name = mt + ":" + lua_tostring(L, -2);
          const auto kind = listed.find(name);
          EXPECT_NE(kind, listed.end()) << "installed but not listed: " << name;
          // An alias is described as the method it stands for.
          const std::string described = kind != listed.end() && kind->second.starts_with("method alias of ")
                                            ? mt + ":" + kind->second.substr(16)
                                            : name;
          EXPECT_FALSE(describe_function(described).line.empty()) << "no text: " << name;
          ++walked;
        }
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 2);
  }
  EXPECT_GE(walked, 27 + 26 + 8);  // at least the audio, animator and effect handles' methods

  // A tilemap handle carries its functions itself: each is among the handle
  // methods the list leaves out, with its text.
  const std::vector<std::string> unlisted = unlisted_handle_methods();
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_methods");
  lua_getfield(L, -1, "tilemap");
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, 0);
  lua_setfield(L, -2, "__id");
  ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
  ASSERT_TRUE(lua_istable(L, -1));
  int functions = 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_isfunction(L, -1)) {
      const std::string name = std::string("TilemapHandle:") + lua_tostring(L, -2);
      EXPECT_NE(std::find(unlisted.begin(), unlisted.end(), name), unlisted.end()) << "not described: " << name;
      EXPECT_FALSE(describe_function(name).line.empty()) << "no text: " << name;
      ++functions;
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
  EXPECT_EQ(functions, 15);

  // Each such method is a field of its class block, with its text.
  const std::string& text = api_description();
  const std::size_t vfx = text.find("---@class ParticleSystemHandle\n");
  ASSERT_NE(vfx, std::string::npos);
  EXPECT_EQ(text.substr(vfx, text.find("\n\n", vfx) - vfx),
            "---@class ParticleSystemHandle\n"
            "---@field play fun(self) Start emitting if idle (spawns a fresh instance).\n"
            "---@field stop fun(self) Stops the effect and despawns it.\n"
            "---@field restart fun(self) Spawns the effect again from the start.\n"
            "---@field setIntensity fun(self, intensity: number) Sets the live emission scale.\n"
            "---@field setBeamEnd fun(self, x: number, y: number, z: number) Sets the end point of a beam effect, a "
            "world point.\n"
            "---@field isPlaying fun(self): boolean Whether an instance is emitting or ageing.\n"
            "---@field alive fun(self): number The live particle count across the effect's tracks.\n"
            "---@field asset fun(self): string? The effect asset key the node references, or nil.");
  for (const char* field :
       {"---@field alive boolean Whether the agent still exists.\n---@field moveTo fun(self, point: Vec3) Sends the "
        "agent to a point",
        "---@field corners fun(self): Vec3[] The corners of the agent's route ahead, in world space.\n"
        "---@field destroy fun(self) Removes the agent from the crowd.\n\n",
        "it is gone.\n---@field remove fun(self): boolean Takes the obstacle out of the mesh; whether it was there.\n",
        "---@class TilemapHandle\n---@field EMPTY number The cell value of an empty square, as EMPTY_TILE.\n"
        "---@field set fun(self, x: integer, y: integer, cell: integer?, xform: {rot: number, flipX: boolean, flipY: "
        "boolean}?) Puts a tile cell in a square",
        "---@field at fun(self, x: integer, y: integer): integer?, integer?, boolean? The tile id, turn in degrees",
        "---@field autotile fun(self, x0: integer, y0: integer, x1: integer, y1: integer) Picks the autotile"})
    EXPECT_NE(text.find(field), std::string::npos) << field;
}

// A sprite's keys, the handle's members and the tick positions are typed,
// so an editor completes and checks them.
TEST(ApiDescription, SpritesAndTickPositionsAreTyped) {
  const std::string& text = api_description();
  for (const char* field :
       {"---@field setSprite fun(self, opts: {ppu: number?, size: number?, cell: integer?, flipX: boolean?, flipY: "
        "boolean?, pivotX: number?, pivotY: number?})",
        "---@class SpriteHandle\n---@field ppu number", "---@field cell integer The sheet cell shown",
        "---@field flipX boolean", "---@field pivotY number", "---@field tickX number? X of the node's body",
        "---@field tickY number?", "---@field tickPos Vec3?"})
    EXPECT_NE(text.find(field), std::string::npos) << field;
}

TEST(ApiDescription, LoadsAndRunsAsAChunk) {
  lua_State* L = vx_luau::open_state();
  auto st = vx_luau::load(L, api_description(), "=vexmora.lua");
  ASSERT_TRUE(st) << st.error().message;
  auto ran = vx_luau::pcall(L, 0, 0);
  ASSERT_TRUE(ran) << ran.error().message;
  const std::string check =
      "return type(draw.line) == 'function' and type(camera.capture) == 'function' and EMPTY_TILE == 4294967295 "
      "and nav.AREA_STRIDE == 11 and nav.LINK_STRIDE == 8 and type(math.noise) == 'function' and dt == 0";
  ASSERT_TRUE(vx_luau::load(L, check, "=check"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 1));
  EXPECT_TRUE(lua_toboolean(L, -1));
  vx_luau::close_state(L);
}
