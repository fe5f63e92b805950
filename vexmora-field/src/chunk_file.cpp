// The chunk file: a 20-byte header ("VCF1", version, voxel size, default
// colour, record count) and then one record per saved chunk, dense chunks
// run-length coded with distances quantised to 1/127 of the band.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vexmora_field/chunks.hpp"

namespace vexmora_field {

namespace {

// Both readers refuse a file whose header claims more records than this.
constexpr std::uint32_t kMaxRecords = 4000000;
// 4 bytes each of tag, version, voxel size and colour come first, so the count sits at 16. begin
// must write them in that order, because finish patches the count at this offset.
constexpr std::size_t kCountOffset = 16;

// Shifting puts the low byte first on any host: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_f32(std::vector<std::uint8_t>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32(out, bits);
}

// Maps -band..band onto -127..127, so half a band gives 63.5, which rounds to 64 and reads back as
// about 0.504 of the band. NaN and out-of-range values are dealt with before the cast, since
// converting them to an 8-bit integer is undefined.
std::int8_t quantise(float d, float band) {
  const float q = std::round(d / band * 127.0f);
  if (std::isnan(q)) return 0;
  return static_cast<std::int8_t>(std::clamp(q, -127.0f, 127.0f));
}

// Bounds-checked little-endian reading; every read answers false once the
// bytes run out.
struct Cursor {
  // u32, u16 and f32 index without a check of their own, so a caller must get true from has() for
  // the full width first.
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;

  // Subtracting from the size cannot overflow as at + n could, but it relies on at never passing
  // the end.
  bool has(std::size_t n) const { return bytes.size() - at >= n; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    at += 4;
    return v;
  }
  std::uint16_t u16() {
    const auto v = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    return v;
  }
  float f32() {
    const std::uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

// Appends to out, so out must come in empty. Succeeds only when the distance runs and then the
// colour runs each add up to exactly kVoxelsPerChunk.
bool read_dense(Cursor& c, float band, DenseChunk& out) {
  if (!c.has(4)) return false;
  const std::uint32_t runs = c.u32();
  for (std::uint32_t i = 0; i < runs; ++i) {
    if (!c.has(3)) return false;
    const std::uint16_t count = c.u16();
    const auto q = static_cast<std::int8_t>(c.bytes[c.at++]);
    // Tested before the insert, so a bad run never grows the vector past one chunk. A run of count
    // zero passes and adds nothing.
    if (out.distances.size() + count > kVoxelsPerChunk) return false;
    out.distances.insert(out.distances.end(), count, static_cast<float>(q) / 127.0f * band);
  }
  if (out.distances.size() != kVoxelsPerChunk) return false;
  if (!c.has(4)) return false;
  const std::uint32_t colour_runs = c.u32();
  for (std::uint32_t i = 0; i < colour_runs; ++i) {
    if (!c.has(6)) return false;
    const std::uint16_t count = c.u16();
    const std::uint32_t colour = c.u32();
    if (out.colours.size() + count > kVoxelsPerChunk) return false;
    out.colours.insert(out.colours.end(), count, colour);
  }
  return out.colours.size() == kVoxelsPerChunk;
}

// The runs are gathered first because their number goes in front of them: 5, 5, 5, 2 becomes the
// count 2, then (3, 5) and (1, 2).
template <class T, class Put>
void write_runs(std::vector<std::uint8_t>& out, const std::vector<T>& values, Put put) {
  std::vector<std::pair<std::uint16_t, T>> runs;
  for (const T& v : values) {
    // A run's length is stored in 16 bits, so a longer stretch of one value carries on in a new
    // run.
    if (!runs.empty() && runs.back().second == v && runs.back().first < 65535) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, v);
    }
  }
  put_u32(out, static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, v] : runs) {
    put_u16(out, count);
    put(out, v);
  }
}

}  // namespace

// Looks at the tag and the count alone. The version is not examined, nor whether the records
// themselves are present, so an answer here does not mean the whole file will load.
std::optional<std::uint32_t> chunk_file_records(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kCountOffset + 4 || std::memcmp(bytes.data(), "VCF1", 4) != 0) return std::nullopt;
  Cursor c{bytes, kCountOffset};
  const std::uint32_t n = c.u32();
  if (n > kMaxRecords) return std::nullopt;
  return n;
}

std::optional<Field> read_field_chunk_file(std::span<const std::uint8_t> bytes) {
  Cursor c{bytes};
  if (!c.has(4) || std::memcmp(bytes.data(), "VCF1", 4) != 0) return std::nullopt;
  c.at = 4;
  if (!c.has(4) || c.u32() != 1) return std::nullopt;
  if (!c.has(4)) return std::nullopt;
  const float v = c.f32();
  if (!std::isfinite(v) || !(v > kMinVoxelSize)) return std::nullopt;
  Field field(v);
  if (!c.has(4)) return std::nullopt;
  field.set_default_colour(c.u32());
  if (!c.has(4)) return std::nullopt;
  const std::uint32_t n = c.u32();
  if (n > kMaxRecords) return std::nullopt;
  const float band = field.band();
  // Nothing is reserved from the count: a short file claiming millions of
  // records fails at its first missing byte having cost nothing.
  for (std::uint32_t i = 0; i < n; ++i) {
    // Three 4-byte coordinates and the kind byte, the part that both kinds of record share.
    if (!c.has(13)) return std::nullopt;
    ChunkKey key;
    key.x = static_cast<std::int32_t>(c.u32());
    key.y = static_cast<std::int32_t>(c.u32());
    key.z = static_cast<std::int32_t>(c.u32());
    const std::uint8_t kind = c.bytes[c.at++];
    if (kind == 0) {
      if (!c.has(4)) return std::nullopt;
      const float value = c.f32();
      if (!std::isfinite(value)) return std::nullopt;
      // insert_chunk replaces what is there, so when a key occurs twice the later record wins.
      field.insert_chunk(key, FieldChunk(std::clamp(value, -band, band)));
    } else if (kind == 1) {
      DenseChunk dense;
      if (!read_dense(c, band, dense)) return std::nullopt;
      field.insert_chunk(key, FieldChunk(std::move(dense)));
    } else {
      return std::nullopt;
    }
  }
  return field;
}

// Fixes the list of chunks to save and writes the header; write_chunks then adds the records and
// finish fills in the count, in that order.
FieldWriter FieldWriter::begin(const Field& field) {
  FieldWriter w;
  w.bytes_.reserve(65536);
  w.bytes_.insert(w.bytes_.end(), {'V', 'C', 'F', '1'});
  put_u32(w.bytes_, 1);
  put_f32(w.bytes_, field.voxel_size());
  put_u32(w.bytes_, field.default_colour());
  const float air = field.band() - 0.000001f;
  for (const auto& [key, chunk] : field.chunks()) {
    const float* u = std::get_if<float>(&chunk);
    if (u && !(*u < air)) continue;  // air (and NaN) is not saved
    w.keys_.push_back(key);
  }
  // The table's iteration order changes with its hash key; sorting makes equal fields give equal
  // bytes.
  std::sort(w.keys_.begin(), w.keys_.end());
  // A placeholder at kCountOffset, since the number of records is not known until the chunks are
  // written.
  put_u32(w.bytes_, 0);
  return w;
}

// Can be called repeatedly to spread a save over several steps, and answers true once the key list
// is used up. With 10 keys and a budget of 4, the calls stop at 4, 8 and 10, and the third answers
// true. The budget counts keys visited, including those skipped.
bool FieldWriter::write_chunks(const Field& field, std::uint64_t budget) {
  const std::uint64_t remaining = keys_.size() - cursor_;
  // Taking the lesser with what remains before adding keeps the largest possible budget, which
  // snapshot passes, from overflowing.
  const std::size_t end = cursor_ + static_cast<std::size_t>(std::min(budget, remaining));
  const float band = field.band();
  const float air = band - 0.000001f;
  while (cursor_ < end) {
    const ChunkKey key = keys_[cursor_++];
    if (field.chunks().empty()) continue;
    auto it = field.chunks().find(key);
    // The field is looked up afresh on each call, so a chunk removed or turned to air since begin
    // is skipped. Chunks added since then are not in keys_ and are not saved.
    if (it == field.chunks().end()) continue;
    const float* u = std::get_if<float>(&it->second);
    if (u && !(*u < air)) continue;
    put_u32(bytes_, static_cast<std::uint32_t>(key.x));
    put_u32(bytes_, static_cast<std::uint32_t>(key.y));
    put_u32(bytes_, static_cast<std::uint32_t>(key.z));
    if (u) {
      bytes_.push_back(0);
      put_f32(bytes_, *u);
    } else {
      const DenseChunk& dense = std::get<DenseChunk>(it->second);
      bytes_.push_back(1);
      std::vector<std::int8_t> q(dense.distances.size());
      // Quantising before the run coding lets distances that differ only slightly fall into one
      // run.
      for (std::size_t i = 0; i < q.size(); ++i) q[i] = quantise(dense.distances[i], band);
      write_runs(bytes_, q, [](std::vector<std::uint8_t>& out, std::int8_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
      });
      write_runs(bytes_, dense.colours.values(), put_u32);
    }
    ++written_;
  }
  return cursor_ == keys_.size();
}

// Writes the number of records really written, not the number of keys, so the count matches the
// bytes even if chunks were skipped. The buffer is moved out, which leaves the writer spent.
std::vector<std::uint8_t> FieldWriter::finish() && {
  const auto n = static_cast<std::uint32_t>(written_);
  for (int i = 0; i < 4; ++i) bytes_[kCountOffset + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return std::move(bytes_);
}

std::vector<std::uint8_t> Field::snapshot() const {
  FieldWriter w = FieldWriter::begin(*this);
  w.write_chunks(*this, std::numeric_limits<std::uint64_t>::max());
  return std::move(w).finish();
}

}  // namespace vexmora_field
