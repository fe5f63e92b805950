/*
 * Turns glTF accessors into typed vectors, and derives a primitive's vertex streams, its expected
 * output size and its material's look. The typed readers pass a conversion to one shared template,
 * which locates the bytes, steps over strides and applies sparse values. A conversion has no
 * return value, so a reader keeps an `ok` flag that the conversion clears on a component type it
 * does not take; the whole vector is then discarded. The primitive reader decides which missing
 * streams are fatal and which are replaced or left out.
 */
#include "gltf_accessor.hpp"

#include "vexmora_assets/gltf_import.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vexmora_assets::detail {
namespace {

std::size_t component_size(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

/// `count` elements of `element` bytes each, `stride` apart, starting at
/// `offset` into the view's range of its buffer; nothing when they do not fit.
std::optional<std::span<const std::uint8_t>> view_range(const AccessorSource& src, int view_index, std::uint64_t offset,
                                                        std::uint64_t count, std::uint64_t element, std::uint64_t stride) {
  const auto& views = src.document.bufferViews;
  if (view_index < 0 || std::size_t(view_index) >= views.size()) return std::nullopt;
  const tinygltf::BufferView& view = views[std::size_t(view_index)];
  if (view.buffer < 0 || std::size_t(view.buffer) >= src.buffers.size()) return std::nullopt;
  const auto& buffer = src.buffers[std::size_t(view.buffer)];
  if (buffer.empty()) return std::nullopt;
  // The offset is tested first so that the subtraction cannot wrap. In a 100-byte buffer with
  // offset 90, a length of 10 passes and 11 fails.
  if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) return std::nullopt;
  const auto range = std::span(buffer).subspan(view.byteOffset, view.byteLength);
  // With no elements `offset` goes unchecked, and returning here keeps `count - 1` from wrapping.
  if (count == 0) return range.subspan(0, 0);
  // The last element needs only its own bytes, not a full stride: 3 elements of 12 bytes, 16
  // apart, from offset 4 end at 4 + 32 + 12 = 48. In 64 bits a huge count or offset could wrap to
  // a small end and pass the test below.
  unsigned __int128 end = (unsigned __int128)offset + (unsigned __int128)stride * (count - 1) + element;
  if (end > range.size()) return std::nullopt;
  return range.subspan(offset, std::size_t(end - offset));
}

/// Reads every element of an accessor of `comps` components (SCALAR..MAT4)
/// through `convert(componentType, bytes, comps, E&)`, sparse values applied.
/// Elements stored tightly packed as components of type `Native`, exactly as
/// `E` lays them out, are copied in one go.
template <class E, int Native, class Convert>
std::optional<std::vector<E>> read_accessor(const AccessorSource& src, int index, std::size_t comps, Convert convert) {
  const auto& accessors = src.document.accessors;
  if (index < 0 || std::size_t(index) >= accessors.size()) return std::nullopt;
  const tinygltf::Accessor& a = accessors[std::size_t(index)];
  const int type_comps = a.type == TINYGLTF_TYPE_SCALAR ? 1 : a.type == TINYGLTF_TYPE_VEC2 ? 2 : a.type == TINYGLTF_TYPE_VEC3 ? 3 : a.type == TINYGLTF_TYPE_VEC4 ? 4 : a.type == TINYGLTF_TYPE_MAT4 ? 16 : 0;
  if (type_comps == 0 || std::size_t(type_comps) != comps) return std::nullopt;
  const std::size_t cs = component_size(a.componentType);
  if (cs == 0) return std::nullopt;
  const std::size_t element = cs * comps;
  // Without a buffer view every element is zero (then the sparse values,
  // when there are any, replace some).
  const bool sparse = a.sparse.isSparse;

  // Stored elements, sparse values and implied zeros all convert through here, so they come out
  // alike; only the bulk copy below goes round it. `out` starts zeroed for components the
  // conversion leaves alone.
  auto read_one = [&](const std::uint8_t* p) {
    E out{};
    convert(a.componentType, p, comps, out);
    return out;
  };

  // Sized once, never grown.
  std::vector<E> out;
  if (a.bufferView >= 0) {
    const auto& view = src.document.bufferViews[std::size_t(a.bufferView)];
    const std::size_t stride = view.byteStride ? view.byteStride : element;
    const auto bytes = view_range(src, a.bufferView, a.byteOffset, a.count, element, stride);
    if (!bytes) return std::nullopt;
    static_assert(std::is_trivially_copyable_v<E>);
    // The size test matters as well as the type: an unsigned-byte VEC3 colour has 3-byte elements
    // but a 4-byte `E`, so it goes element by element and gets its alpha from the conversion,
    // which the bulk copy never calls.
    if (a.componentType == Native && stride == element && element == sizeof(E)) {
      out.resize(a.count);
      if (a.count != 0) std::memcpy(out.data(), bytes->data(), a.count * element);
    } else {
      out.reserve(a.count);
      const std::uint8_t* p = bytes->data();
      for (std::size_t i = 0; i < a.count; ++i, p += stride) out.push_back(read_one(p));
    }
  } else {
    // Zero bytes are converted rather than `E` being zeroed, because the two can differ: a VEC3
    // colour becomes 0, 0, 0 with alpha 255. The conversion can also refuse the component type
    // this way.
    const std::vector<std::uint8_t> zeros(element, 0);
    out.assign(a.count, read_one(zeros.data()));
  }
  if (sparse) {
    if (a.sparse.count < 0) return std::nullopt;
    const std::size_t n = std::size_t(a.sparse.count);
    const std::size_t ics = component_size(a.sparse.indices.componentType);
    const int ict = a.sparse.indices.componentType;
    // The type is tested because the size alone would not do: signed bytes, shorts and floats have
    // the same sizes as the index types.
    if (ict != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && ict != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        ict != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      return std::nullopt;
    if (a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0) return std::nullopt;
    const auto idx = view_range(src, a.sparse.indices.bufferView, std::uint64_t(a.sparse.indices.byteOffset), n, ics, ics);
    const auto val = view_range(src, a.sparse.values.bufferView, std::uint64_t(a.sparse.values.byteOffset), n, element, element);
    if (!idx || !val) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t* p = idx->data() + k * ics;
      std::uint32_t target = 0;
      if (ics == 1) target = p[0];
      else if (ics == 2) { std::uint16_t v; std::memcpy(&v, p, 2); target = v; }
      else std::memcpy(&target, p, 4);
      // A sparse block replaces existing elements and never lengthens the vector. When a target
      // occurs twice, the later value stays.
      if (target >= out.size()) return std::nullopt;
      out[target] = read_one(val->data() + k * element);
    }
  }
  return out;
}

template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The negated comparison sends NaN to 0 together with the negatives, before it can reach the cast.
// Values in between are truncated: 0.5 becomes 127.5 and then 127.
std::uint8_t color_byte(float x) {
  const float v = x * 255.0f;
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}
}  // namespace

namespace {
/// Whether the accessor's integers are normalised; false for an index out of range.
bool normalized_accessor(const AccessorSource& src, int accessor) {
  return accessor >= 0 && std::size_t(accessor) < src.document.accessors.size() &&
         src.document.accessors[std::size_t(accessor)].normalized;
}

/// Whether the document stores attributes as integers beyond the core
/// types (mesh quantization): then an integer accessor that is not
/// normalised holds plain values.
bool quantized_document(const tinygltf::Model& document) {
  return std::find(document.extensionsUsed.begin(), document.extensionsUsed.end(), "KHR_mesh_quantization") !=
             document.extensionsUsed.end() ||
         std::find(document.extensionsRequired.begin(), document.extensionsRequired.end(), "KHR_mesh_quantization") !=
             document.extensionsRequired.end();
}

/// One integer component as a float: normalised as glTF defines it
/// (signed values clamped at -1), or its plain value.
bool integer_component(int type, const std::uint8_t* p, std::size_t c, bool normalized, float& out) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const float v = static_cast<std::int8_t>(p[c]);
      // There is one more negative value than positive ones: -128 / 127 is about -1.008, which the
      // clamp brings back to -1. The same goes for -32768 below.
      out = normalized ? std::max(v / 127.0f, -1.0f) : v;
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out = normalized ? p[c] / 255.0f : float(p[c]); return true;
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      const float v = load<std::int16_t>(p + 2 * c);
      out = normalized ? std::max(v / 32767.0f, -1.0f) : v;
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      const float v = load<std::uint16_t>(p + 2 * c);
      out = normalized ? v / 65535.0f : v;
      return true;
    }
    default: return false;
  }
}
}  // namespace

// Takes floats as they are and 8- or 16-bit integers through `integer_component`, scaled only if
// the accessor is marked normalised: a signed byte 127 gives 1.0 with the mark and 127.0 without.
// Unlike `read_uv`, it does not ask whether the document declares quantization.
std::optional<std::vector<std::array<float, 3>>> read_vec3(const AccessorSource& src, int accessor) {
  bool ok = true;
  const bool normalized = normalized_accessor(src, accessor);
  auto out = read_accessor<std::array<float, 3>, TINYGLTF_COMPONENT_TYPE_FLOAT>(src, accessor, 3, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    if (type == TINYGLTF_COMPONENT_TYPE_FLOAT) {
      std::memcpy(o.data(), p, 12);
      return;
    }
    // Quantized positions and normals.
    for (std::size_t c = 0; c < 3; ++c)
      if (!integer_component(type, p, c, normalized, o[c])) ok = false;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::array<float, 2>>> read_uv(const AccessorSource& src, int accessor) {
  bool ok = true;
  // Core glTF stores texture coordinates as floats or normalised unsigned
  // integers; a quantized document may also store signed or plain integers.
  const bool quantized = quantized_document(src.document);
  const bool normalized = normalized_accessor(src, accessor);
  auto out = read_accessor<std::array<float, 2>, TINYGLTF_COMPONENT_TYPE_FLOAT>(src, accessor, 2, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    switch (type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(o.data(), p, 8); break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      case TINYGLTF_COMPONENT_TYPE_BYTE:
      case TINYGLTF_COMPONENT_TYPE_SHORT: {
        const bool signed_type = type == TINYGLTF_COMPONENT_TYPE_BYTE || type == TINYGLTF_COMPONENT_TYPE_SHORT;
        if (signed_type && !quantized) {
          ok = false;
          break;
        }
        // Without the quantization extension, integers count as normalised even if the accessor
        // does not say so: byte 255 gives 1.0. With it the flag decides, and an unflagged 255
        // stays 255.0.
        const bool as_normalized = normalized || !quantized;
        for (std::size_t c = 0; c < 2; ++c) integer_component(type, p, c, as_normalized, o[c]);
        break;
      }
      default: ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::array<std::uint8_t, 4>>> read_color(const AccessorSource& src, int accessor) {
  // The type is looked up here, ahead of `read_accessor`, because colours may have three or four
  // components and the template wants the number in advance.
  if (accessor < 0 || std::size_t(accessor) >= src.document.accessors.size()) return std::nullopt;
  const int type = src.document.accessors[std::size_t(accessor)].type;
  const std::size_t comps = type == TINYGLTF_TYPE_VEC3 ? 3 : type == TINYGLTF_TYPE_VEC4 ? 4 : 0;
  if (comps == 0) return std::nullopt;
  bool ok = true;
  auto out = read_accessor<std::array<std::uint8_t, 4>, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE>(src, accessor, comps, [&](int ct, const std::uint8_t* p, std::size_t n, auto& o) {
    // Set before the loop, so that a stored fourth component overwrites it and VEC3 colours stay
    // opaque.
    o[3] = 255;
    for (std::size_t c = 0; c < n; ++c) {
      switch (ct) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: o[c] = p[c]; break;
        // Keeps the high byte: 65535 becomes 255, 32768 becomes 128, and values under 256 become
        // 0.
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: o[c] = static_cast<std::uint8_t>(load<std::uint16_t>(p + 2 * c) >> 8); break;
        case TINYGLTF_COMPONENT_TYPE_FLOAT: o[c] = color_byte(load<float>(p + 4 * c)); break;
        default: ok = false;
      }
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint32_t>> read_indices(const AccessorSource& src, int accessor) {
  bool ok = true;
  auto out = read_accessor<std::uint32_t, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT>(src, accessor, 1, [&](int ct, const std::uint8_t* p, std::size_t, auto& o) {
    switch (ct) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: o = p[0]; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: o = load<std::uint16_t>(p); break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: o = load<std::uint32_t>(p); break;
      default: ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::array<float, 16>>> read_mat4(const AccessorSource& src, int accessor) {
  bool ok = true;
  auto out = read_accessor<std::array<float, 16>, TINYGLTF_COMPONENT_TYPE_FLOAT>(src, accessor, 16, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    if (type != TINYGLTF_COMPONENT_TYPE_FLOAT) {
      ok = false;
      return;
    }
    std::memcpy(o.data(), p, 64);
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::array<std::uint16_t, 4>>> read_joints(const AccessorSource& src, int accessor) {
  bool ok = true;
  auto out = read_accessor<std::array<std::uint16_t, 4>, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT>(src, accessor, 4, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) o[c] = p[c];
      else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) o[c] = load<std::uint16_t>(p + 2 * c);
      else ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

// Integer weights are scaled to 0..1 whether or not the accessor is marked normalised. The four
// weights of a vertex are not brought to a sum of one here.
std::optional<std::vector<std::array<float, 4>>> read_weights(const AccessorSource& src, int accessor) {
  bool ok = true;
  auto out = read_accessor<std::array<float, 4>, TINYGLTF_COMPONENT_TYPE_FLOAT>(src, accessor, 4, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (type == TINYGLTF_COMPONENT_TYPE_FLOAT) o[c] = load<float>(p + 4 * c);
      else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) o[c] = p[c] * (1.0f / 255.0f);
      else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) o[c] = load<std::uint16_t>(p + 2 * c) * (1.0f / 65535.0f);
      else ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<float>> read_floats(const AccessorSource& src, int accessor) {
  bool ok = true;
  auto out = read_accessor<float, TINYGLTF_COMPONENT_TYPE_FLOAT>(src, accessor, 1, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    if (type == TINYGLTF_COMPONENT_TYPE_FLOAT) o = load<float>(p);
    else ok = false;
  });
  if (!ok) return std::nullopt;
  return out;
}

namespace {
// Serves both key readers below. Unlike `read_vec3`, it ignores the accessor's normalised flag and
// scales every integer it accepts, so a short 32767 reads as 1.0.
template <std::size_t N>
std::optional<std::vector<std::array<float, N>>> read_normalised(const AccessorSource& src, int accessor) {
  bool ok = true;
  auto out = read_accessor<std::array<float, N>, TINYGLTF_COMPONENT_TYPE_FLOAT>(src, accessor, N, [&](int type, const std::uint8_t* p, std::size_t, auto& o) {
    for (std::size_t c = 0; c < N; ++c) {
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: o[c] = load<float>(p + 4 * c); break;
        case TINYGLTF_COMPONENT_TYPE_BYTE: o[c] = std::max(static_cast<std::int8_t>(p[c]) / 127.0f, -1.0f); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: o[c] = p[c] / 255.0f; break;
        case TINYGLTF_COMPONENT_TYPE_SHORT: o[c] = std::max(load<std::int16_t>(p + 2 * c) / 32767.0f, -1.0f); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: o[c] = load<std::uint16_t>(p + 2 * c) / 65535.0f; break;
        default: ok = false;
      }
    }
  });
  if (!ok) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::vector<std::array<float, 3>>> read_key_vec3(const AccessorSource& src, int accessor) {
  return read_normalised<3>(src, accessor);
}
std::optional<std::vector<std::array<float, 4>>> read_key_vec4(const AccessorSource& src, int accessor) {
  return read_normalised<4>(src, accessor);
}

// Gathers one primitive's streams. Only a mode other than triangles, or positions that are
// missing, unreadable or empty, make it return nothing. The position count is what normals and
// texture coordinates are measured against.
std::optional<PrimitiveStreams> read_primitive_streams(const AccessorSource& src, const tinygltf::Primitive& prim) {
  // A mode of -1 is taken as triangles, the glTF default.
  if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) return std::nullopt;
  auto attribute = [&](const char* name) {
    auto it = prim.attributes.find(name);
    // The readers refuse -1 as an index, so an absent attribute and an unreadable one both come
    // back as nullopt.
    return it == prim.attributes.end() ? -1 : it->second;
  };
  auto positions = read_vec3(src, attribute("POSITION"));
  if (!positions || positions->empty()) return std::nullopt;
  PrimitiveStreams out;
  out.positions = std::move(*positions);
  const std::size_t count = out.positions.size();
  // An index accessor that cannot be read is treated like a missing one: the vertices are then
  // used in order, 0, 1, 2 and so on.
  if (auto read = prim.indices >= 0 ? read_indices(src, prim.indices) : std::nullopt) {
    out.indices = std::move(*read);
  } else {
    out.indices.resize(count);
    for (std::size_t i = 0; i < count; ++i) out.indices[i] = std::uint32_t(i);
  }
  auto normals = read_vec3(src, attribute("NORMAL"));
  // Must come after the indices, which `smooth_normals` takes along with the positions. Stored
  // normals are kept only if there is at least one per vertex; otherwise the whole stream is
  // computed.
  out.normals = normals && normals->size() >= count ? std::move(*normals) : smooth_normals(out.positions, out.indices);
  out.uvs = read_uv(src, attribute("TEXCOORD_0"));
  // A short stream is dropped whole, so that indexing it by vertex cannot run past its end.
  if (out.uvs && out.uvs->size() < count) out.uvs.reset();
  out.colors = read_color(src, attribute("COLOR_0"));
  return out;
}

// Words the error for the limit that was hit, the budget shared between models or the one per
// model. `shared_` is dereferenced only on the first path, so it must be set whenever
// `shared_full_` is. Shifting by 20 turns bytes into whole MiB: 268435456 gives 256.
std::string OutputBudget::refusal(const std::string& at) const {
  if (shared_full_)
    return "not enough memory \u2014 the model's meshes and clips, made once for every node and primitive that uses "
           "them, would take the models past the " +
           std::to_string(shared_->budget()->limit() >> 20) + " MiB they may hold between them (at " + at + ")";
  return "the model's meshes and clips, made once for every node and primitive that uses them, would take more than " +
         std::to_string(kMaxModelDecodedBytes >> 20) + " MiB (at " + at + "); the most a model may hold is " +
         std::to_string(kMaxModelDecodedBytes >> 20) + " MiB";
}

// Answers 0 for an index out of range, -1 included, so an absent attribute needs no test of its
// own.
std::uint64_t accessor_count(const tinygltf::Model& document, int accessor) {
  if (accessor < 0 || std::size_t(accessor) >= document.accessors.size()) return 0;
  return document.accessors[std::size_t(accessor)].count;
}

// Works out from accessor counts alone what a primitive's geometry will occupy, without reading
// any of it. The conditions must stay in step with `read_primitive_streams`: the same modes count,
// no positions means no output, and unindexed geometry gets one index per vertex.
std::uint64_t primitive_output_bytes(const tinygltf::Model& document, const tinygltf::Primitive& prim, bool skinned) {
  if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) return 0;
  auto attribute = [&](const char* name) {
    auto it = prim.attributes.find(name);
    return it == prim.attributes.end() ? -1 : it->second;
  };
  // The counts are each bounded by the loader, so these sums cannot wrap.
  const std::uint64_t vertices = accessor_count(document, attribute("POSITION"));
  if (vertices == 0) return 0;
  const std::uint64_t indices = prim.indices >= 0 ? accessor_count(document, prim.indices) : vertices;
  const std::uint64_t colors = attribute("COLOR_0") >= 0 ? vertices : 0;
  // The 24 bytes are a vertex's skin data: four 16-bit joints (8) and four float weights (16).
  // Indices take 4 bytes and colours 4, whatever their stored type, so 100 coloured vertices with
  // 300 indices add 1200 + 400 bytes to the vertex records.
  return vertices * (sizeof(ModelVertex) + (skinned ? 24 : 0)) + indices * 4 + colors * 4;
}

MaterialLook material_look(const tinygltf::Model& document, int material) {
  MaterialLook look;
  if (material < 0 || std::size_t(material) >= document.materials.size()) {
    // Unnamed materials are numbered from 1, so index 0 becomes "Material 1" and this name is left
    // for an index that matches no material.
    look.name = "Material 0";
    return look;
  }
  const tinygltf::Material& mat = document.materials[std::size_t(material)];
  look.name = mat.name.empty() ? "Material " + std::to_string(material + 1) : mat.name;
  const auto& f = mat.pbrMetallicRoughness.baseColorFactor;
  // Only RGB is taken and the factor's alpha is dropped. With fewer than three values the default
  // colour stays.
  if (f.size() >= 3) look.base_color = {float(f[0]), float(f[1]), float(f[2])};
  const int tex = mat.pbrMetallicRoughness.baseColorTexture.index;
  // Follows the texture to its source, because `base_color_image` holds an image index and not a
  // texture index. If either link is missing, it is not assigned.
  if (tex >= 0 && std::size_t(tex) < document.textures.size() && document.textures[std::size_t(tex)].source >= 0)
    look.base_color_image = std::uint32_t(document.textures[std::size_t(tex)].source);
  return look;
}

}  // namespace vexmora_assets::detail
