#include "vexmora_scene/scene_key_reference.hpp"

#include <cstddef>
#include <utility>
#include <variant>

#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/node_records.hpp"

namespace vexmora_scene {

namespace {

// One line of keys, "`a`, `b` (required), ..." in the record's own order.
template <class R>
std::string keys_line() {
  constexpr auto spec = ron_record(ron::Tag<R>{});
  std::string out;
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(spec.keys[i]) + "`";
    if (spec.flags[i] & ron::required) out += " (required)";
  }
  return out;
}

template <std::size_t... I>
void matter_kinds(std::string& out, std::index_sequence<I...>) {
  constexpr auto decl = ron_variant(ron::Tag<MatterDoc>{});
  auto one = [&]<std::size_t K>() {
    using Alt = std::variant_alternative_t<K, typename MatterDoc::variant>;
    out += "- `" + std::string(decl.names[K]) + "`";
    if constexpr (requires { ron_record(ron::Tag<Alt>{}); }) {
      if (decl.kinds[K] == ron::AltKind::fields) out += ": " + keys_line<Alt>();
    }
    out += '\n';
  };
  (one.template operator()<I>(), ...);
}

std::string make_reference() {
  std::string out =
      "# Scene document keys\n\n"
      "Generated from the scene reader of this build; rewritten each time the project opens.\n\n"
      "A scene file is `SceneDoc(name: \"...\", lighting: (...), nodes: [...])`; each node is a record of\n"
      "the keys below, written `key: value`. A key the reader does not know is skipped, and the console\n"
      "names it with its file and line. Optional values are written `Some(...)`.\n\n"
      "## Node keys\n\n" +
      keys_line<NodeDoc>() +
      "\n\n## Matter kinds\n\n"
      "A node's `matter` is one of these, written `Kind(key: value, ...)` (a kind without keys stands alone):\n\n";
  matter_kinds(out, std::make_index_sequence<std::variant_size_v<typename MatterDoc::variant>>{});
  out += "\n## `net` (networking and rollback)\n\n`net: Some((rollback: true))` and the like; its keys: " +
         keys_line<ReplicatedDoc>() + "\n\n## `rigidbody`\n\n`rigidbody: Some((capsule: true, ...))`; its keys: " +
         keys_line<RigidBodyDoc>() + "\n";
  return out;
}

}  // namespace

const std::string& scene_key_reference() {
  static const std::string text = make_reference();
  return text;
}

}  // namespace vexmora_scene
