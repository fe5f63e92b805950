#include "vexmora_scene/node_doc.hpp"

namespace vx_ron {

using vexmora_scene::NodeDoc;

bool Codec<std::vector<NodeDoc>>::read(Reader& r, std::vector<NodeDoc>& v) {
  v.clear();
  if (!detail::seq_begin(r, '[')) return false;
  bool had_comma = false;
  for (;;) {
    const int s = detail::seq_next(r, ']', v.size(), had_comma);
    if (s == 0) {
      // The list keeps little room beyond its nodes: up to a quarter of
      // them, as moving every node once more to give back a few slots costs
      // more than the slots.
      if (v.capacity() - v.size() > v.size() / 4) v.shrink_to_fit();
      return true;
    }
    if (s < 0) return false;
    if (v.size() == vexmora_scene::kNodeListLimit)
      return r.fail(ErrorKind::Message, "the list holds more than the " +
                                            std::to_string(vexmora_scene::kNodeListLimit) + " nodes a scene may hold");
    if (!detail::read_new(r, v.emplace_back()) || !detail::seq_after(r, had_comma)) return false;
  }
}

void Codec<std::vector<NodeDoc>>::write(Writer& w, const std::vector<NodeDoc>& v) {
  w.begin_list();
  for (const auto& e : v) {
    w.element();
    Codec<NodeDoc>::write(w, e);
  }
  w.end_list();
}

}  // namespace vx_ron

// The one copy of the readers and writers of the records declared in node_doc.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ScriptDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::NodeDoc);
