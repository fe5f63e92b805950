/*
 * Converts lighting settings between their document form and the engine's Light. The way in goes
 * through clamp_lighting, which forces step counts, distances and strengths into fixed ranges; the
 * way out copies the values as they are. A field added to the lighting has to be entered in both
 * conversions, or it falls back to its default on one of the trips.
 */
#include "vexmora_scene/lighting_settings.hpp"

#include <cstdint>

#include "vector_arrays.hpp"

namespace vexmora_scene {
namespace {

// The larger of the value and `lo`, then the smaller of that and `hi`; the
// comparisons are false for NaN, which therefore comes through unchanged.
float clamp_float(float v, float lo, float hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

std::uint32_t clamp_count(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// Works on a copy, so the caller's document keeps its original numbers. Fields without a line
// here, such as the intensity or the fog color, pass through unchecked.
LightDoc clamp_lighting(const LightDoc& doc) {
  LightDoc out = doc;
  // A count of 0 is raised to 8 and 200 is cut to 64. Both ends are inclusive, so 8 and 64 stay as
  // they are.
  out.shadow_steps = clamp_count(doc.shadow_steps, 8, 64);
  // The lower bound is above zero, so a length of 0 or a negative one becomes 0.01. The reflection
  // distance and thickness likewise never reach zero.
  out.contact_length = clamp_float(doc.contact_length, 0.01f, 20.0f);
  out.contact_steps = clamp_count(doc.contact_steps, 2, 32);
  out.contact_strength = clamp_float(doc.contact_strength, 0.0f, 1.0f);
  out.reflection_distance = clamp_float(doc.reflection_distance, 0.1f, 500.0f);
  out.reflection_steps = clamp_count(doc.reflection_steps, 8, 64);
  out.reflection_thickness = clamp_float(doc.reflection_thickness, 0.01f, 20.0f);
  out.reflection_clamp = clamp_float(doc.reflection_clamp, 0.0f, 10000.0f);
  out.refraction_layers = clamp_count(doc.refraction_layers, 1, 4);
  out.fog_steps = clamp_count(doc.fog_steps, 2, 64);
  out.fog_sky = clamp_float(doc.fog_sky, 0.0f, 1.0f);
  return out;
}

vexmora_core::matter::Light light_from_doc(const LightDoc& doc) {
  // Everything below must read from the clamped copy; taking a field from doc instead would bypass
  // its range.
  const LightDoc c = clamp_lighting(doc);
  vexmora_core::matter::Light l;
  l.direction = to_vec(c.direction);
  l.stars = c.stars;
  l.color = c.color;
  l.ambient = c.ambient;
  l.ambient_2d = c.ambient_2d;
  l.intensity = c.intensity;
  l.shadows = c.shadows;
  l.shadow_softness = c.shadow_softness;
  l.shadow_strength = c.shadow_strength;
  l.shadow_tint = c.shadow_tint;
  l.shadow_quantize = c.shadow_quantize;
  l.shadow_dither = c.shadow_dither;
  l.shadow_distance = c.shadow_distance;
  l.shadow_steps = c.shadow_steps;
  l.shadow_map = c.shadow_map;
  l.contact_shadows = c.contact_shadows;
  l.contact_length = c.contact_length;
  l.contact_steps = c.contact_steps;
  l.contact_strength = c.contact_strength;
  l.reflections = c.reflections;
  l.reflection_distance = c.reflection_distance;
  l.reflection_steps = c.reflection_steps;
  l.reflection_thickness = c.reflection_thickness;
  l.reflection_clamp = c.reflection_clamp;
  l.refraction_layers = c.refraction_layers;
  l.fog = c.fog;
  l.fog_color = c.fog_color;
  l.fog_start = c.fog_start;
  l.fog_end = c.fog_end;
  l.fog_dither = c.fog_dither;
  l.fog_dither_strength = c.fog_dither_strength;
  l.fog_volumetric = c.fog_volumetric;
  l.fog_density = c.fog_density;
  l.fog_height = c.fog_height;
  l.fog_falloff = c.fog_falloff;
  l.fog_noise = c.fog_noise;
  l.fog_noise_scale = c.fog_noise_scale;
  l.fog_light = c.fog_light;
  l.fog_anisotropy = c.fog_anisotropy;
  l.fog_steps = c.fog_steps;
  l.fog_shafts = c.fog_shafts;
  l.fog_sky = c.fog_sky;
  return l;
}

// The inverse of light_from_doc, but without clamping. A Light whose fog_steps was set to 100 is
// written out as 100 and comes back as 64 on the next conversion. For values already within range
// the round trip keeps the clamped fields unchanged.
LightDoc light_to_doc(const vexmora_core::matter::Light& light) {
  LightDoc d;
  d.direction = to_array(light.direction);
  d.stars = light.stars;
  d.color = light.color;
  d.ambient = light.ambient;
  d.ambient_2d = light.ambient_2d;
  d.intensity = light.intensity;
  d.shadows = light.shadows;
  d.shadow_softness = light.shadow_softness;
  d.shadow_strength = light.shadow_strength;
  d.shadow_tint = light.shadow_tint;
  d.shadow_quantize = light.shadow_quantize;
  d.shadow_dither = light.shadow_dither;
  d.shadow_distance = light.shadow_distance;
  d.shadow_steps = light.shadow_steps;
  d.shadow_map = light.shadow_map;
  d.contact_shadows = light.contact_shadows;
  d.contact_length = light.contact_length;
  d.contact_steps = light.contact_steps;
  d.contact_strength = light.contact_strength;
  d.reflections = light.reflections;
  d.reflection_distance = light.reflection_distance;
  d.reflection_steps = light.reflection_steps;
  d.reflection_thickness = light.reflection_thickness;
  d.reflection_clamp = light.reflection_clamp;
  d.refraction_layers = light.refraction_layers;
  d.fog = light.fog;
  d.fog_color = light.fog_color;
  d.fog_start = light.fog_start;
  d.fog_end = light.fog_end;
  d.fog_dither = light.fog_dither;
  d.fog_dither_strength = light.fog_dither_strength;
  d.fog_volumetric = light.fog_volumetric;
  d.fog_density = light.fog_density;
  d.fog_height = light.fog_height;
  d.fog_falloff = light.fog_falloff;
  d.fog_noise = light.fog_noise;
  d.fog_noise_scale = light.fog_noise_scale;
  d.fog_light = light.fog_light;
  d.fog_anisotropy = light.fog_anisotropy;
  d.fog_steps = light.fog_steps;
  d.fog_shafts = light.fog_shafts;
  d.fog_sky = light.fog_sky;
  return d;
}

}  // namespace vexmora_scene
