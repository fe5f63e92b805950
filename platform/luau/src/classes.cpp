// Class declarations at run time: the `class` library and the helper a
// translated `class` statement calls.
//
// A class is an empty table whose metatable reads its members from a table
// of them (methods, `new` and `__init`); an instance is a table of its
// properties whose metatable reads methods from a second copy of the same
// members. What neither holds ends in a function that tells a declared
// property (nil) from a name the class lacks (an error), so a method call
// stays two plain table reads. Writes go through `__newindex`: only declared
// properties can be set, and nothing on the class. Both metatables carry
// every operator an instance lacks as a function raising Luau's message.
//
// Each metatable is recorded in a weak registry table with its kind ("class"
// or "object"), which `type` and `typeof` read, and each class's record
// (name, base, open, properties, members, instance metatable) in another.
#include <cstring>
#include <string>

#include "runtime.hpp"

namespace vx_luau {

namespace {

constexpr const char* kKindsKey = "vx_luau_class_kinds";   // metatable -> "class" / "object"
constexpr const char* kRecordsKey = "vx_luau_class_records";  // class or instance metatable -> record

// Fields of a class's record.
enum Rec { kName = 1, kBase, kOpen, kProps, kMembers, kInstanceMt, kOwnInit, kInheritedInit, kClass };

// The record kept for the metatable of the table at `index`, pushed; false
// (and nothing pushed) when it has none.
bool push_record_by_metatable(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE || !lua_getmetatable(L, index)) return false;
  push_weak_registry_table(L, kRecordsKey);
  lua_pushvalue(L, -2);
  lua_rawget(L, -2);
  lua_replace(L, -3);
  lua_pop(L, 1);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  return true;
}

// The record of the class at `index` (a class object), pushed; false when it
// is not one.
bool push_record_of(lua_State* L, int index) {
  if (!push_record_by_metatable(L, index)) return false;
  lua_rawgeti(L, -1, kClass);
  const bool is_class = lua_rawequal(L, -1, index);
  lua_pop(L, 1);
  if (!is_class) lua_pop(L, 1);
  return is_class;
}

// The record of the class of the instance at `index`, pushed.
bool push_record_of_instance(lua_State* L, int index) {
  if (!push_record_by_metatable(L, index)) return false;
  lua_rawgeti(L, -1, kInstanceMt);
  lua_getmetatable(L, index);
  const bool ok = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  if (!ok) lua_pop(L, 1);
  return ok;
}

const char* key_text(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// What neither the class nor its members hold. Upvalue 1: the class's
// properties as a set, or nil for the class object itself.
int l_missing(lua_State* L) {
  const bool object = !lua_isnil(L, lua_upvalueindex(1));
  const char* who = object ? "object" : "class";
  const char* k = key_text(L, 2);
  if (!k) {
    if (object) raise_at_script(L, "cannot index object with a %s", luau_type_name(L, 2));
    raise_at_script(L, "cannot index class with a %s", luau_type_name(L, 2));
  }
  if (object) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (lua_toboolean(L, -1)) {
      lua_pushnil(L);
      return 1;
    }
  }
  raise_at_script(L, "this %s does not have a key named '%s'", who, k);
}

// Writes to an instance: upvalue 1 the properties, 2 the members.
int l_instance_set(lua_State* L) {
  const char* k = key_text(L, 2);
  if (!k) raise_at_script(L, "cannot index object with a %s", luau_type_name(L, 2));
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(1));
  if (lua_toboolean(L, -1)) {
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
  }
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(2));
  if (!lua_isnil(L, -1)) raise_at_script(L, "attempt to index object with '%s'", k);
  raise_at_script(L, "this object does not have a key named '%s'", k);
}

int l_class_set(lua_State* L) {
  const char* k = key_text(L, 2);
  if (!k) raise_at_script(L, "attempt to index class with %s", luau_type_name(L, 2));
  raise_at_script(L, "attempt to index class with '%s'", k);
}

// The operators neither a class nor an instance without its own takes.
// Upvalue 1: the operation's name as Luau's message names it.
int l_no_arith(lua_State* L) {
  const char* op = lua_tostring(L, lua_upvalueindex(1));
  if (std::strcmp(op, "unm") == 0) raise_at_script(L, "attempt to perform arithmetic (unm) on %s", luau_type_name(L, 1));
  raise_at_script(L, "attempt to perform arithmetic (%s) on %s and %s", op, luau_type_name(L, 1), luau_type_name(L, 2));
}

int l_no_compare(lua_State* L) {
  raise_at_script(L, "attempt to compare %s %s %s", luau_type_name(L, 1), lua_tostring(L, lua_upvalueindex(1)),
                  luau_type_name(L, 2));
}

int l_no_call(lua_State* L) { raise_at_script(L, "attempt to call a %s value", luau_type_name(L, 1)); }
int l_no_len(lua_State* L) { raise_at_script(L, "attempt to get length of a %s value", luau_type_name(L, 1)); }
int l_no_iter(lua_State* L) { raise_at_script(L, "attempt to iterate over a %s value", luau_type_name(L, 1)); }

int l_default_tostring(lua_State* L) {
  lua_pushfstring(L, "%s: %p", luau_type_name(L, 1), lua_topointer(L, 1));
  return 1;
}

// Fills the instance at 1 from the table (or any indexable value) at 2, one
// read of each property, as the default constructor does. Upvalue: the record.
void fill_properties(lua_State* L, int self, int from, int record) {
  lua_rawgeti(L, record, kProps);
  const int props = lua_gettop(L);
  const int n = static_cast<int>(lua_objlen(L, props));
  const int t = lua_type(L, from);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, props, i);
    if (t != LUA_TTABLE && t != LUA_TUSERDATA) {
      lua_pushfstring(L, "attempt to index %s with '%s'", luau_type_name(L, from), lua_tostring(L, -1));
      lua_error(L);
    }
    lua_pushvalue(L, -1);
    lua_gettable(L, from);
    lua_rawset(L, self);
  }
  lua_settop(L, props - 1);
}

// The constructor's argument count, counting the class as Luau does.
[[noreturn]] void wrong_count(lua_State* L, int record, int given) {
  lua_rawgeti(L, record, kName);
  lua_pushfstring(L, "The constructor of %s must be called with 2 arguments.  Got %d", lua_tostring(L, -1), given + 1);
  lua_error(L);
  std::abort();
}

// `C.__init` when the class declares none: upvalue 1 the record.
int l_default_init(lua_State* L) {
  const int record = lua_upvalueindex(1);
  const int given = lua_gettop(L) - 1;
  if (given != 1) wrong_count(L, record, given);
  luaL_checktype(L, 1, LUA_TTABLE);
  fill_properties(L, 1, 2, record);
  return 0;
}

// `C.new(...)`: upvalue 1 the record.
int l_new(lua_State* L) {
  const int record = lua_upvalueindex(1);
  const int given = lua_gettop(L);
  lua_rawgeti(L, record, kOwnInit);
  const bool own = lua_toboolean(L, -1);
  lua_rawgeti(L, record, kInheritedInit);
  const bool inherited = lua_toboolean(L, -1);
  lua_pop(L, 2);
  if (!own && inherited) {
    lua_rawgeti(L, record, kName);
    luaL_error(L, "Class %s must define a constructor because it is derived from a class that defines one",
               lua_tostring(L, -1));
  }
  if (!own && given != 1) wrong_count(L, record, given);
  lua_createtable(L, 0, 4);
  lua_rawgeti(L, record, kInstanceMt);
  lua_setmetatable(L, -2);
  const int self = lua_gettop(L);
  if (!own) {
    fill_properties(L, self, 1, record);
    return 1;
  }
  // The arguments stay in place, since a call with thousands of them has no
  // room for a copy: below them go self (kept), __init and self.
  luaL_checkstack(L, 4, "too many arguments");
  lua_insert(L, 1);
  lua_rawgeti(L, record, kMembers);
  lua_getfield(L, -1, "__init");
  lua_remove(L, -2);
  lua_insert(L, 1);
  lua_pushvalue(L, 2);
  lua_insert(L, 1);
  lua_call(L, given + 1, 0);
  return 1;
}

constexpr const char* kArith[] = {"add", "sub", "mul", "div", "mod", "pow", "unm", "idiv"};

// Operators an instance (or a class) does not define raise Luau's message.
void add_refusals(lua_State* L, int mt) {
  for (const char* op : kArith) {
    const std::string key = std::string("__") + op;
    lua_getfield(L, mt, key.c_str());
    const bool has = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (has) continue;
    lua_pushstring(L, op);
    lua_pushcclosure(L, l_no_arith, 1);
    lua_setfield(L, mt, key.c_str());
  }
  // The virtual machine asks `__lt` and `__le` only when both sides carry
  // the same one: the refusals are shared by every class.
  for (const char* cmp : {"__lt", "__le"}) {
    lua_getfield(L, mt, cmp);
    const bool has = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (has) continue;
    const std::string key = std::string("vx_luau_class_no") + cmp;
    lua_getfield(L, LUA_REGISTRYINDEX, key.c_str());
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_pushstring(L, cmp[3] == 't' ? "<" : "<=");
      lua_pushcclosure(L, l_no_compare, 1);
      lua_pushvalue(L, -1);
      lua_setfield(L, LUA_REGISTRYINDEX, key.c_str());
    }
    lua_setfield(L, mt, cmp);
  }
  const std::pair<const char*, lua_CFunction> rest[] = {
      {"__call", l_no_call}, {"__len", l_no_len}, {"__iter", l_no_iter}, {"__tostring", l_default_tostring}};
  for (const auto& [name, fn] : rest) {
    lua_getfield(L, mt, name);
    const bool has = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (has) continue;
    lua_pushcfunction(L, fn);
    lua_setfield(L, mt, name);
  }
  lua_pushboolean(L, 0);
  lua_setfield(L, mt, "__metatable");
}

bool is_metamethod_name(const char* n) {
  static const char* const names[] = {"__call", "__concat", "__unm", "__add", "__sub", "__mul", "__div", "__mod",
                                      "__pow",  "__tostring", "__eq", "__lt",  "__le",  "__iter", "__len", "__idiv"};
  for (const char* m : names)
    if (std::strcmp(m, n) == 0) return true;
  return false;
}

void set_kind(lua_State* L, int mt, const char* kind) {
  push_weak_registry_table(L, kKindsKey);
  lua_pushvalue(L, mt);
  lua_pushstring(L, kind);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

// __vx_cls(name, base, open, {name, false or method, ...}): the class, its
// members in the order declared (false for a property).
int l_declare(lua_State* L) {
  lua_settop(L, 4);
  luaL_checkstack(L, 40, "class declaration");
  lua_newtable(L);  // 5: own properties
  lua_newtable(L);  // 6: own methods, name and function in turn
  {
    const int n = static_cast<int>(lua_objlen(L, 4));
    int np = 0, nm = 0;
    for (int i = 1; i + 1 <= n; i += 2) {
      lua_rawgeti(L, 4, i + 1);
      const bool method = lua_toboolean(L, -1);
      lua_pop(L, 1);
      if (method) {
        lua_rawgeti(L, 4, i);
        lua_rawseti(L, 6, ++nm);
        lua_rawgeti(L, 4, i + 1);
        lua_rawseti(L, 6, ++nm);
      } else {
        lua_rawgeti(L, 4, i);
        lua_rawseti(L, 5, ++np);
      }
    }
  }
  const int has_base = !lua_isnil(L, 2);
  int base_record = 0;
  if (has_base) {
    if (!push_record_of(L, 2)) raise_at_script(L, "attempt to extend a %s value", luau_type_name(L, 2));
    base_record = lua_gettop(L);
    lua_rawgeti(L, base_record, kOpen);
    if (!lua_toboolean(L, -1)) {
      lua_rawgeti(L, base_record, kName);
      raise_at_script(L, "Non-open class '%s' cannot be extended", lua_tostring(L, -1));
    }
    lua_pop(L, 1);
  }
  lua_createtable(L, 12, 0);
  const int record = lua_gettop(L);
  lua_pushvalue(L, 1);
  lua_rawseti(L, record, kName);
  lua_pushboolean(L, lua_toboolean(L, 3));
  lua_rawseti(L, record, kOpen);
  if (has_base) {
    lua_pushvalue(L, 2);
    lua_rawseti(L, record, kBase);
  }
  // properties: the base's first, in order, and as a set
  lua_newtable(L);
  const int props = lua_gettop(L);
  lua_newtable(L);
  const int prop_set = lua_gettop(L);
  int np = 0;
  auto add_prop = [&](int list) {
    const int n = static_cast<int>(lua_objlen(L, list));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, list, i);
      lua_pushvalue(L, -1);
      lua_rawseti(L, props, ++np);
      lua_pushboolean(L, 1);
      lua_rawset(L, prop_set);
    }
  };
  if (has_base) {
    lua_rawgeti(L, base_record, kProps);
    add_prop(lua_gettop(L));
    lua_pop(L, 1);
  }
  add_prop(5);
  lua_pushvalue(L, props);
  lua_rawseti(L, record, kProps);
  // members: the base's, then the class's own over them
  lua_newtable(L);
  const int members = lua_gettop(L);
  bool inherited_init = false;
  if (has_base) {
    lua_rawgeti(L, base_record, kOwnInit);
    lua_rawgeti(L, base_record, kInheritedInit);
    inherited_init = lua_toboolean(L, -1) || lua_toboolean(L, -2);
    lua_pop(L, 2);
    lua_rawgeti(L, base_record, kMembers);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, members);
    }
    lua_pop(L, 1);
  }
  bool own_init = false;
  const int nm = static_cast<int>(lua_objlen(L, 6));
  for (int i = 1; i + 1 <= nm; i += 2) {
    lua_rawgeti(L, 6, i);
    if (std::strcmp(lua_tostring(L, -1), "__init") == 0) own_init = true;
    lua_rawgeti(L, 6, i + 1);
    lua_rawset(L, members);
  }
  lua_pushboolean(L, own_init);
  lua_rawseti(L, record, kOwnInit);
  lua_pushboolean(L, inherited_init);
  lua_rawseti(L, record, kInheritedInit);
  lua_pushvalue(L, record);
  lua_pushcclosure(L, l_new, 1);
  lua_setfield(L, members, "new");
  if (!own_init && !inherited_init) {
    lua_pushvalue(L, record);
    lua_pushcclosure(L, l_default_init, 1);
    lua_setfield(L, members, "__init");
  }
  lua_pushvalue(L, members);
  lua_rawseti(L, record, kMembers);

  // the instances' metatable: members first, then what ends a read
  lua_newtable(L);
  const int imt = lua_gettop(L);
  lua_newtable(L);  // the instances' copy of the members
  const int imembers = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, members) != 0) {
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    lua_rawset(L, imembers);
    const char* k = lua_tostring(L, -2);
    if (is_metamethod_name(k)) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, imt);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_newtable(L);
  lua_pushvalue(L, prop_set);
  lua_pushcclosure(L, l_missing, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, imembers);
  lua_pushvalue(L, imembers);
  lua_setfield(L, imt, "__index");
  lua_pushvalue(L, prop_set);
  lua_pushvalue(L, members);
  lua_pushcclosure(L, l_instance_set, 2);
  lua_setfield(L, imt, "__newindex");
  add_refusals(L, imt);
  lua_pushvalue(L, imt);
  lua_rawseti(L, record, kInstanceMt);
  set_kind(L, imt, "object");

  // the class object
  lua_newtable(L);
  const int cls = lua_gettop(L);
  lua_newtable(L);
  const int cmt = lua_gettop(L);
  lua_newtable(L);
  lua_pushnil(L);
  lua_pushcclosure(L, l_missing, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, members);
  lua_pushvalue(L, members);
  lua_setfield(L, cmt, "__index");
  lua_pushcfunction(L, l_class_set);
  lua_setfield(L, cmt, "__newindex");
  add_refusals(L, cmt);
  lua_pushvalue(L, cmt);
  lua_setmetatable(L, cls);
  set_kind(L, cmt, "class");
  lua_pushvalue(L, cls);
  lua_rawseti(L, record, kClass);
  push_weak_registry_table(L, kRecordsKey);
  lua_pushvalue(L, cmt);
  lua_pushvalue(L, record);
  lua_rawset(L, -3);
  lua_pushvalue(L, imt);
  lua_pushvalue(L, record);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_pushvalue(L, cls);
  return 1;
}

int l_isinstance(lua_State* L) {
  if (lua_isnone(L, 1)) raise_at_script(L, "missing argument #1");
  if (lua_isnone(L, 2)) raise_at_script(L, "missing argument #2 to 'isinstance' (class expected)");
  if (!push_record_of(L, 2))
    raise_at_script(L, "invalid argument #2 to 'isinstance' (class expected, got %s)", luau_type_name(L, 2));
  lua_pop(L, 1);
  if (!push_record_of_instance(L, 1)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  for (;;) {
    lua_rawgeti(L, -1, kClass);
    if (lua_rawequal(L, -1, 2)) {
      lua_pushboolean(L, 1);
      return 1;
    }
    lua_pop(L, 1);
    lua_rawgeti(L, -1, kBase);
    if (lua_isnil(L, -1) || !push_record_of(L, lua_gettop(L))) break;
    lua_replace(L, -3);
    lua_pop(L, 1);
  }
  lua_pushboolean(L, 0);
  return 1;
}

int l_classof(lua_State* L) {
  if (lua_isnone(L, 1)) raise_at_script(L, "missing argument #1");
  if (!push_record_of_instance(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_rawgeti(L, -1, kClass);
  return 1;
}

}  // namespace

const char* class_kind(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE || !lua_getmetatable(L, index)) return nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, kKindsKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 2);
    return nullptr;
  }
  lua_insert(L, -2);
  lua_rawget(L, -2);
  const char* kind = nullptr;
  if (lua_type(L, -1) == LUA_TSTRING) kind = lua_tostring(L, -1)[0] == 'c' ? "class" : "object";
  lua_pop(L, 2);
  return kind;
}

void refuse_class_value(lua_State* L, int arg) {
  if (const char* kind = class_kind(L, arg)) {
    lua_pushfstring(L, "table expected, got %s", kind);
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
}

void push_class_declarer(lua_State* L) { lua_pushcfunction(L, l_declare); }

void open_classes(lua_State* L) {
  push_weak_registry_table(L, kKindsKey);
  push_weak_registry_table(L, kRecordsKey);
  lua_pop(L, 2);
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, l_isinstance);
  lua_setfield(L, -2, "isinstance");
  lua_pushcfunction(L, l_classof);
  lua_setfield(L, -2, "classof");
  lua_setglobal(L, "class");
}

}  // namespace vx_luau
