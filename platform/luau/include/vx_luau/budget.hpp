#pragma once
// The time and memory budget of a script state: a deadline that every entry
// from the engine into script code arms (nested entries share it), and the
// interrupt that turns an overrun into an ordinary script error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace vx_luau {

struct ScriptBudget {
  static constexpr std::uint32_t kUnarmed = 0xFFFFFFFFu;

  std::uint64_t budget_secs = 2;
  std::uint32_t budget_nanos = 0;
  std::uint64_t deadline_secs = 0;  // monotonic clock
  std::uint32_t deadline_nanos = kUnarmed;
  std::uint32_t counter = 0;
  std::size_t memory_cap = 0x20000000;  // 512 MiB
};

struct Deadline {
  std::uint64_t secs = 0;
  std::uint32_t nanos = ScriptBudget::kUnarmed;
};

/// Returns the deadline as it was and, when none was armed, arms it at now
/// plus the budget.
Deadline arm_deadline(ScriptBudget& budget);
void restore_deadline(ScriptBudget& budget, Deadline saved);

/// "ran for more than 2 s without returning — ..." for this budget.
std::string time_budget_text(const ScriptBudget& budget);
/// "not enough memory — the scripts hold more than 512 MB ..." for this cap.
std::string memory_budget_text(const ScriptBudget& budget);

/// "not enough memory — one allocation of N MB is more than the 512 MB the
/// scripts may hold between them": an allocation refused before it was made.
std::string refused_request_text(const ScriptBudget& budget, std::size_t asked);

enum class Interrupt { Continue, TimeExceeded, MemoryExceeded };

/// One interrupt: the counter is raised; every 1024th call looks at the clock
/// (first) and then at the bytes in use.
Interrupt script_interrupt_check(ScriptBudget& budget, std::size_t bytes_in_use);

/// Installs the budget's interrupt on the state. A watchdog thread looks at
/// the armed deadline and the memory count a few hundred times a second and,
/// when either is over, raises the state's stop flag: the running script's
/// next loop turn or call (with the compiler off, its next instruction,
/// through the instruction hook, which runs `script_interrupt_check`) raises
/// the error inside it. A script that catches the error keeps getting it
/// until the host restores the deadline; the flag goes down once a check
/// finds the budget holding.
void set_interrupt(lua_State* L, std::shared_ptr<ScriptBudget> budget);

/// For a host function's loop that runs long on script input (a JSON text,
/// a long string): whether the watchdog has asked the running script to stop
/// (the deadline passed or memory is over the cap). One flag read, never the
/// clock: cheap enough to ask every few elements.
bool stop_requested(lua_State* L);
/// Whether the budget has run out now: the deadline has passed, or memory is
/// over the cap after a full collection. For host code that must unwind
/// before it raises `stop_if_over_budget`'s error.
bool over_budget(lua_State* L);
/// Raises the budget's error in the running script when it has run out, as
/// the interpreter's check would; returns at once when no stop is requested.
void stop_if_over_budget(lua_State* L);

}  // namespace vx_luau
