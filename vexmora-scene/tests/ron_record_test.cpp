/*
 * Describes a few small C++ types to the RON reader and writer and checks that values survive a
 * round trip. Each type has a constexpr `ron_record`, `ron_enum` or `ron_variant` function taking
 * `ron::Tag<T>`, kept in the type's own namespace so that argument-dependent lookup can find it.
 * Both tests read a text, write the value out, read that output again and compare the two values.
 * The written text is only printed, so its layout may change without failing a test.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "vexmora_scene/ron/ron.hpp"

namespace rt {
namespace ron = vexmora_scene::ron;

enum class Shade { Classic, Physical };
// The name in the text is `ShadingDoc`, not the C++ name, and the variant names follow the order
// of the enumerators.
constexpr auto ron_enum(ron::Tag<Shade>) { return ron::enumeration("ShadingDoc", "Classic", "Physical"); }

struct Retro {
  float jitter = 0.0f;
  bool exempt = false;
  bool operator==(const Retro&) const = default;
};
// A field the writer leaves out must read back as the same value, or the round trip would lose
// data. The member initialisers are therefore part of the format.
constexpr auto ron_record(ron::Tag<Retro>) {
  return ron::record<Retro>("RetroDoc", ron::field<&Retro::jitter>("jitter", ron::omit_default),
                            ron::field<&Retro::exempt>("exempt", ron::omit_default));
}

struct Mat {
  std::array<float, 3> color{1, 1, 1};
  std::optional<std::string> texture;
  float shininess = 16.0f;
  std::uint32_t cell = 0;
  Shade shading = Shade::Classic;
  Retro retro;
  // The map sorts its keys, so `"b"` before `"a"` in the input makes no difference to the
  // comparison.
  std::map<std::string, std::array<float, 4>> params;
  bool operator==(const Mat&) const = default;
};
constexpr auto ron_record(ron::Tag<Mat>) {
  using R = Mat;
  // Keys need not match members: `params` is stored as `shader_params`.
  return ron::record<R>("MaterialDoc", ron::field<&R::color>("color"), ron::field<&R::texture>("texture"),
                        ron::field<&R::shininess>("shininess"), ron::field<&R::cell>("cell", ron::omit_default),
                        ron::field<&R::shading>("shading", ron::omit_default),
                        ron::field<&R::retro>("retro", ron::omit_default),
                        ron::field<&R::params>("shader_params", ron::omit_default));
}
}  // namespace rt

TEST(RonRecord, Smoke) {
  namespace ron = vexmora_scene::ron;
  auto m = ron::from_str<rt::Mat>("MaterialDoc(color: (1, 0.5, 0), texture: Some(\"a.png\"), retro: (exempt: true), shader_params: {\"b\": (1,2,3,4), \"a\": (0,0,0,0)})");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->color[1], 0.5f);
  std::string text = ron::to_string(*m);
  std::cout << text << "\n";
  auto back = ron::from_str<rt::Mat>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, *m);
}

namespace rt {
struct Uv {
  std::array<float, 2> count{};
  float rotation = 0;
  bool operator==(const Uv&) const = default;
};
constexpr auto ron_record(ron::Tag<Uv>) {
  return ron::record<Uv>("Uv", ron::field<&Uv::count>("count", ron::required),
                         ron::field<&Uv::rotation>("rotation", ron::required));
}
struct Flat {
  bool operator==(const Flat&) const = default;
};
// Inheriting from the variant gives the type a name of its own, which `Tag<Tiling>` and the lookup
// of its description need.
struct Tiling : std::variant<Uv, Flat, float, Retro> {
  using variant::variant;
};
// Entries stand in the order of the alternatives; a plain `float` has no name, so its place is
// what ties it to `Scale`. `Uv` puts its fields directly in the parentheses, while `Retro` wraps a
// whole record.
constexpr auto ron_variant(ron::Tag<Tiling>) {
  return ron::variant("TilingDoc", ron::fields("Uv"), ron::unit("Flat"), ron::newtype("Scale"), ron::newtype("Retro"));
}
struct Tree {
  std::string name;
  std::vector<Tree> children;
  std::optional<Tiling> tiling;
  bool operator==(const Tree&) const = default;
};
constexpr auto ron_record(ron::Tag<Tree>) {
  return ron::record<Tree>("Tree", ron::field<&Tree::name>("name"), ron::field<&Tree::children>("children"),
                           ron::field<&Tree::tiling>("tiling"));
}
}  // namespace rt

TEST(RonRecord, SmokeVariant) {
  namespace ron = vexmora_scene::ron;
  // The four children cover one alternative each, and the root leaves `tiling` unset.
  auto t = ron::from_str<rt::Tree>("(name: \"a\", children: [(name: \"b\", tiling: Some(Uv(count: (1, 2), rotation: 3))), (tiling: Some(Flat)), (tiling: Some(Scale(2.5))), Tree(tiling: Some(Retro(RetroDoc(jitter: 1))))])");
  ASSERT_TRUE(t.has_value()) << t.error().to_string();
  std::string text = ron::to_string(*t);
  std::cout << text << "\n";
  auto back = ron::from_str<rt::Tree>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, *t);
  // `Uvx` begins with the valid name `Uv`, so matching on a prefix would wrongly accept it.
  auto bad = ron::from_str<rt::Tree>("(tiling: Some(Uvx))");
  ASSERT_FALSE(bad.has_value());
  std::cout << bad.error().to_string() << "\n";
}
