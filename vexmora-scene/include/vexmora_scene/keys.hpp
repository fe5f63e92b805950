/*
 * Supplies the spellings that tie record fields to their text form, as compile-time lists that a
 * record declaration is given whole. The link is purely positional: entry n goes with the field
 * declared at place n, and a table holds no member name or type to check that against. Inserting,
 * removing or moving a key therefore needs the same change in the record's field list. The views
 * point at string literals, which last for the whole program, so they never dangle. Records such
 * as `AudioSource` and `VfxCurveDoc` spell their keys in their own declarations instead.
 */
#pragma once
// Key tables of the document records: each record's keys in field-index
// order (index 0 first). A record declared with its table
// (`ron::record<R>("UiLayer", keys::kUiLayer, ...)`) takes each field's key
// from the table by position, so a key is written only here.
#include <array>
#include <string_view>

namespace vexmora_scene::keys {

// The size is written by hand and must move with the list. A 43rd key under size 42 does not
// compile, but removing a key without lowering the size does, and leaves an empty view at the end.
// Indices run on across the line breaks: the first row ends at 7, so `shadow_strength` is 8 and
// `fog_sky` is 41.
inline constexpr auto kLightDoc = std::array<std::string_view, 42>{
    "direction", "stars", "color", "ambient", "ambient_2d", "intensity", "shadows", "shadow_softness",
    "shadow_strength", "shadow_tint", "shadow_quantize", "shadow_dither", "shadow_distance", "shadow_steps",
    "shadow_map", "contact_shadows", "contact_length", "contact_steps", "contact_strength", "reflections",
    "reflection_distance", "reflection_steps", "reflection_thickness", "reflection_clamp",
    "refraction_layers", "fog", "fog_color", "fog_start", "fog_end", "fog_dither", "fog_dither_strength",
    "fog_volumetric", "fog_density", "fog_height", "fog_falloff", "fog_noise", "fog_noise_scale",
    "fog_light", "fog_anisotropy", "fog_steps", "fog_shafts", "fog_sky"
};
// Some neighbours are easy to confuse: `roughness_map` is 23 and `roughness` 24, `metallic_map` 25
// and `metallic` 26. Swapping such a pair still compiles here, since both are plain strings, but
// it would give each field the other's key.
inline constexpr auto kMaterialDoc = std::array<std::string_view, 36>{
    "color", "texture", "emissive", "emissive_strength", "specular", "shininess", "specular_strength", "rim",
    "rim_strength", "unlit", "fog", "ambient", "alpha", "shader", "shader_params", "shader_textures",
    "tiling", "shader_tiling", "sheet_cols", "sheet_rows", "cell", "normal_map", "normal_strength",
    "roughness_map", "roughness", "metallic_map", "metallic", "ao_map", "occlusion_strength", "reflectivity",
    "transmission", "ior", "thickness", "shading", "retro", "source"
};
// `id`, `parent_id` and `parent` are three separate keys, at 23, 24 and 25. A key inserted before
// them moves these three and the seventeen after them. One appended at the end takes index 43,
// makes the size 44 and moves nothing.
inline constexpr auto kNodeDoc = std::array<std::string_view, 43>{
    "name", "transform", "matter", "scripts", "material", "object_materials", "tint", "tint_rim",
    "tint_ambient", "rigidbody", "celestial", "mesh_collider", "disabled", "paint", "tex_paint",
    "terrain_gen", "collidable", "trigger", "nav_exclude", "visible", "cast_shadow", "anim_controller",
    "particles", "id", "parent_id", "parent", "attachment", "net", "ui_layer", "ui", "audio", "layer",
    "tags", "sorting", "sort_mode", "parallax", "camera_2d", "lit_2d", "light_layers", "shadow_2d",
    "light_inner", "light_falloff", "light_shadows"
};
// The first four keys return in `kProjectConfigDoc` with a `retro_` prefix, at 4 to 7 instead of 0
// to 3. They are independent strings, so a rename here does not reach the other table. `exempt`
// has no counterpart there.
inline constexpr auto kRetroDoc = std::array<std::string_view, 5>{
    "jitter", "affine_uv", "vertex_lit", "dither_alpha", "exempt"
};
// A small case of the lookup: `nodes` is index 2, so the third field of a record declared with
// this table goes by the key `nodes`.
inline constexpr auto kSceneDoc = std::array<std::string_view, 3>{"name", "lighting", "nodes"};
// `parent` is index 3 here and 25 in `kNodeDoc`. Equal spellings in two tables do not clash,
// because a record takes its keys from its own table.
inline constexpr auto kCelestialBodyDoc = std::array<std::string_view, 17>{
    "mu", "body_radius", "soi", "parent", "a", "e", "i", "lan", "arg_pe", "m0", "atmo_color", "atmo_height",
    "atmo_density", "clouds", "luminosity", "star_color", "occluder_radius"
};
inline constexpr auto kCloudProjectSettings = std::array<std::string_view, 2>{"game", "key"};
inline constexpr auto kReplicatedDoc = std::array<std::string_view, 8>{
    "predicted", "rollback", "transform", "physics", "animator", "interp", "interp_delay", "always_relevant"
};
// The order is not by topic: `two_d` at 11 stands between `lock_pos` at 10 and `lock_rot` at 12.
// Sorting the list for tidiness, without moving the record's fields too, would pair keys with the
// wrong fields.
inline constexpr auto kRigidBodyDoc = std::array<std::string_view, 17>{
    "capsule", "boxed", "mode", "radius", "height", "half_extents", "restitution", "friction", "slope_limit",
    "gravity", "lock_pos", "two_d", "lock_rot", "align_up", "mass", "assembly", "pushbox_only"
};
// the `ShapeSpec` of a UI element
inline constexpr auto kElementShapeSpec = std::array<std::string_view, 10>{
    "fill", "gradient", "radius", "border", "border_color", "shadow", "glow", "grain", "frame", "blend"
};
// the `ShapeSpec` of a map mesh
inline constexpr auto kMapMeshShapeSpec = std::array<std::string_view, 8>{
    "kind", "half", "sides", "rings", "steps", "arch_segments", "arch_width", "arch_height"
};
// The rows hold 12, 10, 10 and 4 keys, so an index cannot be read off the row number. `rotation`,
// at the end of the second row, is 21, and `tooltip_box` is 35.
inline constexpr auto kElementSpec = std::array<std::string_view, 36>{
    "place", "size", "min_size", "max_size", "stack", "shape", "text", "image", "slider", "part", "mask", "scroll",
    "shader", "shader_params", "button", "style", "disabled", "selected", "visible", "opacity", "tint", "rotation",
    "scale", "pivot", "toggle", "group", "scrollbar", "focusable", "nav", "order", "field", "draggable",
    "drop_target", "tooltip", "repeater", "tooltip_box"
};
inline constexpr auto kFieldSpec = std::array<std::string_view, 10>{
    "placeholder", "max_len", "mask", "mask_char", "numeric", "upper", "caret_color", "selection_color",
    "placeholder_color", "caret_width"
};
// `texture`, `cols`, `rows` and `cell` also open `kSpriteFrameDoc`, at 0 to 3. Here `tint` at 1
// pushes the last three to 2, 3 and 4, so neither table can stand in for the other.
inline constexpr auto kImageSpec = std::array<std::string_view, 9>{
    "texture", "tint", "cols", "rows", "cell", "slice", "tiling", "offset", "fit"
};
inline constexpr auto kScrollSpec = std::array<std::string_view, 4>{"offset", "offset_x", "speed", "drag"};
inline constexpr auto kSliderSpec = std::array<std::string_view, 6>{"min", "max", "value", "dir", "flip", "interact"};
// A key need not be a valid member name: `case` at 14 is a C++ keyword, so the member behind it
// has to be called something else. Position alone connects the two.
inline constexpr auto kTextSpec = std::array<std::string_view, 17>{
    "text", "size", "color", "align", "valign", "fit", "font", "stroke", "shadow", "tracking", "line_height", "wrap",
    "max_lines", "overflow", "case", "spans", "glyph_offsets"
};
inline constexpr auto kUiLayer = std::array<std::string_view, 14>{
    "design_height", "reference_width", "scale_mode", "match_wh", "z", "enabled", "pixel_scale", "text_snap",
    "space", "canvas_scale", "nav_delay", "nav_repeat", "nav_wrap", "tooltip_delay"
};
inline constexpr auto kAnimBlendDoc = std::array<std::string_view, 2>{"params", "points"};
inline constexpr auto kAnimBlendPointDoc = std::array<std::string_view, 2>{"clip", "at"};
inline constexpr auto kAnimTrackDoc3 = std::array<std::string_view, 5>{
    "times", "values", "step", "modes", "hold_times"
};
// Equal to `kAnimTrackDoc3` entry for entry and of the same type, so the compiler cannot tell the
// two apart. They are still separate lists: a key changed in one keeps its old spelling in the
// other.
inline constexpr auto kAnimTrackDoc4 = std::array<std::string_view, 5>{
    "times", "values", "step", "modes", "hold_times"
};
inline constexpr auto kGradient = std::array<std::string_view, 5>{"kind", "to", "angle", "mid", "radius"};
inline constexpr auto kVfxFlipbookDoc = std::array<std::string_view, 4>{"cols", "rows", "mode", "fps"};
inline constexpr auto kVfxTrailDoc = std::array<std::string_view, 6>{
    "time", "width", "fade", "texture", "min_distance", "emitter_path"
};
// The table carries spelling only. The unit in `freq_hz` and `gain_db` is part of the key, and
// nothing here converts a number.
inline constexpr auto kEqBand = std::array<std::string_view, 5>{"kind", "freq_hz", "gain_db", "q", "enabled"};
inline constexpr auto kMixerDesc = std::array<std::string_view, 2>{"master", "tracks"};
// The last six keys, `bloom` to `vignette_radius`, are at 28 to 33. `Matter::kPostProcess` has the
// same six in the same order at 1 to 6, so an index found for one table is wrong for the other.
inline constexpr auto kProjectConfigDoc = std::array<std::string_view, 34>{
    "retro", "retro_height", "retro_width", "retro_integer_scale", "retro_jitter", "retro_affine_uv",
    "retro_vertex_lit", "retro_dither_alpha", "vsync", "tick_overload", "shadow_volumes", "render_scale",
    "probe_detail", "matter", "title", "entry_scene", "engine_version", "data_id", "studio", "steam", "cloud",
    "layers", "no_collide", "sorting_layers", "ui_font", "script_vec3", "example_scripts", "mixer", "bloom",
    "bloom_threshold", "bloom_intensity", "vignette", "vignette_strength", "vignette_radius"
};
inline constexpr auto kAnimChannelDoc = std::array<std::string_view, 5>{
    "node", "translation", "rotation", "scale", "properties"
};
inline constexpr auto kAnimClipDoc = std::array<std::string_view, 5>{
    "name", "duration", "source_model", "channels", "events"
};
inline constexpr auto kAnimControllerDoc = std::array<std::string_view, 4>{
    "default_fade", "sample_fps", "layers", "culling"
};
inline constexpr auto kAnimLayerDoc = std::array<std::string_view, 7>{
    "name", "weight", "states", "default_state", "transitions", "additive", "mask"
};
// Holds the five keys of `kAnimTrackDoc3` behind `component` and `field`, so each sits two places
// later: `times` is 2 instead of 0 and `hold_times` 6 instead of 4.
inline constexpr auto kAnimPropTrackDoc = std::array<std::string_view, 7>{
    "component", "field", "times", "values", "step", "modes", "hold_times"
};
// The spelling is `looped` here, at 3, but `loop` in `kSpriteAnimDoc`, at 1. They are different
// strings and not interchangeable.
inline constexpr auto kAnimStateDoc = std::array<std::string_view, 9>{
    "name", "clip", "speed", "looped", "fade_in", "fps", "pos", "blend", "mirror"
};
inline constexpr auto kAnimTransitionDoc = std::array<std::string_view, 3>{"from", "to", "fade"};
inline constexpr auto kAnimKeyModeDoc = std::array<std::string_view, 2>{"t", "mode"};
inline constexpr auto kAnimEventDoc = std::array<std::string_view, 2>{"t", "func"};
inline constexpr auto kSpriteAnimDoc = std::array<std::string_view, 6>{
    "fps", "loop", "cols", "rows", "texture", "frames"
};
// The first four entries match `kSpriteFrameDoc`. Because `hold` comes last, at 4, the shared keys
// keep the indices 0 to 3 in both tables.
inline constexpr auto kSpriteAnimFrameDoc = std::array<std::string_view, 5>{"texture", "cols", "rows", "cell", "hold"};
inline constexpr auto kSpriteFrameDoc = std::array<std::string_view, 4>{"texture", "cols", "rows", "cell"};
inline constexpr auto kVfxClipDoc = std::array<std::string_view, 4>{"start", "end", "lifetime_jitter", "emit"};
inline constexpr auto kVfxEffectDoc = std::array<std::string_view, 8>{
    "name", "lifetime", "playback", "end", "tracks", "seed", "gravity_mode", "lifetime_scale_mode"
};
inline constexpr auto kVfxLaneDoc = std::array<std::string_view, 2>{"target", "curve"};
// Adding up the rows checks the size: 10 + 9 + 8 + 9 + 1 = 37, which makes `forces` index 36.
inline constexpr auto kVfxTrackDoc = std::array<std::string_view, 37>{
    "name", "enabled", "render", "blend", "orient", "aspect", "stretch", "speed_stretch", "flipbook", "trail",
    "segments", "beam_end", "wave_amplitude", "wave_frequency", "scroll", "lit", "soft", "cast_shadows", "space",
    "clips", "automation", "shape", "max_alive", "bursts", "rate", "particle_lifetime", "lifetime_jitter",
    "velocity", "size", "squash", "rotation", "angular_velocity", "color", "gravity", "drag", "inherit_velocity",
    "forces"
};

// Variants of `Matter` that carry named fields.
namespace Matter {
// Inside `keys` the name `Matter` means this namespace, so the table is reached as
// `keys::Matter::kCamera`. The `target` keys are not contiguous: `target` is 2, `cull_mask` 3, and
// `target_w` to `target_hz` are 4 to 6.
inline constexpr auto kCamera = std::array<std::string_view, 9>{
    "fov_y", "active", "target", "cull_mask", "target_w", "target_h", "target_hz", "ortho", "ortho_height"
};
inline constexpr auto kLightProbes = std::array<std::string_view, 9>{
    "half_extents", "spacing", "enabled", "intensity", "bounces", "quality", "leak", "normal_bias", "exclude_layers"
};
inline constexpr auto kNavArea = std::array<std::string_view, 5>{"half_extents", "area", "cost", "blocks", "enabled"};
inline constexpr auto kNavLink = std::array<std::string_view, 7>{
    "id", "to", "bidirectional", "cost", "area", "duration", "enabled"
};
// `enabled` is not last here, as it is in `kNavArea` (4) and `kNavLink` (6). It is 9, with four
// more keys after it.
inline constexpr auto kNavMesh = std::array<std::string_view, 14>{
    "id", "half_extents", "auto_bounds", "layers", "agent_radius", "agent_height", "max_slope", "step_height",
    "cell_size", "enabled", "auto_rebake", "max_drop", "max_jump", "min_region_area"
};
inline constexpr auto kPointLight = std::array<std::string_view, 6>{
    "color", "intensity", "range", "shape", "shadows", "spot"
};
// The `dof_` keys form two runs, 28 to 35 and 38 to 39, with `motion_blur` and `motion_samples`
// between them. Joining the runs would renumber four keys.
inline constexpr auto kPostProcess = std::array<std::string_view, 41>{
    "enabled", "bloom", "bloom_threshold", "bloom_intensity", "vignette", "vignette_strength", "vignette_radius",
    "ao", "ao_strength", "ao_radius", "posterize_bands", "posterize_dither", "posterize_chroma", "tonemap",
    "exposure", "contrast", "saturation", "temperature", "tint", "lift", "grade_gamma", "gain", "aberration",
    "distortion", "sharpen", "denoise", "grain", "grain_size", "dof_focus", "dof_range", "dof_max_blur",
    "dof_near_range", "dof_blades", "dof_blade_rotation", "dof_highlight", "dof_quality", "motion_blur",
    "motion_samples", "dof_show_focus", "dof_focus_node", "screen_shaders"
};
// `enabled` and `intensity` are 1 and 2 here but 2 and 3 in `kLightProbes`, where `spacing` comes
// before them.
inline constexpr auto kReflectionProbe = std::array<std::string_view, 4>{
    "half_extents", "enabled", "intensity", "fade"
};
inline constexpr auto kSkybox = std::array<std::string_view, 6>{
    "color", "size", "texture", "tint", "shader", "shader_params"
};
inline constexpr auto kSprite = std::array<std::string_view, 6>{"ppu", "size", "cell", "flip_x", "flip_y", "pivot"};
inline constexpr auto kWaterVolume = std::array<std::string_view, 9>{
    "pool", "radius", "half_extents", "density", "drag", "angular_drag", "frozen", "tint", "visibility"
};
}  // namespace Matter

// Variants of `VfxEmitDoc` that carry named fields.
namespace VfxEmitDoc {
inline constexpr auto kBurst = std::array<std::string_view, 5>{
    "count", "count_jitter", "pulses", "interval", "interval_jitter"
};
}  // namespace VfxEmitDoc

// Variants of `EffectDesc` that carry named fields.
namespace EffectDesc {
// A single key still gets an array, so it is looked up by index like the others; 0 is its one
// valid index.
inline constexpr auto kParametricEq = std::array<std::string_view, 1>{"bands"};
inline constexpr auto kChorus = std::array<std::string_view, 3>{"rate_hz", "depth_ms", "mix"};
inline constexpr auto kCompressor = std::array<std::string_view, 5>{
    "threshold_db", "ratio", "attack_ms", "release_ms", "makeup_db"
};
inline constexpr auto kDelay = std::array<std::string_view, 5>{"time_ms", "feedback", "mix", "ping_pong", "damping"};
inline constexpr auto kDistortion = std::array<std::string_view, 3>{"drive", "tone", "mix"};
// `feedback` at 2 puts `mix` at 3, while in `kChorus`, which has no `feedback`, `mix` is 2.
inline constexpr auto kFlanger = std::array<std::string_view, 4>{"rate_hz", "depth_ms", "feedback", "mix"};
inline constexpr auto kLimiter = std::array<std::string_view, 2>{"ceiling_db", "release_ms"};
inline constexpr auto kPhaser = std::array<std::string_view, 6>{
    "rate_hz", "stages", "center_hz", "depth", "feedback", "mix"
};
inline constexpr auto kPitchShift = std::array<std::string_view, 3>{"semitones", "window_ms", "mix"};
// `mix` is not the last key here: it is 3, and `pre_delay_ms` follows at 4.
inline constexpr auto kReverb = std::array<std::string_view, 5>{
    "room_size", "damping", "width", "mix", "pre_delay_ms"
};
inline constexpr auto kUtility = std::array<std::string_view, 2>{"gain_db", "width"};
}  // namespace EffectDesc

// Variants of `VfxForceDoc` that carry named fields.
namespace VfxForceDoc {
inline constexpr auto kDirectional = std::array<std::string_view, 2>{"dir", "strength"};
inline constexpr auto kPoint = std::array<std::string_view, 2>{"center", "strength"};
inline constexpr auto kTurbulence = std::array<std::string_view, 2>{"frequency", "strength"};
// `strength` closes all four force tables, but `axis` makes it index 2 here against 1 in the other
// three.
inline constexpr auto kVortex = std::array<std::string_view, 3>{"center", "axis", "strength"};
}  // namespace VfxForceDoc

// Variants of `VfxShapeDoc` that carry named fields.
namespace VfxShapeDoc {
inline constexpr auto kCone = std::array<std::string_view, 2>{"angle", "radius"};
// `radius` comes first here but second in `kCone`, after `angle`.
inline constexpr auto kSphere = std::array<std::string_view, 2>{"radius", "shell"};
}  // namespace VfxShapeDoc

}  // namespace vexmora_scene::keys
