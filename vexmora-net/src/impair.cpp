/*
 * Degrades a link on purpose: a setting read from the environment once per process becomes a
 * one-way delay and a random loss around another transport. send() drops some of the messages that
 * are not reliable and, when there is a delay, parks the rest in a queue with a due time;
 * poll_events() releases the due ones before it asks the inner transport for events. A caller
 * therefore has to keep polling, or delayed messages never leave. Incoming events are neither
 * delayed nor dropped.
 */
#include "vexmora_net/impair.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vexmora_core/text.hpp"

namespace vexmora_net {

namespace text = vexmora_core::text;

namespace {

/// A decimal floating-point number: optional sign, digits with an optional
/// fraction and exponent, or inf, infinity and nan in any case.
std::optional<float> read_float(std::string_view s) {
  // The sign is taken off by hand because from_chars refuses a leading plus. A second sign, as in
  // "+-5", is refused below.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  const std::string lower = text::ascii_lowercase(s);
  float value;
  if (lower == "inf" || lower == "infinity") {
    value = INFINITY;
  } else if (lower == "nan") {
    value = NAN;
  } else {
    // Only digits, one point and an exponent: from_chars alone would also take
    // its own spellings of special values.
    for (char c : s)
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    const char* end = s.data() + s.size();
    auto [at, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
    // A partial read is refused: "1.2.3" stops after "1.2". An out-of-range number still moves
    // `at` to the end, so it passes here and reaches the next test.
    if (at != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero.
      value = std::strtof(std::string(s).c_str(), nullptr);
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

// A decimal whole number with at most one leading plus. The range is tested after each digit, so v
// cannot wrap its 64 bits however long the text is; 4294967296 is refused, not cut.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Items ending in % set the loss, others the delay: "2%, 80 ms" gives loss 0.02 and delay_ms 80.
// An unreadable item leaves the value as it was; of two readable items of one kind the later wins.
ImpairSettings parse_impair_spec(std::string_view setting) {
  ImpairSettings settings;
  while (true) {
    const std::size_t comma = setting.find(',');
    const std::string_view item = text::trim_white_space(setting.substr(0, comma));
    if (item.ends_with('%')) {
      if (const auto v = read_float(text::trim_white_space(item.substr(0, item.size() - 1)))) {
        const float loss = *v / 100.0f;
        // 150% becomes 1 and -5% becomes 0. NaN is kept: send() tests loss > 0, which is false for
        // NaN, so it drops nothing.
        settings.loss = std::isnan(loss) ? loss : std::clamp(loss, 0.0f, 1.0f);
      }
    } else if (!item.empty()) {
      std::string_view number = item;
      if (number.size() > 1 && number.ends_with("ms")) number.remove_suffix(2);
      if (const auto v = read_u32(text::trim_white_space(number))) settings.delay_ms = std::min(*v, kMaxImpairDelayMs);
    }
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  return settings;
}

std::optional<ImpairSettings> impair_from_env() {
  const char* value = std::getenv(std::string(kImpairVariable).c_str());
  if (value == nullptr || !text::is_utf8(value)) return std::nullopt;
  return parse_impair_spec(value);
}

std::shared_ptr<const ImpairSettings> shared_impairment() {
  // Made once, then only read: no lock is needed to share it between threads.
  static const std::shared_ptr<const ImpairSettings> shared = []() -> std::shared_ptr<const ImpairSettings> {
    if (auto settings = impair_from_env()) return std::make_shared<const ImpairSettings>(*settings);
    return nullptr;
  }();
  return shared;
}

ImpairSettings impair_settings(const ImpairSettings& shared) { return shared; }

std::optional<std::string> impair_warning(const ImpairSettings& s) {
  if (s.delay_ms == 0 && !(s.loss > 0.0f)) return std::nullopt;
  char loss[64];
  std::snprintf(loss, sizeof loss, "%.1f", static_cast<double>(s.loss) * 100.0);
  return "⚠ LINK IMPAIRMENT ACTIVE — " + std::to_string(s.delay_ms) + " ms one way (" +
         std::to_string(std::uint64_t{s.delay_ms} * 2) + " ms RTT), " + loss +
         "% loss. This is a dev-build rehearsal knob (" + std::string(kImpairVariable) +
         "); unset it for a real session.";
}

ImpairedTransport::ImpairedTransport(std::unique_ptr<Transport> inner, std::shared_ptr<const ImpairSettings> settings,
                                     ImpairClock clock)
    : inner_(std::move(inner)), settings_(std::move(settings)), clock_(clock) {}

// Messages still waiting in queue_ are discarded, not sent.
ImpairedTransport::~ImpairedTransport() { inner_.reset(); }

void ImpairedTransport::send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) {
  const ImpairSettings s = impair_settings(*settings_);
  if (s.delay_ms == 0 && !(s.loss > 0.0f)) {
    inner_->send(to, mode, bytes);
    return;
  }
  // Reliable messages skip the loss step and are only delayed.
  if (mode != DeliveryMode::Reliable && s.loss > 0.0f) {
    // One xorshift64* step. A state of zero would stay zero for good, so generator_ has to start
    // at another value.
    std::uint64_t x = generator_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    generator_ = x;
    // The top 24 bits, which a float holds exactly, scaled into [0, 1): 0x800000 gives 0.5. A loss
    // of 1 exceeds every r and so drops every message that gets here.
    const float r = static_cast<float>((x * 0x2545F4914F6CDD1Dull) >> 40) * 0x1.0p-24f;
    if (s.loss > r) return;
  }
  if (s.delay_ms == 0) {
    inner_->send(to, mode, bytes);
    return;
  }
  // The bytes are copied because the caller's span need not outlive this call.
  queue_.push_back(Delayed{std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                           clock_() + std::chrono::milliseconds(s.delay_ms), to, mode});
}

std::vector<TransportEvent> ImpairedTransport::poll_events() {
  if (!queue_.empty()) {
    const auto now = clock_();
    // Every message waits the same delay, so the queue is in due order: the
    // due ones are its front, and they leave in the order they were sent.
    while (!queue_.empty() && queue_.front().due <= now) {
      Delayed d = std::move(queue_.front());
      queue_.pop_front();
      inner_->send(d.to, d.mode, d.bytes);
    }
  }
  return inner_->poll_events();
}

LinkStats ImpairedTransport::rtt(PeerId peer) {
  const LinkStats inner = inner_->rtt(peer);
  const ImpairSettings s = impair_settings(*settings_);
  const float loss = std::isnan(s.loss) ? 0.0f : s.loss;
  // The one-way delay counts twice: an inner 30 ms with delay_ms 80 reads as 190 ms. The losses
  // are added and capped at 1.
  return {inner.rtt_ms + static_cast<float>(std::uint64_t{s.delay_ms} * 2), std::min(inner.loss + loss, 1.0f)};
}

void ImpairedTransport::kick(PeerId peer) { inner_->kick(peer); }
std::vector<std::string> ImpairedTransport::take_notices() { return inner_->take_notices(); }
// A relay's waiting word belongs to the bare transport; through the wrapper there is none.
std::optional<std::string> ImpairedTransport::take_wait_text() { return std::nullopt; }
std::optional<std::string> ImpairedTransport::lobby_code() { return inner_->lobby_code(); }
std::optional<std::string> ImpairedTransport::peer_address(PeerId peer) { return inner_->peer_address(peer); }

// Without settings the transport comes back as it was, so an unimpaired link pays nothing for this
// layer.
std::unique_ptr<Transport> wrap_impaired(std::unique_ptr<Transport> transport) {
  auto shared = shared_impairment();
  if (!shared) return transport;
  return std::make_unique<ImpairedTransport>(std::move(transport), std::move(shared));
}

}  // namespace vexmora_net
