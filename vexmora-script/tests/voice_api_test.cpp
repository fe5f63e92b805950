// The `voice` table: what each call queues for the voice update, what the
// queries read from the status, the local mute that shows at once, and the
// server-only forwarding rule.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/voice_api.hpp"

namespace voice_api_test {

using online_eval::eval;
namespace vs = vexmora_script;

// Shared by the expected error and console texts below; the space on each side is part of the text
// that must match.
const std::string kDash = " \xE2\x80\x94 ";

// Hands back the queued commands and leaves the queue empty in one step, so a later call sees only
// what was queued since this one.
std::vector<vs::VoiceCommand> take(vs::ScriptHost& host) { return std::exchange(*host.voice_commands->borrow_mut(), {}); }

// Runs `code`, which must succeed, and answers what it queued.
std::vector<vs::VoiceCommand> queued(vs::ScriptHost& host, const std::string& code) {
  // A non-fatal check is used because this function returns a value; even when the script fails,
  // the queue is still drained for the next call.
  auto o = eval(host, code);
  EXPECT_TRUE(o.ok) << code << ": " << o.error;
  return take(host);
}

// Runs `code`, which must raise; answers the error and checks nothing was
// queued.
std::string raised(vs::ScriptHost& host, const std::string& code) {
  // The script runs before the queue is inspected, so a call that queues something and then raises
  // is caught too. Commands left over from earlier code would also fail here, so drain them with
  // `take` or `queued` first.
  std::string e = online_eval::error_of(host, code);
  EXPECT_TRUE(take(host).empty()) << code;
  return e;
}

// Lets attach and settings commands be compared the same way. Another kind of command records a
// failure and yields empty parameters, so the test carries on instead of throwing.
vs::VoiceParams params_of(const vs::VoiceCommand& c) {
  if (auto* a = std::get_if<vs::VoiceAttach>(&c)) return a->params;
  if (auto* p = std::get_if<vs::VoiceSetParams>(&c)) return p->params;
  ADD_FAILURE() << "not an attach or a settings command";
  return {};
}

TEST(VoiceTable, SwitchesGainAndDevicesQueueTheirCommands) {
  auto host = vs::install_global_api();
  // Counts the entries of the table, so adding or removing a `voice` function means changing this
  // number.
  EXPECT_EQ(online_eval::first(host, "local n = 0 for _ in pairs(voice) do n = n + 1 end return n"), "16");
  // Both device lists are empty here, yet they are different tables: a script that edits one
  // result does not change the next.
  EXPECT_EQ(online_eval::first(host, "local a, b = voice.devices(), voice.devices() "
                                     "return #a .. ' ' .. tostring(a ~= b) .. ' ' .. tostring(voice.device())"),
            "0 true nil");
  // Switches follow Lua truth: 0 and 'x' turn them on, while a missing argument or nil turns them
  // off. A missing device name is queued as an empty optional, not as an empty string.
  EXPECT_EQ(queued(host, "voice.setTransmit() voice.setTransmit(0) voice.sidetone(nil) voice.setAutoGain('x') "
                         "voice.setDevice() voice.setDevice('Mic 2')"),
            (std::vector<vs::VoiceCommand>{vs::VoiceSetTransmit{false}, vs::VoiceSetTransmit{true},
                                           vs::VoiceSidetone{false}, vs::VoiceSetAutoGain{true},
                                           vs::VoiceSetDevice{std::nullopt}, vs::VoiceSetDevice{"Mic 2"}}));
  // The gain is clamped to -40..40 before it is queued, so 100 becomes 40. A numeric string such
  // as '6' is converted.
  EXPECT_EQ(queued(host, "voice.setInputGain(100) voice.setInputGain(-100) voice.setInputGain('6')"),
            (std::vector<vs::VoiceCommand>{vs::VoiceSetInputGain{40}, vs::VoiceSetInputGain{-40},
                                           vs::VoiceSetInputGain{6}}));
  // Infinity and NaN are refused instead of clamped, unlike the finite 100 above.
  for (const char* call : {"voice.setInputGain(1/0)", "voice.setInputGain(0/0)"})
    EXPECT_EQ(raised(host, call), "voice.setInputGain: the gain is a number of dB") << call;
  EXPECT_NE(raised(host, "voice.setInputGain()").find("invalid argument #1"), std::string::npos);
  // The queries read what the voice update last published.
  *host.voice_status->borrow_mut() = vs::VoiceStatus{{"Mic"}, {3}, {}, {3, 4}, "Mic", 0.5f, true};
  // Peer 4 appears in the record's fourth list but not in its second, so `speaking(4)` is false
  // while `speaking(3)` is true.
  EXPECT_EQ(online_eval::first(host, "return table.concat(voice.devices(), ',') .. ' ' .. voice.device() .. ' ' .. "
                                     "voice.level() .. ' ' .. tostring(voice.transmitting()) .. ' ' .. "
                                     "tostring(voice.speaking(3)) .. ' ' .. tostring(voice.speaking(4))"),
            "Mic Mic 0.5 true true false");
}

TEST(VoiceTable, AMuteShowsAtOnceAndIsListedOnce) {
  auto host = vs::install_global_api();
  // No voice update runs in this test, so `muted` can only answer true because `mute` itself edits
  // the status record.
  EXPECT_EQ(online_eval::first(host, "voice.mute(7) voice.mute(7) return voice.muted(7)"), "true");
  EXPECT_EQ(host.voice_status->borrow()->muted, std::vector<std::uint64_t>{7});
  EXPECT_EQ(online_eval::first(host, "voice.mute(7, false) return voice.muted(7)"), "false");
  // An explicit nil counts as an omitted flag and mutes, whereas `voice.sidetone(nil)` switches
  // off.
  EXPECT_EQ(online_eval::first(host, "voice.mute(7, nil) return voice.muted(7)"), "true");
  // Repeats are dropped from the muted list but not from the queue: four calls leave four
  // commands, in call order.
  EXPECT_EQ(take(host), (std::vector<vs::VoiceCommand>{vs::VoiceMute{7, true}, vs::VoiceMute{7, true},
                                                       vs::VoiceMute{7, false}, vs::VoiceMute{7, true}}));
  EXPECT_NE(raised(host, "voice.mute(-1)").find("invalid argument #1"), std::string::npos);
}

TEST(VoiceTable, AttachChecksItsOptionsAndKeepsTheWordsAsWritten) {
  auto host = vs::install_global_api();
  // Mixes valid options with a non-numeric volume and with send levels outside the accepted range,
  // to show which are kept, dropped or clamped.
  auto c = queued(host, "voice.attach(3, {__id = 5}, {mode = '3D', falloff = 'EXP', volume = 'loud', "
                        "minDistance = 1, track = 'Radio', sends = {Verb = 7, Dry = -1}, lowpass = 800})");
  ASSERT_EQ(c.size(), 1u);
  const auto& a = std::get<vs::VoiceAttach>(c[0]);
  EXPECT_EQ(a.peer, 3u);
  EXPECT_EQ(a.node, 5u);
  // `volume` stays unset because 'loud' is not a number, and that raises nothing. Send levels are
  // clamped to 0..4, so 7 becomes 4 and -1 becomes 0. '3D' and 'EXP' pass the name check whatever
  // their case and are stored as typed.
  vs::VoiceParams want;
  want.mode = "3D";
  want.falloff = "EXP";
  want.min_distance = 1.0f;
  want.track = "Radio";
  want.sends = {{"Dry", 0.0f}, {"Verb", 4.0f}};
  want.lowpass = 800.0f;
  EXPECT_EQ(a.params, want);
  // No options: every field absent. A node without a usable id: nothing.
  c = queued(host, "voice.attach(3, {__id = 5}) voice.attach(3, {}) voice.attach(3, {__id = -1}, {mode = 'flat'})");
  // Only the first of the three calls queues a command; a table with no id and one with id -1 are
  // skipped without an error.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(params_of(c[0]), vs::VoiceParams{});
  const std::pair<std::string, std::string> errors[] = {
      {"voice.attach(3, {__id = 5}, {mode = 'surround'})",
       "voice.attach: `mode = \"surround\"` is not a name I know" + kDash + "it takes spatial, 3d, distance, flat, 2d"},
      {"voice.attach(3, {__id = 5}, {falloff = 'log'})",
       "voice.attach: `falloff = \"log\"` is not a name I know" + kDash + "it takes inverse, linear, exponential, exp"},
      {"voice.attach(3, {__id = 5}, {colour = 1})",
       "voice.attach: no option called `colour` (it reads: mode, falloff, minDistance, maxDistance, volume, track, "
       "sends, lowpass)"},
      {"voice.attach(3, {__id = 5}, {sends = 2})",
       "voice.attach: `sends` is a table of track = level, like { [\"Verb Large\"] = 0.4 }"},
  };
  for (const auto& [call, want_error] : errors) EXPECT_EQ(raised(host, call), want_error) << call;
  // A wrong argument type raises, in contrast to the node tables without a usable id above, which
  // are silently skipped.
  for (const char* call : {"voice.attach(3)", "voice.attach(3, 5)", "voice.attach(3, {}, 5)", "voice.detach('x')"})
    EXPECT_NE(raised(host, call).find("invalid argument #"), std::string::npos) << call;
}

TEST(VoiceTable, OnlyTheServerDecidesWhoHearsWhom) {
  auto host = vs::install_global_api();
  // The server check comes before the argument check: 'x' would raise on a server, but here it
  // gets the same warning as a valid list.
  EXPECT_TRUE(queued(host, "voice.setForward(3, {4}) voice.setForward(3, 'x')").empty());
  const auto lines = vs::drain_console(host);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].text, "voice.setForward: only the server decides who hears whom" + kDash +
                               "ignored. A client turning a stream down is a volume slider, not a rule");

  *host.voice_server->borrow_mut() = true;
  // Reading the list skips `true` and stops at the first nil, so {1, true, 3, nil, 4} gives 1 and
  // 3. An empty list stays distinct from a missing one, which is queued as an empty optional.
  EXPECT_EQ(queued(host, "voice.setForward(2, {1, true, 3, nil, 4}) voice.setForward(2, {}) voice.setForward(2)"),
            (std::vector<vs::VoiceCommand>{vs::VoiceSetForward{std::vector<std::uint64_t>{1, 3}, 2},
                                           vs::VoiceSetForward{std::vector<std::uint64_t>{}, 2},
                                           vs::VoiceSetForward{std::nullopt, 2}}));
  for (const auto& [value, type] : {std::pair{"'x'", "string"}, {"5", "number"}, {"true", "boolean"}})
    EXPECT_EQ(raised(host, std::string("voice.setForward(3, ") + value + ")"),
              std::string("voice.setForward(peer, peers): peers must be a list of peer ids or nil for everyone, got ") +
                  type);
  EXPECT_TRUE(vs::drain_console(host).empty());
}

TEST(VoiceTable, ASourceHandleQueuesOneSettingPerCall) {
  auto host = vs::install_global_api();
  // The handle is a plain table without a metatable, so `peer` and `live` are values filled in
  // when `voice.source` is called. Two calls give two separate tables.
  EXPECT_EQ(online_eval::first(host, R"(
    local s, t = voice.source(4), voice.source(4)
    local n = 0
    for k, v in pairs(s) do if type(v) == "function" then n = n + 1 end end
    return s.peer .. " " .. tostring(s.live) .. " " .. n .. " " .. tostring(s ~= t) .. " " .. tostring(getmetatable(s)))"),
            "4 false 9 true nil");
  host.voice_status->borrow_mut()->live = {4};
  EXPECT_EQ(online_eval::first(host, "return voice.source(4).live"), "true");

  // Overwriting `s.peer` does not redirect the handle: the methods keep the peer given to
  // `voice.source`, so the commands below still carry 4.
  auto c = queued(host, R"(
    local s = voice.source(4)
    s.peer = 9
    s:setLowpass(nil) s:setLowpass(800) s:setSend("Verb", 7) s:setSend("Verb", -1) s:setVolume("loud")
    s:setVolume(0.25) s:setMode("Flat") s:setFalloff("EXP") s:setTrack(5) s:setTrack("Radio")
    s:setMinDistance(2) s:setMaxDistance(30) s:setPosition({}) s:setPosition({__id = 9}))");
  // Fourteen calls give thirteen commands, because `setPosition({})` has no node id and queues
  // nothing.
  ASSERT_EQ(c.size(), 13u);
  // Stops before the last command, which is an attach; `std::get` would throw on it.
  for (std::size_t i = 0; i + 1 < c.size(); ++i) EXPECT_EQ(std::get<vs::VoiceSetParams>(c[i]).peer, 4u) << i;
  // Entries 4 and 8 stay empty on purpose: `setVolume("loud")` and `setTrack(5)` still queue a
  // command, but with no field set. A nil lowpass is different, as it is sent as 0.
  std::vector<vs::VoiceParams> want(12);
  want[0].lowpass = 0.0f;
  want[1].lowpass = 800.0f;
  want[2].sends = {{"Verb", 4.0f}};
  want[3].sends = {{"Verb", 0.0f}};
  want[5].volume = 0.25f;
  want[6].mode = "Flat";
  want[7].falloff = "EXP";
  want[9].track = "Radio";
  want[10].min_distance = 2.0f;
  want[11].max_distance = 30.0f;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(params_of(c[i]), want[i]) << i;
  // Moving a source to a node is queued as an attach with empty parameters, not as a settings
  // command.
  EXPECT_EQ(c[12], vs::VoiceCommand(vs::VoiceAttach{{}, 4, 9}));

  EXPECT_EQ(raised(host, "voice.source(4):setMode('surround')"),
            "source:setMode: `mode = \"surround\"` is not a name I know" + kDash +
                "it takes spatial, 3d, distance, flat, 2d");
  EXPECT_EQ(raised(host, "voice.source(4):setFalloff('log')"),
            "source:setFalloff: `falloff = \"log\"` is not a name I know" + kDash +
                "it takes inverse, linear, exponential, exp");
  // With a dot instead of a colon, 1 lands in the place of the handle. The second call lacks the
  // send level.
  for (const char* call : {"voice.source(4).setVolume(1)", "voice.source(4):setSend('Verb')"})
    EXPECT_NE(raised(host, call).find("invalid argument #"), std::string::npos) << call;
}

TEST(VoiceTable, AFailedInstallationLeavesVoiceUnsetAndNetInstalled) {
  std::vector<std::string> reports;
  vs::InstallOptions options;
  options.report = [&](std::string_view line) { reports.emplace_back(line); };
  // Makes the installation fail at one function inside the table; the checks below show that the
  // whole `voice` table is then left out, not just that entry.
  options.fail_name = "voice.level";
  auto host = vs::install_global_api(options);
  ASSERT_EQ(reports.size(), 1u);
  // `rfind` with position 0 tests for a prefix, so the cause that follows it is not pinned.
  EXPECT_EQ(reports[0].rfind("[lua] failed to install the voice API: ", 0), 0u) << reports[0];
  EXPECT_EQ(online_eval::first(host, "return type(voice) .. ' ' .. type(net) .. ' ' .. type(steam)"), "nil table table");
}

}  // namespace voice_api_test
