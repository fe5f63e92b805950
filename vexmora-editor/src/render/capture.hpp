#pragma once
// Pictures scripts take through a camera: every queued request is rendered
// at its own size with a post chain (and upscale stage) of its own and
// copied into a buffer; later frames pick the copies up once the GPU has
// them, without waiting, and hand them to an encode thread (PNG, JPEG) or
// to the script textures; finished encodes go back to the scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_script/capture_api.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

inline constexpr std::string_view kNoRenderer = "no renderer";
inline constexpr std::string_view kReadbackFailed = "the GPU could not read the picture back";

/// The camera node a request looks through, or the answer that ends it.
/// A node or name is used whatever its `active` flag or `Disabled` state.
vexmora_core::Result<std::uint32_t> capture_camera_node(const vexmora_core::ecs::World& world,
                                                        const vexmora_script::CaptureTarget& target);

/// The answer for a picture larger than the device's 2D texture limit, or none.
std::optional<std::string> capture_size_error(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

/// Answers a request with `text`: texture captures through the texture
/// answer, the rest through the byte answer.
void fail_capture(app::Editor& editor, std::uint64_t id, vexmora_script::CaptureFormat format, std::string text);

/// The frame's step: serves the queue, then picks up finished read-backs
/// and finished encodes. Never waits on the GPU or an encode thread.
void capture_through_camera(app::Editor& editor);

}  // namespace vexmora_editor::render
