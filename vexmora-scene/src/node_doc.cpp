#include "vexmora_scene/node_doc.hpp"

namespace vx_ron {

using vexmora_scene::NodeDoc;

namespace {
// The number of elements of the list at the reader's position, read ahead by
// a reader of its own; 0 when the list does not read (the real read then
// reports the error at its place).
std::size_t count_elements(const Reader& r) {
  Reader probe(r.text().substr(r.offset()));
  probe.set_extensions(r.extensions());
  if (!probe.skip_ws() || !probe.consume('[')) return 0;
  std::size_t n = 0;
  for (;;) {
    if (!probe.skip_ws()) return 0;
    if (probe.consume(']')) return n;
    if (!probe.skip_value() || !probe.skip_ws()) return 0;
    ++n;
    if (!probe.consume(',')) return probe.skip_ws() && probe.consume(']') ? n : 0;
  }
}
}  // namespace

bool Codec<std::vector<NodeDoc>>::read(Reader& r, std::vector<NodeDoc>& v) {
  v.clear();
  if (!r.skip_ws()) return false;
  v.reserve(count_elements(r));
  if (!detail::seq_begin(r, '[')) return false;
  bool had_comma = false;
  for (;;) {
    const int s = detail::seq_next(r, ']', v.size(), had_comma);
    if (s <= 0) return s == 0;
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
