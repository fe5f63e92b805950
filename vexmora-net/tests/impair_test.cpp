#include "vexmora_net/impair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace vexmora_net;
using namespace std::chrono_literals;

TEST(ImpairSetting, ReadsDelayAndLossItems) {
  struct Case {
    const char* value;
    std::uint32_t delay;
    float loss;
  };
  const std::vector<Case> cases = {
      {"80ms,5%", 80, 0.05f},   {" 80 ms , 5 % ", 80, 0.05f}, {"80", 80, 0.0f},      {"5000ms", 1000, 0.0f},
      {"-5ms", 0, 0.0f},        {"ms", 0, 0.0f},              {"80MS", 0, 0.0f},     {"abc", 0, 0.0f},
      {"150%", 0, 1.0f},        {"-3%", 0, 0.0f},             {"x%", 0, 0.0f},       {"20ms,40ms", 40, 0.0f},
      {"1%,2%", 0, 0.02f},      {"", 0, 0.0f},                {",,7,", 7, 0.0f},     {"+12ms", 12, 0.0f},
      {"4294967296", 0, 0.0f},  {"--5%", 0, 0.0f},            {"inf%", 0, 1.0f},     {".5%", 0, 0.005f},
  };
  for (const auto& c : cases) {
    const ImpairSettings s = parse_impair_spec(c.value);
    EXPECT_EQ(s.delay_ms, c.delay) << c.value;
    EXPECT_EQ(s.loss, c.loss) << c.value;
  }
  EXPECT_TRUE(std::isnan(parse_impair_spec("NaN%").loss));
}

TEST(ImpairSetting, WarningNamesTheSettingsOnlyWhenTheyBite) {
  EXPECT_EQ(impair_warning({80, 0.05f}).value(),
            "⚠ LINK IMPAIRMENT ACTIVE — 80 ms one way (160 ms RTT), 5.0% loss. This is a dev-build rehearsal knob "
            "(VEXMORA_NET_IMPAIR); unset it for a real session.");
  EXPECT_FALSE(impair_warning({0, 0.0f}).has_value());
  EXPECT_TRUE(impair_warning({0, 0.01f}).has_value());
}

TEST(ImpairSetting, ASetVariableAlwaysGivesSettings) {
  ::unsetenv("VEXMORA_NET_IMPAIR");
  EXPECT_FALSE(impair_from_env().has_value());
  ::setenv("VEXMORA_NET_IMPAIR", "", 1);
  ASSERT_TRUE(impair_from_env().has_value());
  EXPECT_EQ(impair_from_env()->delay_ms, 0u);
  ::setenv("VEXMORA_NET_IMPAIR", "\xff", 1);
  EXPECT_FALSE(impair_from_env().has_value());
  ::setenv("VEXMORA_NET_IMPAIR", "30", 1);
  // The process's settings are made once, on first use.
  const auto shared = shared_impairment();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->delay_ms, 30u);
  ::setenv("VEXMORA_NET_IMPAIR", "60", 1);
  EXPECT_EQ(shared_impairment(), shared);
  ::unsetenv("VEXMORA_NET_IMPAIR");
}

/// Records every call the wrapper passes on.
struct Recorder final : Transport {
  struct Sent {
    PeerId to;
    DeliveryMode mode;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Sent&) const = default;
  };
  std::vector<Sent>* sent;
  std::vector<PeerId> kicked;
  bool* destroyed = nullptr;
  explicit Recorder(std::vector<Sent>* s) : sent(s) {}
  ~Recorder() override {
    if (destroyed) *destroyed = true;
  }
  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    sent->push_back({to, mode, {bytes.begin(), bytes.end()}});
  }
  std::vector<TransportEvent> poll_events() override { return {{TransportEvent::PeerConnected{9}}}; }
  LinkStats rtt(PeerId) override { return {30.0f, 0.0f}; }
  void kick(PeerId peer) override { kicked.push_back(peer); }
  std::vector<std::string> take_notices() override { return {"notice"}; }
  std::optional<std::string> take_wait_text() override { return "wait"; }
  std::optional<std::string> lobby_code() override { return "CODE"; }
};

std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }

struct Impaired : ::testing::Test {
  std::vector<Recorder::Sent> sent;
  Recorder* inner = nullptr;
  std::unique_ptr<ImpairedTransport> make(ImpairSettings s) {
    auto rec = std::make_unique<Recorder>(&sent);
    inner = rec.get();
    return std::make_unique<ImpairedTransport>(std::move(rec), std::make_shared<const ImpairSettings>(s), &fake_clock);
  }
  void SetUp() override { fake_now = std::chrono::steady_clock::time_point{} + 1000s; }
};

TEST_F(Impaired, DelayHoldsSendsUntilTheFirstPollAtTheirDueTime) {
  auto t = make({100, 0.0f});
  const std::vector<std::uint8_t> a{1}, b{2};
  t->send(1, DeliveryMode::Reliable, a);
  t->send(2, DeliveryMode::Sequenced, b);
  EXPECT_TRUE(sent.empty());
  fake_now += 99ms;
  EXPECT_EQ(t->poll_events().size(), 1u);  // the inner events, unchanged
  EXPECT_TRUE(sent.empty());
  fake_now += 1ms;
  t->poll_events();
  EXPECT_EQ(sent, (std::vector<Recorder::Sent>{{1, DeliveryMode::Reliable, a}, {2, DeliveryMode::Sequenced, b}}));
}

TEST_F(Impaired, DroppingTheWrapperSendsNothingHeldBack) {
  bool destroyed = false;
  {
    auto t = make({100, 0.0f});
    inner->destroyed = &destroyed;
    t->send(1, DeliveryMode::Reliable, std::vector<std::uint8_t>{1});
    fake_now += 1s;
  }
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(sent.empty());
}

TEST_F(Impaired, LossDropsOnlyWhatIsNotReliable) {
  auto t = make({0, 1.0f});
  for (auto mode : {DeliveryMode::Unreliable, DeliveryMode::Sequenced, DeliveryMode::Reliable})
    t->send(1, mode, std::vector<std::uint8_t>{1});
  EXPECT_EQ(sent, (std::vector<Recorder::Sent>{{1, DeliveryMode::Reliable, {1}}}));

  // Two wrappers draw the same numbers from their start: at 50% they keep
  // the same messages.
  auto keep_pattern = [&] {
    sent.clear();
    auto w = make({0, 0.5f});
    for (std::uint8_t i = 0; i < 64; ++i) w->send(1, DeliveryMode::Unreliable, std::vector<std::uint8_t>{i});
    return sent;
  };
  const auto first = keep_pattern();
  EXPECT_GT(first.size(), 16u);
  EXPECT_LT(first.size(), 48u);
  EXPECT_EQ(keep_pattern(), first);
}

TEST_F(Impaired, RttAddsTheImpairmentAndOtherCallsPassThrough) {
  auto t = make({80, 0.05f});
  EXPECT_EQ(t->rtt(3), (LinkStats{190.0f, 0.05f}));
  // Kicks reach the wrapped link, otherwise a kicked peer would stay
  // connected; the wrapper has no waiting word of its own to give.
  t->kick(4);
  EXPECT_EQ(inner->kicked, std::vector<PeerId>{4});
  EXPECT_EQ(t->take_wait_text(), std::nullopt);
  EXPECT_EQ(t->take_notices(), std::vector<std::string>{"notice"});
  EXPECT_EQ(t->lobby_code(), "CODE");
  // Settings with neither delay nor loss leave every send as it is.
  auto plain = make({0, 0.0f});
  plain->send(2, DeliveryMode::Unreliable, std::vector<std::uint8_t>{7});
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
