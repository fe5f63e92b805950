// Reads arbitrary bytes as a scene and, when they read, builds a world from
// it, runs the link checks and the subtree extraction, and loads and unloads
// it as an additive scene. Nothing may crash or hang, every node must become
// exactly one entity, and every link must name a live entity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene_links.hpp"
#include "vexmora_scene/subtree.hpp"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "instantiate fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexmora_scene;
  namespace m = vexmora_core::matter;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexmora_core::text::is_utf8(text)) return 0;
  auto scene = read_scene_text(text);
  if (!scene) return 0;
  const auto& nodes = scene->nodes;

  (void)check_scene_links(nodes);
  (void)check_ui_visibility(nodes);

  World world;
  instantiate_scene(*scene, world);
  const auto* names = world.column<m::Name>();
  require(names && names->size() >= nodes.size() + 1 && names->size() <= nodes.size() + 3,
          "one entity per node plus the scene-wide entities");
  if (const auto* parents = world.column<m::Parent>()) {
    for (const auto& p : parents->dense()) require(world.is_alive(p.value.entity), "a parent link names a dead entity");
  }
  if (const auto* bones = world.column<m::BoneAttach>()) {
    for (const auto& b : bones->dense()) {
      const m::Parent* p = world.get<m::Parent>(b.entity.index);
      require(p && p->entity == b.value.parent, "a bone attachment without the same parent");
    }
  }

  if (const auto root = first_unlinked_node(nodes)) {
    const auto sub = extract_node_subtree(nodes, *root);
    require(!sub.empty() && !sub[0].parent && !sub[0].attachment, "the subtree's root hangs from something");
    for (std::size_t i = 1; i < sub.size(); ++i) require(sub[i].parent && *sub[i].parent < i, "a child before its parent");
  }

  const auto spawned = spawn_tagged_scene(nodes, world, "fuzz");
  require(spawned.size() == nodes.size(), "one entity per node");
  require(despawn_tagged_scene(world, "fuzz") >= nodes.size(), "an unload left tagged entities behind");
  require(world.column<m::Name>()->size() == names->size(), "the unload touched the rest of the world");
  return 0;
}
