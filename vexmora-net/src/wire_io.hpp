#pragma once
// The byte writer and reader both codecs run on. The writer appends through
// a raw pointer into the caller's buffer, growing it in large steps; each
// record asks once for its worst-case room and then writes unchecked. The
// reader keeps the first error and answers zeros after it, so a decoder reads
// its fields straight through and checks once per list element.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vexmora_core/text.hpp"
#include "vexmora_core/varint.hpp"
#include "vexmora_net/wire.hpp"

namespace vexmora_net::io {

inline constexpr std::size_t kMaxVarint = 10;

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out, std::size_t expect = 64) : out_(out) {
    const std::size_t start = out_.size();
    out_.resize(start + expect);
    p_ = out_.data() + start;
    end_ = out_.data() + out_.size();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

  /// Makes room for `n` more bytes.
  void need(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }
  // The unchecked writes below follow a `need` that covers them.
  void byte(std::uint8_t b) { *p_++ = b; }
  void varint(std::uint64_t v) { p_ = vexmora_core::write_varint(v, p_); }
  void boolean(bool b) { *p_++ = b ? 1 : 0; }
  void i16(std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    varint(static_cast<std::uint16_t>((u << 1) ^ static_cast<std::uint16_t>(v >> 15)));
  }
  void i32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    varint((u << 1) ^ static_cast<std::uint32_t>(v >> 31));
  }
  void f32(float v) { put_le(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { put_le(std::bit_cast<std::uint64_t>(v)); }
  void raw(const void* data, std::size_t n) {
    if (n != 0) std::memcpy(p_, data, n);
    p_ += n;
  }

  // Checked writes of variable size.
  void text(std::string_view s) {
    need(kMaxVarint + s.size());
    varint(s.size());
    raw(s.data(), s.size());
  }
  void bytes(std::span<const std::uint8_t> s) {
    need(kMaxVarint + s.size());
    varint(s.size());
    raw(s.data(), s.size());
  }

 private:
  template <class U>
  void put_le(U v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p_, &v, sizeof v);
    p_ += sizeof v;
  }
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n + 64));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::vector<std::uint8_t>& out_;
  std::uint8_t* p_ = nullptr;
  std::uint8_t* end_ = nullptr;
};

class Reader {
 public:
  explicit Reader(WireReader& cursor)
      : cursor_(cursor),
        begin_(cursor.bytes.data()),
        p_(begin_ + cursor.pos),
        end_(begin_ + cursor.bytes.size()) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  /// Writes the position back to the cursor.
  ~Reader() { cursor_.pos = static_cast<std::size_t>(p_ - begin_); }

  bool ok() const { return !failed_; }
  WireError error() const { return error_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  /// The bytes not read yet.
  std::span<const std::uint8_t> rest() const { return {p_, remaining()}; }
  void fail(WireError e) {
    if (!failed_) {
      failed_ = true;
      error_ = e;
    }
  }

  std::uint8_t byte() {
    if (p_ == end_) {
      fail(WireError::EndOfInput);
      return 0;
    }
    return failed_ ? 0 : *p_++;
  }
  bool boolean() {
    const std::uint8_t b = byte();
    if (b > 1) fail(WireError::BadBool);
    return b == 1;
  }
  /// An optional's marker: true when a value follows.
  bool present() {
    const std::uint8_t b = byte();
    if (b > 1) fail(WireError::BadOption);
    return b == 1;
  }
  // A one-byte number is read here, in the caller's code; longer ones and
  // errors out of line.
  [[gnu::always_inline]] std::uint64_t u64() {
    if (p_ != end_ && *p_ < 0x80 && !failed_) return *p_++;
    return long_u64();
  }
  std::uint32_t u32() {
    if (p_ != end_ && *p_ < 0x80 && !failed_) return *p_++;
    return static_cast<std::uint32_t>(narrow(5, 16));
  }
  std::uint16_t u16() {
    if (p_ != end_ && *p_ < 0x80 && !failed_) return *p_++;
    return static_cast<std::uint16_t>(narrow(3, 4));
  }
  std::int16_t i16() {
    const std::uint16_t u = u16();
    return static_cast<std::int16_t>((u >> 1) ^ static_cast<std::uint16_t>(0 - (u & 1)));
  }
  std::int32_t i32() {
    const std::uint32_t u = u32();
    return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
  }
  float f32() { return std::bit_cast<float>(le<std::uint32_t>()); }
  double f64() { return std::bit_cast<double>(le<std::uint64_t>()); }
  std::string text() {
    const std::size_t n = length();
    if (failed_) return {};
    const std::string_view s(reinterpret_cast<const char*>(p_), n);
    if (!vexmora_core::text::is_utf8(s)) {
      fail(WireError::BadText);
      return {};
    }
    p_ += n;
    return std::string(s);
  }
  std::vector<std::uint8_t> bytes() {
    const std::size_t n = length();
    if (failed_) return {};
    std::vector<std::uint8_t> v(p_, p_ + n);
    p_ += n;
    return v;
  }
  template <std::size_t N>
  void fixed(std::array<std::uint8_t, N>& out) {
    if (failed_) return;
    if (remaining() < N) {
      fail(WireError::EndOfInput);
      return;
    }
    std::memcpy(out.data(), p_, N);
    p_ += N;
  }
  /// A list's element count, with room reserved in `list` that a hostile
  /// count cannot inflate: none when the count exceeds the bytes left, and
  /// never more than 1 MiB of elements.
  template <class T>
  std::uint64_t count(std::vector<T>& list) {
    const std::uint64_t n = u64();
    if (failed_ || n > remaining()) return n;
    list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, (std::size_t{1} << 20) / sizeof(T))));
    return n;
  }
  /// A counted list of 32-bit floats (or arrays of them), read in one step:
  /// a count the input cannot hold ends the decode before anything is stored.
  template <class List>
  void float_list(List& list) {
    using T = typename List::value_type;
    static_assert(sizeof(T) % 4 == 0);
    const std::uint64_t n = u64();
    if (failed_) return;
    if (n > remaining() / sizeof(T)) {
      fail(WireError::EndOfInput);
      return;
    }
    list.resize(static_cast<std::size_t>(n));
    if constexpr (std::endian::native == std::endian::little) {
      if (n != 0) std::memcpy(list.data(), p_, n * sizeof(T));
      p_ += n * sizeof(T);
    } else {
      for (auto& element : list) {
        float* f = reinterpret_cast<float*>(&element);
        for (std::size_t i = 0; i < sizeof(T) / 4; ++i) f[i] = f32();
      }
    }
  }

 private:
  [[gnu::noinline]] std::uint64_t long_u64() {
    if (failed_) return 0;
    if (end_ - p_ >= 10) {
      // Room for the longest number: its bytes are read without a bound
      // check each (ticks and ids take two or three of them).
      std::uint64_t value = 0;
      for (unsigned i = 0; i < 9; ++i) {
        const std::uint8_t b = p_[i];
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if (b < 0x80) {
          p_ += i + 1;
          return value;
        }
      }
      // The tenth byte carries bit 63 alone.
      if (p_[9] > 1) {
        fail(WireError::BadVarint);
        return 0;
      }
      p_ += 10;
      return value | (static_cast<std::uint64_t>(p_[-1]) << 63);
    }
    std::size_t pos = static_cast<std::size_t>(p_ - begin_);
    const auto v = vexmora_core::read_varint_u64({begin_, end_}, pos);
    if (!v) {
      fail(v.error() == vexmora_core::VarintError::EndOfInput ? WireError::EndOfInput : WireError::BadVarint);
      return 0;
    }
    p_ = begin_ + pos;
    return *v;
  }
  /// A length that the remaining input must hold.
  std::size_t length() {
    const std::uint64_t n = u64();
    if (!failed_ && n > remaining()) fail(WireError::EndOfInput);
    return failed_ ? 0 : static_cast<std::size_t>(n);
  }
  /// LEB128 of at most `max_bytes`, whose last allowed byte is below `last_limit`.
  std::uint64_t narrow(unsigned max_bytes, unsigned last_limit) {
    if (failed_) return 0;
    std::uint64_t value = 0;
    const std::uint8_t* at = p_;
    for (unsigned i = 0; i < max_bytes; ++i) {
      if (at == end_) {
        fail(WireError::EndOfInput);
        return 0;
      }
      const std::uint8_t b = *at++;
      if (i + 1 == max_bytes && b >= last_limit) {
        fail(WireError::BadVarint);
        return 0;
      }
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    p_ = at;
    return value;
  }
  template <class U>
  U le() {
    if (failed_) return 0;
    if (remaining() < sizeof(U)) {
      fail(WireError::EndOfInput);
      return 0;
    }
    U v;
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
  }

  WireReader& cursor_;
  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool failed_ = false;
  WireError error_ = WireError::EndOfInput;
};

}  // namespace vexmora_net::io
