// Index and structure checks of a glTF document. Everything the importers
// later index with is checked here, so the walks can trust the document.
#include "gltf_validate.hpp"

#include <cstdint>
#include <string_view>

namespace vexmora_assets::detail {
namespace {
using json = nlohmann::json;

/// Problems past this many are counted, not listed.
constexpr int kMaxListedProblems = 16;

// Collects every problem found in a parsed glTF document as one text, and carries on after a
// problem rather than stopping at the first. The run first measures the top-level arrays, then
// walks each kind of object and tests its references against those sizes, its field types, and the
// byte range of its buffer views. Small helpers each check one field and report through a shared
// counter and output string, naming the place as a JSON-pointer-like path. An empty result means
// no problem was found.
class Validator {
 public:
  // Keeps a reference, not a copy, so the document must outlive the validator.
  explicit Validator(const json& root) : root_(root) {}

  // Meant for one call per object: the problem text and its count build up in members and are not
  // reset.
  std::string run();

 private:
  // Counts before it tests, so the sixteenth problem is still listed and the seventeenth only
  // raises the count that run() sums up at the end.
  void problem(const std::string& path, const std::string& text) {
    ++count_;
    if (count_ <= kMaxListedProblems) out_ += " " + path + ": " + text + ";";
  }

  /// The size of a top-level array (0 when absent); a non-array is a problem.
  std::size_t top(std::string_view name) {
    // Returning 0 for a missing or mistyped array makes any index into it out of range, and the
    // loops in run() then have nothing to visit.
    auto it = root_.find(name);
    if (it == root_.end()) return 0;
    if (!it->is_array()) {
      problem("/" + std::string(name), "must be an array");
      return 0;
    }
    // An element that is not an object is reported here but still counts in the size, so later
    // elements keep their index. The loops in run() can therefore skip such an element silently.
    for (std::size_t i = 0; i < it->size(); ++i)
      if (!(*it)[i].is_object()) problem("/" + std::string(name) + "/" + std::to_string(i), "must be an object");
    return it->size();
  }

  // A number written as 3.0 is parsed as a float and is refused, even though its value is whole.
  // The second half admits signed integers that are zero or more, which makes the later read as
  // unsigned lossless.
  static bool is_index(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

  /// Checks `obj[key]` as an index into a list of `limit` `what`s.
  void index(const json& obj, std::string_view key, const std::string& path, std::size_t limit, std::string_view what,
             bool required = false) {
    // Silent because the element was already reported by whoever listed it; the texture loop
    // relies on this and has no object test of its own.
    if (!obj.is_object()) return;
    auto it = obj.find(key);
    const std::string at = path + "/" + std::string(key);
    if (it == obj.end()) {
      if (required) problem(at, "is required");
      return;
    }
    check_index(*it, at, limit, what);
  }

  void check_index(const json& v, const std::string& at, std::size_t limit, std::string_view what) {
    // The type test has to come first: get() throws on a string or an object, and would turn -1
    // into a huge unsigned number.
    if (!is_index(v)) {
      problem(at, "must be a non-negative integer");
      return;
    }
    // The limit is a size, so the last valid index is limit - 1. With 3 meshes, index 2 passes and
    // index 3 reads "index 3 is out of range (3 meshes)".
    const std::uint64_t i = v.get<std::uint64_t>();
    if (i >= limit)
      problem(at, "index " + std::to_string(i) + " is out of range (" + std::to_string(limit) + " " + std::string(what) + ")");
  }

  /// An array of indices at `obj[key]`.
  void index_list(const json& obj, std::string_view key, const std::string& path, std::size_t limit,
                  std::string_view what, bool required = false) {
    auto it = obj.find(key);
    const std::string at = path + "/" + std::string(key);
    if (it == obj.end()) {
      if (required) problem(at, "is required");
      return;
    }
    if (!it->is_array()) {
      problem(at, "must be an array");
      return;
    }
    // Each bad entry is reported under its own position. An empty array passes, even where the
    // list is required.
    for (std::size_t i = 0; i < it->size(); ++i) check_index((*it)[i], at + "/" + std::to_string(i), limit, what);
  }

  /// `obj[key]` as an unsigned integer of at least `min`; nothing when absent or wrong.
  std::optional<std::uint64_t> count(const json& obj, std::string_view key, const std::string& path, std::uint64_t min,
                                     bool required) {
    auto it = obj.find(key);
    const std::string at = path + "/" + std::string(key);
    if (it == obj.end()) {
      if (required) problem(at, "is required");
      return std::nullopt;
    }
    // The type is tested before the value is read, since get() throws on a non-number. With a
    // minimum of 4, both 3 and "8" give the same message.
    if (!is_index(*it) || it->get<std::uint64_t>() < min) {
      problem(at, "must be an integer of at least " + std::to_string(min));
      return std::nullopt;
    }
    return it->get<std::uint64_t>();
  }

  // An optional array that must have exactly `n` entries. However many entries are wrong, it
  // yields one problem for the whole array.
  void numbers(const json& obj, std::string_view key, const std::string& path, std::size_t n) {
    auto it = obj.find(key);
    if (it == obj.end()) return;
    bool ok = it->is_array() && it->size() == n;
    if (ok)
      for (const json& v : *it) ok = ok && v.is_number();
    if (!ok) problem(path + "/" + std::string(key), "must be an array of " + std::to_string(n) + " numbers");
  }

  // The reference itself may be absent, but once it is there it must be an object with an `index`.
  void texture_ref(const json& material, std::string_view key, const std::string& path, std::size_t textures) {
    auto it = material.find(key);
    if (it == material.end()) return;
    const std::string at = path + "/" + std::string(key);
    if (!it->is_object()) {
      problem(at, "must be an object");
      return;
    }
    index(*it, "index", at, textures, "textures", true);
  }

  const json& root_;
  std::string out_;
  // Goes on rising past the listing limit, so the closing line can say how many were left out.
  int count_ = 0;
};

std::string Validator::run() {
  // With no object there are no members to look up, so this one problem is the whole answer.
  if (!root_.is_object()) return " /: the document must be a JSON object;";
  // Only the presence and type of the version are tested; its text is not compared with anything.
  auto asset = root_.find("asset");
  if (asset == root_.end() || !asset->is_object())
    problem("/asset", "is required");
  else if (auto v = asset->find("version"); v == asset->end() || !v->is_string())
    problem("/asset/version", "is required");

  // All sizes are taken before any reference is checked, because objects refer to arrays visited
  // later, such as a node to its skin. This is also where mistyped arrays are reported, once each.
  const std::size_t accessors = top("accessors"), animations = top("animations"), buffers = top("buffers"),
                    views = top("bufferViews"), cameras = top("cameras"), images = top("images"),
                    materials = top("materials"), meshes = top("meshes"), nodes = top("nodes"),
                    samplers = top("samplers"), scenes = top("scenes"), skins = top("skins"),
                    textures = top("textures");
  // Lives as long as the lambda below, which may return a reference to it. Being const, it has the
  // same type as the found array, so the conditional yields a reference and not a temporary copy.
  const json empty = json::array();
  auto list = [&](std::string_view name) -> const json& {
    auto it = root_.find(name);
    return it != root_.end() && it->is_array() ? *it : empty;
  };

  // The contains() test is needed because operator[] on a const object requires the key to exist.
  if (root_.contains("scene")) check_index(root_["scene"], "/scene", scenes, "scenes");

  std::vector<std::uint64_t> buffer_lengths;
  for (std::size_t i = 0; i < buffers; ++i) {
    const json& b = list("buffers")[i];
    const std::string p = "/buffers/" + std::to_string(i);
    // Something is pushed for every buffer, even a broken one, so this vector stays parallel to
    // the array. The 0 used for a bad length means that any view with a usable length into that
    // buffer is reported as well.
    buffer_lengths.push_back(b.is_object() ? count(b, "byteLength", p, 1, true).value_or(0) : 0);
    if (b.is_object() && b.contains("uri") && !b["uri"].is_string()) problem(p + "/uri", "must be a string");
  }
  for (std::size_t i = 0; i < views; ++i) {
    const json& v = list("bufferViews")[i];
    if (!v.is_object()) continue;
    const std::string p = "/bufferViews/" + std::to_string(i);
    index(v, "buffer", p, buffers, "buffers", true);
    const auto length = count(v, "byteLength", p, 1, true);
    const auto offset = count(v, "byteOffset", p, 0, false).value_or(0);
    count(v, "byteStride", p, 4, false);
    // index() above reports a bad reference but returns nothing, so the test is repeated before
    // the value indexes buffer_lengths.
    if (length && v.contains("buffer") && is_index(v["buffer"]) && v["buffer"].get<std::uint64_t>() < buffers) {
      const std::uint64_t have = buffer_lengths[v["buffer"].get<std::uint64_t>()];
      // Compared by subtraction, as offset + length could wrap around for huge values; the first
      // test keeps have - offset from wrapping. For a buffer of 100 bytes, offset 80 and length
      // 30, 30 is more than the 20 left, so the view is refused.
      if (offset > have || *length > have - offset)
        problem(p, "bytes " + std::to_string(offset) + " to " + std::to_string(offset + *length) +
                       " run past the end of a buffer of " + std::to_string(have) + " bytes");
    }
  }
  for (std::size_t i = 0; i < accessors; ++i) {
    const json& a = list("accessors")[i];
    if (!a.is_object()) continue;
    const std::string p = "/accessors/" + std::to_string(i);
    // Not required: an accessor may have no buffer view, but one that is named must exist.
    index(a, "bufferView", p, views, "buffer views");
    count(a, "byteOffset", p, 0, false);
    count(a, "count", p, 1, true);
    auto ct = a.find("componentType");
    if (ct == a.end())
      problem(p + "/componentType", "is required");
    else if (!ct->is_number_integer() || (ct->get<std::int64_t>() != 5120 && ct->get<std::int64_t>() != 5121 &&
                                          ct->get<std::int64_t>() != 5122 && ct->get<std::int64_t>() != 5123 &&
                                          ct->get<std::int64_t>() != 5125 && ct->get<std::int64_t>() != 5126))
      problem(p + "/componentType", "is not a glTF component type");
    auto type = a.find("type");
    static constexpr std::string_view kTypes[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
    // Stays false for a missing, non-string or unknown type alike; the message then tells a
    // missing one from a wrong one.
    bool type_ok = false;
    if (type != a.end() && type->is_string())
      for (auto t : kTypes) type_ok = type_ok || type->get_ref<const std::string&>() == t;
    if (!type_ok) problem(p + "/type", type == a.end() ? "is required" : "is not a glTF accessor type");
    if (auto s = a.find("sparse"); s != a.end()) {
      const std::string sp = p + "/sparse";
      if (!s->is_object()) {
        problem(sp, "must be an object");
      } else {
        count(*s, "count", sp, 1, true);
        // Both parts are needed. A missing one is reported and the loop goes on, so the other is
        // still checked.
        for (std::string_view part : {"indices", "values"}) {
          auto it = s->find(part);
          const std::string pp = sp + "/" + std::string(part);
          if (it == s->end() || !it->is_object()) {
            problem(pp, "is required");
            continue;
          }
          index(*it, "bufferView", pp, views, "buffer views", true);
          count(*it, "byteOffset", pp, 0, false);
        }
      }
    }
  }
  for (std::size_t i = 0; i < images; ++i) {
    const json& im = list("images")[i];
    if (!im.is_object()) continue;
    const std::string p = "/images/" + std::to_string(i);
    // Exactly one source is allowed, so having both and having neither are separate problems. The
    // MIME type is demanded only with a buffer view.
    const bool has_view = im.contains("bufferView"), has_uri = im.contains("uri");
    index(im, "bufferView", p, views, "buffer views");
    if (has_uri && !im["uri"].is_string()) problem(p + "/uri", "must be a string");
    if (has_view && has_uri) problem(p, "an image takes either a uri or a bufferView, not both");
    if (!has_view && !has_uri) problem(p, "an image needs a uri or a bufferView");
    if (has_view && !(im.contains("mimeType") && im["mimeType"].is_string()))
      problem(p + "/mimeType", "is required for an image in a buffer view");
  }
  for (std::size_t i = 0; i < textures; ++i) {
    const json& t = list("textures")[i];
    const std::string p = "/textures/" + std::to_string(i);
    // Both references are optional, so a texture with neither of them passes.
    index(t, "source", p, images, "images");
    index(t, "sampler", p, samplers, "samplers");
  }
  for (std::size_t i = 0; i < materials; ++i) {
    const json& m = list("materials")[i];
    if (!m.is_object()) continue;
    const std::string p = "/materials/" + std::to_string(i);
    if (m.contains("name") && !m["name"].is_string()) problem(p + "/name", "must be a string");
    if (auto pbr = m.find("pbrMetallicRoughness"); pbr != m.end()) {
      const std::string pp = p + "/pbrMetallicRoughness";
      if (!pbr->is_object()) {
        problem(pp, "must be an object");
      } else {
        // The factor is checked for four numbers only, not for their range.
        numbers(*pbr, "baseColorFactor", pp, 4);
        texture_ref(*pbr, "baseColorTexture", pp, textures);
        texture_ref(*pbr, "metallicRoughnessTexture", pp, textures);
      }
    }
    for (std::string_view key : {"normalTexture", "occlusionTexture", "emissiveTexture"})
      texture_ref(m, key, p, textures);
  }
  for (std::size_t i = 0; i < meshes; ++i) {
    const json& m = list("meshes")[i];
    if (!m.is_object()) continue;
    const std::string p = "/meshes/" + std::to_string(i) + "/primitives";
    auto prims = m.find("primitives");
    // Missing, mistyped and empty are one problem with one message, and the mesh is left there
    // because there is nothing to walk.
    if (prims == m.end() || !prims->is_array() || prims->empty()) {
      problem(p, "must be a non-empty array");
      continue;
    }
    for (std::size_t j = 0; j < prims->size(); ++j) {
      const json& prim = (*prims)[j];
      const std::string pp = p + "/" + std::to_string(j);
      if (!prim.is_object()) {
        problem(pp, "must be an object");
        continue;
      }
      auto attrs = prim.find("attributes");
      if (attrs == prim.end() || !attrs->is_object()) {
        problem(pp + "/attributes", "is required");
      } else {
        // Attribute names are not checked, only the accessor each one points to; the name serves
        // as the last step of the path.
        for (auto it = attrs->begin(); it != attrs->end(); ++it)
          check_index(*it, pp + "/attributes/" + it.key(), accessors, "accessors");
      }
      index(prim, "indices", pp, accessors, "accessors");
      index(prim, "material", pp, materials, "materials");
      if (prim.contains("mode") && !(prim["mode"].is_number_integer() && prim["mode"].get<std::int64_t>() >= 0 &&
                                     prim["mode"].get<std::int64_t>() <= 6))
        problem(pp + "/mode", "must be a primitive mode from 0 to 6");
      if (auto targets = prim.find("targets"); targets != prim.end()) {
        if (!targets->is_array()) {
          problem(pp + "/targets", "must be an array");
        } else {
          for (std::size_t k = 0; k < targets->size(); ++k) {
            const json& t = (*targets)[k];
            const std::string tp = pp + "/targets/" + std::to_string(k);
            if (!t.is_object()) {
              problem(tp, "must be an object");
              continue;
            }
            // A morph target has the same shape as the attributes: each member is an accessor
            // index, whatever its name.
            for (auto it = t.begin(); it != t.end(); ++it) check_index(*it, tp + "/" + it.key(), accessors, "accessors");
          }
        }
      }
    }
  }
  for (std::size_t i = 0; i < nodes; ++i) {
    const json& n = list("nodes")[i];
    if (!n.is_object()) continue;
    const std::string p = "/nodes/" + std::to_string(i);
    // The limit is the number of nodes itself, so a child may come earlier or later in the array
    // than its parent.
    index_list(n, "children", p, nodes, "nodes");
    index(n, "mesh", p, meshes, "meshes");
    index(n, "skin", p, skins, "skins");
    index(n, "camera", p, cameras, "cameras");
    numbers(n, "matrix", p, 16);
    numbers(n, "translation", p, 3);
    numbers(n, "rotation", p, 4);
    numbers(n, "scale", p, 3);
  }
  for (std::size_t i = 0; i < scenes; ++i) {
    const json& s = list("scenes")[i];
    if (s.is_object()) index_list(s, "nodes", "/scenes/" + std::to_string(i), nodes, "nodes");
  }
  for (std::size_t i = 0; i < skins; ++i) {
    const json& s = list("skins")[i];
    if (!s.is_object()) continue;
    const std::string p = "/skins/" + std::to_string(i);
    index_list(s, "joints", p, nodes, "nodes", true);
    index(s, "skeleton", p, nodes, "nodes");
    index(s, "inverseBindMatrices", p, accessors, "accessors");
  }
  for (std::size_t i = 0; i < animations; ++i) {
    const json& a = list("animations")[i];
    if (!a.is_object()) continue;
    const std::string p = "/animations/" + std::to_string(i);
    // Channels index the samplers of their own animation, not the top-level texture samplers. With
    // 2 samplers here, a channel naming sampler 2 is refused; if the list is missing this stays 0
    // and no sampler index can pass.
    std::size_t anim_samplers = 0;
    if (auto s = a.find("samplers"); s != a.end() && s->is_array()) {
      anim_samplers = s->size();
      for (std::size_t k = 0; k < s->size(); ++k) {
        const std::string sp = p + "/samplers/" + std::to_string(k);
        if (!(*s)[k].is_object()) {
          problem(sp, "must be an object");
          continue;
        }
        index((*s)[k], "input", sp, accessors, "accessors", true);
        index((*s)[k], "output", sp, accessors, "accessors", true);
      }
    } else {
      // Also reached when the member is absent, so every animation must have the array, though it
      // may be empty.
      problem(p + "/samplers", "must be an array");
    }
    if (auto c = a.find("channels"); c != a.end() && c->is_array()) {
      for (std::size_t k = 0; k < c->size(); ++k) {
        const json& ch = (*c)[k];
        const std::string cp = p + "/channels/" + std::to_string(k);
        if (!ch.is_object()) {
          problem(cp, "must be an object");
          continue;
        }
        index(ch, "sampler", cp, anim_samplers, "samplers", true);
        // The target object is required, but the node inside it is optional.
        auto target = ch.find("target");
        if (target == ch.end() || !target->is_object())
          problem(cp + "/target", "is required");
        else
          index(*target, "node", cp + "/target", nodes, "nodes");
      }
    } else {
      problem(p + "/channels", "must be an array");
    }
  }
  if (auto req = root_.find("extensionsRequired"); req != root_.end()) {
    if (!req->is_array()) {
      problem("/extensionsRequired", "must be an array");
    } else {
      for (std::size_t i = 0; i < req->size(); ++i) {
        const json& e = (*req)[i];
        // Quantized attributes are read as the extension defines them.
        if (e.is_string() && e.get_ref<const std::string&>() == "KHR_mesh_quantization") continue;
        problem("/extensionsRequired/" + std::to_string(i),
                e.is_string() ? "the required extension " + e.get<std::string>() + " is not supported"
                              : std::string("must be a string"));
      }
    }
  }
  // The total is known only now. With 20 problems, 16 are listed and this adds "and 4 more
  // problems;".
  if (count_ > kMaxListedProblems) out_ += " and " + std::to_string(count_ - kMaxListedProblems) + " more problems;";
  return out_;
}
}  // namespace

std::string validate_gltf(const nlohmann::json& root) { return Validator(root).run(); }

}  // namespace vexmora_assets::detail
