/*
 * Checks the byte format of saved fields, both as Field::snapshot and FieldWriter write it and as
 * read_field_chunk_file reads it. The small helpers append little-endian values to a byte vector
 * and build headers and records by hand, so the expected bytes don't come from the writer under
 * test. One test compares written bytes, another feeds the reader a table of good and damaged
 * files, and the rest cover duplicates, writing in steps and a full round trip.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_field/chunks.hpp"

namespace {

using namespace vexmora_field;
using Bytes = std::vector<std::uint8_t>;

void u32(Bytes& b, std::uint32_t v) {
  // Lowest byte first, whatever the byte order of the machine running the test.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void f32(Bytes& b, float f) {
  std::uint32_t bits;
  // Copies the bit pattern, so NaN and infinity reach the file unchanged.
  std::memcpy(&bits, &f, 4);
  u32(b, bits);
}
void u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

Bytes header(std::uint32_t version, float v, std::uint32_t colour, std::uint32_t n) {
  // Four magic bytes and four 32-bit values make 20 bytes, the base of the size checks below.
  Bytes b = {'V', 'C', 'F', '1'};
  u32(b, version);
  f32(b, v);
  u32(b, colour);
  u32(b, n);
  return b;
}

void key(Bytes& b, std::int32_t x, std::int32_t y, std::int32_t z) {
  // Negative coordinates are stored as their two's complement bits.
  u32(b, static_cast<std::uint32_t>(x));
  u32(b, static_cast<std::uint32_t>(y));
  u32(b, static_cast<std::uint32_t>(z));
}

void uniform_record(Bytes& b, ChunkKey k, float value) {
  // 12 bytes of key, one kind byte of 0 and a float: 17 bytes per record.
  key(b, k.x, k.y, k.z);
  b.push_back(0);
  f32(b, value);
}

// A dense record with the given distance runs (count, q) and one colour run.
void dense_record(Bytes& b, std::vector<std::pair<std::uint16_t, std::int8_t>> runs, std::uint32_t colour_count) {
  // With a single distance run the record takes 12 + 1 + 4 + 3 + 4 + 6 = 30 bytes. The counts are
  // written as given, without a check that they reach 32768, so that callers can build broken
  // records.
  key(b, 0, 0, 0);
  b.push_back(1);
  u32(b, static_cast<std::uint32_t>(runs.size()));
  for (auto [n, q] : runs) {
    u16(b, n);
    b.push_back(static_cast<std::uint8_t>(q));
  }
  u32(b, 1);
  u16(b, static_cast<std::uint16_t>(colour_count));
  u32(b, 0xff808080u);
}

Bytes full_dense(std::int8_t q) {
  Bytes b = header(1, 1.0f, kDefaultColour, 1);
  dense_record(b, {{32768, q}}, 32768);
  return b;
}

TEST(ChunkFile, WritesTheDocumentedBytes) {
  Field empty(1.0f);
  EXPECT_EQ(empty.snapshot(), header(1, 1.0f, kDefaultColour, 0));

  Field solid(1.0f);
  // -4 is minus the band at voxel size 1. The header must count one chunk, as the air chunk added
  // next gets no record.
  solid.insert_chunk({1, -2, 3}, FieldChunk(-4.0f));
  solid.insert_chunk({5, 5, 5}, FieldChunk(4.0f));  // air is not saved
  Bytes expect = header(1, 1.0f, kDefaultColour, 1);
  uniform_record(expect, {1, -2, 3}, -4.0f);
  EXPECT_EQ(solid.snapshot(), expect);
  EXPECT_EQ(solid.snapshot().size(), 20u + 17u);

  Field half(1.0f);
  // A uniform value inside the band is saved as well: 20 + 17 = 37 bytes.
  half.insert_chunk({0, 0, 0}, FieldChunk(2.0f));
  EXPECT_EQ(half.snapshot().size(), 37u);

  Field dense(1.0f);
  DenseChunk& d = dense.chunk_for_write({0, 0, 0});
  // Equal voxels don't turn the chunk into a uniform record here; it is written as dense with one
  // run. The distance -4, minus the band, is stored as -127.
  std::fill(d.distances.begin(), d.distances.end(), -4.0f);
  const Bytes dense_bytes = dense.snapshot();
  EXPECT_EQ(dense_bytes.size(), 20u + 30u);
  EXPECT_EQ(dense_bytes, full_dense(-127));
}

TEST(ChunkFile, ReaderAcceptsAndRejects) {
  struct Case {
    std::string name;
    Bytes bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"empty field", header(1, 1.0f, 0x11223344u, 0), true});
  cases.push_back({"dense all -B", full_dense(-127), true});
  cases.push_back({"version 2", header(2, 1.0f, kDefaultColour, 0), false});
  cases.push_back({"voxel 0.001", header(1, 0.001f, kDefaultColour, 0), false});
  cases.push_back({"voxel NaN", header(1, std::nanf(""), kDefaultColour, 0), false});
  cases.push_back({"N 4000001", header(1, 1.0f, kDefaultColour, 4000001), false});
  {
    Bytes b = header(1, 1.0f, kDefaultColour, 1);
    // The runs add up to 32769, one more than a chunk holds.
    dense_record(b, {{32768, 0}, {1, 0}}, 32768);
    cases.push_back({"run past 32768", b, false});
  }
  {
    Bytes b = header(1, 1.0f, kDefaultColour, 1);
    dense_record(b, {{32767, 0}}, 32768);
    cases.push_back({"32767 distances", b, false});
  }
  {
    Bytes b = header(1, 1.0f, kDefaultColour, 1);
    // The distances are complete, the empty run adding nothing, so the colours are what falls one
    // short.
    dense_record(b, {{0, 5}, {32768, 0}}, 32767);
    cases.push_back({"32767 colours", b, false});
  }
  {
    Bytes b = header(1, 1.0f, kDefaultColour, 1);
    key(b, 0, 0, 0);
    // Kind 0 is uniform and 1 is dense. The rest of this record has the shape of a uniform one.
    b.push_back(2);
    f32(b, 0.0f);
    cases.push_back({"kind 2", b, false});
  }
  {
    Bytes b = full_dense(0);
    // Drops the last byte of the colour run.
    b.pop_back();
    cases.push_back({"cut record", b, false});
  }
  {
    Bytes b = header(1, 1.0f, kDefaultColour, 1);
    // An infinite value is refused, whereas a finite one beyond the band is clamped, as the next
    // test shows.
    uniform_record(b, {0, 0, 0}, std::numeric_limits<float>::infinity());
    cases.push_back({"infinite uniform", b, false});
  }
  // Tries every proper prefix of the 20-byte header, from 0 to 19 bytes.
  for (std::size_t n = 0; n < 20; ++n) {
    const Bytes h = header(1, 1.0f, kDefaultColour, 0);
    cases.push_back({"header cut at " + std::to_string(n), Bytes(h.begin(), h.begin() + static_cast<long>(n)), false});
  }
  for (const Case& c : cases) {
    // The case name is printed on failure, since all cases share this line.
    EXPECT_EQ(read_field_chunk_file(c.bytes).has_value(), c.accepted) << c.name;
  }

  const std::optional<Field> empty = read_field_chunk_file(header(1, 0.5f, 0x11223344u, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->voxel_size(), 0.5f);
  EXPECT_EQ(empty->default_colour(), 0x11223344u);
  EXPECT_TRUE(empty->chunks().empty());
}

TEST(ChunkFile, ClampsUniformValuesAndKeepsTheLaterDuplicate) {
  // The count covers records, not distinct keys: three records give two chunks.
  Bytes b = header(1, 1.0f, kDefaultColour, 3);
  uniform_record(b, {0, 0, 0}, 1000.0f);
  uniform_record(b, {1, 0, 0}, -1.0f);
  uniform_record(b, {1, 0, 0}, -3.0f);
  const std::optional<Field> f = read_field_chunk_file(b);
  ASSERT_TRUE(f);
  // 1000 is clamped to the band, 4 at voxel size 1.
  EXPECT_EQ(std::get<float>(f->chunks().at({0, 0, 0})), 4.0f);
  EXPECT_EQ(std::get<float>(f->chunks().at({1, 0, 0})), -3.0f);
}

TEST(ChunkFile, WriterSpreadsKeysOverTheBudget) {
  Field f(1.0f);
  for (int i = 0; i < 100; ++i) f.insert_chunk({i, 0, 0}, FieldChunk(-4.0f));
  FieldWriter w = FieldWriter::begin(f);
  // A budget of 0 makes no progress. The two steps of 48 then cover 96 of the 100 keys, and the
  // third has room for the remaining four.
  EXPECT_FALSE(w.write_chunks(f, 0));
  EXPECT_FALSE(w.write_chunks(f, 48));
  EXPECT_FALSE(w.write_chunks(f, 48));
  // Edits between steps: a chunk not yet reached that became air is skipped.
  f.insert_chunk({99, 0, 0}, FieldChunk(4.0f));
  EXPECT_TRUE(w.write_chunks(f, 48));
  // finish is called on an rvalue, so the writer is given up here and must not be used afterwards.
  const Bytes bytes = std::move(w).finish();
  EXPECT_EQ(bytes.size(), 20u + 99u * 17u);
  const std::optional<Field> back = read_field_chunk_file(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->chunks().size(), 99u);

  Field none(1.0f);
  FieldWriter empty = FieldWriter::begin(none);
  // With no chunks to write, the first step already reports completion, and the file is just the
  // header.
  EXPECT_TRUE(empty.write_chunks(none, 48));
  EXPECT_EQ(std::move(empty).finish().size(), 20u);
}

TEST(ChunkFile, SnapshotSurvivesAReadUnchanged) {
  Field f(0.5f, 1);
  f.sculpt(SculptKind::Raise, Vec3(3.0f, 1.0f, -2.0f), 5.0f, 1.0f, 0.4f, Falloff::Smoothstep);
  f.paint_color(Vec3(3.0f, 3.0f, -2.0f), 3.0f, 0.7f, Vec3(0.2f, 0.9f, 0.1f), 0.2f, Falloff::Dome);
  f.paint_slot(Vec3(1.0f, 1.0f, -2.0f), 2.0f, 7);
  f.insert_chunk({-3, -3, -3}, FieldChunk(-2.0f));
  // Distances lose precision when stored as 8-bit steps, so the test compares the bytes of two
  // saves rather than voxels. Reading and saving again must land on the same steps.
  const Bytes first = f.snapshot();
  const std::optional<Field> back = read_field_chunk_file(first);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->snapshot(), first);
}

}  // namespace
