// Loading a glTF or GLB document: the GLB container, the JSON, our own
// validation, the buffers and images in document order. The glTF reader is
// handed the checked JSON only to build its document model; it never reads a
// file: its file callbacks serve the buffers gathered here and its image
// callback keeps nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "gltf_validate.hpp"
#include "image_decode.hpp"
#include "vexmora_assets/base64.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_core/text.hpp"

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
  }
  return detail;
}

void DocumentDeleter::operator()(tinygltf::Model* model) const { delete model; }

namespace {

using vexmora_core::text::os_error_text;

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  std::vector<std::uint8_t> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    // Read straight into the reserved space where possible.
    if (bytes.capacity() > bytes.size()) {
      const std::size_t old = bytes.size(), room = bytes.capacity() - old;
      bytes.resize(bytes.capacity());
      const ssize_t n = ::read(fd, bytes.data() + old, room);
      if (n < 0) {
        if (errno == EINTR) {
          bytes.resize(old);
          continue;
        }
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_error_text(err));
      }
      bytes.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      continue;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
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

/// The bytes gathered for the glTF reader's buffer entries, served by its
/// file callbacks under marker names.
constexpr std::string_view kBufferMarker = "vexmora-buffer:";
constexpr std::string_view kImageMarker = "vexmora-image:";

struct ReaderFeed {
  std::vector<std::vector<std::uint8_t>>* buffers = nullptr;
};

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
  const auto* feed = static_cast<ReaderFeed*>(user);
  const auto i = marker_index(path);
  return i && *i < feed->buffers->size();
}
std::string feed_expand(const std::string& path, void*) { return path; }
bool feed_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* feed = static_cast<ReaderFeed*>(user);
  const auto i = marker_index(path);
  if (!i || *i >= feed->buffers->size()) {
    if (err) *err = "not read";
    return false;
  }
  out->swap((*feed->buffers)[*i]);
  return true;
}
bool feed_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }
bool keep_no_pixels(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

/// The reader's document model of checked JSON whose buffers are `buffers`.
/// The buffers come back unchanged; the model's own buffer entries are empty.
ImportResult<std::unique_ptr<tinygltf::Model, DocumentDeleter>> build_document(
    json root, std::vector<std::vector<std::uint8_t>>& buffers) {
  if (auto it = root.find("buffers"); it != root.end())
    for (std::size_t i = 0; i < it->size(); ++i) {
      (*it)[i]["uri"] = std::string(kBufferMarker) + std::to_string(i);
      (*it)[i]["byteLength"] = buffers[i].size();
    }
  if (auto it = root.find("images"); it != root.end())
    for (std::size_t i = 0; i < it->size(); ++i) {
      auto uri = (*it)[i].find("uri");
      if (uri != (*it)[i].end() && uri->get_ref<const std::string&>().rfind("data:", 0) == 0)
        *uri = std::string(kImageMarker) + std::to_string(i);
    }
  const std::string text = root.dump();
  if (text.size() > 0xFFFFFFFFu) return std::unexpected(ImportError::gltf("invalid glTF: the JSON text is too long"));

  ReaderFeed feed{&buffers};
  tinygltf::TinyGLTF reader;
  reader.SetFsCallbacks(tinygltf::FsCallbacks{feed_exists, feed_expand, feed_read, feed_write, &feed});
  reader.SetImageLoader(keep_no_pixels, nullptr);
  std::unique_ptr<tinygltf::Model, DocumentDeleter> model(new tinygltf::Model());
  std::string err, warn;
  bool ok = false;
  try {
    ok = reader.LoadASCIIFromString(model.get(), &err, &warn, text.data(), static_cast<unsigned>(text.size()), "", 0);
  } catch (const std::exception& e) {
    err = e.what();
  }
  // Hand the bytes back, whatever the reader did with them.
  for (std::size_t i = 0; i < model->buffers.size() && i < buffers.size(); ++i)
    if (buffers[i].empty()) buffers[i].swap(model->buffers[i].data);
  if (!ok) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    for (char& c : err)
      if (c == '\n') c = ';';
    return std::unexpected(ImportError::gltf("invalid glTF: " + err));
  }
  return model;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> load_gltf_uri(const std::optional<fs::path>& base_folder,
                                                                     std::string_view uri) {
  if (uri.substr(0, 5) == "data:") {
    std::string_view payload = uri.substr(5);
    if (auto at = payload.find(";base64,"); at != std::string_view::npos) payload = payload.substr(at + 8);
    auto bytes = decode_base64(payload);
    if (!bytes) return std::unexpected("data URI: " + bytes.error());
    return std::move(*bytes);
  }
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
  const fs::path path = base_folder ? *base_folder / relative : fs::path(relative);
  return read_whole_file(path);
}

ImportResult<LoadedGltf> gltf_load_document_bytes(std::span<const std::uint8_t> bytes, const fs::path& base_folder,
                                                  bool load_images) {
  // Parse with validation; when that fails, a parse without it tells a
  // compressed file from a broken one.
  const auto container = open_container(bytes);
  if (!container) return std::unexpected(ImportError::gltf(container.error()));
  auto root = parse_json(container->json);
  if (!root) return std::unexpected(ImportError::gltf(root.error()));
  if (std::string problems = detail::validate_gltf(*root); !problems.empty()) {
    if (auto req = root->find("extensionsRequired"); req != root->end() && req->is_array())
      for (const json& e : *req)
        if (e.is_string() &&
            (e.get_ref<const std::string&>() == "EXT_meshopt_compression" ||
             e.get_ref<const std::string&>() == "KHR_draco_mesh_compression"))
          return std::unexpected(ImportError::compressed(e.get<std::string>()));
    return std::unexpected(ImportError::gltf("invalid glTF:" + problems));
  }

  LoadedGltf loaded;
  bool bin_taken = false;
  if (auto list = root->find("buffers"); list != root->end()) {
    loaded.buffers.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& b = (*list)[i];
      const std::uint64_t length = b["byteLength"].get<std::uint64_t>();
      std::vector<std::uint8_t> data;
      if (auto uri = b.find("uri"); uri == b.end()) {
        if (!container->bin || bin_taken)
          return std::unexpected(ImportError::gltf("missing binary portion of binary glTF"));
        bin_taken = true;
        data.reserve(container->bin->size() + 3);
        data.assign(container->bin->begin(), container->bin->end());
      } else {
        auto got = load_gltf_uri(base_folder, uri->get_ref<const std::string&>());
        if (!got) return std::unexpected(ImportError::gltf(std::move(got.error())));
        data = std::move(*got);
      }
      if (data.size() < length)
        return std::unexpected(ImportError::gltf("buffer " + std::to_string(i) + ": expected " + std::to_string(length) +
                                                 " bytes but received " + std::to_string(data.size()) + " bytes"));
      data.resize((data.size() + 3) / 4 * 4, 0);
      loaded.buffers.push_back(std::move(data));
    }
  }

  if (load_images)
    if (auto list = root->find("images"); list != root->end()) {
      loaded.images.reserve(list->size());
      for (std::size_t i = 0; i < list->size(); ++i) {
        const json& im = (*list)[i];
        std::span<const std::uint8_t> source;
        std::vector<std::uint8_t> file;
        if (auto view = im.find("bufferView"); view != im.end()) {
          const json& v = (*root)["bufferViews"][view->get<std::size_t>()];
          const auto& buffer = loaded.buffers[v["buffer"].get<std::size_t>()];
          const std::uint64_t offset = v.value("byteOffset", std::uint64_t{0}), length = v["byteLength"].get<std::uint64_t>();
          if (offset > buffer.size() || length > buffer.size() - offset)
            return std::unexpected(ImportError::gltf("image " + std::to_string(i) +
                                                     ": its buffer view runs past the end of its buffer"));
          source = std::span(buffer).subspan(offset, length);
        } else {
          auto got = load_gltf_uri(base_folder, im["uri"].get_ref<const std::string&>());
          if (!got) return std::unexpected(ImportError::gltf(std::move(got.error())));
          file = std::move(*got);
          source = file;
        }
        auto decoded = detail::decode_to_rgba8(source);
        if (!decoded) return std::unexpected(ImportError::gltf(std::move(decoded.error())));
        loaded.images.push_back(std::move(*decoded));
      }
    }

  auto document = build_document(std::move(*root), loaded.buffers);
  if (!document) return std::unexpected(std::move(document.error()));
  loaded.document = std::move(*document);
  return loaded;
}

ImportResult<LoadedGltf> gltf_load_document(const fs::path& path, bool load_images) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(ImportError::gltf(std::move(bytes.error())));
  return gltf_load_document_bytes(*bytes, path.parent_path(), load_images);
}

}  // namespace vexmora_assets
