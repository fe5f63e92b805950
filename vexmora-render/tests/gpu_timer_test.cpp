// The GPU timer: what it makes on a device with and without timestamps, the
// arithmetic of its results, and a whole cycle of scopes, resolve and read
// on Mesa's software renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/gpu_timer.hpp"

namespace gpu_timer_test {
using namespace vexmora_render;

using GpuTimerNoop = render_test::GpuTest;

TEST_F(GpuTimerNoop, ADeviceWithoutTimestampsHasNoTimer) {
  EXPECT_TRUE(create_gpu_timer(gpu));
  auto adapter = gpu.instance.request_adapter({});
  ASSERT_TRUE(adapter);
  auto bare = adapter->request_device({});
  ASSERT_TRUE(bare);
  Gpu plain;
  plain.device = *bare;
  plain.queue = bare->queue();
  std::vector<std::string> errors;
  plain.device.on_uncaptured_error([&](const vx_gpu::GpuError& e) { errors.push_back(e.description); });
  EXPECT_FALSE(create_gpu_timer(plain));
  EXPECT_TRUE(errors.empty());  // no query set was even tried
}

TEST(GpuTimer, TicksBecomeMillisecondsPerScope) {
  const std::vector<std::string> abc{"A", "B", "C"};
  struct Case {
    std::vector<std::string> labels;
    std::vector<std::uint64_t> ticks;
    float period;
    std::vector<float> ms;
    float total;
  };
  const Case cases[] = {
      {abc, {1000, 2501000, 3501000, 3501000}, 1.0f, {2.5f, 1.0f, 0.0f}, 3.5f},
      {abc, {0, 1000000, 3000000, 6000000}, 0.5f, {0.5f, 1.0f, 1.5f}, 3.0f},
      // A counter that went backwards counts as no time.
      {abc, {5000000, 1000000, 2000000, 3000000}, 1.0f, {0.0f, 1.0f, 1.0f}, 0.0f},
      // A scope with no tick after it is left out.
      {abc, {0, 1000000}, 1.0f, {1.0f}, 1.0f},
      {{}, {}, 1.0f, {}, 0.0f},
  };
  for (const Case& c : cases) {
    const GpuTimings t = gpu_timings_of(c.labels, c.ticks, c.period);
    ASSERT_EQ(t.scopes.size(), c.ms.size());
    for (std::size_t i = 0; i < c.ms.size(); ++i) {
      EXPECT_EQ(t.scopes[i].first, c.labels[i]);
      EXPECT_FLOAT_EQ(t.scopes[i].second, c.ms[i]) << c.labels[i];
    }
    EXPECT_FLOAT_EQ(t.total, c.total);
  }
}

struct GpuTimerGl : render_test::GlGpuTest {
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }
  // Polls and reads, as the frames do, until the read-back lands; false
  // when it never does.
  bool read_when_ready(GpuTimer& timer) {
    for (int i = 0; i < 1000 && timer.pending->load(); ++i) {
      gpu.device.poll(true);
      read_gpu_timers(timer, gpu);
    }
    return !timer.pending->load();
  }
};

TEST_F(GpuTimerGl, ThreeScopesResolveFourTimestampsAndReadOneFrameLate) {
  auto made = create_gpu_timer(gpu);
  ASSERT_TRUE(made);
  GpuTimer& timer = *made;
  EXPECT_EQ(timer.queries.count(), 64u);
  EXPECT_EQ(timer.resolve.size(), 512u);
  EXPECT_EQ(timer.read.size(), 512u);

  // A frame with no scope resolves nothing and leaves the timer free.
  ASSERT_TRUE(begin_gpu_timer_frame(timer));
  resolve_gpu_timers(timer, gpu);
  EXPECT_FALSE(timer.pending->load());

  ASSERT_TRUE(begin_gpu_timer_frame(timer));
  for (const char* label : {"A", "B", "C"}) gpu_timer_scope(timer, gpu, label);
  resolve_gpu_timers(timer, gpu);
  EXPECT_EQ(timer.count, 4u);  // 32 bytes to resolve and copy
  EXPECT_TRUE(timer.pending->load());
  EXPECT_FALSE(timer.ready->load());  // nothing is resolved before the GPU has passed the frame

  // While the read-back is in flight the next frame is not timed.
  EXPECT_FALSE(begin_gpu_timer_frame(timer));
  gpu_timer_scope(timer, gpu, "D");
  EXPECT_EQ(timer.count, 4u);
  EXPECT_EQ(timer.labels.size(), 3u);

  ASSERT_TRUE(read_when_ready(timer));
  ASSERT_EQ(timer.results.size(), 3u);
  float sum = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(timer.results[i].first, std::string(1, char('A' + i)));
    EXPECT_GE(timer.results[i].second, 0.0f);
    sum += timer.results[i].second;
  }
  EXPECT_NEAR(timer.total, sum, 1e-3f + 1e-4f * sum);
  EXPECT_FALSE(timer.pending->load());
  EXPECT_TRUE(begin_gpu_timer_frame(timer));

  // No new read-back: the results stay.
  const auto kept = timer.results;
  read_gpu_timers(timer, gpu);
  EXPECT_EQ(timer.results, kept);
}

TEST_F(GpuTimerGl, SeventyScopesKeepTheFirstSixtyThree) {
  auto made = create_gpu_timer(gpu);
  ASSERT_TRUE(made);
  GpuTimer& timer = *made;
  ASSERT_TRUE(begin_gpu_timer_frame(timer));
  for (int i = 0; i < 70; ++i) gpu_timer_scope(timer, gpu, "s" + std::to_string(i));
  EXPECT_EQ(timer.count, 63u);
  EXPECT_EQ(timer.labels.back(), "s62");
  resolve_gpu_timers(timer, gpu);
  EXPECT_EQ(timer.count, 64u);  // the closing timestamp is number 63
  ASSERT_TRUE(read_when_ready(timer));
  EXPECT_EQ(timer.results.size(), 63u);
}

}  // namespace gpu_timer_test
