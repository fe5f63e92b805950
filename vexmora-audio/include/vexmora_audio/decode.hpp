#pragma once
// Clip decoding: one audio file (WAV, Ogg Vorbis, MP3 or FLAC, told apart by
// content) becomes a whole `DecodedClip` at the file's own rate with at most
// two channels. Runs on decode workers; keeps no state between calls.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "vexmora_audio/clip.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_audio {

using ClipDecodeResult = vexmora_core::Result<DecodedClip>;

/// Reads and decodes the file. Errors carry the texts the clip registry logs.
ClipDecodeResult audio_decode_file(const std::filesystem::path& path);

/// Decodes bytes already in memory; `path` only names the file in messages.
ClipDecodeResult audio_decode_bytes(std::span<const std::uint8_t> bytes, std::string_view path);

/// The registry's decode function, shared by every decode worker.
using ClipDecoder = std::function<ClipDecodeResult(const std::filesystem::path&)>;
std::shared_ptr<const ClipDecoder> default_clip_decoder();

}  // namespace vexmora_audio
