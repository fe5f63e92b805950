// Reads arbitrary bytes as the rig overrides of a skinned model and binds the
// model's rig with them: whatever the overrides say, the binding keeps every
// joint, stays parents first and addresses only joints that exist.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "anim/rig_binding.hpp"
#include "support/rig_fixture.hpp"

using namespace vexmora_editor;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vexmora_assets::ImportedRig rig = test_support::skinned_rig();
  const project::RigOverrides overrides =
      project::rig_overrides_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const anim::RigBinding b = anim::bind_model_rig(rig, overrides);
  const std::size_t n = rig.skeleton.joints.size();
  check(b.skeleton.joints.size() == n && b.rest_matrices.size() == n && b.joint_has_mesh.size() == n);
  for (std::size_t i = 0; i < n; ++i)
    check(!b.skeleton.joints[i].parent || *b.skeleton.joints[i].parent < i);
  check(b.mesh_joints.size() == rig.meshes.size() && b.skins.size() == rig.meshes.size());
  for (std::uint32_t j : b.mesh_joints) check(j < n);
  for (const auto& skin : b.skins)
    if (skin)
      for (std::uint32_t j : skin->skin_joints) check(j < n);
  for (const auto& clip : b.clips)
    for (const auto& channel : clip.channels) check(channel.joint < n);
  return 0;
}
