#include "vexmora_script/api_description.hpp"

#include "node/construction.hpp"
#include "vexmora_script/nav_api.hpp"
#include "vexmora_input/keys.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexmora_script {

namespace api_description_detail {

// The installer's list and the description table, compiled in.
constexpr std::string_view kSurfaceText =
#include "api_surface.txt.inc"
    ;
constexpr std::string_view kDescriptionText =
#include "api_descriptions.txt.inc"
    ;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The columns of each line that is neither empty nor a comment.
std::vector<std::vector<std::string>> table_rows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (trimmed(line).empty() || line.front() == '#') continue;
    // Columns are split at each bar; "\|" is a bar inside a column. The
    // text between them is copied a run at a time: every player start reads
    // these tables, and a character at a time was most of their cost.
    std::vector<std::string> cols(1);
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t at = std::min(line.find_first_of("\\|", i), line.size());
      cols.back().append(line.substr(i, at - i));
      if (at == line.size()) break;
      if (line[at] == '|') {
        cols.emplace_back();
      } else if (at + 1 < line.size() && line[at + 1] == '|') {
        cols.back() += '|';
        i = at + 2;
        continue;
      } else {
        cols.back() += '\\';
      }
      i = at + 1;
    }
    for (auto& c : cols) c = std::string(trimmed(c));
    rows.push_back(std::move(cols));
  }
  return rows;
}

// The described names in the table's order.
const std::vector<std::string>& described_order() {
  static const auto order = [] {
    std::vector<std::string> out;
    for (auto& cols : table_rows(kDescriptionText)) out.push_back(cols[0]);
    return out;
  }();
  return order;
}

const std::map<std::string, FunctionDescription, std::less<>>& descriptions() {
  static const auto table = [] {
    std::map<std::string, FunctionDescription, std::less<>> out;
    for (auto& cols : table_rows(kDescriptionText)) {
      cols.resize(4);
      out[cols[0]] = {cols[1], cols[2], cols[3]};
    }
    return out;
  }();
  return table;
}

// A block of the description: its class name, where its fields come from and
// the fields written by hand ("name type text" a line). `source` is "node"
// (the node's script fields and methods), "table:NAME" (the members of a
// global table), "registry:KEY" (the methods of a handle metatable) or empty.
struct ClassBlock {
  const char* name;
  const char* text;
  const char* source;
  const char* fields;
};

constexpr ClassBlock kClasses[] = {
    {"Node", "A node of the scene, as scripts hold it.", "node",
     "x number Local position X.\ny number Local position Y.\nz number Local position Z.\n"
     "scale number Uniform scale.\nscale_x number Scale along X.\nscale_y number Scale along Y.\n"
     "scale_z number Scale along Z.\nyaw number Rotation about +Y, radians.\npitch number Rotation about +X, radians.\n"
     "roll number Rotation about +Z, radians.\ngrounded boolean Whether a character body stands on ground.\n"
     "asleep boolean Whether the node's script sleeps.\nvx number Velocity X.\nvy number Velocity Y.\n"
     "vz number Velocity Z.\nup_x number Up direction X.\nup_y number Up direction Y.\nup_z number Up direction Z.\n"
     "visible boolean Whether the node is drawn.\ncastShadow boolean Whether the node casts shadows.\n"
     "persistent boolean Whether the node survives scene loads.\npos Vec3 Local position.\nvel Vec3 Velocity.\n"
     "up Vec3 Up direction.\ngroundNormal Vec3 Normal of the ground under a character body.\n"
     "wallNormal Vec3 Normal of the wall a character body touches.\nname string The node's name.\n"
     "tickX number? X of the node's body at the start of this fixed tick (read it in fixedUpdate; nil without a "
     "body); unlike x it is restored and re-simulated with the body in a rollback match.\n"
     "tickY number? Y of the body at the start of this fixed tick.\n"
     "tickZ number? Z of the body at the start of this fixed tick.\n"
     "tickPos Vec3? The body's position at the start of this fixed tick.\n"},
    {"RigidBodyHandle", "The rigid body of a node.", "", "vx number Velocity X.\nvy number Velocity Y.\nvz number Velocity Z.\n"},
    {"PointLightHandle", "A node's point light.", "", "intensity number Brightness.\nrange number Reach in world units.\n"},
    {"LightHandle", "A node's light.", "", "intensity number Brightness.\n"},
    {"CameraHandle", "A node's camera.", "", "fov number Vertical field of view, degrees.\n"},
    {"UiElementHandle", "An element of a UI document.", "", "visible boolean Whether the element is shown.\n"},
    {"UiSliderHandle", "A slider element of a UI document.", "", "value number The slider's value.\n"},
    {"UiLayerHandle", "A UI layer.", "", "visible boolean Whether the layer is shown.\n"},
    {"MaterialHandle", "A node's material slot.", "", "color Vec3 Base colour.\n"},
    {"TilemapHandle", "A node's tilemap.", "made:TilemapHandle",
     "EMPTY number The cell value of an empty square, as EMPTY_TILE.\n"},
    {"ParticleSystemHandle", "A node's particle effect.", "registry:vexmora_vfx_mt", ""},
    {"AudioSourceHandle", "A node's sound source.", "registry:vexmora_sound_src_mt", ""},
    {"NavAgentHandle", "A navigation agent.", "made:vexmora_nav_agent_mt",
     "state string The agent's state: idle, moving, arrived, blocked or crossing; gone once it no longer exists.\n"
     "moving boolean Whether the agent is on its way (crossing a link included).\narrived boolean Whether it has reached its destination.\n"
     "blocked boolean Whether it gave up on its destination.\noffMesh boolean Whether it stands off the mesh.\n"
     "complete boolean Whether its route reaches the destination.\n"
     "remaining number The length of the rest of its route.\nvelocity Vec3 Its velocity.\n"
     "speed number Its speed over the ground.\npos Vec3 Its world position.\ntarget Vec3? Its destination, or nil.\n"
     "link string? The name of the link it is crossing, or nil.\nlinkProgress number? How far along the link it is, or nil off a link.\n"
     "linkKind string? The kind of the link it is crossing, or nil.\nalive boolean Whether the agent still exists.\n"},
    {"NavObstacleHandle", "A navigation obstacle.", "made:vexmora_nav_obstacle_mt",
     "id integer The obstacle's id.\nactive boolean Whether the obstacle is still cut into the mesh.\n"
     "size Vec3? The size of its box, or nil once it is gone.\nposition Vec3? The middle of its box, or nil once "
     "it is gone.\n"},
    {"SoundHandle", "A playing sound.", "registry:vexmora_sound_mt", ""},
    {"AudioTrackHandle", "A music track.", "registry:vexmora_audio_track_mt", ""},
    {"AudioPlayOpts", "Options of audio.play.", "",
     "volume number Volume, 1 unchanged.\npitch number Pitch factor.\nloop boolean Whether the sound repeats.\n"},
    {"audio", "Sound and music.", "table:audio", ""},
    {"Ui", "UI documents and focus.", "table:ui", ""},
    {"Net", "Networked play.", "table:net", ""},
    {"VoiceSource", "", "described:VoiceSource:", "peer integer\nlive boolean Does this stream exist at all?\n"},
    {"Input", "Keys, mouse, touches and named actions.", "table:input", ""},
    {"Camera", "The active game camera's projection.", "table:camera", ""},
    {"Access", "Accessibility settings.", "table:access", ""},
    {"Vec3", "A three-component vector.", "", "x number X.\ny number Y.\nz number Z.\n"},
    {"ModelSlot", "A mesh slot of a model.", "", ""},
    {"MaterialHandle", "A material asset.", "", ""},
    {"SpriteHandle", "A node's sprite, from node:sprite(); its picture is the node's material.", "",
     "ppu number Pixels per world unit of one sheet cell; 0 uses size.\n"
     "size number World edge length of the sprite, used when ppu is 0.\n"
     "cell integer The sheet cell shown, counted from 0 at the top left, row by row.\n"
     "flipX boolean Mirrored left to right.\nflipY boolean Mirrored top to bottom.\n"
     "pivotX number The origin across, 0 to 1.\npivotY number The origin up, 0 to 1 (0 stands it on its feet).\n"},
    {"Vec2", "A two-component vector.", "", "x number X.\ny number Y.\n"},
    {"Hit", "A ray or shape query hit.", "",
     "x number Hit point X.\ny number Hit point Y.\nz number Hit point Z.\nnx number Normal X.\nny number Normal Y.\n"
     "nz number Normal Z.\ndistance number Distance along the ray.\nnode Node The node hit.\n"},
    {"Gizmo", "Debug drawing.", "table:gizmo", ""},
    {"Scene", "Scene loading.", "table:scene", ""},
    {"Scatter", "Scattered instances.", "table:scatter", ""},
    {"Water", "Water volumes.", "table:water", ""},
    {"Decals", "Projected decals.", "table:decals", ""},
    {"Terrain", "Terrain edits, queries and planets.", "table:terrain", ""},
    {"mathlib", "The math library with the engine's additions.", "table:math", ""},
    {"tablelib", "The table library with the engine's additions.", "table:table", ""},
    {"Rng", "A seeded random number generator.", "",
     "next function A number in [0, 1).\nrange function A number in a range.\nint function A whole number in a range.\n"
     "pick function An entry of a list.\nseed number The seed.\n"},
    {"Save", "Save slots.", "table:save", ""},
    {"TimerHandle", "A timer of after or every.", "", "cancel function Stops the timer.\n"},
    {"SpaceBody", "An orbital body.", "", ""},
    {"Physics", "Pausing and stepping the simulation.", "table:physics", ""},
    {"Space", "Orbital readouts and warp.", "table:space", ""},
};

// The tables declared under a class, in order; a table without a class is
// declared plain.
constexpr std::pair<const char*, const char*> kDeclaredTables[] = {
    {"audio", "audio"},   {"draw", nullptr},      {"ui", "Ui"},          {"net", "Net"},
    {"voice", nullptr},   {"synced", nullptr},    {"input", "Input"},    {"camera", "Camera"},
    {"data", nullptr},    {"access", "Access"},   {"gizmo", "Gizmo"},    {"scene", "Scene"},
    {"scatter", "Scatter"}, {"water", "Water"},  {"decals", "Decals"},  {"terrain", "Terrain"},
    {"save", "Save"},     {"physics", "Physics"}, {"space", "Space"},
};

// The comment lines written above a declared table ("\\n" between lines, as
// in the description table).
constexpr std::pair<const char*, const char*> kTableTexts[] = {
    {"voice",
     "Proximity voice chat. A remote player's voice is an ORDINARY spatial sound:\\n"
     "it is spatialised, attenuated and routed through a mixer track like anything\\n"
     "else, so effects you already have apply to it."},
};

// The values the installer sets, as Lua text.
constexpr std::pair<const char*, const char*> kValues[] = {
    {"EMPTY_TILE", "4294967295"}, {"nav.AREA_STRIDE", "11"}, {"nav.LINK_STRIDE", "8"}};

std::string value_text(std::string_view name) {
  for (const auto& [n, v] : kValues)
    if (name == n) return v;
  return "nil";
}

bool is_function_kind(std::string_view kind) { return kind == "function"; }
bool is_method_kind(std::string_view kind) { return kind.starts_with("method"); }

// One parameter of the description table: "name", "name?" (optional),
// "name: type" or "name: type note".
struct Param {
  std::string name;
  bool optional = false;
  std::string type = "any";
  std::string note;
};

// "a, b?, c: string, ..." to parameters. A comma inside braces or angle
// brackets belongs to a type ({ mode: string, track: string }).
std::vector<Param> parameters(std::string_view params) {
  std::vector<Param> out;
  while (!params.empty()) {
    std::size_t comma = 0;
    int depth = 0;
    for (; comma < params.size(); ++comma) {
      const char c = params[comma];
      if (c == '{' || c == '<' || c == '(') ++depth;
      if (c == '}' || c == '>' || c == ')') --depth;
      if (c == ',' && depth == 0) break;
    }
    std::string_view p = trimmed(params.substr(0, comma));
    params.remove_prefix(comma == params.size() ? params.size() : comma + 1);
    if (p.empty()) continue;
    Param param;
    std::string_view name = p;
    if (const std::size_t colon = p.find(':'); colon != std::string_view::npos) {
      name = trimmed(p.substr(0, colon));
      std::string_view rest = trimmed(p.substr(colon + 1));
      // The type runs to the first blank outside braces; a note may follow.
      std::size_t end = 0;
      int nest = 0;
      for (; end < rest.size(); ++end) {
        if (rest[end] == '{' || rest[end] == '<' || rest[end] == '(') ++nest;
        if (rest[end] == '}' || rest[end] == '>' || rest[end] == ')') --nest;
        if (rest[end] == ' ' && nest == 0) break;
      }
      param.type = std::string(rest.substr(0, end));
      param.note = std::string(trimmed(rest.substr(end)));
    }
    param.optional = name.back() == '?';
    if (param.optional) name.remove_suffix(1);
    param.name = std::string(name);
    out.push_back(std::move(param));
  }
  return out;
}

// A description's lines: "\n" in the table separates them.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t at = text.find("\\n");
    out.emplace_back(trimmed(text.substr(0, at)));
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 2);
  }
  return out;
}

// A description as the one line a field carries.
std::string one_line(std::string_view text) {
  std::string out;
  for (const std::string& l : text_lines(text)) out += (out.empty() ? "" : " ") + l;
  return out;
}

void field_line(std::string& out, std::string_view name, std::string_view type, std::string_view text) {
  out += "---@field ";
  out += name;
  out += ' ';
  out += type;
  if (!text.empty()) {
    out += ' ';
    out += text;
  }
  out += '\n';
}

// The type of a described function as a field: fun(params): results.
std::string function_type(const FunctionDescription& d, bool method) {
  std::string t = "fun(";
  bool first = true;
  if (method) {
    t += "self";
    first = false;
  }
  for (const Param& p : parameters(d.params)) {
    if (!first) t += ", ";
    first = false;
    t += p.name;
    if (p.name != "...") t += (p.optional ? "?: " : ": ") + p.type;
  }
  t += ")";
  if (!d.results.empty()) t += ": " + d.results;
  return t;
}

void write_class(std::string& out, const ClassBlock& c, std::span<const SurfaceEntry> list) {
  if (*c.text) {
    out += "--- ";
    out += c.text;
    out += '\n';
  }
  out += "---@class ";
  out += c.name;
  out += '\n';
  std::string_view fields = c.fields;
  while (!fields.empty()) {
    std::size_t end = fields.find('\n');
    std::string_view line = fields.substr(0, end);
    fields.remove_prefix(end == std::string_view::npos ? fields.size() : end + 1);
    std::size_t a = line.find(' '), b = line.find(' ', a + 1);
    field_line(out, line.substr(0, a), line.substr(a + 1, b - a - 1), b == std::string_view::npos ? "" : line.substr(b + 1));
  }
  std::string_view source = c.source;
  // Methods of a plain table that the installer does not list by name.
  if (source.starts_with("described:")) {
    const std::string_view prefix = source.substr(10);
    for (const std::string& name : described_order()) {
      if (!name.starts_with(prefix)) continue;
      FunctionDescription d = describe_function(name);
      // A method given by its parameters alone still shows what they take
      // (the words a mode or falloff accepts).
      std::string text = one_line(d.line);
      if (text.empty())
        for (const Param& p : parameters(d.params))
          if (!p.note.empty()) text += (text.empty() ? "" : "; ") + p.note;
      field_line(out, std::string_view(name).substr(prefix.size()), function_type(d, true), text);
    }
    return;
  }
  // Methods of a handle that the installer's list does not hold.
  if (source.starts_with("made:")) {
    const std::string prefix = std::string(source.substr(5)) + ":";
    for (const std::string& name : unlisted_handle_methods()) {
      if (!name.starts_with(prefix)) continue;
      FunctionDescription d = describe_function(name);
      field_line(out, std::string_view(name).substr(prefix.size()), function_type(d, true), one_line(d.line));
    }
    return;
  }
  std::string prefix;
  bool methods = false;
  if (source == "node") {
    prefix = "node:";
    methods = true;
  } else if (source.starts_with("table:")) {
    prefix = std::string(source.substr(6)) + ".";
  } else if (source.starts_with("registry:")) {
    prefix = std::string(source.substr(9)) + ":";
    methods = true;
  }
  if (prefix.empty()) return;
  for (const SurfaceEntry& e : list) {
    if (!e.name.starts_with(prefix)) continue;
    const std::string member = e.name.substr(prefix.size());
    if (methods ? !is_method_kind(e.kind) : !(is_function_kind(e.kind) || e.kind == "value")) continue;
    if (e.kind == "value") {
      field_line(out, member, "number", "");
      continue;
    }
    // An alias is described as the method it stands for.
    std::string described = e.name;
    if (e.kind.starts_with("method alias of ")) described = prefix + e.kind.substr(16);
    FunctionDescription d = describe_function(described);
    field_line(out, member, function_type(d, methods), one_line(d.line));
  }
}

// The names input.key, input.pressed and input.released take, as an alias
// and in words, wrapped to a readable width.
std::string key_names_block() {
  std::string out =
      "--- The key names of input.key, input.pressed and input.released. input.ron names the same keys\n"
      "--- otherwise (its KeyA is \"a\", ArrowLeft \"left\", ShiftLeft and ShiftRight both \"shift\"):\n---";
  std::string alias = "---@alias KeyName";
  std::size_t width = 3;
  bool first = true;
  for (std::string_view name : vexmora_input::script_key_names()) {
    if (width + name.size() + 1 > 100) {
      out += "\n---";
      width = 3;
    }
    out += " " + std::string(name);
    width += name.size() + 1;
    alias += first ? " " : " | ";
    first = false;
    alias += "\"";
    for (char c : name) alias += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    alias += "\"";
  }
  return out + "\n" + alias + "\n\n";
}

// Tables whose function stubs follow the description's order rather than
// the order the installer makes them in.
bool in_description_order(std::string_view table) { return table == "voice"; }

void write_stub(std::string& out, const SurfaceEntry& e) {
  FunctionDescription d = describe_function(e.name);
  for (const std::string& l : text_lines(d.line)) out += "--- " + l + "\n";
  const auto params = parameters(d.params);
  for (const Param& p : params) {
    out += "---@param " + p.name;
    if (p.optional && p.name != "...") out += '?';
    out += " " + p.type;
    if (!p.note.empty()) out += " " + p.note;
    out += '\n';
  }
  if (!d.results.empty()) out += "---@return " + d.results + "\n";
  out += "function " + e.name + "(";
  for (std::size_t i = 0; i < params.size(); ++i) out += (i ? ", " : "") + params[i].name;
  out += ") end\n\n";
}

}  // namespace api_description_detail

std::vector<std::string> unlisted_handle_methods() {
  std::vector<std::string> out;
  for (const InstalledName& m : nav_handle_method_names()) out.push_back(m.name);
  for (const std::string& f : node::tilemap_function_names()) out.push_back("TilemapHandle:" + f);
  return out;
}

std::span<const SurfaceEntry> api_surface() {
  static const std::vector<SurfaceEntry> list = [] {
    std::vector<SurfaceEntry> out;
    for (auto& cols : api_description_detail::table_rows(api_description_detail::kSurfaceText)) {
      cols.resize(4);
      out.push_back({cols[0], cols[1], cols[2]});
    }
    return out;
  }();
  return list;
}

FunctionDescription describe_function(std::string_view name) {
  const auto& table = api_description_detail::descriptions();
  auto it = table.find(name);
  return it == table.end() ? FunctionDescription{} : it->second;
}

const std::string& api_description() {
  static const std::string text = [] {
    const auto list = api_surface();
    std::string out = "---@meta\n--- Vexmora engine scripting API. Generated \u2014 do not edit.\n\n";
    for (const api_description_detail::ClassBlock& c : api_description_detail::kClasses) {
      api_description_detail::write_class(out, c, list);
      out += '\n';
    }

    out += "---@type table<string, number>\nparams = {}\n---@type table<string, number>\ndefaults = {}\n";
    out += "--- Seconds since play started.\n---@type number\ntime = 0\n";
    out += "--- Seconds since the last frame (also passed to update).\n---@type number\ndt = 0\n\n";
    out += api_description_detail::key_names_block();

    std::set<std::string, std::less<>> declared;
    for (const auto& [table, cls] : api_description_detail::kDeclaredTables) {
      for (const auto& [named, text] : api_description_detail::kTableTexts)
        if (std::string_view(named) == table)
          for (const std::string& l : api_description_detail::text_lines(text)) out += "--- " + l + "\n";
      if (cls) out += std::string("---@type ") + cls + "\n";
      out += std::string(table) + " = {}\n";
      declared.insert(table);
    }
    out += "math = math\ntable = table\n";
    declared.insert("math");
    declared.insert("table");
    // The other global tables and values of the list.
    for (const SurfaceEntry& e : list) {
      if (e.name.find_first_of(".:") != std::string::npos || e.name.starts_with("vexmora_")) continue;
      if (e.kind == "table" && !declared.contains(e.name)) {
        out += e.name + " = {}\n";
        declared.insert(e.name);
      } else if (e.kind == "value") {
        out += "---@type number\n" + e.name + " = " + api_description_detail::value_text(e.name) + "\n";
      }
    }
    for (const SurfaceEntry& e : list)
      if (e.kind == "value" && e.name.find('.') != std::string::npos && !e.name.starts_with("vexmora_"))
        out += e.name + " = " + api_description_detail::value_text(e.name) + "\n";
    out += '\n';

    // One stub per global function and per function of a global table. The
    // functions of a table written in the description's own order come
    // together, in that order, where the table's first one stands.
    std::set<std::string, std::less<>> written_in_order;
    for (const SurfaceEntry& e : list) {
      if (!api_description_detail::is_function_kind(e.kind) || e.name.starts_with("vexmora_")) continue;
      const std::size_t dot = e.name.find('.');
      if (dot != std::string::npos && !declared.contains(std::string_view(e.name).substr(0, dot))) continue;
      if (e.name.find("__") != std::string::npos) continue;  // metamethods are no functions to call
      const std::string_view table = dot == std::string::npos ? std::string_view() : std::string_view(e.name).substr(0, dot);
      if (!api_description_detail::in_description_order(table)) {
        api_description_detail::write_stub(out, e);
        continue;
      }
      if (!written_in_order.insert(std::string(table)).second) continue;
      const std::string prefix = std::string(table) + ".";
      for (const std::string& name : api_description_detail::described_order()) {
        if (!name.starts_with(prefix)) continue;
        const auto listed = std::find_if(list.begin(), list.end(), [&](const SurfaceEntry& s) {
          return s.name == name && api_description_detail::is_function_kind(s.kind);
        });
        if (listed != list.end()) api_description_detail::write_stub(out, *listed);
      }
      // Installed functions the description leaves out still get their stub.
      for (const SurfaceEntry& s : list)
        if (s.name.starts_with(prefix) && api_description_detail::is_function_kind(s.kind) &&
            std::find(api_description_detail::described_order().begin(),
                      api_description_detail::described_order().end(),
                      s.name) == api_description_detail::described_order().end())
          api_description_detail::write_stub(out, s);
    }
    return out;
  }();
  return text;
}

}  // namespace vexmora_script
