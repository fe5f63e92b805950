// Runs the RON reader over arbitrary bytes: it must never crash, hang or read
// out of bounds, and whatever it accepts must write and read back to the
// same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx_ron/value.hpp"
#include "vx_ron_testing/round_trip.hpp"
#include "vx_ron_testing/sample_records.hpp"

namespace {
namespace ron = vx_ron;
using vx_ron_testing::check_round_trip;

// Accepts any record content: every entry is an unknown key, skipped whole.
struct Anything {};
constexpr auto ron_record(ron::Tag<Anything>) { return ron::record<Anything>("Anything"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<vx_ron_testing::sample::Scene>(text);
  check_round_trip<vx_ron_testing::sample::Node>(text);
  (void)ron::from_str<Anything>(text);
  ron::Reader r(text);
  if (r.read_extensions() && r.skip_value()) (void)r.expect_end();
  // Any value read as a tree writes back to text that reads to the same tree.
  check_round_trip<ron::Value>(text);
  return 0;
}
