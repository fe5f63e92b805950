// Arbitrary bytes as scene text: when they read, every node of the world
// gets a script whose `update` writes the node table's fields (and a param)
// and reads and writes keys of a node handle (its id, the keys and the
// values all taken from the same bytes), and the world goes through three
// per-frame passes. No crash, every drained console line is valid UTF-8, and
// every error a handle raises is one of its own refusals or a conversion
// error.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/panic.hpp>
#include <vexmora_core/script.hpp>
#include <vexmora_core/text.hpp>
#include <vexmora_scene/instantiate.hpp>
#include <vexmora_scene/scene.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/budget.hpp"

namespace {

// One Lua literal per input byte group: numbers of every kind (NaN and the
// infinities included), texts that do and do not read as numbers, booleans
// and tables.
std::string values_from(const uint8_t* data, size_t size) {
  std::string out = "{";
  for (size_t i = 0; i + 1 < size && i < 512; i += 9) {
    double d = 0;
    std::memcpy(&d, data + i + 1, std::min<size_t>(8, size - i - 1));
    char buf[64];
    switch (data[i] % 8) {
      case 0: out += std::isnan(d) ? "0/0" : std::isinf(d) ? (d > 0 ? "1/0" : "-1/0") : (std::snprintf(buf, sizeof buf, "%.17g", d), buf); break;
      case 1: out += std::to_string(static_cast<int>(data[i + 1]) - 128); break;
      case 2: out += "'" + std::to_string(data[i + 1]) + "'"; break;
      case 3: out += "'x'"; break;
      case 4: out += data[i + 1] & 1 ? "true" : "false"; break;
      case 5: out += "{}"; break;
      case 6: out += "nil"; break;
      default: out += "0/0"; break;
    }
    out += ",";
  }
  return out + "1}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexmora_core::text::is_utf8(text)) return 0;
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) return 0;

  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vexmora_hooks_fuzz_" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  const std::filesystem::path& root = folder.path;
  std::ofstream(root / "fuzz.lua", std::ios::binary | std::ios::trunc)
      << "local vals = " << values_from(data, size)
      << "\nlocal fields = {'x','y','z','scale','scale_x','scale_y','scale_z','yaw','pitch','roll',"
         "'vx','vy','vz','height','tickX','tickY','tickZ','grounded','__id'}\n"
         "local i = 0\nlocal function nextv() i = i % #vals + 1 return vals[i] end\n"
         "local keys = {'x','y','z','pos','yaw','pitch','roll','scale','size','scaleX','scale_y','tickPos','tickX',"
         "'vx','vy','vel','height','asleep','visible','enabled','castShadow','persistent','tags','text','texture',"
         "'model','material','style','layer','name','parent','note','worldX','worldPos','forward','valid','id',"
         "'index','focused','groundNormal','wallNormal','up','upY','scripts','HASTAG','hastag','tickPos'}\n"
         "local function allowed(e)\n  e = tostring(e):gsub('^[^:]*:%d+: ', '')\n"
         "  return e:find('^node%.') or e:find(\"^no layer named '\") or e:find('^a node has no `')\n"
         "    or e:find('^error converting Lua ') or e:find('^invalid argument #')\n"
         "    or e:find('^ran for more than') or e:find('^not enough memory')\nend\n"
         "local function check(ok, e) if not ok and not allowed(e) then error('unexpected handle error: ' .. tostring(e)) end end\n"
         "local j = 0\n"
         "local function probe(node)\n  local id = nextv()\n  if type(id) ~= 'number' then id = node.__id end\n"
         "  local h = setmetatable({__id = id}, NODE_MT)\n"
         "  for k = 1, 8 do\n    j = j + #tostring(nextv())\n    local key = keys[j % #keys + 1]\n"
         "    check(pcall(function() if nextv() then h[key] = nextv() else local _ = h[key] end end))\n  end\n"
         "  check(pcall(function() h.tags = {nextv(), nextv(), nextv()} end))\n"
         "  check(pcall(function() h:addTag(nextv()) end))\n  check(pcall(function() h:removeTag(nextv()) end))\n"
         "  check(pcall(function() return h:hasTag(nextv()) end))\nend\n"
         "function update(node, dt)\n  for k = 1, #fields do\n    if nextv() ~= false then node[fields[k]] = nextv() end\n"
         "  end\n  params.p = nextv()\n  params[nextv() or 'q'] = nextv()\n  probe(node)\nend\n";

  vexmora_core::ecs::World world;
  vexmora_scene::instantiate_scene(*scene, world);
  auto host = vexmora_script::install_global_api();
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 200'000'000;
  host.budget->memory_cap = 64u << 20;
  // Scripts see only a read-only copy of the node handles' metatable; the
  // probe builds handles over any id with the real one, handed over here.
  lua_State* L = host.state();
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  lua_setglobal(L, "NODE_MT");
  std::vector<vexmora_core::ecs::Entity> nodes;
  if (const auto* col = world.column<vexmora_core::ecs::Transform>())
    for (const auto& e : col->dense()) nodes.push_back(e.entity);
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const auto e = nodes[k];
    vexmora_core::script::Scripts s;
    if (const auto* have = world.get<vexmora_core::script::Scripts>(e.index)) s = *have;
    s.entries.push_back({"fuzz", true, {{"p", 1.0f}}});
    world.insert(e, std::move(s));
    if (k % 2 == 0) host.body_table->borrow_mut()->emplace(e.index, vexmora_script::BodyState{});
  }
  for (int f = 0; f < 3; ++f) {
    vexmora_script::run_scene_scripts(host, world, root, 1.0f / 60.0f, static_cast<float>(f) / 60.0f);
    for (const auto& line : vexmora_script::drain_console(host)) {
      if (!vexmora_core::text::is_utf8(line.text)) vexmora_core::panic("a console line is not UTF-8");
      // A node handle refuses what it cannot take with its own message or a
      // conversion error; anything else is a fault.
      if (line.text.find("unexpected handle error") != std::string::npos) vexmora_core::panic(line.text);
    }
  }
  return 0;
}
