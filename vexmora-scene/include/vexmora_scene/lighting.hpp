#pragma once
// The lighting record of a scene: key (sun) light, 3D and 2D ambient light,
// sun and contact shadows, screen-space reflections, glass layers and fog.
// Values are kept exactly as written; the scene's "Lighting" entity applies
// its own ranges when it is built.
#include <array>
#include <cstdint>

#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

/// Member defaults are the values of keys missing from a lighting record
/// that is present. A scene without any lighting record gets
/// `default_render_settings()` instead, which differs only in `color`.
struct LightDoc {
  std::array<float, 3> direction{0.4f, 0.9f, 0.45f};  // towards the key light; normalised by the renderer
  bool stars = false;                                 // luminous celestial bodies are the key lights
  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  std::array<float, 3> ambient{0.12f, 0.12f, 0.16f};
  std::array<float, 3> ambient_2d{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  bool shadows = true;
  float shadow_softness = 0.35f;
  float shadow_strength = 1.0f;
  std::array<float, 3> shadow_tint{0.0f, 0.0f, 0.0f};
  std::uint32_t shadow_quantize = 0;  // 0 smooth, 2 or more bands
  bool shadow_dither = false;
  float shadow_distance = 150.0f;
  std::uint32_t shadow_steps = 64;
  bool shadow_map = false;
  bool contact_shadows = false;
  float contact_length = 0.35f;
  std::uint32_t contact_steps = 12;
  float contact_strength = 0.9f;
  bool reflections = false;
  float reflection_distance = 30.0f;
  std::uint32_t reflection_steps = 32;
  float reflection_thickness = 0.5f;
  float reflection_clamp = 8.0f;
  std::uint32_t refraction_layers = 2;
  bool fog = false;
  std::array<float, 3> fog_color{0.6f, 0.65f, 0.72f};
  float fog_start = 40.0f;
  float fog_end = 200.0f;
  bool fog_dither = false;
  float fog_dither_strength = 0.5f;
  bool fog_volumetric = false;
  float fog_density = 0.02f;
  float fog_height = 6.0f;
  float fog_falloff = 8.0f;
  float fog_noise = 0.5f;
  float fog_noise_scale = 24.0f;
  float fog_light = 1.0f;
  float fog_anisotropy = 0.6f;
  std::uint32_t fog_steps = 16;
  bool fog_shafts = true;
  float fog_sky = 1.0f;
  bool operator==(const LightDoc&) const = default;
};

constexpr auto ron_record(ron::Tag<LightDoc>) {
  using R = LightDoc;
  namespace r = ron;
  return r::record<R>(
      "LightDoc", keys::kLightDoc, r::field<&R::direction>(), r::field<&R::stars>(), r::field<&R::color>(),
      r::field<&R::ambient>(), r::field<&R::ambient_2d>(), r::field<&R::intensity>(), r::field<&R::shadows>(),
      r::field<&R::shadow_softness>(), r::field<&R::shadow_strength>(), r::field<&R::shadow_tint>(),
      r::field<&R::shadow_quantize>(), r::field<&R::shadow_dither>(), r::field<&R::shadow_distance>(),
      r::field<&R::shadow_steps>(), r::field<&R::shadow_map>(), r::field<&R::contact_shadows>(),
      r::field<&R::contact_length>(), r::field<&R::contact_steps>(), r::field<&R::contact_strength>(),
      r::field<&R::reflections>(), r::field<&R::reflection_distance>(), r::field<&R::reflection_steps>(),
      r::field<&R::reflection_thickness>(), r::field<&R::reflection_clamp>(),
      r::field<&R::refraction_layers>(), r::field<&R::fog>(), r::field<&R::fog_color>(),
      r::field<&R::fog_start>(), r::field<&R::fog_end>(), r::field<&R::fog_dither>(),
      r::field<&R::fog_dither_strength>(), r::field<&R::fog_volumetric>(), r::field<&R::fog_density>(),
      r::field<&R::fog_height>(), r::field<&R::fog_falloff>(), r::field<&R::fog_noise>(),
      r::field<&R::fog_noise_scale>(), r::field<&R::fog_light>(), r::field<&R::fog_anisotropy>(),
      r::field<&R::fog_steps>(), r::field<&R::fog_shafts>(), r::field<&R::fog_sky>());
}

/// The lighting of a scene that says nothing about lighting: every key's
/// value when absent, with the warm key-light colour (1.0, 0.98, 0.92).
LightDoc default_render_settings();

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in lighting.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::LightDoc);
