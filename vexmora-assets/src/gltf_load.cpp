// Loading a glTF or GLB document: the GLB container, the JSON parsed once,
// our own validation, the buffers and images in document order, and the
// document model the imports walk, built from the checked tree.
#include "vexmora_core/door.hpp"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <nlohmann/json.hpp>

#include "gltf_validate.hpp"
#include "image_decode.hpp"
#include "vexmora_assets/base64.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_core/heap.hpp"
#include "vexmora_core/memory_budget.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_core/uninit_allocator.hpp"

namespace vexmora_assets {
namespace fs = std::filesystem;
using json = nlohmann::json;

std::string ImportError::text() const {
  switch (kind) {
    case Kind::Gltf: return "glTF parse error: " + detail;
    case Kind::NoTriangles: return "glTF contained no triangle geometry";
    case Kind::Compressed:
      return "the file is compressed with " + detail +
             ", which Vexmora cannot decode; re-export it without mesh compression (Blender: File \u25B8 Export \u25B8 "
             "glTF \u25B8 Data \u25B8 Compression off)";
    case Kind::TooLarge: return detail;
  }
  return detail;
}

void DocumentDeleter::operator()(tinygltf::Model* model) const { delete model; }

std::string picture_budget_refusal(std::uint64_t picture, std::uint64_t budget) {
  // Megabytes rounded up.
  const auto mb = [](std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
  return "not enough memory \u2014 a picture of " + mb(picture) + " MB would take the textures past the " + mb(budget) +
         " MB they may hold between them";
}

namespace {

using vexmora_core::text::os_error_text;

/// A byte vector whose growth leaves the new bytes unwritten: a file's bytes
/// are read straight into it, never zero-filled first.
using Bytes = std::vector<std::uint8_t, vexmora_core::UninitAllocator<std::uint8_t>>;

/// Everything a loaded document's buffers point into.
struct Storage {
  Bytes file;                                   ///< the document file, when its bytes are kept
  std::vector<Bytes> read;                      ///< buffers read from other files or copied
  std::vector<std::vector<std::uint8_t>> decoded;  ///< buffers from data URIs
};

/// An import allocates tens of megabytes of streams and frees most of them
/// again. By default the C library hands blocks that large back to the system
/// on free (mapping each anew, trimming a heap's free top), so the next
/// import, above all one on another worker thread, faults every page in
/// afresh; fresh pages are slow to come by and slower still on several
/// threads at once. Freed memory is kept for reuse instead, once for the
/// whole process, before the first import.
void keep_freed_memory_for_reuse() {
  static const bool done = [] {
    vexmora_core::heap::keep_freed_blocks();
    return true;
  }();
  (void)done;
}

/// The file's bytes. Only a regular file is read: opening does not wait, so
/// a FIFO in a model's or buffer's place cannot hang the import, and a
/// device such as /dev/zero is refused rather than read without end.
template <class Vec>
std::expected<Vec, std::string> read_whole_file(const fs::path& path,
                                                vexmora_core::door::Failure* failure = nullptr,
                                                std::size_t cap = vexmora_core::door::kReadCap) {
  // Through the file door: beneath the project when it is one of the door's
  // roots, and refused by `fstat` before any read when it is no regular file
  // or larger than the cap.
  auto file = vexmora_core::door::open_read(path, failure, cap);
  if (!file) return std::unexpected(file.error().message);
  const int fd = file->release();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  Vec bytes;
  // One byte past the size the file had: reading it tells a file that has
  // grown since from one read whole, without a second allocation.
  bytes.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() < 65536 ? 65536 : bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > cap) {
      // It grew past the cap while read.
      ::close(fd);
      const vexmora_core::door::Failure why{vexmora_core::door::Failure::Kind::TooLarge, EFBIG};
      if (failure) *failure = why;
      return std::unexpected(vexmora_core::door::failure_text(why, cap));
    }
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

/// A file's JSON text and, for a GLB, its binary chunk.
struct Container {
  std::span<const std::uint8_t> json;
  std::optional<std::span<const std::uint8_t>> bin;
};

std::expected<Container, std::string> open_container(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "glTF", 4) != 0) return Container{bytes, std::nullopt};
  if (bytes.size() < 12) return std::unexpected(std::string("the GLB header is cut short"));
  const std::uint32_t version = le32(bytes.data() + 4), length = le32(bytes.data() + 8);
  if (version != 2) return std::unexpected("GLB version " + std::to_string(version) + " is not supported; only version 2 is");
  if (length > bytes.size())
    return std::unexpected("the GLB header gives a length of " + std::to_string(length) + " bytes but the file has " +
                           std::to_string(bytes.size()));
  const auto file = bytes.first(length);
  Container c;
  std::size_t at = 12;
  bool have_json = false;
  while (at + 8 <= file.size()) {
    const std::uint32_t chunk_length = le32(file.data() + at), type = le32(file.data() + at + 4);
    at += 8;
    if (chunk_length > file.size() - at) return std::unexpected(std::string("a GLB chunk runs past the end of the file"));
    const auto data = file.subspan(at, chunk_length);
    if (!have_json) {
      if (type != 0x4E4F534Au) return std::unexpected(std::string("the first GLB chunk is not the JSON chunk"));
      c.json = data;
      have_json = true;
    } else if (type == 0x004E4942u && !c.bin) {
      c.bin = data;
    }
    at += chunk_length;
  }
  if (!have_json) return std::unexpected(std::string("the GLB file has no JSON chunk"));
  return c;
}

/// The tree a document's JSON becomes may take this many times its text
/// (and a megabyte besides, for small files), and never more than the cap:
/// a file of objects with named fields takes three to ten times its text,
/// while a text of bare numbers, empty arrays or objects would take twenty
/// and more.
constexpr std::uint64_t kJsonTreePerTextByte = 16;
constexpr std::uint64_t kJsonTreeFloor = 1u << 20;
constexpr std::uint64_t kJsonTreeCap = 256u << 20;

/// How deep arrays and objects may nest in what the tree keeps: a glTF
/// document's own structure is about ten deep, and the walks over the tree
/// recurse once a level.
constexpr int kJsonDepthCap = 64;

struct JsonPastBound {};
struct JsonTooDeep {};

std::string mib_text(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

/// Builds the tree as the text is read, passing over every `extras` (the
/// author's own data, which nothing reads) without holding any of it, and
/// weighing what the rest takes as it grows (nodes, map entries, strings,
/// the slack of growing arrays): past `allowed` the parse stops. A long
/// string (a data URI, say) is moved into the tree from the reader's buffer,
/// not copied.
class WeighedTree {
 public:
  WeighedTree(json& root, std::uint64_t allowed) : root_(root), allowed_(allowed) {}

  bool null() { return skipped() || (spend(32), put(nullptr)); }
  bool boolean(bool v) { return skipped() || (spend(32), put(v)); }
  bool number_integer(json::number_integer_t v) { return skipped() || (spend(32), put(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return skipped() || (spend(32), put(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return skipped() || (spend(32), put(v)); }
  bool string(json::string_t& v) {
    if (skipped()) return true;
    spend(32 + long_string(v));
    // A short one is copied, and the reader's buffer keeps its room.
    if (v.size() < kMovedString) return put(v);
    return put(std::move(v));
  }
  bool binary(json::binary_t& v) { return skipped() || (spend(32 + v.size()), put(std::move(v))); }
  bool start_object(std::size_t) { return opened() || (spend(32 + 48), open(json::value_t::object)); }
  bool end_object() { return closed() || close(); }
  bool start_array(std::size_t) { return opened() || (spend(32 + 24), open(json::value_t::array)); }
  bool end_array() { return closed() || close(); }
  bool key(json::string_t& k) {
    if (depth_ > 0) return true;
    if (k == "extras") {
      pending_ = true;
      return true;
    }
    spend(80 + long_string(k));  // a map entry: its node and key
    slot_ = &open_.back()->get_ref<json::object_t&>()[k];
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  static constexpr std::size_t kMovedString = 4096;
  // The value's place: the root, the end of the open array or the slot of
  // the object's last key.
  template <class Value>
  json* place(Value&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    json& top = *open_.back();
    if (top.is_array()) {
      auto& list = top.get_ref<json::array_t&>();
      list.emplace_back(std::forward<Value>(v));
      return &list.back();
    }
    *slot_ = json(std::forward<Value>(v));
    return slot_;
  }
  template <class Value>
  bool put(Value&& v) {
    place(std::forward<Value>(v));
    return true;
  }
  bool open(json::value_t type) {
    if (open_.size() >= std::size_t(kJsonDepthCap)) throw JsonTooDeep{};
    open_.push_back(place(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  static std::uint64_t long_string(const std::string& v) { return v.size() > 15 ? v.size() + 1 : 0; }
  void spend(std::uint64_t bytes) {
    spent_ += bytes;
    if (spent_ > allowed_) throw JsonPastBound{};
  }
  // A value inside, or being, a passed-over `extras`.
  bool skipped() {
    if (depth_ > 0) return true;
    return std::exchange(pending_, false);
  }
  bool opened() {
    if (depth_ > 0 || std::exchange(pending_, false)) {
      ++depth_;
      return true;
    }
    return false;
  }
  bool closed() {
    if (depth_ == 0) return false;
    --depth_;
    return true;
  }

  json& root_;
  std::vector<json*> open_;  // the containers open in the tree, innermost last
  json* slot_ = nullptr;     // where the open object's next value goes
  std::uint64_t allowed_;
  std::uint64_t spent_ = 0;
  bool pending_ = false;  // the value after an `extras` key is passed over
  int depth_ = 0;         // containers open inside a passed-over value
};

/// The length of the text's longest string, found without reading it as
/// JSON: a quote ends a string unless an odd run of backslashes comes
/// before it.
std::size_t longest_string(std::span<const std::uint8_t> text) {
  const auto* at = reinterpret_cast<const char*>(text.data());
  const char* const end = at + text.size();
  std::size_t longest = 0;
  while (const auto* open = static_cast<const char*>(std::memchr(at, '"', std::size_t(end - at)))) {
    const char* const first = open + 1;
    const char* close = first;
    for (;;) {
      close = static_cast<const char*>(std::memchr(close, '"', std::size_t(end - close)));
      if (!close) return std::max(longest, std::size_t(end - first));
      const char* run = close;
      while (run > first && run[-1] == '\\') --run;
      if ((close - run) % 2 == 0) break;
      ++close;
    }
    longest = std::max(longest, std::size_t(close - first));
    at = close + 1;
  }
  return longest;
}

/// Parses the text once into the tree the document is read from, within a
/// bound of the text's size (`WeighedTree`).
ImportResult<json> parse_json(std::span<const std::uint8_t> text) {
  const std::uint64_t allowed = std::min(kJsonTreeFloor + kJsonTreePerTextByte * text.size(), kJsonTreeCap);
  try {
    // The reader holds a string twice over as it reads it, whether the tree
    // keeps it or not: one longer than the tree may take (only a text longer
    // than that can hold one) is refused before any of it is read.
    if (text.size() > allowed && longest_string(text) > allowed) throw JsonPastBound{};
    json root;
    WeighedTree tree(root, allowed);
    json::sax_parse(text.begin(), text.end(), &tree);
    if (!root.is_object()) return std::unexpected(ImportError::gltf("the document is not a JSON object"));
    return root;
  } catch (const JsonPastBound&) {
    return std::unexpected(ImportError::too_large("the JSON text of " + mib_text(text.size()) +
                                                  " MiB would take more than " + mib_text(allowed) +
                                                  " MiB once read, more than a model's JSON may take (" +
                                                  std::to_string(kJsonTreePerTextByte) + " times its text, at most " +
                                                  mib_text(kJsonTreeCap) + " MiB)"));
  } catch (const JsonTooDeep&) {
    return std::unexpected(ImportError::too_large("the JSON text nests more than " + std::to_string(kJsonDepthCap) +
                                                  " arrays and objects inside one another, deeper than a model's "
                                                  "JSON may"));
  } catch (const json::exception& e) {
    std::string what = e.what();
    // Drop the library's bracketed exception id.
    if (!what.empty() && what[0] == '[')
      if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    return std::unexpected(ImportError::gltf("invalid JSON: " + what));
  }
}

/// JSON does not tell 1 from 1.0, and glTF takes any number without a
/// fraction where it asks for an integer. Such numbers are made integers
/// before the document is checked.
void integral_numbers(json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == std::floor(d) && d >= -9007199254740992.0 && d <= 9007199254740992.0) {
      if (d >= 0) value = static_cast<std::uint64_t>(d);
      else value = static_cast<std::int64_t>(d);
    }
    return;
  }
  if (value.is_array()) {
    for (json& item : value) integral_numbers(item);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (it.key() != "extras") integral_numbers(it.value());
  }
}

/// The buffers that some buffer view reads.
std::vector<bool> viewed_buffers(const json& root, std::size_t buffers) {
  std::vector<bool> out(buffers, false);
  if (auto views = root.find("bufferViews"); views != root.end() && views->is_array())
    for (const json& v : *views)
      if (auto b = v.find("buffer"); b != v.end() && b->is_number_unsigned())
        if (const auto i = b->get<std::uint64_t>(); i < buffers) out[i] = true;
  return out;
}

// The document model the imports walk, built straight from the checked
// tree: the JSON is parsed once, and nothing of it is read twice. Buffers
// carry no bytes (`LoadedGltf::buffers` holds them), images no pixels and no
// data URI, and extras and extensions are not kept.
namespace model_of {

int index(const json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int>() : -1;
}
template <class T>
T number(const json& o, const char* key, T fallback) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<T>() : fallback;
}
std::string text(const json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::vector<double> numbers(const json& o, const char* key) {
  std::vector<double> out;
  if (auto it = o.find(key); it != o.end() && it->is_array())
    for (const json& v : *it)
      if (v.is_number()) out.push_back(v.get<double>());
  return out;
}
std::vector<int> indices(const json& o, const char* key) {
  std::vector<int> out;
  if (auto it = o.find(key); it != o.end() && it->is_array())
    for (const json& v : *it)
      if (v.is_number_integer()) out.push_back(v.get<int>());
  return out;
}
std::vector<std::string> texts(const json& o, const char* key) {
  std::vector<std::string> out;
  if (auto it = o.find(key); it != o.end() && it->is_array())
    for (const json& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}
const json& list(const json& root, const char* key) {
  static const json empty = json::array();
  const auto it = root.find(key);
  return it != root.end() && it->is_array() ? *it : empty;
}
const json& object(const json& o, const char* key) {
  static const json empty = json::object();
  const auto it = o.find(key);
  return it != o.end() && it->is_object() ? *it : empty;
}
int accessor_type(const std::string& t) {
  if (t == "SCALAR") return TINYGLTF_TYPE_SCALAR;
  if (t == "VEC2") return TINYGLTF_TYPE_VEC2;
  if (t == "VEC3") return TINYGLTF_TYPE_VEC3;
  if (t == "VEC4") return TINYGLTF_TYPE_VEC4;
  if (t == "MAT2") return TINYGLTF_TYPE_MAT2;
  if (t == "MAT3") return TINYGLTF_TYPE_MAT3;
  if (t == "MAT4") return TINYGLTF_TYPE_MAT4;
  return -1;
}
void texture_info(const json& o, const char* key, tinygltf::TextureInfo& out) {
  const json& info = object(o, key);
  out.index = index(info, "index");
  out.texCoord = number(info, "texCoord", 0);
}

std::unique_ptr<tinygltf::Model, DocumentDeleter> build(const json& root) {
  std::unique_ptr<tinygltf::Model, DocumentDeleter> model(new tinygltf::Model());
  tinygltf::Model& m = *model;
  const json& asset = object(root, "asset");
  m.asset.version = text(asset, "version");
  m.asset.generator = text(asset, "generator");
  m.asset.minVersion = text(asset, "minVersion");
  m.defaultScene = index(root, "scene");
  m.extensionsUsed = texts(root, "extensionsUsed");
  m.extensionsRequired = texts(root, "extensionsRequired");
  for (const json& a : list(root, "accessors")) {
    tinygltf::Accessor& out = m.accessors.emplace_back();
    out.name = text(a, "name");
    out.bufferView = index(a, "bufferView");
    out.byteOffset = number<std::size_t>(a, "byteOffset", 0);
    out.normalized = a.contains("normalized") && a["normalized"].is_boolean() && a["normalized"].get<bool>();
    out.componentType = number(a, "componentType", -1);
    out.count = number<std::size_t>(a, "count", 0);
    out.type = accessor_type(text(a, "type"));
    out.minValues = numbers(a, "min");
    out.maxValues = numbers(a, "max");
    if (auto sparse = a.find("sparse"); sparse != a.end() && sparse->is_object()) {
      out.sparse.isSparse = true;
      out.sparse.count = number(*sparse, "count", 0);
      const json& ind = object(*sparse, "indices");
      out.sparse.indices.bufferView = index(ind, "bufferView");
      out.sparse.indices.byteOffset = number(ind, "byteOffset", 0);
      out.sparse.indices.componentType = number(ind, "componentType", -1);
      const json& values = object(*sparse, "values");
      out.sparse.values.bufferView = index(values, "bufferView");
      out.sparse.values.byteOffset = number(values, "byteOffset", 0);
    }
  }
  for (const json& b : list(root, "buffers")) m.buffers.emplace_back().name = text(b, "name");
  for (const json& v : list(root, "bufferViews")) {
    tinygltf::BufferView& out = m.bufferViews.emplace_back();
    out.name = text(v, "name");
    out.buffer = index(v, "buffer");
    out.byteOffset = number<std::size_t>(v, "byteOffset", 0);
    out.byteLength = number<std::size_t>(v, "byteLength", 0);
    out.byteStride = number<std::size_t>(v, "byteStride", 0);
    out.target = number(v, "target", 0);
  }
  for (const json& im : list(root, "images")) {
    tinygltf::Image& out = m.images.emplace_back();
    out.name = text(im, "name");
    out.bufferView = index(im, "bufferView");
    out.mimeType = text(im, "mimeType");
    if (std::string uri = text(im, "uri"); !uri.starts_with("data:")) out.uri = std::move(uri);
  }
  for (const json& t : list(root, "textures")) {
    tinygltf::Texture& out = m.textures.emplace_back();
    out.name = text(t, "name");
    out.source = index(t, "source");
    out.sampler = index(t, "sampler");
  }
  for (const json& sm : list(root, "samplers")) {
    tinygltf::Sampler& out = m.samplers.emplace_back();
    out.name = text(sm, "name");
    out.minFilter = number(sm, "minFilter", -1);
    out.magFilter = number(sm, "magFilter", -1);
    out.wrapS = number(sm, "wrapS", TINYGLTF_TEXTURE_WRAP_REPEAT);
    out.wrapT = number(sm, "wrapT", TINYGLTF_TEXTURE_WRAP_REPEAT);
  }
  for (const json& mat : list(root, "materials")) {
    tinygltf::Material& out = m.materials.emplace_back();
    out.name = text(mat, "name");
    const json& pbr = object(mat, "pbrMetallicRoughness");
    if (auto factor = numbers(pbr, "baseColorFactor"); factor.size() == 4) out.pbrMetallicRoughness.baseColorFactor = factor;
    texture_info(pbr, "baseColorTexture", out.pbrMetallicRoughness.baseColorTexture);
    texture_info(pbr, "metallicRoughnessTexture", out.pbrMetallicRoughness.metallicRoughnessTexture);
    out.pbrMetallicRoughness.metallicFactor = number(pbr, "metallicFactor", 1.0);
    out.pbrMetallicRoughness.roughnessFactor = number(pbr, "roughnessFactor", 1.0);
    if (auto emissive = numbers(mat, "emissiveFactor"); emissive.size() == 3) out.emissiveFactor = emissive;
    texture_info(mat, "emissiveTexture", out.emissiveTexture);
    const json& normal = object(mat, "normalTexture");
    out.normalTexture.index = index(normal, "index");
    out.normalTexture.texCoord = number(normal, "texCoord", 0);
    out.normalTexture.scale = number(normal, "scale", 1.0);
    const json& occlusion = object(mat, "occlusionTexture");
    out.occlusionTexture.index = index(occlusion, "index");
    out.occlusionTexture.texCoord = number(occlusion, "texCoord", 0);
    out.occlusionTexture.strength = number(occlusion, "strength", 1.0);
    if (std::string mode = text(mat, "alphaMode"); !mode.empty()) out.alphaMode = std::move(mode);
    out.alphaCutoff = number(mat, "alphaCutoff", 0.5);
    out.doubleSided = mat.contains("doubleSided") && mat["doubleSided"].is_boolean() && mat["doubleSided"].get<bool>();
  }
  for (const json& mesh : list(root, "meshes")) {
    tinygltf::Mesh& out = m.meshes.emplace_back();
    out.name = text(mesh, "name");
    out.weights = numbers(mesh, "weights");
    for (const json& prim : list(mesh, "primitives")) {
      tinygltf::Primitive& p = out.primitives.emplace_back();
      for (const auto& [name, accessor] : object(prim, "attributes").items())
        if (accessor.is_number_integer()) p.attributes.emplace(name, accessor.get<int>());
      p.material = index(prim, "material");
      p.indices = index(prim, "indices");
      p.mode = number(prim, "mode", TINYGLTF_MODE_TRIANGLES);
      for (const json& target : list(prim, "targets")) {
        std::map<std::string, int>& t = p.targets.emplace_back();
        if (target.is_object())
          for (const auto& [name, accessor] : target.items())
            if (accessor.is_number_integer()) t.emplace(name, accessor.get<int>());
      }
    }
  }
  for (const json& n : list(root, "nodes")) {
    tinygltf::Node& out = m.nodes.emplace_back();
    out.name = text(n, "name");
    out.camera = index(n, "camera");
    out.skin = index(n, "skin");
    out.mesh = index(n, "mesh");
    out.children = indices(n, "children");
    out.rotation = numbers(n, "rotation");
    out.scale = numbers(n, "scale");
    out.translation = numbers(n, "translation");
    out.matrix = numbers(n, "matrix");
    out.weights = numbers(n, "weights");
  }
  for (const json& sk : list(root, "skins")) {
    tinygltf::Skin& out = m.skins.emplace_back();
    out.name = text(sk, "name");
    out.inverseBindMatrices = index(sk, "inverseBindMatrices");
    out.skeleton = index(sk, "skeleton");
    out.joints = indices(sk, "joints");
  }
  for (const json& an : list(root, "animations")) {
    tinygltf::Animation& out = m.animations.emplace_back();
    out.name = text(an, "name");
    for (const json& ch : list(an, "channels")) {
      tinygltf::AnimationChannel& c = out.channels.emplace_back();
      c.sampler = index(ch, "sampler");
      const json& target = object(ch, "target");
      c.target_node = index(target, "node");
      c.target_path = text(target, "path");
    }
    for (const json& sa : list(an, "samplers")) {
      tinygltf::AnimationSampler& s = out.samplers.emplace_back();
      s.input = index(sa, "input");
      s.output = index(sa, "output");
      if (std::string how = text(sa, "interpolation"); !how.empty()) s.interpolation = std::move(how);
    }
  }
  for (const json& sc : list(root, "scenes")) {
    tinygltf::Scene& out = m.scenes.emplace_back();
    out.name = text(sc, "name");
    out.nodes = indices(sc, "nodes");
  }
  return model;
}

}  // namespace model_of

/// A buffer or image URI's file: relative to `base_folder`, "%20" read as a
/// space.
fs::path uri_path(const std::optional<fs::path>& base_folder, std::string_view uri) {
  std::string relative;
  relative.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri.substr(i, 3) == "%20") {
      relative += ' ';
      i += 2;
    } else {
      relative += uri[i];
    }
  }
  return base_folder ? *base_folder / relative : fs::path(relative);
}

std::size_t padded(std::size_t n) { return (n + 3) / 4 * 4; }

std::string short_buffer(std::size_t index, std::uint64_t length, std::size_t received) {
  return "buffer " + std::to_string(index) + ": expected " + std::to_string(length) + " bytes but received " +
         std::to_string(received) + " bytes";
}

/// The accessors the meshes read as indices.
std::vector<bool> index_accessors(const json& root, std::size_t accessors) {
  std::vector<bool> out(accessors, false);
  if (auto meshes = root.find("meshes"); meshes != root.end() && meshes->is_array())
    for (const json& mesh : *meshes)
      if (auto prims = mesh.find("primitives"); prims != mesh.end() && prims->is_array())
        for (const json& prim : *prims)
          if (auto idx = prim.find("indices"); idx != prim.end() && idx->is_number_unsigned())
            if (const auto i = idx->get<std::uint64_t>(); i < accessors) out[i] = true;
  return out;
}

std::uint64_t type_components(const json& accessor) {
  const auto type = accessor.find("type");
  if (type == accessor.end() || !type->is_string()) return 1;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "VEC2") return 2;
  if (t == "VEC3") return 3;
  if (t == "VEC4" || t == "MAT2") return 4;
  if (t == "MAT3") return 9;
  if (t == "MAT4") return 16;
  return 1;
}

/// Why the model's accessors are refused before any is decoded: one that
/// claims more elements than a mesh may hold (a sparse accessor with no
/// buffer view claims them in a few bytes), or all of them together
/// decoding to more than the model budget. Checked on the validated JSON.
std::optional<std::string> over_accessor_budget(const json& root) {
  const auto list = root.find("accessors");
  if (list == root.end() || !list->is_array()) return std::nullopt;
  const std::vector<bool> indices = index_accessors(root, list->size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& a = (*list)[i];
    const std::uint64_t count = a.value("count", std::uint64_t{0});
    const std::string name = a.contains("name") && a["name"].is_string()
                                 ? "accessor " + std::to_string(i) + " (\"" + a["name"].get<std::string>() + "\")"
                                 : "accessor " + std::to_string(i);
    if (indices[i] && count > kMaxModelIndices)
      return name + " claims " + std::to_string(count) + " indices; the most a model may have is " +
             std::to_string(kMaxModelIndices);
    if (!indices[i] && count > kMaxModelVertices)
      return name + " claims " + std::to_string(count) + " vertices; the most a model may have is " +
             std::to_string(kMaxModelVertices);
    // Every element decodes to 32-bit components.
    total += count * type_components(a) * 4;
    if (total > kMaxModelDecodedBytes)
      return "the accessors would decode to more than " + std::to_string(kMaxModelDecodedBytes >> 20) +
             " MiB (at " + name + "); the most a model may hold is " + std::to_string(kMaxModelDecodedBytes >> 20) +
             " MiB";
  }
  return std::nullopt;
}

/// The project folder a model's buffers and images must stay in, and the
/// model's name for the refusal.
struct ProjectConfine {
  fs::path folder;  // normalised
  std::string model;
};

std::string outside_text(const ProjectConfine& confine, std::string_view what, std::string_view uri) {
  return "model " + confine.model + ": " + std::string(what) + " names \"" + std::string(uri) +
         "\", which is outside the project folder";
}

bool lies_under(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

/// Why the file a buffer's or image's URI names is refused: an absolute
/// path, ".." past the project's folder, or a link (the file or a folder on
/// the way) that leads out of the project. A stranger's model must not read
/// the rest of the disk into a texture or a vertex buffer.
std::optional<std::string> leaves_project(const ProjectConfine* confine, const fs::path& base_folder,
                                          std::string_view what, std::string_view uri) {
  if (!confine) return std::nullopt;
  // By the names alone: a link on the way that leads out is refused by the
  // open itself, beneath the project the door holds (`outside_text`).
  const fs::path file = vexmora_core::path::normalize_path(uri_path(base_folder, uri));
  const fs::path relative = uri_path(std::nullopt, uri);
  if (relative.has_root_path() || !lies_under(file, confine->folder)) return outside_text(*confine, what, uri);
  return std::nullopt;
}

/// The file a URI names, read beneath the project: a link out of it is
/// refused as the names are.
template <class Vec>
std::expected<Vec, std::string> read_confined(const ProjectConfine* confine, const fs::path& base_folder,
                                              std::string_view what, std::string_view uri) {
  vexmora_core::door::Failure why;
  auto got = read_whole_file<Vec>(uri_path(base_folder, uri), &why);
  if (!got && confine && why.kind == vexmora_core::door::Failure::Kind::Outside)
    return std::unexpected(outside_text(*confine, what, uri));
  return got;
}

/// `bytes` is the document file; with `file`, its owner, which the loaded
/// document then keeps so that the binary chunk is viewed, not copied.
/// What one import may spend: the bytes it may read and the pictures it may
/// decode, with the budget its pictures share with the game's other
/// textures (none: only the import's own bound).
struct ImportBounds {
  std::string model;  ///< the model's name in refusals
  std::uint64_t read_left = kMaxModelReadBytes;
  std::shared_ptr<vexmora_core::MemoryBudget> pictures;
};

/// Refusal of a file that would take the model's reads past their budget.
std::string over_read_budget(const ImportBounds& bounds, std::string_view what, std::string_view uri) {
  return "model " + bounds.model + ": " + std::string(what) + " names \"" + std::string(uri) +
         "\", and reading it would take the model's files past the " + mib_text(kMaxModelReadBytes) +
         " MiB one model may read";
}

/// A file's size, asked of the door as `read_whole_file` opens it, so that
/// what it refuses is refused here in the same words.
std::expected<std::uint64_t, std::string> size_of_file(const fs::path& path, vexmora_core::door::Failure* failure) {
  auto file = vexmora_core::door::open_read(path, failure, vexmora_core::door::kReadCap);
  if (!file) return std::unexpected(file.error().message);
  const int fd = file->release();
  struct stat st {};
  const int got = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (got != 0) return std::unexpected(os_error_text(err));
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

ImportResult<LoadedGltf> load_document(std::span<const std::uint8_t> bytes, Bytes* file, const fs::path& base_folder,
                                       bool load_images, ImportBounds bounds, const ProjectConfine* confine = nullptr) {
  // Parse with validation; when that fails, a parse without it tells a
  // compressed file from a broken one.
  const auto container = open_container(bytes);
  if (!container) return std::unexpected(ImportError::gltf(container.error()));
  auto root = parse_json(container->json);
  if (!root) return std::unexpected(std::move(root.error()));
  integral_numbers(*root);
  if (std::string problems = detail::validate_gltf(*root); !problems.empty()) {
    if (auto req = root->find("extensionsRequired"); req != root->end() && req->is_array())
      for (const json& e : *req)
        if (e.is_string() &&
            (e.get_ref<const std::string&>() == "EXT_meshopt_compression" ||
             e.get_ref<const std::string&>() == "KHR_draco_mesh_compression"))
          return std::unexpected(ImportError::compressed(e.get<std::string>()));
    return std::unexpected(ImportError::gltf("invalid glTF:" + problems));
  }

  if (auto refused = over_accessor_budget(*root)) return std::unexpected(ImportError::too_large(std::move(*refused)));

  LoadedGltf loaded;
  std::unordered_map<std::size_t, std::size_t> image_alias;
  std::unordered_set<std::size_t> unread_images;
  auto storage = std::make_shared<Storage>();
  bool bin_taken = false;
  // The document's own bytes are the first the model reads.
  bounds.read_left -= std::min<std::uint64_t>(bounds.read_left, bytes.size());
  if (auto list = root->find("buffers"); list != root->end()) {
    loaded.buffers.reserve(list->size());
    const std::vector<bool> viewed = viewed_buffers(*root, list->size());
    // Each file the viewed buffers name is read once, whole; the sizes of
    // all of them are weighed against what the model may read before any
    // is read.
    struct NamedFile {
      std::uint64_t size = 0;
      std::size_t first = 0;              ///< the first buffer naming it
      std::optional<std::size_t> stored;  ///< its bytes in `storage->read`, once read
      std::size_t received = 0;
    };
    std::unordered_map<std::string, NamedFile> files;
    std::vector<std::string> file_of(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& b = (*list)[i];
      auto uri = b.find("uri");
      if (!viewed[i] || uri == b.end() || uri->get_ref<const std::string&>().rfind("data:", 0) == 0) continue;
      const std::string& text = uri->get_ref<const std::string&>();
      const std::string what = "buffer " + std::to_string(i);
      if (auto refused = leaves_project(confine, base_folder, what, text))
        return std::unexpected(ImportError::gltf(std::move(*refused)));
      std::string key = vexmora_core::path::normalize_path(uri_path(base_folder, text)).string();
      file_of[i] = key;
      if (files.contains(key)) continue;
      vexmora_core::door::Failure why;
      auto size = size_of_file(uri_path(base_folder, text), &why);
      if (!size && confine && why.kind == vexmora_core::door::Failure::Kind::Outside)
        return std::unexpected(ImportError::gltf(outside_text(*confine, what, text)));
      if (!size) return std::unexpected(ImportError::gltf(std::move(size.error())));
      if (*size > bounds.read_left) return std::unexpected(ImportError::too_large(over_read_budget(bounds, what, text)));
      bounds.read_left -= *size;
      files.emplace(std::move(key), NamedFile{*size, i, std::nullopt, 0});
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& b = (*list)[i];
      const std::uint64_t length = b["byteLength"].get<std::uint64_t>();
      if (!viewed[i]) {
        // Nothing reads it (an extension's fallback, say): it stays empty
        // and its file is not read, but a source shorter than its length is
        // refused as a read one is, by the data URI's decoded bytes (already
        // in the document) or the file's size. A file that is missing, or
        // whose name leads out of the project, is not looked at.
        if (auto uri = b.find("uri"); uri != b.end()) {
          const std::string& text = uri->get_ref<const std::string&>();
          std::uint64_t received = 0;
          if (text.rfind("data:", 0) == 0) {
            auto got = load_gltf_uri(base_folder, text);
            if (!got) return std::unexpected(ImportError::gltf(std::move(got.error())));
            received = got->size();
          } else if (!leaves_project(confine, base_folder, "buffer " + std::to_string(i), text)) {
            vexmora_core::door::Failure why;
            received = size_of_file(uri_path(base_folder, text), &why).value_or(length);
          } else {
            received = length;
          }
          if (received < length)
            return std::unexpected(ImportError::gltf(short_buffer(i, length, static_cast<std::size_t>(received))));
        }
        loaded.buffers.emplace_back();
        continue;
      }
      if (auto uri = b.find("uri"); uri == b.end()) {
        if (!container->bin || bin_taken)
          return std::unexpected(ImportError::gltf("missing binary portion of binary glTF"));
        bin_taken = true;
        const auto bin = *container->bin;
        if (bin.size() < length) return std::unexpected(ImportError::gltf(short_buffer(i, length, bin.size())));
        if (file && bin.size() % 4 == 0) {
          loaded.buffers.push_back(bin);
          continue;
        }
        Bytes copy;
        copy.reserve(padded(bin.size()));
        copy.assign(bin.begin(), bin.end());
        copy.resize(padded(bin.size()), 0);
        storage->read.push_back(std::move(copy));
        loaded.buffers.push_back(storage->read.back());
      } else if (const std::string& text = uri->get_ref<const std::string&>(); text.rfind("data:", 0) == 0) {
        auto got = load_gltf_uri(base_folder, text);
        if (!got) return std::unexpected(ImportError::gltf(std::move(got.error())));
        if (got->size() < length) return std::unexpected(ImportError::gltf(short_buffer(i, length, got->size())));
        got->resize(padded(got->size()), 0);
        storage->decoded.push_back(std::move(*got));
        loaded.buffers.push_back(storage->decoded.back());
      } else {
        NamedFile& named = files.at(file_of[i]);
        if (!named.stored) {
          vexmora_core::door::Failure why;
          // Its share of the reads caps it, should it have grown since.
          auto got = read_whole_file<Bytes>(uri_path(base_folder, text), &why,
                                            static_cast<std::size_t>(std::min<std::uint64_t>(
                                                vexmora_core::door::kReadCap, named.size + bounds.read_left)));
          if (!got && confine && why.kind == vexmora_core::door::Failure::Kind::Outside)
            return std::unexpected(ImportError::gltf(outside_text(*confine, "buffer " + std::to_string(i), text)));
          if (!got) return std::unexpected(ImportError::gltf(std::move(got.error())));
          named.received = got->size();
          got->resize(padded(got->size()), 0);
          storage->read.push_back(std::move(*got));
          named.stored = storage->read.size() - 1;
        }
        if (named.received < length)
          return std::unexpected(ImportError::gltf(short_buffer(i, length, named.received)));
        loaded.buffers.push_back(storage->read[*named.stored]);
      }
    }
  }

  if (load_images)
    if (auto list = root->find("images"); list != root->end()) {
      loaded.images.reserve(list->size());
      // Images naming one source (a file, a data URI or a buffer view) are
      // decoded once: the later ones stay empty and the textures that use
      // them are pointed at the first.
      std::unordered_map<std::string, std::size_t> first_of_source;
      // An image that does not read leaves its textures unset, with one
      // warning; the rest of the model still loads.
      auto unreadable = [&](std::size_t i, const std::string& name, const std::string& why) {
        unread_images.insert(i);
        loaded.warnings.push_back("could not read texture " + name + ": " + why + "; it is left out");
        loaded.images.emplace_back();
      };
      // The pictures are weighed from their headers before any is decoded:
      // against what one import may decode and, beside the game's other
      // textures, the budget they share. The first refused is said by name;
      // the count of the others joins its line.
      vexmora_core::BudgetHold held(bounds.pictures, 0);
      std::uint64_t decoded_total = 0;
      std::optional<std::size_t> refused_line;
      std::size_t refused_more = 0;
      auto refuse_picture = [&](std::size_t i, const std::string& name, const std::string& why) {
        if (refused_line) {
          unread_images.insert(i);
          loaded.images.emplace_back();
          ++refused_more;
          return;
        }
        unreadable(i, name, why);
        refused_line = loaded.warnings.size() - 1;
      };
      for (std::size_t i = 0; i < list->size(); ++i) {
        const json& im = (*list)[i];
        std::string source_key;
        if (auto view = im.find("bufferView"); view != im.end())
          source_key = "view:" + std::to_string(view->get<std::size_t>());
        else if (auto uri = im.find("uri"); uri != im.end() && uri->is_string())
          source_key = uri->get_ref<const std::string&>().starts_with("data:")
                           ? uri->get<std::string>()
                           : "file:" + uri_path(base_folder, uri->get_ref<const std::string&>()).lexically_normal().string();
        if (!source_key.empty()) {
          const auto [at, fresh] = first_of_source.emplace(source_key, i);
          if (!fresh) {
            image_alias.emplace(i, at->second);
            loaded.images.emplace_back();
            continue;
          }
        }
        std::span<const std::uint8_t> source;
        std::vector<std::uint8_t> image_file;
        std::string image_name = "image " + std::to_string(i);
        if (auto uri = im.find("uri");
            uri != im.end() && uri->is_string() && !uri->get_ref<const std::string&>().starts_with("data:"))
          image_name = uri->get_ref<const std::string&>();
        if (auto view = im.find("bufferView"); view != im.end()) {
          const json& v = (*root)["bufferViews"][view->get<std::size_t>()];
          const BufferBytes buffer = loaded.buffers[v["buffer"].get<std::size_t>()];
          const std::uint64_t offset = v.value("byteOffset", std::uint64_t{0}), length = v["byteLength"].get<std::uint64_t>();
          if (offset > buffer.size() || length > buffer.size() - offset)
            return std::unexpected(ImportError::gltf("image " + std::to_string(i) +
                                                     ": its buffer view runs past the end of its buffer"));
          source = buffer.subspan(offset, length);
        } else {
          const std::string& text = im["uri"].get_ref<const std::string&>();
          if (!text.starts_with("data:"))
            if (auto refused = leaves_project(confine, base_folder, "image " + std::to_string(i), text))
              return std::unexpected(ImportError::gltf(std::move(*refused)));
          vexmora_core::door::Failure why;
          // What is left of the model's reads caps the file, checked by its
          // size before it is read.
          const std::size_t cap =
              static_cast<std::size_t>(std::min<std::uint64_t>(vexmora_core::door::kReadCap, bounds.read_left));
          auto got = text.starts_with("data:")
                         ? load_gltf_uri(base_folder, text)
                         : read_whole_file<std::vector<std::uint8_t>>(uri_path(base_folder, text), &why, cap);
          if (!got && confine && why.kind == vexmora_core::door::Failure::Kind::Outside)
            return std::unexpected(ImportError::gltf(outside_text(*confine, "image " + std::to_string(i), text)));
          if (!got && why.kind == vexmora_core::door::Failure::Kind::TooLarge && cap < vexmora_core::door::kReadCap) {
            refuse_picture(i, image_name,
                           "reading it would take the model's files past the " + mib_text(kMaxModelReadBytes) +
                               " MiB one model may read");
            continue;
          }
          if (!got) {
            unreadable(i, image_name, got.error());
            continue;
          }
          if (!text.starts_with("data:")) bounds.read_left -= std::min<std::uint64_t>(bounds.read_left, got->size());
          image_file = std::move(*got);
          source = image_file;
        }
        // A picture its header refuses (too large a side, an unknown
        // format) takes nothing from the budgets.
        const auto picture = detail::rgba8_picture_bytes(source);
        if (!picture) {
          unreadable(i, image_name, picture.error());
          continue;
        }
        if (bounds.pictures && !held.grow(*picture)) {
          refuse_picture(i, image_name, picture_budget_refusal(*picture, bounds.pictures->limit()));
          continue;
        }
        if (decoded_total + *picture > kMaxModelPictureBytes) {
          held.keep(held.bytes() - std::min(held.bytes(), *picture));
          refuse_picture(i, image_name,
                         "the model's pictures would take more than the " + mib_text(kMaxModelPictureBytes) +
                             " MiB one model's pictures may take");
          continue;
        }
        // The model's own bound counts the decoding tried, so that pictures
        // damaged near their end cannot each be decoded in turn.
        decoded_total += *picture;
        auto decoded = detail::decode_to_rgba8(source);
        if (!decoded) {
          // Damaged past its header: the budget it shares with the game's
          // other textures gets its share back.
          held.keep(held.bytes() - std::min(held.bytes(), *picture));
          unreadable(i, image_name, decoded.error());
          continue;
        }
        loaded.images.push_back(std::move(*decoded));
      }
      if (refused_line && refused_more > 0)
        loaded.warnings[*refused_line] += ", and so are " + std::to_string(refused_more) + " more of the model's pictures";
      loaded.pictures = std::make_shared<vexmora_core::BudgetHold>(std::move(held));
    }

  loaded.document = model_of::build(*root);
  json().swap(*root);
  for (tinygltf::Texture& texture : loaded.document->textures)
    if (texture.source >= 0)
      if (auto it = image_alias.find(static_cast<std::size_t>(texture.source)); it != image_alias.end())
        texture.source = static_cast<int>(it->second);
  for (tinygltf::Texture& texture : loaded.document->textures)
    if (texture.source >= 0 && unread_images.contains(static_cast<std::size_t>(texture.source))) texture.source = -1;
  // Moving the file's vector keeps its bytes where the views point.
  if (file) storage->file = std::move(*file);
  loaded.storage = std::move(storage);
  return loaded;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> load_gltf_uri(const std::optional<fs::path>& base_folder,
                                                                     std::string_view uri) {
  if (uri.substr(0, 5) == "data:") {
    // data:[<media type>][;base64],<data>: without ";base64" the data are
    // the bytes themselves, each "%" and two hex digits one byte.
    std::string_view payload = uri.substr(5);
    const std::size_t comma = payload.find(',');
    if (comma == std::string_view::npos) return std::unexpected(std::string("data URI: no comma before its data"));
    const std::string_view head = payload.substr(0, comma);
    payload = payload.substr(comma + 1);
    if (head.size() >= 7 && head.substr(head.size() - 7) == ";base64") {
      auto bytes = decode_base64(payload);
      if (!bytes) return std::unexpected("data URI: " + bytes.error());
      return std::move(*bytes);
    }
    const auto hex = [](char c) -> int {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (payload[i] == '%' && i + 2 < payload.size() && hex(payload[i + 1]) >= 0 && hex(payload[i + 2]) >= 0) {
        bytes.push_back(static_cast<std::uint8_t>(hex(payload[i + 1]) * 16 + hex(payload[i + 2])));
        i += 2;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(payload[i]));
      }
    }
    return bytes;
  }
  return read_whole_file<std::vector<std::uint8_t>>(uri_path(base_folder, uri));
}

ImportResult<LoadedGltf> gltf_load_document_bytes(std::span<const std::uint8_t> bytes, const fs::path& base_folder,
                                                  bool load_images) {
  return load_document(bytes, nullptr, base_folder, load_images, ImportBounds{"model", kMaxModelReadBytes, nullptr});
}

ImportResult<LoadedGltf> gltf_load_document(const fs::path& path, bool load_images,
                                            const std::optional<fs::path>& project_folder,
                                            std::shared_ptr<vexmora_core::MemoryBudget> pictures) {
  keep_freed_memory_for_reuse();
  std::optional<ProjectConfine> confine;
  // The project is held as a root of the door while its model is read (it
  // mostly is already, by the project opening), so that every file the
  // model names is opened beneath it.
  std::optional<vexmora_core::door::RootScope> held;
  if (project_folder) {
    held.emplace(*project_folder);
    confine = ProjectConfine{vexmora_core::path::normalize_path(*project_folder), path.filename().string()};
  }
  auto bytes = read_whole_file<Bytes>(path);
  if (!bytes) return std::unexpected(ImportError::gltf(std::move(bytes.error())));
  return load_document(*bytes, &*bytes, path.parent_path(), load_images,
                       ImportBounds{path.filename().string(), kMaxModelReadBytes, std::move(pictures)},
                       confine ? &*confine : nullptr);
}

}  // namespace vexmora_assets
