// The budget check and the watchdog that makes it run.
//
// One watchdog thread for all states looks at each state's armed deadline
// and memory count every few milliseconds and, when one of them is over,
// raises the state's stop flag. Scripts are stopped where raising an error
// is safe, in a C function the script's own code calls:
// - With the compiler on, emitted chunks read the flag on every loop turn
//   and every call and then call the poll, and the library's long loops read
//   it too; the watchdog touches nothing of the virtual machine. A hook
//   raising the error is no such place: the interpreter calls it between the
//   recorder's steps, where an error leaves a trace half recorded, and
//   nothing may touch the compiler from another thread.
// - With the compiler off, emitted chunks only count down to the poll (the
//   flag's read would cost a metamethod call in the interpreter), and the
//   watchdog also switches the count hook on, which stops the script at its
//   next instruction. LuaJIT only calls a count hook by routing every
//   instruction through C, so it stays off while scripts behave. Setting it
//   from another thread is safe while nothing is ever compiled or recorded
//   (Lua's own interpreter sets it from its Ctrl-C handler).
#include "vx_luau/budget.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "helpers.hpp"
#include "runtime.hpp"
#include "vx_luau/state.hpp"

namespace vx_luau {

namespace {

struct Now {
  std::uint64_t secs;
  std::uint32_t nanos;
};

Now monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

// The deadline is written by the host's thread and read by the watchdog.
Deadline load_deadline(const ScriptBudget& b) {
  auto& secs = const_cast<std::uint64_t&>(b.deadline_secs);
  auto& nanos = const_cast<std::uint32_t&>(b.deadline_nanos);
  return {std::atomic_ref<std::uint64_t>(secs).load(std::memory_order_relaxed),
          std::atomic_ref<std::uint32_t>(nanos).load(std::memory_order_relaxed)};
}

void store_deadline(ScriptBudget& b, Deadline d) {
  std::atomic_ref<std::uint64_t>(b.deadline_secs).store(d.secs, std::memory_order_relaxed);
  std::atomic_ref<std::uint32_t>(b.deadline_nanos).store(d.nanos, std::memory_order_relaxed);
}

bool passed(Deadline d, Now now) {
  if (d.nanos == ScriptBudget::kUnarmed) return false;
  return now.secs > d.secs || (now.secs == d.secs && now.nanos > d.nanos);
}

void interrupt_hook(lua_State* L, lua_Debug*);

}  // namespace

[[noreturn]] void raise_budget_error(lua_State* L, StateCtx* c, Interrupt r);

namespace {

// Under the state's hook_mutex.
void ask_stop(StateCtx* c, lua_State* L) {
  if (c->stop_asked) return;
  c->stop_asked = true;
  if (!c->compiler) lua_sethook(L, interrupt_hook, LUA_MASKCOUNT, 1);
}

class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog w;
    return w;
  }

  void watch(lua_State* L) {
    std::lock_guard<std::mutex> lock(m_);
    if (std::find(states_.begin(), states_.end(), L) == states_.end()) states_.push_back(L);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

  void forget(lua_State* L) {
    std::lock_guard<std::mutex> lock(m_);
    states_.erase(std::remove(states_.begin(), states_.end(), L), states_.end());
  }

  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<lua_State*> states_;
  std::thread thread_;
  bool stop_ = false;

  void run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
      cv_.wait_for(lock, std::chrono::milliseconds(4));
      Now now = monotonic_now();
      for (lua_State* L : states_) {
        StateCtx* c = ctx_of(L);
        std::lock_guard<std::mutex> hook_lock(c->hook_mutex);
        if (!c->budget || c->stop_asked) continue;
        bool over = passed(load_deadline(*c->budget), now) ||
                    c->bytes.load(std::memory_order_relaxed) > c->budget->memory_cap;
        if (over) ask_stop(c, L);
      }
    }
  }
};

// Memory a script has only dropped is not memory it keeps: the count is
// taken again after a full collection before the memory error is raised.
// (No script code runs in the collector: scripts' finalisers are never
// called.)
bool over_memory_after_collecting(lua_State* L, StateCtx* c, std::size_t cap) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return c->bytes.load(std::memory_order_relaxed) > cap;
}

// The budget holds again (the host restored the deadline, or memory was
// freed): the script may run again.
void untrip(StateCtx* c) {
  c->tripped = false;
  c->rearm();
}

// Only ever on with the compiler off.
void interrupt_hook(lua_State* L, lua_Debug*) {
  StateCtx* c = ctx_of(L);
  std::shared_ptr<ScriptBudget> budget = c->budget;
  if (!budget) return;
  size_t bytes = c->bytes.load(std::memory_order_relaxed);
  Interrupt r = Interrupt::Continue;
  if (std::exchange(c->cap_passed, false) && !c->tripped) {
    // An allocation passed the cap: look now, before the next one reaches
    // the ceiling on garbage alone.
    if (bytes > budget->memory_cap && over_memory_after_collecting(L, c, budget->memory_cap)) {
      budget.reset();
      raise_budget_error(L, c, Interrupt::MemoryExceeded);
    }
    c->rearm();
    bytes = c->bytes.load(std::memory_order_relaxed);
  }
  if (c->tripped) {
    // Once tripped, every instruction fails until the host restores the
    // deadline (or memory is freed): a script that catches the error with
    // pcall gets it again at its next instruction, so it reaches the host.
    if (passed(load_deadline(*budget), monotonic_now()))
      r = Interrupt::TimeExceeded;
    else if (bytes > budget->memory_cap)
      r = Interrupt::MemoryExceeded;
    else
      untrip(c);
  }
  // The watchdog switched the hook on because the deadline passed: the
  // script stops at this instruction, not after a count of further ones
  // (one of them may be a long library call).
  if (r == Interrupt::Continue && passed(load_deadline(*budget), monotonic_now())) r = Interrupt::TimeExceeded;
  if (r == Interrupt::Continue) {
    r = script_interrupt_check(*budget, bytes);
    if (r == Interrupt::MemoryExceeded && !over_memory_after_collecting(L, c, budget->memory_cap)) {
      r = Interrupt::Continue;
      c->rearm();
    }
  }
  if (r == Interrupt::Continue) {
    // Only a real check may switch the hook off again.
    if (budget->counter % 1024 == 0) {
      std::lock_guard<std::mutex> lock(c->hook_mutex);
      c->stop_asked = false;
      lua_sethook(L, nullptr, 0, 0);
    }
    return;
  }
  budget.reset();
  raise_budget_error(L, c, r);
}

}  // namespace

void raise_budget_error(lua_State* L, StateCtx* c, Interrupt r) {
  c->tripped = true;
  // Until the budget holds again the script fails at its next check: the
  // flag stays up, so every loop turn and every call of compiled code asks
  // the poll again (and with the compiler off every instruction fails,
  // through the hook). Compiled code stays as it is: throwing it away here
  // would pull it from under the compiler while it may still be recording
  // a trace that continues one of them.
  {
    std::lock_guard<std::mutex> lock(c->hook_mutex);
    if (c->main && c->budget) ask_stop(c, c->main);
  }
  {
    std::shared_ptr<ScriptBudget> budget = c->budget;
    // The script's line where it was stopped leads the text, as a runtime
    // error's does (from a library's long loop, the script that called it).
    std::string text = script_location(L, 0);
    if (!text.empty()) text += ' ';
    text += r == Interrupt::TimeExceeded ? time_budget_text(*budget) : memory_budget_text(*budget);
    lua_pushlstring(L, text.data(), text.size());
  }
  lua_error(L);
  __builtin_unreachable();
}

void raise_budget_error_if_over(lua_State* L) {
  StateCtx* c = ctx_of(L);
  if (!c->budget) return;
  if (passed(load_deadline(*c->budget), monotonic_now()))
    raise_budget_error(L, c, Interrupt::TimeExceeded);
  if (c->bytes.load(std::memory_order_relaxed) > c->budget->memory_cap &&
      over_memory_after_collecting(L, c, c->budget->memory_cap))
    raise_budget_error(L, c, Interrupt::MemoryExceeded);
}

bool budget_tripped(lua_State* L) { return ctx_of(L)->tripped; }

bool over_budget(lua_State* L) {
  StateCtx* c = ctx_of(L);
  if (!c->budget) return false;
  if (passed(load_deadline(*c->budget), monotonic_now())) return true;
  return c->bytes.load(std::memory_order_relaxed) > c->budget->memory_cap &&
         over_memory_after_collecting(L, c, c->budget->memory_cap);
}

bool stop_requested(lua_State* L) { return ctx_of(L)->stop_asked.load(std::memory_order_relaxed); }

void stop_if_over_budget(lua_State* L) { poll_budget(L); }

namespace {
// A slice takes well under a millisecond to fill or copy.
constexpr std::size_t kPolledSlice = std::size_t{1} << 20;
}  // namespace

void fill_polled(lua_State* L, void* dst, int value, std::size_t n) {
  const StateCtx* c = ctx_of(L);
  auto* d = static_cast<unsigned char*>(dst);
  while (n > 0) {
    poll_budget(L, c);
    const std::size_t k = std::min(n, kPolledSlice);
    std::memset(d, value, k);
    d += k;
    n -= k;
  }
}

void copy_polled(lua_State* L, void* dst, const void* src, std::size_t n) {
  const StateCtx* c = ctx_of(L);
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d > s && d < s + n) {  // overlapping, the destination after: copy from the end
    while (n > 0) {
      poll_budget(L, c);
      const std::size_t k = std::min(n, kPolledSlice);
      n -= k;
      std::memmove(d + n, s + n, k);
    }
    return;
  }
  while (n > 0) {
    poll_budget(L, c);
    const std::size_t k = std::min(n, kPolledSlice);
    std::memmove(d, s, k);
    d += k;
    s += k;
    n -= k;
  }
}

namespace {

// The countdown of the emitted code calling the poll starts again at 1, so
// its next check polls again: a budget error a script caught leaves no
// chunk without polls.
void rewind_countdown(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 1, &ar) || !lua_getinfo(L, "f", &ar)) return;
  for (int i = 1;; ++i) {
    const char* name = lua_getupvalue(L, -1, i);
    if (!name) break;
    lua_pop(L, 1);
    if (std::strcmp(name, helper::kCountdown) == 0) {
      lua_pushinteger(L, 1);
      lua_setupvalue(L, -2, i);
      break;
    }
  }
  lua_pop(L, 1);
}

}  // namespace

int l_budget_poll(lua_State* L) {
  StateCtx* c = ctx_of(L);
  pace_collector(L, c);
  if (c->budget) {
    Interrupt r = Interrupt::Continue;
    if (passed(load_deadline(*c->budget), monotonic_now()))
      r = Interrupt::TimeExceeded;
    else if (c->bytes.load(std::memory_order_relaxed) > c->budget->memory_cap &&
             over_memory_after_collecting(L, c, c->budget->memory_cap))
      r = Interrupt::MemoryExceeded;
    else if (c->tripped)
      untrip(c);
    if (r != Interrupt::Continue) {
      rewind_countdown(L);
      raise_budget_error(L, c, r);
    }
    // Nothing is over (the memory the allocator saw pass the cap was
    // garbage): the flag compiled code reads goes down again here rather
    // than after the interpreter's hook has counted 1024 instructions, each
    // flagged turn of a compiled loop leaving its machine code for this.
    if (c->stop_asked.load(std::memory_order_relaxed)) {
      c->cap_passed = false;
      c->rearm();
      std::lock_guard<std::mutex> lock(c->hook_mutex);
      c->stop_asked = false;
      if (!c->compiler) lua_sethook(L, nullptr, 0, 0);
    }
  }
  lua_pushinteger(L, helper::kPollEvery);
  return 1;
}

namespace {

}  // namespace

Deadline arm_deadline(ScriptBudget& budget) {
  Deadline saved = load_deadline(budget);
  if (saved.nanos == ScriptBudget::kUnarmed) {
    Now now = monotonic_now();
    std::uint64_t nanos = static_cast<std::uint64_t>(now.nanos) + budget.budget_nanos;
    std::uint64_t secs = now.secs + budget.budget_secs + nanos / 1000000000u;
    store_deadline(budget, Deadline{secs, static_cast<std::uint32_t>(nanos % 1000000000u)});
  }
  return saved;
}

void restore_deadline(ScriptBudget& budget, Deadline saved) { store_deadline(budget, saved); }

std::string time_budget_text(const ScriptBudget& b) {
  std::uint64_t ms = b.budget_secs * 1000 + b.budget_nanos / 1000000u;
  std::string amount;
  if (ms <= 999)
    amount = std::to_string(ms) + " ms";
  else
    amount = format_number(static_cast<double>(b.budget_secs) + static_cast<double>(b.budget_nanos) / 1e9) + " s";
  return "ran for more than " + amount +
         " without returning \u2014 a loop without an exit? The script is stopped until it is edited.";
}

std::string memory_budget_text(const ScriptBudget& b) {
  return "not enough memory \u2014 the scripts hold more than " + std::to_string(b.memory_cap / (1024 * 1024)) +
         " MB between them. Something is kept forever: a table that only grows, a string built every frame and never "
         "let go.";
}

std::string refused_request_text(const ScriptBudget& b, std::size_t asked) {
  return "not enough memory \u2014 one allocation of " + std::to_string((asked + (1 << 20) - 1) >> 20) +
         " MB is more than the " + std::to_string(b.memory_cap / (1024 * 1024)) +
         " MB the scripts may hold between them";
}

std::string crossing_request_text(const ScriptBudget& b, std::size_t asked, std::string_view what) {
  return "not enough memory \u2014 " + std::string(what) + " of " + std::to_string((asked + (1 << 20) - 1) >> 20) +
         " MB would take the scripts past the " + std::to_string(b.memory_cap / (1024 * 1024)) +
         " MB they may hold between them";
}

Interrupt script_interrupt_check(ScriptBudget& budget, std::size_t bytes_in_use) {
  budget.counter += 1;  // wraps at 2^32
  if (budget.counter % 1024 != 0) return Interrupt::Continue;
  if (passed(load_deadline(budget), monotonic_now())) return Interrupt::TimeExceeded;
  if (bytes_in_use > budget.memory_cap) return Interrupt::MemoryExceeded;
  return Interrupt::Continue;
}

void set_interrupt(lua_State* L, std::shared_ptr<ScriptBudget> budget) {
  StateCtx* c = ctx_of(L);
  // The interrupt notices an overrun only between instructions; a single
  // allocation far past the cap (string.rep of a gigabyte) is refused outright
  // so that it cannot take the process down first.
  if (c->ceiling == 0 && budget) c->set_ceiling(budget->memory_cap * 2);
  c->main = L;
  c->cap = budget ? budget->memory_cap : 0;
  c->rearm();
  {
    std::lock_guard<std::mutex> lock(c->hook_mutex);
    c->budget = std::move(budget);
  }
  Watchdog::get().watch(L);
}

void note_cap_passed(StateCtx* c) {
  c->limit = c->hard_limit();
  c->cap_passed = true;
  std::lock_guard<std::mutex> lock(c->hook_mutex);
  if (c->main && c->budget) ask_stop(c, c->main);
}

void forget_interrupt(lua_State* L) {
  StateCtx* c = ctx_of(L);
  if (!c->budget) return;
  Watchdog::get().forget(L);
}

}  // namespace vx_luau
