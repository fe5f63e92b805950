#pragma once
// The node-table pieces the hook driver runs inside its protected turn. Each
// works on the Lua stack and may raise a Lua error (out of memory); the
// conversion failures a script can cause come back as texts.
#include <optional>
#include <string>

#include "vexmora_script/euler.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// The node table's plain fields, then the names the hook driver reads or
/// sets in an environment, as indices into the key table.
enum NodeField : int {
  kX = 1, kY, kZ, kScaleX, kScaleY, kScaleZ, kScale, kYaw, kPitch, kRoll,
  kVx, kVy, kVz, kUpX, kUpY, kUpZ, kGrounded, kHeight, kTickX, kTickY, kTickZ, kId,
  kTime, kDt, kNode, kParams, kDefaults, kStart, kOnStart, kUpdate, kOnUpdate,
  kFixedUpdate, kOnFixedUpdate, kLateUpdate, kOnLateUpdate,
  kKeyCount = kOnLateUpdate
};

/// Pushes the table of field names (made once per state) and makes it the
/// one the functions below use until the next call.
void push_node_keys(lua_State* L);

/// Makes the key table at `index` (a stack or upvalue index) the one the
/// functions below use, and the field readers at `reader` and
/// `transform_reader` (0: none) the way they read the fields.
void use_node_keys(int index, int reader, int transform_reader);

/// Pushes a new field reader (see `fetch_transform`); may raise.
void push_field_reader(lua_State* L, bool transform_only);

/// Pushes the name `key` of the key table in use.
void push_node_key(lua_State* L, int key);

/// The key table, made on first use and kept in the registry.
void push_key_table(lua_State* L);

/// The ten transform fields of a node table, and with a whole read its
/// eleven body fields, as one read found them.
struct RawTransform {
  enum Kind : std::uint8_t { number, nil, text, other };
  static constexpr int kFields = kTickZ - kX + 1;
  /// The number, or for a boolean 1 or 0.
  double value[kFields] = {};
  Kind kind[kFields] = {};
  int type[kFields] = {};  // the Luau type of an `other` value
  /// Whether the read saw that none of the eleven body fields holds a value
  /// (false when it did not look).
  bool body_fields_clear = false;
  /// Whether the body fields were read (a whole read).
  bool body_read = false;
  /// `__id`, when it holds a number.
  bool id_is_number = false;
  double id = 0;
  /// Whether the ten transform fields all hold numbers.
  bool all_numbers() const;
  /// The field (`kX` .. `kTickZ`) when it held a number; a whole read only
  /// for the body fields.
  std::optional<double> number_of(int field) const {
    const int k = field - kX;
    return kind[k] == number ? std::optional<double>(value[k]) : std::nullopt;
  }
};

/// Reads the ten transform fields, the eleven body fields and `__id` of the
/// table at `t`, raw. With a field reader in use the reads run in Luau,
/// which may raise (the budget's interrupt).
/// With `transform_only` the body fields and `__id` are not read.
void fetch_transform(lua_State* L, int t, RawTransform& raw, bool transform_only = false);

/// `read_node_transform` over fields already read.
std::optional<std::string> apply_transform(lua_State* L, const RawTransform& raw, const NodeTableCache& base,
                                           Transform& tr);


/// `sync_node_table` on the stack: the node table is pushed on success.
std::optional<std::string> sync_node_table_raw(lua_State* L, ScriptHost& host, std::uint32_t entity,
                                               Transform& transform, BodyState* body,
                                               std::optional<NodeTableCache>& cache);

/// Applies a changed position, scale (`scale` before the axes) and rotation
/// of the node table at `t` against `base`. The text of a field that does
/// not read as a number; the groups before it stay applied.
std::optional<std::string> read_node_transform(lua_State* L, int t, const NodeTableCache& base, Transform& tr);

/// Refreshes the cache from what the table at `t` holds now, so that writes
/// of a failed hook are not taken for changes at the next sync.
void read_node_table_cache(lua_State* L, int t, NodeTableCache& c, const Transform& tr);

/// The cache after a read-back that succeeded: the transform fields as the
/// read found them, and for a node with a body its body fields, taken from
/// `raw` when it is a whole read.
void cache_after_read(lua_State* L, int t, const RawTransform& raw, NodeTableCache& c, const Transform& tr,
                      bool body);

/// Velocity, height and teleports a hook wrote into the node table of a node
/// with a body, from a whole read of the table.
void read_back_body(ScriptHost& host, const RawTransform& raw, std::uint32_t entity, const Transform& copy,
                    const BodyState& body);

/// Whether the value at `index` is a text that declares a reference.
bool is_ref_marker_value(lua_State* L, int index);

}  // namespace vexmora_script
