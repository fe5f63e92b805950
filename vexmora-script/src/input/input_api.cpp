// The `input` table.
#include "vexmora_script/input_api.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vexmora_input/history.hpp>
#include <vexmora_input/keys.hpp>
#include <vexmora_input/runtime.hpp>

#include "runtime/function_record.hpp"
#include "runtime/short_text.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/log_api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace input_api_detail {

namespace vi = vexmora_input;
using ActionState = vi::system::InputState;

// ---- argument readers ----

// A name: a string, or a number read as its text. One library call: the
// conversion answers null for every other type.
std::string_view input_name_arg(lua_State* L, int arg, const char* function) {
  std::size_t n = 0;
  // A number is converted in place in its stack slot, so afterwards the argument itself is a
  // string. The returned view points into that Lua string and is valid only while something,
  // normally the argument slot, keeps the string alive.
  const char* s = lua_tolstring(L, arg, &n);
  if (!s) argument_error(L, arg, function, "string");
  return {s, n};
}

// A whole number within [0, hi]: a number or a string holding one.
// `expected` names the range in the error.
constexpr double kNoUpperBound = 9007199254740992.0;  // 2^53: every whole double below is exact

std::uint64_t input_whole_arg(lua_State* L, int arg, const char* function, double hi,
                              const char* expected = "non-negative integer") {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, function, expected);
  const double v = lua_tonumber(L, arg);
  // The first test is negated so that NaN fails it. Infinity fails the upper bound and 2.5 the
  // floor test, while the string "3" passes as 3. The cast below relies on this check, because
  // converting an out-of-range double to an integer is undefined.
  if (!(v >= 0.0) || v > hi || std::floor(v) != v) argument_error(L, arg, function, expected);
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> input_optional_whole_arg(lua_State* L, int arg, const char* function, double hi,
                                                      const char* expected) {
  // Only a missing or nil argument counts as absent. Any other value goes through the full check,
  // so a caller's default never hides a bad argument.
  if (lua_isnoneornil(L, arg)) return std::nullopt;
  return input_whole_arg(L, arg, function, hi, expected);
}

// ---- the basic polls ----

struct BasicCells {
  // A shared cell, not a copy of the snapshot: a call borrows it anew and so sees the input as it
  // stands at that moment.
  Shared<InputSnapshot> input;
};

// The record of the three key functions: the snapshot they answer from, and what they need to warn
// through the console.
struct KeyCells {
  Shared<InputSnapshot> input;
  Shared<std::vector<ReservedKey>> reserved;
  // Shared by the three functions and by both kinds of warning, so a name reported through
  // input.key is not reported again through input.pressed. Reserved keys are stored by lower-case
  // name, unknown names as given behind a newline.
  Shared<std::set<std::string>> warned;
  Shared<ConsoleQueue> console;
  Shared<std::uint64_t> dropped;
};

struct LockCells {
  // The lock functions only leave a request here. A later call overwrites an earlier one, so the
  // last request made before the cell is read is the one that stands.
  Shared<MouseLockRequest> request;
};

// Expects `key` already in lower case, and compares it exactly with the names in the reserved
// list.
void warn_if_reserved(lua_State* L, const KeyCells& c, const std::string& key) {
  std::string reason;
  {
    // The reason is copied out inside this scope, so the list is released before the warned set
    // and the console are used.
    auto list = c.reserved->borrow();
    auto it = std::find_if(list->begin(), list->end(), [&](const ReservedKey& r) { return r.name == key; });
    if (it == list->end()) return;
    reason = it->reason;
  }
  // insert reports false for a name already in the set, which limits a script polling every frame
  // to one line per key.
  if (!c.warned->borrow_mut()->insert(key).second) return;
  std::string text = "input: \"" + key + "\" is reserved by the editor for " + reason +
                     ", so this script will never see it pressed \u2014 bind something else. (Every other key "
                     "reaches a focused Game view, Tab included.)";
  push_log_line(*c.console, *c.dropped, ConsoleLine{std::move(text), caller_location(L), 1});
}

// A name no key has is never held: the script is told once, with the names
// keys go by (and the one an input map key name stands for).
void warn_if_no_key(lua_State* L, const KeyCells& c, std::string_view fn, std::string_view given,
                    const std::string& key) {
  // The lookup uses the lower-case key, while the warning and the set use the text as the script
  // wrote it. Two spellings of the same unknown name, such as "Foo" and "foo", therefore each get
  // one line.
  if (vi::is_script_key_name(key)) return;
  // The newline prefix keeps these entries apart from the reserved names in the same set, so that
  // one kind of warning cannot silence the other for the same text.
  if (!c.warned->borrow_mut()->insert("\n" + std::string(given)).second) return;
  std::string text = std::string(fn) + ": \"" + std::string(given) + "\" is no key name, so it is never true";
  if (const auto index = vi::key_index_of_name(given))
    text += " (input.ron's " + std::string(given) + " is \"" + std::string(vi::key_short_name(*index)) + "\" here)";
  text += ". Key names:";
  for (std::string_view name : vi::script_key_names()) text += " " + std::string(name);
  push_log_line(*c.console, *c.dropped, ConsoleLine{std::move(text), caller_location(L), 1});
}

// One body serves input.key, input.pressed and input.released. The member pointer picks, at
// compile time, both the snapshot set to search and the function name used in messages.
template <std::set<std::string> InputSnapshot::*Set>
int key_set_shim(lua_State* L) {
  static constexpr const char* kNames[] = {"input.key", "input.pressed", "input.released"};
  const char* fn = Set == &InputSnapshot::held_keys      ? kNames[0]
                   : Set == &InputSnapshot::pressed_keys ? kNames[1]
                                                         : kNames[2];
  const std::string_view given = input_name_arg(L, 1, fn);
  // Makes an owned lower-case copy, so "Space" and "space" ask about the same key. The snapshot's
  // sets have to hold lower-case names for the lookup to match.
  const std::string key = vexmora_core::text::unicode_lower(given);
  const KeyCells& c = runtime::record_of<KeyCells>(L);
  // The warnings do not affect the answer: a reserved or unknown name is still looked up in the
  // set like any other.
  warn_if_reserved(L, c, key);
  warn_if_no_key(L, c, fn, given, key);
  bool found;
  {
    // The borrow ends with this scope, before anything is pushed to Lua.
    auto s = c.input->borrow();
    found = ((*s).*Set).count(key) != 0;
  }
  lua_pushboolean(L, found);
  return 1;
}

int typed_shim(lua_State* L) {
  // The borrow has to last through the push, because Lua copies the bytes straight from the
  // snapshot's string. The explicit length keeps any zero bytes inside the text.
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  lua_pushlstring(L, s->typed.data(), s->typed.size());
  return 1;
}

int mouse_shim(lua_State* L) {
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  lua_pushnumber(L, s->cursor_x);
  lua_pushnumber(L, s->cursor_y);
  return 2;
}

int mouse_delta_shim(lua_State* L) {
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  lua_pushnumber(L, s->mouse_dx);
  lua_pushnumber(L, s->mouse_dy);
  return 2;
}

int scroll_shim(lua_State* L) {
  lua_pushnumber(L, runtime::record_of<BasicCells>(L).input->borrow()->scroll);
  return 1;
}

int aim_yaw_shim(lua_State* L) {
  // Copies the small aim record, so the borrow ends with this statement.
  const CameraAim aim = runtime::record_of<BasicCells>(L).input->borrow()->aim;
  // Nil stands for "no aim", so a script can tell that case from a yaw of 0.
  if (aim.present) lua_pushnumber(L, aim.yaw);
  else lua_pushnil(L);
  return 1;
}

int aim_pitch_shim(lua_State* L) {
  const CameraAim aim = runtime::record_of<BasicCells>(L).input->borrow()->aim;
  // Same rule as for the yaw: nil, not 0, when no aim is present.
  if (aim.present) lua_pushnumber(L, aim.pitch);
  else lua_pushnil(L);
  return 1;
}

// Buttons count from 0 and only 0 to 2 exist. A larger whole number is a valid question with the
// answer false: input.button(7) gives false, while input.button(-1) raises an error.
int button_shim(lua_State* L) {
  const std::uint64_t i = input_whole_arg(L, 1, "input.button", kNoUpperBound);
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  lua_pushboolean(L, i < 3 && s->buttons_held[i]);
  return 1;
}

int clicked_shim(lua_State* L) {
  const std::uint64_t i = input_whole_arg(L, 1, "input.clicked", kNoUpperBound);
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  // The range test comes first, so the array is never indexed past its three entries.
  lua_pushboolean(L, i < 3 && s->buttons_clicked[i]);
  return 1;
}

const char* touch_phase_text(TouchRecord::Phase p) {
  switch (p) {
    case TouchRecord::Phase::began: return "began";
    case TouchRecord::Phase::moved: return "moved";
    case TouchRecord::Phase::held: return "held";
    case TouchRecord::Phase::ended: return "ended";
    case TouchRecord::Phase::cancelled: return "cancelled";
  }
  // Reached only by a value that matches no enumerator. With no default case in the switch,
  // compilers can warn when a new phase is added without a text.
  return "held";
}

int touches_shim(lua_State* L) {
  // A copy: building tables may collect garbage, which runs no script but
  // keeps the borrow short all the same.
  const std::vector<TouchRecord> touches = runtime::record_of<BasicCells>(L).input->borrow()->touches;
  // The sizes given to lua_createtable are only hints for allocation; they do not limit the table.
  lua_createtable(L, static_cast<int>(touches.size()), 0);
  int i = 0;
  for (const TouchRecord& t : touches) {
    lua_createtable(L, 0, 9);
    lua_pushnumber(L, static_cast<double>(t.id));
    lua_setfield(L, -2, "id");
    lua_pushnumber(L, t.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, t.y);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, t.dx);
    lua_setfield(L, -2, "dx");
    lua_pushnumber(L, t.dy);
    lua_setfield(L, -2, "dy");
    lua_pushstring(L, touch_phase_text(t.phase));
    lua_setfield(L, -2, "phase");
    lua_pushnumber(L, t.pressure);
    lua_setfield(L, -2, "pressure");
    lua_pushboolean(L, t.began);
    lua_setfield(L, -2, "began");
    lua_pushboolean(L, t.ui);
    lua_setfield(L, -2, "ui");
    // The increment before use makes the list start at 1, as Lua's length operator and ipairs
    // expect. The call also pops the finished record, leaving the list on top for the next round.
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// The pointer leads into the snapshot, so the caller must keep its borrow while using it. If an id
// appears twice, the first record wins; null means that no touch has this id.
const TouchRecord* find_touch(const InputSnapshot& s, std::uint64_t id) {
  for (const TouchRecord& t : s.touches)
    if (t.id == id) return &t;
  return nullptr;
}

int touch_began_shim(lua_State* L) {
  const std::uint64_t id = input_whole_arg(L, 1, "input.touchBegan", kNoUpperBound);
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  const TouchRecord* t = find_touch(*s, id);
  // Asks the began flag, not the phase, so a touch whose phase has moved on still answers true
  // while the flag is set.
  lua_pushboolean(L, t && t->began);
  return 1;
}

int touch_ended_shim(lua_State* L) {
  const std::uint64_t id = input_whole_arg(L, 1, "input.touchEnded", kNoUpperBound);
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  const TouchRecord* t = find_touch(*s, id);
  // A cancelled touch counts as ended, so a script waiting for the end of a touch also hears of a
  // cancelled one. An id that is no longer in the snapshot gives false, not true.
  lua_pushboolean(L, t && (t->phase == TouchRecord::Phase::ended || t->phase == TouchRecord::Phase::cancelled));
  return 1;
}

int axis_keys_shim(lua_State* L) {
  // Both names are read and checked before the snapshot is borrowed, and are lower-cased as in
  // key_set_shim. No reserved or unknown key warning is given here, since this record carries no
  // console.
  const std::string neg = vexmora_core::text::unicode_lower(input_name_arg(L, 1, "input.axis"));
  const std::string pos = vexmora_core::text::unicode_lower(input_name_arg(L, 2, "input.axis"));
  auto s = runtime::record_of<BasicCells>(L).input->borrow();
  // The two keys add up: the first alone gives -1, the second alone 1, and both together cancel to
  // 0. Naming the same key twice therefore gives 0 whether or not it is held.
  int v = 0;
  if (s->held_keys.count(neg)) v = -1;
  if (s->held_keys.count(pos)) v += 1;
  lua_pushnumber(L, v);
  return 1;
}

int lock_mouse_shim(lua_State* L) {
  *runtime::record_of<LockCells>(L).request->borrow_mut() = MouseLockRequest::lock;
  return 0;
}

int unlock_mouse_shim(lua_State* L) {
  *runtime::record_of<LockCells>(L).request->borrow_mut() = MouseLockRequest::unlock;
  return 0;
}

// Follows Lua's idea of truth: nil, false or no argument unlocks, while any other value locks, the
// number 0 included.
int set_mouse_locked_shim(lua_State* L) {
  *runtime::record_of<LockCells>(L).request->borrow_mut() =
      lua_toboolean(L, 1) ? MouseLockRequest::lock : MouseLockRequest::unlock;
  return 0;
}

// ---- the action functions ----

struct ActionCells {
  Shared<ActionState> state;
  // Chooses between the tick frames and the frame frames. It is read on each call, so one function
  // answers correctly in both phases.
  Shared<bool> fixed_phase;
  // The player's position, counted from 0. It is fixed when the function is installed;
  // input.player(n) makes functions for other slots.
  std::uint8_t slot = 0;
  // The last answer of a mask function (each closure has its own copy):
  // the address of the name's string object, which the closure holds as
  // upvalue 2 so that no other value can take that address while it is
  // the key (and Lua interns strings, so the same text is the same
  // object); the write counts of the state and of the phase cell when it
  // was worked out; and the answer.
  // A cell taken for writing since (even one still being written) counts
  // as changed, so a kept answer is never one a borrow would have refused.
  const void* answered_name = nullptr;
  // These counts are compared for equality only. A difference means that the cell was taken for
  // writing since the answer was kept, whether or not any value really changed.
  std::uint64_t answered_state_writes = 0;
  std::uint64_t answered_phase_writes = 0;
  bool answer = false;
};

// The record of the functions found on the global table alone. They have no slot, because pads and
// contexts are not looked up per player.
struct StateCells {
  Shared<ActionState> state;
  Shared<bool> fixed_phase;  // for `player` only
};

// The frame the readers answer from: the tick frames in the fixed phase,
// the first player's for a slot past the players; none without any slot.
const vi::InputFrame* frame_of(const ActionState& s, bool fixed, std::size_t slot) {
  // A reference, not a copy: the returned pointer leads into the state and is valid only while the
  // caller holds its borrow.
  const std::vector<vi::InputFrame>& list = fixed ? s.tick_frames : s.frame_frames;
  if (list.empty()) return nullptr;
  // With two players, slot 1 reads entry 1, while slot 3 falls back to entry 0.
  return &list[slot < list.size() ? slot : 0];
}

// Uses the same fallback to the first entry as frame_of, but there is a single list of histories
// for both phases. The pointer again depends on the caller's borrow.
const vi::InputHistory* history_of(const ActionState& s, std::size_t slot) {
  if (s.history.empty()) return nullptr;
  return &s.history[slot < s.history.size() ? slot : 0];
}

// Kept in line: an optional returned through memory costs more than the
// search itself.
template <class List>
[[gnu::always_inline]] inline std::optional<std::size_t> index_by_name(const List& list, std::string_view name) {
  // The first of several equal names wins. The index found is also used for the frame's arrays and
  // mask bits, so those must follow the order of the map's lists.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (runtime::same_short_text(list[i].name, name)) return i;
  return std::nullopt;
}

// The order matters: mask_answer uses the value as an index into its table of function names.
enum class MaskKind { held, pressed, released };

// Works the answer out from the state and keeps it; raises the argument
// errors. Out of line, so that the kept-answer check in front of it needs
// no stack frame to speak of.
template <MaskKind Kind>
[[gnu::noinline]] int mask_answer(lua_State* L, ActionCells& c) {
  static constexpr const char* kNames[] = {"input.action", "input.justPressed", "input.justReleased"};
  const std::string_view name = input_name_arg(L, 1, kNames[static_cast<int>(Kind)]);
  // Read in a statement of its own, so the phase cell is already released when the state is
  // borrowed.
  const bool fixed = *c.fixed_phase->borrow();
  bool on = false;
  {
    auto s = c.state->borrow();
    const auto index = index_by_name(s->map.actions, name);
    const vi::InputFrame* f = frame_of(*s, fixed, c.slot);
    // Only the first 64 actions have a bit in the masks.
    if (index && f && *index < 64) {
      // An action's position in the map is its bit number. With held = 0b100, index 2 shifts to 1
      // and answers true, while index 0 leaves the low bit clear and answers false.
      const std::uint64_t mask = Kind == MaskKind::held ? f->held : Kind == MaskKind::pressed ? f->pressed : f->released;
      on = (mask >> *index) & 1u;
    }
  }
  // Keep the name's string alive while it is the key.
  lua_pushvalue(L, 1);
  // Upvalue 2 exists only because install_input_actions pushed a nil for this function. Replacing
  // it drops the previous name, which may then be collected.
  lua_replace(L, lua_upvalueindex(2));
  // Taken after input_name_arg, which has turned a number argument into a string in place, so this
  // is always the address of a string.
  c.answered_name = lua_topointer(L, 1);
  // No write borrow is taken between the lookup and this line, so the counts belong to the same
  // state the answer came from.
  c.answered_state_writes = c.state->writes();
  c.answered_phase_writes = c.fixed_phase->writes();
  c.answer = on;
  lua_pushboolean(L, on);
  return 1;
}

// A script asks the same action over and over within a frame (and the
// state changes once a frame), so the last answer is kept while the name,
// the state and the phase stay the same. The check asks the virtual
// machine for the argument's object address alone: a leaf call, where
// reading the text takes a stack frame and a length. The address matches
// only the kept string itself (a table, function or userdata has an
// address of its own; a number or nil gives none; a light userdata gives
// the engine object it points at, and scripts make none), so every other
// argument, a number that converts to the same text included, goes the
// long way, which converts it and raises the errors.
template <MaskKind Kind>
int mask_shim(lua_State* L) {
  const void* name = lua_topointer(L, 1);
  // A reference that can be written through, because mask_answer stores the new answer in this
  // very record.
  ActionCells& c = runtime::record_of<ActionCells>(L);
  // answered_name is null before the first answer, and a nil or number argument has a null address
  // as well. Testing `name` first keeps those two from matching each other.
  if (name && name == c.answered_name && c.state->writes() == c.answered_state_writes &&
      c.fixed_phase->writes() == c.answered_phase_writes) {
    lua_pushboolean(L, c.answer);
    return 1;
  }
  return mask_answer<Kind>(L, c);
}

// An unknown action, a missing frame and an action the frame has no entry for all read as 0. None
// of them raises an error; only a bad argument type does.
int held_secs_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.heldSecs");
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  const bool fixed = *c.fixed_phase->borrow();
  float v = 0.0f;
  {
    auto s = c.state->borrow();
    const auto index = index_by_name(s->map.actions, name);
    const vi::InputFrame* f = frame_of(*s, fixed, c.slot);
    // The map and the frame are separate lists, and the frame's may be the shorter one. The size
    // test turns such an index into 0 instead of a read past the end.
    if (index && f && *index < f->held_secs.size()) v = f->held_secs[*index];
  }
  lua_pushnumber(L, v);
  return 1;
}

int axis1_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.axis1");
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  const bool fixed = *c.fixed_phase->borrow();
  float v = 0.0f;
  {
    auto s = c.state->borrow();
    // One-value axes have their own list in the map, so a name that exists only as an action or as
    // a two-value axis gives 0 here.
    const auto index = index_by_name(s->map.axes1, name);
    const vi::InputFrame* f = frame_of(*s, fixed, c.slot);
    if (index && f && *index < f->axis1.size()) v = f->axis1[*index];
  }
  lua_pushnumber(L, v);
  return 1;
}

int axis2_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.axis2");
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  const bool fixed = *c.fixed_phase->borrow();
  // Zeroed at the start, so a script always receives two numbers, even for an unknown name.
  std::array<float, 2> v{};
  {
    auto s = c.state->borrow();
    const auto index = index_by_name(s->map.axes2, name);
    const vi::InputFrame* f = frame_of(*s, fixed, c.slot);
    if (index && f && *index < f->axis2.size()) v = f->axis2[*index];
  }
  lua_pushnumber(L, v[0]);
  lua_pushnumber(L, v[1]);
  return 2;
}

int dir_shim(lua_State* L) {
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  // Answers from the history instead of a frame, so the phase cell is not consulted.
  auto s = c.state->borrow();
  const vi::InputHistory* h = history_of(*s, c.slot);
  lua_pushnumber(L, h ? vi::history_dir(*h) : 5);
  return 1;
}

int dir_held_ticks_shim(lua_State* L) {
  // The limit of 255 is what makes the 8-bit cast exact: 256 raises an error instead of wrapping
  // round to 0.
  const auto dir = static_cast<std::uint8_t>(input_whole_arg(L, 1, "input.dirHeldTicks", 255.0, "integer 0-255"));
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  auto s = c.state->borrow();
  const vi::InputHistory* h = history_of(*s, c.slot);
  lua_pushnumber(L, h ? vi::history_dir_held_ticks(*h, dir) : 0);
  return 1;
}

int buffered_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.buffered");
  // Only an absent count becomes 3; an explicit 0 is passed on as 0. The upper limit is the
  // largest 32-bit value, so the cast below loses nothing.
  const auto ticks = input_optional_whole_arg(L, 2, "input.buffered", 4294967295.0, "integer 0-4294967295").value_or(3);
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  bool on;
  {
    auto s = c.state->borrow();
    on = vi::system::action_buffered(*s, c.slot, name, static_cast<std::uint32_t>(ticks));
  }
  lua_pushboolean(L, on);
  return 1;
}

int consume_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.consume");
  const auto ticks = input_optional_whole_arg(L, 2, "input.consume", 4294967295.0, "integer 0-4294967295").value_or(3);
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  bool on = false;
  {
    // Consuming changes the history, so the state is taken for writing. That raises the write
    // count even when the name is unknown or no press is found, and the mask functions then work
    // their kept answers out again.
    auto s = c.state->borrow_mut();
    const auto index = index_by_name(s->map.actions, name);
    // A slot past the players spends the last player's press.
    if (index && !s->history.empty()) {
      vi::InputHistory& h = s->history[std::min<std::size_t>(c.slot, s->history.size() - 1)];
      on = vi::consume_buffered(h, *index, static_cast<std::uint32_t>(ticks));
    }
  }
  lua_pushboolean(L, on);
  return 1;
}

int motion_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.motion");
  // There is no default here: an absent window stays absent and is left to match_motion. The limit
  // of 65535 keeps the 16-bit cast below exact.
  const auto window = input_optional_whole_arg(L, 2, "input.motion", 65535.0, "integer 0-65535");
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  bool on = false;
  {
    auto s = c.state->borrow();
    // Motions are searched in their own list, so an action's name does not match here. Without a
    // match or a history the answer is false.
    const auto index = index_by_name(s->map.motions, name);
    const vi::InputHistory* h = history_of(*s, c.slot);
    if (index && h) {
      std::optional<std::uint16_t> w;
      if (window) w = static_cast<std::uint16_t>(*window);
      on = vi::match_motion(*h, s->map.motions[*index], w);
    }
  }
  lua_pushboolean(L, on);
  return 1;
}

int set_facing_shim(lua_State* L) {
  // A string that holds a number is accepted as well. Only the sign is kept: -0.2 is stored as -1
  // and 3 as 1.
  if (lua_type(L, 1) != LUA_TNUMBER && !lua_isnumber(L, 1)) argument_error(L, 1, "input.setFacing", "number");
  const double v = lua_tonumber(L, 1);
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  // A slot with no facing entry is ignored without an error, and input.facing then goes on
  // answering 1 for it.
  auto s = c.state->borrow_mut();
  // Only a negative value faces left; 0, -0 and NaN face right.
  if (c.slot < s->facing.size()) s->facing[c.slot] = v < 0.0 ? -1.0f : 1.0f;
  return 0;
}

int facing_shim(lua_State* L) {
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  auto s = c.state->borrow();
  lua_pushnumber(L, c.slot < s->facing.size() ? s->facing[c.slot] : 1.0f);
  return 1;
}

int actions_shim(lua_State* L) {
  // The names are copied out first, so the state is released before tables and strings are built,
  // which may run the garbage collector.
  std::vector<std::string> names;
  {
    auto s = runtime::record_of<ActionCells>(L).state->borrow();
    for (const auto& a : s->map.actions) names.push_back(a.name);
  }
  lua_createtable(L, static_cast<int>(names.size()), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    lua_pushlstring(L, names[i].data(), names[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int bindings_of_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.bindingsOf");
  // An unknown action gives an empty table, the same as an action without bindings, so scripts can
  // loop over the result without testing for nil.
  std::vector<std::string> labels;
  {
    auto s = runtime::record_of<ActionCells>(L).state->borrow();
    if (auto index = index_by_name(s->map.actions, name))
      for (const vi::Binding& b : s->map.actions[*index].bindings) labels.push_back(vi::binding_label(b));
  }
  lua_createtable(L, static_cast<int>(labels.size()), 0);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    lua_pushlstring(L, labels[i].data(), labels[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// Arms a rebind for this table's slot. Once a capture is in the state, input.pendingRebind shows
// it and input.commitRebind applies it; input.cancelRebind gives the rebind up.
int start_rebind_shim(lua_State* L) {
  const std::string name(input_name_arg(L, 1, "input.startRebind"));
  std::string filter;
  if (!lua_isnoneornil(L, 2)) filter = input_name_arg(L, 2, "input.startRebind");
  const ActionCells& c = runtime::record_of<ActionCells>(L);
  auto s = c.state->borrow_mut();
  vi::system::start_rebind(*s, name, filter, c.slot);
  return 0;
}

int pending_rebind_shim(lua_State* L) {
  // Three answers are possible: nil when no rebind is armed, an empty string while it waits for a
  // press, and the label of the captured input after that. The slot is not consulted, so the
  // tables of all players report the same rebind.
  std::optional<std::string> text;
  {
    auto s = runtime::record_of<ActionCells>(L).state->borrow();
    if (s->rebind_action) {
      text = std::string();
      if (s->rebind_capture) {
        // A temporary binding, built only because binding_label needs one. The state itself is not
        // changed by asking.
        vi::Binding b;
        b.source = s->rebind_capture->source;
        b.modifiers = s->rebind_capture->modifiers;
        b.threshold = 0.5f;
        text = vi::binding_label(b);
      }
    }
  }
  if (text) lua_pushlstring(L, text->data(), text->size());
  else lua_pushnil(L);
  return 1;
}

int commit_rebind_shim(lua_State* L) {
  bool ok = false;
  {
    auto s = runtime::record_of<ActionCells>(L).state->borrow_mut();
    // Nothing captured yet: the rebind stays armed.
    if (s->rebind_action && s->rebind_capture) {
      // Copied first, because commit_rebind receives the whole state for writing. A reference into
      // rebind_capture would be exposed to any change made to that field during the call.
      const vi::RebindCapture capture = *s->rebind_capture;
      ok = vi::system::commit_rebind(*s, capture);
    }
  }
  lua_pushboolean(L, ok);
  return 1;
}

int cancel_rebind_shim(lua_State* L) {
  vi::system::cancel_rebind(*runtime::record_of<ActionCells>(L).state->borrow_mut());
  return 0;
}

// ---- the global-table-only functions ----

int player_shim(lua_State* L) {
  const std::uint64_t n = input_whole_arg(L, 1, "input.player", 255.0, "integer 0-255");
  const StateCells& c = runtime::record_of<StateCells>(L);
  // Room for the 19 entries of kActionFunctions. Every call builds a new table with new functions,
  // whose kept answers start out empty.
  lua_createtable(L, 0, 19);
  // Players count from 1 for scripts: 2 becomes slot 1 and 255 becomes slot 254. Both 0 and 1 mean
  // the first player, and the test for 0 keeps the subtraction from wrapping.
  const auto slot = static_cast<std::uint8_t>(n == 0 ? 0 : n - 1);
  if (auto error = install_input_actions(L, lua_gettop(L), c.state, c.fixed_phase, slot)) {
    lua_pushlstring(L, error->data(), error->size());
    lua_error(L);
  }
  return 1;
}

int pads_shim(lua_State* L) {
  // Copied out so that the state is not borrowed while the tables are built. Trimming below works
  // from the end only: an unnamed, unplugged record before a real pad stays, so a pad in the
  // second place is still listed as index 2.
  std::vector<std::pair<std::string, bool>> pads;
  {
    auto s = runtime::record_of<StateCells>(L).state->borrow();
    for (const vi::PadState& p : s->pads) pads.emplace_back(p.name, p.connected);
  }
  // The gamepad service keeps a record for every slot; the trailing ones
  // that never held a pad are not pads, and listing them would make a
  // machine without pads report some. Positions stay the pad numbers.
  while (!pads.empty() && pads.back().first.empty() && !pads.back().second) pads.pop_back();
  lua_createtable(L, static_cast<int>(pads.size()), 0);
  for (std::size_t i = 0; i < pads.size(); ++i) {
    lua_createtable(L, 0, 3);
    // The same number that input.padButton and input.padAxis take for this pad.
    lua_pushnumber(L, static_cast<double>(i + 1));
    lua_setfield(L, -2, "index");
    lua_pushlstring(L, pads[i].first.data(), pads[i].first.size());
    lua_setfield(L, -2, "name");
    lua_pushboolean(L, pads[i].second);
    lua_setfield(L, -2, "connected");
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int pad_count_shim(lua_State* L) {
  auto s = runtime::record_of<StateCells>(L).state->borrow();
  // Counts connected pads only, so the result can be lower than the length of input.pads(), which
  // also lists unplugged ones.
  const auto n = std::count_if(s->pads.begin(), s->pads.end(), [](const vi::PadState& p) { return p.connected; });
  lua_pushnumber(L, static_cast<double>(n));
  return 1;
}

// Pad 0 and pad 1 are both the first pad; none when absent or unplugged.
const vi::PadState* connected_pad(const ActionState& s, std::uint64_t pad) {
  // Pad 2 becomes index 1. Without the case for 0, the unsigned subtraction would wrap to a huge
  // index and pad 0 would be reported as absent.
  const std::uint64_t i = pad == 0 ? 0 : pad - 1;
  if (i >= s.pads.size() || !s.pads[i].connected) return nullptr;
  return &s.pads[i];
}

int pad_button_shim(lua_State* L) {
  const std::uint64_t pad = input_whole_arg(L, 1, "input.padButton", kNoUpperBound);
  const std::string_view name = input_name_arg(L, 2, "input.padButton");
  const auto button = vi::pad_button_from_name(name);
  auto s = runtime::record_of<StateCells>(L).state->borrow();
  const vi::PadState* p = connected_pad(*s, pad);
  // An unknown button name or an absent pad gives false without an error. The order of the tests
  // matters, as the last one reads through both `button` and `p`.
  lua_pushboolean(L, button && p && p->buttons.count(static_cast<std::uint8_t>(*button)));
  return 1;
}

int pad_axis_shim(lua_State* L) {
  const std::uint64_t pad = input_whole_arg(L, 1, "input.padAxis", kNoUpperBound);
  const std::string_view name = input_name_arg(L, 2, "input.padAxis");
  const auto axis = vi::pad_axis_from_name(name);
  auto s = runtime::record_of<StateCells>(L).state->borrow();
  const vi::PadState* p = connected_pad(*s, pad);
  // The axis value doubles as the index into the pad's axes. An unknown name or an absent pad
  // reads as 0, like a stick at rest.
  lua_pushnumber(L, axis && p ? p->axes[static_cast<std::size_t>(*axis)] : 0.0f);
  return 1;
}

// The keys accepted in the options table. An option read in push_context_shim has to be named here
// too, because the key check runs before any value is read.
constexpr std::string_view kContextOptions[] = {"priority", "consume", "enabled"};

int push_context_shim(lua_State* L) {
  const std::string name(input_name_arg(L, 1, "input.pushContext"));
  // Filled completely before the state is borrowed: lua_getfield can run a metamethod and raise,
  // which must not happen while the cell is held for writing.
  vi::InputContext context;
  context.name = name;
  if (!lua_isnoneornil(L, 2)) {
    if (!lua_istable(L, 2)) argument_error(L, 2, "input.pushContext", "table");
    if (auto error = check_option_keys(L, 2, "input.pushContext", kContextOptions)) {
      lua_pushlstring(L, error->data(), error->size());
      lua_error(L);
    }
    // Values of known keys never raise: a bad one falls back.
    lua_getfield(L, 2, "priority");
    // Tests the exact type, so the string "5" is not taken as a priority and the context keeps its
    // default.
    if (lua_type(L, -1) == LUA_TNUMBER) {
      const double v = lua_tonumber(L, -1);
      // The range is that of a signed 32-bit integer and is checked before the cast, which would
      // otherwise be undefined for larger values. 2.5, NaN and 3000000000 all leave the default in
      // place.
      if (std::floor(v) == v && v >= -2147483648.0 && v <= 2147483647.0) context.priority = static_cast<std::int32_t>(v);
    }
    lua_pop(L, 1);
    lua_getfield(L, 2, "consume");
    // Lua's idea of truth again: a missing key reads as false, and 0 reads as true.
    context.consume = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    lua_getfield(L, 2, "enabled");
    if (lua_istable(L, -1)) {
      // Reads from 1 up to the first nil. In {"a", 5, "b"} the number is skipped and both names
      // are kept; in {"a", nil, "b"} reading stops after "a".
      for (int i = 1;; ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1)) {
          lua_pop(L, 1);
          break;
        }
        // Only real strings count. lua_tolstring would convert a number as well, so the type is
        // tested before it is called.
        if (lua_type(L, -1) == LUA_TSTRING) {
          std::size_t n = 0;
          const char* s = lua_tolstring(L, -1, &n);
          context.enabled.emplace_back(s, n);
        }
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  auto s = runtime::record_of<StateCells>(L).state->borrow_mut();
  vi::push_input_context(s->contexts, std::move(context));
  return 0;
}

int pop_context_shim(lua_State* L) {
  const std::string_view name = input_name_arg(L, 1, "input.popContext");
  bool removed;
  {
    auto s = runtime::record_of<StateCells>(L).state->borrow_mut();
    // The result tells the script whether a context of that name was there to remove.
    removed = vi::pop_input_context(s->contexts, name);
  }
  lua_pushboolean(L, removed);
  return 1;
}

struct NamedShim {
  const char* name;
  lua_CFunction shim;
  // Must be true for the mask functions and only for them: mask_answer writes to upvalue 2, and
  // install_input_actions creates that upvalue only when this is set.
  bool keeps_answer = false;  // holds its last name as upvalue 2
};

// Feeds both the global table and the tables made by input.player, so an entry added here appears
// in both. The shims listed must read an ActionCells record, since that is what
// install_input_actions binds.
constexpr NamedShim kActionFunctions[] = {
    {"action", mask_shim<MaskKind::held>, true},
    {"justPressed", mask_shim<MaskKind::pressed>, true},
    {"justReleased", mask_shim<MaskKind::released>, true},
    {"heldSecs", held_secs_shim},
    {"axis1", axis1_shim},
    {"axis2", axis2_shim},
    {"dir", dir_shim},
    {"dirHeldTicks", dir_held_ticks_shim},
    {"buffered", buffered_shim},
    {"consume", consume_shim},
    {"motion", motion_shim},
    {"setFacing", set_facing_shim},
    {"facing", facing_shim},
    {"actions", actions_shim},
    {"bindingsOf", bindings_of_shim},
    {"startRebind", start_rebind_shim},
    {"pendingRebind", pending_rebind_shim},
    {"commitRebind", commit_rebind_shim},
    {"cancelRebind", cancel_rebind_shim},
};

// Bound to a BasicCells record, so a shim that needs more than the snapshot does not belong in
// this list.
constexpr NamedShim kBasicFunctions[] = {
    {"typed", typed_shim},           {"mouse", mouse_shim},           {"mouse_delta", mouse_delta_shim},
    {"scroll", scroll_shim},         {"aimYaw", aim_yaw_shim},        {"aimPitch", aim_pitch_shim},
    {"button", button_shim},         {"clicked", clicked_shim},       {"touches", touches_shim},
    {"touchBegan", touch_began_shim}, {"touchEnded", touch_ended_shim}, {"axis", axis_keys_shim},
};

// Bound to a StateCells record and set on the global table only; tables made by input.player do
// not have them.
constexpr NamedShim kStateFunctions[] = {
    {"pads", pads_shim},           {"padCount", pad_count_shim},       {"padButton", pad_button_shim},
    {"padAxis", pad_axis_shim},    {"pushContext", push_context_shim}, {"popContext", pop_context_shim},
};

}  // namespace input_api_detail

std::optional<std::string> install_input_actions(lua_State* L, int table,
                                                 Shared<vexmora_input::system::InputState> state,
                                                 Shared<bool> fixed_phase, std::uint8_t slot,
                                                 std::string_view fail_key) {
  using namespace input_api_detail;
  // Turns a relative index into an absolute one, since the pushes below move the top: with five
  // values on the stack, -1 becomes 5. Positive indices and pseudo-indices are left as they are.
  table = table < 0 && table > LUA_REGISTRYINDEX ? lua_gettop(L) + table + 1 : table;
  const ActionCells cells{std::move(state), std::move(fixed_phase), slot};
  for (const NamedShim& f : kActionFunctions) {
    // Lets a caller force a failure at one chosen function. The functions before it in the list
    // are already set on the table and stay there.
    if (!fail_key.empty() && fail_key == f.name) return std::string(f.name) + " could not be set";
    // This nil becomes upvalue 2, the place where mask_answer keeps the last name. The count of 1
    // passed below tells push_script_function to take it from the stack.
    if (f.keeps_answer) lua_pushnil(L);
    runtime::push_script_function(L, cells, f.shim, f.keeps_answer ? 1 : 0);
    lua_setfield(L, table, f.name);
  }
  return std::nullopt;
}

std::optional<std::string> install_input_table(ScriptHost& host, std::string_view fail_name) {
  using namespace input_api_detail;
  lua_State* L = host.state();
  // Remembered so that the stack can be put back to this height at the end, on success and failure
  // alike.
  const int top = lua_gettop(L);
  // 44 is the sum of 3 key, 12 basic, 3 lock, 19 action and 6 state functions, plus `player`.
  lua_createtable(L, 0, 44);
  const int table = lua_gettop(L);
  // Notes each function in host.installed under its full name, such as "input.mouse".
  auto record = [&](const char* name) { host.installed.push_back({std::string("input.") + name, "function"}); };

  const KeyCells keys{host.input, host.reserved_keys, host.warned_keys, host.console, host.dropped_lines};
  const std::pair<const char*, lua_CFunction> key_functions[] = {
      {"key", key_set_shim<&InputSnapshot::held_keys>},
      {"pressed", key_set_shim<&InputSnapshot::pressed_keys>},
      {"released", key_set_shim<&InputSnapshot::released_keys>}};
  for (const auto& [name, shim] : key_functions) {
    runtime::push_script_function(L, keys, shim);
    lua_setfield(L, table, name);
    record(name);
  }
  for (const NamedShim& f : kBasicFunctions) {
    runtime::push_script_function(L, BasicCells{host.input}, f.shim);
    lua_setfield(L, table, f.name);
    record(f.name);
  }
  const std::pair<const char*, lua_CFunction> lock_functions[] = {
      {"lockMouse", lock_mouse_shim}, {"unlockMouse", unlock_mouse_shim}, {"setMouseLocked", set_mouse_locked_shim}};
  for (const auto& [name, shim] : lock_functions) {
    runtime::push_script_function(L, LockCells{host.mouse_lock_request}, shim);
    lua_setfield(L, table, name);
    record(name);
  }

  std::string_view fail_key;
  // Cuts off the six characters of "input.", so "input.dir" becomes "dir". A name without that
  // prefix leaves the key empty, and then no failure is forced.
  if (fail_name.starts_with("input.")) fail_key = fail_name.substr(6);
  std::optional<std::string> error =
      install_input_actions(L, table, host.input_actions, host.fixed_phase, 0, fail_key);
  // Asks the table which action functions are really there, because a failure leaves the list half
  // done. This way host.installed names only functions that exist.
  for (const NamedShim& f : kActionFunctions) {
    lua_getfield(L, table, f.name);
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (set) record(f.name);
  }
  // After a failure, `player` and the state functions are left out, but the table is still
  // published below with what it holds, and the error goes back to the caller.
  if (!error) {
    const StateCells state{host.input_actions, host.fixed_phase};
    runtime::push_script_function(L, state, player_shim);
    lua_setfield(L, table, "player");
    record("player");
    for (const NamedShim& f : kStateFunctions) {
      runtime::push_script_function(L, state, f.shim);
      lua_setfield(L, table, f.name);
      record(f.name);
    }
  }
  // lua_setglobal pops its value, so a copy of the table is pushed for it.
  lua_pushvalue(L, table);
  lua_setglobal(L, "input");
  host.installed.push_back({"input", "table"});
  lua_settop(L, top);
  return error;
}

}  // namespace vexmora_script
