// Outside bytes as a glTF or GLB file: loading and the static import never
// crash, whatever the document says.
#include <cstddef>
#include <cstdint>

#include "vexmora_assets/gltf_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexmora_assets;
  auto loaded = gltf_load_document_bytes({data, size}, "/nonexistent/vexmora-fuzz", false);
  if (loaded) (void)gltf_import_static("fuzz.glb", *loaded->document, loaded->buffers, loaded->images);
  return 0;
}
