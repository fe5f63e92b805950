// Arbitrary bytes run as a chunk on a fresh script host under a 50 ms
// budget: no crash, and every drained console line is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <vexmora_core/panic.hpp>
#include <vexmora_core/text.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/budget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  auto host = vexmora_script::install_global_api();
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 50'000'000;
  host.budget->memory_cap = 32u << 20;
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto st = vexmora_script::run_chunk(host, src, "fuzz");
  if (!st) vexmora_script::console_push(host, "fuzz", "fuzz: " + st.error().message);
  for (const auto& line : vexmora_script::drain_console(host)) {
    if (!vexmora_core::text::is_utf8(line.text)) vexmora_core::panic("a console line is not UTF-8");
    if (line.location && !vexmora_core::text::is_utf8(line.location->source))
      vexmora_core::panic("a console location is not UTF-8");
  }
  return 0;
}
