// The shell's audio: the engine slot, the clip registry with its decode
// workers and budget, scene audio sources, and the sound at Play start and
// at scene switches, on an offline engine and a decoder that makes clips up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/editor.hpp"
#include "app/worker.hpp"
#include "audio/audio.hpp"
#include "play/play_audio.hpp"
#include "support/temp_files.hpp"
#include "vexmora_script/audio_api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexmora_editor;
using audio::AudioClips;
using audio::AudioSource;
using audio::ClipLookup;
using State = ClipLookup::State;
using vexmora_core::ecs::Entity;

// Collects "target text" of every message while alive.
struct LogCapture {
  // The sink holds this object's address, so a LogCapture has to stay where it was built. set_sink
  // hands back the sink it replaces, and the destructor installs that one again.
  LogCapture() {
    previous = vexmora_core::log::set_sink(vexmora_core::log::make_sink([this](const vexmora_core::log::Message& m) {
      std::lock_guard lock(mutex);
      lines.push_back(m.target + " " + m.text);
    }));
  }
  ~LogCapture() { vexmora_core::log::set_sink(previous); }
  // Empties the list as it returns it, so a second take shows only what was logged since the
  // first. The tests use this to prove that a repeated failure stays silent.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  // Held by both the sink and take, since a message may be logged from a thread other than the
  // test's.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<vexmora_core::log::Sink> previous;
};

// A clip of `frames` stereo frames at 0.5 for each file; decodes counted.
std::shared_ptr<const vexmora_audio::ClipDecoder> fake_decoder(std::atomic<int>* count = nullptr,
                                                               std::size_t frames = 4800) {
  // The counter is captured as a bare pointer, so it must outlive every worker that may still run
  // this decoder. Callers declare it before the registry or editor that uses it.
  return std::make_shared<const vexmora_audio::ClipDecoder>(
      [count, frames](const fs::path& path, const vexmora_audio::SoundBudget&) -> vexmora_audio::ClipDecodeResult {
        if (count) ++*count;
        // Only the extension decides the outcome: an .mp3 breaks, anything else decodes whatever
        // its bytes are. The path arrives with its extension already found, so the reference "bad"
        // reaches this line as bad.mp3.
        if (path.extension() == ".mp3") return vexmora_core::fail(path.string() + ": decode error: broken");
        vexmora_audio::DecodedClip clip;
        clip.sample_rate = 48000;
        clip.channels = 2;
        // Samples are interleaved floats, two per frame: 4800 frames make 9600 samples, a tenth of
        // a second at 48000 Hz.
        clip.samples.assign(frames * 2, 0.5f);
        return clip;
      });
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Polls until the reference is no longer loading (workers run on their own).
void wait_loaded(AudioClips& clips, const std::string& ref) {
  // Gives up after 2000 rounds of about a millisecond and reports nothing, so the caller has to
  // check the state itself. A worker's result is taken up by poll, which is why waiting without
  // polling would not do.
  for (int i = 0; i < 2000 && clips.state(ref).state == State::Loading; ++i) {
    clips.poll();
    if (clips.state(ref).state == State::Loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A fresh folder for the running test.
struct TempDir {
  TempDir() : root(test_support::fresh_test_dir("audio_")) { fs::create_directories(root); }
  ~TempDir() {
    // With an error code remove_all does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  const fs::path& path() const { return root; }
  fs::path root;
};

// Both asks return null, but only the first may reach start_engine. The count of 1 and the single
// log line show that the failure is remembered.
TEST(AudioEngineSlot, FailedStartIsLoggedOnceAndNeverRetried) {
  LogCapture log;
  audio::ShellAudio a;
  int starts = 0;
  a.start_engine = [&starts]() -> vexmora_core::Result<audio::AudioEngine> {
    ++starts;
    return vexmora_core::fail("no audio output device");
  };
  EXPECT_EQ(audio::ensure_audio_engine(a), nullptr);
  EXPECT_EQ(audio::ensure_audio_engine(a), nullptr);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(log.take(), std::vector<std::string>{"vexmora_editor::audio audio disabled: no audio output device"});
}

TEST(AudioEngineSlot, NoSuchDriverDisablesAudioOnce) {
  LogCapture log;
  const char* was = std::getenv("SDL_AUDIODRIVER");
  // Copied because the setenv below may invalidate the text that getenv points to. Afterwards the
  // old pointer serves only to tell whether the variable was set at all.
  const std::string previous = was ? was : "";
  ::setenv("SDL_AUDIODRIVER", "nosuch", 1);
  audio::ShellAudio a;
  EXPECT_EQ(audio::ensure_audio_engine(a), nullptr);
  EXPECT_EQ(audio::ensure_audio_engine(a), nullptr);
  // The environment belongs to the whole process, so the driver name must not leak into later
  // tests. A variable that did not exist is removed again rather than set to nothing.
  if (was)
    ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
  else
    ::unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(log.take(), std::vector<std::string>{"vexmora_editor::audio audio disabled: no audio output device"});
}

TEST(AudioClips, ResolvesReferencesWithAndWithoutExtensions) {
  TempDir dir;
  touch(dir.path() / "sfx/hit.ogg");
  touch(dir.path() / "both/hit.wav");
  touch(dir.path() / "both/hit.ogg");
  fs::create_directories(dir.path() / "folder");
  std::atomic<int> decodes = 0;
  LogCapture log;
  AudioClips clips(fake_decoder(&decodes));

  EXPECT_EQ(clips.get(dir.path(), "").state, State::Failed);
  // An ask counts as a use even when it fails, so the first get leaves the counter at 1.
  EXPECT_EQ(clips.use_counter, 1u);
  EXPECT_TRUE(log.take().empty());

  EXPECT_EQ(clips.get(dir.path(), "sfx/hit").state, State::Loading);
  EXPECT_EQ(clips.get(dir.path(), "sfx/hit").state, State::Loading);  // one worker for both asks
  clips.request(dir.path(), "both/hit", false);
  clips.request(dir.path(), "sfx/hit.ogg", false);
  for (const char* ref : {"sfx/hit", "both/hit", "sfx/hit.ogg"}) wait_loaded(clips, ref);
  // Entries go by the reference as written, not by the file found. "sfx/hit" and "sfx/hit.ogg"
  // lead to one file yet decode twice, and "both/hit" decodes once although two files fit it: 3 in
  // all, with nothing added by the repeated ask.
  EXPECT_EQ(decodes.load(), 3);
  for (const char* ref : {"sfx/hit", "both/hit", "sfx/hit.ogg"}) EXPECT_EQ(clips.state(ref).state, State::Ready) << ref;

  // The name exists here, but as a directory, and that does not count as a clip.
  EXPECT_EQ(clips.get(dir.path(), "folder").state, State::Failed);
  EXPECT_EQ(log.take(), std::vector<std::string>{"vexmora_editor::audio_clips audio: clip not found: folder"});
  // With this file the reference could now be resolved, so the Failed below comes from the
  // remembered entry and not from a new search.
  touch(dir.path() / "folder.wav");
  EXPECT_EQ(clips.get(dir.path(), "folder").state, State::Failed);  // failed stays failed, silently
  EXPECT_TRUE(log.take().empty());
}

// A file that is no clip is refused for what it is, named by its path in
// the project rather than the machine's.
TEST(AudioClips, AFileThatIsNoClipIsRefusedByItsProjectPath) {
  TempDir dir;
  fs::create_directories(dir.path() / "sfx");
  // Opening a FIFO for reading normally blocks until someone writes to it. The kind of file has to
  // be checked without such a wait, or the worker would hang and the clip stay Loading.
  ASSERT_EQ(::mkfifo((dir.path() / "sfx/pipe.wav").c_str(), 0600), 0);
  std::ofstream(dir.path() / "sfx/empty.ogg").flush();
  LogCapture log;
  // The real decoder is used, because the refusals under test come from looking at the actual
  // files.
  AudioClips clips(vexmora_audio::default_clip_decoder());
  const std::pair<const char*, const char*> cases[] = {
      {"sfx/pipe.wav", "audio: open sfx/pipe.wav: not a regular file"},
      {"sfx/empty.ogg", "audio: unrecognized audio format sfx/empty.ogg: Format not recognised."},
  };
  for (const auto& [reference, message] : cases) {
    clips.request(dir.path(), reference, false);
    wait_loaded(clips, reference);
    EXPECT_EQ(clips.state(reference).state, State::Failed) << reference;
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u) << reference;
    // rfind from position 0 is a prefix test: the message must begin this way, and anything may
    // follow it.
    EXPECT_EQ(lines[0].rfind("vexmora_editor::audio_clips " + std::string(message), 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find(dir.path().string()), std::string::npos) << lines[0];
  }
}

TEST(AudioClips, DecodeErrorsAndRefusedWorkersFail) {
  TempDir dir;
  touch(dir.path() / "bad.mp3");
  touch(dir.path() / "tone.wav");
  LogCapture log;
  AudioClips clips(fake_decoder());
  clips.request(dir.path(), "bad", false);
  wait_loaded(clips, "bad");
  EXPECT_EQ(clips.state("bad").state, State::Failed);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start and the end of the message are compared, as the path between them depends on
  // the test's temporary folder.
  EXPECT_EQ(lines[0].rfind("vexmora_editor::audio_clips audio: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": decode error: broken"), std::string::npos);

  // Clips decode on a pool of workers: a fresh registry has none yet, so its
  // first decode must start one, and that start is refused.
  AudioClips fresh(fake_decoder());
  // The call returns the starter it replaces, kept here to be put back. The clip "bad" has
  // finished by now, so the refusal meets only the fresh registry's first worker.
  auto real = app::set_thread_starter([](std::string_view, std::size_t, std::function<void()>) -> vexmora_core::Status {
    return vexmora_core::fail("Resource temporarily unavailable (os error 11)");
  });
  fresh.request(dir.path(), "tone", false);
  // Put back straight after the request, so the refused start has to happen inside request itself
  // and later decodes get real threads again.
  app::set_thread_starter(std::move(real));
  // No worker exists to wait for, so a single poll must be enough to find the clip failed.
  fresh.poll();
  EXPECT_EQ(fresh.state("tone").state, State::Failed);
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "vexmora_editor::worker could not start the vexmora-audio-decode worker: Resource "
                            "temporarily unavailable (os error 11)",
                            "vexmora_editor::audio_clips audio: tone: the decode worker stopped"}));
}

TEST(AudioClips, EvictsLeastRecentlyUsedIdleClipsOverBudget) {
  TempDir dir;
  touch(dir.path() / "a.wav");
  touch(dir.path() / "b.wav");
  touch(dir.path() / "p.wav");
  // 10 stereo frames cost 80 bytes; two idle clips (160) pass a budget of 100.
  AudioClips clips(fake_decoder(nullptr, 10));
  clips.budget_bytes = 100;
  clips.request(dir.path(), "p", true);  // preloaded: kept until first used
  // Asking for p again without the preload flag does not undo its pin. The two gets that follow
  // use a before b, which makes a the older one.
  for (const char* ref : {"a", "b", "p"}) clips.request(dir.path(), ref, false), wait_loaded(clips, ref);
  (void)clips.get(dir.path(), "a");
  (void)clips.get(dir.path(), "b");

  {
    ClipLookup held = clips.state("a");  // a playing clip does not count
    // held shares ownership of a, and p is still pinned, so only b's 80 bytes count as idle. That
    // is within 100 and nothing goes.
    clips.evict();
    EXPECT_TRUE(held.clip);
    EXPECT_EQ(clips.entries.size(), 3u);
  }
  clips.evict();  // a is now the older idle clip
  // With held gone, a and b make 160 idle bytes. Dropping a leaves 80, so eviction stops there and
  // b stays; p is still not counted.
  EXPECT_FALSE(clips.entries.contains("a"));
  EXPECT_TRUE(clips.entries.contains("b"));
  EXPECT_TRUE(clips.entries.contains("p"));

  (void)clips.get(dir.path(), "p");  // unpinned, and the most recent
  clips.evict();
  // The get ended p's pin, so b and p now make 160 idle bytes. b was used longer ago and goes,
  // which leaves 80.
  EXPECT_FALSE(clips.entries.contains("b"));
  EXPECT_TRUE(clips.entries.contains("p"));
}

// An editor on an offline engine with the given scene nodes.
struct AudioPlay {
  explicit AudioPlay(std::size_t frames = 48000) : editor(app::EditorInit{}) {
    editor.project.dir = dir.path();
    touch(dir.path() / "sfx/tone.ogg");
    touch(dir.path() / "sfx/other.wav");
    // The default of 48000 frames gives each clip one second of sound, long enough that a few
    // short renders do not reach its end.
    editor.audio.clips = AudioClips(fake_decoder(&decodes, frames));
    // An offline engine needs no device: a test pulls its output through render_peak, so it
    // decides how much sound has passed.
    editor.audio.start_engine = [] { return audio::AudioEngine::offline(48000, 2); };
  }
  Entity add(AudioSource source) {
    Entity e = editor.world.entities.spawn();
    editor.world.entities.insert(e, std::move(source));
    return e;
  }
  // Runs frames until nothing waits for a clip.
  void settle() {
    // Each round is one editor frame, and at least one runs even if nothing is waiting. After 2000
    // rounds it returns without complaint, leaving the caller's checks to fail.
    for (int i = 0; i < 2000; ++i) {
      play::update_play_audio(editor);
      if (editor.audio.pending_node_plays.empty() && !editor.audio.clips.any_loading()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Rendering also moves the voices on by that many frames, so some tests call this only to let
  // time pass. The engine is used unchecked and must have been started before.
  float render_peak(std::size_t frames = 1024) {
    std::vector<float> out(frames * 2);
    editor.audio.engine->render(out);
    float peak = 0.0f;
    for (float s : out) peak = std::max(peak, std::abs(s));
    return peak;
  }
  // Members are destroyed in reverse order: the editor goes first, then the counter its decoder
  // points to, and the folder with the clip files last.
  TempDir dir;
  std::atomic<int> decodes = 0;
  app::Editor editor;
};

AudioSource source(std::string clip, bool on_start = true) {
  AudioSource s;
  s.clip = std::move(clip);
  s.play_on_start = on_start;
  // Flat sound does not depend on where the node is, so peaks can be worked out from the samples
  // alone.
  s.params.mode = vexmora_audio::source::SpatialMode::Flat;
  return s;
}

TEST(PlayAudio, StartsPlayOnStartSourcesOnceTheirClipIsDecoded) {
  AudioPlay p;
  const Entity a = p.add(source("sfx/tone"));
  const Entity b = p.add(source("sfx/tone"));
  const Entity off = p.add(source("sfx/tone", false));
  const Entity empty = p.add(source(""));
  play::start_play_audio(p.editor);
  ASSERT_TRUE(p.editor.audio.engine);
  // Of the four nodes one is not set to play on start and one names no clip, so two are left
  // waiting.
  EXPECT_EQ(p.editor.audio.pending_node_plays.size(), 2u);
  p.settle();
  EXPECT_EQ(p.decodes.load(), 1);  // one clip, one decode for both nodes
  auto& voices = p.editor.audio.node_voices;
  ASSERT_EQ(voices.size(), 2u);
  // Later voices get greater handles, so comparing the handles shows which node started first.
  EXPECT_LT(voices.at(a), voices.at(b));  // started in column order
  EXPECT_FALSE(voices.contains(off));
  EXPECT_FALSE(voices.contains(empty));
  EXPECT_NEAR(p.render_peak(), 1.0f, 0.01f);  // two flat voices at 0.5
}

TEST(PlayAudio, FollowsComponentChangesAndRemovals) {
  AudioPlay p;
  const Entity a = p.add(source("sfx/tone"));
  play::start_play_audio(p.editor);
  p.settle();
  const auto first = p.editor.audio.node_voices.at(a);

  // Only the volume changes, so the running voice is adjusted and keeps its handle.
  // applied_sources holds the settings last passed on and must follow.
  p.editor.world.entities.get_mut<AudioSource>(a.index)->params.volume = 0.5f;
  play::update_play_audio(p.editor);
  EXPECT_EQ(p.editor.audio.node_voices.at(a), first);
  EXPECT_EQ(p.editor.audio.applied_sources.at(a).params.volume, 0.5f);

  p.editor.world.entities.get_mut<AudioSource>(a.index)->clip = "sfx/other";
  play::update_play_audio(p.editor);  // restarted with the new clip
  p.settle();
  // A greater handle proves that a new voice was started, not that the old one was given another
  // clip.
  EXPECT_GT(p.editor.audio.node_voices.at(a), first);

  (void)p.editor.world.entities.remove<AudioSource>(a.index, a.generation);
  play::update_play_audio(p.editor);
  EXPECT_TRUE(p.editor.audio.node_voices.empty());
  EXPECT_TRUE(p.editor.audio.applied_sources.empty());
}

TEST(PlayAudio, DestroyDespawnsTheNodeWhenItsSoundEnds) {
  // The clip lasts 256 frames, so the 2048 rendered below carry both voices past their end.
  AudioPlay p(256);
  auto s = source("sfx/tone");
  s.params.end = vexmora_audio::source::EndBehavior::Destroy;
  const Entity a = p.add(s);
  auto kept = source("sfx/tone");
  const Entity b = p.add(kept);
  play::start_play_audio(p.editor);
  p.settle();
  (void)p.render_peak(2048);
  // Rendering alone despawns nothing; the ended voices are dealt with in this update. Both leave
  // node_voices, but only the node marked Destroy is removed from the world.
  play::update_play_audio(p.editor);
  EXPECT_FALSE(p.editor.world.entities.is_alive(a));
  EXPECT_TRUE(p.editor.world.entities.is_alive(b));
  EXPECT_TRUE(p.editor.audio.node_voices.empty());
}

TEST(PlayAudio, ResetSilencesAndForgetsButKeepsClips) {
  AudioPlay p;
  p.add(source("sfx/tone"));
  play::start_play_audio(p.editor);
  p.settle();
  // A change made during play, which the reset must throw away together with the whole runtime
  // mixer.
  p.editor.audio.runtime_mixer->master.gain_db = -12.0f;
  play::reset_play_audio(p.editor);
  EXPECT_TRUE(p.editor.audio.node_voices.empty());
  EXPECT_FALSE(p.editor.audio.runtime_mixer);
  EXPECT_EQ(p.editor.audio.clips.state("sfx/tone").state, State::Ready);
  (void)p.render_peak();
  // The render just before may still carry the tail of the stopped voice, so its peak is ignored.
  // From here on the output must be exactly zero.
  EXPECT_EQ(p.render_peak(), 0.0f);
}

TEST(PlayAudio, WithoutAnEngineNothingIsQueued) {
  AudioPlay p;
  p.editor.audio.start_engine = []() -> vexmora_core::Result<audio::AudioEngine> {
    return vexmora_core::fail("no audio output device");
  };
  LogCapture log;
  p.add(source("sfx/tone"));
  play::start_play_audio(p.editor);
  play::update_play_audio(p.editor);
  play::reset_play_audio(p.editor);
  EXPECT_TRUE(p.editor.audio.pending_node_plays.empty());
  // Not even a decode was requested: without an engine the clip would have no use.
  EXPECT_TRUE(p.editor.audio.clips.entries.empty());
  EXPECT_EQ(log.take().size(), 1u);
}

// ---- commands from scripts ----

// Runs a chunk on the editor's script host and carries out what it queued.
void script_audio(AudioPlay& p, const std::string& source) {
  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  auto ran = vexmora_script::run_chunk(p.editor.script, source, "test");
  ASSERT_TRUE(ran) << ran.error().message;
  // The chunk only queues its audio calls. Nothing reaches the voices or the mixer until this
  // step.
  play::apply_audio_commands(p.editor);
}

// Null means either that no sound has this id or that it has already started. The pointer looks
// into the map entry, so it must not be used once the sound starts or is dropped.
const audio::script_voice::Pending* pending_sound(AudioPlay& p, std::uint32_t id) {
  auto it = p.editor.audio.script_voices.find(id);
  return it == p.editor.audio.script_voices.end() ? nullptr : std::get_if<audio::script_voice::Pending>(&it->second);
}

TEST(ScriptAudio, APendingSoundKeepsWhatItWasToldAndStartsWithIt) {
  AudioPlay p;
  ASSERT_TRUE(audio::ensure_audio_engine(p.editor.audio));
  // s is a global, so later chunks can still ask it. Pitch 20 is clamped to 8 and volume -1 to 0
  // while the sound waits.
  script_audio(p, "s = audio.play('sfx/tone', {mode = 'spatial'}) s:pause() s:seek(0.5) s:setPitch(20) s:setVolume(-1)");
  const auto* pending = pending_sound(p, 1);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->paused);
  EXPECT_EQ(pending->start_at, 0.5f);
  EXPECT_EQ(pending->params.pitch, 8.0f);
  EXPECT_EQ(pending->params.volume, 0.0f);
  // No placement plays flat, whatever the options asked for.
  EXPECT_EQ(pending->params.mode, vexmora_audio::source::SpatialMode::Flat);
  play::publish_audio_status(p.editor);
  auto status = [&](const char* code) {
    // The value leaves the script as an error message. Level 0 keeps Lua from putting the chunk
    // name and line in front of it, so the text can be compared whole.
    auto ran = vexmora_script::run_chunk(p.editor.script, std::string("error(") + code + ", 0)", "read");
    return ran ? std::string("(no error)") : ran.error().message;
  };
  EXPECT_EQ(status("tostring(s:isLoading()) .. ' ' .. s:position()"), "true 0.5");
  p.settle();
  // The entry keeps its id while its content changes from Pending to Started.
  const auto* started = std::get_if<audio::script_voice::Started>(&p.editor.audio.script_voices.at(1));
  ASSERT_TRUE(started);
  (void)p.render_peak(256);
  const auto state = p.editor.audio.engine->voice_state(started->handle);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->paused);
  EXPECT_NEAR(state->position, 0.5f, 0.01f);
  play::publish_audio_status(p.editor);
  EXPECT_EQ(status("tostring(s:isLoading())"), "false");
}

TEST(ScriptAudio, StopAllDropsWaitingSoundsAndPositionsEndFollowing) {
  AudioPlay p;
  const Entity node = p.add(source("sfx/tone", false));
  p.editor.world.entities.insert(node, vexmora_core::ecs::Transform{});
  // Both commands are carried out in order in one go, so stopAll meets a sound that is still
  // waiting for its clip.
  script_audio(p, "waiting = audio.play('sfx/tone') audio.stopAll()");
  EXPECT_TRUE(p.editor.audio.script_voices.empty());
  script_audio(p, "f = audio.play('sfx/tone', {__id = " + std::to_string(node.index) + "}) f:setPosition(1, 2, 3)");
  // The dropped sound had id 1 and ids are not handed out again, so this one is 2.
  const auto* pending = pending_sound(p, 2);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->follow);
  EXPECT_EQ(pending->emitter, vexmora_core::math::DVec3(1.0, 2.0, 3.0));
  p.settle();
  // settle does not look at script_voices. The sound must therefore have started by the update
  // after which no clip is loading.
  EXPECT_TRUE(std::holds_alternative<audio::script_voice::Started>(p.editor.audio.script_voices.at(2)));
}

TEST(ScriptAudio, TracksClampTheirSettingsAndUnknownNamesChangeNothing) {
  AudioPlay p;
  p.editor.audio.runtime_mixer = vexmora_scene::MixerDesc{};
  p.editor.audio.runtime_mixer->tracks.push_back(vexmora_scene::TrackDesc{.name = "Music"});
  // A full copy, so the comparison would also catch a track added under the unknown name.
  const vexmora_scene::MixerDesc before = *p.editor.audio.runtime_mixer;
  script_audio(p, "audio.track('Nope'):setVolume(-6) audio.track('Nope'):setMuted(true)");
  EXPECT_EQ(*p.editor.audio.runtime_mixer, before);
  EXPECT_FALSE(p.editor.audio.runtime_mixer_changed);
  // Each value lies outside its range and ends at the nearest limit: -200 dB becomes -80, pan 3
  // becomes 1 and 30 dB becomes 24. 'Master' reaches the master settings although no entry in
  // tracks has that name.
  script_audio(p, "audio.track('Music'):setVolume(-200) audio.track('Music'):setPan(3) audio.track('Master'):setVolume(30)");
  EXPECT_EQ(p.editor.audio.runtime_mixer->tracks[0].gain_db, -80.0f);
  EXPECT_EQ(p.editor.audio.runtime_mixer->tracks[0].pan, 1.0f);
  EXPECT_EQ(p.editor.audio.runtime_mixer->master.gain_db, 24.0f);
  EXPECT_TRUE(p.editor.audio.runtime_mixer_changed);
}

}  // namespace
