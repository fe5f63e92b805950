/*
 * Builds a Markdown reference of the keys a scene document may hold, by joining words written here
 * with tables that a ron::Describer derives from the record declarations. The word arrays are tied
 * to record types in record_words, and write_table looks the words up row by row while it prints a
 * table. make_reference passes one Describer through all sections and reads its collected tables
 * last, after the scene, node and matter tables have been asked for. The finished text is built on
 * the first call and kept for the life of the process.
 */
#include "vexmora_scene/scene_key_reference.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/lighting.hpp"
#include "vexmora_scene/node_records.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_controls.hpp"
#include "vexmora_scene/ui_image.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_scene/ui_text.hpp"
#include "vexmora_scene/scene.hpp"
#include "vx_ron/describe.hpp"

namespace vexmora_scene {

namespace {

// The forms, defaults and required marks come from the reader's own
// declarations; only the few words of each key are written here, and each
// table of words is checked against its record's keys when this file
// compiles, so a renamed or removed key cannot keep its words.
struct KeyWords {
  // Spelled exactly as in the record's key list, since both the compile-time check and the lookup
  // compare the whole text.
  std::string_view key;
  // Markdown for the last column of the table. A vertical bar may be written plainly here, because
  // write_table passes the words through cell.
  std::string_view words;
};

// The check runs one way. A key listed here but absent from R stops the build, while a key of R
// without words passes and gets an empty last cell in the printed table. A key listed twice passes
// too, and key_words then returns the first entry. R has to be named by the caller; N is deduced
// from the array.
template <class R, std::size_t N>
constexpr bool all_keys_known(const std::array<KeyWords, N>& words) {
  // The Tag argument carries no data and picks the declaration of R, so the keys compared are
  // those of the record itself and not a second list to keep in step.
  constexpr auto spec = ron_record(ron::Tag<R>{});
  for (const KeyWords& w : words) {
    bool found = false;
    for (std::string_view k : spec.keys) found = found || k == w.key;
    if (!found) return false;
  }
  return true;
}

// Joins a record type to its words. The strings and arrays it views have static storage, so
// entries can be copied freely without the views dangling.
struct RecordWords {
  // An identity from Describer::id, compared with RecordTable::type and never dereferenced here.
  const void* type;
  // A paragraph printed between the heading and the table when write_table is called with
  // show_about. An empty one prints nothing.
  std::string_view about;
  // An empty span is allowed: the rows are still printed from the declaration, with the last
  // column blank.
  std::span<const KeyWords> keys;
};

using KW = KeyWords;

// The array length is deduced, so a new key needs one more line and no count to change. The order
// of lines has no effect on the output, because rows follow the table the Describer returns and
// the words are searched by key.
constexpr std::array kSceneWords{
    KW{"name", "the scene's name"},
    KW{"lighting", "the sun, ambient light, shadows, fog and reflections of the scene"},
    KW{"nodes", "the nodes, in order; a node's `parent` is an index into this list"},
};
// If a key of SceneDoc were renamed, its old spelling would no longer be found among the record's
// keys and this line would stop the build. The assertions after the other arrays work the same
// way. They check keys only, so facts, units and numbers inside the words have to be kept true by
// hand.
static_assert(all_keys_known<SceneDoc>(kSceneWords));

// Two keys name a parent in different ways. The key parent is a position in nodes, so parent: 0
// means the first node and inserting a node before the parent shifts the number; parent_id names
// the parent's id, which does not depend on order. Words that name several accepted spellings, as
// for sort_mode, lit_2d and shadow_2d, must follow the code that interprets those strings, which
// no assertion here compares them with.
constexpr std::array kNodeWords{
    KW{"name", "the node's name, as `find`, `refs` and `camera_2d.follow` name it"},
    KW{"transform", "position, rotation and scale relative to the parent"},
    KW{"matter", "what the node is: one of the matter kinds below"},
    KW{"scripts", "the scripts attached to the node, run in this order"},
    KW{"material", "how the node's surface looks; a `Sprite`'s or `Tilemap`'s picture is its `texture`"},
    KW{"object_materials", "per-part materials of a model, by object or material name"},
    KW{"tint", "colour (r, g, b, a) multiplied over everything the node draws"},
    KW{"tint_rim", "an added rim light: colour and strength"},
    KW{"tint_ambient", "scales the ambient light the node gets"},
    KW{"rigidbody", "makes the node a moving body (see `RigidBodyDoc`)"},
    KW{"celestial", "puts the node on an orbit about its parent body"},
    KW{"mesh_collider", "a model collides with its triangles instead of its bounds"},
    KW{"disabled", "the node starts switched off: not drawn, no scripts, no collision"},
    KW{"paint", "number of the saved vertex paint the node carries"},
    KW{"tex_paint", "number of the saved texture paint the node carries"},
    KW{"terrain_gen", "RON text of the planet generator settings of a terrain"},
    KW{"collidable", "the node is a static collider of its shape (a floor, a wall)"},
    KW{"trigger", "the node's collider only reports overlaps (`onTriggerEnter`); nothing stops on it"},
    KW{"nav_exclude", "navigation baking leaves the node out"},
    KW{"visible", "the node is drawn"},
    KW{"cast_shadow", "the node casts shadows"},
    KW{"anim_controller", "the `.actl.ron` animator controller that drives the node's model, by its path with or without the extension"},
    KW{"particles", "a particle effect the node plays"},
    KW{"id", "a number other nodes' `parent_id` names"},
    KW{"parent_id", "the `id` of the parent node"},
    KW{"parent", "the parent's index in `nodes` (counted from 0)"},
    KW{"attachment", "holds the node to a bone of another node's skeleton"},
    KW{"net", "how the node takes part in a network session or a rollback match"},
    KW{"ui_layer", "makes the node a UI layer (screen or world)"},
    KW{"ui", "the node's UI element tree"},
    KW{"audio", "a sound source the node plays"},
    KW{"layer", "the physics and render layer by name (`Default` when absent)"},
    KW{"tags", "names scripts find the node by (`findTagged`)"},
    KW{"sorting", "2D draw order: (sorting layer name, order in the layer)"},
    KW{"sort_mode", "how 2D nodes of one order are sorted: `\"y\"` draws the lower one in front; any other word "
                    "sorts by order alone (and is pointed out)"},
    KW{"parallax", "2D parallax factors (x, y) against the camera"},
    KW{"camera_2d", "makes the node's camera a 2D follow camera"},
    KW{"lit_2d", "how 2D lights light the node: `\"auto\"` (the default), `\"2d\"` (also `\"flat\"`, "
                 "`\"yes\"`) lit as a flat sprite, `\"3d\"` (also `\"no\"`) lit as a solid; another word is "
                 "pointed out and counts as `\"auto\"`"},
    KW{"light_layers", "the 2D light layers that light the node"},
    KW{"shadow_2d", "whether the node casts 2D shadows: `\"auto\"`, `\"on\"` (also `\"yes\"`, `\"true\"`), "
                    "`\"off\"` (also `\"no\"`, `\"false\"`); another word is pointed out and changes nothing. "
                    "A floor that should take wall shadows is a map of its own with `\"off\"`"},
    KW{"light_inner", "inner radius of a 2D light"},
    KW{"light_falloff", "falloff of a 2D light"},
    KW{"light_shadows", "whether a 2D light casts shadows"},
};
static_assert(all_keys_known<NodeDoc>(kNodeWords));

// The keys params, refs and strs share one shape, a list of pairs in brackets, and differ in what
// the second half of a pair holds: a number, a node name or a text. The example in the words shows
// the brackets and parentheses because a map in braces would be an easy guess.
constexpr std::array kScriptWords{
    KW{"kind", "the script's path under `scripts`, without `.lua` (`\"fighter\"`)"},
    KW{"enabled", "the script runs"},
    KW{"params", "number parameters, read as `params.name`: a list of pairs, `[(\"player\", 2.0)]`"},
    KW{"refs", "node parameters: pairs of a parameter name and the name of another node"},
    KW{"strs", "text parameters: pairs of a parameter name and its text"},
};
static_assert(all_keys_known<ScriptDoc>(kScriptWords));

// The real part of the quaternion comes last, so no rotation is (0, 0, 0, 1).
constexpr std::array kTransformWords{
    KW{"translation", "position (x, y, z)"},
    KW{"rotation", "rotation as a quaternion (x, y, z, w); a body's rotation stays as set, physics never turns it"},
    KW{"scale", "scale along x, y, z"},
};
static_assert(all_keys_known<TransformDoc>(kTransformWords));

// The words describe a choice made by two flags: capsule, boxed, or a sphere when neither is set.
// They also state which sizes follow the node's scale. A cube body with half_extents of 0.7 on a
// node scaled by 2 is 1.4 in half size, while a sphere at scale 2 needs its radius written as 1.7,
// twice 0.85. For friction, a value of 1 holds a body on ramps up to 45 degrees, whose tangent is
// 1. The sizes 0.85 and 0.7 are half of the 1.7 and 1.4 given in kPrimitiveWords and have to
// change together with them.
constexpr std::array kRigidBodyWords{
    KW{"capsule", "the body is a capsule of `radius` and `height`"},
    KW{"boxed", "the body is a box of `half_extents`; with neither flag it is a sphere of `radius`"},
    KW{"mode", "`Dynamic` falls and is pushed; `Kinematic` moves only as a script sets its position and "
               "pushes dynamic bodies; `Static` is a fixed collider"},
    KW{"radius", "sphere or capsule radius, not scaled with the node (a Primitive sphere of scale 1 is 0.85)"},
    KW{"height", "capsule height, end to end, not scaled with the node"},
    KW{"half_extents", "box half sizes (x, y, z), multiplied by the node's scale; a Primitive cube of scale 1 "
                       "is 0.7 half size"},
    KW{"restitution", "bounciness, 0 (none: contacts stop the body dead) to 1"},
    KW{"friction", "grip: a ramp holds the body while the tangent of its angle is at most this"},
    KW{"slope_limit", "steepest ground the body stands on, in degrees"},
    KW{"gravity", "gravity volumes pull the body"},
    KW{"lock_pos", "freeze movement along x, y, z: three booleans"},
    KW{"two_d", "keep the body in the XY plane"},
    KW{"lock_rot", "freeze rotation about x, y, z: three booleans; physics turns no body, so this matters only to "
                   "what scripts and `align_up` do"},
    KW{"align_up", "turn the body's up towards its gravity's up"},
    KW{"mass", "the body's mass"},
    KW{"assembly", "the root of a compound body scripts can split and merge"},
    KW{"pushbox_only", "the body only moves by its velocity: no gravity, no collision"},
};
static_assert(all_keys_known<RigidBodyDoc>(kRigidBodyWords));

// The key transform also stands in kNodeWords with another meaning. That does not clash, because a
// lookup searches the span of one record and never all arrays together.
constexpr std::array kReplicatedWords{
    KW{"predicted", "the owner predicts the node locally"},
    KW{"rollback", "the node takes part in a rollback match: its scripts need `snapshot()` and `restore()`"},
    KW{"transform", "the node's transform is sent to peers"},
    KW{"physics", "the node's body state is sent to peers"},
    KW{"animator", "the node's animator state is sent to peers"},
    KW{"interp", "peers smooth the node's updates"},
    KW{"interp_delay", "how many updates peers stay behind to smooth"},
    KW{"always_relevant", "sent to every peer, however far away"},
};
static_assert(all_keys_known<ReplicatedDoc>(kReplicatedWords));

// With pixel_snap at 16 the camera lands on a grid of 1/16, or 0.0625, world units. The two limits
// count when limits_on is set, which is why its words name them.
constexpr std::array kCamera2DWords{
    KW{"follow", "name of the node the camera follows"},
    KW{"smoothing", "how softly it follows"},
    KW{"dead_zone", "(x, y) the followed node moves freely within"},
    KW{"limits_on", "`limit_min` and `limit_max` bound the camera"},
    KW{"limit_min", "lowest camera position (x, y)"},
    KW{"limit_max", "highest camera position (x, y)"},
    KW{"pixel_snap", "pixels per world unit of the grid the camera lands on; 0 is off"},
};
static_assert(all_keys_known<Camera2DDoc>(kCamera2DWords));

// The path may be given with or without its extension, as for anim_controller in kNodeWords; the
// example shows the short form.
constexpr std::array kParticleWords{
    KW{"asset", "the `.vfx.ron` effect the node plays, by its path with or without the extension (`\"vfx/Fountain\"`)"},
    KW{"play_on_start", "the effect starts by itself"},
};
static_assert(all_keys_known<ParticleSystemDoc>(kParticleWords));

// The offset is a transform inside the bone's space, unlike a node's own transform, which is
// relative to its parent.
constexpr std::array kAttachmentWords{
    KW{"bone", "the bone's name"},
    KW{"offset", "the node's transform relative to the bone"},
};
static_assert(all_keys_known<AttachmentDoc>(kAttachmentWords));

// These words serve both a node's material and a material file, which is why cell has to say that
// a Sprite ignores it. With sheet_cols 4 and sheet_rows 2 the sheet holds 8 cells, numbered 0 to
// 7; counted row by row from the top left, cell 5 is the second cell of the second row, since 5 =
// 1 * 4 + 1.
constexpr std::array kMaterialWords{
    KW{"color", "base colour (r, g, b)"},
    KW{"texture", "the picture, a project path; a `Sprite` or `Tilemap` cuts its cells from it"},
    KW{"emissive", "light the surface gives off (r, g, b)"},
    KW{"emissive_strength", "strength of `emissive`"},
    KW{"unlit", "drawn in its own colour, without lighting"},
    KW{"alpha", "opacity, 0 to 1"},
    KW{"shader", "a project shader for the surface"},
    KW{"sheet_cols", "columns of the texture's sprite sheet (0: the whole texture is one cell)"},
    KW{"sheet_rows", "rows of the sprite sheet"},
    KW{"cell", "the sheet cell a material file names; a `Sprite` shows its own `cell` instead, whatever this says"},
};
static_assert(all_keys_known<MaterialDoc>(kMaterialWords));

namespace md = matter_doc;

// The sizes are those of the drawn solid at scale 1. The rigid body words quote half of the cube
// and sphere sizes, so a change here has to be carried over there.
constexpr std::array kPrimitiveWords{
    KW{"shape", "the built-in solid, at scale 1: `Cube` 1.4 on each side, `Sphere` 1.7 across, `Capsule` 1 wide "
                "and 2 high, `Plane` an upright 1.4 square facing +Z (turn it to lie flat); it collides as drawn"},
    KW{"color", "its colour (r, g, b)"},
};
static_assert(all_keys_known<md::Primitive>(kPrimitiveWords));
// half_extents applies when auto_bounds is off, and its words say so because both keys may be
// written together. max_slope is in degrees, unlike the camera's fov_y.
constexpr std::array kNavMeshWords{
    KW{"id", "the number of the baked `.vnav` file beside the scene"},
    KW{"half_extents", "half sizes (x, y, z) of the box that is baked, when `auto_bounds` is off"},
    KW{"auto_bounds", "bake the whole level's bounds"},
    KW{"agent_radius", "how far walkers keep from walls"},
    KW{"agent_height", "headroom walkers need"},
    KW{"max_slope", "steepest walkable ground, in degrees"},
    KW{"step_height", "highest step walkers climb"},
};
static_assert(all_keys_known<md::NavMesh>(kNavMeshWords));
// Two numbers have a meaning of their own at zero: no posterizing for posterize_bands, and the
// default curve for tonemap. The order of screen_shaders is the order they run in, so reordering
// that list can change the picture.
constexpr std::array kPostProcessWords{
    KW{"enabled", "the chain runs"},
    KW{"bloom", "bright parts glow"},
    KW{"vignette", "the picture darkens towards its edges"},
    KW{"ao", "ambient occlusion: how corners darken"},
    KW{"posterize_bands", "colour bands per channel; 0 is off"},
    KW{"tonemap", "the tone curve, by number; 0 is the default"},
    KW{"screen_shaders", "project screen shaders run after the built-in steps, in order"},
};
static_assert(all_keys_known<md::PostProcess>(kPostProcessWords));
constexpr std::array kBlobWords{KW{"scale", "size of the blob"}};
static_assert(all_keys_known<md::Blob>(kBlobWords));
constexpr std::array kMeshWords{KW{"asset_path", "the glTF or GLB file, a project path"}};
static_assert(all_keys_known<md::Mesh>(kMeshWords));
constexpr std::array kTerrainWords{
    KW{"id", "the terrain's number in the project"},
    KW{"collision", "collide with the drawn surface or with the distance field"},
};
static_assert(all_keys_known<md::Terrain>(kTerrainWords));
constexpr std::array kMapMeshWords{
    KW{"id", "the map solid's number"},
    KW{"geo", "the solid's own geometry"},
};
static_assert(all_keys_known<md::MapMesh>(kMapMeshWords));
// fov_y is in radians, so a view of 60 degrees is written as about 1.047. The keys starting with
// target_ describe the render target named by target; with an empty target the camera draws the
// main view. cull_mask is a bit set, so a mask with two bits set draws two layers.
constexpr std::array kCameraWords{
    KW{"fov_y", "vertical field of view in radians"},
    KW{"active", "this camera draws the main view"},
    KW{"target", "name of the render target it draws into; empty for the main view"},
    KW{"cull_mask", "the layers it draws, one bit per layer"},
    KW{"target_w", "render target width in pixels"},
    KW{"target_h", "render target height in pixels"},
    KW{"target_hz", "render target updates a second; 0 is every frame"},
    KW{"ortho", "orthographic projection (2D games)"},
    KW{"ortho_height", "world height the orthographic view shows"},
};
static_assert(all_keys_known<md::Camera>(kCameraWords));
// The shape and spot keys hold records of their own, whose keys are explained through the LightDoc
// neighbours in record_words, such as the light_shape_doc types and SpotDoc.
constexpr std::array kPointLightWords{
    KW{"color", "light colour (r, g, b)"},
    KW{"intensity", "brightness"},
    KW{"range", "reach in world units"},
    KW{"shape", "the light's shape"},
    KW{"shadows", "the light casts shadows"},
    KW{"spot", "makes it a spot light of this cone"},
};
static_assert(all_keys_known<md::PointLight>(kPointLightWords));
// radius matters for a radial pull; without radial the pull has one fixed direction. The minus
// sign in these words is a multi-byte character, which the byte-wise escaping in cell passes
// through unchanged.
constexpr std::array kGravityWords{
    KW{"radial", "pull towards the node; otherwise along −Y"},
    KW{"strength", "strength of the pull"},
    KW{"radius", "reach of a radial pull"},
};
static_assert(all_keys_known<md::GravityVolume>(kGravityWords));
// pool decides which size counts, half_extents for a pool or radius for a sea, so the words of all
// three refer to the same choice.
constexpr std::array kWaterWords{
    KW{"pool", "a pool of `half_extents` rather than a sea of `radius`"},
    KW{"radius", "radius of the sea"},
    KW{"half_extents", "half sizes of the pool (x, y, z)"},
    KW{"density", "water density, for buoyancy"},
    KW{"drag", "drag on bodies moving in it"},
    KW{"angular_drag", "drag on bodies turning in it"},
    KW{"frozen", "no buoyancy, drag or underwater look"},
    KW{"tint", "underwater colour (r, g, b)"},
    KW{"visibility", "how far one sees under water"},
};
static_assert(all_keys_known<md::WaterVolume>(kWaterWords));
constexpr std::array kFieldShapeWords{KW{"radius", "radius of the shape"}};
static_assert(all_keys_known<md::FieldShape>(kFieldShapeWords));
// A square's place in data is row * cols + column, with row 0 at the top. In a map of 3 columns,
// the entry at index 4 is the middle square of the second row. The empty square is the largest
// 32-bit unsigned number and not 0, because 0 is the first cell of the sheet.
constexpr std::array kTilemapWords{
    KW{"cols", "columns of the grid"},
    KW{"rows", "rows of the grid"},
    KW{"tile", "world edge length of one square"},
    KW{"data", "the cells, `cols` to a row, the first row at the top; each a sheet cell counted from 0 "
               "(4294967295 is an empty square)"},
    KW{"tileset", "the `.tileset.ron` file the map draws and collides through"},
};
static_assert(all_keys_known<md::Tilemap>(kTilemapWords));
constexpr std::array kSpriteBatchWords{KW{"size", "world edge length of one sprite before its own scale"}};
static_assert(all_keys_known<md::SpriteBatch>(kSpriteBatchWords));
// ppu and size are two ways to set one thing, and a ppu other than 0 wins. A sheet cell 32 pixels
// wide at ppu 16 is 2 world units wide; with ppu 0 the width comes from size. The pivot is a
// fraction of the sprite, so (0.5, 0.5) is its centre.
constexpr std::array kSpriteWords{
    KW{"ppu", "pixels per world unit of one sheet cell; 0 uses `size`"},
    KW{"size", "world edge length of the sprite (one number), used when `ppu` is 0"},
    KW{"cell", "the sheet cell it shows (one number, counted from 0 at the top left, row by row)"},
    KW{"flip_x", "mirrored left to right"},
    KW{"flip_y", "mirrored top to bottom"},
    KW{"pivot", "the origin across and up, 0 to 1: (0.5, 0.0) stands it on its feet"},
};
static_assert(all_keys_known<md::Sprite>(kSpriteWords));
// The uniforms go in groups of four numbers, so a shader that needs five numbers takes two groups.
constexpr std::array kSkyboxWords{
    KW{"color", "sky colour (r, g, b)"},
    KW{"size", "size of the sky"},
    KW{"texture", "an equirectangular sky picture"},
    KW{"tint", "colour multiplied into the picture"},
    KW{"shader", "a sky shader"},
    KW{"shader_params", "the sky shader's uniforms, four numbers each"},
};
static_assert(all_keys_known<md::Skybox>(kSkyboxWords));

// What each matter kind is, by its name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kKindWords{{
    {"Primitive", "a built-in solid"},
    {"Blob", "a morphing distance-field blob"},
    {"Mesh", "a glTF or GLB model, drawn centred on its bounding box"},
    {"Empty", "nothing drawn: a group, a script holder or a body's node"},
    {"Terrain", "a terrain of the project"},
    {"MapMesh", "a map solid"},
    {"Camera", "a camera"},
    {"PointLight", "a point or spot light"},
    {"GravityVolume", "gravity: nothing falls without one"},
    {"WaterVolume", "water that floats and drags bodies"},
    {"FieldShape", "a distance-field shape"},
    {"Tilemap", "a grid of sheet cells drawn as one mesh, centred on the node; its picture is the node's "
                "`material` texture or its tile set's"},
    {"SpriteBatch", "a node scripts draw many sprites into"},
    {"Sprite", "one cell of the node's `material` texture (`texture`, `sheet_cols`, `sheet_rows`)"},
    {"Skybox", "the sky"},
    {"PostProcess", "the post-processing chain: bloom, vignette, occlusion, colour grading, depth of field and "
                    "the project's screen shaders, applied to the whole picture"},
    {"LightProbes", "a grid of baked light probes"},
    {"NavMesh", "the area a navigation mesh is baked in; navigation works on the ground of 3D levels (the x-z "
                "plane), so a 2D scene gets no areas and no paths"},
    {"NavLink", "a link agents take between two points"},
    {"NavArea", "an area of its own navigation cost"},
    {"ReflectionProbe", "a reflection probe"},
}};

// The scale modes compare two ratios. With design_height 1080, reference_width 1920 and a window
// of 2560 by 1080, the height ratio is 1 and the width ratio about 1.33, so by these words
// MatchHeight and Expand give 1, while MatchWidth and Shrink give 1.33. pixel_scale would then
// round 1.33 down to 1. In World space a canvas_scale of 0.01 makes 1080 design units 10.8 world
// units.
constexpr std::array kUiLayerWords{
    KW{"design_height", "the layer's height in design units: elements are placed and sized in them"},
    KW{"reference_width", "the design width the scale modes weigh against"},
    KW{"scale_mode", "how the layer's scale follows the window: `MatchHeight` fits `design_height` to its "
                     "height, `MatchWidth` `reference_width` to its width, `Blend` lies between the two by "
                     "`match_wh`, `Expand` takes the smaller of the two, `Shrink` the larger, `ConstantPixels` one "
                     "design unit to a pixel"},
    KW{"match_wh", "for `Blend`: 0 follows the width, 1 the height"},
    KW{"z", "the order layers are drawn in, the lowest first"},
    KW{"enabled", "the layer is shown; a disabled one is left out"},
    KW{"pixel_scale", "a scale of 1 or more is rounded down to a whole number"},
    KW{"text_snap", "pixels text sizes snap to; below 1 no snapping"},
    KW{"space", "`Screen`, an overlay over the window, or `World`, a panel standing in the scene at the node"},
    KW{"canvas_scale", "for `World`: world units per design unit"},
    KW{"nav_delay", "seconds before a held direction moves the focus again"},
    KW{"nav_repeat", "seconds between the moves of a held direction"},
    KW{"nav_wrap", "the focus wraps around at the edges"},
    KW{"tooltip_delay", "seconds the pointer rests before a tooltip shows"},
};
static_assert(all_keys_known<vexmora_ui::UiLayer>(kUiLayerWords));

// Types are listed by identity and looked up with a linear scan, so order is free, but a type
// listed twice would use its first entry. A type left out still gets its table, with no paragraph
// and blank words. Matter kinds and NodeDoc have an empty paragraph because their sections are
// introduced elsewhere: the kinds by kKindWords, the node by make_reference. Kinds such as NavLink
// and LightProbes have no entry here and take their description from kKindWords alone.
const std::vector<RecordWords>& record_words() {
  using D = ron::Describer;
  // Built once on first use and never changed afterwards, which keeps the pointers that words_of
  // returns valid. Entries ending in {} give a paragraph without words per key; their paragraph
  // has to carry what a reader needs.
  static const std::vector<RecordWords> all{
      {D::id<SceneDoc>(), "A scene file.", kSceneWords},
      {D::id<NodeDoc>(), "", kNodeWords},
      {D::id<ScriptDoc>(), "One attached script.", kScriptWords},
      {D::id<TransformDoc>(), "A node's `transform`.", kTransformWords},
      {D::id<RigidBodyDoc>(),
       "A node's `rigidbody`. A body collides with static colliders (`collidable` nodes, tile maps, terrains) "
       "and kinematic bodies; with another body it only raises contact events (`onCollisionEnter`), so two "
       "characters push each other only when their scripts do it (while the scene holds a compound body, an "
       "`assembly`, dynamic bodies push each other too).",
       kRigidBodyWords},
      {D::id<ReplicatedDoc>(), "A node's `net`, e.g. `net: Some((rollback: true))`.", kReplicatedWords},
      {D::id<Camera2DDoc>(), "A node's `camera_2d`.", kCamera2DWords},
      {D::id<ParticleSystemDoc>(), "A node's `particles`.", kParticleWords},
      {D::id<AttachmentDoc>(), "A node's `attachment`.", kAttachmentWords},
      {D::id<MaterialDoc>(),
       "A node's `material`, and a material file. A `Sprite` shows cell `cell` of the `texture` cut into "
       "`sheet_cols` × `sheet_rows`.",
       kMaterialWords},
      {D::id<md::Primitive>(), "", kPrimitiveWords},
      {D::id<md::Blob>(), "", kBlobWords},
      {D::id<md::Mesh>(), "", kMeshWords},
      {D::id<md::Terrain>(), "", kTerrainWords},
      {D::id<md::MapMesh>(), "", kMapMeshWords},
      {D::id<md::Camera>(), "", kCameraWords},
      {D::id<md::PointLight>(), "", kPointLightWords},
      {D::id<md::GravityVolume>(), "", kGravityWords},
      {D::id<md::WaterVolume>(), "", kWaterWords},
      {D::id<md::FieldShape>(), "", kFieldShapeWords},
      {D::id<md::Tilemap>(), "", kTilemapWords},
      {D::id<md::SpriteBatch>(), "", kSpriteBatchWords},
      {D::id<md::Sprite>(), "", kSpriteWords},
      {D::id<md::Skybox>(), "", kSkyboxWords},
      {D::id<md::NavMesh>(), "", kNavMeshWords},
      {D::id<md::PostProcess>(), "", kPostProcessWords},
      {D::id<LightDoc>(),
       "A scene's `lighting`: the sun (`direction`, `color`, `intensity`), the ambient light (`ambient`, and "
       "`ambient_2d` for 2D lighting), shadows, contact shadows, reflections and fog.",
       {}},
      {D::id<vexmora_ui::UiLayer>(),
       "A node's `ui_layer`: makes the node a UI layer drawn over the screen (or in the world with `space`), "
       "its elements laid out at `design_height` design units and scaled to the window.",
       kUiLayerWords},
      {D::id<vexmora_ui::ElementSpec>(),
       "A node's `ui`: one UI element (a panel, text, image, button, slider …) with its style and its children.",
       {}},
      // The smaller records, one line each.
      {D::id<CelestialBodyDoc>(),
       "A node's `celestial`: a body on a Keplerian orbit about its `parent` body (`a`, `e`, `i`, `lan`, "
       "`arg_pe`, `m0`), its gravity (`mu`, `soi`) and its look (atmosphere, clouds, a star's light).",
       {}},
      {D::id<vexmora_audio::source::AudioSource>(),
       "A node's `audio`: the sound it plays from its place, the `clip` (a project path) played with `params`.",
       {}},
      {D::id<vexmora_audio::source::PlayParams>(),
       "How a sound plays: volume, pitch and pan, how it fades with distance, the mixer `track` it plays into "
       "and what happens at its `end`.",
       {}},
      {D::id<vexmora_audio::source::AuxSend>(),
       "A further send of the sound into the mixer track `track` at `level`.", {}},
      {D::id<MapMesh>(), "A map solid's own geometry: its corners, its faces and their material slots.", {}},
      {D::id<MapFace>(), "One polygon of a map solid: its corners by their place in `verts`, and its material slot.",
       {}},
      {D::id<MapShapeSpec>(), "The built-in solid a map solid was made from, and its sizes.", {}},
      {D::id<light_shape_doc::Sphere>(), "The light shines from a ball of `radius`.", {}},
      {D::id<light_shape_doc::Rect>(), "The light shines from a rectangle of `width` × `height`.", {}},
      {D::id<light_shape_doc::Disk>(), "The light shines from a disk of `radius`.", {}},
      {D::id<light_shape_doc::Tube>(), "The light shines from a tube of `length` and `radius`.", {}},
      {D::id<SpotDoc>(), "Makes a point light a spot light: its cone's `angle` in degrees and the softness of its "
                         "edge.",
       {}},
      {D::id<ScreenShaderDoc>(), "One project screen shader run over the picture, with its uniforms.", {}},
      {D::id<UvTilingDoc>(), "The texture repeats `count` times per axis, shifted by `offset` and turned by "
                             "`rotation` degrees.",
       {}},
      {D::id<TriplanarTilingDoc>(), "The texture is projected from the three axes, `scale` world units a repeat, "
                                    "`blend` the sharpness where they meet.",
       {}},
      {D::id<RetroDoc>(), "The material's own retro look: vertex jitter, affine textures, vertex lighting, dithered "
                          "transparency, or `exempt` from it.",
       {}},
      {D::id<vexmora_ui::PlaceFree>(), "The element's top-left corner at `pos` from its parent's.", {}},
      {D::id<vexmora_ui::PlacePin>(), "The element's `anchor` point on the parent's same point, moved by `offset`.",
       {}},
      {D::id<vexmora_ui::PlaceStretch>(), "The element spans the fractions `min` to `max` of its parent, inset by "
                                          "`margin` (left, top, right, bottom).",
       {}},
      {D::id<vexmora_ui::StackCfg>(), "The element's children laid out one after another; every key must be given.",
       {}},
      {D::id<vexmora_scene::ShapeSpec>(),
       "The element's rectangle: its fill, corner radius, border and the effects drawn with it.", {}},
      {D::id<vexmora_ui::TextSpec>(), "The element's text: its size, colour, alignment, font and wrapping.", {}},
      {D::id<vexmora_ui::TextSpan>(), "`len` characters of the text in a colour of their own.", {}},
      {D::id<vexmora_ui::ImageSpec>(),
       "The element's picture: a project path, a cell of its sheet, nine-slice insets and how it fills the "
       "element.",
       {}},
      {D::id<vexmora_ui::SliderSpec>(), "The element is a slider from `min` to `max` standing at `value`.", {}},
      {D::id<vexmora_ui::MaskSpec>(), "Clips the elements it names, with everything under them, to its rectangle.",
       {}},
      {D::id<vexmora_ui::ScrollSpec>(), "The element scrolls its children: where it stands and how far a wheel step "
                                        "moves it.",
       {}},
      {D::id<vexmora_ui::ScrollBar>(), "Shows the scroll position of the area named `target`.", {}},
      {D::id<vexmora_ui::Nav>(), "The elements that take the focus in each direction; empty leaves the choice to "
                                 "where they stand.",
       {}},
      {D::id<vexmora_ui::FieldSpec>(), "The element is a text field: its placeholder, length and masking.", {}},
      {D::id<vexmora_ui::RepeatSpec>(), "The element repeats the prefab `template` `count` times.", {}},
      {D::id<vexmora_scene::Gradient>(), "A gradient from the shape's fill to `to`.", {}},
      {D::id<vexmora_scene::ShadowSpec>(), "A drop shadow of the shape, or an inset one with `inset`.", {}},
      {D::id<vexmora_scene::GlowSpec>(), "A soft glow around the shape.", {}},
      {D::id<vexmora_scene::GrainSpec>(), "Noise grain over the shape.", {}},
      {D::id<vexmora_scene::FrameSpec>(), "A nine-sliced texture drawn over the shape.", {}},
      {D::id<vexmora_scene::TextStroke>(), "The outline of the text's glyphs.", {}},
      {D::id<vexmora_scene::TextShadow>(), "The shadow of the text's glyphs.", {}},
  };
  return all;
}

// Finds the entry for a table's type, or null when the type has none. Both users of the result,
// write_table and key_words, have to accept null.
const RecordWords* words_of(const void* type) {
  for (const RecordWords& w : record_words())
    if (w.type == type) return &w;
  return nullptr;
}

// Returns a view of a string literal, so the result outlives the call. A missing record and a
// missing key both give an empty view, which prints as a blank cell instead of failing.
std::string_view key_words(const RecordWords* words, std::string_view key) {
  if (!words) return {};
  for (const KeyWords& k : words->keys)
    if (k.key == key) return k.words;
  return {};
}

// A table cell: `|` would end the cell.
std::string cell(std::string_view text) {
  // A form such as A | B becomes A \| B; the escape is needed inside backticks too, since Markdown
  // tables split a row before reading code spans. Working byte by byte is fine for UTF-8, where
  // the bar's byte never occurs inside a longer character.
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

// Prints one table and leaves the text at the start of a new paragraph, as the next caller
// expects. Rows, forms and defaults come from the table; the words are added here by matching the
// type first and then the key. Callers pass false for show_about where the section already has its
// own introduction.
void write_table(std::string& out, const ron::RecordTable& table, bool show_about) {
  const RecordWords* words = words_of(table.type);
  if (show_about && words && !words->about.empty()) out += std::string(words->about) + "\n\n";
  // A header without rows would read as a broken table, so an empty record gets a sentence in its
  // place.
  if (table.rows.empty()) {
    out += "No keys.\n\n";
    return;
  }
  // Markdown needs a blank line before a table. The headings and paragraphs written ahead of this
  // point end in two newlines for that reason.
  out += "| key | written | when absent | what it does |\n|---|---|---|---|\n";
  for (const ron::KeyRow& row : table.rows) {
    // A required key has no default, so the third cell holds the plain word required; otherwise it
    // holds the default in backticks. Form, default and words go through cell, since a bar in one
    // of them would add a column and shift the rest of the row.
    out += "| `" + std::string(row.key) + "` | `" + cell(row.form) + "` | " +
           (row.required ? std::string("required") : "`" + cell(row.fallback) + "`") + " | " +
           cell(key_words(words, row.key)) + " |\n";
  }
  // The blank line ends the table. Without it the next line of text would be taken as another row.
  out += '\n';
}

// Writes a section per alternative of the matter variant. The index pack runs over the variant,
// and the same index is used for the alternative's type, its declared name and kind, and its line
// in kKindWords, so these lists have to stay in one order.
template <std::size_t... I>
void matter_kinds(std::string& out, ron::Describer& d, std::index_sequence<I...>) {
  constexpr auto decl = ron_variant(ron::Tag<MatterDoc>{});
  // A generic lambda with the index as template parameter is used because the alternative's type
  // has to be known at compile time, which a plain loop over an index could not give.
  auto one = [&]<std::size_t K>() {
    using Alt = std::variant_alternative_t<K, typename MatterDoc::variant>;
    const std::string name(decl.names[K]);
    // Decides between a heading with (…) and a bare name. It reflects how the alternative is
    // declared to be written, not whether its record happens to have rows.
    const bool has_keys = decl.kinds[K] == ron::AltKind::fields;
    std::string words(kKindWords[K].second);
    // Turns the first letter into a capital so that the words can stand as a sentence: "water that
    // floats and drags bodies" becomes "Water that floats and drags bodies". The full stop is
    // added below, so lines in kKindWords must not end in one.
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z') words[0] = static_cast<char>(words[0] - 'a' + 'A');
    out += "### `" + name + (has_keys ? "(…)`" : "`") + "\n\n" + words + ".";
    // The compile-time test keeps the table call out of the code for alternatives that are not
    // declared records. The run-time test inside it then covers a declared record whose
    // alternative is not written with fields.
    if constexpr (ron::DeclaredRecord<Alt>) {
      if (has_keys) {
        out += "\n\n";
        // The paragraph is left out because the words of the kind were printed just above. The
        // return keeps the sentence about a bare name from following the table.
        write_table(out, d.table<Alt>(), false);
        return;
      }
    }
    // Follows the kind's words in the same paragraph, hence the leading space.
    out += " Written `" + name + "` alone.\n\n";
  };
  // Compares names index by index, so swapping two lines of kKindWords, or adding a kind to the
  // variant without its line, stops the build. Without this check a kind could silently be printed
  // with the words of its neighbour.
  static_assert(((kKindWords[I].first == decl.names[I]) && ...), "one line of words per matter kind, in order");
  (one.template operator()<I>(), ...);
}

// Assembles the whole text. The order of the steps matters: types with their own sections are
// skipped first, then the scene, node and kind tables are made, and the collected records are
// printed at the end.
std::string make_reference() {
  ron::Describer d;
  // SceneDoc and NodeDoc are printed through direct table calls below, so they are kept out of the
  // collected list and do not appear a second time under Records.
  d.skip<SceneDoc>();
  d.skip<NodeDoc>();
  // The kinds have their own section.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (d.skip<std::variant_alternative_t<I, typename MatterDoc::variant>>(), ...);
  }(std::make_index_sequence<std::variant_size_v<typename MatterDoc::variant>>{});
  // This introduction explains the notation of the "written" column, such as Some(X), tuples and
  // bare names. The forms themselves come from the Describer, and nothing compares the two, so a
  // change in how forms are worded needs a matching change here.
  std::string out =
      "# Scene document keys\n\n"
      "Generated from the scene reader of this build; rewritten each time the project opens.\n\n"
      "A scene file is `SceneDoc(name: \"...\", lighting: (...), nodes: [...])`; each node is a record of\n"
      "the node keys below, written `(key: value, ...)`. A key the reader does not know is skipped, and the\n"
      "console names it with its file and line.\n\n"
      "How values are written: `bool` is `true` or `false`; `float` a number (`1`, `2.5`); `integer ≥ 0` a\n"
      "whole number without sign; `\"text\"` a quoted string; `Some(X)` an optional value, written `None` or\n"
      "`Some(...)` around it (`rigidbody: Some((capsule: true))`); `(X, Y, Z)` a tuple of exactly that many\n"
      "values in parentheses, never brackets (`lock_rot: (false, false, true)`); `[X, …]` a list in brackets;\n"
      "`[(\"text\", float), …]` a list of pairs (`params: [(\"player\", 2.0)]`); `{K: V, …}` a map in braces;\n"
      "`A | B` one of the bare names. A record, `Name(…)`, is written `(key: value, ...)` (its name may stand\n"
      "before the parenthesis); its keys have a table of their own below. A key left out takes the value under\n"
      "\"when absent\"; a required key must be given.\n\n"
      "## `SceneDoc`\n\n";
  // The scene table is made before the node table, so records held by the scene itself, such as
  // its lighting, are met ahead of those held by nodes.
  const auto scene = d.table<SceneDoc>();
  write_table(out, scene, false);
  out += "## Node keys\n\n";
  // Taken as a value of its own, so that the row changed below affects this printout alone.
  auto node = d.table<NodeDoc>();
  for (ron::KeyRow& row : node.rows)
    if (row.key == "matter") row.form = "Kind(…)";
  write_table(out, node, false);
  out += "## Matter kinds\n\n"
         "A node's `matter` is one of these kinds, written `Kind(key: value, ...)`; a kind without keys stands "
         "alone.\n\n";
  // The sequence length comes from the variant and not from kKindWords, so a new kind is visited
  // without a change here and meets the check inside matter_kinds.
  matter_kinds(out, d, std::make_index_sequence<std::variant_size_v<typename MatterDoc::variant>>{});
  out += "## Records\n\nThe records the keys above hold, in the order they are met.\n\n";
  // Read after the scene, node and kind tables have been made with the same Describer, because the
  // list is gathered from what they hold. Moving this loop up would lose records met later.
  for (const ron::RecordTable& table : d.tables()) {
    // When the table says where the record was met, that text follows the name after a comma;
    // otherwise the heading is the name alone.
    out += "### `" + std::string(table.name) + "`" + (table.met.empty() ? "" : ", " + table.met) + "\n\n";
    // Here the paragraphs from record_words are shown, as these records have no other
    // introduction.
    write_table(out, table, true);
  }
  return out;
}

}  // namespace

// The reference stays valid until static objects are destroyed at exit, so callers may keep it
// instead of copying the text. The language guards the first call, so threads that arrive together
// wait for one construction.
const std::string& scene_key_reference() {
  static const std::string text = make_reference();
  return text;
}

}  // namespace vexmora_scene
