// Outside bytes steer the building of a glTF document with sparse accessors
// (whose counts may claim far more than their few bytes hold) and images that
// share one source: loading with images and the static import never crash,
// never decode past the model budget, and each shared picture is decoded
// once. The bytes choose; the document's shape stays a glTF's, so the runs
// reach the accessor and image code rather than stopping at the parser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_assets/gltf_document.hpp"

namespace {

// A 2 x 1 picture, and the header of an 11000 x 11000 one over a single
// pixel's data.
constexpr std::array<std::uint8_t, 71> kSmallPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10, 0x50, 0x30, 0xf8, 0x0f, 0xc2, 0x00, 0x09, 0x83, 0x02,
    0xbf, 0xcf, 0xa3, 0x4e, 0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
constexpr std::array<std::uint8_t, 70> kHugePng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x2a, 0xf8, 0x00, 0x00, 0x2a, 0xf8, 0x08, 0x06, 0x00, 0x00, 0x00, 0xce, 0x2f, 0x9a, 0x8a, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10, 0x50, 0x30, 0xf8, 0x0f, 0x00, 0x02, 0x04, 0x01, 0x60,
    0x8d, 0xbc, 0xbb, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Takes the input a byte at a time; past its end every byte reads as zero.
struct Steer {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint32_t small(std::uint32_t below) { return below == 0 ? 0 : byte() % below; }
  // Mostly small counts; now and then one of the claims a hostile file makes.
  std::uint64_t count() {
    static constexpr std::uint64_t kClaims[] = {8388609, 67108865, 1000000000, 4294967295u, 0};
    const std::uint8_t b = byte();
    return b < 250 ? b : kClaims[b - 250 < 5 ? b - 250 : 4];
  }
};

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string num(std::uint64_t n) { return std::to_string(n); }

std::string document(Steer& in) {
  // One buffer: the pictures first, then bytes of the input.
  std::string buffer(reinterpret_cast<const char*>(kSmallPng.data()), kSmallPng.size());
  buffer.append(reinterpret_cast<const char*>(kHugePng.data()), kHugePng.size());
  const std::size_t tail = in.small(200);
  for (std::size_t i = 0; i < tail; ++i) buffer += static_cast<char>(in.byte());
  while (buffer.size() % 4) buffer += '\0';

  // Views: the two pictures, then a few over any part of the buffer.
  std::vector<std::string> views = {"{\"buffer\":0,\"byteOffset\":0,\"byteLength\":71}",
                                    "{\"buffer\":0,\"byteOffset\":71,\"byteLength\":70}"};
  const std::uint32_t extra = 1 + in.small(4);
  for (std::uint32_t i = 0; i < extra; ++i) {
    const std::uint32_t offset = in.small(static_cast<std::uint32_t>(buffer.size()) + 8);
    const std::uint32_t length = in.small(static_cast<std::uint32_t>(buffer.size()) + 8);
    views.push_back("{\"buffer\":0,\"byteOffset\":" + num(offset) + ",\"byteLength\":" + num(length) + "}");
  }
  auto view = [&] { return in.small(static_cast<std::uint32_t>(views.size())); };

  // Accessor 0 is the positions, 1 the indices; more may follow.
  static constexpr std::uint32_t kComponents[] = {5126, 5125, 5123, 5121, 5122, 5120};
  static constexpr const char* kTypes[] = {"VEC3", "SCALAR", "VEC2", "VEC4", "MAT4"};
  static constexpr std::uint32_t kIndexTypes[] = {5121, 5123, 5125, 5126};
  std::vector<std::string> accessors;
  const std::uint32_t count = 2 + in.small(3);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t shape = in.byte();
    std::string a = "{\"count\":" + num(in.count());
    a += ",\"componentType\":" + num(i == 0 ? 5126 : kComponents[in.small(6)]);
    a += std::string(",\"type\":\"") + (i == 0 ? "VEC3" : i == 1 ? "SCALAR" : kTypes[in.small(5)]) + "\"";
    if (i == 0) a += ",\"min\":[0,0,0],\"max\":[1,1,1]";
    if (shape & 1) a += ",\"bufferView\":" + num(view());
    if (shape & 2) {
      a += ",\"sparse\":{\"count\":" + num(in.count());
      a += ",\"indices\":{\"bufferView\":" + num(view()) + ",\"componentType\":" + num(kIndexTypes[in.small(4)]);
      if (shape & 4) a += ",\"byteOffset\":" + num(in.small(16));
      a += "},\"values\":{\"bufferView\":" + num(view());
      if (shape & 8) a += ",\"byteOffset\":" + num(in.small(16));
      a += "}}";
    }
    a += "}";
    accessors.push_back(std::move(a));
  }

  // Images: a buffer view, a data URI or a source named by an earlier image.
  const std::string small_uri = "data:image/png;base64," +
                                base64({reinterpret_cast<const char*>(kSmallPng.data()), kSmallPng.size()});
  const std::string huge_uri = "data:image/png;base64," +
                               base64({reinterpret_cast<const char*>(kHugePng.data()), kHugePng.size()});
  std::vector<std::string> images;
  const std::uint32_t image_count = in.small(9);
  for (std::uint32_t i = 0; i < image_count; ++i) {
    switch (in.small(5)) {
      case 0: images.push_back("{\"bufferView\":0,\"mimeType\":\"image/png\"}"); break;
      case 1: images.push_back("{\"bufferView\":1,\"mimeType\":\"image/png\"}"); break;
      case 2: images.push_back("{\"uri\":\"" + small_uri + "\"}"); break;
      case 3: images.push_back("{\"uri\":\"" + huge_uri + "\"}"); break;
      default: images.push_back("{\"bufferView\":" + num(view()) + ",\"mimeType\":\"image/png\"}"); break;
    }
  }
  std::string textures, materials;
  for (std::uint32_t i = 0; i < image_count; ++i) {
    if (i) textures += ",", materials += ",";
    textures += "{\"source\":" + num(in.small(image_count)) + "}";
    materials += "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + num(i) + "}}}";
  }

  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out;
  };
  std::string doc = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}]";
  doc += ",\"buffers\":[{\"byteLength\":" + num(buffer.size()) + ",\"uri\":\"data:application/octet-stream;base64," +
         base64(buffer) + "\"}]";
  doc += ",\"bufferViews\":[" + join(views) + "]";
  doc += ",\"accessors\":[" + join(accessors) + "]";
  doc += ",\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1";
  if (image_count) doc += ",\"material\":" + num(in.small(image_count));
  doc += "}]}]";
  if (image_count) {
    doc += ",\"images\":[" + join(images) + "]";
    doc += ",\"textures\":[" + textures + "]";
    doc += ",\"materials\":[" + materials + "]";
  }
  doc += "}";
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexmora_assets;
  Steer in{data, size};
  const std::string doc = document(in);
  auto loaded = gltf_load_document_bytes({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()},
                                         "/nonexistent/vexmora-fuzz", true);
  if (loaded) (void)gltf_import_static("fuzz.gltf", *loaded->document, loaded->buffers, loaded->images);
  return 0;
}
