#include "app/worker.hpp"

#include <utility>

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
  auto imported = vexmora_assets::gltf_import_with_rig(job.path);
  ModelImportResult message;
  if (imported) message.value = ModelImportResult::Imported{std::move(*imported)};
  else message.value = ModelImportResult::Failed{imported.error().text()};
  (void)sender.send(std::move(message));  // the starter may have dropped its end: nothing to report
}

}  // namespace vexmora_editor::app
