/*
 * Holds the bodies that run on worker threads and the polls that collect their answers. A job
 * moves into its worker, and the answer comes back over a channel as a value that also covers
 * failure, so the polling side needs no shared state. One-shot bodies send a single result and
 * end, while the remesh and planet bodies send one per item and stop early once a send fails.
 * Terrain loading also weighs its memory against a shared budget before it builds anything.
 */
#include "app/worker.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "vexmora_core/heap.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_field/volume.hpp"

namespace vexmora_editor::app {
vexmora_core::Status start_named_thread(std::string_view name, std::function<void()> body) {
  return vexmora_core::channel::start_named_thread(name, kWorkerStackBytes, std::move(body));
}

// Returns true only for Empty. A message and a lost worker both add one entry to done and return
// false, which makes retain_pending drop the request, so a capture is answered once even when its
// worker died without sending.
bool encode_worker_request(std::vector<EncodeDone>& done, PendingEncode& request) {
  std::optional<EncodeResult> message;
  switch (request.receiver.try_recv(message)) {
    case RecvStatus::Message:
      done.push_back(EncodeDone{request.key, std::move(*message)});
      return false;
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Disconnected:
      done.push_back(EncodeDone{request.key, vexmora_core::fail(std::string(kEncodeWorkerStopped))});
      return false;
  }
  return false;
}

bool decode_worker_request(std::vector<DecodeDone>& done, PendingDecode& request) {
  std::optional<DecodeResult> message;
  switch (request.receiver.try_recv(message)) {
    case RecvStatus::Message:
      // Moving the name out of the request is fine because returning false ends the request's life
      // in the list. The reserved figure travels on this path and on the disconnected one, so
      // whoever takes the entry knows the amount whether or not the decode worked.
      done.push_back(DecodeDone{std::move(request.key.name), request.key.id, std::move(*message), request.key.reserved});
      return false;
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Disconnected:
      done.push_back(DecodeDone{std::move(request.key.name), request.key.id,
                                vexmora_core::fail(std::string(kDecodeWorkerStopped)), request.key.reserved});
      return false;
  }
  return false;
}

void model_import_worker(ModelImportJob job, Sender<ModelImportResult> sender) {
  ModelImportResult message;
  try {
    vexmora_core::heap::fail_here_for_test("asset");
    // Both outcomes become plain values in the message, so the single send at the end serves
    // success, an import error and running out of memory alike.
    auto imported = vexmora_assets::gltf_import_with_rig(job.path, job.project_folder, std::move(job.pictures),
                                                         std::move(job.geometry));
    if (imported) message.value = ModelImportResult::Imported{std::move(*imported)};
    else message.value = ModelImportResult::Failed{imported.error().text()};
  } catch (const std::bad_alloc&) {
    // What the model's shares did not foresee: what the import held is given
    // back as this unwinds, and the model is refused like one that did not read.
    (void)vexmora_core::heap::restore_reserve();
    message.value = ModelImportResult::Failed{vexmora_core::heap::out_of_memory_for("importing it")};
  }
  (void)sender.send(std::move(message));  // the starter may have dropped its end: nothing to report
}

terrain::TerrainSaveResult write_terrain_save(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
  using Result = terrain::TerrainSaveResult;
  // Through the file door: beneath the project or the player's folder, and
  // renamed over the old save so a kill leaves one whole.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  vexmora_core::door::Failure why;
  if (auto wrote = vexmora_core::door::write_file(path, text, true, &why); !wrote) {
    // NotFolder means the parent folder was the obstacle, so the text names that folder; any other
    // failure names the file itself.
    if (why.kind == vexmora_core::door::Failure::Kind::NotFolder)
      return Result{Result::Failed{"create " + path.parent_path().string() + ": " + wrote.error().message}};
    return Result{Result::Failed{"write " + path.string() + ": " + wrote.error().message}};
  }
  return Result{Result::Written{static_cast<std::uint64_t>(bytes.size())}};
}

void terrain_save_worker(TerrainSaveJob job, Sender<terrain::TerrainSaveResult> sender) {
  // The call only borrows job.bytes; the job is owned here until the worker returns, so the bytes
  // outlive the write.
  terrain::TerrainSaveResult result = write_terrain_save(job.path, job.bytes);
  (void)sender.send(std::move(result));  // the frame may have dropped its end: nothing to report
}

void terrain_remesh_worker(Receiver<terrain::RemeshJob> jobs, Sender<terrain::RemeshResult> results) {
  while (std::optional<terrain::RemeshJob> job = jobs.recv()) {
    // Entity, sequence, key and lod are copied into the result now, because the job they come from
    // is released before the result is sent.
    terrain::RemeshResult result{vexmora_field::mesh_field_chunk(job->neighbourhood, true), job->entity,
                                 job->sequence, job->key, job->lod};
    job.reset();  // its hold on the chunks goes as soon as its mesh exists
    if (!results.send(std::move(result))) return;
  }
}

terrain::TerrainLoadResult run_terrain_load_job(TerrainLoadRequest request) {
  using Source = terrain::TerrainLoadSource;
  terrain::TerrainLoadResult result;
  for (Source& source : request.sources) {
    // Made anew for each source, so a source that is passed over does not carry its hold into the
    // next one's weighing.
    vexmora_core::BudgetHold held(request.share, 0);
    std::optional<vexmora_field::Field> field;
    if (const auto* file = std::get_if<Source::ChunkFile>(&source.value)) {
      const auto bytes = terrain::read_terrain_bytes(file->path);
      const auto records = bytes ? vexmora_field::chunk_file_records(*bytes) : std::nullopt;
      if (!records) continue;
      // The record count is known from the bytes alone, so the share is asked before the field is
      // built. The cell count is 0 here because it can only be taken from a finished field.
      if (!held.grow(terrain::terrain_share_bytes(*records, 0))) {
        // A refusal ends the whole job instead of trying the next source, unlike an unreadable
        // file or genspec, which is skipped.
        result.refused = true;
        return result;
      }
      field = vexmora_field::read_field_chunk_file(*bytes);
    } else if (const auto* gen = std::get_if<Source::Genspec>(&source.value)) {
      auto fill = vexmora_field::PlanetFill::deserialize(gen->text);
      if (!fill) continue;
      // A bound of 0 chunks skips the generation, leaves field empty and so moves on to the next
      // source.
      if (const std::uint64_t most = vexmora_field::planet_chunks_at_most(*fill); most != 0) {
        if (!held.grow(terrain::terrain_share_bytes(most, 0))) {
          result.refused = true;
          return result;
        }
        if (auto made = vexmora_field::generate_planet(*fill)) field = std::move(*made);
      }
    }
    if (!field) continue;
    // The second weighing uses the real chunk count and adds the volume's cells. With 100 bytes
    // held, a need of 80 cuts the hold to 80, and a need of 130 asks for 30 more; testing the
    // smaller case first keeps the unsigned subtraction from wrapping.
    const std::uint64_t needs =
        terrain::terrain_share_bytes(field->chunks().size(), vexmora_field::terrain_volume_cells(*field));
    if (needs <= held.bytes()) {
      held.keep(needs);
    } else if (!held.grow(needs - held.bytes())) {
      result.refused = true;
      return result;
    }
    result.terrain = terrain::build_terrain_volume(std::move(*field));
    // The hold moves into the terrain, so it lasts beyond this loop pass and stays with the memory
    // it accounts for.
    result.terrain->held = std::move(held);
    return result;
  }
  // Reached only when every source was passed over, so the result carries neither a terrain nor a
  // refusal.
  return result;
}

void terrain_load_worker(TerrainLoadRequest request, Sender<terrain::TerrainLoadResult> sender) {
  (void)sender.send(run_terrain_load_job(std::move(request)));  // a dropped job is not listened to
}

void planet_gen_worker(std::vector<PlanetRequest> requests, Sender<terrain::PlanetResult> sender) {
  for (PlanetRequest& request : requests) {
    const auto start = std::chrono::steady_clock::now();
    auto field = vexmora_field::generate_planet(request.fill);
    const auto took = std::chrono::steady_clock::now() - start;
    // Covers the generation alone, not the send, and is cut to whole milliseconds: 2.7 ms is
    // reported as 2.
    const auto ms = took.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(took).count() : 0;
    if (!sender.send(terrain::PlanetResult{request.id, std::move(field), static_cast<std::uint64_t>(ms)})) return;
  }
}

}  // namespace vexmora_editor::app
