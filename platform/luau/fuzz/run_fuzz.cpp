// Arbitrary bytes run as a script on a fresh state under a small time and
// memory budget: the libraries, frozen tables, vectors, buffers and helpers
// must answer bad input with script errors, never with a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/host.hpp"
#include "vx_luau/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  lua_State* L = vx_luau::open_state();
  auto budget = vx_luau_test::install_budget(L, 50'000'000, 32u << 20);
  vx_luau::set_print_handler(L, [](std::string_view) {});
  std::string_view src(reinterpret_cast<const char*>(data), size);
  if (vx_luau::load(L, src, "fuzz")) (void)vx_luau_test::pcall_budgeted(L, *budget, 0, 0);
  vx_luau::close_state(L);
  return 0;
}
