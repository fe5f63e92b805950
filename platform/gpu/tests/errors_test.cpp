/*
 * Checks how the WGPU_BACKEND variable becomes a set of backends, and how raised GPU errors become
 * stderr lines and a list of pending texts. Each test captures stderr around the calls it makes
 * and compares the exact bytes. The pending list and the memory of texts already reported belong
 * to the process, so the error tests drain the list first and depend on texts not reported before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vx_gpu/errors.hpp"

namespace {

using vx_gpu::Backends;

// A null value means the variable is unset, which is a different case from the empty string. The
// variable is removed again before returning, so no case leaks into the next one, and err receives
// just what the parsing printed.
Backends with_env(const char* value, std::string* err) {
  if (value)
    setenv("WGPU_BACKEND", value, 1);
  else
    unsetenv("WGPU_BACKEND");
  testing::internal::CaptureStderr();
  Backends b = vx_gpu::backends_from_env();
  *err = testing::internal::GetCapturedStderr();
  unsetenv("WGPU_BACKEND");
  return b;
}

TEST(BackendsFromEnv, ValuesAndTheirWarnings) {
  struct Case {
    const char* value;
    Backends want;
    const char* stderr_text;
  };
  const Case cases[] = {
      {nullptr, Backends::all(), ""},
      {"", Backends::all(), ""},
      {"   \t ", Backends::all(), ""},
      {"\xff\xfe", Backends::all(), ""},  // not UTF-8
      {" VK , Dx12 ", {Backends::VULKAN | Backends::DX12}, ""},
      {"vulkan,foo", {Backends::VULKAN}, ""},
      {"gl", {Backends::GL}, ""},
      {"OpenGL,gles", {Backends::GL}, ""},
      {"noop", {Backends::NOOP}, ""},
      {"mtl,d3d12,webgpu", {Backends::METAL | Backends::DX12 | Backends::BROWSER_WEBGPU}, ""},
      {"foo", Backends::all(),
       "WGPU_BACKEND=\"foo\" names no backend vexmora knows \xE2\x80\x94 using all of them\n"},
      {"a\"b\\c\td", Backends::all(),
       "WGPU_BACKEND=\"a\\\"b\\\\c\\td\" names no backend vexmora knows \xE2\x80\x94 using all of them\n"},
      {",", Backends::all(), "WGPU_BACKEND=\",\" names no backend vexmora knows \xE2\x80\x94 using all of them\n"},
      {"\xC2\xA0vk\x01\xC3\xA9", Backends::all(),  // no-break space, a control byte, a plain letter
       "WGPU_BACKEND=\"\\u{a0}vk\\u{1}\xC3\xA9\" names no backend vexmora knows \xE2\x80\x94 using all of them\n"},
  };
  for (const auto& c : cases) {
    std::string err;
    Backends got = with_env(c.value, &err);
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(got.bits, c.want.bits);
    EXPECT_EQ(err, c.stderr_text);
  }
}

TEST(GpuErrors, EachDistinctTextIsReportedOnce) {
  vx_gpu::take_gpu_errors();
  testing::internal::CaptureStderr();
  // Runs of white space collapse to one space and the ends are trimmed before texts are compared.
  // The newline with four spaces here and the tab below both become "copy out of bounds", so the
  // second call prints nothing.
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::Validation, "copy out of\n    bounds  "});
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::Validation, "  copy out\tof bounds"});
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::Internal, "lost\xE2\x80\x83" "context"});  // em space
  // Out-of-memory errors drop the given description for a fixed text, so these two different
  // descriptions count as one report.
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::OutOfMemory, "whatever the driver said"});
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::OutOfMemory, "something else"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "GPU error: copy out of bounds\n"
            "GPU error: lost context\n"
            "GPU error: out of GPU memory\n");
  auto pending = vx_gpu::take_gpu_errors();
  EXPECT_EQ(pending, (std::vector<std::string>{"copy out of bounds", "lost context", "out of GPU memory"}));
  EXPECT_TRUE(vx_gpu::take_gpu_errors().empty());
  // Already reported texts stay silent for the rest of the process.
  testing::internal::CaptureStderr();
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::Validation, "copy out of bounds"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(vx_gpu::take_gpu_errors().empty());
}


TEST(GpuErrors, AnErrorRaisedForAGamesContentNamesWhatAskedForIt) {
  vx_gpu::take_gpu_errors();
  int asked = 0;
  testing::internal::CaptureStderr();
  {
    // The callable runs when an error is reported inside the scope, and the innermost asker
    // decides. An empty answer means no suffix: it does not fall back to the outer asker.
    vx_gpu::GpuAsker map([&] { ++asked; return std::string("tile map Floor in scenes/main.ron"); });
    vx_gpu::on_gpu_error({vx_gpu::ErrorType::Validation, "buffer \"v\" too large"});
    {
      vx_gpu::GpuAsker none([] { return std::string(); });
      vx_gpu::on_gpu_error({vx_gpu::ErrorType::Validation, "inner error"});
    }
    // The suffix is part of the text compared for repeats, so this line is printed even if a plain
    // "out of GPU memory" was reported earlier in the process.
    vx_gpu::on_gpu_error({vx_gpu::ErrorType::OutOfMemory, "driver words"});
  }
  vx_gpu::on_gpu_error({vx_gpu::ErrorType::Validation, "the renderer's own"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GPU error: buffer \"v\" too large (asked for by tile map Floor in scenes/main.ron)\n"
            "GPU error: inner error\n"
            "GPU error: out of GPU memory (asked for by tile map Floor in scenes/main.ron)\n"
            "GPU error: the renderer's own\n");
  // Asked only when an error is reported.
  EXPECT_EQ(asked, 2);
  vx_gpu::take_gpu_errors();
}

}  // namespace
