// Outside bytes as a glTF or GLB file: the rigged import (and its static
// fallback) never crash, whatever the document says.
#include <cstddef>
#include <cstdint>

#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_rig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexmora_assets;
  auto loaded = gltf_load_document_bytes({data, size}, "/nonexistent/vexmora-fuzz", false);
  if (!loaded) return 0;
  const RigOutcome rig = gltf_import_rig("fuzz.glb", *loaded->document, loaded->buffers, loaded->images);
  if (!std::holds_alternative<ImportedRig>(rig))
    (void)gltf_import_static("fuzz.glb", *loaded->document, loaded->buffers, loaded->images);
  return 0;
}
