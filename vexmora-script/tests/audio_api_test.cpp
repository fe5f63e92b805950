// Sound from scripts: the forms of `audio.play` and its options, the word and
// key refusals that use no sound id, the commands the sound, track and source
// handles queue, and the play states their readers answer from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/audio_api.hpp"
#include "vexmora_script/host.hpp"

namespace audio_api_test {

using online_eval::error_of;
using online_eval::first;
using vexmora_audio::source::EndBehavior;
using vexmora_audio::source::SpatialMode;
using vexmora_script::AudioRequest;
using vexmora_script::ScriptHost;
using vexmora_script::SoundPlacement;
using Kind = AudioRequest::Kind;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On an empty queue
// it returns a default request, so the caller's checks fail normally and nothing is indexed out of
// range.
AudioRequest only_request(ScriptHost& host) {
  auto requests = vexmora_script::take_audio_requests(host);
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? AudioRequest{} : requests[0];
}

TEST(AudioApi, PlayTakesFourFormsAndReadsItsOptions) {
  // Each row gives a call and the fields its single request must carry. An empty placement means
  // the sound has no place.
  struct Case {
    const char* call;
    SoundPlacement placement;
    SpatialMode mode;
    EndBehavior end;
    float volume;
  };
  using P = SoundPlacement::Kind;
  // The argument after the path decides the form: numbers give a point with z = 0 if left out, a
  // table with `__id` is a node to follow, and another table is the options. `loop = true` wins
  // over `endBehavior`, but `loop = false` leaves it alone. A volume that is no number falls back
  // to 1, and the string 'b' in the place slot keeps the options after it from being read.
  const Case cases[] = {
      {"audio.play('audio/ding.ogg')", {}, SpatialMode::Spatial, EndBehavior::Stop, 1.0f},
      {"audio.play('a', 1, 2)", {P::Point, 1, 2, 0, 0}, SpatialMode::Spatial, EndBehavior::Stop, 1.0f},
      {"audio.play('a', 1, 2, 3, {volume = 0.5})", {P::Point, 1, 2, 3, 0}, SpatialMode::Spatial, EndBehavior::Stop,
       0.5f},
      {"audio.play('a', 1, 2, 3)", {P::Point, 1, 2, 3, 0}, SpatialMode::Spatial, EndBehavior::Stop, 1.0f},
      {"audio.play('a', {__id = 7}, {loop = true})", {P::Follow, 0, 0, 0, 7}, SpatialMode::Spatial, EndBehavior::Loop,
       1.0f},
      {"audio.play('a', {mode = 'Flat'})", {}, SpatialMode::Flat, EndBehavior::Stop, 1.0f},
      {"audio.play('a', {mode = '2D', endBehavior = 'destroy', loop = true})", {}, SpatialMode::Flat,
       EndBehavior::Loop, 1.0f},
      {"audio.play('a', {endBehavior = 'Destroy', loop = false})", {}, SpatialMode::Spatial, EndBehavior::Destroy,
       1.0f},
      {"audio.play('a', {volume = 'loud'})", {}, SpatialMode::Spatial, EndBehavior::Stop, 1.0f},
      {"audio.play('a', 'b', {volume = 0.5})", {}, SpatialMode::Spatial, EndBehavior::Stop, 1.0f},
      // No place, its three slots left empty: the options still count.
      {"audio.play('a', nil, nil, nil, {loop = true, volume = 0.5})", {}, SpatialMode::Spatial, EndBehavior::Loop,
       0.5f},
  };
  for (const Case& c : cases) {
    // A new host for each row restarts the ids, so each call must return sound 1.
    ScriptHost host = vexmora_script::install_global_api();
    ASSERT_EQ(first(host, std::string("return ") + c.call + ".__sound"), "1") << c.call;
    const AudioRequest r = only_request(host);
    EXPECT_EQ(r.kind, Kind::Play) << c.call;
    EXPECT_EQ(r.id, 1u) << c.call;
    EXPECT_EQ(r.placement, c.placement) << c.call;
    EXPECT_EQ(r.params.mode, c.mode) << c.call;
    EXPECT_EQ(r.params.end, c.end) << c.call;
    EXPECT_EQ(r.params.volume, c.volume) << c.call;
  }
  ScriptHost host = vexmora_script::install_global_api();
  ASSERT_EQ(error_of(host, "audio.play('a', {lowpass = -50, sends = {Echo = 7, ['Verb Large'] = 0.4}, track = 'Sfx'})"),
            "(no error)");
  const AudioRequest r = only_request(host);
  // Out-of-range numbers are pulled to the nearest limit here, not refused: -50 becomes 0, and the
  // send level 7 below becomes 4.
  EXPECT_EQ(r.params.lowpass, 0.0f);
  EXPECT_EQ(r.params.track, "Sfx");
  ASSERT_EQ(r.params.sends.size(), 2u);
  // Lua leaves the order of string keys in a table open, so these checks by index need the sends
  // in a settled order, with Echo before Verb Large.
  EXPECT_EQ(r.params.sends[0].track, "Echo");
  EXPECT_EQ(r.params.sends[0].level, 4.0f);
  EXPECT_EQ(r.params.sends[1].track, "Verb Large");
}

TEST(AudioApi, RefusedOptionsQueueNothingAndUseNoId) {
  ScriptHost host = vexmora_script::install_global_api();
  struct Case {
    const char* call;
    const char* error;
  };
  // An unknown key, an unknown word or a malformed `sends` is refused. The word is quoted as the
  // script wrote it, and a send level that is no number is an error, unlike such a volume.
  const Case cases[] = {
      {"audio.play('a', {volum = 1})", "audio.play: no option called `volum` (did you mean `volume`?)"},
      {"audio.play('a', {mode = 'surround'})",
       "audio.play: `mode = \"surround\"` is not a name I know \xE2\x80\x94 it takes spatial, 3d, distance, flat, 2d"},
      {"audio.play('a', {falloff = 'Steep'})",
       "audio.play: `falloff = \"Steep\"` is not a name I know \xE2\x80\x94 it takes inverse, linear, exponential, exp"},
      {"audio.play('a', {endBehavior = 'fade'})",
       "audio.play: `endBehavior = \"fade\"` is not a name I know \xE2\x80\x94 it takes stop, destroy, loop"},
      {"audio.play('a', {sends = 3})",
       "audio.play: `sends` is a table of track = level, like { [\"Verb Large\"] = 0.4 }"},
      {"audio.play('a', {sends = {Echo = 'loud'}})", "audio.play: `sends` maps a track name to a level from 0 to 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(host, c.call), c.error) << c.call;
  EXPECT_TRUE(vexmora_script::take_audio_requests(host).empty());
  // After six refusals the first accepted sound still gets id 1, so the id is handed out only once
  // the options have been read without error.
  EXPECT_EQ(first(host, "return audio.play('a').__sound"), "1");
}

TEST(AudioApi, HandlesQueueTheirCommandsAndReadTheReportedStates) {
  ScriptHost host = vexmora_script::install_global_api();
  // `s` is a global on purpose: later chunks on this host use the same handle. The track handle is
  // needed in this chunk only and stays local.
  ASSERT_EQ(error_of(host, R"(
    s = audio.play('a')
    s:pause() s:resume() s:setVolume(10) s:setPitch(20) s:setSend('Echo', -1) s:setSend('Echo', 7)
    s:setTrack('Music') s:setPosition(1, 2, 3) s:seek(0.5) s:stop()
    audio.stopAll()
    local t = audio.track('Music') t:setVolume(-200) t:setPan(3) t:setMuted(true) t:setSoloed(false)
  )"),
            "(no error)");
  auto requests = vexmora_script::take_audio_requests(host);
  ASSERT_EQ(requests.size(), 16u);
  // Some commands share a kind. Pause and resume differ only in `flag`, and volume and pitch are
  // both `SetParam`, told apart by the name in `text`.
  const Kind kinds[] = {Kind::Play,   Kind::SetPaused, Kind::SetPaused,   Kind::SetParam,    Kind::SetParam,
                        Kind::SetSend, Kind::SetSend,  Kind::SetTrack,    Kind::SetPosition, Kind::Seek,
                        Kind::Stop,    Kind::StopAll,  Kind::TrackVolume, Kind::TrackPan,    Kind::TrackMuted,
                        Kind::TrackSoloed};
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].kind, kinds[i]) << i;
  EXPECT_TRUE(requests[1].flag);
  EXPECT_FALSE(requests[2].flag);
  // Values go unclamped but for the send level; the shell clamps the rest.
  EXPECT_EQ(requests[3].text, "volume");
  EXPECT_EQ(requests[3].value, 10.0);
  EXPECT_EQ(requests[4].text, "pitch");
  // The two send levels show both ends of the clamp: -1 becomes 0 and 7 becomes 4.
  EXPECT_EQ(requests[5].level, 0.0f);
  EXPECT_EQ(requests[6].level, 4.0f);
  EXPECT_EQ(requests[8].placement, (SoundPlacement{SoundPlacement::Kind::Point, 1, 2, 3, 0}));
  // A track command carries the track's name in `text`, where a sound command is tied to its id.
  EXPECT_EQ(requests[12].text, "Music");
  EXPECT_EQ(requests[12].value, -200.0);
  EXPECT_TRUE(requests[14].flag);

  // The readers answer from the last report; an unknown sound is silent.
  EXPECT_EQ(first(host, "return tostring(s:isPlaying()) .. ' ' .. s:position() .. ' ' .. tostring(s:isLoading())"),
            "false 0 false");
  vexmora_script::AudioStatus status;
  // Keyed by sound id, here the 1 that `s` holds. The source entry below sits in a separate map
  // keyed by node id.
  status.sounds[1] = {1.5, true, false, false};
  status.sources[4] = {0.0, true, false, true};
  // The readers see nothing of `status` until this call, so the queued commands alone, such as the
  // `stop` above, never change their answers.
  vexmora_script::set_audio_status(host, status);
  EXPECT_EQ(first(host, "return tostring(s:isPlaying()) .. ' ' .. s:position()"), "true 1.5");
  // Sounds and tracks both have a `setVolume`, and they must be different functions, since one
  // queues a sound parameter and the other a track volume.
  EXPECT_EQ(first(host, "return getmetatable(s).__index.setVolume ~= getmetatable(audio.track('x')).__index.setVolume"),
            "true");
  // The methods are counted with `pairs` because `#` does not count string keys. Adding or
  // removing a sound method means changing this 14.
  EXPECT_EQ(first(host, "local n = 0 for _ in pairs(getmetatable(s).__index) do n = n + 1 end return n"), "14");
  // Called with a dot and a plain table, the method finds no `__sound` and raises an error before
  // it can queue anything.
  EXPECT_EQ(error_of(host, "s.setVolume({}, 1)"), "error converting Lua nil to a number (__sound)");
}

// The registry's node method table as the global METHODS, and the sound
// metatable as SOUND_MT, as scripts see it (its read-only view).
void expose_registry(ScriptHost& host) {
  lua_State* L = host.state();
  // If the registry has no such table this pushes nil, and METHODS simply stays nil; the last test
  // below allows for that.
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_methods");
  lua_setglobal(L, "METHODS");
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_sound_mt");
  // Lua's `getmetatable` returns the `__metatable` field in place of the real metatable, so this
  // is the object a script can compare with.
  lua_getfield(L, -1, "__metatable");
  lua_setglobal(L, "SOUND_MT");
  // `lua_setglobal` has already popped the view; what is left to remove is the metatable itself.
  lua_pop(L, 1);
}

TEST(AudioApi, NodeSoundDrivesTheNodesSourceAndIsAbsentWithoutNodeMethods) {
  ScriptHost host = vexmora_script::install_global_api();
  expose_registry(host);
  EXPECT_EQ(first(host, "return getmetatable(audio.play('a')) == SOUND_MT"), "true");
  (void)vexmora_script::take_audio_requests(host);
  // The method is called directly with a table that has only an `__id`, so no real node is needed.
  // `src` is global for the reader check further down.
  ASSERT_EQ(error_of(host, R"(
    src = METHODS.sound({__id = 4})
    src:play() src:stop() src:pause() src:resume() src:setClip('b.ogg') src:seek(2)
  )"),
            "(no error)");
  auto requests = vexmora_script::take_audio_requests(host);
  ASSERT_EQ(requests.size(), 6u);
  // Pause and resume share a kind here too and differ in `flag`.
  const Kind kinds[] = {Kind::SourcePlay, Kind::SourceStop, Kind::SourcePause,
                        Kind::SourcePause, Kind::SourceSetClip, Kind::SourceSeek};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].kind, kinds[i]) << i;
    // The id is that of the node and not of a sound, so these requests go to whatever source node
    // 4 has.
    EXPECT_EQ(requests[i].id, 4u) << i;
  }
  EXPECT_TRUE(requests[2].flag);
  EXPECT_FALSE(requests[3].flag);
  EXPECT_EQ(requests[4].text, "b.ogg");
  vexmora_script::AudioStatus status;
  // The second field is what `isPlaying` answers and the fourth what `isLoading` answers.
  status.sources[4] = {0.0, true, false, true};
  vexmora_script::set_audio_status(host, status);
  EXPECT_EQ(first(host, "return tostring(src:isPlaying()) .. ' ' .. tostring(src:isLoading())"), "true true");

  std::vector<std::string> lines;
  vexmora_script::InstallOptions options;
  options.report = [&lines](std::string_view line) { lines.emplace_back(line); };
  // Makes the install of the node method table fail, to see how the audio functions manage without
  // it.
  options.fail_name = "vexmora_node_methods";
  ScriptHost bare = vexmora_script::install_global_api(options);
  expose_registry(bare);
  // The missing node table may be reported, but not as an audio failure: `sound` on nodes is then
  // left out quietly.
  for (const std::string& line : lines) EXPECT_EQ(line.find("audio"), std::string::npos) << line;
  // Both outcomes are accepted, no table at all or a table without `sound`.
  EXPECT_EQ(first(bare, "return METHODS == nil or METHODS.sound == nil"), "true");
  // Sounds started through `audio.play` do not depend on the node methods and still get their
  // first id.
  EXPECT_EQ(first(bare, "return audio.play('a').__sound"), "1");
}

}  // namespace audio_api_test
