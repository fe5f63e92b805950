/*
 * Declares a small family of scene records, each tied to its RON form by a free function found
 * through its type, and builds scenes of any size from them. A Scene holds Nodes, and each Node
 * carries a Transform, one Matter alternative and perhaps a Material. The generated content
 * depends on the node count alone, so equal counts give equal scenes.
 */
#pragma once
// Scene-like sample records for the RON benchmark, the fuzz target and the
// scene's RON harness: every value kind of the document family appears in them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vx_ron/ron.hpp"

namespace vx_ron_testing::sample {
namespace ron = vx_ron;

enum class Shape { Sphere, Cube, Capsule };
// The names follow the enumerators' order, and reading a name yields its position in this list, so
// change both together.
constexpr auto ron_enum(ron::Tag<Shape>) { return ron::enumeration("Shape", "Sphere", "Cube", "Capsule"); }

struct Transform {
  std::array<double, 3> translation{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};
  std::array<float, 3> scale{1, 1, 1};
  // Compares every member, so a record holding a NaN is unequal even to its own copy.
  bool operator==(const Transform&) const = default;
};
// The first argument is the name used in the text and in messages, not the C++ name: an unknown
// key here is reported "in a transform". A key absent from the text leaves its member untouched,
// so the initialisers above act as the defaults.
constexpr auto ron_record(ron::Tag<Transform>) {
  using R = Transform;
  return ron::record<R>("TransformDoc", ron::field<&R::translation>("translation", ron::omit_default),
                        ron::field<&R::rotation>("rotation", ron::omit_default),
                        ron::field<&R::scale>("scale", ron::omit_default));
}

struct Primitive {
  Shape shape = Shape::Cube;
  std::array<float, 3> color{1, 1, 1};
  bool operator==(const Primitive&) const = default;
};
constexpr auto ron_record(ron::Tag<Primitive>) {
  // Text without `shape` is an error, although the member has an initialiser; a missing `color` is
  // not.
  return ron::record<Primitive>("Primitive", ron::field<&Primitive::shape>("shape", ron::required),
                                ron::field<&Primitive::color>("color"));
}
// `generate_scene` fills this by position, so the order of the members matters.
struct Camera {
  float fov_y = 60;
  bool active = false;
  std::optional<std::string> target;
  std::uint32_t cull_mask = 0xFFFFFFFF;
  bool operator==(const Camera&) const = default;
};
constexpr auto ron_record(ron::Tag<Camera>) {
  using R = Camera;
  return ron::record<R>("Camera", ron::field<&R::fov_y>("fov_y"), ron::field<&R::active>("active"),
                        ron::field<&R::target>("target"), ron::field<&R::cull_mask>("cull_mask"));
}
struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Mesh {
  std::string path;
  bool operator==(const Mesh&) const = default;
};
// Reader and writer must stay a pair: the record is a bare string with no field names, which the
// newtype form below puts in parentheses, as in `Mesh("models/rock_1.glb")`.
inline bool ron_read(ron::Reader& r, Mesh& m) { return r.read_string(m.path); }
inline void ron_write(ron::Writer& w, const Mesh& m) { w.write_string(m.path); }

// The inherited constructors let an alternative be assigned straight to a Matter, by way of a
// temporary.
struct Matter : std::variant<Primitive, Empty, Mesh, Camera> {
  using variant::variant;
};
// Listed in the order of the variant's alternatives. The `fields` forms hold the record's fields
// directly in the variant's parentheses, with no second record name.
constexpr auto ron_variant(ron::Tag<Matter>) {
  return ron::variant("MatterDoc", ron::fields("Primitive"), ron::unit("Empty"), ron::newtype("Mesh"),
                      ron::fields("Camera"));
}

struct Material {
  std::array<float, 3> color{1, 1, 1};
  std::optional<std::string> texture;
  float roughness = 0.5f;
  std::map<std::string, std::array<float, 4>> shader_params;
  bool operator==(const Material&) const = default;
};
constexpr auto ron_record(ron::Tag<Material>) {
  using R = Material;
  return ron::record<R>("MaterialDoc", ron::field<&R::color>("color"),
                        ron::field<&R::texture>("texture", ron::omit_default),
                        ron::field<&R::roughness>("roughness", ron::omit_default),
                        ron::field<&R::shader_params>("shader_params", ron::omit_default));
}

struct Node {
  std::string name;
  std::optional<std::uint32_t> parent;
  Transform transform;
  // Set explicitly, because a default-constructed variant would hold its first alternative, a
  // Primitive.
  Matter matter{Empty{}};
  std::optional<Material> material;
  std::vector<std::string> tags;
  std::int32_t layer = 0;
  bool visible = true;
  // Unlike the map in Material, this keeps insertion order and allows repeated names.
  std::vector<std::pair<std::string, float>> props;
  bool operator==(const Node&) const = default;
};
// Keep the fields in the order they are written: the reader tries four fields from the expected
// one before looking a key up. When `material` is left out after `matter`, `tags` is still found
// that way.
constexpr auto ron_record(ron::Tag<Node>) {
  using R = Node;
  return ron::record<R>("NodeDoc", ron::field<&R::name>("name", ron::required), ron::field<&R::parent>("parent"),
                        ron::field<&R::transform>("transform"), ron::field<&R::matter>("matter"),
                        ron::field<&R::material>("material", ron::omit_default), ron::field<&R::tags>("tags"),
                        ron::field<&R::layer>("layer", ron::omit_default),
                        ron::field<&R::visible>("visible", ron::omit_default),
                        ron::field<&R::props>("props", ron::omit_default));
}

struct Lighting {
  std::array<float, 3> sun_dir{0.3f, -1, 0.2f};
  std::array<float, 3> sun_color{1, 1, 1};
  float ambient = 0.2f;
  bool shadows = true;
  bool operator==(const Lighting&) const = default;
};
constexpr auto ron_record(ron::Tag<Lighting>) {
  using R = Lighting;
  return ron::record<R>("LightDoc", ron::field<&R::sun_dir>("sun_dir"), ron::field<&R::sun_color>("sun_color"),
                        ron::field<&R::ambient>("ambient"), ron::field<&R::shadows>("shadows"));
}

struct Scene {
  std::string name;
  Lighting lighting;
  std::vector<Node> nodes;
  bool operator==(const Scene&) const = default;
};
constexpr auto ron_record(ron::Tag<Scene>) {
  return ron::record<Scene>("SceneDoc", ron::field<&Scene::name>("name"), ron::field<&Scene::lighting>("lighting"),
                            ron::field<&Scene::nodes>("nodes"));
}

/// A scene of `count` varied nodes, for benchmarks.
inline Scene generate_scene(std::size_t count) {
  Scene s;
  s.name = "Generated";
  s.nodes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Node n;
    n.name = "node_" + std::to_string(i);
    // Builds a tree with four children per node: nodes 1 to 4 get parent 0, nodes 5 to 8 parent 1.
    // A parent thus precedes its children, and node 0 stays the root, where `i - 1` would wrap.
    if (i > 0) n.parent = static_cast<std::uint32_t>((i - 1) / 4);
    // The `i + 1` avoids dividing by zero at the first node; the quotients also give long
    // fractions, such as 1000 / 3 at node 2.
    n.transform.translation = {static_cast<double>(i) * 0.25, -1.5 + static_cast<double>(i % 7), 1e3 / static_cast<double>(i + 1)};
    n.transform.rotation = {0.0f, 0.38268343f, 0.0f, 0.9238795f};
    n.transform.scale = {1.0f, 1.0f + static_cast<float>(i % 3) * 0.5f, 1.0f};
    switch (i % 4) {
      // Here `i` is a multiple of 4, yet `i % 3` still reaches all shapes: nodes 0, 4 and 8 give
      // 0, 1 and 2. A new enumerator needs a new divisor to appear.
      case 0: n.matter = Primitive{static_cast<Shape>(i % 3), {0.8f, 0.2f, static_cast<float>(i % 10) / 10.0f}}; break;
      case 1: n.matter = Mesh{"models/rock_" + std::to_string(i % 13) + ".glb"}; break;
      // Only node 2 gets an active camera, so a scene has at most one.
      case 2: n.matter = Camera{75.0f, i == 2, std::nullopt, 0xFF}; break;
      default: n.matter = Empty{}; break;
    }
    // As 3 and 4 share no factor, each kind of matter occurs both with and without a material
    // within 12 nodes.
    if (i % 3 == 0) {
      Material m;
      m.color = {0.5f, 0.25f, 0.125f};
      m.texture = "textures/t" + std::to_string(i % 17) + ".png";
      m.roughness = 0.75f;
      m.shader_params["tint"] = {1, 0.5f, 0.25f, 1};
      n.material = m;
    }
    n.tags = {"static", "lod" + std::to_string(i % 3)};
    // Every fifth node keeps the default layer 0, so both default and other values occur.
    n.layer = static_cast<std::int32_t>(i % 5);
    n.props = {{"health", 100.0f}, {"speed", 3.5f + static_cast<float>(i % 4)}};
    s.nodes.push_back(std::move(n));
  }
  return s;
}

}  // namespace vx_ron_testing::sample
