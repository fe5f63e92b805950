#include "play/worker_results.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/editor.hpp"
#include "audio/audio.hpp"
#include "play/play_audio.hpp"
#include "project/models.hpp"
#include "project/textures.hpp"
#include "render/gpu_askers.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_core/heap.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_script/preload_api.hpp"
#include "vexmora_script/texture_api.hpp"

namespace vexmora_editor::play {
namespace {

using Outcomes = std::unordered_map<std::string, std::uint8_t>;
constexpr std::uint8_t kLoaded = 0;
constexpr std::uint8_t kNotLoaded = 1;

void reply(app::Editor& e, std::uint64_t id, vexmora_core::Result<std::string> outcome) {
  vexmora_script::post_texture_reply(*e.script.textures->borrow_mut(), id, std::move(outcome));
}

// Models are glTF files; every other asset a script preloads is a picture.
bool is_model_path(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = vexmora_core::text::ascii_lowercase(last.substr(dot + 1));
  return extension == "gltf" || extension == "glb";
}

// Pictures load at once, under the name the script gave, so the first frame
// that draws one finds it; models import on their threads.
void start_asset_preloads(app::Editor& e) {
  for (const std::string& path : vexmora_script::take_asset_requests(e.script, vexmora_script::kPreloadAsset)) {
    if (is_model_path(path))
      project::spawn_model_import(e, path);
    else if (!e.project.textures.texture_ids.contains(path))
      (void)project::load_texture(e, path);
  }
}

// An asset a script waits for: a model is absent while it is still
// importing; a picture has loaded or failed by now.
void deliver_model_statuses(app::Editor& e, bool draws) {
  const std::vector<std::string> paths = vexmora_script::awaited_asset_paths(e.script, vexmora_script::kPreloadAsset);
  if (paths.empty()) return;
  const project::ModelTables& t = e.project.models;
  Outcomes outcomes;
  for (const std::string& path : paths) {
    if (!is_model_path(path)) outcomes.emplace(path, e.project.textures.texture_ids.contains(path) || !draws
                                                         ? kLoaded
                                                         : kNotLoaded);
    else if (t.loaded_models.contains(path) || !draws) outcomes.emplace(path, kLoaded);
    else if (t.failed_models.contains(path)) outcomes.emplace(path, kNotLoaded);
    else if (!t.model_imports.contains(path)) outcomes.emplace(path, kNotLoaded);
  }
  vexmora_script::refresh_asset_status(e.script, vexmora_script::kPreloadAsset, std::move(outcomes));
}

void request_clip_preloads(app::Editor& e) {
  for (const std::string& path : vexmora_script::take_asset_requests(e.script, vexmora_script::kPreloadClip)) {
    // Without an engine nothing would ever play the clip: the request goes.
    if (!audio::ensure_audio_engine(e.audio)) continue;
    e.audio.clips.request(e.project.dir, path, true);
    auto it = e.audio.clips.entries.find(path);
    if (it == e.audio.clips.entries.end()) continue;
    if (auto* loading = std::get_if<audio::clip_entry::Loading>(&it->second)) loading->pinned = true;
    if (auto* ready = std::get_if<audio::clip_entry::Ready>(&it->second)) ready->pinned = true;
  }
}

// Without an engine every awaited clip counts as loaded, so no script waits
// for ever on a sound it could not hear anyway.
void deliver_clip_statuses(app::Editor& e) {
  const std::vector<std::string> paths = vexmora_script::awaited_asset_paths(e.script, vexmora_script::kPreloadClip);
  if (paths.empty()) return;
  const auto& entries = e.audio.clips.entries;
  Outcomes outcomes;
  for (const std::string& path : paths) {
    if (!e.audio.engine) {
      outcomes.emplace(path, kLoaded);
      continue;
    }
    auto it = entries.find(path);
    if (it == entries.end()) outcomes.emplace(path, kNotLoaded);
    else if (std::holds_alternative<audio::clip_entry::Ready>(it->second)) outcomes.emplace(path, kLoaded);
    else if (std::holds_alternative<audio::clip_entry::Failed>(it->second)) outcomes.emplace(path, kNotLoaded);
  }
  vexmora_script::refresh_asset_status(e.script, vexmora_script::kPreloadClip, std::move(outcomes));
}

void release_named_texture(app::Editor& e, const std::string& name) {
  // Texture ids are positions in the renderer's table, which never shrinks:
  // the name goes, so nothing draws with it any more, and the id's texture
  // gives its memory back, staying a valid transparent black one.
  const auto it = e.project.textures.texture_ids.find(name);
  if (it == e.project.textures.texture_ids.end()) return;
  const std::uint32_t id = it->second.id;
  e.project.textures.texture_ids.erase(it);
  if (!e.window.gpu || !e.window.raster || id >= e.window.raster->textures.size()) return;
  const vexmora_render::TextureEntry& entry = e.window.raster->textures[id];
  e.project.textures.released_untrimmed += std::uint64_t{entry.width} * entry.height * entry.layers * 4;
  vexmora_render::release_texture(*e.window.raster, *e.window.gpu, id);
}

// The player keeps freed blocks in its heap for the software renderer's
// per-frame reuse (see the program entry), and a released picture's
// megabytes lie among blocks still in use, so the heap never shrinks by
// itself: they would stay resident for good. Handing free pages back costs
// a millisecond or two, so it waits for a few pictures' worth, and a last
// time for the frames that may still have drawn with a released texture.
void give_freed_memory_back(project::TextureTables& tables, bool released_now) {
  constexpr std::uint64_t kTrimBatch = 16u << 20;
  constexpr std::uint32_t kDrawingFrames = 3;
  if (released_now) tables.trim_countdown = kDrawingFrames;
  const bool batch = tables.released_untrimmed >= kTrimBatch;
  const bool settled = !released_now && tables.trim_countdown > 0 && --tables.trim_countdown == 0;
  if (!batch && !settled) return;
  tables.released_untrimmed = 0;
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

// A released script image's picture leaves the decode budget.
void forget_decoded_picture(project::TextureTables& t, const std::string& name) {
  const auto it = t.decoded_pictures.find(name);
  if (it == t.decoded_pictures.end()) return;
  t.pictures->give_back(it->second);
  t.decoded_pictures.erase(it);
}

struct DecodeJob {
  std::string bytes;
  std::uint32_t largest_side = 0;
};

void decode_body(DecodeJob job, app::Sender<app::DecodeResult> out) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(job.bytes.data());
  auto image = vexmora_assets::sniff_image_format(std::span(data, job.bytes.size()), job.largest_side);
  if (!image) {
    (void)out.send(vexmora_core::fail(std::move(image.error())));
    return;
  }
  (void)out.send(app::DecodedImage{std::move(image->pixels), image->width, image->height});
}

void start_texture_decodes(app::Editor& e, bool draws) {
  project::TextureTables& t = e.project.textures;
  auto& waiting = t.waiting_decodes;
  for (vexmora_script::TextureDecodeRequest& request : vexmora_script::take_texture_decodes(e.script)) {
    if (!draws) {
      reply(e, request.id, vexmora_core::fail(std::string(kHostMakesNoTextures)));
      continue;
    }
    waiting.emplace_back(std::move(request.bytes), std::move(request.key), request.id);
  }
  if (waiting.empty() || !e.window.gpu) return;
  // A decode holds its picture, and for a moment a copy of it; the picture
  // then stays, as a texture, until the script releases it. Both are
  // weighed from the image's header before any pixel is decoded, so forty
  // pictures asked for at once cannot take the process's memory.
  const std::uint32_t limit = e.window.gpu->device.limits().max_texture_dimension_2d;
  while (!waiting.empty()) {
    auto& [bytes, key, id] = waiting.front();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Bytes the decoder refuses from their header alone cost nothing to try.
    const std::uint64_t picture =
        vexmora_assets::sniffed_picture_bytes(std::span(data, bytes.size()), limit).value_or(0);
    if (t.held_pictures() + picture > t.pictures->limit()) {
      reply(e, id, vexmora_core::fail(project::picture_budget_refusal(picture, t.pictures->limit())));
      waiting.pop_front();
      continue;
    }
    const std::uint64_t reserved = 2 * picture;
    if (t.script_decodes.empty()) t.pictures->take(reserved);
    else if (!t.pictures->try_take(reserved)) break;
    t.decoding_bytes += reserved;
    auto [sender, receiver] = app::make_channel<app::DecodeResult>();
    app::spawn_worker(app::kTextureDecodeThread, DecodeJob{std::move(bytes), limit}, std::move(sender), decode_body);
    t.script_decodes.push_back(app::PendingDecode{std::move(receiver), app::DecodeKey{std::move(key), id, reserved}});
    waiting.pop_front();
  }
}

// Pixelated and repeating, as a script's own picture has no mip chain.
std::uint32_t install_texture(app::Editor& e, std::string name, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) {
  vexmora_render::Raster& raster = *e.window.raster;
  const vexmora_render::Rgba8Image view{width, height, rgba};
  const vx_gpu::GpuAsker asker = render::document_asker(e, "script picture", name, nullptr);
  raster.textures.push_back(vexmora_render::upload_material_texture(
      raster, *e.window.gpu, view, vexmora_render::FilterMode::Pixelated, vexmora_render::WrapMode::Repeat));
  const auto id = static_cast<std::uint32_t>(raster.textures.size() - 1);
  project::register_texture_name(e.project.textures, std::move(name), id);
  return id;
}

void finish_texture_decodes(app::Editor& e, bool draws) {
  // Taken from the front only, so textures are numbered in request order
  // whichever decode finishes first.
  std::vector<app::DecodeDone> done;
  auto& pending = e.project.textures.script_decodes;
  std::size_t finished = 0;
  while (finished < pending.size() && !app::decode_worker_request(done, pending[finished])) ++finished;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(finished));
  for (app::DecodeDone& d : done) {
    const std::uint64_t set_aside = std::min(d.reserved, e.project.textures.decoding_bytes);
    e.project.textures.decoding_bytes -= set_aside;
    e.project.textures.pictures->give_back(set_aside);
    if (!d.result) {
      reply(e, d.id, vexmora_core::fail(d.result.error().message));
      continue;
    }
    if (!draws) {
      reply(e, d.id, vexmora_core::fail(std::string(kHostMakesNoTextures)));
      continue;
    }
    (void)install_texture(e, d.name, d.result->width, d.result->height, d.result->rgba);
    const std::uint64_t held = d.result->rgba.size();
    // The pixels were made on a decode thread, in that thread's own heap,
    // whose top no later trim reaches: they go back as they are freed, or
    // three hundred pictures decoded at once would stay resident for good.
    vexmora_core::heap::freeing_back([&] { std::vector<std::uint8_t>().swap(d.result->rgba); });
    e.project.textures.decoded_pictures.insert_or_assign(d.name, held);
    e.project.textures.pictures->take(held);
    reply(e, d.id, std::move(d.name));
  }
}

// Camera captures arrive in pixels already and go up at once.
void install_captured_pictures(app::Editor& e, bool draws) {
  for (vexmora_script::TextureUpload& upload : vexmora_script::take_texture_uploads(e.script)) {
    if (!draws) {
      reply(e, upload.id, vexmora_core::fail(std::string(kHostMakesNoTextures)));
      continue;
    }
    vexmora_script::CapturedPicture& p = upload.picture;
    // Held as a decoded script image is, until the script releases it.
    const std::uint64_t held = p.rgba.size();
    if (!e.project.textures.pictures->try_take(held)) {
      reply(e, upload.id,
            vexmora_core::fail(project::picture_budget_refusal(held, e.project.textures.pictures->limit())));
      continue;
    }
    (void)install_texture(e, upload.key, p.width, p.height, p.rgba);
    std::vector<std::uint8_t>().swap(p.rgba);
    e.project.textures.decoded_pictures.insert_or_assign(upload.key, held);
    reply(e, upload.id, std::move(upload.key));
  }
}

}  // namespace

void poll_worker_results(app::Editor& e) {
  const bool draws = project::editor_draws(e);
  start_asset_preloads(e);
  project::collect_model_imports(e);
  deliver_model_statuses(e, draws);
  request_clip_preloads(e);
  e.audio.update(e.world.entities, e.project.dir);
  report_clip_problems(e);
  deliver_clip_statuses(e);
  vexmora_script::set_host_draws(e.script, draws);
  const std::uint64_t untrimmed = e.project.textures.released_untrimmed;
  for (const std::string& name : vexmora_script::take_texture_releases(e.script)) {
    forget_decoded_picture(e.project.textures, name);
    release_named_texture(e, name);
  }
  give_freed_memory_back(e.project.textures, e.project.textures.released_untrimmed != untrimmed);
  start_texture_decodes(e, draws);
  finish_texture_decodes(e, draws);
  install_captured_pictures(e, draws);
}

}  // namespace vexmora_editor::play
