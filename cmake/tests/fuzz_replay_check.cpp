// A fuzz target that fails on purpose, so the replay driver's handling of a
// crash and of a hang can be checked: "crash" aborts, "hang" never returns.
// Under the sanitizers "heap" reads past the end of a heap block and
// "overflow" overflows a signed sum: each must still be reported, with this
// file's line, however the build is optimised.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 5 && std::memcmp(data, "crash", 5) == 0) std::abort();
  if (size >= 4 && std::memcmp(data, "hang", 4) == 0) {
    volatile unsigned spin = 0;
    for (;;) spin = spin + 1u;
  }
  if (size >= 4 && std::memcmp(data, "heap", 4) == 0) {
    // A block as long as the input; the read is one past its end.
    const auto block = std::make_unique<uint8_t[]>(size);
    std::memcpy(block.get(), data, size);
    volatile size_t at = size;
    return block[at];
  }
  if (size >= 8 && std::memcmp(data, "overflow", 8) == 0) {
    volatile int most = INT_MAX;
    const int sum = most + static_cast<int>(size);
    return sum < 0 ? 1 : 0;
  }
  return 0;
}
