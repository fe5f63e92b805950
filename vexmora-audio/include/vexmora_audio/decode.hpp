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

using SoundBudget = std::shared_ptr<vexmora_core::MemoryBudget>;

/// Reads and decodes the file. Errors carry the texts the clip registry logs.
/// With `sounds`, the samples are taken from that budget before they are
/// made (the size the header promises first, then as they grow), and a clip
/// that would pass it is refused: "<path>: not enough memory — a clip of N
/// MB would take the sounds past the M MB they may hold between them".
ClipDecodeResult audio_decode_file(const std::filesystem::path& path, const SoundBudget& sounds = nullptr);

/// Decodes bytes already in memory; `path` only names the file in messages.
ClipDecodeResult audio_decode_bytes(std::span<const std::uint8_t> bytes, std::string_view path,
                                    const SoundBudget& sounds = nullptr);

/// The registry's decode function, shared by every decode worker, with the
/// budget of the sound the registry's clips hold and are decoding.
using ClipDecoder = std::function<ClipDecodeResult(const std::filesystem::path&, const SoundBudget&)>;
std::shared_ptr<const ClipDecoder> default_clip_decoder();

}  // namespace vexmora_audio
