#pragma once
// glTF and GLB models become static models with their textures; images are
// recognised by their leading bytes and decoded within limits.
//
// The glTF document model itself stays out of this header: code that walks
// the document includes gltf_document.hpp.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/memory_budget.hpp"
#include "vexmora_core/project_budget.hpp"

namespace tinygltf {
class Model;
}

namespace vexmora_assets {

// ---- errors ------------------------------------------------------------------

/// The one error of document loading and of both glTF imports.
struct ImportError {
  enum class Kind : std::uint8_t {
    Gltf,         ///< the glTF reader's error; `detail` is its message
    NoTriangles,  ///< no mesh with a vertex and an index
    Compressed,   ///< `detail` names the mesh-compression extension required
    TooLarge,     ///< refused before decoding: `detail` says what is over which limit
  };
  Kind kind = Kind::Gltf;
  std::string detail;

  static ImportError gltf(std::string message) { return {Kind::Gltf, std::move(message)}; }
  static ImportError no_triangles() { return {Kind::NoTriangles, {}}; }
  static ImportError compressed(std::string extension) { return {Kind::Compressed, std::move(extension)}; }
  static ImportError too_large(std::string message) { return {Kind::TooLarge, std::move(message)}; }

  /// The message callers show.
  std::string text() const;
  bool operator==(const ImportError&) const = default;
};

/// The model import worker's error is the same type (its no-geometry case is
/// `NoTriangles`).
using ModelImportError = ImportError;

template <class T>
using ImportResult = std::expected<T, ImportError>;

// ---- decoded images ------------------------------------------------------------

/// Pixel layouts a decoder can hand back; 16-bit channels are little-endian
/// unsigned, float channels little-endian 32-bit floats.
enum class PixelFormat : std::uint8_t {
  R8,
  R8G8,
  R8G8B8,
  R8G8B8A8,
  R16,
  R16G16,
  R16G16B16,
  R16G16B16A16,
  R32G32B32Float,
  R32G32B32A32Float,
};
std::size_t bytes_per_pixel(PixelFormat format);

/// An image in the layout its decoder produced, rows top to bottom.
struct DecodedImage {
  std::vector<std::uint8_t> pixels;
  PixelFormat format = PixelFormat::R8G8B8A8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// 8-bit RGBA pixels, rows top to bottom, tightly packed.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// ---- document loading ----------------------------------------------------------

struct DocumentDeleter {
  void operator()(tinygltf::Model* model) const;
};

/// One glTF buffer's bytes.
using BufferBytes = std::span<const std::uint8_t>;

/// A loaded glTF file. The document's own buffer entries carry no bytes:
/// `buffers` holds them, one per glTF buffer in document order, each at least
/// `byteLength` long and zero-padded to a multiple of 4. A GLB's binary chunk
/// is not copied: its buffer views the file's bytes, which `storage` keeps.
struct LoadedGltf {
  std::unique_ptr<tinygltf::Model, DocumentDeleter> document;
  std::vector<BufferBytes> buffers;
  /// One per glTF image when images were asked for, always 8-bit RGBA.
  std::vector<DecodedImage> images;
  /// Owns every byte `buffers` points into.
  std::shared_ptr<const void> storage;
  /// What the load passed over: one line per image that could not be read
  /// (its entry in `images` is empty and no texture uses it).
  std::vector<std::string> warnings;
  /// The share of the picture budget the decoded images hold (nothing held
  /// without a budget or images).
  std::shared_ptr<vexmora_core::BudgetHold> pictures;
};

/// The most vertices one accessor may hold: a mesh's vertex buffer of
/// 32-byte vertices within the renderer's largest buffer (256 MiB).
inline constexpr std::uint64_t kMaxModelVertices = 8388608;
/// The most indices one accessor may hold: an index buffer of 32-bit
/// indices within the same buffer size.
inline constexpr std::uint64_t kMaxModelIndices = 67108864;
/// What all of a model's accessors may decode to together.
inline constexpr std::uint64_t kMaxModelDecodedBytes = 512ull << 20;
/// What the meshes and clips of all the models a game holds may take
/// together, weighed like each model's own bound; a model's share stays
/// taken while it is loaded (its buffers on the GPU).
inline constexpr std::uint64_t kMaxGameModelBytes = vexmora_core::share_bytes(vexmora_core::BudgetShare::Geometry);
/// What one import may read: the model file, the parts of the files its
/// buffers name that its views read (each file once) and its image files.
inline constexpr std::uint64_t kMaxModelReadBytes = 512ull << 20;
/// What one import's decoded pictures may take together.
inline constexpr std::uint64_t kMaxModelPictureBytes = 512ull << 20;

/// "not enough memory — a picture of N MB would take the textures past the
/// M MB they may hold between them".
std::string picture_budget_refusal(std::uint64_t picture, std::uint64_t budget);

/// Reads, parses and validates a glTF or GLB file, gathers its buffers and,
/// with `load_images`, decodes its images (otherwise no image source is read).
/// Only regular files are read (a FIFO or a device is refused without
/// waiting); accessors that claim more than the limits above are refused
/// before anything is decoded; images with one source are decoded once.
/// The JSON is parsed once, its `extras` passed over, and refused when its
/// tree would take more than a bound in proportion to its text. A buffer no
/// view reads is left empty and its file unread; a file several buffers
/// name is read once, as far as the longest reaches; what the model reads
/// in all is weighed before it is read (`kMaxModelReadBytes`). Each picture
/// is weighed from its header before it is decoded, against
/// `kMaxModelPictureBytes` and, with `pictures`, the budget the game's
/// textures share; one past either is left out with a warning.
/// With `project_folder`, a buffer or image file outside it (an absolute
/// path, ".." past the model's folder, a link leading out) is refused with
/// the model's name.
ImportResult<LoadedGltf> gltf_load_document(const std::filesystem::path& path, bool load_images,
                                            const std::optional<std::filesystem::path>& project_folder = std::nullopt,
                                            std::shared_ptr<vexmora_core::MemoryBudget> pictures = nullptr);

/// The same for file bytes already in memory; external buffers and images are
/// read relative to `base_folder`.
ImportResult<LoadedGltf> gltf_load_document_bytes(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& base_folder, bool load_images);

/// The bytes a buffer or image URI names: a Base64 `data:` URI, or a file
/// relative to `base_folder` ("%20" read as a space). The error text is the
/// I/O error's own.
std::expected<std::vector<std::uint8_t>, std::string> load_gltf_uri(const std::optional<std::filesystem::path>& base_folder,
                                                                     std::string_view uri);

// ---- static import -------------------------------------------------------------

/// The renderer's mesh vertex: 32 bytes.
struct ModelVertex {
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  std::array<float, 2> uv{};
  bool operator==(const ModelVertex&) const = default;
};
static_assert(sizeof(ModelVertex) == 32);

struct ImportedTexture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// One material's geometry, every node transform applied.
struct ImportedMesh {
  std::optional<std::uint32_t> base_color_image;
  std::vector<ModelVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::optional<std::vector<std::array<std::uint8_t, 4>>> colors;
  std::string name;
  std::array<float, 3> base_color{1.0f, 1.0f, 1.0f};
};

struct ImportedModel {
  std::string name;
  std::vector<ImportedMesh> meshes;
  std::vector<ImportedTexture> textures;
  float extent = 0.000001f;
  std::array<float, 3> bounds_min{};
  std::array<float, 3> bounds_max{};
  std::vector<std::string> warnings;  ///< what the load passed over (see `LoadedGltf`)
  /// The share of the picture budget `textures` hold (see `LoadedGltf`).
  std::shared_ptr<vexmora_core::BudgetHold> pictures;
  /// The share of the game's model budget `meshes` hold (nothing held
  /// without a budget).
  std::shared_ptr<vexmora_core::BudgetHold> geometry;
};

/// A node walk visits at most this many nodes: a graph that reaches nodes
/// along many paths stops growing the model here.
inline constexpr std::size_t kMaxNodeVisits = 1u << 20;

/// Loads the file and imports its chosen scene as a static model.
ImportResult<ImportedModel> import_static_model(const std::filesystem::path& path, bool load_images);

/// The static import of an already loaded document; `path` gives the name.
/// With `geometry`, what its meshes take is weighed against that budget too
/// before they are made, and the result keeps its share.
ImportResult<ImportedModel> gltf_import_static(const std::filesystem::path& path, const tinygltf::Model& document,
                                               std::span<const BufferBytes> buffers,
                                               std::span<const DecodedImage> images,
                                               std::shared_ptr<vexmora_core::MemoryBudget> geometry = nullptr);

/// The model's name: the file stem, or "model" when there is none.
std::string model_name(const std::filesystem::path& path);

// ---- textures and normals ------------------------------------------------------

/// Every decoded image as 8-bit RGBA, same order; never fails.
std::vector<ImportedTexture> images_to_rgba8(std::span<const DecodedImage> images);
/// The same, taking the images: pixels already 8-bit RGBA are moved, not
/// copied.
std::vector<ImportedTexture> images_to_rgba8(std::vector<DecodedImage>&& images);

/// Area-weighted vertex normals of a triangle list; triangles naming a vertex
/// past the end are skipped.
std::vector<std::array<float, 3>> smooth_normals(std::span<const std::array<float, 3>> positions,
                                                 std::span<const std::uint32_t> indices);

// ---- images --------------------------------------------------------------------

/// Image formats recognised by their leading bytes.
enum class ImageFormat : std::uint8_t {
  Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld,
};
std::optional<ImageFormat> recognise_image_format(std::span<const std::uint8_t> bytes);

/// The pixels one decoded picture may hold (an 8192 x 4096 sky): a file of a
/// kilobyte can declare gigabytes of them, so every decoder reads the size
/// from the header first and refuses a larger one with "the picture is W×H
/// pixels, more than the 33554432 pixels a picture may hold".
inline constexpr std::uint64_t kPicturePixelLimit = 8192ull * 4096;

/// Run-time image bytes to RGBA: PNG, JPEG and WebP only, at most
/// min(largest_side, 4096) a side and 128 MiB decoded; every refusal is a
/// sentence.
std::expected<RgbaImage, std::string> sniff_image_format(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t largest_side);
/// The bytes of the RGBA picture `sniff_image_format` would make of these
/// bytes, read from their header alone; nothing when it would refuse them
/// before decoding any pixel.
std::optional<std::uint64_t> sniffed_picture_bytes(std::span<const std::uint8_t> bytes, std::uint32_t largest_side);

/// A project image file in the decoder's own layout; nothing on any failure.
std::optional<DecodedImage> decode_image_rgba(const std::filesystem::path& path);

/// The same, with the reason for a failure: "the file could not be read",
/// "not a PNG, JPEG or WebP image", a size over the decoders' limit, or the
/// decoder's own text for damaged data.
std::expected<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path);

/// The same for an image file's bytes already read.
std::expected<DecodedImage, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes);

/// The bytes of the RGBA picture these image bytes declare, read from their
/// header alone; nothing when they are no image the decoders know.
std::optional<std::uint64_t> image_picture_bytes(std::span<const std::uint8_t> bytes);

/// A project image file scaled to exactly width x height RGBA (nearest or
/// triangle filtering); nothing on any failure.
std::optional<RgbaImage> load_image_rgba(const std::filesystem::path& path, std::uint32_t width,
                                         std::uint32_t height, bool nearest);

/// Image bytes in memory to RGBA; nothing on any failure.
std::optional<RgbaImage> decode_image_from_memory(std::span<const std::uint8_t> bytes);

/// Any decoded layout as 8-bit RGBA.
RgbaImage to_rgba8(const DecodedImage& image);

}  // namespace vexmora_assets
