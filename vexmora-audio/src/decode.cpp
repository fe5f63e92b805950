#include "vexmora_audio/decode.hpp"

#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vexmora_core/door.hpp"

namespace vexmora_audio {
namespace {

using vexmora_core::fail;

// libsndfile keeps the error of a failed open in process-wide state, so
// opens are serialised to read it back for the right file.
std::mutex& open_mutex() {
  static std::mutex m;
  return m;
}

struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  sf_count_t at = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  sf_count_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? size : 0;
  f->at = std::clamp<sf_count_t>(base + offset, 0, size);
  return f->at;
}
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->at));
  if (n > 0) std::memcpy(out, f->bytes.data() + f->at, static_cast<std::size_t>(n));
  f->at += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// A file read where it lies: no copy of it is held in memory, so a large
// clip costs only its decoded samples, which the sound budget weighs.
struct OpenFile {
  int fd;
  sf_count_t size;
};

sf_count_t fd_length(void* user) { return static_cast<OpenFile*>(user)->size; }
sf_count_t fd_seek(sf_count_t offset, int whence, void* user) {
  return ::lseek(static_cast<OpenFile*>(user)->fd, offset, whence);
}
sf_count_t fd_read(void* out, sf_count_t count, void* user) {
  const int fd = static_cast<OpenFile*>(user)->fd;
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, static_cast<char*>(out) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a read error: the decoder sees a short file
    done += n;
  }
  return done;
}
sf_count_t fd_tell(void* user) { return ::lseek(static_cast<OpenFile*>(user)->fd, 0, SEEK_CUR); }

// An MPEG audio stream by its first bytes: an ID3v2 tag or a frame sync.
bool looks_like_mpeg(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') return true;
  return b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0;
}

ClipDecodeResult finish(std::vector<float> out, std::uint32_t rate, unsigned channels, std::string_view path,
                        std::shared_ptr<vexmora_core::BudgetHold> held) {
  if (rate == 0 || out.empty() || channels == 0) return fail(std::string(path) + ": decoded no audio");
  DecodedClip clip;
  clip.held = std::move(held);
  clip.samples = std::move(out);
  clip.sample_rate = rate;
  clip.channels = static_cast<std::uint16_t>(std::min(channels, 2u));
  return clip;
}

// A clip's decoded samples stay within this many bytes (32-bit floats).
constexpr std::uint64_t kMaxClipBytes = 256ull << 20;
constexpr std::uint64_t kMaxClipSamples = kMaxClipBytes / sizeof(float);

std::string minutes_text(double minutes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", minutes);
  return buf;
}

// The refusal of a clip of `frames` frames at `rate`, kept as `kept` channels.
ClipDecodeResult too_long(std::string_view path, std::uint64_t frames, std::uint32_t rate, unsigned kept) {
  const double per_minute = 60.0 * std::max<std::uint32_t>(rate, 1);
  const double most = static_cast<double>(kMaxClipSamples / std::max(kept, 1u)) / per_minute;
  return fail(std::string(path) + ": " + minutes_text(static_cast<double>(frames) / per_minute) +
              " minutes of sound is more than a clip may hold (" + minutes_text(most) + " minutes)");
}

// The decoded samples' share of the sound budget, taken before they are
// made: what the header promises first, then whatever the output's storage
// grows to.
class SampleHold {
 public:
  SampleHold(const SoundBudget& sounds, std::string_view path) : path_(path) {
    if (sounds) hold_ = std::make_shared<vexmora_core::BudgetHold>(sounds, 0);
  }
  // Room for `samples` floats in all; false when the budget refuses them.
  bool cover(std::uint64_t samples) {
    const std::uint64_t bytes = samples * sizeof(float);
    if (!hold_ || bytes <= hold_->bytes()) return true;
    if (hold_->grow(bytes - hold_->bytes())) return true;
    refused_ = bytes;
    return false;
  }
  bool cover(const std::vector<float>& out) { return cover(out.capacity()); }
  ClipDecodeResult refusal() const {
    const auto mb = [](std::uint64_t b) { return std::to_string((b + (1u << 20) - 1) >> 20); };
    return fail(std::string(path_) + ": not enough memory \u2014 a clip of " + mb(refused_) +
                " MB would take the sounds past the " + mb(hold_->budget()->limit()) +
                " MB they may hold between them");
  }
  std::shared_ptr<vexmora_core::BudgetHold> take() { return std::move(hold_); }

 private:
  std::string_view path_;
  std::shared_ptr<vexmora_core::BudgetHold> hold_;
  std::uint64_t refused_ = 0;
};

// Room for `extra` more samples in `out`, weighed before it is made: the
// storage grows by doubling, never past what a clip may hold, and only once
// the sound budget has covered the whole of its new size.
enum class Room { Made, TooLong, Refused };
Room make_room(std::vector<float>& out, std::size_t extra, SampleHold& hold) {
  const std::uint64_t need = std::uint64_t(out.size()) + extra;
  if (need > kMaxClipSamples) return Room::TooLong;
  if (need <= out.capacity()) return Room::Made;
  const std::uint64_t grown = std::min<std::uint64_t>(std::max<std::uint64_t>(need, std::uint64_t(out.capacity()) * 2),
                                                      kMaxClipSamples);
  if (!hold.cover(grown)) return Room::Refused;
  out.reserve(static_cast<std::size_t>(grown));
  return Room::Made;
}

// The refusal of a file whose header promises far more sound than its size
// could hold: the file was cut short (or its header is wrong), and what is
// left of it is not the clip the header describes.
ClipDecodeResult truncated(std::string_view path, std::uint64_t size) {
  return fail(std::string(path) + ": decode error: truncated data (the header promises far more sound than the file's " +
              std::to_string(size) + " bytes can hold)");
}

// Sound a file's size could plausibly hold: 64 frames a byte is beyond any
// codec the decoder reads, so a promise past it is not believed.
bool beyond_file(std::uint64_t promised_frames, std::uint64_t size) { return promised_frames / 64 > size; }

// A RIFF WAVE header whose data chunk claims more bytes than `beyond_file`
// allows (a header merely longer than a cut stream still decodes what is
// there); the decoder itself would quietly clamp the claim to the file.
bool wav_data_beyond_file(std::span<const std::uint8_t> head, std::uint64_t size) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(head[at]) | static_cast<std::uint32_t>(head[at + 1]) << 8 |
           static_cast<std::uint32_t>(head[at + 2]) << 16 | static_cast<std::uint32_t>(head[at + 3]) << 24;
  };
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
    return false;
  std::uint64_t at = 12;
  while (at + 8 <= head.size()) {
    const std::uint64_t length = u32(static_cast<std::size_t>(at) + 4);
    if (std::memcmp(head.data() + at, "data", 4) == 0) return beyond_file(length, size);
    at += 8 + length + (length & 1);
  }
  return false;
}

// Keeps the first two samples of every whole frame of `channels`.
void append_front_pairs(std::vector<float>& out, const float* in, std::size_t frames, unsigned channels) {
  for (std::size_t f = 0; f < frames; ++f) {
    out.push_back(in[f * channels]);
    out.push_back(in[f * channels + 1]);
  }
}

// `open` hands the stream to the decoder: fed from memory or read from a file.
ClipDecodeResult decode_mpeg(const std::function<int(mpg123_handle*)>& open, std::uint64_t size,
                             std::string_view path, const SoundBudget& sounds) {
  SampleHold hold(sounds, path);
  static std::once_flag init;
  std::call_once(init, [] { mpg123_init(); });
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (h == nullptr) return fail(std::string(path) + ": unsupported codec: " + mpg123_plain_strerror(err));
  struct Close {
    mpg123_handle* h;
    ~Close() { mpg123_delete(h); }
  } close{h};
  // Damaged frames are skipped without a word on standard error.
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0.0);
  if (open(h) != MPG123_OK) return fail(std::string(path) + ": unsupported codec: " + mpg123_strerror(h));
  std::vector<float> out;
  // The stream's own length (exact with a gapless header, estimated
  // otherwise) sizes the clip once; a length far beyond what the file's size
  // could hold is not believed.
  long rate = 0;
  int channels = 0, encoding = 0;
  if (const off_t length = mpg123_length(h); length > 0 && static_cast<std::uint64_t>(length) < size * 64) {
    if (mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK && channels > 0 &&
        static_cast<std::uint64_t>(length) * std::min(channels, 2) > kMaxClipSamples)
      return too_long(path, static_cast<std::uint64_t>(length), static_cast<std::uint32_t>(std::max(rate, 0L)),
                      static_cast<unsigned>(std::min(channels, 2)));
    if (!hold.cover(static_cast<std::uint64_t>(length) * 2)) return hold.refusal();
    out.reserve(static_cast<std::size_t>(length) * 2);
  }
  std::vector<float> chunk(16384);
  for (;;) {
    std::size_t done = 0;
    const int r = mpg123_read(h, reinterpret_cast<unsigned char*>(chunk.data()), chunk.size() * sizeof(float), &done);
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(h, &rate, &channels, &encoding);
    }
    const std::size_t n = done / sizeof(float);
    if (n > 0 && channels > 0) {
      const std::size_t frames = n / static_cast<std::size_t>(channels);
      const unsigned kept = static_cast<unsigned>(std::clamp(channels, 1, 2));
      const Room room = make_room(out, frames * kept, hold);
      if (room == Room::TooLong)
        return too_long(path, (out.size() + frames * kept) / kept, static_cast<std::uint32_t>(std::max(rate, 0L)), kept);
      if (room == Room::Refused) return hold.refusal();
      if (channels <= 2)
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(frames * channels));
      else
        append_front_pairs(out, chunk.data(), frames, static_cast<unsigned>(channels));
    }
    if (out.size() > kMaxClipSamples) {
      const unsigned kept = static_cast<unsigned>(std::clamp(channels, 1, 2));
      return too_long(path, out.size() / kept, static_cast<std::uint32_t>(std::max(rate, 0L)), kept);
    }
    if (!hold.cover(out)) return hold.refusal();
    if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
    if (r == MPG123_DONE || r == MPG123_NEED_MORE) break;
    // Anything else is a stream the decoder cannot go on with: what came
    // before it is kept only when it held audio.
    break;
  }
  if (out.empty() && rate == 0) return fail("unrecognized audio format " + std::string(path) + ": " +
                                            sf_error_number(SF_ERR_UNRECOGNISED_FORMAT));
  return finish(std::move(out), static_cast<std::uint32_t>(std::max(rate, 0L)), static_cast<unsigned>(channels), path,
                hold.take());
}

// Each read starts by clearing the file's error, so it is checked after
// every read.
bool failed(SNDFILE* sf) { return sf_error(sf) != SF_ERR_NO_ERROR; }

// Whether the read's error is damaged data in the stream: a FLAC frame whose
// sync, header or checksum is broken. The decoder passes over such a frame
// and finds the next one, so the clip goes on without it.
bool damaged_frame(SNDFILE* sf) {
  if (!failed(sf)) return false;
  // The FLAC reader names these three (an unparseable frame or a checksum
  // mismatch is its "unknown error"); every one comes from the decoder's
  // report on a frame it could not read.
  const std::string_view text = sf_strerror(sf);
  for (const std::string_view known : {"flac decoder lost sync", "bad flac header", "unknown error in flac decoder"})
    if (text.find(known) != std::string_view::npos) return true;
  return false;
}

// Decodes through libsndfile from `io`; MPEG streams go to `mpeg` instead.
ClipDecodeResult decode_sndfile(SF_VIRTUAL_IO& io, void* user, std::uint64_t size, std::string_view path,
                                const std::function<ClipDecodeResult()>& mpeg, const SoundBudget& sounds) {
  SF_INFO info{};
  SNDFILE* sf = nullptr;
  {
    std::lock_guard lock(open_mutex());
    sf = sf_open_virtual(&io, SFM_READ, &info, user);
    if (sf == nullptr) {
      const int code = sf_error(nullptr);
      if (code == SF_ERR_UNRECOGNISED_FORMAT || size == 0)
        return fail("unrecognized audio format " + std::string(path) + ": " +
                    sf_error_number(SF_ERR_UNRECOGNISED_FORMAT));
      return fail(std::string(path) + ": unsupported codec: " + sf_strerror(nullptr));
    }
  }
  struct Close {
    SNDFILE* sf;
    ~Close() { sf_close(sf); }
  } close{sf};
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return mpeg();

  const auto channels = static_cast<unsigned>(std::max(info.channels, 0));
  const auto rate = static_cast<std::uint32_t>(std::max(info.samplerate, 0));
  if (channels == 0) return fail(std::string(path) + ": decoded no audio");
  const unsigned kept = std::min(channels, 2u);
  // An Ogg stream's length is read from its last page, not promised by a
  // header: a length far beyond the file means the file was cut short.
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && info.frames > 0 &&
      beyond_file(static_cast<std::uint64_t>(info.frames), size))
    return truncated(path, size);
  // Refused before decoding when the header promises more than a clip holds;
  // a stream that holds more than it promised is stopped as it passes.
  if (info.frames > 0 && static_cast<std::uint64_t>(info.frames) * kept > kMaxClipSamples)
    return too_long(path, static_cast<std::uint64_t>(info.frames), rate, kept);
  // What the header promises is weighed against the sound the game holds
  // before a sample is made.
  SampleHold hold(sounds, path);
  if (info.frames > 0 &&
      !hold.cover(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.frames), size * 64) * kept))
    return hold.refusal();
  std::vector<float> out;
  if (channels <= 2) {
    // The frame count the header promises sizes the clip once, unless it is
    // far beyond what the file's size could hold; whatever follows is read
    // into a small buffer first, so a clip that ends where promised is never
    // grown just to find its end.
    sf_count_t promised = 0;
    if (info.frames > 0 && info.frames < (sf_count_t{1} << 28))
      promised = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(size) * 64);
    if (promised > 0) {
      if (!hold.cover(static_cast<std::uint64_t>(promised) * channels)) return hold.refusal();
      out.resize(static_cast<std::size_t>(promised) * channels);
      const sf_count_t got = sf_readf_float(sf, out.data(), promised);
      out.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * channels);
      // A damaged frame on the way is passed over: what follows it is read
      // below, as a clip longer than its promise is.
      if (!damaged_frame(sf) && (failed(sf) || got < promised)) {
        if (failed(sf)) return fail(std::string(path) + ": decode error: " + sf_strerror(sf));
        return finish(std::move(out), rate, channels, path, hold.take());
      }
    }
    constexpr sf_count_t kChunk = 16384;
    std::vector<float> chunk(static_cast<std::size_t>(kChunk) * channels);
    for (;;) {
      const sf_count_t got = sf_readf_float(sf, chunk.data(), kChunk);
      if (got > 0) {
        const Room room = make_room(out, static_cast<std::size_t>(got) * channels, hold);
        if (room == Room::TooLong) return too_long(path, (out.size() + std::size_t(got) * channels) / kept, rate, kept);
        if (room == Room::Refused) return hold.refusal();
      }
      if (got > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * channels));
      if (out.size() > kMaxClipSamples) return too_long(path, out.size() / kept, rate, kept);
      if (!hold.cover(out)) return hold.refusal();
      if (got > 0 && damaged_frame(sf)) continue;
      if (failed(sf) || got < kChunk) break;
    }
  } else {
    std::vector<float> scratch(4096 * static_cast<std::size_t>(channels));
    for (;;) {
      const sf_count_t got = sf_readf_float(sf, scratch.data(), 4096);
      if (got > 0) {
        const Room room = make_room(out, static_cast<std::size_t>(got) * 2, hold);
        if (room == Room::TooLong) return too_long(path, (out.size() + std::size_t(got) * 2) / kept, rate, kept);
        if (room == Room::Refused) return hold.refusal();
      }
      if (got > 0) append_front_pairs(out, scratch.data(), static_cast<std::size_t>(got), channels);
      if (out.size() > kMaxClipSamples) return too_long(path, out.size() / kept, rate, kept);
      if (!hold.cover(out)) return hold.refusal();
      if (got > 0 && damaged_frame(sf)) continue;
      if (failed(sf) || got < 4096) break;
    }
  }
  // A damaged frame where the stream ends leaves the clip as it was read.
  if (failed(sf) && !damaged_frame(sf)) return fail(std::string(path) + ": decode error: " + sf_strerror(sf));
  return finish(std::move(out), rate, channels, path, hold.take());
}

// Decodes a stream whose first bytes are `head` and whose length is `size`:
// MPEG audio through `mpeg`, anything else through libsndfile from `io`.
ClipDecodeResult decode_stream(std::span<const std::uint8_t> head, std::uint64_t size, std::string_view path,
                               SF_VIRTUAL_IO& io, void* user, const std::function<ClipDecodeResult()>& mpeg,
                               const SoundBudget& sounds) {
  if (looks_like_mpeg(head)) return mpeg();
  if (wav_data_beyond_file(head, size)) return truncated(path, size);
  return decode_sndfile(io, user, size, path, mpeg, sounds);
}

}  // namespace

ClipDecodeResult audio_decode_bytes(std::span<const std::uint8_t> bytes, std::string_view path,
                                    const SoundBudget& sounds) {
  auto mpeg = [&] {
    return decode_mpeg(
        [&](mpg123_handle* h) {
          const int r = mpg123_open_feed(h);
          return r != MPG123_OK ? r : mpg123_feed(h, bytes.data(), bytes.size());
        },
        bytes.size(), path, sounds);
  };
  MemoryFile file{bytes, 0};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  return decode_stream(bytes.first(std::min<std::size_t>(bytes.size(), 512)), bytes.size(), path, io, &file, mpeg,
                       sounds);
}

ClipDecodeResult audio_decode_file(const std::filesystem::path& path, const SoundBudget& sounds) {
  const std::string name = path.string();
  auto io_error = [&name](int e) {
    char buf[256];
    return fail("open " + name + ": " + std::string(strerror_r(e, buf, sizeof buf)));
  };
  // Through the file door: beneath the project when it is one of the door's
  // roots, not blocking on open (a FIFO in the clip's place must not hang a
  // worker) and only a regular file.
  vexmora_core::door::Failure why;
  auto opened = vexmora_core::door::open_read(path, &why);
  if (!opened) {
    if (why.kind == vexmora_core::door::Failure::Kind::NotFile) return fail("open " + name + ": not a regular file");
    if (why.kind == vexmora_core::door::Failure::Kind::Outside) return fail("open " + name + ": " + opened.error().message);
    return io_error(why.os_error ? why.os_error : EIO);
  }
  const int fd = opened->release();
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return io_error(errno);
  // A directory or a device is not an audio file, and reading one could block.
  if (S_ISDIR(st.st_mode)) return io_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("open " + name + ": not a regular file");
  // Decoded as it is read: the file's bytes are never held whole.
  std::uint8_t head[512] = {};
  const ssize_t head_size = ::pread(fd, head, sizeof head, 0);
  if (head_size < 0) return io_error(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto mpeg = [&] {
    return decode_mpeg(
        [&](mpg123_handle* h) {
          ::lseek(fd, 0, SEEK_SET);
          return mpg123_open_fd(h, fd);
        },
        size, name, sounds);
  };
  OpenFile file{fd, static_cast<sf_count_t>(st.st_size)};
  SF_VIRTUAL_IO io{fd_length, fd_seek, fd_read, mem_write, fd_tell};
  return decode_stream(std::span<const std::uint8_t>(head, static_cast<std::size_t>(head_size)), size, name, io, &file,
                       mpeg, sounds);
}

std::shared_ptr<const ClipDecoder> default_clip_decoder() {
  return std::make_shared<const ClipDecoder>(
      [](const std::filesystem::path& p, const SoundBudget& sounds) { return audio_decode_file(p, sounds); });
}

}  // namespace vexmora_audio
