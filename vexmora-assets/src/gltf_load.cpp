// Loading a glTF or GLB document: the GLB container, the JSON, our own
// validation, the buffers and images in document order. The glTF reader is
// handed the checked JSON only to build its document model; it never reads a
// file: its file callbacks serve the buffers gathered here and its image
// callback keeps nothing.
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
#include <nlohmann/json.hpp>

#include "gltf_validate.hpp"
#include "image_decode.hpp"
#include "vexmora_assets/base64.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_core/heap.hpp"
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
                                                vexmora_core::door::Failure* failure = nullptr) {
  // Through the file door: beneath the project when it is one of the door's
  // roots, and refused by `fstat` before any read when it is no regular file
  // or larger than the door's cap.
  constexpr std::size_t cap = vexmora_core::door::kReadCap;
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

std::expected<json, std::string> parse_json(std::span<const std::uint8_t> text) {
  try {
    json root = json::parse(text.begin(), text.end());
    if (!root.is_object()) return std::unexpected(std::string("the document is not a JSON object"));
    return root;
  } catch (const json::exception& e) {
    std::string what = e.what();
    // Drop the library's bracketed exception id.
    if (!what.empty() && what[0] == '[')
      if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    return std::unexpected("invalid JSON: " + what);
  }
}

/// JSON does not tell 1 from 1.0, and glTF takes any number without a
/// fraction where it asks for an integer. Such numbers are made integers
/// before the document is checked; extras are the author's and kept as
/// written.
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

/// The glTF reader reads every buffer entry through its file callbacks. Our
/// buffers stay outside its document model, so each entry is served a
/// one-byte stand-in under a marker name, dropped again once it has parsed.
/// Images in buffer views are handed to it as marker URIs it cannot find, so
/// it never looks into a buffer; their fields are put back afterwards.
constexpr std::string_view kBufferMarker = "vexmora-buffer:";
constexpr std::string_view kImageMarker = "vexmora-image:";

std::optional<std::size_t> marker_index(const std::string& path) {
  if (path.rfind(kBufferMarker, 0) != 0) return std::nullopt;
  std::size_t i = 0;
  for (char c : path.substr(kBufferMarker.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    i = i * 10 + std::size_t(c - '0');
  }
  return i;
}

bool feed_exists(const std::string& path, void* user) {
  const auto count = *static_cast<const std::size_t*>(user);
  const auto i = marker_index(path);
  return i && *i < count;
}
std::string feed_expand(const std::string& path, void*) { return path; }
bool feed_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  if (!feed_exists(path, user)) {
    if (err) *err = "not read";
    return false;
  }
  out->assign(1, 0);
  return true;
}
bool feed_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }
bool keep_no_pixels(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

/// The reader's document model of checked JSON with `buffer_count` buffers.
/// The model's own buffer entries are empty.
ImportResult<std::unique_ptr<tinygltf::Model, DocumentDeleter>> build_document(json root, std::size_t buffer_count) {
  if (auto it = root.find("buffers"); it != root.end())
    for (std::size_t i = 0; i < it->size(); ++i) {
      (*it)[i]["uri"] = std::string(kBufferMarker) + std::to_string(i);
      (*it)[i]["byteLength"] = 1;
    }
  struct ViewImage {
    std::size_t index;
    int view;
    std::string mime_type;
  };
  std::vector<ViewImage> view_images;
  if (auto it = root.find("images"); it != root.end())
    for (std::size_t i = 0; i < it->size(); ++i) {
      json& image = (*it)[i];
      if (auto view = image.find("bufferView"); view != image.end()) {
        view_images.push_back(ViewImage{i, view->get<int>(), image.value("mimeType", std::string())});
        image.erase("bufferView");
        image.erase("mimeType");
        image["uri"] = std::string(kImageMarker) + std::to_string(i);
        continue;
      }
      auto uri = image.find("uri");
      if (uri != image.end() && uri->get_ref<const std::string&>().rfind("data:", 0) == 0)
        *uri = std::string(kImageMarker) + std::to_string(i);
    }
  // An accessor without a buffer view reads as zeros (a sparse one adds its
  // values on them), indices too; the glTF reader wants a view for indices,
  // so such a primitive is handed to it without them and given them back.
  struct ViewlessIndices {
    std::size_t mesh, primitive;
    int accessor;
  };
  std::vector<ViewlessIndices> viewless;
  const json* accessors = root.contains("accessors") ? &root["accessors"] : nullptr;
  if (auto meshes = root.find("meshes"); meshes != root.end() && meshes->is_array() && accessors &&
                                         accessors->is_array())
    for (std::size_t m = 0; m < meshes->size(); ++m) {
      auto prims = (*meshes)[m].find("primitives");
      if (prims == (*meshes)[m].end() || !prims->is_array()) continue;
      for (std::size_t p = 0; p < prims->size(); ++p) {
        json& prim = (*prims)[p];
        auto indices = prim.find("indices");
        if (indices == prim.end() || !indices->is_number_unsigned()) continue;
        const auto a = indices->get<std::uint64_t>();
        if (a >= accessors->size() || !(*accessors)[a].is_object() || (*accessors)[a].contains("bufferView")) continue;
        viewless.push_back(ViewlessIndices{m, p, static_cast<int>(a)});
        prim.erase(indices);
      }
    }
  const std::string text = root.dump();
  if (text.size() > 0xFFFFFFFFu) return std::unexpected(ImportError::gltf("invalid glTF: the JSON text is too long"));

  tinygltf::TinyGLTF reader;
  reader.SetFsCallbacks(tinygltf::FsCallbacks{feed_exists, feed_expand, feed_read, feed_write, &buffer_count});
  reader.SetImageLoader(keep_no_pixels, nullptr);
  std::unique_ptr<tinygltf::Model, DocumentDeleter> model(new tinygltf::Model());
  std::string err, warn;
  bool ok = false;
  try {
    ok = reader.LoadASCIIFromString(model.get(), &err, &warn, text.data(), static_cast<unsigned>(text.size()), "", 0);
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!ok) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    for (char& c : err)
      if (c == '\n') c = ';';
    return std::unexpected(ImportError::gltf("invalid glTF: " + err));
  }
  for (tinygltf::Buffer& buffer : model->buffers) std::vector<unsigned char>().swap(buffer.data);
  for (const ViewlessIndices& v : viewless)
    if (v.mesh < model->meshes.size() && v.primitive < model->meshes[v.mesh].primitives.size())
      model->meshes[v.mesh].primitives[v.primitive].indices = v.accessor;
  for (ViewImage& v : view_images)
    if (v.index < model->images.size()) {
      tinygltf::Image& image = model->images[v.index];
      image.uri.clear();
      image.bufferView = v.view;
      image.mimeType = std::move(v.mime_type);
    }
  return model;
}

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
ImportResult<LoadedGltf> load_document(std::span<const std::uint8_t> bytes, Bytes* file, const fs::path& base_folder,
                                       bool load_images, const ProjectConfine* confine = nullptr) {
  // Parse with validation; when that fails, a parse without it tells a
  // compressed file from a broken one.
  const auto container = open_container(bytes);
  if (!container) return std::unexpected(ImportError::gltf(container.error()));
  auto root = parse_json(container->json);
  if (!root) return std::unexpected(ImportError::gltf(root.error()));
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
  if (auto list = root->find("buffers"); list != root->end()) {
    loaded.buffers.reserve(list->size());
    const std::vector<bool> viewed = viewed_buffers(*root, list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& b = (*list)[i];
      const std::uint64_t length = b["byteLength"].get<std::uint64_t>();
      if (auto uri = b.find("uri"); uri == b.end()) {
        if ((!container->bin || bin_taken) && !viewed[i]) {
          // Nothing reads it (an extension's fallback, say): it stays empty.
          loaded.buffers.emplace_back();
          continue;
        }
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
        if (auto refused = leaves_project(confine, base_folder, "buffer " + std::to_string(i), text))
          return std::unexpected(ImportError::gltf(std::move(*refused)));
        auto got = read_confined<Bytes>(confine, base_folder, "buffer " + std::to_string(i), text);
        if (!got) return std::unexpected(ImportError::gltf(std::move(got.error())));
        if (got->size() < length) return std::unexpected(ImportError::gltf(short_buffer(i, length, got->size())));
        got->resize(padded(got->size()), 0);
        storage->read.push_back(std::move(*got));
        loaded.buffers.push_back(storage->read.back());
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
          auto got = text.starts_with("data:") ? load_gltf_uri(base_folder, text)
                                               : read_whole_file<std::vector<std::uint8_t>>(uri_path(base_folder, text), &why);
          if (!got && confine && why.kind == vexmora_core::door::Failure::Kind::Outside)
            return std::unexpected(ImportError::gltf(outside_text(*confine, "image " + std::to_string(i), text)));
          if (!got) {
            unreadable(i, image_name, got.error());
            continue;
          }
          image_file = std::move(*got);
          source = image_file;
        }
        auto decoded = detail::decode_to_rgba8(source);
        if (!decoded) {
          unreadable(i, image_name, decoded.error());
          continue;
        }
        loaded.images.push_back(std::move(*decoded));
      }
    }

  auto document = build_document(std::move(*root), loaded.buffers.size());
  if (!document) return std::unexpected(std::move(document.error()));
  loaded.document = std::move(*document);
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
  return load_document(bytes, nullptr, base_folder, load_images);
}

ImportResult<LoadedGltf> gltf_load_document(const fs::path& path, bool load_images,
                                            const std::optional<fs::path>& project_folder) {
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
  return load_document(*bytes, &*bytes, path.parent_path(), load_images, confine ? &*confine : nullptr);
}

}  // namespace vexmora_assets
