// A fuzz target that fails on purpose, so the replay driver's handling of a
// crash and of a hang can be checked: "crash" aborts, "hang" never returns.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 5 && std::memcmp(data, "crash", 5) == 0) std::abort();
  if (size >= 4 && std::memcmp(data, "hang", 4) == 0) {
    volatile unsigned spin = 0;
    for (;;) spin = spin + 1u;
  }
  return 0;
}
