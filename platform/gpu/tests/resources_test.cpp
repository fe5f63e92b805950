// Device, resources and uploads on the GL back end (Mesa's software renderer,
// no display).
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "vx_gpu_test/gl_fixture.hpp"
#include "vx_gpu/errors.hpp"

namespace {

using namespace vx_gpu_test;

TEST_F(GlTest, AdapterReportsItselfAndTimestamps) {
  AdapterInfo info = adapter.get_info();
  EXPECT_EQ(info.backend, BackendType::Gl);
  EXPECT_FALSE(info.name.empty());
  EXPECT_TRUE(adapter.features().contains(Features::TIMESTAMP_QUERY));
  EXPECT_GE(adapter.limits().max_texture_dimension_2d, 8192u);
  EXPECT_EQ(adapter.limits().max_texture_units, 32u);
  EXPECT_GE(adapter.limits().max_storage_buffers_per_shader_stage, 7u);
  // The adapter's context now belongs to the device made from it.
  auto again = adapter.request_device();
  // The fixture's device was made from this adapter, so a second request has to come back as an
  // error value and not as a device sharing the context.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the adapter was already used to make a device");
}

TEST_F(GlTest, SrgbTextureWithMipsReadsBackByteExact) {
  // Nine levels is the full chain for a width of 256: 256, 128, and so on down to 1.
  const uint32_t w = 256, h = 64, levels = 9;
  Texture t = device.create_texture({"srgb", {w, h, 1}, levels, 1, TextureDimension::D2, TextureFormat::Rgba8UnormSrgb,
                                     TextureUsages::COPY_DST | TextureUsages::COPY_SRC | TextureUsages::TEXTURE_BINDING,
                                     {TextureFormat::Rgba8Unorm}});
  std::vector<std::vector<uint8_t>> data(levels);
  for (uint32_t l = 0; l < levels; ++l) {
    // The height reaches 1 at level 6 while the width is still 4. Without the clamp, levels 7 and
    // 8 would have a height of 0 and hold no data.
    uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
    data[l].resize(size_t(lw) * lh * 4);
    // The level number is mixed in so that a level read in place of another shows up. The i >> 8
    // term stops the pattern from repeating every 256 bytes, which would hide rows shifted by that
    // amount.
    for (size_t i = 0; i < data[l].size(); ++i) data[l][i] = uint8_t(i * 7 + l * 31 + (i >> 8));
    queue.write_texture({t, l, {}, TextureAspect::All}, data[l], {0, lw * 4, lh}, {lw, lh, 1});
  }
  for (uint32_t l = 0; l < levels; ++l) {
    uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
    EXPECT_EQ(read_texture(t, l, {}, {lw, lh, 1}), data[l]) << "level " << l << " (" << lw << " x " << lh << ")";
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Reads the same texels twice, once straight into caller memory with read_texture on the queue and
// once with the fixture's helper, and compares them row by row. The helper returns tight rows, so
// the two sides step through memory with different pitches.
TEST_F(GlTest, TextureReadsStraightIntoMemoryMatchTheBufferCopy) {
  const uint32_t w = 37, h = 9;
  Texture t = device.create_texture({"picture", {w, h, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8UnormSrgb,
                                     TextureUsages::COPY_DST | TextureUsages::COPY_SRC, {}});
  std::vector<uint8_t> data(size_t(w) * h * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + (i >> 7));
  queue.write_texture({t, 0, {}, TextureAspect::All}, data, {0, w * 4, h}, {w, h, 1});
  struct Case {
    const char* name;
    Origin3d origin;
    Extent3d size;
    uint64_t offset;
    uint32_t pitch;  // 0: tight
  };
  const Case cases[] = {
      {"whole, tight", {}, {w, h, 1}, 0, 0},
      {"whole, padded rows", {}, {w, h, 1}, 0, 256},
      {"a box at an offset", {3, 2, 0}, {20, 5, 1}, 8, 0},
      {"a pitch of part texels", {}, {w, h, 1}, 4, w * 4 + 2},
  };
  for (const Case& c : cases) {
    // The box of 20 texels has rows of 80 bytes and uses that as its pitch. The last case has a
    // pitch of 37 * 4 + 2 = 150 bytes, so its rows do not start on a multiple of the texel size.
    const uint32_t row = c.size.width * 4, pitch = c.pitch ? c.pitch : row;
    // The whole memory starts as 0xEE, which makes a write into the padding between rows visible
    // below.
    std::vector<uint8_t> out(c.offset + size_t(pitch) * c.size.height, 0xEE);
    ASSERT_TRUE(queue.read_texture({t, 0, c.origin, TextureAspect::All}, out, {c.offset, pitch, c.size.height}, c.size))
        << c.name;
    const std::vector<uint8_t> want = read_texture(t, 0, c.origin, c.size);
    for (uint32_t y = 0; y < c.size.height; ++y) {
      const auto got = out.begin() + long(c.offset + size_t(y) * pitch);
      EXPECT_TRUE(std::equal(got, got + row, want.begin() + long(size_t(y) * row))) << c.name << ", row " << y;
      // Bytes between the rows are the caller's and stay as they were.
      if (y + 1 < c.size.height) {
        EXPECT_TRUE(std::all_of(got + row, got + pitch, [](uint8_t b) { return b == 0xEE; })) << c.name;
      }
    }
  }
  EXPECT_TRUE(errors.empty()) << all_errors();

  // Refused with a message: a texture that may not be copied from, and
  // memory too small for the layout.
  Texture sealed = device.create_texture({"sealed", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                          TextureUsages::TEXTURE_BINDING, {}});
  // A 4 x 4 picture with a pitch of 16 needs exactly 64 bytes, so the second vector is one byte
  // short.
  std::vector<uint8_t> room(64), small(63);
  EXPECT_FALSE(queue.read_texture({sealed, 0, {}, TextureAspect::All}, room, {0, 16, 4}, {4, 4, 1}));
  EXPECT_TRUE(has_error("read_texture: texture \"sealed\" lacks the usage COPY_SRC")) << all_errors();
  EXPECT_FALSE(queue.read_texture({t, 0, {}, TextureAspect::All}, small, {0, 16, 4}, {4, 4, 1}));
  EXPECT_TRUE(has_error("read_texture: the copy needs bytes 0..64 but the data holds 63")) << all_errors();
}

// Follows the steps of growing a buffer: copy the old bytes into a larger one, then write behind
// them. Of the 32 words in the result, 0 to 15 are copied, 16 to 23 were not written by anyone,
// and 24 to 27 come from the write at byte 96.
TEST_F(GlTest, GrownBufferKeepsItsBytesAfterACopy) {
  std::vector<uint32_t> words(16);
  // The high byte marks these words as copied data, so they cannot be confused with zeros or with
  // the small numbers of the tail.
  for (uint32_t i = 0; i < 16; ++i) words[i] = 0xA5000000u + i;
  Buffer small = device.create_buffer({"store", 64, BufferUsages::COPY_SRC | BufferUsages::COPY_DST | BufferUsages::STORAGE, false});
  queue.write_buffer(small, 0, bytes_of(words));
  Buffer grown = device.create_buffer({"store", 128, BufferUsages::COPY_SRC | BufferUsages::COPY_DST | BufferUsages::STORAGE, false});
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(small, 0, grown, 0, 64);
  queue.submit(enc.finish());
  std::vector<uint32_t> tail{7, 8, 9, 10};
  queue.write_buffer(grown, 96, bytes_of(tail));

  Buffer read = device.create_buffer({"read", 128, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(grown, 0, read, 0, 128);
  queue.submit(enc.finish());
  auto bytes = read_buffer(read);
  ASSERT_EQ(bytes.size(), 128u);
  std::vector<uint32_t> got(32);
  std::memcpy(got.data(), bytes.data(), 128);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], 0xA5000000u + i);
  for (uint32_t i = 16; i < 24; ++i) EXPECT_EQ(got[i], 0u) << "new bytes read as zero";
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[24 + i], 7 + i);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Zeros are written lazily, before the first use that does not overwrite a
// whole level or layer. Each case first fills and frees a texture of the same
// shape, so that stale bytes are there to be seen if the zeros are skipped.
TEST_F(GlTest, UnwrittenTexelsReadAsZeroWhateverTheFirstUse) {
  const uint32_t side = 64, layers = 3;
  const uint32_t usage = TextureUsages::COPY_DST | TextureUsages::COPY_SRC | TextureUsages::RENDER_ATTACHMENT;
  const std::vector<uint8_t> ones(size_t(side) * side * 4, 0xAB);
  // Gives back a new texture made from the same descriptor as one just filled and destroyed. The
  // fill covers level 0 in all three layers with 0xAB, a value the cases below do not expect
  // anywhere in unwritten texels.
  auto fresh = [&](uint32_t levels) {
    TextureDescriptor d{"lazy", {side, side, layers}, levels, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm, usage, {}};
    Texture stale = device.create_texture(d);
    for (uint32_t l = 0; l < layers; ++l) queue.write_texture({stale, 0, {0, 0, l}, TextureAspect::All}, ones, {0, side * 4, side}, {side, side, 1});
    (void)read_texture(stale, 0, {}, {1, 1, 1});
    stale.destroy();
    return device.create_texture(d);
  };
  auto zeros = [](const std::vector<uint8_t>& v) { return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; }); };
  const Extent3d layer{side, side, 1};
  {
    SCOPED_TRACE("read before any write");
    Texture t = fresh(1);
    EXPECT_TRUE(zeros(read_texture(t, 0, {}, {side, side, layers})));
  }
  {
    SCOPED_TRACE("a corner written: the rest of every layer is zero");
    Texture t = fresh(1);
    const std::vector<uint8_t> corner(8 * 8 * 4, 0x11);
    // The write covers 8 x 8 of 64 x 64 texels in layer 1, so that layer cannot skip its zeros:
    // the 256 written bytes must survive and the remainder of the layer must be cleared around
    // them.
    queue.write_texture({t, 0, {0, 0, 1}, TextureAspect::All}, corner, {0, 8 * 4, 8}, {8, 8, 1});
    auto got = read_texture(t, 0, {}, {side, side, layers});
    size_t elevens = std::count(got.begin(), got.end(), uint8_t(0x11));
    EXPECT_EQ(elevens, corner.size());
    // Both counts together must make up the whole read. A stale 0xAB byte would be neither 0x11
    // nor 0 and would leave the sum short.
    EXPECT_EQ(elevens + size_t(std::count(got.begin(), got.end(), uint8_t(0))), got.size());
  }
  {
    SCOPED_TRACE("one whole layer written: the others are zero");
    Texture t = fresh(1);
    // This layer is overwritten completely and needs no zeros of its own, but layers 0 and 2 still
    // do. Tracking the written state for the texture as a whole would lose that difference.
    queue.write_texture({t, 0, {0, 0, 1}, TextureAspect::All}, ones, {0, side * 4, side}, layer);
    EXPECT_TRUE(zeros(read_texture(t, 0, {0, 0, 0}, layer)));
    EXPECT_EQ(read_texture(t, 0, {0, 0, 1}, layer), ones);
    EXPECT_TRUE(zeros(read_texture(t, 0, {0, 0, 2}, layer)));
  }
  {
    SCOPED_TRACE("level 1 written whole: level 0 is zero");
    Texture t = fresh(2);
    const std::vector<uint8_t> half(size_t(side / 2) * (side / 2) * 4 * layers, 0x22);
    // All three layers of level 1 are 32 x 32 and written in full, which must not mark level 0 as
    // written.
    queue.write_texture({t, 1, {}, TextureAspect::All}, half, {0, side / 2 * 4, side / 2}, {side / 2, side / 2, layers});
    EXPECT_TRUE(zeros(read_texture(t, 0, {}, {side, side, layers})));
    EXPECT_EQ(read_texture(t, 1, {}, {side / 2, side / 2, layers}), half);
  }
  {
    SCOPED_TRACE("a pass that loads, a pass that clears, a copy from an unwritten texture");
    Texture t = fresh(1);
    // Records an empty pass on a single layer and returns the encoder unfinished, so that the
    // caller can add further commands before submitting. The white clear colour has an effect only
    // with LoadOp::Clear; with LoadOp::Load the pass must find zeros in the unwritten layer.
    auto pass = [&](uint32_t l, LoadOp load) {
      TextureViewDescriptor vd;
      vd.dimension = TextureViewDimension::D2;
      vd.base_array_layer = l;
      vd.array_layer_count = 1;
      RenderPassDescriptor rp;
      rp.color_attachments.push_back(RenderPassColorAttachment{t.create_view(vd), {load, StoreOp::Store}, {1.0, 1.0, 1.0, 1.0}});
      auto enc = device.create_command_encoder();
      enc.begin_render_pass(rp).end();
      return enc;
    };
    Texture unwritten = fresh(1);
    auto enc = pass(0, LoadOp::Load);
    queue.submit(enc.finish());
    enc = pass(1, LoadOp::Clear);
    // The copy is recorded behind the clear in the same encoder and reads a layer that has not
    // been written. The source needs its zeros before the copy runs, while the white of the target
    // must stay outside the corner.
    enc.copy_texture_to_texture({unwritten, 0, {0, 0, 2}, TextureAspect::All}, {t, 0, {0, 0, 1}, TextureAspect::All},
                                {8, 8, 1});
    queue.submit(enc.finish());
    EXPECT_TRUE(zeros(read_texture(t, 0, {0, 0, 0}, layer)));
    auto got = read_texture(t, 0, {0, 0, 1}, layer);
    // The corner is 8 * 8 * 4 = 256 zero bytes; the other 16128 of the layer's 16384 bytes keep
    // the 255 of the clear.
    EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t(0)), 8 * 8 * 4) << "the copied corner";
    EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t(255)), side * side * 4 - 8 * 8 * 4) << "the cleared rest";
  }
  {
    SCOPED_TRACE("buffers: read before a write, and around a partial write");
    const uint32_t bu = BufferUsages::COPY_SRC | BufferUsages::COPY_DST | BufferUsages::STORAGE;
    Buffer stale = device.create_buffer({"lazy", 4096, bu, false});
    // The vector holds 64 * 64 * 4 = 16384 bytes, more than the buffer, so just the first 4096 are
    // written.
    queue.write_buffer(stale, 0, std::span(ones).first(4096));
    stale.destroy();
    Buffer b = device.create_buffer({"lazy", 4096, bu, false});
    const std::vector<uint8_t> mid(16, 0x33);
    // Bytes 64 to 79 are written, which leaves unwritten ranges on both sides. The read below
    // expects 4080 zeros around them.
    queue.write_buffer(b, 64, mid);
    Buffer read = device.create_buffer({"read", 4096, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(b, 0, read, 0, 4096);
    queue.submit(enc.finish());
    auto got = read_buffer(read);
    ASSERT_EQ(got.size(), 4096u);
    EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t(0x33)), 16);
    EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t(0)), 4096 - 16);
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Tight rows here are 13, 28, 272 and 258 bytes long. The last two are longer than 256, so they
// need a pitch of 512 when copied into a buffer at that alignment, and the padding must not show
// in the result.
TEST_F(GlTest, OddWidthTexturesReadBackAtA256BytePitch) {
  struct Case {
    TextureFormat format;
    uint32_t w, h;
  };
  for (Case c : {Case{TextureFormat::R8Unorm, 13, 5}, Case{TextureFormat::Rgba8Unorm, 7, 3},
                 Case{TextureFormat::Rgba32Float, 17, 2}, Case{TextureFormat::R16Float, 129, 3}}) {
    SCOPED_TRACE(format_name(c.format));
    uint32_t bpp = bytes_per_texel(c.format);
    Texture t = device.create_texture({"odd", {c.w, c.h, 1}, 1, 1, TextureDimension::D2, c.format,
                                       TextureUsages::COPY_DST | TextureUsages::COPY_SRC, {}});
    // Uploaded with a loose, odd pitch of its own.
    uint32_t up_pitch = c.w * bpp + 3;
    // Each uploaded row ends in three 0xEE bytes that belong to no texel, while want holds the
    // rows without them. A pitch that is mishandled would bring 0xEE into the texture.
    std::vector<uint8_t> up(size_t(up_pitch) * c.h, 0xEE), want;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w * bpp; ++x) {
        // With bytes of at most 0x3F, the largest half is 0x3F3F with exponent 15, far from the 31
        // that marks infinities and NaNs. Such values could otherwise change on the way through a
        // float format.
        uint8_t v = uint8_t((x * 13 + y * 101) & 0x3F);  // small values: valid halves and floats
        up[y * up_pitch + x] = v;
        want.push_back(v);
      }
    queue.write_texture({t, 0, {}, TextureAspect::All}, up, {0, up_pitch, c.h}, {c.w, c.h, 1});
    EXPECT_EQ(read_texture(t, 0, {}, {c.w, c.h, 1}), want);
    // A sub-rectangle at an odd origin reads the same texels.
    std::vector<uint8_t> sub;
    // Skips the first row and the first texel of each later row. For the 13 x 5 case, row 1 gives
    // bytes 14 to 25, which is 12 texels.
    for (uint32_t y = 1; y < c.h; ++y) sub.insert(sub.end(), want.begin() + (y * c.w + 1) * bpp, want.begin() + (y * c.w + c.w) * bpp);
    EXPECT_EQ(read_texture(t, 0, {1, 1, 0}, {c.w - 1, c.h - 1, 1}), sub);
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Builds the bits of a half float: the exponent goes in with a bias of 15 above ten mantissa bits.
// For 6, frexp gives 0.75 and e = 3, so the mantissa is 512, the exponent field is 17, and the
// result is 0x4600. Zero is returned early because it has no leading one bit to normalise.
uint16_t half_of(float f) {
  // Exact for the small integers used below.
  if (f == 0) return 0;
  int e;
  float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
  uint32_t mant = uint32_t((m * 2 - 1) * 1024);
  return uint16_t(((e - 1 + 15) << 10) | mant);
}

TEST_F(GlTest, R16FloatSubBoxOfA3DTextureRoundTrips) {
  Texture t = device.create_texture({"volume", {6, 5, 4}, 1, 1, TextureDimension::D3, TextureFormat::R16Float,
                                     TextureUsages::COPY_DST | TextureUsages::COPY_SRC | TextureUsages::TEXTURE_BINDING, {}});
  // A 3 x 2 x 2 box at (2, 1, 1), given with a padded pitch and image height.
  const uint32_t pitch = 10, rows = 3;
  // A pitch of 10 bytes holds 5 halves where the box uses 3, and an image has 3 rows where the box
  // uses 2. Two images make 30 halves in all, 12 of them part of the box.
  std::vector<uint16_t> box(pitch / 2 * rows * 2, half_of(-1));
  // The numbers 1 to 12 give each texel of the box a value of its own. The last one, at (2, 1, 1),
  // lands at index (1 * 3 + 1) * 5 + 2 = 22 and holds 1 + 2 + 3 + 6 = 12.
  for (uint32_t z = 0; z < 2; ++z)
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) box[(z * rows + y) * (pitch / 2) + x] = half_of(float(1 + x + 3 * y + 6 * z));
  queue.write_texture({t, 0, {2, 1, 1}, TextureAspect::All}, bytes_of(box), {0, pitch, rows}, {3, 2, 2});
  auto all = read_texture(t, 0, {}, {6, 5, 4});
  ASSERT_EQ(all.size(), 6u * 5 * 4 * 2);
  // Goes over the whole volume, since a wrong row or image step would also put values outside the
  // box, where zeros are expected. The read is tight, with 6 texels to a row and 5 rows to an
  // image.
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 6; ++x) {
        uint16_t got;
        std::memcpy(&got, &all[((z * 5 + y) * 6 + x) * 2], 2);
        // The box starts at (2, 1, 1) and spans 3 x 2 x 2, so x runs from 2 to 4, and y and z from
        // 1 to 2. Subtracting the origin gives back the number used when the box was filled.
        bool inside = x >= 2 && x < 5 && y >= 1 && y < 3 && z >= 1 && z < 3;
        uint16_t want = inside ? half_of(float(1 + (x - 2) + 3 * (y - 1) + 6 * (z - 1))) : 0;
        EXPECT_EQ(got, want) << x << "," << y << "," << z;
      }
  // And the box alone comes back through a sub-box copy.
  auto part = read_texture(t, 0, {2, 1, 1}, {3, 2, 2});
  ASSERT_EQ(part.size(), 3u * 2 * 2 * 2);
  uint16_t first;
  std::memcpy(&first, part.data(), 2);
  EXPECT_EQ(first, half_of(1));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(GlTest, ArrayLayersAreWrittenAndCopiedSeparately) {
  Texture t = device.create_texture({"layers", {4, 2, 3}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                     TextureUsages::COPY_DST | TextureUsages::COPY_SRC, {}});
  for (uint32_t layer = 0; layer < 3; ++layer) {
    // Layers hold 10, 20 and 30 in each byte, so the value read back tells which layer it came
    // from. Mixing up layers 1 and 2 would turn the expected 20 into 30.
    std::vector<uint8_t> px(4 * 2 * 4, uint8_t(10 * (layer + 1)));
    queue.write_texture({t, 0, {0, 0, layer}, TextureAspect::All}, px, {0, 16, 2}, {4, 2, 1});
  }
  Texture copy = device.create_texture({"copy", {4, 2, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                        TextureUsages::COPY_DST | TextureUsages::COPY_SRC, {}});
  auto enc = device.create_command_encoder();
  enc.copy_texture_to_texture({t, 0, {0, 0, 1}, TextureAspect::All}, {copy, 0, {}, TextureAspect::All}, {4, 2, 1});
  queue.submit(enc.finish());
  EXPECT_EQ(read_texture(copy, 0, {}, {4, 2, 1}), std::vector<uint8_t>(32, 20));
  EXPECT_EQ(read_texture(t, 0, {0, 0, 2}, {4, 2, 1}), std::vector<uint8_t>(32, 30));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// The callback is tied to poll, so callers can rely on it not running inside map_async, a write, a
// submit or unmap. The test takes one buffer through a successful mapping and an aborted one, and
// a second buffer through a rejected one.
TEST_F(GlTest, MappingCallbackFiresOnlyInsidePoll) {
  Buffer src = device.create_buffer({"src", 16, BufferUsages::COPY_SRC | BufferUsages::COPY_DST, false});
  Buffer dst = device.create_buffer({"dst", 16, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  std::vector<uint32_t> v{1, 2, 3, 4};
  queue.write_buffer(src, 0, bytes_of(v));
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(src, 0, dst, 0, 16);
  queue.submit(enc.finish());

  int calls = 0;
  // Starts with a value other than the one expected, so Success can only have come from the
  // callback. The later status variables start as Success for the same reason.
  MapStatus status = MapStatus::Aborted;
  dst.map_async(MapMode::Read, 0, 16, [&](MapStatus s) { ++calls, status = s; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(dst.get_mapped_range().empty()) << "nothing is mapped before the callback";
  // Work done elsewhere (writes, submits) never runs the callback either.
  queue.write_buffer(src, 0, bytes_of(v));
  queue.submit(device.create_command_encoder().finish());
  EXPECT_EQ(calls, 0);
  // The first eleven polls pass false, the later ones true. The loop stops at the first callback
  // and is bounded, so a callback that fails to arrive ends in a failed check and not in an
  // endless loop.
  for (int i = 0; i < 100 && calls == 0; ++i) device.poll(i > 10);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, MapStatus::Success);
  auto bytes = dst.get_mapped_range();
  ASSERT_EQ(bytes.size(), 16u);
  // Byte 8 is the low byte of the third word on a little-endian machine, and that word is 3.
  EXPECT_EQ(bytes[8], 3);
  // Copying into a mapped buffer is refused until it is unmapped.
  enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(src, 0, dst, 0, 16);
  queue.submit(enc.finish());
  EXPECT_TRUE(has_error("mapped")) << all_errors();
  dst.unmap();
  // One more poll after unmapping shows that a finished request is not answered a second time.
  device.poll();
  EXPECT_EQ(calls, 1);

  // A rejected request also answers inside a poll, with an error status.
  int bad_calls = 0;
  MapStatus bad = MapStatus::Success;
  // This buffer was created without MAP_READ, so the request is invalid. The caller still gets
  // exactly one answer, and gets it at the same point as for a valid request.
  src.map_async(MapMode::Read, 0, 16, [&](MapStatus s) { ++bad_calls, bad = s; });
  EXPECT_EQ(bad_calls, 0);
  device.poll();
  EXPECT_EQ(bad_calls, 1);
  EXPECT_EQ(bad, MapStatus::ValidationError);

  // Unmapping a pending request aborts it; the callback still waits for a poll.
  int aborted_calls = 0;
  MapStatus aborted = MapStatus::Success;
  dst.map_async(MapMode::Read, 0, 16, [&](MapStatus s) { ++aborted_calls, aborted = s; });
  // No poll lies between the request and the unmap, so the request is still pending here even
  // though the buffer has nothing left to wait for.
  dst.unmap();
  EXPECT_EQ(aborted_calls, 0);
  device.poll();
  EXPECT_EQ(aborted_calls, 1);
  EXPECT_EQ(aborted, MapStatus::Aborted);
}

TEST_F(GlTest, TimestampsIncreaseAndUnwrittenOnesResolveToZero) {
  ASSERT_TRUE(device.features().contains(Features::TIMESTAMP_QUERY_INSIDE_ENCODERS));
  // Four slots are made and the loop fills three. Slot 3 stays unwritten on purpose and must
  // resolve to zero.
  QuerySet q = device.create_query_set({"gpu-timer", QueryType::Timestamp, 4});
  Buffer resolve = device.create_buffer({"gpu-timer-resolve", 512, BufferUsages::QUERY_RESOLVE | BufferUsages::COPY_SRC, false});
  Buffer read = device.create_buffer({"gpu-timer-read", 32, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  Texture target = device.create_texture({"work", {64, 64, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                          TextureUsages::RENDER_ATTACHMENT, {}});
  TextureView view = target.create_view();
  auto enc = device.create_command_encoder();
  for (uint32_t i = 0; i < 3; ++i) {
    enc.write_timestamp(q, i);
    // A clearing pass follows each timestamp, so there is GPU work between one timestamp and the
    // next.
    RenderPassColorAttachment att{view, {LoadOp::Clear, StoreOp::Store}, {0.1 * i, 0, 0, 1}};
    enc.begin_render_pass({"work", {att}, {}}).end();
  }
  // A resolved timestamp takes 8 bytes, so four fill the 32 bytes copied to the read buffer. The
  // resolve buffer cannot be mapped itself, since MAP_READ combines only with COPY_DST; hence the
  // extra copy.
  enc.resolve_query_set(q, 0, 4, resolve, 0);
  enc.copy_buffer_to_buffer(resolve, 0, read, 0, 32);
  queue.submit(enc.finish());
  auto bytes = read_buffer(read);
  ASSERT_EQ(bytes.size(), 32u);
  uint64_t t[4];
  std::memcpy(t, bytes.data(), 32);
  EXPECT_GT(t[0], 0u);
  // Neighbouring timestamps may be equal if the clock is coarse, but across two passes the time
  // must have moved on.
  EXPECT_LE(t[0], t[1]);
  EXPECT_LE(t[1], t[2]);
  EXPECT_LT(t[0], t[2]);
  EXPECT_EQ(t[3], 0u);
  EXPECT_GT(queue.get_timestamp_period(), 0.0f);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(GlTest, ValidationErrorsReachTheHandlerOncePerDistinctText) {
  // Replaces the fixture's handler with the process-wide reporter, so from here on the texts are
  // found in stderr and take_gpu_errors, not in the fixture's own list.
  device.on_uncaptured_error(vx_gpu::on_gpu_error);
  vx_gpu::take_gpu_errors();
  Buffer a = device.create_buffer({"a", 64, BufferUsages::COPY_SRC, false});
  Buffer b = device.create_buffer({"b", 64, BufferUsages::COPY_DST, false});
  testing::internal::CaptureStderr();
  // The same faulty copy is submitted twice: 64 bytes at offset 32 end at 96 in a buffer of 64.
  // Two errors with an equal text must give one report.
  for (int i = 0; i < 2; ++i) {
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(a, 0, b, 32, 64);  // out of bounds
    queue.submit(enc.finish());
  }
  std::string err = testing::internal::GetCapturedStderr();
  auto texts = vx_gpu::take_gpu_errors();
  int copies = 0;
  // Counts just the texts about this copy, so another message in the list would not disturb the
  // result. The count of one relies on this text not having been reported earlier in the process.
  for (const auto& t : texts) copies += t.find("is outside buffer \"b\" of 64 bytes") != std::string::npos;
  EXPECT_EQ(copies, 1) << err;
  EXPECT_NE(err.find("GPU error: copy_buffer_to_buffer: the range 32..96 is outside buffer \"b\" of 64 bytes\n"),
            std::string::npos)
      << err;
}

TEST_F(GlTest, BadDescriptorsAndCopiesAreRefusedWithAMessage) {
  // Shared by the cases below and lacking what they ask for: no additional view formats, a single
  // mip level and no COPY_DST. The buffer in turn has no COPY_SRC.
  Texture tex = device.create_texture({"t", {8, 8, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8UnormSrgb,
                                       TextureUsages::COPY_SRC | TextureUsages::TEXTURE_BINDING, {}});
  Buffer buf = device.create_buffer({"buf", 1024, BufferUsages::COPY_DST, false});
  // Pairs an action with a part of the message it must raise. Matching a part keeps the cases
  // independent of how the rest of the message is worded.
  struct Case {
    const char* expect;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"is not among the texture's view formats",
       [&] { tex.create_view({"", TextureFormat::Rgba8Unorm, {}, TextureAspect::All, 0, {}, 0, {}}); }},
      {"mip levels outside the texture", [&] { tex.create_view({"", {}, {}, TextureAspect::All, 1, 1, 0, {}}); }},
      {"9 mip levels (at most 4)",
       [&] { device.create_texture({"m", {8, 8, 1}, 9, 1, TextureDimension::D2, TextureFormat::R8Unorm, TextureUsages::COPY_DST, {}}); }},
      {"a size beyond the limits",  // a side of 2^31 has 32 levels, counted without a shift by 32
       [&] {
         device.create_texture({"wide", {0x80000000u, 240, 1}, 1, 1, TextureDimension::D2, TextureFormat::R8Unorm,
                                TextureUsages::COPY_DST, {}});
       }},
      {"a size of zero",
       [&] { device.create_texture({"z", {0, 8, 1}, 1, 1, TextureDimension::D2, TextureFormat::R8Unorm, TextureUsages::COPY_DST, {}}); }},
      {"exceeds the limit", [&] { device.create_buffer({"huge", uint64_t(1) << 40, BufferUsages::COPY_DST, false}); }},
      {"MAP_READ combines only with COPY_DST",
       [&] { device.create_buffer({"m", 16, BufferUsages::MAP_READ | BufferUsages::VERTEX, false}); }},
      {"is not a multiple of 256",
       [&] {
         auto e = device.create_command_encoder();
         // A row needs 8 * 4 = 32 bytes, so 100 is wide enough and fails solely on its alignment.
         e.copy_texture_to_buffer({tex, 0, {}, TextureAspect::All}, {buf, {0, 100, 8}}, {8, 8, 1});
         queue.submit(e.finish());
       }},
      {"is outside mip 0",
       [&] {
         auto e = device.create_command_encoder();
         // The box runs from x = 4 to 12 in a texture 8 texels wide. Its layout is valid, so the
         // origin is what causes the refusal.
         e.copy_texture_to_buffer({tex, 0, {4, 0, 0}, TextureAspect::All}, {buf, {0, 256, 8}}, {8, 1, 1});
         queue.submit(e.finish());
       }},
      {"but the data holds 1024",
       [&] {
         auto e = device.create_command_encoder();
         // Seven rows of 256 bytes and a last one of 32 come to 1824 bytes, more than the 1024 in
         // the buffer.
         e.copy_texture_to_buffer({tex, 0, {}, TextureAspect::All}, {buf, {0, 256, 8}}, {8, 8, 1});
         queue.submit(e.finish());
       }},
      {"but the data holds 64",  // a pitch and image height whose product would wrap around
       [&] {
         // 2^31 * 2^31 * 4 images = 2^64: in 64 bits the four images "need" 4 bytes.
         Texture vol = device.create_texture({"v", {4, 1, 5}, 1, 1, TextureDimension::D3, TextureFormat::R8Unorm,
                                              TextureUsages::COPY_DST, {}});
         std::vector<uint8_t> px(64);
         // A depth of 5 puts four whole images before the last slice, which adds 4 bytes itself.
         // With a wrapped product the need would look like 0 + 4 bytes and pass for 64 bytes of
         // data.
         queue.write_texture({vol, 0, {}, TextureAspect::All}, px, {0, 0x80000000u, 0x80000000u}, {4, 1, 5});
       }},
      {"lacks the usage COPY_DST",
       [&] {
         std::vector<uint8_t> px(256);
         // The data fits exactly, 8 rows of 32 bytes, which leaves the missing usage as the reason
         // for the refusal.
         queue.write_texture({tex, 0, {}, TextureAspect::All}, px, {0, 32, 8}, {8, 8, 1});
       }},
      {"lacks the usage COPY_SRC",
       [&] {
         auto e = device.create_command_encoder();
         e.copy_buffer_to_buffer(buf, 0, buf, 0, 4);
         queue.submit(e.finish());
       }},
  };
  for (const auto& c : cases) {
    // Without this, a message left by an earlier case could satisfy the check of a later one.
    errors.clear();
    c.act();
    EXPECT_TRUE(has_error(c.expect)) << "expected \"" << c.expect << "\", got:\n" << all_errors();
  }
}

// A read-back buffer keeps its mapping storage between mappings: each new
// mapping, of any range, still shows what the buffer holds now.
TEST_F(GlTest, AReadBufferMappedAgainShowsItsNewBytes) {
  Buffer src = device.create_buffer({"src", 16, BufferUsages::COPY_SRC | BufferUsages::COPY_DST, false});
  Buffer dst = device.create_buffer({"dst", 16, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  // Sends words through src into dst, maps the given byte range and returns it as words. The unmap
  // at the end is required: the next call copies into dst again, and that is refused while the
  // buffer is mapped.
  auto read = [&](const std::vector<uint32_t>& words, uint64_t offset, uint64_t size) {
    queue.write_buffer(src, 0, bytes_of(words));
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(src, 0, dst, 0, 16);
    queue.submit(enc.finish());
    std::optional<MapStatus> status;
    dst.map_async(MapMode::Read, offset, size, [&](MapStatus s) { status = s; });
    device.poll(true);
    EXPECT_EQ(status, MapStatus::Success);
    auto bytes = dst.get_mapped_range(offset, size);
    // Sized from the range actually returned, so a mapping of 8 bytes gives two words.
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    dst.unmap();
    return out;
  };
  EXPECT_EQ(read({1, 2, 3, 4}, 0, 16), (std::vector<uint32_t>{1, 2, 3, 4}));
  // Bytes 8 to 15 are the third and fourth word. Mapping a part between two whole mappings checks
  // that the kept storage is refreshed for whatever range is asked for, including a larger one
  // afterwards.
  EXPECT_EQ(read({5, 6, 7, 8}, 8, 8), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(read({9, 10, 11, 12}, 0, 16), (std::vector<uint32_t>{9, 10, 11, 12}));
  EXPECT_EQ(all_errors(), "");
}

// This back end takes the same calls as the others, render passes included, and buffer contents
// still travel through writes and copies. The order of map_async and poll holds here too: the
// callback has not run until the poll.
TEST(NoopDevice, AcceptsWorkAndKeepsBufferBytes) {
  Instance instance({Backends{Backends::NOOP}});
  auto a = instance.request_adapter();
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->get_info().backend, BackendType::Noop);
  auto d = a->request_device();
  ASSERT_TRUE(d);
  Device device = *d;
  std::vector<std::string> errors;
  device.on_uncaptured_error([&](const GpuError& e) { errors.push_back(e.description); });
  Buffer src = device.create_buffer({"src", 8, BufferUsages::COPY_SRC | BufferUsages::COPY_DST, false});
  Buffer dst = device.create_buffer({"dst", 8, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  device.queue().write_buffer(src, 0, bytes);
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(src, 0, dst, 0, 8);
  Texture t = device.create_texture({"t", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                                     TextureUsages::RENDER_ATTACHMENT, {}});
  enc.begin_render_pass({"p", {RenderPassColorAttachment{t.create_view(), {}, {}}}, {}}).end();
  device.queue().submit(enc.finish());
  bool done = false;
  dst.map_async(MapMode::Read, 0, 8, [&](MapStatus s) { done = s == MapStatus::Success; });
  EXPECT_FALSE(done);
  device.poll();
  ASSERT_TRUE(done);
  EXPECT_EQ(dst.get_mapped_range()[7], 8);
  EXPECT_TRUE(errors.empty());

  // A callback may drop the very device handle whose poll runs it.
  auto owner = std::make_unique<Device>(device);
  // The first mapping has to be released before the buffer can be mapped again.
  dst.unmap();
  dst.map_async(MapMode::Read, 0, 8, [&](MapStatus) { owner.reset(); });
  // The callback destroys the Device object that poll was called on, so poll must not touch that
  // object after running callbacks. The local device is a second handle and remains alive.
  EXPECT_TRUE(owner->poll());
  EXPECT_EQ(owner, nullptr);
}

TEST(Instance, WithoutAnyUsableBackEndThereIsNoAdapter) {
  // Asks for two back ends, neither of which yields an adapter here. The result is an error value
  // the caller can test, not an adapter of another back end.
  Instance instance({Backends{Backends::VULKAN | Backends::DX12}});
  auto a = instance.request_adapter();
  EXPECT_FALSE(a);
}

}  // namespace

namespace {

using namespace vx_gpu_test;

TEST_F(GlTest, BufferMappedAtCreationKeepsWhatWasWritten) {
  // The last argument asks for a buffer that is mapped from the start. It can be filled at once
  // without a map_async or a poll, and its usage names no mapping flag.
  Buffer b = device.create_buffer({"init", 16, BufferUsages::COPY_SRC, true});
  auto bytes = b.get_mapped_range_mut();
  ASSERT_EQ(bytes.size(), 16u);
  for (size_t i = 0; i < 16; ++i) bytes[i] = uint8_t(i * 3);
  b.unmap();
  // Unmapping ends the access to the range; the bytes now belong to the buffer and are fetched
  // through a copy.
  EXPECT_TRUE(b.get_mapped_range().empty());
  Buffer read = device.create_buffer({"read", 16, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(b, 0, read, 0, 16);
  queue.submit(enc.finish());
  auto got = read_buffer(read);
  ASSERT_EQ(got.size(), 16u);
  // The last byte was written as 15 * 3 = 45.
  EXPECT_EQ(got[15], 45);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(GlTest, GlDebugOutputErrorsReachTheHandler) {
  // A call the layer would never make: binding a name GL never gave out.
  glBindBuffer(GL_ARRAY_BUFFER, 987654);
  // The error is expected right after the call, with no submit or poll in between, and exactly
  // once.
  ASSERT_EQ(errors.size(), 1u) << all_errors();
  // rfind with position 0 can match only at the start, so this tests for the prefix "GL: " that
  // marks messages coming from GL itself.
  EXPECT_EQ(errors[0].rfind("GL: ", 0), 0u) << errors[0];
}

}  // namespace
