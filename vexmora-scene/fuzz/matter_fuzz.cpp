// Reads arbitrary bytes as a node kind and as the node records: nothing may
// crash, whatever is accepted must write and read back to the same text, and
// bringing a kind into the world's ranges must be settled after one pass.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx_ron_testing/round_trip.hpp"

#include "vexmora_scene/matter_convert.hpp"
#include "vexmora_scene/node_records.hpp"

namespace {
namespace ron = vx_ron;
using vx_ron_testing::check_round_trip;
using vx_ron_testing::require_same;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<vexmora_scene::MatterDoc>(text);
  check_round_trip<vexmora_scene::TransformDoc>(text);
  check_round_trip<vexmora_scene::AttachmentDoc>(text);
  check_round_trip<vexmora_scene::RigidBodyDoc>(text);
  check_round_trip<vexmora_scene::CelestialBodyDoc>(text);
  check_round_trip<vexmora_scene::Camera2DDoc>(text);
  if (auto doc = ron::from_str<vexmora_scene::MatterDoc>(text)) {
    auto settled = vexmora_scene::matter_to_doc(vexmora_scene::matter_from_doc(*doc));
    auto again = vexmora_scene::matter_to_doc(vexmora_scene::matter_from_doc(settled));
    require_same(ron::to_string(settled), ron::to_string(again), "a second conversion");
  }
  return 0;
}
