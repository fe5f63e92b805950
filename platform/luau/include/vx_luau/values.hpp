#pragma once
// Luau value types that LuaJIT lacks, as the host reaches them.
struct lua_State;

namespace vx_luau {

/// A vector is a userdata whose block is its three float32 lanes x, y, z and
/// whose metatable is the one every vector shares (hosts may test that
/// identity and read the block directly).
/// Pushes the vector (x, y, z), float32 lanes; equal vectors are one value.
void push_vector(lua_State* L, float x, float y, float z);
bool is_vector(lua_State* L, int index);
/// Components of the vector at `index`; false when it is not a vector.
bool to_vector(lua_State* L, int index, float out[3]);
/// Pushes the metatable every vector shares, for the host to add methods
/// (behind `__index`) or metamethods. Scripts only ever see a read-only view
/// of it.
void push_vector_metatable(lua_State* L);

/// Makes the table at `index` read-only ("attempt to modify a readonly
/// table" on every write) or writable again.
void set_readonly(lua_State* L, int index, bool readonly);
bool is_readonly(lua_State* L, int index);

/// Pushes a read-only view of the table at `index`: an empty table that reads
/// through to it and refuses every write, itself included (no raw keys). A
/// metatable's `__metatable` set to its view lets scripts read the metatable
/// but not change it.
void push_readonly_view(lua_State* L, int index);

/// Luau's `table.find(t, value [, init])` as a C function: the first array
/// position from `init` (1 by default) whose element is raw-equal to
/// `value`, or nil. Hosts that give `table.find` another meaning call it for
/// the standard form.
int table_find(lua_State* L);

/// Freezes the table at `index` and every table a script can reach from it
/// (keys, values, at any depth), and protects the metatables met on the way
/// (protect_metatable); a userdata's metatable is protected. Functions are
/// not looked into, the shared globals table is walked but stays writable
/// to the host, and tables already frozen are walked through.
void freeze_reachable(lua_State* L, int index);

/// Makes the metatable at `index` as read-only to scripts as a frozen table:
/// `getmetatable` answers the read-only view of a frozen copy of it (its
/// tables frozen copies too, holding the same functions), and
/// `setmetatable` refuses a value that carries it. The metatable and the
/// tables it holds stay as they were, for the host and for handles. One whose
/// `__metatable` is already its own view has what it holds frozen in place;
/// one whose `__metatable` is anything else is left as it is, since scripts
/// cannot reach it.
void protect_metatable(lua_State* L, int index);

}  // namespace vx_luau
