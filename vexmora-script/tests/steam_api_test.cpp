// The `steam` table with Steam absent: what each member answers, the checks
// that run before any answer, and the delivery pass that answers the
// asynchronous calls (also fed by a fake backend).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/steam_api.hpp"

namespace steam_api_test {

using online_eval::eval;
namespace vs = vexmora_script;

const std::string kAbsent = "Steam isn't available in this session";
const std::string kDash = " \xE2\x80\x94 ";

// Every value a chunk returns, "|"-joined, nil as "nil"; or "error: ...".
std::string answers(vs::ScriptHost& host, const std::string& code) {
  // An error comes back as text, so a call that raises unexpectedly fails the comparison with its
  // message in view and can't pass for an answer.
  auto o = eval(host, code);
  if (!o.ok) return "error: " + o.error;
  std::string out;
  for (std::size_t i = 0; i < o.values.size(); ++i) {
    if (i) out += "|";
    out += o.values[i].value_or("nil");
  }
  return out;
}

// Returns every console line with its level in front, not errors alone, so an empty result means
// that nothing at all was logged. Draining empties the console; a second call sees only later
// lines.
std::vector<std::string> drained_errors(vs::ScriptHost& host) {
  std::vector<std::string> out;
  for (auto& line : vs::drain_console(host)) out.push_back(std::to_string(line.level) + " " + line.text);
  return out;
}

TEST(SteamTable, HoldsEveryMemberAndTheReadersAnswerAsAnAbsentSteam) {
  auto host = vs::install_global_api();
  // Counts functions only. The number has to change along with the table whenever a member is
  // added or removed.
  EXPECT_EQ(answers(host, "local n = 0 for k, v in pairs(steam) do if type(v) == 'function' then n = n + 1 end end "
                          "return n"),
            "72");
  EXPECT_EQ(answers(host, "return steam.available(), steam.personaName(), steam.statsReady()"), "false|nil|false");
  // select('#', ...) tells a returned nil from no value at all. isSteamDeck gives one value, nil,
  // so a script can tell an unknown answer from a plain false.
  EXPECT_EQ(answers(host, "return select('#', steam.isSteamDeck()), steam.isSteamDeck(), steam.cloudFiles(), "
                          "steam.friends(), steam.overlayEnabled(), steam.localUserId(), steam.buildId()"),
            "1|nil|nil|nil|nil|nil|nil");
  // These calls give no value back, not even nil, and leaveLobby does so for a malformed id as
  // well as for a good one.
  EXPECT_EQ(answers(host, "return select('#', steam.flushStats()), select('#', steam.clearRichPresence()), "
                          "select('#', steam.leaveLobby('-5')), select('#', steam.leaveLobby('5'))"),
            "0|0|0|0");
  // Readers don't explain a bad id the way actions do: 'abc' and 'x' simply read as nil.
  EXPECT_EQ(answers(host, "return steam.friendRichPresence('abc', 'k'), steam.lobbyData('x'), "
                          "steam.lobbyMemberData('1', 'y', 'k'), steam.achievementUnlocked('A')"),
            "nil|nil|nil|nil");
}

TEST(SteamTable, ActionsRefuseBadInputThenAnswerNotAvailable) {
  auto host = vs::install_global_api();
  const std::string lobby = "isn't a lobby id" + kDash + "pass the `id` from a lobby table, as a string";
  const std::string friend_id = "isn't a friend id" + kDash + "pass the `id` from steam.friends(), as a string";
  const std::string url = "isn't a full URL" + kDash + "it must start with http:// or https://";
  const std::pair<std::string, std::string> cases[] = {
      {"steam.unlockAchievement('A')", "false|" + kAbsent},
      {"steam.unlockAchievement(12)", "false|" + kAbsent},
      {"steam.cloudRead('f')", "nil|" + kAbsent},
      {"steam.cloudWrite('f', '\\0\\1\\255')", "false|" + kAbsent},
      {"steam.setStatInt('s', 1.5)", "false|" + kAbsent},
      {"steam.resetAllStats('no')", "false|" + kAbsent},
      {"steam.screenshot()", "false|" + kAbsent},
      {"steam.setLobbyData('-5', 'k', 'v')", "false|steam.setLobbyData: \"-5\" " + lobby},
      {"steam.setLobbyJoinable('1x', true)", "false|steam.setLobbyJoinable: \"1x\" " + lobby},
      {"steam.openInviteDialog('')", "false|steam.openInviteDialog: \"\" " + lobby},
      {"steam.setLobbyData('+7', 'k')", "false|" + kAbsent},
      {"steam.openOverlay('Friends')",
       "false|steam.openOverlay: \"Friends\" isn't a page" + kDash +
           "one of \"friends\", \"community\", \"players\", \"settings\", \"officialgamegroup\", \"stats\", "
           "\"achievements\""},
      {"steam.openOverlay('friends')", "false|" + kAbsent},
      {"steam.openOverlayUser('talk', 'x')",
       "false|steam.openOverlayUser: \"talk\" isn't a dialog" + kDash +
           "one of \"steamid\", \"chat\", \"jointrade\", \"stats\", \"achievements\", \"friendadd\", "
           "\"friendremove\", \"friendrequestaccept\", \"friendrequestignore\""},
      {"steam.openOverlayUser('chat', 'x')",
       "false|steam.openOverlayUser: \"x\" isn't a user id" + kDash + "pass one as a string, e.g. from steam.friends()"},
      {"steam.openOverlayUrl('HTTP://x')", "false|steam.openOverlayUrl: \"HTTP://x\" " + url},
      {"steam.openOverlayUrl('ftp://x')", "false|steam.openOverlayUrl: \"ftp://x\" " + url},
      {"steam.openOverlayUrl('http://a\\0b')", "false|steam.openOverlayUrl: \"http://a\\0b\" " + url},
      {"steam.openOverlayUrl('http://')", "false|" + kAbsent},
      {"steam.openOverlayStore(1.5)", "false|" + kAbsent},
      {"steam.timelineMode('menus')", "false|" + kAbsent},
      {"steam.timelineState()", "false|" + kAbsent},
      {"steam.timelineEvent({title = 't'})", "false|" + kAbsent},
      {"steam.inviteFriend('abc', '')", "false|steam.inviteFriend: \"abc\" " + friend_id},
      {"steam.inviteFriend('+', '')", "false|steam.inviteFriend: \"+\" " + friend_id},
      {"steam.inviteFriend('-5', '')", "false|steam.inviteFriend: \"-5\" " + friend_id},
      {"steam.inviteFriend('18446744073709551616', '')",
       "false|steam.inviteFriend: \"18446744073709551616\" " + friend_id},
      {"steam.inviteFriend('18446744073709551615', '')", "false|" + kAbsent},
      {"steam.inviteFriend('+12345', '')", "false|" + kAbsent},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(answers(host, "return " + call), want) << call;
}

TEST(SteamTable, MisuseRaisesNamingTheCallAndQueuesNothing) {
  auto host = vs::install_global_api();
  // The smallest valid callback, as source text. Calls that include it can fail only because of
  // their other arguments.
  const std::string cb = "function() end";
  // These mistakes raise, where the actions above return false and a message. The order of the
  // checks shows in several cases: a missing callback is reported before a bad `sort`, a NUL in
  // `title` before one in `description`, and an unknown option before the handle 'bad', which
  // would otherwise be answered through the callback.
  const std::pair<std::string, std::string> cases[] = {
      {"steam.timelineMode('boss')", "steam.timelineMode: `mode = \"boss\"` is not a name I know" + kDash +
                                         "it takes playing, staging, menus, loading"},
      {"steam.timelineMode('Playing')", "steam.timelineMode: `mode = \"Playing\"` is not a name I know" + kDash +
                                            "it takes playing, staging, menus, loading"},
      {"steam.timelineState('a\\0b')", "steam.timelineState: `text` contains a NUL character"},
      {"steam.timelineEvent({})", "steam.timelineEvent: `title` is required"},
      {"steam.timelineEvent({title = 'a\\0', description = 'b\\0'})",
       "steam.timelineEvent: `title` contains a NUL character"},
      {"steam.timelineEvent({title = 't', clip = 'big'})",
       "steam.timelineEvent: `clip = \"big\"` is not a name I know" + kDash + "it takes none, standard, featured"},
      {"steam.timelineEvent({title = 't', priority = 1001})",
       "steam.timelineEvent: `priority = 1001` is outside 0 \xE2\x80\x93 1000"},
      {"steam.timelineEvent({title = 't', colour = 1})",
       "steam.timelineEvent: no option called `colour` (it reads: title, description, icon, priority, ago, "
       "duration, clip)"},
      {"steam.createLobby({})",
       "steam.createLobby: an options table must be followed by the callback function, got nil"},
      {"steam.createLobby(5)",
       "steam.createLobby: expected a callback function (or an options table then the callback), got number"},
      {"steam.createLobby(" + cb + ", 1)",
       "steam.createLobby: expected a callback function (or an options table then the callback), got function"},
      {"steam.createLobby({kind = 'Public'}, " + cb + ")",
       "steam.createLobby: `kind = \"Public\"` is not a name I know" + kDash +
           "it takes public, private, friendsOnly, invisible"},
      {"steam.createLobby({maxMembers = 2.5}, " + cb + ")",
       "steam.createLobby: `maxMembers = 2.5` is not a whole number"},
      {"steam.findOrCreateLeaderboard('b', {display = 2}, " + cb + ")",
       "steam.findOrCreateLeaderboard: `display` takes one of numeric, seconds, milliseconds as a string, got "
       "integer"},
      {"steam.findOrCreateLeaderboard('b', {sort = 'Ascending'})",
       "steam.findOrCreateLeaderboard: an options table must be followed by the callback function, got nil"},
      {"steam.uploadScore('bad', 1, {mehtod = 'x'}, " + cb + ")",
       "steam.uploadScore: no option called `mehtod` (it reads: method, details)"},
      {"steam.uploadScore('42', 1, {method = 'keepbest'}, " + cb + ")",
       "steam.uploadScore: `method = \"keepbest\"` is not a name I know" + kDash + "it takes keepBest, forceUpdate"},
      {"steam.uploadScore('42', 1, {details = 'x'}, " + cb + ")",
       "steam.uploadScore: `details` takes a list of whole numbers, got string"},
      {"steam.uploadScore('42', 1, {details = 5}, " + cb + ")",
       "steam.uploadScore: `details` takes a list of whole numbers, got integer"},
      {"steam.uploadScore('42', 1, {details = 5.5}, " + cb + ")",
       "steam.uploadScore: `details` takes a list of whole numbers, got number"},
      {"steam.uploadScore('42', 1, {details = {1, true}}, " + cb + ")",
       "steam.uploadScore: `details` takes a list of whole numbers" + kDash +
           "error converting Lua boolean to a 32-bit whole number (element 2)"},
      {"steam.downloadScores('42', {count = 0}, " + cb + ")",
       "steam.downloadScores: `count = 0` is outside 1 \xE2\x80\x93 10000" + kDash +
           "page through a long board with `start` instead of asking for it all at once"},
      {"steam.downloadScores('42', {count = 10001}, " + cb + ")",
       "steam.downloadScores: `count = 10001` is outside 1 \xE2\x80\x93 10000" + kDash +
           "page through a long board with `start` instead of asking for it all at once"},
      {"steam.downloadScores('42', {start = 2.5}, " + cb + ")",
       "steam.downloadScores: `start = 2.5` is not a whole number"},
      {"steam.downloadScores('42', {start = 3000000000}, " + cb + ")",
       "steam.downloadScores: `start = 3000000000` is outside the range a leaderboard rank can be (-2147483648 to "
       "2147483647)"},
      {"steam.downloadScores('42', {start = '5'}, " + cb + ")",
       "steam.downloadScores: `start` takes a whole number, got string"},
      {"steam.findLobbies({openSlots = 300}, " + cb + ")",
       "steam.findLobbies: `openSlots = 300` is outside 0 \xE2\x80\x93 255"},
      {"steam.findLobbies({match = {level = 1.5}}, " + cb + ")",
       "steam.findLobbies: `match.level` takes a string or a whole number, got number"},
      {"steam.findLobbies({compare = {level = {'=>', 5}}}, " + cb + ")",
       "steam.findLobbies: `level = \"=>\"` is not a name I know" + kDash + "it takes ==, ~=, >, >=, <, <="},
      {"steam.findLobbies({compare = {level = {'>=', 3000000000}}}, " + cb + ")",
       "steam.findLobbies: the number for `level` is outside what a lobby filter holds (-2147483648 to "
       "2147483647)"},
      {"steam.findLobbies({distance = 'near'}, " + cb + ")",
       "steam.findLobbies: `distance = \"near\"` is not a name I know" + kDash +
           "it takes close, default, far, worldwide"},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(online_eval::error_of(host, call), want) << call;
  // The engine's own argument errors: wrong types, missing arguments, hooks
  // that are not functions.
  for (const char* call : {"steam.unlockAchievement({})", "steam.timelineMode()", "steam.inviteFriend('1')",
                           "steam.setStatInt('s', 2147483648)", "steam.openOverlayStore(-1)",
                           "steam.openOverlayStore(4294967296)", "steam.onOverlayChanged(nil)",
                           "steam.findLeaderboard('b', {})", "steam.joinLobby('1')"})
    EXPECT_NE(online_eval::error_of(host, call).find("invalid argument #"), std::string::npos) << call;
  // Every asynchronous call above raised, and none may count as in flight: a call that was queued
  // before its options were checked would later run a callback for a call the script saw fail.
  EXPECT_EQ(answers(host, "return steam.leaderboardsInFlight(), steam.lobbiesInFlight()"), "0|0");
  // Accepted edges: both ends of a rank, a count of 10000, a lobby whose
  // limit is below 1.
  EXPECT_EQ(answers(host, "steam.downloadScores('42', {start = -2147483648, count = 10000}, " + cb +
                              ") steam.downloadScores('42', {start = 2147483647}, " + cb +
                              ") steam.createLobby({maxMembers = -3}, " + cb +
                              ") return steam.leaderboardsInFlight(), steam.lobbiesInFlight()"),
            "2|1");
}

TEST(SteamTable, AnIdIsAPlusAndDigitsThatFitSixtyFourBits) {
  EXPECT_EQ(vs::parse_unsigned_id("+42"), 42u);
  // The largest 64-bit value still fits. One more, in the list below, must be refused: wrapped
  // around it would become 0, a different id. Spaces, a minus, a doubled plus and trailing letters
  // are refused too, not skipped.
  EXPECT_EQ(vs::parse_unsigned_id("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-", "-1", "++1", " 1", "1 ", "12x", "18446744073709551616", "99999999999999999999"})
    EXPECT_FALSE(vs::parse_unsigned_id(bad).has_value()) << bad;
}

TEST(SteamTable, AFailedInstallationLeavesSteamUnsetAndTheRestInstalled) {
  std::vector<std::string> reports;
  vs::InstallOptions options;
  // The line arrives as a view, so it is copied into a string that stays valid after the call
  // returns.
  options.report = [&](std::string_view line) { reports.emplace_back(line); };
  // Makes the setting of this one member fail. The table is then dropped as a whole, so a script
  // finds `steam` nil and not a table with gaps, while `voice` and `net`, which are separate
  // tables, are still there.
  options.fail_name = "steam.flushStats";
  auto host = vs::install_global_api(options);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "[lua] failed to install the steam API: steam.flushStats could not be set");
  EXPECT_EQ(answers(host, "return type(steam), type(voice), type(net)"), "nil|table|table");
}

// A backend with some facets: the members hand on what they answer.
struct FacetSteam final : vs::SteamBackend, vs::UserFacet, vs::StatsFacet, vs::CloudFacet, vs::TimelineFacet {
  bool available() override { return true; }
  void run_callbacks() override {}
  // The object is its own facet for the four groups it implements. The pointers must stay usable
  // as long as the backend does, and here they are the same object.
  vs::StatsFacet* stats_facet() override { return this; }
  vs::CloudFacet* cloud_facet() override { return this; }
  vs::UserFacet* user_facet() override { return this; }
  vs::TimelineFacet* timeline_facet() override { return this; }
  // A null facet means that this group can't answer although available() is true:
  // steam.openOverlay then says kAbsent and steam.overlayEnabled gives nil.
  vs::OverlayFacet* overlay_facet() override { return nullptr; }
  vs::FriendsFacet* friends_facet() override { return nullptr; }
  vs::LeaderboardFacet* leaderboard_facet() override { return nullptr; }
  vs::LobbyFacet* lobby_facet() override { return nullptr; }

  // Too large for a double to hold exactly: at this size doubles lie 16 apart, and this value
  // isn't a multiple of 16. An id that passed through a Lua float would come out with other last
  // digits.
  std::optional<std::uint64_t> local_user_id() override { return 76561197960287930ull; }
  std::optional<std::string> persona_name() override { return "Ann"; }
  std::optional<std::int64_t> build_id() override { return 42; }
  bool is_steam_deck() override { return true; }
  bool ready() override { return true; }
  vs::SteamAction unlock_achievement(const std::string& name) override {
    // An empty SteamAction means success and a text is the reason for failure; Lua sees them as
    // "true|nil" and "false|reason". One branch has to be spelled as SteamAction because a string
    // literal and std::nullopt have no common type.
    return name == "X" ? vs::SteamAction("no such achievement") : std::nullopt;
  }
  std::vector<vs::CloudFile> files() override { return {{"a", 3}}; }
  vexmora_core::Result<std::string> read(const std::string& name) override {
    if (name == "f") return vexmora_core::fail("missing");
    // The length is given because the literal contains a NUL: built without it, the string would
    // end after "by". The test reads the length as 6, which shows that the bytes behind the NUL
    // reach Lua.
    return std::string("by\0tes", 6);
  }
  // The facet exists but the feature doesn't, a third state besides present and absent, and
  // steam.timelineMode has a message of its own for it.
  bool has_timeline() override { return false; }
};

TEST(SteamTable, WithAFacetTheMembersAnswerWhatItGives) {
  auto host = vs::install_global_api();
  *host.steam_backend->borrow_mut() = std::make_shared<FacetSteam>();
  // FacetSteam defines nothing for isCybercafe or screenshot, so their answers don't come from its
  // own code. A failed cloudRead gives nil and the message; a successful one gives the data, and
  // its second value reads as nil.
  const std::pair<std::string, std::string> cases[] = {
      {"steam.available(), steam.localUserId(), steam.personaName(), steam.buildId()",
       "true|76561197960287930|Ann|42"},
      {"steam.isSteamDeck(), steam.isCybercafe(), steam.statsReady(), steam.overlayEnabled()",
       "true|false|true|nil"},
      {"steam.unlockAchievement('X')", "false|no such achievement"},
      {"steam.unlockAchievement('Y')", "true|nil"},
      {"steam.cloudRead('f')", "nil|missing"},
      {"#steam.cloudRead('g'), select(2, steam.cloudRead('g'))", "6|nil"},
      {"steam.cloudFiles()[1].name .. steam.cloudFiles()[1].size", "a3"},
      {"steam.timelineMode('menus')",
       "false|this Steam client has no game-recording timeline" + kDash + "it predates the feature"},
      {"steam.screenshot()", "true|nil"},
      {"steam.openOverlay('friends')", "false|" + kAbsent},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(answers(host, "return " + call), want) << call;
}

// ---- the delivery pass with Steam absent ----

TEST(SteamPump, AbsentAnswersArriveAtTheNextPassInCallOrder) {
  auto host = vs::install_global_api();
  // `inside` is taken at the end of the chunk and must be 0: even calls whose answer is already
  // known, like the one with the malformed lobby id, don't run their callback before returning.
  ASSERT_TRUE(eval(host, R"(
    got = {}
    local function note(tag) return function(r, e) got[#got + 1] = tag .. ":" .. tostring(r) .. ":" .. tostring(e) end end
    steam.joinLobby("lobby-1", note("join"))
    steam.findLeaderboard("laps", function(r, e)
      note("first")(r, e)
      steam.findLeaderboard("later", note("third"))
      error("boom")
    end)
    steam.uploadScore("12x", 100, note("second"))
    inside = #got
  )").ok);
  // joinLobby counts as a lobby call, the other two as leaderboard calls. "later" isn't counted
  // because the callback that asks for it hasn't run.
  EXPECT_EQ(answers(host, "return inside, steam.leaderboardsInFlight(), steam.lobbiesInFlight()"), "0|2|1");
  vs::pump_steam_callbacks(host);
  const std::string board = "steam.uploadScore: \"12x\" isn't a leaderboard handle" + kDash +
                            "pass the `id` from a steam.findLeaderboard callback's board table, as a string";
  const std::string lobby = "steam.joinLobby: \"lobby-1\" isn't a lobby id" + kDash +
                            "pass the `id` from a lobby table, as a string";
  // The pass answers leaderboard calls before lobby calls, so "join" comes last although it was
  // called first; call order holds within each group. The malformed handle and lobby id are
  // reported here, through the callback. The raise in the first callback doesn't keep the others
  // from running.
  EXPECT_EQ(answers(host, "return table.concat(got, ';')"),
            "first:nil:" + kAbsent + ";second:nil:" + board + ";join:nil:" + lobby);
  const auto errors = drained_errors(host);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].substr(0, 30), "2 steam leaderboard callback: ");
  EXPECT_NE(errors[0].find("boom"), std::string::npos);
  // The call made inside the first callback is still waiting. A pass answers what was pending when
  // it began; if it also took up what its callbacks ask for, a callback that always calls again
  // would keep it from ending.
  EXPECT_EQ(answers(host, "return steam.leaderboardsInFlight()"), "1");
  vs::pump_steam_callbacks(host);
  EXPECT_EQ(answers(host, "return got[4], steam.leaderboardsInFlight(), steam.lobbiesInFlight()"),
            "third:nil:" + kAbsent + "|0|0");
}

// ---- the delivery pass fed by a fake backend ----

struct FakeSteam final : vs::SteamBackend, vs::LeaderboardFacet, vs::LobbyFacet, vs::FriendsFacet, vs::OverlayFacet {
  // Handles count up from 100 in the order of the calls, so a test can write the matching results
  // in advance: the first call gets 100, the second 101.
  std::uint64_t next = 100;
  // The four lists are the fake's outbox. A test fills them, and the next pass collects them
  // through the take_ methods below.
  std::vector<vs::LeaderboardResult> boards;
  std::vector<vs::LobbyEvent> events;
  std::vector<vs::JoinRequest> joins;
  std::vector<bool> overlay;

  bool available() override { return true; }
  void run_callbacks() override {}
  vs::StatsFacet* stats_facet() override { return nullptr; }
  vs::CloudFacet* cloud_facet() override { return nullptr; }
  vs::UserFacet* user_facet() override { return nullptr; }
  vs::TimelineFacet* timeline_facet() override { return nullptr; }
  vs::OverlayFacet* overlay_facet() override { return this; }
  vs::FriendsFacet* friends_facet() override { return this; }
  vs::LeaderboardFacet* leaderboard_facet() override { return this; }
  vs::LobbyFacet* lobby_facet() override { return this; }

  std::uint64_t find_leaderboard(const std::string&) override { return next++; }
  std::uint64_t find_or_create_leaderboard(const std::string&, vs::LeaderboardSort, vs::LeaderboardDisplay) override {
    return next++;
  }
  // Two uploads get one handle on purpose, so that the second meets a call already pending under
  // the same key.
  std::uint64_t upload_score(std::uint64_t, vs::ScoreUploadMethod, std::int32_t,
                             const std::vector<std::int32_t>&) override {
    return 7;  // the same handle every time
  }
  std::uint64_t download_scores(std::uint64_t, vs::ScoreScope, std::int32_t, std::int32_t) override { return next++; }
  // std::exchange hands the list over and leaves an empty one in a single step, so a later pass
  // doesn't deliver the same results again. The other take_ methods do the same.
  std::vector<vs::LeaderboardResult> take_leaderboard_results() override { return std::exchange(boards, {}); }
  std::uint64_t create_lobby(vs::LobbyKind, std::uint32_t) override { return next++; }
  std::uint64_t join_lobby(std::uint64_t) override { return next++; }
  std::uint64_t request_lobby_list(const vs::LobbyFilter&) override { return next++; }
  std::vector<vs::LobbyEvent> take_lobby_events() override { return std::exchange(events, {}); }
  std::vector<vs::JoinRequest> take_join_requests() override { return std::exchange(joins, {}); }
  std::vector<bool> take_overlay_changes() override { return std::exchange(overlay, {}); }
};

// Host and test share one FakeSteam through the shared pointer, so what a test puts into `steam`
// is what the host's next pass collects. The members are initialised before the constructor body
// installs the fake.
struct FakeHost {
  vs::ScriptHost host = vs::install_global_api();
  std::shared_ptr<FakeSteam> steam = std::make_shared<FakeSteam>();
  FakeHost() {
    *host.steam_backend->borrow_mut() = steam;
    // The callbacks append to this global. Without it their first write would raise and show up as
    // a callback error, not as a missing line.
    EXPECT_TRUE(eval(host, "got = {}").ok);
  }
  // Reads without clearing, so a second look within the same test still contains the earlier
  // lines; later checks index into `got` instead.
  std::string got() { return answers(host, "return table.concat(got, ';')"); }
};

TEST(SteamPump, ResultsAnswerOnlyTheCallsStillPending) {
  FakeHost f;
  ASSERT_TRUE(eval(f.host, R"(
    steam.findLeaderboard("laps", function(b, e)
      got[#got + 1] = b.id .. " " .. b.name .. " " .. b.entryCount .. " " .. tostring(b.sort) .. " " .. tostring(b.display)
    end)
    steam.findLeaderboard("gone", function(b, e) got[#got + 1] = "notfound " .. tostring(b) .. " " .. tostring(e) end)
    steam.uploadScore("42", 5, function() got[#got + 1] = "first upload" end)
    steam.uploadScore("42", 6, function(r) got[#got + 1] = "upload " .. r.score .. " " .. tostring(r.changed) .. " " .. r.rank end)
  )").ok);
  // Four calls but three in flight: both uploads got handle 7, and the later one took the place of
  // the earlier, whose callback then isn't run.
  EXPECT_EQ(answers(f.host, "return steam.leaderboardsInFlight()"), "3");
  vs::LeaderboardUploaded uploaded{6, 2, 9, true};
  // 999 belongs to no call, and the second result for 100 comes after that call was answered; both
  // are passed over. The last entry answers the upload under handle 7.
  f.steam->boards = {{999, vs::LeaderboardNotFound{}},
                     {100, vs::LeaderboardBoard{100, "laps", 12, std::nullopt, std::nullopt}},
                     {101, vs::LeaderboardNotFound{}},
                     {100, vs::LeaderboardNotFound{}},
                     {7, uploaded}};
  vs::pump_steam_callbacks(f.host);
  // A board that wasn't found is an answer, not an error, so both arguments of the callback are
  // nil. A sort and display that the backend doesn't know arrive as nil too.
  EXPECT_EQ(f.got(), "100 laps 12 nil nil;notfound nil nil;upload 6 true 2");
  EXPECT_EQ(answers(f.host, "return steam.leaderboardsInFlight()"), "0");
  // Results that match no pending call are dropped without a console line.
  EXPECT_TRUE(drained_errors(f.host).empty());
}

TEST(SteamPump, JoinRequestsWaitForAHookAndOtherEventsAreLostWithoutOne) {
  FakeHost f;
  // A request carries either a connect string or a lobby id, and the friend may be missing; text()
  // in the Lua below prints the absent ones as nil.
  f.steam->joins = {{5, std::string("a")}, {std::nullopt, std::uint64_t{77}}, {6, std::string("c")}};
  f.steam->overlay = {true};
  f.steam->events = {{vs::LobbyEvent::Kind::data, 0, 77, 77}};
  // No hook is set yet. This pass takes all three lists from the fake: the overlay change and the
  // lobby event are gone afterwards, while the join requests are kept, since a player may accept
  // an invitation before the game has set its hook.
  vs::pump_steam_callbacks(f.host);
  ASSERT_TRUE(eval(f.host, R"(
    local function text(t) return tostring(t.friend) .. "/" .. tostring(t.connect) .. "/" .. tostring(t.lobby) end
    steam.onJoinRequested(function(t) got[#got + 1] = "join " .. text(t) end)
    steam.onOverlayChanged(function(shown) got[#got + 1] = "overlay " .. tostring(shown) end)
    steam.onLobbyEvent(function(e)
      got[#got + 1] = e.kind .. " " .. e.lobby .. " " .. tostring(e.whose or e.user) .. " " .. tostring(e.member or e.change)
    end)
  )").ok);
  // Setting a hook doesn't run it for the requests already held; they wait for the next pass.
  EXPECT_EQ(f.got(), "");
  // A data event whose last id equals the lobby's own, 77 and 77, is about the lobby itself and
  // reads "lobby". With another id, 8, it reads "member".
  f.steam->events = {{vs::LobbyEvent::Kind::data, 0, 77, 77},
                     {vs::LobbyEvent::Kind::data, 0, 77, 8},
                     {vs::LobbyEvent::Kind::member, 3, 77, 8}};
  vs::pump_steam_callbacks(f.host);
  // Lobby events come before join requests in a pass, and the held requests keep their arrival
  // order. Nothing says "overlay", which shows that the change from the first pass was lost.
  EXPECT_EQ(f.got(),
            "data 77 lobby 77;data 77 member 8;member 77 8 kicked;join 5/a/nil;join nil/nil/77;join 6/c/nil");
  f.steam->joins = {{1, std::string("d")}};
  f.steam->overlay = {false, true};
  vs::pump_steam_callbacks(f.host);
  // Overlay changes are delivered before join requests. The nil at got[10] shows that the held
  // requests were handed out once and not repeated.
  EXPECT_EQ(answers(f.host, "return got[7], got[8], got[9], got[10]"), "overlay false|overlay true|join 1/d/nil|nil");
}

TEST(SteamPump, AHookThatRaisesIsReportedAndAReplacedHookKeepsHearingThisPass) {
  FakeHost f;
  // The hook replaces itself while it runs, then forces a collection. From there on the
  // registration no longer refers to the old function, so the pass needs a reference of its own to
  // call it for the second change.
  ASSERT_TRUE(eval(f.host, R"(
    steam.onOverlayChanged(function(shown)
      got[#got + 1] = "old " .. tostring(shown)
      steam.onOverlayChanged(function(s) got[#got + 1] = "new " .. tostring(s) end)
      collectgarbage()
      error("hook failed")
    end)
  )").ok);
  f.steam->overlay = {true, false};
  vs::pump_steam_callbacks(f.host);
  // The function read at the start of the step hears every change of it.
  EXPECT_EQ(f.got(), "old true;old false");
  const auto errors = drained_errors(f.host);
  // One error for each change: the first raise is reported and the second change is still
  // delivered.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].substr(0, 35), "2 steam.onOverlayChanged callback: ");
  f.steam->overlay = {true};
  vs::pump_steam_callbacks(f.host);
  // The replacement counts from the next pass on. It doesn't replace itself again or raise, so it
  // adds this single line.
  EXPECT_EQ(answers(f.host, "return got[3]"), "new true");
}

}  // namespace steam_api_test
