// The frame's pass over the workers: model and clip preloads answered to
// the scripts, the drawing flags, and script images decoded on their own
// threads and installed as textures in request order.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/editor.hpp"
#include "app/worker.hpp"
#include "audio/audio.hpp"
#include "play/worker_results.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/capture_api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/preload_api.hpp"
#include "vexmora_script/texture_api.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexmora_editor;

// Counts the worker threads started while alive, running each as usual.
struct ThreadCount {
  ThreadCount() {
    previous = app::set_thread_starter(
        [this](std::string_view name, std::size_t, std::function<void()> body) -> vexmora_core::Status {
          // The first decode finishes last when `slow_first` is set.
          const bool slow = name == app::kTextureDecodeThread && decodes++ == 0 && slow_first;
          std::thread([slow, gate = held, body = std::move(body)] {
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            while (gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            body();
          }).detach();
          return {};
        });
  }
  ~ThreadCount() { app::set_thread_starter(previous); }
  std::atomic<int> decodes = 0;
  bool slow_first = false;
  // While set, started threads wait before their work, so a test can look
  // at what is in flight without racing the decodes.
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
  app::ThreadStarter previous;
};

void run(app::Editor& e, const std::string& source) {
  auto ran = vexmora_script::run_chunk(e.script, source, "test");
  ASSERT_TRUE(ran) << ran.error().message;
}

// The global's text as the script sees it, "nil" when unset; read through
// an error so that nothing but the script API is used.
std::string global_text(app::Editor& e, const std::string& name) {
  auto ran = vexmora_script::run_chunk(e.script, "error(tostring(" + name + "), 0)", "read");
  return ran ? "(no error)" : ran.error().message;
}

// A preload whose callback writes the paths that loaded into `got`.
constexpr const char* kPreloadBoth =
    "assets.preload({'models/a.glb', 'models/gone.glb'}, function(ok) got = table.concat(ok, ',') end)\n"
    "audio.preload({'sfx/tone.wav', 'sfx/missing.wav'}, function(ok) clips = table.concat(ok, ',') end)";

std::string png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 200);
  auto bytes = vexmora_assets::encode_png(rgba, w, h);
  EXPECT_TRUE(bytes);
  return std::string(bytes->begin(), bytes->end());
}

// Hands image bytes to `assets.textureFromBytes`; the callback's answer
// lands in the global `name`.
void request_texture(app::Editor& e, const std::string& bytes, const std::string& name) {
  std::string literal;
  for (unsigned char c : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    literal += buf;
  }
  run(e, "assets.textureFromBytes(\"" + literal + "\", function(key, err) " + name + " = key or err end)");
}

// Polls frame by frame until no decode is pending, then answers the scripts.
void settle_decodes(app::Editor& e) {
  play::poll_worker_results(e);
  for (int i = 0; i < 4000 && !(e.project.textures.script_decodes.empty() && e.project.textures.waiting_decodes.empty());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    play::poll_worker_results(e);
  }
  vexmora_script::deliver_texture_replies(e.script);
}

TEST(EditorWorkerResults, EmptyQueuesStartNothingAndStillWriteTheDrawingFlags) {
  ThreadCount threads;
  app::Editor e{app::EditorInit{}};
  e.script.textures->borrow_mut()->has_renderer = true;
  play::poll_worker_results(e);
  EXPECT_EQ(threads.decodes, 0);
  EXPECT_FALSE(e.script.textures->borrow()->has_renderer);
  EXPECT_TRUE(e.script.capture->borrow()->no_renderer);
  EXPECT_FALSE(e.audio.engine);
}

TEST(EditorWorkerResults, AHostThatDrawsNothingAnswersModelsAndClipsAndRefusesTextures) {
  ThreadCount threads;
  app::Editor e{app::EditorInit{}};
  e.project.dir = test_support::fresh_test_dir("worker-results-");
  e.audio.start_engine = []() -> vexmora_core::Result<audio::AudioEngine> { return vexmora_core::fail("no device"); };
  run(e, kPreloadBoth);
  request_texture(e, png(2, 2), "tex");
  play::poll_worker_results(e);
  vexmora_script::deliver_preloads(e.script);
  vexmora_script::deliver_texture_replies(e.script);
  // Without a renderer every model counts as there; without an engine every
  // clip does, and no clip is read.
  EXPECT_EQ(global_text(e, "got"), "models/a.glb,models/gone.glb");
  EXPECT_EQ(global_text(e, "clips"), "sfx/tone.wav,sfx/missing.wav");
  EXPECT_TRUE(e.audio.clips.entries.empty());
  EXPECT_EQ(global_text(e, "tex"), std::string(play::kHostMakesNoTextures));
  EXPECT_EQ(threads.decodes, 0);
}

TEST(EditorWorkerResults, ClipPreloadsWaitWhileLoadingAndReportThoseThatLoaded) {
  app::Editor e{app::EditorInit{}};
  e.project.dir = test_support::fresh_test_dir("worker-results-");
  test_support::write_file(e.project.dir / "sfx/tone.wav", "x");
  e.audio.start_engine = [] { return audio::AudioEngine::offline(48000, 2); };
  auto release = std::make_shared<std::atomic<bool>>(false);
  e.audio.clips = audio::AudioClips(std::make_shared<const vexmora_audio::ClipDecoder>(
      [release](const fs::path&, const vexmora_audio::SoundBudget&) -> vexmora_audio::ClipDecodeResult {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vexmora_audio::DecodedClip clip;
        clip.sample_rate = 48000;
        clip.channels = 2;
        clip.samples.assign(96, 0.5f);
        return clip;
      }));
  run(e, "audio.preload({'sfx/tone.wav', 'sfx/missing.wav'}, function(ok) clips = table.concat(ok, ',') end)");
  play::poll_worker_results(e);
  vexmora_script::deliver_preloads(e.script);
  // Still decoding: the call keeps waiting.
  EXPECT_EQ(global_text(e, "clips"), "nil");
  ASSERT_TRUE(e.audio.clips.entries.contains("sfx/tone.wav"));
  EXPECT_TRUE(std::get<audio::clip_entry::Loading>(e.audio.clips.entries.at("sfx/tone.wav")).pinned);
  *release = true;
  for (int i = 0; i < 4000 && global_text(e, "clips") == "nil"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    play::poll_worker_results(e);
    vexmora_script::deliver_preloads(e.script);
  }
  EXPECT_EQ(global_text(e, "clips"), "sfx/tone.wav");
  EXPECT_TRUE(std::get<audio::clip_entry::Ready>(e.audio.clips.entries.at("sfx/tone.wav")).pinned);
}

TEST(EditorWorkerResults, ModelsReportInstalledOrFailedAndNeverWhileImporting) {
  const fs::path dir = test_support::fresh_test_dir("worker-results-");
  fs::create_directories(dir);
  auto e = test_support::models_editor(dir, false);
  // One still importing (its channel never answers), one failed before.
  auto [sender, receiver] = app::make_channel<app::ModelImportResult>();
  e->project.models.model_imports.emplace("models/a.glb", std::move(receiver));
  e->project.models.failed_models.insert("models/bad.glb");
  run(*e, "assets.preload({'models/a.glb', 'models/bad.glb', 'models/never.glb'}, function(ok) got = #ok end)");
  play::poll_worker_results(*e);
  vexmora_script::deliver_preloads(e->script);
  EXPECT_EQ(global_text(*e, "got"), "nil");
  const auto& outcomes = e->script.preload->borrow()->outcomes;
  EXPECT_FALSE(outcomes.contains("models/a.glb"));
  EXPECT_EQ(outcomes.at("models/bad.glb"), 1);
  EXPECT_EQ(outcomes.at("models/never.glb"), 1);
  EXPECT_TRUE(e->script.textures->borrow()->has_renderer);
  // The import thread gone without a result: the model fails and the call
  // is answered with nothing that loaded.
  { auto gone = std::move(sender); }
  play::poll_worker_results(*e);
  vexmora_script::deliver_preloads(e->script);
  EXPECT_EQ(global_text(*e, "got"), "0");
  EXPECT_TRUE(e->project.models.failed_models.contains("models/a.glb"));
}

TEST(EditorWorkerResults, DecodedImagesInstallInRequestOrderAfterTheFramesReleases) {
  ThreadCount threads;
  threads.slow_first = true;
  const fs::path dir = test_support::fresh_test_dir("worker-results-");
  fs::create_directories(dir);
  auto e = test_support::models_editor(dir, false);
  // A name bound before: released in the frame that requests it anew.
  project::register_texture_name(e->project.textures, "img:1", 0);
  e->script.textures->borrow_mut()->releases.push_back("img:1");
  request_texture(*e, png(4, 2), "first");
  request_texture(*e, png(1, 1), "second");
  request_texture(*e, "not a picture", "broken");
  const std::size_t before = e->window.raster->textures.size();
  // The old binding goes first; the name is bound again to its new texture.
  settle_decodes(*e);
  EXPECT_EQ(threads.decodes, 3);
  EXPECT_EQ(global_text(*e, "first"), "img:1");
  EXPECT_EQ(global_text(*e, "second"), "img:2");
  EXPECT_NE(global_text(*e, "broken"), "img:3");
  EXPECT_EQ(e->project.textures.texture_ids.at("img:1").id, before);
  EXPECT_EQ(e->project.textures.texture_ids.at("img:2").id, before + 1);
  EXPECT_FALSE(e->project.textures.texture_ids.contains("img:3"));
  EXPECT_EQ(e->window.raster->textures.size(), before + 2);
  EXPECT_EQ(e->window.raster->textures[before].width, 4u);
}

// Decodes and the pictures they make share a memory budget, weighed from
// the images' headers: past what fits beside the others a decode waits its
// turn, and every request is answered in the end, in request order.
TEST(EditorWorkerResults, DecodesBeyondTheBudgetWaitAndAreAllAnswered) {
  ThreadCount threads;
  const fs::path dir = test_support::fresh_test_dir("worker-results-");
  fs::create_directories(dir);
  auto e = test_support::models_editor(dir, false);
  // A 16 x 16 picture holds 1 KiB; its decode may hold twice that.
  e->project.textures.pictures = std::make_shared<vexmora_core::MemoryBudget>(8 * 1024);
  for (int i = 0; i < 6; ++i) request_texture(*e, png(16, 16), "t" + std::to_string(i + 1));
  threads.held->store(true);
  play::poll_worker_results(*e);
  EXPECT_EQ(e->project.textures.script_decodes.size(), 4u);
  EXPECT_EQ(e->project.textures.waiting_decodes.size(), 2u);
  EXPECT_EQ(e->project.textures.decoding_bytes, 8u * 1024);
  threads.held->store(false);
  settle_decodes(*e);
  EXPECT_EQ(threads.decodes, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(global_text(*e, "t" + std::to_string(i + 1)), "img:" + std::to_string(i + 1));
  EXPECT_EQ(e->project.textures.decoding_bytes, 0u);
  EXPECT_EQ(e->project.textures.held_pictures(), 6u * 1024);
}

// Pictures kept count until they are released: one that would not fit
// beside them is refused, naming its size and the budget, without a decode;
// a release makes room again. Bytes refused by their header weigh nothing
// and get the decoder's own answer.
TEST(EditorWorkerResults, PicturesPastTheBudgetAreRefusedUntilOneIsReleased) {
  ThreadCount threads;
  const fs::path dir = test_support::fresh_test_dir("worker-results-");
  fs::create_directories(dir);
  auto e = test_support::models_editor(dir, false);
  e->project.textures.pictures = std::make_shared<vexmora_core::MemoryBudget>(3 * 1024);
  for (int i = 0; i < 5; ++i) request_texture(*e, png(16, 16), "t" + std::to_string(i + 1));
  request_texture(*e, "not a picture", "broken");
  settle_decodes(*e);
  EXPECT_EQ(threads.decodes, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(global_text(*e, "t" + std::to_string(i + 1)), "img:" + std::to_string(i + 1));
  const std::string refused =
      "not enough memory \u2014 a picture of 1 MB would take the textures past the 1 MB they may hold between them";
  EXPECT_EQ(global_text(*e, "t4"), refused);
  EXPECT_EQ(global_text(*e, "t5"), refused);
  EXPECT_EQ(global_text(*e, "broken"), "not a PNG, JPEG or WebP image");
  EXPECT_FALSE(e->project.textures.texture_ids.contains("img:4"));

  run(*e, "assets.release('img:2')");
  request_texture(*e, png(16, 16), "again");
  settle_decodes(*e);
  EXPECT_EQ(global_text(*e, "again"), "img:7");
  EXPECT_EQ(e->project.textures.held_pictures(), 3u * 1024);
}

}  // namespace
