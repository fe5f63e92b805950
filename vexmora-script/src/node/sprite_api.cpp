// Sprites and sprite batches from scripts. A sprite write shows at once in
// the snapshot's copy of the sprite (so a handle reads back what it wrote)
// and is queued for the node's Matter; a batch shows exactly the sprites
// drawn into it since the frame's script pass began.
#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "node/construction.hpp"
#include "node/lookups.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script::node {

namespace {

struct SpriteRecord {
  ConstructionCells cells;
};

const ConstructionCells& sprite_cells(lua_State* L) { return runtime::record_of<SpriteRecord>(L).cells; }

constexpr std::string_view kSpriteFields[] = {"ppu", "size", "cell", "flipX", "flipY", "pivotX", "pivotY"};

// The field's position in `kSpriteFields`, or -1.
int sprite_field_index(std::string_view key) {
  for (int i = 0; i < 7; ++i)
    if (kSpriteFields[i] == key) return i;
  return -1;
}

[[noreturn]] void raise_no_sprite_field(lua_State* L, std::string_view key) {
  raise_lookup_error(L, "node:sprite() has no field `" + std::string(key) + "`" + suggest_option_name(key, kSpriteFields));
}

float sprite_ppu(float v) { return v > 0.0f ? v : 0.0f; }
float sprite_size(float v) { return v > 0.0001f ? v : 0.0001f; }

// An unsigned cell index as the binding converts one: the fraction cut,
// refused at or below -1 and at or past 2^32.
std::uint32_t sprite_cell_arg(lua_State* L, int index, std::string_view what) {
  const double v = construction_number(L, index, what);
  if (!(v > -1.0 && v < 4294967296.0))
    raise_lookup_error(L, "error converting Lua number " + plain_decimal(v) + " to an unsigned 32-bit integer (" +
                              std::string(what) + ")");
  return v <= 0.0 ? 0u : static_cast<std::uint32_t>(v);
}

// ---- setSprite, sprite() ----

int sprite_set(lua_State* L) {
  if (!lua_istable(L, 2)) argument_error(L, 2, "setSprite", "table");
  const std::uint32_t id = handle_id(L, 1, "setSprite");
  check_construction_keys(L, 2, "node:setSprite", kSpriteFields);
  command::SetSprite s;
  auto number = [&](const char* key) {
    std::optional<float> out;
    lua_getfield(L, 2, key);
    if (!lua_isnil(L, -1)) out = static_cast<float>(construction_number(L, -1, std::string("node:setSprite `") + key + "`"));
    lua_pop(L, 1);
    return out;
  };
  auto truth = [&](const char* key) {
    std::optional<bool> out;
    lua_getfield(L, 2, key);
    if (!lua_isnil(L, -1)) out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return out;
  };
  s.pivot_x = number("pivotX");
  s.pivot_y = number("pivotY");
  s.ppu = number("ppu");
  s.size = number("size");
  lua_getfield(L, 2, "cell");
  if (!lua_isnil(L, -1)) s.cell = sprite_cell_arg(L, -1, "node:setSprite `cell`");
  lua_pop(L, 1);
  s.flip_x = truth("flipX");
  s.flip_y = truth("flipY");
  const ConstructionCells& cells = sprite_cells(L);
  {
    auto snap = cells.snapshot->borrow_mut();
    SpriteMirror& m = snap->sprites[id];
    if (s.ppu) m.ppu = sprite_ppu(*s.ppu);
    if (s.size) m.size = sprite_size(*s.size);
    if (s.cell) m.cell = *s.cell;
    if (s.pivot_x) m.pivot.x = *s.pivot_x;
    if (s.pivot_y) m.pivot.y = *s.pivot_y;
    if (s.flip_x) m.flip_x = *s.flip_x;
    if (s.flip_y) m.flip_y = *s.flip_y;
  }
  queue_node_command(L, cells, id, s);
  return 0;
}

bool sprite_batch_pending(const ConstructionCells& cells, std::uint32_t id) {
  auto queue = cells.commands->borrow();
  for (const NodeCommand& c : *queue)
    if (c.node == id && std::holds_alternative<command::SetSpriteBatch>(c.kind)) return true;
  return false;
}

int sprite_get_handle(lua_State* L) {
  if (!lua_istable(L, 1)) argument_error(L, 1, "sprite", "table");
  const std::uint32_t id = handle_id(L, 1, "sprite");
  bool sprite = false, batch = false;
  {
    auto snap = sprite_cells(L).snapshot->borrow();
    sprite = snap->sprites.contains(id);
    batch = snap->sprite_batches.contains(id);
  }
  if (!sprite) {
    if (batch)
      raise_lookup_error(L, "node:sprite(): this node is a sprite BATCH. Its sprites are the ones you draw into it "
                            "\xE2\x80\x94 take node:sprites() (plural) and call b:draw(...) per sprite.");
    raise_lookup_error(L, "node:sprite(): this node is not a sprite. Set Matter to Sprite in the Inspector, or call "
                          "node:setSprite{ ppu = 32 } first \xE2\x80\x94 a handle to a component that is not there "
                          "could only throw its writes away.");
  }
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, static_cast<double>(id));
  lua_setfield(L, -2, "__id");
  lua_getfield(L, LUA_REGISTRYINDEX, kSpriteMetatable);
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

int sprite_get_field(lua_State* L) {
  const std::uint32_t id = handle_id(L, 1, "sprite");
  std::optional<SpriteMirror> state;
  {
    auto snap = sprite_cells(L).snapshot->borrow();
    if (auto it = snap->sprites.find(id); it != snap->sprites.end()) state = it->second;
  }
  if (!state)
    raise_lookup_error(L, "node:sprite(): this node is not a sprite any more \xE2\x80\x94 something changed its "
                          "Matter after the handle was taken.");
  std::size_t n = 0;
  const char* k = lua_tolstring(L, 2, &n);
  const std::string_view key = k ? std::string_view(k, n) : std::string_view();
  switch (sprite_field_index(key)) {
    case 0: lua_pushnumber(L, state->ppu); break;
    case 1: lua_pushnumber(L, state->size); break;
    case 2: lua_pushnumber(L, static_cast<double>(state->cell)); break;
    case 3: lua_pushboolean(L, state->flip_x); break;
    case 4: lua_pushboolean(L, state->flip_y); break;
    case 5: lua_pushnumber(L, state->pivot.x); break;
    case 6: lua_pushnumber(L, state->pivot.y); break;
    default: raise_no_sprite_field(L, key);
  }
  return 1;
}

// A sprite field's value: a number, or a boolean as 1 or 0.
double sprite_field_number(lua_State* L, int index, std::string_view key) {
  const int type = lua_type(L, index);
  if (type == LUA_TBOOLEAN) return lua_toboolean(L, index) ? 1.0 : 0.0;
  if (type == LUA_TNUMBER) return lua_tonumber(L, index);
  raise_lookup_error(L, "sprite field `" + std::string(key) + "` takes a number, got " +
                            std::string(type_word(L, index)));
}

int sprite_set_field(lua_State* L) {
  const std::uint32_t id = handle_id(L, 1, "sprite");
  std::size_t n = 0;
  const char* k = lua_tolstring(L, 2, &n);
  const std::string_view key = k ? std::string_view(k, n) : std::string_view();
  const int field = sprite_field_index(key);
  if (field < 0) raise_no_sprite_field(L, key);
  const double v = sprite_field_number(L, 3, key);
  command::SetSprite s;
  switch (field) {
    case 0: s.ppu = sprite_ppu(static_cast<float>(v)); break;
    case 1: s.size = sprite_size(static_cast<float>(v)); break;
    case 2:
      if (!(v >= 0.0))
        raise_lookup_error(L, "sprite field `cell` is an index into the sheet, so it cannot be " + format_number_text(v));
      s.cell = v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
      break;
    case 3: s.flip_x = v >= 0.5; break;
    case 4: s.flip_y = v >= 0.5; break;
    case 5: s.pivot_x = static_cast<float>(v); break;
    default: s.pivot_y = static_cast<float>(v); break;
  }
  const ConstructionCells& cells = sprite_cells(L);
  {
    auto snap = cells.snapshot->borrow_mut();
    SpriteMirror& m = snap->sprites[id];
    if (s.ppu) m.ppu = *s.ppu;
    if (s.size) m.size = *s.size;
    if (s.cell) m.cell = *s.cell;
    if (s.flip_x) m.flip_x = *s.flip_x;
    if (s.flip_y) m.flip_y = *s.flip_y;
    if (s.pivot_x) m.pivot.x = *s.pivot_x;
    if (s.pivot_y) m.pivot.y = *s.pivot_y;
  }
  queue_node_command(L, cells, id, s);
  return 0;
}

// ---- batches ----

int sprite_batch_set(lua_State* L) {
  if (!lua_istable(L, 1)) argument_error(L, 1, "setSpriteBatch", "table");
  float size = 1.0f;
  if (!lua_isnoneornil(L, 2)) {
    if (!lua_istable(L, 2)) argument_error(L, 2, "setSpriteBatch", "table");
  }
  const std::uint32_t id = handle_id(L, 1, "setSpriteBatch");
  if (lua_istable(L, 2)) {
    static constexpr std::string_view keys[] = {"size"};
    check_construction_keys(L, 2, "node:setSpriteBatch", keys);
    lua_getfield(L, 2, "size");
    if (!lua_isnil(L, -1)) {
      const float v = static_cast<float>(construction_number(L, -1, "node:setSpriteBatch `size`"));
      if (!(v > 0.0f)) raise_lookup_error(L, "setSpriteBatch{ size = }: size must be greater than 0");
      size = v;
    }
    lua_pop(L, 1);
  }
  queue_node_command(L, sprite_cells(L), id, command::SetSpriteBatch{size});
  return 0;
}

// The argument readers of `b:draw` take one library call each on the usual
// path (a number): the call per sprite is what a batch costs.

// A required number: the binding's conversion, which also takes a string
// holding a number, and its error for anything else.
float batch_number_arg(lua_State* L, int index) {
  int is_number = 0;
  const double v = lua_tonumberx(L, index, &is_number);
  return static_cast<float>(is_number ? v : luaL_checknumber(L, index));
}

// An optional one: `fallback` when it is nil or absent.
float draw_arg(lua_State* L, int index, float fallback) {
  int is_number = 0;
  const double v = lua_tonumberx(L, index, &is_number);
  if (is_number) return static_cast<float>(v);
  if (lua_isnoneornil(L, index)) return fallback;
  return static_cast<float>(luaL_checknumber(L, index));
}

// What a batch's `draw` holds: the cells, and the list it appended to last
// with that list's node. Lists are emptied but never erased while the host
// lives, so the pointer stays valid.
struct BatchDrawRecord {
  ConstructionCells cells;
  std::uint32_t node = 0;
  std::vector<SpriteInstance>* list = nullptr;
};

// b:draw(x, y, z, scale, rot, cell, r, g, b, a): the per-sprite hot path.
// Upvalue 2 is the interned key "__id". Arguments past the last given are
// absent, so they are not asked about.
int sprite_batch_draw(lua_State* L) {
  const int top = lua_gettop(L);
  SpriteInstance s;
  s.x = batch_number_arg(L, 2);
  s.y = batch_number_arg(L, 3);
  if (top >= 4) s.z = draw_arg(L, 4, 0.0f);
  if (top >= 5) {
    // Only a true number is a uniform scale: any other value is read as a
    // vector, and one that is not leaves the scale at 1.
    const int scale_type = lua_type(L, 5);
    if (scale_type == LUA_TNUMBER) {
      s.sx = s.sy = static_cast<float>(lua_tonumber(L, 5));
    } else if (scale_type != LUA_TNIL) {
      if (auto v = vec3_from_lua(L, 5)) {
        s.sx = static_cast<float>(v->x);
        s.sy = static_cast<float>(v->y);
      }
    }
  }
  if (top >= 6) s.rot = draw_arg(L, 6, 0.0f);
  if (top >= 7) {
    int is_number = 0;
    double c = lua_tonumberx(L, 7, &is_number);
    if (is_number || !lua_isnil(L, 7)) {
      if (!is_number) c = luaL_checknumber(L, 7);
      if (!(c > -1.0 && c < 4294967296.0)) luaL_argerror(L, 7, "out of range for an unsigned 32-bit integer");
      s.cell = c <= 0.0 ? 0u : static_cast<std::uint32_t>(c);
    }
  }
  if (top >= 8) {
    s.r = draw_arg(L, 8, 1.0f);
    s.g = draw_arg(L, 9, 1.0f);
    s.b = draw_arg(L, 10, 1.0f);
    s.a = draw_arg(L, 11, 1.0f);
  }
  // The handle's id: a whole number (or a string holding one) under the raw
  // key, else the full check with its errors. The value read is left on the
  // stack: the function returns nothing, so the call's end drops it.
  std::uint32_t id = 0;
  bool fast = false;
  if (lua_type(L, 1) == LUA_TTABLE) {
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_rawget(L, 1);
    int is_number = 0;
    const double d = lua_tonumberx(L, -1, &is_number);
    if (is_number && d >= 0.0 && d <= 4294967295.0) {
      id = static_cast<std::uint32_t>(d);
      fast = static_cast<double>(id) == d;
    }
  }
  if (!fast) id = handle_id(L, 1, "draw");
  auto& rec = runtime::record_of<BatchDrawRecord>(L);
  {
    auto lists = rec.cells.draw_lists->borrow_mut();
    if (!rec.list || rec.node != id) {
      rec.list = &(*lists)[id];
      rec.node = id;
    }
    // A frame's sprites of one batch are bounded as the immediate draws are.
    if (rec.list->size() < kDrawShapeLimit) {
      rec.list->push_back(s);
      return 0;
    }
  }
  lua_pushfstring(L, "b:draw: one more sprite would take this batch's sprites past the %d a frame may draw",
                  static_cast<int>(kDrawShapeLimit));
  return lua_error(L);
}

int sprite_batch_handle(lua_State* L) {
  if (!lua_istable(L, 1)) argument_error(L, 1, "sprites", "table");
  const std::uint32_t id = handle_id(L, 1, "sprites");
  const ConstructionCells& cells = sprite_cells(L);
  bool batch = false, sprite = false;
  {
    auto snap = cells.snapshot->borrow();
    batch = snap->sprite_batches.contains(id);
    sprite = snap->sprites.contains(id);
  }
  if (!batch && !sprite_batch_pending(cells, id)) {
    if (sprite)
      raise_lookup_error(L, "node:sprites(): this node is one SPRITE, not a batch. To change how it draws "
                            "\xE2\x80\x94 flipX, cell, pivot \xE2\x80\x94 take node:sprite() (singular). "
                            "node:sprites() is for a node that draws many sprites a frame, which needs "
                            "node:setSpriteBatch{ size = 1.0 } first.");
    raise_lookup_error(L, "node:sprites(): this node is not a sprite batch. Call node:setSpriteBatch{ size = 1.0 } "
                          "first (or set Matter to Sprite Batch in the Inspector) \xE2\x80\x94 without it every "
                          "draw is thrown away.");
  }
  lua_createtable(L, 0, 2);
  lua_pushnumber(L, static_cast<double>(id));
  lua_setfield(L, -2, "__id");
  lua_pushliteral(L, "__id");
  runtime::push_script_function(L, BatchDrawRecord{cells}, sprite_batch_draw, 1);
  lua_setfield(L, -2, "draw");
  return 1;
}

}  // namespace

void push_set_sprite(lua_State* L, const ConstructionCells& cells) {
  runtime::push_script_function(L, SpriteRecord{cells}, sprite_set);
}
void push_sprite_getter(lua_State* L, const ConstructionCells& cells) {
  runtime::push_script_function(L, SpriteRecord{cells}, sprite_get_handle);
}
void push_sprite_batch_getter(lua_State* L, const ConstructionCells& cells) {
  runtime::push_script_function(L, SpriteRecord{cells}, sprite_batch_handle);
}
void push_set_sprite_batch(lua_State* L, const ConstructionCells& cells) {
  runtime::push_script_function(L, SpriteRecord{cells}, sprite_batch_set);
}

InstallStep sprite_metatable_step(const ScriptHost& host) {
  const ConstructionCells cells = ConstructionCells::of(host);
  InstallStep step;
  step.names = {{"vexmora_sprite_mt.__index", "function"},
                {"vexmora_sprite_mt.__newindex", "function"},
                {kSpriteMetatable, "metatable"}};
  step.run = [cells](lua_State* L) {
    lua_createtable(L, 0, 2);
    runtime::push_script_function(L, SpriteRecord{cells}, sprite_get_field);
    lua_setfield(L, -2, "__index");
    runtime::push_script_function(L, SpriteRecord{cells}, sprite_set_field);
    lua_setfield(L, -2, "__newindex");
    lua_setfield(L, LUA_REGISTRYINDEX, kSpriteMetatable);
  };
  return step;
}

}  // namespace vexmora_script::node
