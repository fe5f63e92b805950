#pragma once
// Named worker threads and the channels that carry their jobs and results.
// Workers own copies of everything they read; the main thread only ever
// polls their result channels without waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_assets/gltf_rig.hpp"

#include "vexmora_core/channel.hpp"
#include "vexmora_core/component.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/result.hpp"
#include "terrain/terrain_state.hpp"
#include "vexmora_field/terrain.hpp"

namespace vexmora_editor::app {

// --- channels ---------------------------------------------------------------

using vexmora_core::channel::make_channel;
using vexmora_core::channel::Receiver;
using vexmora_core::channel::RecvStatus;
using vexmora_core::channel::Sender;

// --- threads ----------------------------------------------------------------

/// Every worker's stack size.
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

/// Thread names of the workers.
inline constexpr std::string_view kCaptureEncodeThread = "vexmora-capture-encode";
inline constexpr std::string_view kTextureDecodeThread = "vexmora-texture-decode";
inline constexpr std::string_view kModelImportThread = "vexmora-model-import";
inline constexpr std::string_view kAudioDecodeThread = "vexmora-audio-decode";
inline constexpr std::string_view kJwksThread = "vexmora-jwks";
inline constexpr std::string_view kPlanetGenThread = "planet-gen";
inline constexpr std::string_view kTerrainSaveThread = "terrain-save";
inline constexpr std::string_view kTerrainRemeshThread = "terrain-remesh";
inline constexpr std::string_view kTerrainLoadThread = "terrain-load";

inline constexpr std::string_view kEncodeWorkerStopped = "the encode worker stopped";
inline constexpr std::string_view kDecodeWorkerStopped = "the decode worker stopped";

/// Starts a detached worker thread with the given name (empty: unnamed) and
/// the workers' 2 MiB stack.
vexmora_core::Status start_named_thread(std::string_view name, std::function<void()> body);
using vexmora_core::channel::current_thread_name;
using vexmora_core::channel::set_thread_starter;
using vexmora_core::channel::ThreadStarter;

/// The shared start step: moves the job and the result channel's sending end
/// into a new named worker running `body(job, sender)`. When the thread cannot
/// start, a warning goes to the diagnostic log (unless `quiet`) and the job and
/// sender are dropped, so the result channel is disconnected from the start.
template <class Job, class Result, class Body>
void spawn_worker(std::string_view name, Job job, Sender<Result> sender, Body body, bool quiet = false) {
  auto payload = std::make_shared<std::pair<Job, Sender<Result>>>(std::move(job), std::move(sender));
  auto started = start_named_thread(name, [payload, body = std::move(body)]() mutable {
    body(std::move(payload->first), std::move(payload->second));
  });
  if (!started) {
    payload.reset();
    if (!quiet)
      vexmora_core::log::warning("vexmora_editor::worker",
                                 "could not start the " + std::string(name) + " worker: " + started.error().message);
  }
}

// --- pending requests ---------------------------------------------------------

/// An outstanding one-shot job: its result channel's receiving end and the
/// key the starter needs to apply the result.
template <class Result, class Key>
struct PendingWorkerRequest {
  Receiver<Result> receiver;
  Key key;
};

/// Capture encodes: the encoded file bytes or an error text, keyed by capture id.
using EncodeResult = vexmora_core::Result<std::vector<std::uint8_t>>;
using PendingEncode = PendingWorkerRequest<EncodeResult, std::uint64_t>;
struct EncodeDone {
  std::uint64_t capture_id = 0;
  EncodeResult result;
};
/// Polls one pending capture encode; true while it must stay pending.
bool encode_worker_request(std::vector<EncodeDone>& done, PendingEncode& request);

/// Texture decodes: RGBA8 pixels with their size, or an error text, keyed by
/// the request's name and id.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using DecodeResult = vexmora_core::Result<DecodedImage>;
struct DecodeKey {
  std::string name;
  std::uint64_t id = 0;
  std::uint64_t reserved = 0;  // the memory the decode was let hold
};
using PendingDecode = PendingWorkerRequest<DecodeResult, DecodeKey>;
struct DecodeDone {
  std::string name;
  std::uint64_t id = 0;
  DecodeResult result;
  std::uint64_t reserved = 0;
};
/// Polls one pending texture decode; true while it must stay pending.
bool decode_worker_request(std::vector<DecodeDone>& done, PendingDecode& request);

/// Model imports: the imported model (rigged or static) moved whole, or the
/// import error's text.
struct ModelImportResult {
  struct Imported {
    vexmora_assets::ModelImport model;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Imported, Failed> value;
};
/// The job of one `vexmora-model-import` worker: the model file's path.
struct ModelImportJob {
  std::string path;
  /// The folder the model's buffers and images must stay in.
  std::optional<std::filesystem::path> project_folder;
  /// The budget the model's pictures share with the game's textures.
  std::shared_ptr<vexmora_core::MemoryBudget> pictures;
  /// The budget the model's meshes and clips share with the loaded models'.
  std::shared_ptr<vexmora_core::MemoryBudget> geometry;
};
/// The worker body: imports the file and sends the one result; a receiver
/// already gone drops it quietly.
void model_import_worker(ModelImportJob job, Sender<ModelImportResult> sender);

/// Terrain loads: the worker answers with the loaded terrain, or nothing when
/// no source yielded a field. The starter keeps the path, the terrain's entity
/// and the start time on the monotonic clock.
template <class Loaded>
struct PendingTerrainLoad {
  Receiver<std::optional<Loaded>> receiver;
  std::filesystem::path path;
  vexmora_core::ecs::Entity entity;
  std::chrono::steady_clock::time_point started;
};
template <class Loaded>
struct TerrainLoadDone {
  Loaded loaded;
  std::filesystem::path path;
  vexmora_core::ecs::Entity entity;
  double seconds = 0.0;  ///< since the job started
};
struct TerrainLoadFailure {
  vexmora_core::ecs::Entity entity;
  std::filesystem::path path;
};

/// The job of one `terrain-save` worker: a field already encoded as a
/// chunk file, and the file in the save slot it goes to.
struct TerrainSaveJob {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};
/// Writes the bytes to the path in one go (creating its folder first,
/// replacing an older file): `Written` with the byte count, or `Failed` with
/// "create <folder>: …" or "write <path>: …" and the system's message.
terrain::TerrainSaveResult write_terrain_save(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
/// The worker body: writes and sends the one result; a receiver already
/// gone drops it quietly.
void terrain_save_worker(TerrainSaveJob job, Sender<terrain::TerrainSaveResult> sender);

/// The `terrain-remesh` body: meshes each job's neighbourhood with skirts, in
/// the order the jobs came, and answers each; ends when the job channel is
/// closed (after its queue) or when the answer has nobody to go to.
void terrain_remesh_worker(Receiver<terrain::RemeshJob> jobs, Sender<terrain::RemeshResult> results);

/// The job of one `terrain-load` worker: the sources of a streamed terrain
/// and the terrains' share it is weighed against.
struct TerrainLoadRequest {
  std::vector<terrain::TerrainLoadSource> sources;
  std::shared_ptr<vexmora_core::MemoryBudget> share;
};
/// The sources in order; the first that gives a field wins: a chunk file
/// read whole, or a genspec generated. Before a source's field is made, the
/// most it can hold (a chunk file's record count, the box a genspec scans)
/// is taken from the share; once it is made, the hold is set to the field
/// and the volume it will bake, before the bake. Refused, and nothing more
/// is made, when the share cannot hold either; nothing when no source gives
/// a field (failures move on silently).
terrain::TerrainLoadResult run_terrain_load_job(TerrainLoadRequest request);
/// The `terrain-load` body: runs the job and sends its one result.
void terrain_load_worker(TerrainLoadRequest request, Sender<terrain::TerrainLoadResult> sender);

/// One planet of a batch: the terrain id and its settings.
struct PlanetRequest {
  std::uint32_t id = 0;
  vexmora_field::PlanetFill fill;
};
/// The `planet-gen` body: generates the planets in order, sending each as
/// it is done (a planet the generator refuses as its error); stops when
/// nobody takes the results any more.
void planet_gen_worker(std::vector<PlanetRequest> requests, Sender<terrain::PlanetResult> sender);

/// Polls one pending terrain load; true while it must stay pending. An empty
/// result and a worker that stopped without one both land in `failed`.
template <class Loaded>
bool worker_request(std::vector<TerrainLoadDone<Loaded>>& done, std::vector<TerrainLoadFailure>& failed,
                    PendingTerrainLoad<Loaded>& request) {
  std::optional<std::optional<Loaded>> message;
  switch (request.receiver.try_recv(message)) {
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Message:
      if (*message) {
        const auto elapsed = std::chrono::steady_clock::now() - request.started;
        done.push_back(TerrainLoadDone<Loaded>{std::move(**message), request.path, request.entity,
                                               std::chrono::duration<double>(elapsed).count()});
        return false;
      }
      [[fallthrough]];
    case RecvStatus::Disconnected:
      failed.push_back(TerrainLoadFailure{request.entity, request.path});
      return false;
  }
  return false;
}

/// Runs `poll(done, request)` over the list as an in-place filter that keeps
/// the order of the requests that stay.
template <class Request, class DoneList, class Poll>
void retain_pending(std::vector<Request>& pending, DoneList& done, Poll poll) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!poll(done, pending[i])) continue;
    if (keep != i) pending[keep] = std::move(pending[i]);
    ++keep;
  }
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(keep), pending.end());
}

/// The same filter for polls that also fill a failure list.
template <class Request, class DoneList, class FailList, class Poll>
void retain_pending(std::vector<Request>& pending, DoneList& done, FailList& failed, Poll poll) {
  retain_pending(pending, done, [&failed, &poll](DoneList& d, Request& r) { return poll(d, failed, r); });
}

}  // namespace vexmora_editor::app
