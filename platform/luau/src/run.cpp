#include "vx_luau/run.hpp"

#include "vx_luau/state.hpp"

namespace vx_luau {

RunOutput run_chunk(std::string_view source, std::string_view chunkname) {
  RunOutput out;
  lua_State* L = open_state();
  set_print_handler(L, [&out](std::string_view line) {
    out.printed.append(line);
    out.printed += '\n';
  });
  if (auto st = load(L, source, chunkname); !st) {
    out.error = st.error().message;
  } else if (auto rc = pcall(L, 0, 0); !rc) {
    out.error = rc.error().message;
  }
  close_state(L);
  return out;
}

}  // namespace vx_luau
