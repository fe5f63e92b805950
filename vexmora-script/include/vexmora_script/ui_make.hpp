#pragma once
// `ui.make`: a script describes a subtree of game-UI nodes as nested tables.
// The reader checks and copies the whole tree during the call (every error
// names where it is) and the call queues a `MakeRequest`; once a frame the
// host builds each request under its container, keeping the nodes that still
// match so that their live state (typed text, scroll, a dragged slider)
// survives, and binds the tree's `on...` functions to the nodes.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unordered_map>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/memory_budget.hpp>
#include <vexmora_core/project_budget.hpp>
#include <vexmora_ui/make.hpp>

struct lua_State;

namespace vexmora_script::ui_make {

/// The number the tree last gave a node's "value" property; absent when the
/// last tree gave none.
struct SaidValue {
  static constexpr std::string_view component_type_name = "vexmora_script::ui_make::SaidValue";
  float value = 0.0f;
  bool operator==(const SaidValue&) const = default;
};

/// Sibling positions from a request's roots down to one element.
using ElementPath = std::vector<std::uint16_t>;

/// The UI hooks an element's `on...` keys name, in their fixed order.
inline constexpr std::array<std::string_view, 17> kUiHookNames = {
    "clicked",    "pressed",   "released",  "hoverStart", "hoverEnd", "changed",   "submitted",
    "cancelled",  "focusEnter", "focusExit", "dragStart",  "dragMove", "dragEnter", "dragOver",
    "dragLeave",  "dragCancel", "dropped"};

/// A function given inline under an `on...` key.
struct InlineHandler {
  ElementPath path;
  std::string_view hook;  // one of kUiHookNames
  int function = -1;      // registry reference, owned until bound or released
};

struct MakeRequest {
  std::vector<vexmora_ui::ElementDesc> elements;
  std::vector<InlineHandler> handlers;
  std::uint32_t container = 0;  // entity index
  /// What the tree was weighed at, held from the UI elements' share until
  /// the container's next tree replaces it or the container goes.
  vexmora_core::BudgetHold held;
};

/// What one element of a made tree holds beside its texts: its node, its
/// components, its build record and what the UI lays out and draws of it
/// (a label measured about 7.7 KB), as a repeated copy is weighed.
inline constexpr std::uint64_t kMadeElementBytes = 8 * 1024;
/// A text or name of an element is held this many times: as read, by its
/// node, in its build record and in the tree kept for the next read.
inline constexpr std::uint64_t kMadeTextCopies = 4;

/// The made trees' part of the UI elements' share, one hold per container.
struct MadeTreeHolds {
  std::shared_ptr<vexmora_core::MemoryBudget> share =
      std::make_shared<vexmora_core::MemoryBudget>(vexmora_core::share_bytes(vexmora_core::BudgetShare::UiElements));
  std::unordered_map<std::uint32_t, vexmora_core::BudgetHold> by_container;
  /// What a new tree of `container` may weigh: the room left beside what is
  /// held, with the container's own tree counted as given back.
  std::uint64_t room_for(std::uint32_t container) const {
    const std::uint64_t limit = share->limit(), held = std::min(limit, share->held());
    const auto it = by_container.find(container);
    return limit - held + (it == by_container.end() ? 0 : std::min(held, it->second.bytes()));
  }
};

/// "onClicked" and "onclicked" give "clicked"; anything that is not "on"
/// followed by a hook name with its first letter in either case gives none.
std::optional<std::string_view> ui_hook_from_key(std::string_view key);

/// "Box", "Row", ... as labels in messages show a kind.
std::string_view kind_display_name(vexmora_ui::ElementKind kind);

/// The longest UI text one property holds, in bytes; a longer one is cut.
inline constexpr std::size_t kUiTextByteLimit = 1024 * 1024;
/// The elements one `ui.make` call may build.
inline constexpr std::size_t kUiMakeElementLimit = 65536;

/// The roots and inline handlers a tree holds.
struct ReadTree {
  std::vector<vexmora_ui::ElementDesc> roots;
  std::vector<InlineHandler> handlers;
  /// Texts that were cut, one warning each.
  std::vector<std::string> warnings;
  /// What the tree weighs against the UI elements' share: its elements and
  /// the copies of their texts.
  std::uint64_t weighed = 0;
};

/// How a read failed: a message, or (`value_on_stack`) an error a function
/// child raised, left on top of the stack to be raised again unchanged.
struct ReadFailure {
  std::string message;
  bool value_on_stack = false;
};

/// Reads the tree table at `tree_index` (raw reads only). On failure every
/// handler reference taken so far is released. The roots are read into
/// `reuse`, a tree done with, so that its storage serves again. A tree whose
/// elements and texts weigh more than `room` bytes is refused, each text
/// weighed before it is copied.
std::variant<ReadTree, ReadFailure> ui_make_roots(lua_State* L, int tree_index,
                                                  std::vector<vexmora_ui::ElementDesc> reuse = {},
                                                  std::uint64_t room = UINT64_MAX);

/// Releases the handlers' registry references.
void release_handlers(lua_State* L, std::span<const InlineHandler> handlers);

/// A node kept or created by a build, with its path.
struct MadeNode {
  ElementPath path;
  std::uint32_t entity = 0;
};

/// What each made node was last built from, kept between builds and kept
/// true by the world's journal: a node that nothing has changed since its
/// build, described again as it was, already holds everything a build would
/// give it, so it is left as it is without its components being built or
/// compared again.
class BuiltRecords {
 public:
  BuiltRecords();
  ~BuiltRecords();
  BuiltRecords(BuiltRecords&&) noexcept;
  BuiltRecords& operator=(BuiltRecords&&) noexcept;

  struct Entry {
    std::uint32_t generation = 0;
    std::uint32_t place = 0;
    std::uint64_t epoch = 0;  // the entry holds only while it matches the records' epoch
    vexmora_ui::ElementKind kind;
    std::string key;
    std::string name;
    std::vector<std::pair<std::string, vexmora_ui::UiValue>> properties;
  };
  /// Before a build: drops the entry of every entity the journal shows was
  /// changed, spawned or despawned since the last build, and every entry
  /// when the world is another one or entries were lost.
  void begin(const vexmora_core::ecs::World& world);
  /// After a build: its own changes are the ones the entries describe.
  void end(const vexmora_core::ecs::World& world);
  /// The entry of the live node, or none.
  const Entry* find(vexmora_core::ecs::Entity node) const;
  /// The node's entry, to be filled (its old contents, if any, are reused).
  Entry& slot(vexmora_core::ecs::Entity node);
  void forget(std::uint32_t index);

  /// The made nodes listed by parent, as a build reads them. A listing
  /// made for one build serves the next while the world has not changed
  /// in between, by its journal, and the build changed nothing either.
  struct Listing;
  /// The listing kept from an earlier build, if it still holds; else none.
  Listing* kept_listing(const vexmora_core::ecs::World& world);
  void keep_listing(std::unique_ptr<Listing> listing);

 private:
  vexmora_core::ecs::JournalReader reader_;
  std::unique_ptr<Listing> listing_;  // dropped whenever the journal shows a change
  std::uint64_t epoch_ = 1;
  // By entity index; entries are boxed so that a sparse index costs a pointer.
  std::vector<std::unique_ptr<Entry>> by_index_;
};

/// How a build reports what it made: `paths` fills each MadeNode's path
/// (needed only to bind inline handlers); `records`, when given, lets
/// nodes nothing has changed since their last build skip it.
struct BuildOptions {
  bool paths = true;
  BuiltRecords* records = nullptr;
};

/// Builds `roots` under the container: made children that still match keep
/// their entity and are updated, missing ones are created, and the rest go
/// to `despawn` with all their descendants (destroying them is the caller's).
/// A container that is dead or has no transform builds nothing.
void rebuild_make_tree(vexmora_core::ecs::World& world, std::uint32_t container,
                       std::span<const vexmora_ui::ElementDesc> roots, std::vector<MadeNode>& made,
                       std::vector<std::uint32_t>& despawn, BuildOptions options = {});

/// Reconciles one parent's made children with its new child elements.
void ui_make_reconcile(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity parent,
                       std::span<const vexmora_ui::ElementDesc> elements, ElementPath& path,
                       std::vector<MadeNode>& made, std::vector<std::uint32_t>& despawn, BuildOptions options = {});

/// Appends the node and every descendant, in pre-order.
void collect_subtree(const vexmora_core::ecs::World& world, vexmora_core::ecs::Entity node,
                     std::vector<std::uint32_t>& out);

}  // namespace vexmora_script::ui_make
