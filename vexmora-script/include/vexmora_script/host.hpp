#pragma once
// The script host: the Luau state with its budget, the shared cells through
// which script functions and the frame exchange data, and the console queue
// that carries every script-facing message to the Console once a frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vexmora_core/panic.hpp>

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

 private:
  T value_;
  int borrows_ = 0;  // readers, or -1 for the one writer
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

/// Appends a `log`/`print` line, or counts it as dropped when the cap is
/// reached. Invalid UTF-8 in the text becomes U+FFFD.
void push_log_line(Cell<ConsoleQueue>& queue, Cell<std::uint64_t>& dropped, ConsoleLine line);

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

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(ScriptHost&&) noexcept;
  ScriptHost& operator=(ScriptHost&&) noexcept;
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* state() const { return state_; }

  std::shared_ptr<vx_luau::ScriptBudget> budget;
  Shared<ConsoleQueue> console;
  Shared<std::uint64_t> dropped_lines;
  /// The texts of the frame's error messages, in push order.
  std::vector<std::string> frame_errors;
  /// Every name the installer set, in order.
  std::vector<InstalledName> installed;

 private:
  friend ScriptHost make_bare_host();
  lua_State* state_ = nullptr;
};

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

}  // namespace vexmora_script
