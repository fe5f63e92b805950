// Runs the node-list reader over arbitrary bytes: it must never crash, hang
// or read out of bounds. A list that reads is written in the compact layout;
// that text must read back to equal nodes and write the same text again.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_scene/nodes_text.hpp"

namespace node_list_fuzz {

using vexmora_scene::MaterialDoc;
using vexmora_scene::NodeDoc;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  std::abort();
}

// What the writer leaves out on purpose and reads back otherwise: a material
// thickness within one float epsilon of 0.5, and a text field's colours whose
// alpha is 0 (they read back as all zeros).
void as_read_back(MaterialDoc& m) {
  if (!vexmora_scene::material_detail::thickness_written(m.thickness)) m.thickness = 0.5f;
}
void as_read_back(NodeDoc& node) {
  if (node.material) as_read_back(*node.material);
  if (!node.extras->object_materials.empty())
    for (auto& [name, m] : node.extras.edit().object_materials) as_read_back(m);
  if (node.ui && node.ui->field) {
    auto& f = *node.ui->field;
    for (auto* c : {&f.caret_color, &f.selection_color, &f.placeholder_color})
      if (!vexmora_ui::color_set(*c)) c->fill(0.0f);
  }
}

}  // namespace node_list_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace f = node_list_fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto nodes = vexmora_scene::read_node_list_text(text);
  if (!nodes) {
    (void)nodes.error().to_string();
    return 0;
  }
  auto once = vexmora_scene::write_node_list(*nodes);
  if (!once) f::fail("a list that reads does not write", once.error().message);
  auto again = vexmora_scene::read_node_list_text(*once);
  if (!again) f::fail(("the written list does not read back: " + again.error().to_string()).c_str(), *once);
  auto twice = vexmora_scene::write_node_list(*again);
  if (!twice || *twice != *once) f::fail("the list read back writes another text", *once);
  // A NaN equals nothing, itself included: such lists are held to the same text alone.
  if (once->find("NaN") == std::string::npos) {
    for (auto& node : *nodes) f::as_read_back(node);
    if (!(*again == *nodes)) f::fail("the list read back differs from the list written", *once);
  }
  return 0;
}
