// The microphone against a stand-in input layer: the capture callback is
// called directly with the buffers a device would deliver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "vexmora_audio/capture.hpp"
#include "vexmora_core/log.hpp"

using namespace vexmora_audio;
namespace vlog = vexmora_core::log;

namespace {

// Plays the part of the input hardware for the microphone functions. A spec says what a device
// reports and which step of opening fails; FakeDevice::build stores the callbacks it is given in
// the FakeLayer, and a test then acts as the device by calling `feed` or `error`. These calls run
// on the test's own thread, so their effects can be checked as soon as they return. Devices and
// streams hold a reference to the layer, so it is declared before the microphone and outlives it.
// The last test goes through mic_new without a layer and SDL's disk driver instead.
struct FakeDeviceSpec {
  std::optional<std::string> name;
  // Holds either a config or an error, so a spec can make default_config fail. The default value
  // is one that mic_open accepts: device "Old" below opens with it.
  vexmora_core::Result<InputConfig> config = InputConfig{};
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
};

// Declared ahead because streams and devices refer to the layer while the layer creates devices.
// For the same reason ~FakeStream and FakeDevice::build, which use its members, are defined after
// it.
struct FakeLayer;

// Counted as alive from build until destruction, whether or not start succeeds, so a stream that
// failed to start but was kept would show in `live_streams`.
struct FakeStream final : InputStream {
  FakeStream(FakeLayer& layer, std::optional<std::string> start_error) : layer(layer), start_error(start_error) {}
  ~FakeStream() override;
  vexmora_core::Status start() override {
    if (start_error) return vexmora_core::fail(*start_error);
    return {};
  }
  FakeLayer& layer;
  std::optional<std::string> start_error;
};

struct FakeDevice final : InputDevice {
  FakeDevice(FakeLayer& layer, FakeDeviceSpec spec) : layer(layer), spec(std::move(spec)) {}
  std::optional<std::string> name() const override { return spec.name; }
  vexmora_core::Result<InputConfig> default_config() const override { return spec.config; }
  vexmora_core::Result<std::unique_ptr<InputStream>> build(const InputConfig& config, InputCallback data,
                                                           InputErrorCallback error) override;
  FakeLayer& layer;
  FakeDeviceSpec spec;
};

struct FakeLayer final : AudioInputLayer {
  std::vector<FakeDeviceSpec> devices;
  std::optional<std::string> list_error;
  // An index into `devices`, which must be in range when set; unset means that there is no default
  // input.
  std::optional<std::size_t> default_device;
  // What the last built stream was given, and how many streams are alive.
  InputCallback data;
  InputErrorCallback error;
  InputConfig built;
  int live_streams = 0;
  // The number of live streams at the latest device lookup, or -1 before the first. It lets a test
  // prove that an old stream was released before the search for the new device.
  int live_at_lookup = -1;

  vexmora_core::Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() override {
    live_at_lookup = live_streams;
    if (list_error) return vexmora_core::fail(*list_error);
    std::vector<std::unique_ptr<InputDevice>> out;
    // Each device gets its own copy of the spec, so later edits to `devices` do not reach devices
    // already handed out.
    for (const auto& d : devices) out.push_back(std::make_unique<FakeDevice>(*this, d));
    return out;
  }
  std::unique_ptr<InputDevice> default_input() override {
    live_at_lookup = live_streams;
    if (!default_device) return nullptr;
    return std::make_unique<FakeDevice>(*this, devices[*default_device]);
  }
  // Needs an earlier successful build, which is what fills `data`.
  void feed(const std::vector<float>& samples) { data(samples); }
};

FakeStream::~FakeStream() { --layer.live_streams; }

vexmora_core::Result<std::unique_ptr<InputStream>> FakeDevice::build(const InputConfig& config, InputCallback data,
                                                                     InputErrorCallback error) {
  // Fails before anything is stored, so the layer keeps its former callbacks and its count stays
  // balanced.
  if (spec.build_error) return vexmora_core::fail(*spec.build_error);
  layer.data = std::move(data);
  layer.error = std::move(error);
  layer.built = config;
  ++layer.live_streams;
  return std::unique_ptr<InputStream>(std::make_unique<FakeStream>(layer, spec.start_error));
}

// Returning the layer by value is possible because no device or stream refers to it yet.
FakeLayer one_device(unsigned channels, std::uint32_t rate) {
  FakeLayer layer;
  layer.devices.push_back({"Mic", InputConfig{channels, rate, "f32"}, {}, {}});
  layer.default_device = 0;
  return layer;
}

// Sample i has the value i × scale, so an output value tells which input sample it came from.
std::vector<float> ramp(std::size_t n, float scale = 1e-3f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * scale;
  return v;
}

}  // namespace

TEST(Microphone, MonoAt48kGivesTheClampedInput) {
  FakeLayer layer = one_device(1, 48000);
  Microphone mic = mic_new(layer);
  ASSERT_TRUE(mic_open(mic, std::nullopt));
  EXPECT_EQ(mic.device_name(), "Mic");
  mic_set_transmit(mic, true);
  std::vector<float> in = ramp(960, 0.0025f);  // climbs past 1
  // Tests the lower limit, while the ramp tests the upper one: 401 × 0.0025 is already 1.0025.
  in[0] = -3.0f;
  layer.feed(std::vector<float>(in.begin(), in.begin() + 500));
  // 500 of 960 samples make no frame yet; they wait for the 460 that follow.
  EXPECT_TRUE(mic_take_samples(mic).empty());
  layer.feed(std::vector<float>(in.begin() + 500, in.end()));
  auto frames = mic_take_samples(mic);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].size(), kCaptureFrameSamples);
  for (std::size_t i = 0; i < 960; ++i) EXPECT_EQ(frames[0][i], std::clamp(in[i], -1.0f, 1.0f)) << i;
  EXPECT_TRUE(mic_take_samples(mic).empty());
}

TEST(Microphone, OtherRatesAreSampledAndHeld) {
  {
    FakeLayer layer = one_device(1, 96000);
    Microphone mic = mic_new(layer);
    ASSERT_TRUE(mic_open(mic, std::nullopt));
    mic_set_transmit(mic, true);
    layer.feed(ramp(1920, 1e-4f));
    auto frames = mic_take_samples(mic);
    ASSERT_EQ(frames.size(), 1u);
    // At twice the capture rate every second sample is picked and nothing is averaged: output 3 is
    // input 6, 0.0006.
    for (std::size_t i = 0; i < 960; ++i) EXPECT_FLOAT_EQ(frames[0][i], static_cast<float>(2 * i) * 1e-4f);
  }
  {
    FakeLayer layer = one_device(1, 24000);
    Microphone mic = mic_new(layer);
    ASSERT_TRUE(mic_open(mic, std::nullopt));
    mic_set_transmit(mic, true);
    // Odd-sized buffers: the phase carries over between them.
    layer.feed(ramp(481));
    // Continues the ramp at 481 × 0.001. A frame needs only 480 of these inputs, so the rest
    // begins the next frame and just one comes out.
    layer.feed(std::vector<float>(1, 0.481f));
    auto frames = mic_take_samples(mic);
    ASSERT_EQ(frames.size(), 1u);
    // At half the rate each input is held for two outputs: 6 and 7 both carry input 3, which is
    // 0.003.
    for (std::size_t i = 0; i < 960; ++i) EXPECT_FLOAT_EQ(frames[0][i], static_cast<float>(i / 2) * 1e-3f) << i;
  }
}

TEST(Microphone, StereoTakesTheVoiceChannelOrTheAverage) {
  struct Case {
    float left, right, expect;
  };
  // With one channel silent the other is taken at full strength, where a plain average would halve
  // 0.5 to 0.25. With both live the average is used: 0.4 and 0.2 give 0.3.
  for (const Case& c : {Case{0.5f, 0.0f, 0.5f}, Case{0.0f, -0.4f, -0.4f}, Case{0.3f, 0.3f, 0.3f},
                        Case{0.4f, 0.2f, 0.3f}, Case{0.0f, 0.0f, 0.0f}}) {
    FakeLayer layer = one_device(2, 48000);
    Microphone mic = mic_new(layer);
    ASSERT_TRUE(mic_open(mic, std::nullopt));
    mic_set_transmit(mic, true);
    std::vector<float> in;
    // 960 interleaved pairs, which is 1,920 floats but one mono frame.
    for (int i = 0; i < 960; ++i) in.insert(in.end(), {c.left, c.right});
    layer.feed(in);
    auto frames = mic_take_samples(mic);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FLOAT_EQ(frames[0][0], c.expect) << c.left << " " << c.right;
    EXPECT_FLOAT_EQ(frames[0][959], c.expect);
  }
}

TEST(Microphone, TransmitOffMeasuresOnlyAndDropsThePartialFrame) {
  FakeLayer layer = one_device(1, 48000);
  Microphone mic = mic_new(layer);
  ASSERT_TRUE(mic_open(mic, std::nullopt));
  layer.feed(std::vector<float>(100, 0.5f));
  EXPECT_FLOAT_EQ(mic.level(), 0.5f);  // jumps up at once
  layer.feed(std::vector<float>(100, 0.1f));
  // 0.015 + 0.425 = 0.44: a quieter buffer moves the level only 15% of the way down. The level is
  // measured although transmit is off.
  EXPECT_FLOAT_EQ(mic.level(), 0.15f * 0.1f + 0.85f * 0.5f);  // sinks slowly
  EXPECT_TRUE(mic_take_samples(mic).empty());

  mic_set_transmit(mic, true);
  EXPECT_TRUE(mic.transmitting());
  layer.feed(std::vector<float>(500, 0.9f));
  // Switching off discards the 500 waiting samples. Were they kept, the next frame would begin
  // with 0.9 and be full after 460 of the new samples.
  mic_set_transmit(mic, false);
  mic_set_transmit(mic, true);
  layer.feed(std::vector<float>(960, 0.2f));
  auto frames = mic_take_samples(mic);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FLOAT_EQ(frames[0][0], 0.2f);  // nothing of the dropped partial frame
}

TEST(Microphone, KeepsTheNewestTwelveFrames) {
  FakeLayer layer = one_device(1, 48000);
  Microphone mic = mic_new(layer);
  ASSERT_TRUE(mic_open(mic, std::nullopt));
  mic_set_transmit(mic, true);
  // Each frame carries its own number divided by 100. Frame 0 is the one pushed out by the
  // thirteenth, so the queue runs from 0.01 to 0.12.
  for (int f = 0; f < 13; ++f) layer.feed(std::vector<float>(960, static_cast<float>(f) / 100.0f));
  auto frames = mic_take_samples(mic);
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_FLOAT_EQ(frames.front()[0], 0.01f);
  EXPECT_FLOAT_EQ(frames.back()[0], 0.12f);
}

// Opens a working device first and then fails at a different stage in each case, so a failed open
// is also shown to give up the stream that was running before it.
TEST(Microphone, OpeningFailuresLeaveItClosed) {
  struct Case {
    const char* what;
    FakeDeviceSpec device;
    std::optional<std::string> list_error;
    std::optional<std::string> ask;
    std::string expect;
  };
  const Case cases[] = {
      {"unknown name", {"Mic"}, {}, "Headset", "no input device called \"Headset\""},
      {"list fails", {"Mic"}, "host gone", "Mic", "no input devices: host gone"},
      {"no config", {"Mic", vexmora_core::fail("not an input")}, {}, "Mic", "Mic: no default input config (not an input)"},
      {"not float", {"Mic", InputConfig{1, 48000, "i16"}}, {}, "Mic", "Mic: input is i16, not f32"},
      {"build fails", {"Mic", InputConfig{}, "busy"}, {}, "Mic", "Mic: could not open (busy)"},
      {"start fails", {"Mic", InputConfig{}, {}, "stalled"}, {}, "Mic", "Mic: could not start (stalled)"},
      {"unnamed default", {std::nullopt, InputConfig{}, {}, "stalled"}, {}, std::nullopt, "?: could not start (stalled)"},
  };
  for (const Case& c : cases) {
    FakeLayer layer;
    layer.devices = {FakeDeviceSpec{"Old"}, c.device};
    // Points at the case's device, which is used when `ask` is empty, as in the last case. That
    // device has no name and appears as "?" in the message.
    layer.default_device = 1;
    Microphone mic = mic_new(layer);
    ASSERT_TRUE(mic_open(mic, "Old"));
    // Set only after "Old" is open, since the listing that finds "Old" by name would fail as well.
    layer.list_error = c.list_error;
    auto opened = mic_open(mic, c.ask);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message, c.expect) << c.what;
    EXPECT_FALSE(mic.is_open()) << c.what;
    EXPECT_EQ(mic.device_name(), std::nullopt) << c.what;
    // Covers both the old stream and, where start fails, the new one that had already been built.
    EXPECT_EQ(layer.live_streams, 0) << c.what;
  }
  FakeLayer none;
  Microphone mic = mic_new(none);
  auto opened = mic_open(mic, std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "no microphone on this machine");
}

TEST(Microphone, ReopenAndCloseKeepWhatTheyShould) {
  FakeLayer layer = one_device(1, 48000);
  layer.devices.push_back({"Headset", InputConfig{2, 44100, "f32"}});
  Microphone mic = mic_new(layer);
  ASSERT_TRUE(mic_open(mic, std::nullopt));
  mic_set_transmit(mic, true);
  // One full frame goes into the queue and 10 samples are left as the start of another.
  layer.feed(std::vector<float>(960 + 10, 0.25f));

  ASSERT_TRUE(mic_open(mic, "Headset"));
  EXPECT_EQ(layer.live_at_lookup, 0);  // the first stream went before the lookup
  EXPECT_EQ(layer.live_streams, 1);
  EXPECT_EQ(mic.device_name(), "Headset");
  EXPECT_EQ(layer.built.channels, 2u);
  EXPECT_EQ(layer.built.sample_rate, 44100u);
  // Exactly one: re-opening keeps finished frames, and the 10 leftover samples do not amount to a
  // second.
  EXPECT_EQ(mic_take_samples(mic).size(), 1u);  // queued before the re-open

  layer.feed(std::vector<float>(20, 0.5f));
  mic_close(mic);
  EXPECT_EQ(layer.live_streams, 0);
  EXPECT_EQ(mic.level(), 0.0f);
  // Closing resets the level and the device name but leaves the transmit switch as the user set
  // it.
  EXPECT_TRUE(mic.transmitting());
  EXPECT_FALSE(mic.device_name());
  EXPECT_TRUE(mic_take_samples(mic).empty());
}

TEST(Microphone, DeviceNamesAndStreamErrors) {
  FakeLayer layer;
  layer.devices = {FakeDeviceSpec{"A"}, FakeDeviceSpec{std::nullopt}, FakeDeviceSpec{"B"}};
  // A device without a name is left out of the list, and a failed listing gives an empty list
  // rather than an error.
  EXPECT_EQ(input_device_names(layer), (std::vector<std::string>{"A", "B"}));
  layer.list_error = "gone";
  EXPECT_TRUE(input_device_names(layer).empty());

  std::vector<vlog::Message> seen;
  std::mutex lock;
  // The sink refers to `seen` and `lock` on this stack, so the previous sink must be put back
  // before they go out of scope.
  auto previous = vlog::set_sink(vlog::make_sink([&](const vlog::Message& m) {
    std::lock_guard g(lock);
    seen.push_back(m);
  }));
  layer.list_error.reset();
  layer.default_device = 0;
  Microphone mic = mic_new(layer);
  ASSERT_TRUE(mic_open(mic, std::nullopt));
  layer.error("device unplugged");
  vlog::set_sink(previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, vlog::Level::Warning);
  EXPECT_EQ(seen[0].target, "vexmora_audio::capture");
  EXPECT_EQ(seen[0].text, "microphone: device unplugged");
  // A stream error is only logged; the microphone stays open until it is closed or re-opened.
  EXPECT_TRUE(mic.is_open());
}

// SDL's file-backed driver reads "captured" samples from a file, in the
// format the stream asked for. The driver waits a millisecond a buffer, as
// a device would: with no wait an optimised build can run through the whole
// file before the stream starts and see only the silence after it. The
// microphone transmits from its first callback on; the file is this
// process's own.
TEST(Microphone, SdlLayerCapturesFromTheDiskDriver) {
  // The process id keeps test runs in parallel from writing to the same file.
  const std::string path = ::testing::TempDir() + "vexmora-mic-in-" + std::to_string(::getpid()) + ".raw";
  {
    // A constant signal makes the check independent of the rate and channel count in which the
    // file is read: holding, skipping or averaging equal samples still gives 0.25.
    std::vector<float> in(48000, 0.25f);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(in.data(), sizeof(float), in.size(), f);
    std::fclose(f);
  }
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILEIN", path.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "1", 1);
  // The variables are set before this because SDL chooses its driver when its audio subsystem
  // starts.
  Microphone mic = mic_new();
  mic_set_transmit(mic, true);
  auto opened = mic_open(mic, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(mic.device_name());
  std::vector<std::vector<float>> frames;
  // Polls for up to two seconds (200 × 10 ms) and stops at the first frame.
  for (int i = 0; i < 200 && frames.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frames = mic_take_samples(mic);
  }
  // Closing, deleting and unsetting come before the assertions, since a failed ASSERT returns at
  // once and would skip them.
  mic_close(mic);
  std::remove(path.c_str());
  for (const char* name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILEIN", "SDL_DISKAUDIODELAY"}) ::unsetenv(name);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].size(), kCaptureFrameSamples);
  EXPECT_FLOAT_EQ(frames[0][0], 0.25f);
  EXPECT_FLOAT_EQ(frames[0][959], 0.25f);
}
