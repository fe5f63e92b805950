/*
 * Checks a capture's size and encodes it on a worker thread, whose result comes back through the
 * receiver filed in pending under the capture's id.
 */
#include "app/capture_encode.hpp"

#include "vexmora_assets/image_encode.hpp"

namespace vexmora_editor::app {

EncodeResult encode_capture(const CaptureEncodeJob& job) {
  // Computed in 128 bits because width * 4 * height can come close to 2^66 and would wrap in 64; a
  // wrapped, small figure would let a short buffer through to the encoder.
  const unsigned __int128 needed = (unsigned __int128)job.width * 4 * job.height;
  if (needed > 0xFFFFFFFFFFFFFFFFull || job.pixels.size() < needed) return vexmora_core::fail(std::string(kCaptureWrongSize));
  switch (job.format) {
    case 0: return vexmora_assets::encode_png(job.pixels, job.width, job.height);
    case 1: return vexmora_assets::encode_jpeg(job.pixels, job.width, job.height, job.quality == 0 ? 1 : job.quality);
    default: return vexmora_core::fail(std::string(kTextureCaptureNotEncoded));
  }
}

void start_capture_encode(std::uint64_t capture_id, CaptureEncodeJob job, std::vector<PendingEncode>& pending) {
  auto [sender, receiver] = make_channel<EncodeResult>();
  spawn_worker(kCaptureEncodeThread, std::move(job), std::move(sender),
               [](CaptureEncodeJob job, Sender<EncodeResult> result) {
                 // Nobody listening any more: the result is dropped.
                 (void)result.send(encode_capture(job));
               });
  pending.push_back(PendingEncode{std::move(receiver), capture_id});
}

}  // namespace vexmora_editor::app
