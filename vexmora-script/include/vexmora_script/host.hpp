#pragma once
// The script host: the Luau state with its budget, the shared cells through
// which script functions and the frame exchange data, and the console queue
// that carries every script-facing message to the Console once a frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <vexmora_core/material.hpp>
#include <vexmora_core/math.hpp>
#include <vexmora_core/panic.hpp>
#include <vexmora_core/result.hpp>
#include <vexmora_input/system.hpp>

#include "vexmora_script/app_api.hpp"
#include "vexmora_script/capture_api.hpp"
#include "vexmora_script/cloud_api.hpp"
#include "vexmora_script/decal_store.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vexmora_script/anim_commands.hpp"
#include "vexmora_script/effect_commands.hpp"
#include "vexmora_script/http_api.hpp"
#include "vexmora_script/input_snapshot.hpp"
#include "vexmora_script/nav_cells.hpp"
#include "vexmora_script/net_records.hpp"
#include "vexmora_script/node_commands.hpp"
#include "vexmora_script/preload_api.hpp"
#include "vexmora_script/game_files.hpp"
#include "vexmora_script/save_api.hpp"
#include "vexmora_script/scatter_api.hpp"
#include "vexmora_script/snapshot.hpp"
#include "vexmora_script/space_api.hpp"
#include "vexmora_script/steam_backend.hpp"
#include "vexmora_script/terrain_queue.hpp"
#include "vexmora_script/texture_api.hpp"
#include "vexmora_script/ui_make.hpp"
#include "vexmora_script/voice_api.hpp"
#include "vexmora_script/world_cells.hpp"
#include "vexmora_script/world_requests.hpp"

namespace vexmora_core::profile {
class ProfilerCell;
}

struct lua_State;

namespace vx_luau {
struct ScriptBudget;
}

namespace vexmora_script {

// ---- shared cells ----

/// A single-threaded shared value with a borrow guard: any number of readers
/// or one writer at a time. A second writer is a broken invariant.
template <class T>
class Cell {
 public:
  explicit Cell(T value = T{}) : value_(std::move(value)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  class Ref {
   public:
    explicit Ref(Cell& c) : c_(&c) {
      if (c.borrows_ < 0) vexmora_core::panic("a script host cell was read while it was being written");
      ++c.borrows_;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { --c_->borrows_; }
    const T& operator*() const { return c_->value_; }
    const T* operator->() const { return &c_->value_; }

   private:
    Cell* c_;
  };

  class Mut {
   public:
    explicit Mut(Cell& c) : c_(&c) {
      if (c.borrows_ != 0) vexmora_core::panic("a script host cell was taken twice for writing");
      c.borrows_ = -1;
      ++c.writes_;
    }
    Mut(const Mut&) = delete;
    Mut& operator=(const Mut&) = delete;
    ~Mut() { c_->borrows_ = 0; }
    T& operator*() const { return c_->value_; }
    T* operator->() const { return &c_->value_; }

   private:
    Cell* c_;
  };

  Ref borrow() { return Ref(*this); }
  Mut borrow_mut() { return Mut(*this); }
  bool borrowed() const { return borrows_ != 0; }
  /// How many times the cell was taken for writing: an answer worked out
  /// from the value stays good while this stays the same.
  std::uint64_t writes() const { return writes_; }

 private:
  T value_;
  int borrows_ = 0;  // readers, or -1 for the one writer
  std::uint64_t writes_ = 0;
};

template <class T>
using Shared = std::shared_ptr<Cell<T>>;

template <class T>
Shared<T> make_cell(T value = T{}) {
  return std::make_shared<Cell<T>>(std::move(value));
}

// ---- the console queue ----

/// Where a script stood when it queued a line.
struct SourceLocation {
  std::string source;  // chunk name without leading '@' / '='
  std::uint32_t line = 0;
  bool operator==(const SourceLocation&) const = default;
};

/// One queued Console message. `text` is always valid UTF-8.
struct ConsoleLine {
  std::string text;
  std::optional<SourceLocation> location;
  std::uint8_t level = 0;  // 0 info, 1 warning, 2 error
  bool operator==(const ConsoleLine&) const = default;
};

/// `log` and `print` lines are refused while this many lines of any kind wait.
inline constexpr std::size_t kConsoleLineCap = 1000;

using ConsoleQueue = std::vector<ConsoleLine>;

/// The longest text one Console line keeps, in bytes.
inline constexpr std::size_t kConsoleTextCap = 64 * 1024;

/// Cuts a text longer than `kConsoleTextCap` there (at a character
/// boundary) and says how much was left out: "… (N more bytes)".
void bound_console_text(std::string& text);

/// Appends a `log`/`print` line, or counts it as dropped when the cap is
/// reached. Invalid UTF-8 in the text becomes U+FFFD; a text over
/// `kConsoleTextCap` is cut, unless `bounded` says the caller cut it already.
void push_log_line(Cell<ConsoleQueue>& queue, Cell<std::uint64_t>& dropped, ConsoleLine line, bool bounded = false);

/// Appends a host message without location; never refused.
void push_host_message(Cell<ConsoleQueue>& queue, std::uint8_t level, std::string text);

/// The line number an error text names: the first ':'-separated piece that,
/// trimmed, reads as an unsigned 32-bit decimal (an optional leading '+'); 0
/// when none does.
std::uint32_t console_line_number(std::string_view text);

// ---- the host ----

/// A name the installer set, in the order it set it.
struct InstalledName {
  std::string name;  // "log", "input.key", "vexmora_node_mt", "node:getPos"
  std::string kind;  // "function", "table", "metatable", ...
  bool operator==(const InstalledName&) const = default;
};

// ---- script files and instances ----

/// The host's record of one script kind's file.
struct ScriptFile {
  std::filesystem::path path;
  /// The last failure at this version; while set the kind is not loaded,
  /// unless it was a hook's failure (`error_from_hook`): a hook that failed
  /// leaves the file loadable, so the next scene's nodes run it as this
  /// scene's did.
  std::optional<std::string> load_error;
  bool error_from_hook = false;
  /// Raised each time the file's modification time is seen to change.
  std::uint64_t version = 0;
  /// The text at this version: read by loading (once, for every node of the
  /// kind) or by error reporting for excerpts; dropped with each new version.
  std::shared_ptr<const std::string> cached_source;
  std::optional<std::filesystem::file_time_type> modified;
  /// How often error reporting read the file to fill `cached_source`.
  std::uint32_t source_reads = 0;
  /// The chunk compiled from the text of `compiled_version` (a registry
  /// reference, -2 for none): every instance of the kind runs the same
  /// function in its own environment, so its functions share their code.
  int compiled = -2;
  std::uint64_t compiled_version = 0;
};

/// One frame's answer about a kind's file.
struct FileState {
  bool exists = false;
  std::uint64_t version = 0;
  std::filesystem::path path;  // as looked up this frame
};

/// A script instance's key: the node's entity index and the kind.
using InstanceKey = std::pair<std::uint32_t, std::string>;

struct InstanceKeyHash {
  std::size_t operator()(const InstanceKey& k) const noexcept {
    return std::hash<std::string>{}(k.second) ^ (static_cast<std::size_t>(k.first) * 0x9e3779b97f4a7c15ull);
  }
};

struct HookFlags {
  bool start = false;
  bool update = false;
  bool fixed_update = false;
  bool late_update = false;
  bool operator==(const HookFlags&) const = default;
};

/// What a node table held right after the host last wrote it: the ten
/// transform fields and, while the node has a body, its velocity, tick
/// position and height. A script's write is a field that no longer matches.
struct NodeTableCache {
  int ref = -2;  // registry reference of the table
  const void* table = nullptr;  // the table's address, only ever prefetched
  double x = 0, y = 0, z = 0;
  double scale_x = 1, scale_y = 1, scale_z = 1, scale = 1;
  double yaw = 0, pitch = 0, roll = 0;
  std::optional<vexmora_core::math::DVec3> tick;
  std::optional<vexmora_core::math::Vec3> velocity;
  std::optional<float> height;
  /// The rotation whose Euler angles were last worked out, and those angles
  /// (yaw, pitch, roll): an unturned node costs no trigonometry.
  std::optional<vexmora_core::math::Quat> angles_of;
  float angles[3] = {0, 0, 0};
};

/// A physics body's state as scripts see it in their node table and through
/// node handles.
struct BodyState {
  vexmora_core::math::Vec3 velocity{};
  vexmora_core::math::Vec3 up{0, 1, 0};
  bool grounded = false;
  float height = 0.0f;
  vexmora_core::math::DVec3 tick_position{};
  /// What the body stands on, while it stands on something.
  std::optional<vexmora_core::math::Vec3> ground_normal;
  /// The steepest surface the body is pressed against.
  std::optional<vexmora_core::math::Vec3> wall_normal;
  bool asleep = false;
};

/// A text a script wrote into a component field: (component, field, entity
/// index).
using ComponentTextKey = std::tuple<std::string, std::string, std::uint32_t>;

/// A `setShaderParam` request: four uniform lanes for a node's material, or
/// for one part's override when `part` is set.
struct ShaderParamRequest {
  std::uint32_t node = 0;
  std::optional<std::string> part;
  std::string name;
  std::array<float, 4> value{};
  bool operator==(const ShaderParamRequest&) const = default;
};

/// A `setShaderTexture` request: an image reference ("" clears) for a slot.
struct ShaderTextureRequest {
  std::uint32_t node = 0;
  std::optional<std::string> part;
  std::string slot;
  std::string reference;
  bool operator==(const ShaderTextureRequest&) const = default;
};

/// A `setScreenShader` request for a post-processing node ("" names every
/// screen shader).
struct ScreenShaderRequest {
  std::uint32_t node = 0;
  std::string name;
  bool on = false;
  bool operator==(const ScreenShaderRequest&) const = default;
};

/// A shader request that found nothing to drive: (node, name, part).
using ShaderWarningKey = std::tuple<std::uint32_t, std::string, std::string>;

/// A node id, as a parameter value that names another node.
struct NodeRefValue {
  std::uint32_t node = 0;
  bool operator==(const NodeRefValue&) const = default;
};

/// A parameter value a script wrote, for the node's `Scripts` entry.
struct ParamEdit {
  std::string kind;
  std::string name;
  std::uint32_t entity = 0;
  std::variant<float, std::string, NodeRefValue> value;
  bool operator==(const ParamEdit&) const = default;
};

/// One script kind attached to one node.
struct ScriptInstance {
  /// The instance's `node` table and what the host last wrote into it; none
  /// before its first hook turn.
  std::optional<NodeTableCache> node_table_cache;
  int environment = 0;  // registry reference
  const void* environment_object = nullptr;  // its address, only ever prefetched
  std::uint32_t entity = 0;
  std::uint32_t generation = 0;
  std::uint64_t version = 0;
  std::uint64_t driver_value = 0;
  HookFlags hooks;
  bool started = false;
  /// The pass whose present mark the instance carries (`is_present`).
  std::uint64_t present_mark = 0;
  bool writes_params = false;
  bool driver_flag = false;
  /// Whether the environment index holds the instance.
  bool bound = false;
};

/// A `net.on` registration.
struct NetHandler {
  std::string kind;
  std::string event;
  int handler = 0;  // registry reference
  std::uint32_t entity = 0;
};

/// A `ui.on` registration.
struct UiListener {
  std::string hook;
  std::uint32_t entity = 0;  // the registering script's node
  std::optional<std::string> kind;
  int handler = 0;  // registry reference
  std::uint32_t element = 0;
};

/// One UI event of the frame: an element fired a hook.
struct UiEvent {
  std::uint32_t element = 0;
  std::string hook;
  bool operator==(const UiEvent&) const = default;
};

/// A `ui.bind` registration: the property is set from the function's result
/// once a frame.
struct UiBinding {
  std::string property;
  int function = 0;  // registry reference
  std::uint32_t node = 0;
};

/// What `ui.focus` asked of the UI: focus `node`, or drop the focus when none.
struct UiFocusRequest {
  std::optional<std::uint32_t> node;
  bool operator==(const UiFocusRequest&) const = default;
};

/// A live drag: the dragged element and the drop target under it.
struct UiDrag {
  std::uint32_t dragged = 0;
  std::optional<std::uint32_t> target;
  bool operator==(const UiDrag&) const = default;
};

/// The script whose code is running, for the API functions it calls.
struct CurrentScript {
  std::uint32_t entity = 0;
  std::optional<std::string> kind;
};

// ---- sleeping and throttled scripts ----

/// One sleeping script of a node. The name is compared byte for byte. The
/// script wakes at the first frame whose script clock reaches `wake_time`,
/// or once the active camera comes within `wake_distance` of the node; with
/// neither it sleeps until it is woken.
struct SleepEntry {
  std::string script;
  std::optional<double> wake_time;
  std::optional<float> wake_distance;
  bool operator==(const SleepEntry&) const = default;
};

/// Node (entity index) -> its sleeping scripts, in the order they fell asleep.
/// A node with no sleeping script has no key.
using SleepTable = std::unordered_map<std::uint32_t, std::vector<SleepEntry>>;

/// One script whose `fixedUpdate` runs at a lower rate: every `period`
/// seconds, the time gathered since its last run in `accumulator`.
struct RateEntry {
  std::string script;
  float period = 0.0f;
  float accumulator = 0.0f;
  bool operator==(const RateEntry&) const = default;
};

/// Node (entity index) -> its throttled scripts, in the order they were set.
using RateTable = std::unordered_map<std::uint32_t, std::vector<RateEntry>>;

/// The sleeping and the throttled scripts, kept in one cell.
struct SleepState {
  SleepTable sleeping;
  RateTable rates;
  bool operator==(const SleepState&) const = default;
};

/// Whether `script` on `node` is asleep.
bool sleep_entry_exists(const SleepTable& table, std::uint32_t node, std::string_view script);

/// Wakes `script` on `node` (every entry of that name, the others keeping
/// their order), or with no name every script of the node; a node left with
/// no entry loses its key.
void wake_sleeping_script(SleepTable& table, std::uint32_t node, std::optional<std::string_view> script);

/// Removes a script's rate entry; a node left with none loses its key.
void remove_rate_entry(RateTable& table, std::uint32_t node, std::string_view script);

/// The first `fixedUpdate` offset of a node throttled to `period` seconds: a
/// fraction of the period fixed by the node index, so that nodes at one
/// rate run on different ticks, the same way every run.
float rate_stagger(std::uint32_t node, float period);

/// Drops every sleep entry that is due at `clock`: its wake time reached, or
/// its node (whose world position `position_of` gives, none for a node that
/// is gone) within its wake distance of `camera`. Entries not due keep their
/// order; nodes left with none lose their key.
void wake_due_sleepers(SleepTable& table, double clock, const std::optional<vexmora_core::math::DVec3>& camera,
                       const std::function<std::optional<vexmora_core::math::DVec3>(std::uint32_t)>& position_of);

// ---- the scheduler ----

/// One pending `after`, `every` or `tween` timer.
struct TimerRecord {
  enum class Kind : std::uint8_t { after, every, tween };
  enum class Ease : std::uint8_t { linear, smooth, in, out };
  std::uint64_t id = 0;
  /// after, every: the clock at which it fires next; tween: when it started.
  double due = 0.0;
  /// every: the interval; tween: the duration; after: the delay.
  double span = 0.0;
  int callback = 0;  // registry reference
  Ease ease = Ease::linear;
  Kind kind = Kind::after;
  bool finished = false;  ///< done, or cancelled
  /// The entity index of the node whose script made the timer (or whose
  /// timer's callback did); none for a timer made outside any script. The
  /// timer goes when that node's layer is unloaded.
  std::optional<std::uint32_t> owner;
};

/// The timers, in insertion order, and the clock they run on: seconds of
/// fixed ticks since the host started or was last reset.
struct SchedulerState {
  std::vector<TimerRecord> timers;
  std::uint64_t last_id = 0;
  double clock = 0.0;
  /// While a timer's callback runs: that timer's owner, which the timers
  /// and sounds the callback starts take as theirs.
  std::optional<std::uint32_t> running_owner;
};

class ScriptHost;

/// The node (entity index) on whose behalf script code runs now: the
/// running hook's node, else the owner of the running timer callback.
std::optional<std::uint32_t> acting_node(Cell<CurrentScript>& current, Cell<SchedulerState>& scheduler);

/// Drops every pending timer made on behalf of one of `nodes`, releasing
/// their callbacks: the nodes went with their layer.
void drop_node_timers(ScriptHost& host, std::span<const std::uint32_t> nodes);

/// What the host counts about its snapshot and its script files.
/// The gravity of the Play physics world as the shell last built it: its
/// sources (centres relative to the origin) and that origin.
struct GravityDescription {
  std::vector<vexmora_physics::GravitySource> sources;
  vexmora_core::math::DVec3 origin{0.0};
};

struct ScriptStats {
  std::uint64_t snapshot_rebuilds = 0;
  std::uint64_t snapshot_refreshed = 0;
  std::optional<std::string> last_rebuild_cause;
  /// Script files read for loading.
  std::uint64_t file_reads = 0;
};

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(ScriptHost&&) noexcept;
  ScriptHost& operator=(ScriptHost&&) noexcept;
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* state() const { return state_.get(); }

  std::shared_ptr<vx_luau::ScriptBudget> budget;
  Shared<ConsoleQueue> console;
  Shared<std::uint64_t> dropped_lines;
  /// The texts of the frame's error messages, in push order.
  std::vector<std::string> frame_errors;
  /// Every name the installer set, in order.
  std::vector<InstalledName> installed;

  // ---- loading ----
  /// Folders searched for scripts after the project's own scripts folder.
  std::vector<std::filesystem::path> extra_script_roots;
  std::unordered_map<std::string, ScriptFile> script_files;
  /// Emptied at the start of every frame.
  std::unordered_map<std::string, FileState> file_states;
  /// Unordered: whoever needs an order sorts the keys.
  std::unordered_map<InstanceKey, ScriptInstance, InstanceKeyHash> instances;
  /// Raised whenever an instance leaves the table, so that a pointer to an
  /// instance can be kept while it stays the same.
  std::uint64_t instance_removals = 0;
  /// How many instances have been made with a `fixedUpdate` (or a
  /// `lateUpdate`) hook, never lowered: while one is zero that pass has no
  /// hook to call and skips its walk over the nodes.
  std::uint64_t fixed_hook_instances = 0;
  std::uint64_t late_hook_instances = 0;
  /// The instances the last per-frame pass loaded, entry by entry, valid
  /// while `instance_removals` equals the stamp: the next pass tries them
  /// before looking up, and fetches them into the cache ahead of use.
  std::vector<std::pair<const InstanceKey, ScriptInstance>*> pass_instances;
  std::uint64_t pass_instances_stamp = 0;
  /// The current present mark and how many instances carry it: clearing
  /// every mark is one increment, and a sweep that would find nothing is
  /// skipped.
  std::uint64_t present_mark = 1;
  std::size_t present_count = 0;
  /// Kinds whose load failed or that were stopped.
  Shared<std::set<std::string>> failed_kinds = make_cell<std::set<std::string>>();
  /// Messages given once per kind: (kind, text).
  Shared<std::set<std::pair<std::string, std::string>>> kind_messages =
      make_cell<std::set<std::pair<std::string, std::string>>>();
  /// Kinds stopped after overrunning the time budget, until their file changes.
  std::set<std::string> stopped_kinds;
  std::set<InstanceKey> destroy_ran;
  Shared<CurrentScript> current_script = make_cell<CurrentScript>();
  Shared<std::vector<NetHandler>> net_handlers = make_cell<std::vector<NetHandler>>();
  /// Registry references of the values tables behind each instance's `synced`.
  Shared<std::map<InstanceKey, int>> synced_values = make_cell<std::map<InstanceKey, int>>();
  Shared<std::vector<UiListener>> ui_listeners = make_cell<std::vector<UiListener>>();
  /// `ui.on` registrations the UI has not yet checked: (element, hook).
  Shared<std::vector<std::pair<std::uint32_t, std::string>>> ui_registrations =
      make_cell<std::vector<std::pair<std::uint32_t, std::string>>>();
  Shared<std::vector<UiBinding>> ui_bindings = make_cell<std::vector<UiBinding>>();
  /// The UI's state as it published it this frame, read by the `ui` polls.
  Shared<std::vector<UiEvent>> ui_events = make_cell<std::vector<UiEvent>>();
  Shared<std::optional<std::uint32_t>> ui_hovered = make_cell<std::optional<std::uint32_t>>();
  Shared<std::optional<std::uint32_t>> ui_held = make_cell<std::optional<std::uint32_t>>();
  Shared<std::optional<UiDrag>> ui_drag = make_cell<std::optional<UiDrag>>();
  Shared<std::optional<UiFocusRequest>> ui_focus_request = make_cell<std::optional<UiFocusRequest>>();
  /// `ui.make` requests in call order, built once a frame.
  Shared<std::vector<ui_make::MakeRequest>> ui_make_requests = make_cell<std::vector<ui_make::MakeRequest>>();
  /// Trees already built, kept so that the next `ui.make` reads into their
  /// storage instead of allocating a tree of its own each frame.
  Shared<std::vector<std::vector<vexmora_ui::ElementDesc>>> ui_make_spare_trees =
      make_cell<std::vector<std::vector<vexmora_ui::ElementDesc>>>();
  /// What each made node was last built from, so that the nodes of an
  /// unchanged tree rebuilt every frame are left as they are.
  Shared<ui_make::BuiltRecords> ui_built_records = make_cell<ui_make::BuiltRecords>();
  /// What the made trees hold of the UI elements' share (the player hands
  /// the project's own share in).
  Shared<ui_make::MadeTreeHolds> ui_made_holds = make_cell<ui_make::MadeTreeHolds>();
  /// (element entity index, hook) -> registry reference of the element's
  /// inline handler; the table owns the references.
  Shared<std::map<std::pair<std::uint32_t, std::string>, int>> ui_inline_handlers =
      make_cell<std::map<std::pair<std::uint32_t, std::string>, int>>();
  // ---- the `net` table's records, shared with the shell's network side ----
  Shared<NetStatus> net_status = make_cell<NetStatus>();
  Shared<RollbackView> rollback_view = make_cell<RollbackView>();
  Shared<std::vector<NetCommand>> net_commands = make_cell<std::vector<NetCommand>>();
  Shared<NodeOwners> node_owners = make_cell<NodeOwners>();
  Shared<std::optional<LagCompContext>> lag_comp = make_cell<std::optional<LagCompContext>>();
  /// `net.random` draws since the last simulated rollback tick.
  Shared<std::uint64_t> draw_counter = make_cell<std::uint64_t>(0);
  /// Set while the rollback driver re-simulates ticks.
  Shared<bool> replaying = make_cell<bool>(false);
  /// `physics.pause`'s latest request until the fixed-tick runner takes it,
  /// the paused state the runner last applied (what `physics.isPaused`
  /// answers), and the single ticks `physics.step` asked for since the play
  /// step last took them.
  Shared<std::optional<bool>> pause_request = make_cell<std::optional<bool>>();
  Shared<bool> paused_view = make_cell<bool>(false);
  Shared<std::uint32_t> step_request = make_cell<std::uint32_t>(0);
  /// What script physics queries test against, and the world position of
  /// their origin.
  Shared<std::vector<QueryBody>> query_bodies = make_cell<std::vector<QueryBody>>();
  Shared<vexmora_core::math::DVec3> floating_origin = make_cell<vexmora_core::math::DVec3>();
  /// The placed decals, shared with the shell's decal manager; Play start
  /// puts a fresh store (keeping its limit) in its place.
  Shared<DecalStore> decals = make_cell<DecalStore>(fresh_decal_store());
  /// The physics world's static colliders while Play lends them to the
  /// shape queries and decals, and the proxies of its bodies; both empty
  /// outside Play.
  Shared<std::vector<vexmora_physics::StaticCollider>> static_colliders =
      make_cell<std::vector<vexmora_physics::StaticCollider>>();
  Shared<std::vector<vexmora_physics::ColliderRecord>> collider_snapshot =
      make_cell<std::vector<vexmora_physics::ColliderRecord>>();
  /// The scene's water volumes, refreshed before the scripts run, and the
  /// freeze requests the next play step takes.
  Shared<std::vector<WaterVolumeRecord>> water_volumes = make_cell<std::vector<WaterVolumeRecord>>();
  Shared<std::vector<WaterFreezeRequest>> water_freezes = make_cell<std::vector<WaterFreezeRequest>>();
  /// The `assembly` commands in call order, and what the host last read of
  /// the assemblies and their impacts.
  Shared<std::vector<AssemblyRequest>> assembly_requests = make_cell<std::vector<AssemblyRequest>>();
  Shared<AssemblySnapshot> assembly_snapshot = make_cell<AssemblySnapshot>();
  Shared<AssemblyImpacts> assembly_impacts = make_cell<AssemblyImpacts>();
  /// (kind, entity, key) of synced values already reported as not
  /// replicated in this session.
  std::set<std::tuple<std::string, std::uint32_t, std::string>> synced_warned;
  /// Set between the start and the end of a rollback re-simulation.
  std::optional<ReplayMarks> replay_marks;
  /// (kind, version) pairs whose load failure reached the Console.
  std::set<std::pair<std::string, std::uint64_t>> reported_failures;
  /// The script errors the shell has written in this scene, by kind, file
  /// version and text: a hook that fails the same way every frame, or on
  /// every node of its kind, is written once. Emptied with each scene.
  std::set<std::string> written_errors;
  /// Registry references of each instance's environment, for the script API.
  Shared<std::map<InstanceKey, int>> environments = make_cell<std::map<InstanceKey, int>>();

  // ---- hooks ----
  /// Nodes whose scripts run in no phase here.
  std::set<std::uint32_t> always_skip;
  /// Nodes whose `update` and `fixedUpdate` never run here; `lateUpdate` does.
  std::set<std::uint32_t> tick_only;
  /// Nodes whose scripts miss the frame phase only.
  std::set<std::uint32_t> update_skip;
  /// The scripts that sleep and the scripts whose `fixedUpdate` is
  /// throttled, by node.
  Shared<SleepState> sleep_table = make_cell<SleepState>();
  /// Whether the running hooks were called from inside a fixed tick, and
  /// whether they are the fixed phase.
  Shared<bool> tick_context = make_cell<bool>(false);
  Shared<bool> fixed_phase = make_cell<bool>(false);
  /// The script time in seconds: "now" for the script API.
  Shared<double> clock = make_cell<double>(0.0);
  /// Entity index -> body state of every node with a physics body.
  Shared<std::unordered_map<std::uint32_t, BodyState>> body_table =
      make_cell<std::unordered_map<std::uint32_t, BodyState>>();
  /// Body changes scripts made, each keyed by entity index (last write wins).
  Shared<std::unordered_map<std::uint32_t, vexmora_core::math::Vec3>> velocity_writes =
      make_cell<std::unordered_map<std::uint32_t, vexmora_core::math::Vec3>>();
  Shared<std::unordered_map<std::uint32_t, float>> height_writes =
      make_cell<std::unordered_map<std::uint32_t, float>>();
  Shared<std::unordered_map<std::uint32_t, vexmora_core::math::DVec3>> teleports =
      make_cell<std::unordered_map<std::uint32_t, vexmora_core::math::DVec3>>();
  /// Sleep and wake requests scripts wrote, by entity index.
  Shared<std::unordered_map<std::uint32_t, bool>> sleep_writes = make_cell<std::unordered_map<std::uint32_t, bool>>();
  /// What scripts wrote through node handles this stretch, by entity index
  /// (a later write replaces an earlier one); the write-back applies them to
  /// the World and empties them.
  Shared<ByNode<bool>> visible_writes = make_cell<ByNode<bool>>();
  Shared<ByNode<bool>> cast_shadow_writes = make_cell<ByNode<bool>>();
  Shared<ByNode<bool>> enabled_writes = make_cell<ByNode<bool>>();
  Shared<ByNode<bool>> persistent_writes = make_cell<ByNode<bool>>();
  Shared<ByNode<std::string>> model_writes = make_cell<ByNode<std::string>>();
  Shared<ByNode<std::string>> material_writes = make_cell<ByNode<std::string>>();
  Shared<ByNode<std::string>> layer_writes = make_cell<ByNode<std::string>>();
  Shared<ByNode<std::string>> ui_text_writes = make_cell<ByNode<std::string>>();
  Shared<ByNode<std::string>> ui_style_writes = make_cell<ByNode<std::string>>();
  /// A node's whole new tag list: set by `node.tags = ...`, or seeded from the
  /// snapshot and edited by `addTag` and `removeTag`; tag reads look here
  /// first.
  Shared<ByNode<std::vector<std::string>>> tag_writes = make_cell<ByNode<std::vector<std::string>>>();
  Shared<std::map<ComponentTextKey, std::string>> text_property_writes =
      make_cell<std::map<ComponentTextKey, std::string>>();
  /// Numbers (true and false as 1 and 0) and colours scripts assigned to
  /// component handle keys, by (component, key, node); the last write wins.
  Shared<std::map<ComponentTextKey, double>> number_property_writes =
      make_cell<std::map<ComponentTextKey, double>>();
  Shared<std::map<ComponentTextKey, ComponentColour>> color_property_writes =
      make_cell<std::map<ComponentTextKey, ComponentColour>>();
  /// Shader requests in call order; the write-back lands and empties them.
  Shared<std::vector<ShaderParamRequest>> shader_param_requests = make_cell<std::vector<ShaderParamRequest>>();
  Shared<std::vector<ShaderTextureRequest>> shader_texture_requests =
      make_cell<std::vector<ShaderTextureRequest>>();
  Shared<std::vector<ScreenShaderRequest>> screen_shader_requests = make_cell<std::vector<ScreenShaderRequest>>();
  /// Shader requests already reported as having nothing to drive.
  Shared<std::set<ShaderWarningKey>> shader_warnings_said = make_cell<std::set<ShaderWarningKey>>();
  /// `getcomponent` misses already reported: "getcomponent:<id>:<name>".
  Shared<std::unordered_set<std::string>> getcomponent_warned = make_cell<std::unordered_set<std::string>>();
  /// Materials by name, for `node.material = path` (the path's file stem).
  Shared<std::unordered_map<std::string, vexmora_core::material::Material>> material_library =
      make_cell<std::unordered_map<std::string, vexmora_core::material::Material>>();
  /// Raised by the write-back when a script switched a node on or off.
  bool enabled_changed = false;
  /// The project's layer names, "Default" first, as `node.layer = ...` takes
  /// them; set when a project opens.
  Shared<std::vector<std::string>> project_layers = make_cell<std::vector<std::string>>({"Default"});
  /// The focused UI element, as `node.focused` reads it.
  Shared<std::optional<std::uint32_t>> ui_focus = make_cell<std::optional<std::uint32_t>>();
  /// Where the UI last laid each element out: x, y, width, height in pixels.
  Shared<ByNode<std::array<float, 4>>> ui_rects = make_cell<ByNode<std::array<float, 4>>>();
  /// Texts of warnings given once for as long as the host keeps them.
  Shared<std::unordered_set<std::string>> warned_once = make_cell<std::unordered_set<std::string>>();
  /// Parameter values scripts wrote, in the order found; the write-back
  /// applies them to the `Scripts` entries and empties the list.
  Shared<std::vector<ParamEdit>> param_edits = make_cell<std::vector<ParamEdit>>();
  /// Warned once per Play: (kind, exported handle field) and (kind, param).
  std::set<std::pair<std::string, std::string>> warned_exports;
  std::set<std::pair<std::string, std::string>> warned_params;
  /// The current scene's name, as `scene.current` answers it.
  Shared<std::string> scene_name = make_cell<std::string>();
  /// The timers of `after`, `every` and `tween`, stepped by each fixed tick.
  Shared<SchedulerState> scheduler = make_cell<SchedulerState>();
  /// The raw input the basic input functions read: the frame's, or during a
  /// fixed tick that tick's.
  Shared<InputSnapshot> input = make_cell<InputSnapshot>();
  /// The action map and every local player's evaluated input, shared with
  /// the frame, which evaluates it; the `input` action functions read it.
  Shared<vexmora_input::system::InputState> input_actions = make_cell(one_player_input_state());
  /// The last lock or unlock scripts asked for since the play step took it.
  Shared<MouseLockRequest> mouse_lock_request = make_cell<MouseLockRequest>(MouseLockRequest::none);
  /// Keys the embedder keeps for itself, each with the reason, and the ones
  /// a script was already warned about.
  Shared<std::vector<ReservedKey>> reserved_keys = make_cell<std::vector<ReservedKey>>();
  Shared<std::set<std::string>> warned_keys = make_cell<std::set<std::string>>();
  /// Where `user://` paths lead: the project folder, and the data folder
  /// when the player has one.
  Shared<std::filesystem::path> project_folder = make_cell<std::filesystem::path>();
  Shared<std::optional<std::filesystem::path>> data_folder = make_cell<std::optional<std::filesystem::path>>();
  /// Whether the game is playing.
  Shared<bool> playing = make_cell<bool>(false);
  /// What scripts queued to draw this frame; the play step takes the lists
  /// once a frame. The two switches persist.
  Shared<std::vector<DrawLine>> draw_lines = make_cell<std::vector<DrawLine>>();
  Shared<bool> draw_native_lines = make_cell<bool>(false);
  Shared<bool> draw_depth_test = make_cell<bool>(false);
  Shared<std::vector<DrawTriangle>> draw_triangles = make_cell<std::vector<DrawTriangle>>();
  Shared<std::vector<DrawQuad>> draw_quads = make_cell<std::vector<DrawQuad>>();
  Shared<std::vector<ScreenShape>> screen_shapes = make_cell<std::vector<ScreenShape>>();
  Shared<std::vector<ScreenText>> screen_texts = make_cell<std::vector<ScreenText>>();
  Shared<std::vector<GizmoRecord>> gizmos = make_cell<std::vector<GizmoRecord>>();
  /// The construction methods' commands in call order; the write-back
  /// applies and empties the queue.
  Shared<std::vector<NodeCommand>> node_commands = make_cell<std::vector<NodeCommand>>();
  /// What the queued node commands hold, as the construction methods weigh
  /// it against the scripts' memory: the queue's length when last counted
  /// and their bytes (a shorter queue was emptied since, and is counted
  /// afresh).
  struct NodeCommandTally {
    std::size_t count = 0, bytes = 0, next_weigh = 0;
  };
  Shared<NodeCommandTally> node_command_tally = make_cell<NodeCommandTally>();
  /// The project's tile sets, which tile-map reads and autotiling consult;
  /// set when a project opens.
  Shared<TileSets> tile_sets = make_cell<TileSets>();
  /// The sprites drawn into each batch node since the frame's script pass
  /// began (emptied, never erased: batch handles keep pointers to the
  /// lists), and how many sprite records
  /// the write-back has copied into `Sprites` components in all.
  Shared<ByNode<std::vector<SpriteInstance>>> sprite_draw_lists =
      make_cell<ByNode<std::vector<SpriteInstance>>>();
  std::uint64_t sprite_total_written = 0;
  /// The nodes whose `Sprites` the write-back last filled.
  std::unordered_set<std::uint32_t> sprite_lists_written;
  /// The animator commands scripts queued since the play step last took
  /// them, and the animators as the last animator pass left them.
  Shared<std::vector<AnimCommand>> anim_commands = make_cell<std::vector<AnimCommand>>();
  Shared<FrameAnimatorTable> animator_view = make_cell<FrameAnimatorTable>();
  /// The bones of every animated node as the last animator pass posed them.
  Shared<PoseCache> pose_cache = make_cell<PoseCache>();
  /// The Play physics world's gravity, replaced whole at each build.
  Shared<GravityDescription> gravity = make_cell<GravityDescription>();
  /// Particle-system commands and fired effects; the host's particle step
  /// takes both lists once a frame.
  Shared<std::vector<ParticleCommand>> particle_commands = make_cell<std::vector<ParticleCommand>>();
  Shared<std::vector<EffectRequest>> effect_requests = make_cell<std::vector<EffectRequest>>();
  /// The nodes' particle systems as the last particle step left them.
  Shared<ParticleView> particle_view = make_cell<ParticleView>();
  /// The game view as it was last rendered, for the `camera` functions.
  Shared<ScriptViewState> view = make_cell<ScriptViewState>();
  /// The scripts' terrain edits, their reports, the flush request and the
  /// terrain save slot.
  Shared<TerrainQueues> terrain = make_cell<TerrainQueues>();
  /// The orbital step's snapshot for the `space` table (no bodies, time 0
  /// until the step first runs) and the warp multiplier a script asked for.
  Shared<SpaceSnapshot> space = make_cell<SpaceSnapshot>();
  Shared<std::optional<double>> warp_request = make_cell<std::optional<double>>();
  /// The scatter sources scripts declared, which the host places and draws.
  Shared<ScatterState> scatter = make_cell<ScatterState>();
  /// The `save` table's store: the active slot, "main" from the start.
  Shared<SaveStore> save_store = make_cell<SaveStore>();
  /// What the game's writes keep on disk (slots, `user://` and project
  /// files), summed against its bound.
  Shared<GameFiles> game_files = make_cell<GameFiles>();
  /// The scene changes scripts queued since the play step last took them.
  Shared<std::vector<SceneRequest>> scene_requests = make_cell<std::vector<SceneRequest>>();
  /// The `scene.onLoaded` registrations, in registration order.
  Shared<std::vector<SceneLoadedSubscription>> scene_loaded = make_cell<std::vector<SceneLoadedSubscription>>();
  /// The nodes scripts asked for and the ones they asked to remove, in call
  /// order, until the host's command phase takes them.
  Shared<std::vector<SpawnRequest>> spawn_requests = make_cell<std::vector<SpawnRequest>>();
  Shared<std::vector<CreateNodeRequest>> create_requests = make_cell<std::vector<CreateNodeRequest>>();
  Shared<std::vector<std::uint32_t>> destroy_requests = make_cell<std::vector<std::uint32_t>>();
  /// Navigation: the working copy of the level mesh, the crowd with its
  /// bindings, and the re-measures scripts asked for.
  Shared<ScriptNavMesh> nav_mesh = make_cell<ScriptNavMesh>();
  Shared<ScriptNavAgents> nav_agents = make_cell<ScriptNavAgents>();
  Shared<std::vector<RebakeRequest>> rebake_requests = make_cell<std::vector<RebakeRequest>>();

  // ---- the node snapshot ----
  Shared<NodeSnapshot> snapshot = make_cell<NodeSnapshot>();
  ScriptStats stats;
  /// The frame profiler, when the host reports to one.
  std::shared_ptr<vexmora_core::profile::ProfilerCell> profiler;
  /// The profiler the `perf` table reads (`attach_profiler` sets both).
  Shared<ProfilerSlot> perf_profiler = make_cell<ProfilerSlot>();
  /// The `app` table's snapshot of the presentation settings, which the play
  /// step replaces every frame, and the requests its setters leave for the
  /// shell.
  Shared<AppState> app_state = make_cell<AppState>();
  Shared<AppRequests> app_requests = make_cell<AppRequests>();
  /// The `access` table's settings and the captions `caption` queued since
  /// the play step last took them.
  Shared<AccessSettings> access = make_cell<AccessSettings>();
  Shared<std::vector<CaptionLine>> caption_queue = make_cell<std::vector<CaptionLine>>();
  /// The scripts' web requests and `openUrl`; the project's cloud
  /// connection (empty when it has none); the `account` table's client and
  /// requests.
  Shared<HttpState> http = make_cell<HttpState>();
  Shared<std::optional<CloudConfig>> cloud = make_cell<std::optional<CloudConfig>>();
  Shared<ScriptAccountState> account = make_cell<ScriptAccountState>();
  /// The `steam` table's backend (Steam is absent in this player) and its
  /// hooks, calls in flight and failures waiting for the next pass.
  Shared<std::shared_ptr<SteamBackend>> steam_backend =
      make_cell<std::shared_ptr<SteamBackend>>(std::make_shared<AbsentSteamBackend>());
  Shared<SteamCallbacks> steam_callbacks = make_cell<SteamCallbacks>();
  /// The `voice` table's requests for the shell's voice update, the status
  /// that update publishes, and whether this machine is the session's server.
  Shared<std::vector<VoiceCommand>> voice_commands = make_cell<std::vector<VoiceCommand>>();
  Shared<VoiceStatus> voice_status = make_cell<VoiceStatus>();
  Shared<bool> voice_server = make_cell<bool>(false);
  /// Camera captures, preloads and the textures scripts make, each waiting
  /// for the host's workers and answered in the per-frame pass.
  Shared<CaptureState> capture = make_cell<CaptureState>();
  Shared<PreloadState> preload = make_cell<PreloadState>();
  Shared<ScriptTextureRegistry> textures = make_cell<ScriptTextureRegistry>();
  /// Registry references the hook driver makes once: its turn function and
  /// the table of names it reads and sets (-2: not made yet).
  int turn_function = -2;
  int key_table = -2;

 private:
  friend ScriptHost make_bare_host();
  struct StateCloser {
    void operator()(lua_State* L) const;
  };
  std::unique_ptr<lua_State, StateCloser> state_;
};

/// Present marks: whether an instance was asked for in the current pass.
inline bool is_present(const ScriptHost& host, const ScriptInstance& inst) {
  return inst.present_mark == host.present_mark;
}
inline void mark_present(ScriptHost& host, ScriptInstance& inst) {
  if (inst.present_mark == host.present_mark) return;
  inst.present_mark = host.present_mark;
  ++host.present_count;
}
inline void clear_present_marks(ScriptHost& host) {
  ++host.present_mark;
  host.present_count = 0;
}
/// Removes an instance from the table, keeping the counts above right.
inline void erase_instance(ScriptHost& host, decltype(ScriptHost::instances)::iterator it) {
  if (is_present(host, it->second)) --host.present_count;
  host.instance_removals += 1;
  host.instances.erase(it);
}

/// A host with a fresh state, its budget and interrupt, and empty cells,
/// before any script API is installed.
ScriptHost make_bare_host();

/// Queues an error line attributed to `source` (the line number read from
/// the text) and records the text in the frame error list. Never refused.
void console_push(ScriptHost& host, std::string_view source, std::string text);

/// Takes every queued line, in order; when lines were dropped, adds one
/// warning saying how many. The queue and the counter are empty afterwards.
std::vector<ConsoleLine> drain_console(ScriptHost& host);

/// The text of the warning that `drain_console` adds for `dropped` lines.
std::string dropped_lines_text(std::uint64_t dropped);

/// Writes "[lua] {text}" for each line to standard error, under one lock.
void echo_console_lines(const std::vector<ConsoleLine>& lines);

// ---- cells the shell feeds, and the resets around Play ----

/// Stores the scene name `scene.current` answers, unless the cell already
/// holds the same text.
void set_scene_name(ScriptHost& host, std::string_view name);

/// The UI's frame for the `ui` polls: this frame's events in router order,
/// the hovered element and the focused one, each replacing the last.
void publish_ui_state(ScriptHost& host, const std::vector<UiEvent>& events, std::optional<std::uint32_t> hovered,
                      std::optional<std::uint32_t> focused);

/// Tells the host whether Play runs (`on`). Both starting and stopping set
/// the request tables' active flags; stopping while they are set first drops
/// every HTTP and account request in flight with its callback, and every
/// stop empties the waiting preloads and captures, so no answer of the last
/// game reaches the next one.
void set_play_active(ScriptHost& host, bool on);

/// Replaces the keys the shell keeps for its own commands, each (key name,
/// what it does) with the name lower-cased; the input polls warn a script
/// once that asks for one of them.
void set_reserved_keys(ScriptHost& host, std::span<const std::pair<std::string_view, std::string_view>> keys);

/// Gives the host's input state a new action map, sized for its player
/// count, with every action, axis, context and history state cleared.
void set_input_map(ScriptHost& host, vexmora_input::InputMap map);

/// Replaces the host's gravity description with the one the shell built.
void set_gravity_description(ScriptHost& host, GravityDescription description);

/// Drops what one frame left in the host's per-frame cells, so that none of
/// it reaches the next world.
void reset_frame_state(ScriptHost& host);

/// Forgets the once-per-Play records: reported load failures, failed kinds,
/// the load error of every script file and every once-only warning, so that
/// a script that failed is compiled again and each warning is given again.
void reset_play_records(ScriptHost& host);

/// Forgets the asynchronous work scripts asked for before a scene switch:
/// the HTTP and cloud replies, the account replies, the waiting preloads,
/// textures and captures, and the Steam table's calls and hooks, releasing
/// every callback. An answer that arrives later finds nobody. Runs no
/// script code.
void clear_async_requests(ScriptHost& host);

/// Empties or filters every per-play collection of the host against `keep`
/// (entity indices; an empty set keeps nothing): the timers (all of them, the
/// clock back to 0), the queued terrain edits, the terrain LOD anchor, the
/// decals (a fresh store that keeps its maximum), the navigation crowd, the
/// destroy-ran set, the instances with their environments, synced values and
/// `net.on` handlers, the sleeping scripts, the `ui.bind` bindings, the
/// `ui.make` requests and inline handlers, the `ui.on` listeners and their
/// pending registrations, the `scene.onLoaded` registrations, the queued
/// spawns, creations and removals (every one of them), the assembly tables
/// and requests, every waiting capture, preload and texture callback, the
/// node writes waiting for the write-back and the UI focus. Runs no script
/// code; the Luau state, the script files, the console queue and the
/// snapshot keep their contents.
void reset_host(ScriptHost& host, const std::unordered_set<std::uint32_t>& keep);

// ---- loading ----

/// Makes sure the instance of `kind` on the node exists and was built from
/// the current text of its file, (re)loading it when not, then binds it for
/// the frame. Every failure goes to the Console; nothing stops the frame.
void load_script_instance(ScriptHost& host, std::uint32_t entity, std::uint32_t generation, std::string_view kind,
                          const std::filesystem::path& scripts_root);

/// Stores a failed load as the kind's error at `version` and reports it to
/// the Console once per (kind, version); the text joins the frame errors.
void record_load_failure(ScriptHost& host, std::string_view kind, std::string text, std::uint64_t version);

/// Reports a script's run-time failure: collects garbage after a memory
/// error, adds the failing source line and hints, keeps the text as the
/// kind's last error, stops the kind after a budget overrun, and queues one
/// Console line: `context` (who failed, "enemy: update: ") then the script's
/// `error` as the state raised it, which alone says whether the budget ran
/// out.
void report_script_error(ScriptHost& host, std::string_view kind, std::string_view context, std::string error);

/// Drops an instance's synced values and those of its `net.on` handlers that
/// sit below `limit` in the handler list.
void forget_instance_links(lua_State* L, Cell<std::vector<NetHandler>>& handlers,
                           Cell<std::map<InstanceKey, int>>& synced, const InstanceKey& key, std::size_t limit);

/// Drops the `ui.on` listeners an instance registered.
void drop_instance_bindings(ScriptHost& host, const InstanceKey& key);

/// Removes an instance with everything it holds (no hook runs).
void release_instance(ScriptHost& host, const InstanceKey& key);

/// One frame of script loading: empties the frame's caches, brings the
/// snapshot up to date, loads each enabled script entry of each enabled node
/// (in the Scripts column's order) and removes the instances no entry asked
/// for.
void load_frame_scripts(ScriptHost& host, World& world, const std::filesystem::path& scripts_root);

// ---- hooks ----

/// The phases of `drive_script_tick`.
inline constexpr std::uint8_t kFramePhase = 0;  // `start` once, then `update`
inline constexpr std::uint8_t kFixedPhase = 1;  // `fixedUpdate`
inline constexpr std::uint8_t kLatePhase = 2;   // `lateUpdate`
/// `start` alone, of the instances that have not had their first turn; the
/// others are left as they are. Their next frame turn is then `update` only.
inline constexpr std::uint8_t kStartPhase = 3;

/// One frame of scripts: loading, parameters, `start` and `update` of every
/// enabled script of every enabled node, the write-back into the World, and
/// `onDestroy` for the instances no entry asks for any more. `time` is the
/// script clock in seconds.
void run_scene_scripts(ScriptHost& host, World& world, const std::filesystem::path& scripts_root, float dt,
                       float time);

/// Runs the phase's hook of every script instance on the listed nodes, in
/// list order and, within a node, in the order of its script entries; what
/// the hooks wrote into `node` and `params` is read back, and a node's
/// changed transform reaches the World once, after its last script. Every
/// failure is one Console line; the other scripts still run.
void drive_script_tick(ScriptHost& host, World& world, std::span<const Entity> entities, float dt, float time,
                       std::uint8_t phase, std::uint8_t tick_context);

/// False when a fixed or late pass could do nothing on any node: no
/// instance has ever had its hook and, for the fixed pass, no script keeps a
/// rate (whose clock runs every tick, hook or not). Always true for `update`.
bool phase_may_run(const ScriptHost& host, std::uint8_t phase);

/// Runs `onDestroy(node)` once per (entity index, kind) that has not run it.
void run_on_destroy(ScriptHost& host, World& world, std::span<const InstanceKey> keys);

/// Writes what scripts changed into the World: marked transforms, the
/// param-edit list, the node writes, the component handle writes (numbers,
/// colours, texts) and the shader requests, emptying each.
void sync_script_columns(ScriptHost& host, World& world);

/// Empties every batch's draw list, keeping what each list has grown to:
/// the start of a frame's script pass.
void clear_sprite_draw_lists(ScriptHost& host);

/// Copies every batch node's draw list into its `Sprites` component; a node
/// filled before whose list is now empty gets an empty one.
void write_sprite_lists(ScriptHost& host, World& world);

/// Hands the model tables' material slots (model reference -> slots in part
/// order) to the snapshot, for `node:materials`.
void set_model_slots(ScriptHost& host, std::unordered_map<std::string, std::vector<ModelSlot>> slots);

/// Records a teleport target for the entity's body and makes it the body
/// state's tick position.
void teleport_body(ScriptHost& host, std::uint32_t entity, const vexmora_core::math::DVec3& position);

/// Applies what the script wrote into the instance's node table since the
/// last sync to `transform` (and `body`), then writes the current values into
/// the table and remembers them in `cache` (creating the table on first use
/// or when its `__id` was changed). Pushes the node table; on failure pushes
/// nothing and returns the error (fields applied before it stay applied).
vexmora_core::Status sync_node_table(ScriptHost& host, std::uint32_t entity, Transform& transform, BodyState* body,
                                     std::optional<NodeTableCache>& cache);

/// Warns once per Play about a global that a script handle answers itself.
void warn_shadowed_handle_fields(ScriptHost& host, std::string_view kind, int env_index);

/// Warns once per Play about params the scene sets that `defaults` no longer
/// declares.
void warn_stale_params(ScriptHost& host, std::uint32_t entity, std::string_view kind,
                       std::span<const std::pair<std::string, float>> params,
                       std::span<const std::pair<std::string, std::string>> strs, int env_index);

/// A text default that declares a reference parameter.
struct RefMarker {
  enum class Kind { node, script, component } kind = Kind::node;
  std::string name;  // the script kind or component name
  bool operator==(const RefMarker&) const = default;
};
std::optional<RefMarker> parse_ref_marker(std::string_view text);

/// A reference parameter as the scene resolved it.
struct ResolvedRef {
  std::string name;
  enum class Kind { none, node, script, component } kind = Kind::none;
  std::uint32_t entity = 0;
  std::string target;  // script kind or component name
};

/// Pushes a fresh `params` table: `defaults` (without ref markers), then the
/// numbers (as booleans where the default is one), texts and references.
void build_params(lua_State* L, int env_index, std::span<const std::pair<std::string, float>> params,
                  std::span<const ResolvedRef> refs, std::span<const std::pair<std::string, std::string>> strs);

// ---- the snapshot ----

/// A node moved to a world position on a script's behalf.
struct NodeMove {
  std::uint32_t node = 0;
  vexmora_core::math::DVec3 position{};
};

/// Moves each node the snapshot holds to its world position (in list order):
/// the position, expressed in the parent's frame, replaces the local one,
/// the node is marked for the write-back, and a node with a body is
/// teleported there too. Nodes the snapshot does not hold are skipped.
void apply_world_positions(ScriptHost& host, std::vector<NodeMove> moves);

/// Brings the host's snapshot up to date with the World: incrementally from
/// the journal where it can, otherwise by a full rebuild whose cause the
/// host records.
void check_scene_resync(ScriptHost& host, const World& world);

}  // namespace vexmora_script
