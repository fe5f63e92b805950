#pragma once
// Component fields by name: what a component handle reads of a node (the
// snapshot's component tables, filled from the World), and the writes at a
// component path (a component text such as "RigidBody", "Material" or
// "Material:Torso#2", and a key such as "friction") that the script
// write-back and animation tracks apply to the World.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/material.hpp>

namespace vexmora_script {

/// Red, green, blue, alpha.
using ComponentColour = std::array<float, 4>;

/// Component text -> (key -> value), for one node.
template <class V>
using ComponentFields = std::unordered_map<std::string, std::unordered_map<std::string, V>>;

/// A material's shader uniforms and texture slots, as a handle reads them.
struct ShaderInputs {
  std::map<std::string, std::array<float, 4>> params;
  std::map<std::string, std::string> textures;
  bool operator==(const ShaderInputs&) const = default;
};

// ---- reads ----

/// Every number, flag and choice field a handle can read, by component text
/// and key; empty for a node without any readable component.
ComponentFields<double> read_component_fields(const vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e);
/// The whole colours a handle reads as colour tables.
ComponentFields<ComponentColour> read_component_colors(const vexmora_core::ecs::World& world,
                                                       vexmora_core::ecs::Entity e);
/// Texture paths, shader and shading names, UI style, image and text.
ComponentFields<std::string> read_component_texts(const vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e);
/// The shader inputs of the node's material and of each part material that
/// carries at least one.
std::unordered_map<std::string, ShaderInputs> read_material_shader_inputs(const vexmora_core::ecs::World& world,
                                                                         vexmora_core::ecs::Entity e);

/// A material's seven text fields: its maps ("" for none), its shading
/// ("classic" or "physical") and its shader path ("" for none).
std::array<std::pair<const char*, std::string>, 7> material_text_fields(const vexmora_core::material::Material& m);

/// Whether a component field is a switch, read back to scripts as a boolean.
/// A "Material:" part counts as "Material".
bool is_bool_component_field(std::string_view component, std::string_view field);

/// The position of the first of the four suffixes that ends `key`; 0 when
/// none does.
std::size_t corner_suffix_index(std::string_view key, const std::array<std::string_view, 4>& suffixes);

/// The snake_case form of a camelCase key (each ASCII capital becomes "_"
/// and its small letter); none when the key holds no ASCII capital.
std::optional<std::string> normalize_material_key(std::string_view key);

// ---- writes ----

/// Writes a number at a component path, clamped as the field takes it. An
/// unknown path, a missing component or a node of another kind changes
/// nothing; nothing is reported. Allocates only to create a tint or a part
/// material.
void apply_component_property(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e,
                              std::string_view component, std::string_view property, double value);
/// Writes a text at a component path (UI text, style and image; material
/// maps, shader and shading).
void apply_component_text(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e, std::string_view component,
                          std::string_view property, std::string_view value);
/// Writes a whole colour at a component path (material, point light, UI
/// element and tint colours).
void apply_component_colour(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e,
                            std::string_view component, std::string_view key, const ComponentColour& colour);
/// The material a component text names, open for writing: the node's
/// Material for "Material"; for "Material:<part>" with `create`, the part's
/// override, made (with the node's part table) when missing.
vexmora_core::material::Material* material_mut(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e,
                                               std::string_view component, bool create);
/// A spritesheet cell for the node's sprite, or else for its material.
void set_material_cell(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e, std::uint32_t cell);
/// Sets the node's material texture and grid (0 stored as 1) and its cell.
void set_sprite_frame(vexmora_core::ecs::World& world, vexmora_core::ecs::Entity e, std::string_view texture,
                      std::uint32_t cols, std::uint32_t rows, std::uint32_t cell);

}  // namespace vexmora_script
