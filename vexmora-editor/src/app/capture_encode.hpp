#pragma once
// The `vexmora-capture-encode` worker: a script capture's pixels become a PNG
// or JPEG file off the main thread, one thread per capture.
#include <cstdint>
#include <vector>

#include "app/worker.hpp"

namespace vexmora_editor::app {

enum class CaptureFormat : std::uint8_t { Png = 0, Jpeg = 1, Texture = 2 };

/// One capture to encode, owned by its worker.
struct CaptureEncodeJob {
  std::vector<std::uint8_t> pixels;  ///< RGBA8, rows from the top, packed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t format = 0;  ///< 0 PNG, 1 JPEG, anything else a texture capture
  std::uint8_t quality = 90;  ///< JPEG only
};

inline constexpr std::string_view kCaptureWrongSize = "the picture came back the wrong size";
inline constexpr std::string_view kTextureCaptureNotEncoded = "a texture capture is not encoded";

/// The worker's job: the encoded file, or the error its caller is given.
EncodeResult encode_capture(const CaptureEncodeJob& job);

/// Starts the worker for one capture and files its pending request.
void start_capture_encode(std::uint64_t capture_id, CaptureEncodeJob job, std::vector<PendingEncode>& pending);

}  // namespace vexmora_editor::app
