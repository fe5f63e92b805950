#include "app/worker.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "vexmora_core/text.hpp"

namespace vexmora_editor::app {
vexmora_core::Status start_named_thread(std::string_view name, std::function<void()> body) {
  return vexmora_core::channel::start_named_thread(name, kWorkerStackBytes, std::move(body));
}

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
      done.push_back(DecodeDone{std::move(request.key.name), request.key.id, std::move(*message)});
      return false;
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Disconnected:
      done.push_back(DecodeDone{std::move(request.key.name), request.key.id,
                                vexmora_core::fail(std::string(kDecodeWorkerStopped))});
      return false;
  }
  return false;
}

void model_import_worker(ModelImportJob job, Sender<ModelImportResult> sender) {
  auto imported = vexmora_assets::gltf_import_with_rig(job.path, job.project_folder);
  ModelImportResult message;
  if (imported) message.value = ModelImportResult::Imported{std::move(*imported)};
  else message.value = ModelImportResult::Failed{imported.error().text()};
  (void)sender.send(std::move(message));  // the starter may have dropped its end: nothing to report
}

terrain::TerrainSaveResult write_terrain_save(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
  using Result = terrain::TerrainSaveResult;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Result{Result::Failed{"create " + parent.string() + ": " + vexmora_core::text::os_error_text(ec.value())}};
  }
  auto fail_write = [&](int error) {
    return Result{Result::Failed{"write " + path.string() + ": " + vexmora_core::text::os_error_text(error)}};
  };
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail_write(errno);
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  const int write_error = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
  const int close_error = std::fclose(file) == 0 ? 0 : (errno != 0 ? errno : EIO);
  if (write_error != 0) return fail_write(write_error);
  if (close_error != 0) return fail_write(close_error);
  return Result{Result::Written{static_cast<std::uint64_t>(bytes.size())}};
}

void terrain_save_worker(TerrainSaveJob job, Sender<terrain::TerrainSaveResult> sender) {
  terrain::TerrainSaveResult result = write_terrain_save(job.path, job.bytes);
  (void)sender.send(std::move(result));  // the frame may have dropped its end: nothing to report
}

}  // namespace vexmora_editor::app
