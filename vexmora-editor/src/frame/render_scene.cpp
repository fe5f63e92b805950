#include "frame/render_scene.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "anim/draws.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/view_passes.hpp"
#include "render/decals.hpp"
#include "render/gpu_askers.hpp"
#include "render/preload.hpp"
#include "render/reflect_capture.hpp"
#include "render/scatter_draw.hpp"
#include "render/scene_sync.hpp"
#include "render/shaders.hpp"
#include "terrain/terrain_meshes.hpp"
#include "vexmora_core/heap.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_script/draw_api.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/gpu_timer.hpp"
#include "vexmora_render/palette.hpp"
#include "vexmora_render/particles.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/script_draw.hpp"
#include "vexmora_render/ssr.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vexmora_scene/layer_lists.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vfx/vfx.hpp"
#include "world/map_paint.hpp"
#include "world/tilemap_meshes.hpp"

namespace vexmora_editor::frame {
namespace vr = vexmora_render;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;

namespace {
vexmora_core::math::Vec4 script_rgba(const vexmora_script::Rgba& c) { return {c[0], c[1], c[2], c[3]}; }

// What scripts drew, as the view's passes take it: the lines still in world
// space (the line pass splits them), the triangles and quads camera-relative.
struct ScriptPrimitives {
  std::vector<vr::ScriptLine> lines;
  std::vector<vr::ColorVertex> triangles;
  std::vector<vr::TexturedVertex> quads;
  std::vector<vr::TexturedBatch> batches;
};

ScriptPrimitives script_primitives(const render::ScriptDrawing& drawing, const DVec3& camera, bool lines,
                                   bool triangles) {
  ScriptPrimitives out;
  if (lines) out.lines = script_line_items(script_line_list(drawing));
  if (triangles) {
    out.triangles.reserve(3 * drawing.draw_triangles.size());
    for (const auto& t : drawing.draw_triangles)
      vr::append_script_triangle(out.triangles, t.p0, t.p1, t.p2, script_rgba(t.color),
                                 camera);
  }
  out.quads.reserve(6 * drawing.draw_quads.size());
  for (const auto& [id, q] : drawing.draw_quads)
    vr::append_script_quad(out.quads, out.batches,
                           {q.corners, {q.u0, q.v0, q.u1, q.v1}, script_rgba(q.color), id},
                           camera);
  return out;
}

// The particle quads of a view and the uniform their pass reads.
struct ViewParticles {
  std::vector<vexmora_vfx::ParticleInstance> instances;
  std::vector<vr::ParticleDraw> batches;
  vr::ParticleGlobals globals;
  /// Names the effect that packed the most instances, for a GPU error the
  /// pass raises: the buffer they share grows with them all, and the largest
  /// is the likeliest cause.
  std::function<std::string()> asker;
  /// Effects left undrawn for the frame's quad bound: the document, then the
  /// line that tells it.
  std::vector<std::pair<std::string, std::string>> held_back;
  /// Memory ran out while they were packed: the view draws none.
  bool out_of_memory = false;
};

// "effect vfx/spark.vfx.ron of node Fx in scenes/main.ron", as a GPU error
// or a refusal names it.
std::string shown_effect(const app::Editor& e, const std::shared_ptr<const vexmora_vfx::VfxEffect>& effect,
                         std::optional<std::uint32_t> node) {
  std::string document = vfx::vfx_document_of(e.vfx.registry, effect.get());
  if (document.empty()) document = effect ? "\"" + effect->name + "\"" : std::string("?");
  std::string who = "effect " + document;
  if (node) who += " of node " + render::shown_node(e.world.entities, *node);
  return who + " in " + render::shown_scene(e);
}

// Every node effect, then every fired effect, packed for this view's camera;
// a texture is found by the name the track gives.
ViewParticles packed_view_particles(const app::Editor& e, const SceneView& view, const vr::ViewState& state,
                                    const vr::DrawStores& stores) {
  ViewParticles out;
  const vexmora_vfx::DrawCamera axes = vexmora_vfx::DrawCamera::from_rotation(view.camera.camera.rotation);
  const vfx::TextureLookup textures = [&stores](const std::string& name) -> std::optional<std::uint32_t> {
    const auto it = stores.texture_names.find(name);
    if (it == stores.texture_names.end()) return std::nullopt;
    return it->second;
  };
  std::vector<vfx::ParticleDrawEntry> draws;
  std::vector<vfx::PackedParticles> packed, held_back;
  vfx::pack_view_particles(e.vfx, e.world.entities, view.camera.position, axes, textures, out.instances, draws,
                           &packed, &held_back);
  for (const vfx::PackedParticles& h : held_back)
    out.held_back.emplace_back(vfx::vfx_document_of(e.vfx.registry, h.effect.get()),
                               shown_effect(e, h.effect, h.node) + ": its " + std::to_string(h.instances) +
                                   " particle quads would take the view past the " +
                                   std::to_string(vfx::kFrameParticleQuads) +
                                   " a frame may draw \u2014 it is not drawn while they would");
  const auto largest = std::max_element(packed.begin(), packed.end(), [](const auto& a, const auto& b) {
    return a.instances < b.instances;
  });
  if (largest != packed.end())
    out.asker = [&e, effect = largest->effect, node = largest->node] { return shown_effect(e, effect, node); };
  out.batches.reserve(draws.size());
  for (const vfx::ParticleDrawEntry& d : draws)
    out.batches.push_back({d.has_texture ? std::optional(d.texture_index) : std::nullopt, d.instance_start,
                           d.instance_end, d.blend});
  // A view without particles runs no pass, so it needs no uniform.
  if (!out.instances.empty()) out.globals = particle_globals(view.camera, state.fog);
  return out;
}

ViewParticles view_particles(const app::Editor& e, const SceneView& view, const vr::ViewState& state,
                             const vr::DrawStores& stores) {
  try {
    vexmora_core::heap::fail_here_for_test("draw");
    return packed_view_particles(e, view, state, stores);
  } catch (const std::bad_alloc&) {
    // What the frame's bound did not foresee: the lists go with all they
    // held as this unwinds, and the view is drawn without its particles.
    (void)vexmora_core::heap::restore_reserve();
    ViewParticles out;
    out.out_of_memory = true;
    return out;
  }
}

// The passes of one view on the GPU.
class GpuViewPasses final : public ViewPassOps {
 public:
  GpuViewPasses(vr::Gpu& gpu, vr::Raster& raster, vr::Raymarcher& field, vr::LinesRenderer& lines,
                vr::TrisRenderer& tris, vr::ParticlePass& particles, vr::GpuTimer* timer, vr::SceneHistory* history,
                const vr::ViewUniforms& uniforms, vr::RasterDrawLists lists,
                std::span<const vr::MeshDrawItem> sun_meshes, const SceneView& view, const Mat4& vp,
                const ScriptPrimitives& script, const ViewParticles& quads, const vr::Lights& lights_2d,
                std::span<const vr::FlatSurfaceEntry> flat)
      : gpu_(gpu), raster_(raster), field_(field), lines_(lines), tris_(tris), particles_(particles), timer_(timer),
        history_(history), u_(uniforms), lists_(lists), sun_meshes_(sun_meshes), view_(view), vp_(vp),
        script_(script), quads_(quads), lights_2d_(lights_2d), flat_(flat) {}

  void timer_scope(std::string_view label) override {
    if (timer_) vr::gpu_timer_scope(*timer_, gpu_, label);
  }
  void depth_prepass() override {
    vr::draw_depth_prepass(raster_, gpu_, u_.raster, lists_, *view_.depth_copy);
    prepass_drawn_ = true;
  }
  void overdraw_prepass() override {
    prepass_drawn_ = vr::draw_overdraw_prepass(raster_, gpu_, u_.raster, lists_, *view_.depth_copy);
  }
  void bind_field_inputs(bool prepass_depth, bool history) override {
    std::optional<vx_gpu::TextureView> prime, picture;
    if (prepass_depth && view_.depth_copy) prime = view_.depth_copy->create_view();
    if (history && history_) picture = history_->view;
    // Only the main view reads the captured sky; the other views see none.
    field_.env_in_view = view_.main_view;
    vr::set_raymarch_frame_inputs(field_, gpu_, prime, picture,
                                  history_ ? history_->sampler : field_.history_fallback.sampler);
  }
  // The field and the sky, with the depth of every hit; the main view first
  // captures the sky for the reflections of the meshes drawn after it.
  bool field_pass() override {
    if (view_.main_view) vr::capture_environment(field_, gpu_, u_.field);
    vr::draw_raymarch(field_, gpu_, *view_.color, *view_.depth, u_.field);
    return true;
  }
  void upload_field_globals(bool history_camera) override {
    if (!history_camera) return vr::upload_raymarch_globals(field_, gpu_, u_.field);
    vr::RaymarchGlobals globals = u_.field;
    globals.ssr_prev_vp = vp_;
    vr::upload_raymarch_globals(field_, gpu_, globals);
  }
  void sun_shadow_map() override {
    vr::Globals sun = u_.raster;  // the pass rewrites the matrix
    vr::RasterDrawLists casters = lists_;
    casters.meshes = sun_meshes_;
    vr::draw_sun_shadow_map(raster_, gpu_, sun, casters);
  }
  void opaque_pass(std::optional<vx_gpu::Color> clear) override {
    vr::draw_raster_pass(raster_, gpu_, *view_.color, *view_.depth, u_.raster, lists_, clear,
                         field_.field_group, &u_.field, prepass_drawn_);
  }
  void palette_pass(std::uint64_t packed) override {
    const auto bands = static_cast<std::uint32_t>(packed & 0xFFFFFFFFu);
    const bool dither = ((packed >> 32) & 0xFFu) != 0;
    const bool brightness_only = ((packed >> 40) & 0xFFu) != 0;
    vr::draw_palette_pass(raster_.palette, gpu_, *view_.color, view_.width, view_.height, bands, dither,
                          brightness_only);
  }
  void light2d_pass() override {
    vr::draw_light2d_pass(raster_, gpu_, *view_.color, *view_.depth, view_.width, view_.height, vp_, lights_2d_,
                          flat_);
  }
  std::vector<float> plan_glass_layers(std::uint32_t layers) override {
    return vr::glass_layer_splits(raster_.mat_ext, lists_.meshes, lists_.skinned, layers);
  }
  void copy_history() override {
    if (history_) vr::copy_scene_history(*history_, gpu_, *view_.color, vp_, view_.camera.position);
  }
  void glass_pass(std::span<const float> splits, std::uint32_t layer) override {
    vr::draw_glass_pass(raster_, gpu_, *view_.color, *view_.depth, u_.raster, lists_, field_.field_group, splits,
                        layer, &u_.field);
  }
  void script_lines() override {
    const vr::PartitionedLines split = vr::partition_draw_items(script_.lines, view_.camera.position);
    vr::draw_lines_pass(lines_, gpu_, *view_.color, *view_.depth, vp_, split.on_top, false);
    vr::draw_lines_pass(lines_, gpu_, *view_.color, *view_.depth, vp_, split.depth_tested, true);
  }
  void script_triangles() override {
    vr::draw_tris_pass(tris_, gpu_, *view_.color, *view_.depth, vp_, script_.triangles);
  }
  void script_quads() override {
    vr::draw_textured_tris_pass(tris_, gpu_, *view_.color, *view_.depth, vp_, script_.quads, script_.batches,
                                raster_.textures);
  }
  void particles() override {
    std::optional<vx_gpu::GpuAsker> asker;
    if (quads_.asker) asker.emplace(quads_.asker);
    const std::span<const vexmora_vfx::ParticleInstance> items(quads_.instances);
    vr::draw_particles_pass(particles_, gpu_, *view_.color, *view_.depth, quads_.globals,
                            {reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes()},
                            static_cast<std::uint32_t>(items.size()), quads_.batches, raster_.textures);
  }

 private:
  vr::Gpu& gpu_;
  vr::Raster& raster_;
  vr::Raymarcher& field_;
  vr::LinesRenderer& lines_;
  vr::TrisRenderer& tris_;
  vr::ParticlePass& particles_;
  vr::GpuTimer* timer_;
  vr::SceneHistory* history_;
  const vr::ViewUniforms& u_;
  vr::RasterDrawLists lists_;
  std::span<const vr::MeshDrawItem> sun_meshes_;  // the view's meshes, then the extra casters
  const SceneView& view_;
  Mat4 vp_;
  const ScriptPrimitives& script_;
  const ViewParticles& quads_;
  const vr::Lights& lights_2d_;
  std::span<const vr::FlatSurfaceEntry> flat_;
  bool prepass_drawn_ = false;  ///< this view's prepass has drawn `lists_`
};

// The view's light counters and cap note, and while counting is on the
// counts `perf.counts` answers; every view overwrites the last one's.
void count_view(app::Editor& e, const vr::ViewState& state, const vr::DrawRecords& records, std::uint64_t chunks) {
  render::RenderState& r = e.render;
  r.lights_placed = state.lights_3d.count + state.lights_2d.count;
  r.lights_past_cap = state.lights_past_cap;
  if (auto note = vr::point_light_note(r.light_note, r.material_revision, state.lights_past_cap))
    app::console_log(e.app.console, app::Level::Warning, std::move(*note));
  auto profiler = e.frame.profiler.borrow_mut();
  if (!profiler->enabled) return;
  vr::FrameCounts frame;
  frame.chunks = chunks;
  for (const auto& [key, effect] : e.vfx.node_effects) frame.particles += effect.instance.alive();
  for (const vfx::SpawnedEffect& fired : e.vfx.spawned) frame.particles += fired.instance.alive();
  frame.effects = e.vfx.spawned.size();
  frame.effects_dropped = std::exchange(e.vfx.evictions, 0);
  if (e.audio.engine) frame.voices = e.audio.engine->shared().voice_count.load(std::memory_order_relaxed);
  vr::write_view_counts(*profiler, records, r.lights_placed, r.lights_past_cap, frame);
}

vr::DrawStores draw_stores(app::Editor& e) {
  window::WindowState& w = e.window;
  vr::DrawStores stores;
  stores.raster = w.gpu && w.raster;
  if (!stores.raster) return stores;
  // A node whose shader never compiled has no binding and draws plainly.
  for (const auto& [entity, binding] : e.render.shaders.node_bindings)
    stores.custom_shaders.emplace(entity, binding.binding_slot);
  // The draw records look textures up by the name the material gives.
  stores.texture_names.reserve(e.project.textures.texture_ids.size());
  for (const auto& [name, texture] : e.project.textures.texture_ids) stores.texture_names.emplace(name, texture.id);
  // A batch draws the sprites its `Sprites` holds, in draw order.
  if (const auto* col = e.world.entities.column<vexmora_core::matter::Sprites>()) {
    for (const auto& entry : col->dense()) {
      if (entry.value.list.empty()) continue;
      auto& out = stores.sprites[entry.entity.to_bits()];
      out.reserve(entry.value.list.size());
      for (const vexmora_core::matter::SpriteInstance& s : entry.value.list) {
        vr::BatchSprite b;
        b.tint = {s.r, s.g, s.b, s.a};
        b.scale = {s.sx, s.sy};
        b.position = {s.x, s.y, s.z};
        b.rotation = s.rot;
        b.cell = static_cast<std::int32_t>(std::min<std::uint32_t>(s.cell, 0x7FFFFFFFu));
        out.push_back(b);
      }
    }
  }
  stores.primitive_meshes = w.primitive_meshes;
  stores.extras = &w.raster->mat_ext;
  for (const auto& t : w.raster->textures) stores.texture_sizes.emplace_back(t.width, t.height);
  world::paint_draw_inputs(e, stores);
  // One chunk per drawn page; a page other than the sheet never falls back
  // to the material's texture.
  if (e.world.tilemap_meshes)
    for (const auto& [entity, mesh] : e.world.tilemap_meshes->meshes) {
      auto& chunks = stores.tilemap_chunks[entity];
      for (const world::TilemapPiece& piece : mesh.pieces)
        chunks.push_back({piece.texture, piece.slot, piece.page != 0, piece.empty});
    }
  return stores;
}
}  // namespace

void create_scene_renderers(app::Editor& e) {
  window::WindowState& w = e.window;
  if (!w.gpu) return;
  w.raster = vr::create_raster_pipelines(*w.gpu);
  // The primitives' own sizes: a Primitive node rests on the ground at these heights.
  const vr::MeshData primitives[] = {vr::make_cube_mesh(0.7f), vr::make_sphere_mesh(0.85f, 24, 36),
                                     vr::make_capsule_mesh(0.5f, 0.5f, 16, 24), vr::make_plane_mesh(0.7f)};
  w.primitive_meshes.clear();
  for (const vr::MeshData& mesh : primitives)
    w.primitive_meshes.push_back(vr::upload_model_mesh(*w.raster, *w.gpu, mesh, std::nullopt));
  w.raymarch = vr::create_raymarcher(*w.gpu);
  w.lines = vr::create_lines_renderer(*w.gpu);
  w.tris = vr::create_tris_renderer(*w.gpu);
  w.particles = vr::create_particle_pipelines(*w.gpu);
  w.gpu_timer = vr::create_gpu_timer(*w.gpu);
  w.ui = vr::create_ui_pipeline(*w.gpu);
}

vr::ParticleGlobals particle_globals(const MainCamera& camera, const vr::FogRecord& fog) {
  const vexmora_vfx::DrawCamera axes = vexmora_vfx::DrawCamera::from_rotation(camera.camera.rotation);
  vr::ParticleGlobals g;
  g.view_proj = vr::camera_view_proj(camera.camera, camera.aspect);
  g.cam_right = vexmora_core::math::Vec4(axes.right, 0.0f);
  g.cam_up = vexmora_core::math::Vec4(axes.up, 0.0f);
  g.fog_color = fog.color;
  g.fog_params = fog.post;
  g.proj_z = vr::particle_depth_lane(vr::camera_projection(camera.camera, camera.aspect),
                                     camera.camera.projection == vr::kOrthographic);
  return g;
}

void append_mesh_particles(const app::Editor& e, const DVec3& camera,
                           const std::unordered_map<std::string, project::LoadedModel>& models,
                           std::vector<vr::MeshDrawItem>& meshes) {
  for (const vexmora_vfx::ParticleMeshBatch& group : vfx::collect_mesh_particles(e.vfx, e.world.entities, camera)) {
    const auto model = models.find(group.asset_path);
    if (model == models.end()) continue;
    for (const vexmora_vfx::ParticleMeshInstance& item : group.instances) {
      vr::InstanceParams params;
      params.tint = vexmora_core::math::Vec3(item.color);
      params.opacity = item.color.a;
      const vr::RasterInstance instance =
          vr::make_raster_instance(Mat4(item.axis_x, item.axis_y, item.axis_z, item.position), params);
      for (const std::uint32_t mesh : model->second.mesh_ids) meshes.push_back({std::nullopt, mesh, instance});
    }
  }
}

std::vector<vexmora_script::DrawLine> script_line_list(const render::ScriptDrawing& drawing) {
  std::vector<vexmora_script::DrawLine> out;
  out.reserve(drawing.draw_lines.size() + 3 * drawing.gizmo_lines.size());
  out.insert(out.end(), drawing.draw_lines.begin(), drawing.draw_lines.end());
  vexmora_script::push_gizmo_lines(out, drawing.gizmo_lines);
  return out;
}

std::vector<vexmora_render::ScriptLine> script_line_items(std::span<const vexmora_script::DrawLine> lines) {
  std::vector<vr::ScriptLine> out;
  out.reserve(lines.size());
  for (const auto& l : lines)
    out.push_back({l.a, l.b, script_rgba(l.color), l.depth_tested});
  return out;
}

void render_scene(app::Editor& e, const SceneView& view) {
  // What this view may draw is loaded before its records look it up.
  render::sync_scene_materials(e);
  render::sync_vfx_assets(e);
  render::sync_scene_models(e);
  render::compile_shaders(e);
  window::WindowState& w = e.window;
  const auto& world = e.world.entities;

  vr::ViewRequest request;
  request.camera = view.camera.camera;
  request.camera_position = view.camera.position;
  request.aspect = view.camera.aspect;
  request.cull_mask = view.camera.cull_mask;
  // Light masks and receivers name sorting layers by their project rank.
  request.sorting_layers = vexmora_scene::sorting_layer_names(e.project.config());
  const bool sky_shader = e.render.sky_shader && w.raymarch && w.raymarch->custom_sky;
  if (sky_shader) request.sky_uniforms = e.render.sky_shader->uniforms;
  request.capturing_probe = view.capturing_probe;
  request.probes = render::reflection_slot_entities(e.render);
  vr::ViewState state = vr::prepare_view(world, request);
  vr::Light2dInputs light_2d = vr::light2d_inputs(world, state);
  vr::DrawStores stores = draw_stores(e);
  anim::install_model_drawer(e, stores);
  stores.receivers = std::move(light_2d.receivers);
  vr::build_draw_records(world, state, view.camera.cull_mask, view.excluded_texture, stores, w.records);
  {
    // The terrain bodies' chunk meshes and impostors, then the decal groups.
    vr::TerrainDrawInputs terrain;
    terrain::terrain_draw_inputs(e.terrain, world, w.raster ? &*w.raster : nullptr,
                                 e.frame.playing ? std::optional(e.frame.game_time) : std::nullopt, terrain);
    render::decal_draw_inputs(e, terrain);
    std::uint64_t chunks = 0;
    if (!terrain.decals.empty() || !terrain.bodies.empty())
      chunks = vr::append_terrain_records(world, state, stores, terrain, w.records);
    count_view(e, state, w.records, chunks);
  }
  render::append_scatter_draws(e, state, view.camera.position, view.camera.cull_mask, stores, w.records);
  vr::extra_shadow_casters(world, state, stores);
  const vr::DrawRecords& records = w.records;

  const bool glass = w.raster && vr::any_glass_instance(w.raster->mat_ext, records.meshes);
  // Mesh particles join the plain meshes after the glass test: they are
  // never glass, and the prepass, the sun map and the opaque pass draw them.
  append_mesh_particles(e, view.camera.position, e.project.models.loaded_models, w.records.meshes);
  const ViewParticles particles = view_particles(e, view, state, stores);
  for (const auto& [document, line] : particles.held_back)
    if (e.vfx.told_past_frame_quads.emplace(document).second)
      app::console_log(e.app.console, app::Level::Warning, line);
  if (particles.out_of_memory && !std::exchange(e.vfx.told_pack_out_of_memory, true))
    app::console_log(e.app.console, app::Level::Warning,
                     vexmora_core::heap::out_of_memory_for("the particles of this frame's view") +
                         ": they are not drawn, and the game plays on");
  const bool depth_copy = view.depth_copy != nullptr;
  vr::SceneHistory* history = nullptr;
  if (view.main_view && w.gpu) {
    vr::update_scene_history(w.history, &*w.gpu, true, vr::scene_history_wanted(state, true, depth_copy, glass),
                             view.width, view.height, w.gpu->scene_format);
    if (w.history) history = &*w.history;
  }

  vr::UniformInputs inputs;
  inputs.main_view = view.main_view;
  inputs.depth_copy = depth_copy;
  inputs.history = history;
  inputs.time = view.time;
  inputs.running_time = view.time;
  inputs.sky = vr::view_sky(world);
  inputs.blob_switch = e.render.blob_switch;
  inputs.sky_shader = sky_shader;
  inputs.field_shape_slots = e.render.shaders.field_shape_slots;
  if (!inputs.field_shape_slots.empty()) inputs.field_shape_shaders = render::field_shape_uniforms(e.render.shaders);
  inputs.bakes = render::occluder_bakes(world, e.render);
  inputs.shadow_volumes = e.project.config().shadow_volumes;
  // Terrains place their atlas volumes where they stand this frame.
  inputs.terrain_entities = e.render.terrain_slots;
  for (const auto& [bits, resident] : e.terrain.resident_terrains)
    inputs.terrain_volumes.emplace(bits, vr::TerrainVolume{resident.volume.centre, resident.volume.half});
  if (w.raymarch) inputs.gi = &w.raymarch->gi_probes;
  inputs.proxies_found = state.proxies.found;
  // The field's occlusion switch and its strength and radius.
  inputs.ao_params = vexmora_core::math::Vec4(state.post.ao_field_weight, state.post.ao_field.x,
                                              state.post.ao_field.y, 0.0f);
  // The palette's per-slot texture scales and the slots that glow.
  const terrain::TerrainPalette& palette = e.terrain.terrain_palette;
  inputs.palette_scales.assign(palette.scales.begin(), palette.scales.end());
  inputs.self_lit = palette.glow_mask;
  vr::ViewUniforms u = vr::build_view_uniforms(world, state, records, inputs);
  if (auto profiler = e.frame.profiler.borrow_mut(); profiler->enabled)
    vr::write_shadow_counts(*profiler, u, inputs.proxies_found);
  // Both renderers sample the palette slots the last palette sync marked nearest.
  u.raster.terrain_bits[0] = w.raster ? w.raster->terrain_nearest_mask : e.render.terrain_palette_mask;
  u.field.terrain_tint.w = static_cast<float>(e.render.terrain_palette_mask);

  ViewPassPlan plan;
  plan.gpu = w.gpu.has_value();
  plan.raster = w.raster.has_value();
  plan.raymarch = w.raymarch.has_value();
  plan.particles = w.particles.has_value();
  plan.lines = w.lines.has_value();
  plan.tris = w.tris.has_value();
  plan.main_view = view.main_view;
  plan.depth_copy = depth_copy;
  plan.history = history != nullptr;
  plan.field = u.field.sky_params.x == 1.0f || !inputs.terrain_volumes.empty() || u.field.params.y > 0.0f ||
               sky_shader || !inputs.field_shape_slots.empty();
  plan.prepass_readers = u.field.ssr.x == 1.0f || state.point_shadows ||
                         (state.light.shadows && state.light.contact_shadows) ||
                         (w.raster && vr::vxsl_materials_read_gap(*w.raster, records.materials));
  plan.overdraw_prepass = true;
  plan.glass = glass;
  plan.background = vexmora_core::math::Vec3(u.field.bg);
  const auto& post = state.post.settings;
  if (state.post.on) {
    plan.posterize_bands = post.posterize_bands;
    plan.posterize_dither = post.posterize_dither;
    plan.posterize_chroma = post.posterize_chroma;
  }
  plan.refraction_layers = state.light.refraction_layers;
  const render::ScriptDrawing& drawing = e.render.script_drawing;
  plan.script_lines = !drawing.draw_lines.empty() || !drawing.gizmo_lines.empty();
  plan.script_triangles = !drawing.draw_triangles.empty();
  plan.script_quads = !drawing.draw_quads.empty();
  plan.hide_script_lines = w.hide_script_lines;
  plan.hide_script_drawing = w.hide_script_drawing;
  plan.particle_quads = !particles.instances.empty();
  plan.timing = e.frame.gpu_timing_open && w.gpu_timer;
  // Whether anything but the raster's meshes and flat surfaces draws.
  const bool others_draw = plan.field || !records.materials.empty() || !records.skinned.empty() ||
                           !records.blobs.empty() || plan.glass || plan.script_lines || plan.script_triangles ||
                           plan.script_quads || plan.particle_quads;
  // The opaque pass clears the depth, and without a field, a record or a
  // drawing of any kind nothing writes into it after.
  if (view.main_view) w.main_depth_far_only = !others_draw && records.meshes.empty() && records.flat.empty();
  // Only the raster's meshes write the depth otherwise: its nearest surface
  // is known from their bounds.
  if (view.main_view) {
    w.main_depth_nearest = 0.0f;
    if (!others_draw && w.raster) {
      const vexmora_core::math::Mat4 rotation = glm::mat4_cast(glm::conjugate(view.camera.camera.rotation));
      if (const auto nearest = vr::nearest_view_distance(*w.raster, rotation, records.meshes))
        w.main_depth_nearest = std::max(*nearest, 0.0f);
    }
  }
  // Nor into its colour when no palette pass changes the clear and the 2D
  // lighting pass has nothing to light.
  if (view.main_view) {
    w.main_color_uniform = w.main_depth_far_only && plan.posterize_bands <= 1 &&
                           !vr::light2d_pass_needed(light_2d.lights, records.flat.size());
    w.main_background = plan.background;
  }

  if (!plan.gpu || !plan.raster || !plan.raymarch || !plan.particles || !plan.lines || !plan.tris) {
    if (view.main_view) w.main_depth_far_only = w.main_color_uniform = false, w.main_depth_nearest = 0.0f;
    struct Nothing final : ViewPassOps {
      void timer_scope(std::string_view) override {}
      void depth_prepass() override {}
      void bind_field_inputs(bool, bool) override {}
      bool field_pass() override { return false; }
      void upload_field_globals(bool) override {}
      void sun_shadow_map() override {}
      void opaque_pass(std::optional<vx_gpu::Color>) override {}
      void palette_pass(std::uint64_t) override {}
      void light2d_pass() override {}
      std::vector<float> plan_glass_layers(std::uint32_t) override { return {}; }
      void copy_history() override {}
      void glass_pass(std::span<const float>, std::uint32_t) override {}
      void script_lines() override {}
      void script_triangles() override {}
      void script_quads() override {}
      void particles() override {}
    } nothing;
    run_view_passes(plan, nothing, w.render_failed, e.app.console);
    return;
  }
  // The picture is the learned clear: the scene's targets go unread.
  if (view.main_view && w.main_color_uniform && !history && view.learned_clear &&
      view.learned_clear(plan.background))
    return;
  const vr::RasterDrawLists lists{records.meshes, records.materials, records.skinned};
  // Without extra casters the map draws the view's own list.
  std::vector<vr::MeshDrawItem> sun_list;
  if (!state.casters.empty()) sun_list = vr::sun_caster_list(records.meshes, state.casters);
  const std::span<const vr::MeshDrawItem> sun_meshes =
      state.casters.empty() ? std::span<const vr::MeshDrawItem>(records.meshes) : std::span(sun_list);
  // Every view builds what it draws; hidden lines and triangles are not built.
  const ScriptPrimitives script =
      script_primitives(drawing, view.camera.position, !plan.hide_script_lines && !plan.hide_script_drawing,
                        !plan.hide_script_drawing);
  GpuViewPasses ops(*w.gpu, *w.raster, *w.raymarch, *w.lines, *w.tris, *w.particles,
                    w.gpu_timer ? &*w.gpu_timer : nullptr, history, u, lists, sun_meshes, view, state.view_proj,
                    script, particles, light_2d.lights, records.flat);
  run_view_passes(plan, ops, w.render_failed, e.app.console);
}

}  // namespace vexmora_editor::frame
