// The built-in action map and a project's `input.ron`: reading, completing
// with missing built-ins, writing, and loading into the input state.
#include <cerrno>
#include <cstdio>
#include <ostream>

#include "vexmora_core/door.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_input/system.hpp"
#include "vx_ron/error.hpp"

namespace vexmora_input {
namespace {

// `name` must be one that `key_index_of_name` knows, because its result is dereferenced unchecked;
// the callers here pass literals.
Source key(std::string_view name) { return Source::key(*key_index_of_name(name)); }
Source pad(PadButton b) { return Source::pad_button(PadId::any(), b); }
Source pad(PadAxis a) { return Source::pad_axis(PadId::any(), a); }

// The two sources are alternatives: either one holds the action, for every player and without
// modifiers.
Action action(std::string name, Source a, Source b) {
  return {std::move(name), {Binding{a, {}, 0.5f, {}}, Binding{b, {}, 0.5f, {}}}};
}

axis1::Analog analog(Source s, float deadzone, bool invert) {
  return {s, std::nullopt, deadzone, 1.0f, invert, Curve::Linear, {}};
}

axis2::Stick stick(PadAxis x, PadAxis y, float deadzone, float sensitivity, Curve curve) {
  return {PadId::any(), x, y, std::nullopt, deadzone, sensitivity, false, curve};
}

template <typename T>
bool has_name(const std::vector<T>& list, const std::string& name) {
  for (const T& e : list)
    if (e.name == name) return true;
  return false;
}

}  // namespace

InputMap default_input_map() {
  using enum PadButton;
  InputMap m;
  // Sources may repeat: left Shift is bound to both Sprint and ShiftLock, and the `RightStick`
  // button to both LookEnable and ShiftLock.
  m.actions = {
      action("Jump", key("Space"), pad(South)),
      action("Fire", Source::mouse(MouseButton::Left), pad(PadAxis::RightZ)),
      action("Interact", key("KeyE"), pad(West)),
      action("Sprint", key("ShiftLeft"), pad(LeftStick)),
      action("Crouch", key("KeyC"), pad(East)),
      action("Pause", key("Escape"), pad(Start)),
      action("LookEnable", Source::mouse(MouseButton::Right), pad(RightStick)),
      action("ShiftLock", key("ShiftLeft"), pad(RightStick)),
  };
  // In `Keys` the first source is the minus side, so `DPadDown` lowers Zoom. For Fly, `LeftZ` is
  // inverted, which lets two analog sources share one axis: `RightZ` pushes it up and `LeftZ`
  // pushes it down.
  m.axes1 = {
      {"Zoom", Socd::Neutral,
       {analog(Source::mouse_axis(MouseAxis::ScrollY), 0.0f, false), axis1::Keys{pad(DPadDown), pad(DPadUp), {}},
        axis1::Keys{key("ArrowDown"), key("ArrowUp"), {}}}},
      {"Turn", Socd::Neutral,
       {axis1::Keys{key("KeyQ"), key("KeyE"), {}}, axis1::Keys{key("ArrowLeft"), key("ArrowRight"), {}},
        axis1::Keys{pad(LeftBumper), pad(RightBumper), {}}}},
      {"Fly", Socd::Neutral,
       {axis1::Keys{key("ControlLeft"), key("Space"), {}}, analog(pad(PadAxis::RightZ), 0.1f, false),
        analog(pad(PadAxis::LeftZ), 0.1f, true)}},
  };
  // Shared by Look and LookFree, which differ only in the mouse gate: Look's mouse counts only
  // while the right button is held.
  const axis2::Stick right = stick(PadAxis::RightStickX, PadAxis::RightStickY, 0.12f, 2.5f, Curve::Expo);
  m.axes2 = {
      {"Move", Socd::Neutral,
       {axis2::Keys{key("KeyW"), key("KeyS"), key("KeyA"), key("KeyD"), {}},
        stick(PadAxis::LeftStickX, PadAxis::LeftStickY, 0.15f, 1.0f, Curve::Linear)}},
      {"Look", Socd::Neutral, {axis2::Mouse{0.006f, false, true, {Source::mouse(MouseButton::Right)}}, right}},
      {"LookFree", Socd::Neutral, {axis2::Mouse{0.006f, false, true, {}}, right}},
  };
  // Each row gives the directions, the window in ticks and the charge in ticks. chargeF asks for 4
  // held for 40 ticks and then 6, with the last 4 and the 6 both inside the latest 10 ticks. The 5
  // in ff demands a neutral tick between the two 6s, so simply holding 6 doesn't match.
  m.motions = {
      {"qcf", {2, 3, 6}, 12, 0},        {"qcb", {2, 1, 4}, 12, 0},        {"dp", {6, 2, 3}, 14, 0},
      {"rdp", {4, 2, 1}, 14, 0},        {"hcf", {4, 1, 2, 3, 6}, 22, 0},  {"hcb", {6, 3, 2, 1, 4}, 22, 0},
      {"dd", {2, 5, 2}, 16, 0},         {"ff", {6, 5, 6}, 14, 0},         {"bb", {4, 5, 4}, 14, 0},
      {"chargeF", {4, 6}, 10, 40},      {"chargeU", {2, 8}, 10, 40},
  };
  m.players = 1;
  return m;
}

// Matching is by name alone, so an entry the user has rebound is kept as it is, and a second merge
// of the same built-ins adds nothing.
std::vector<std::string> merge_input_map(InputMap& map, const InputMap& builtin) {
  std::vector<std::string> added;
  for (const Action& a : builtin.actions) {
    // With 60 actions present and eight missing, the first four are added and the rest are skipped
    // and left out of the result. New ones go at the end, so existing indices don't move.
    if (has_name(map.actions, a.name) || map.actions.size() >= 64) continue;
    map.actions.push_back(a);
    added.push_back(a.name);
  }
  auto merge = [&added](auto& into, const auto& from) {
    for (const auto& e : from)
      if (!has_name(into, e.name)) {
        into.push_back(e);
        added.push_back(e.name);
      }
  };
  merge(map.axes1, builtin.axes1);
  merge(map.axes2, builtin.axes2);
  merge(map.motions, builtin.motions);
  return added;
}

// Only a file that doesn't exist counts as absent. A read failure of another sort, such as denied
// permission, is an error, so `seed_input_ron` doesn't take it for a missing file and write the
// starter map over it.
InputRonLoad load_input_ron(const std::filesystem::path& project_folder, std::vector<vx_ron::UnknownKey>* unknown) {
  vexmora_core::text::TextFileFailure failure;
  auto text = vexmora_core::text::read_text_file(project_folder / "input.ron", &failure);
  if (!text) {
    if (failure.kind == vexmora_core::text::TextFileFailure::Kind::System && failure.os_error == ENOENT)
      return InputRonAbsent{};
    return text.error();
  }
  // The keys of a read that failed are not told: the error is.
  std::vector<vx_ron::UnknownKey> skipped;
  auto map = input_map_read_ron(*text, unknown ? &skipped : nullptr);
  if (!map) return map.error();
  // Appended, so notes the caller already holds stay.
  if (unknown) unknown->insert(unknown->end(), skipped.begin(), skipped.end());
  return std::move(*map);
}

namespace {
// A reading error, "line:column: message", as "line L, column C: message".
std::string reading_place(const std::string& message) {
  const auto colon = message.find(':');
  const auto second = colon == std::string::npos ? std::string::npos : message.find(':', colon + 1);
  const auto digits = [&](std::size_t from, std::size_t to) {
    return to > from && message.find_first_not_of("0123456789", from) >= to;
  };
  // A message that doesn't begin with two numbers is returned unchanged.
  if (second == std::string::npos || !digits(0, colon) || !digits(colon + 1, second)) return message;
  return "line " + message.substr(0, colon) + ", column " + message.substr(colon + 1, second - colon - 1) +
         message.substr(second);
}

vexmora_core::Status replace_input_ron(std::string_view text, const std::filesystem::path& project_folder) {
  const std::filesystem::path path = project_folder / "input.ron";
  // A file the user may not write stays as it is.
  vexmora_core::door::Failure why;
  // A missing file passes the probe, since the first seeding has to create it.
  if (auto may = vexmora_core::door::probe_writable(path, &why); !may && why.kind != vexmora_core::door::Failure::Kind::Missing)
    return vexmora_core::fail(may.error().message);
  // Written beside the file through the file door and moved over it, so a
  // failed write (a full disk, a size limit, a kill) never leaves half a map.
  if (auto wrote = vexmora_core::door::write_file(path, text, false); !wrote)
    return vexmora_core::fail(wrote.error().message);
  return {};
}
}  // namespace

vexmora_core::Status save_input_ron(const InputMap& map, const std::filesystem::path& project_folder) {
  auto text = input_map_to_ron(map);
  if (!text) {
    // An existing file is kept rather than replaced by nothing.
    vexmora_core::log::error("vexmora_input::map", "input map failed to serialize: " + text.error().message);
    return vexmora_core::fail("input map failed to serialize");
  }
  return replace_input_ron(*text, project_folder);
}

// Takes one of three paths: a file that fails to load is left alone, an absent one is written
// whole from the built-in map, and a readable one gets only the entries it lacks. Write failures
// are printed to `err` rather than returned.
void seed_input_ron(const std::filesystem::path& project_folder, std::ostream& err) {
  InputRonLoad loaded = load_input_ron(project_folder);
  if (std::holds_alternative<vexmora_core::Error>(loaded)) return;  // reported by the loading
  InputMap map;
  std::vector<std::string> added;
  vexmora_core::Status saved;
  if (std::holds_alternative<InputRonAbsent>(loaded)) {
    map = default_input_map();
    added = {"the starter set"};
    saved = save_input_ron(map, project_folder);
  } else {
    // Copied before the move, because `input_map_extend_ron` needs the map both without and with
    // the additions.
    const InputMap before = std::get<InputMap>(loaded);
    map = std::move(std::get<InputMap>(loaded));
    added = merge_input_map(map, default_input_map());
    // A file that lacks nothing isn't rewritten, and nothing is printed.
    if (added.empty()) return;
    // The missing built-ins go into the user's own text: their comments,
    // order and layout stay as they wrote them.
    auto text = vexmora_core::text::read_text_file(project_folder / "input.ron");
    vexmora_core::Result<std::string> extended =
        text ? input_map_extend_ron(*text, before, map) : std::unexpected(text.error());
    // The extended text is read back before it may replace the file: if it doesn't parse, or gives
    // a map other than the intended one, `extended` turns into an error and the file stays
    // untouched.
    if (extended) {
      // Compared through their written forms: a value that is not a number
      // (a threshold of NaN) is never equal to itself, yet writes the same.
      auto back = input_map_read_ron(*extended);
      if (!back)
        extended = vexmora_core::fail("with the missing built-ins added, " + reading_place(back.error().message));
      else if (input_map_to_ron(*back) != input_map_to_ron(map))
        extended = vexmora_core::fail("with the missing built-ins added, it reads as another map");
    }
    if (!extended) {
      err << "  could not complete input.ron: " << extended.error().message << "\n";
      return;
    }
    saved = replace_input_ron(*extended, project_folder);
  }
  if (!saved) {
    err << "  could not seed input.ron: " << saved.error().message << "\n";
    return;
  }
  err << "  input.ron: added ";
  for (std::size_t i = 0; i < added.size(); ++i) err << (i ? ", " : "") << added[i];
  err << "\n";
}

// A map that was read and a missing file both end in an install, which also resets evaluation
// memories and histories. On an error the function returns before `state` is touched, so play goes
// on undisturbed.
std::vector<InputConsoleLine> load_input_bindings(system::InputState& state,
                                                  const std::filesystem::path& project_folder,
                                                  std::vector<vx_ron::UnknownKey>* unknown) {
  InputRonLoad loaded = load_input_ron(project_folder, unknown);
  if (auto* error = std::get_if<vexmora_core::Error>(&loaded))
    return {{true, "input.ron: " + error->message},
            {false, "keeping the bindings already loaded — the game is NOT wearing input.ron"}};
  if (auto* map = std::get_if<InputMap>(&loaded))
    system::install_input_map(state, std::move(*map));
  else
    system::install_input_map(state, default_input_map());
  // An empty list tells the caller that a map was installed.
  return {};
}

}  // namespace vexmora_input
