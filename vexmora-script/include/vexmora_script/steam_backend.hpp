#pragma once
// The one seam through which the `steam` table and its delivery pump reach
// the Steam platform. No Steam client library is part of the player: the
// only implementation, `AbsentSteamBackend`, says Steam is not there, so
// every member of the table gives its no-facet answer. A backend that talks
// to a real client only has to answer the operations below.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_script {

/// The answer of a Steam action: nothing on success, else the failure text.
using SteamAction = std::optional<std::string>;

// ---- the records a backend hands over ----

enum class LeaderboardSort : std::uint8_t { ascending, descending };
enum class LeaderboardDisplay : std::uint8_t { numeric, seconds, milliseconds };
enum class ScoreUploadMethod : std::uint8_t { keep_best, force_update };
enum class ScoreScope : std::uint8_t { global, around_user, friends };

struct LeaderboardBoard {
  std::uint64_t id = 0;
  std::string name;
  std::int32_t entry_count = 0;
  std::optional<LeaderboardSort> sort;
  std::optional<LeaderboardDisplay> display;
};

struct ScoreEntry {
  std::uint64_t user_id = 0;
  std::int32_t rank = 0;
  std::int32_t score = 0;
  std::vector<std::int32_t> details;
};

struct LeaderboardNotFound {};
struct LeaderboardUploaded {
  std::int32_t score = 0;
  std::int32_t rank = 0;
  std::int32_t previous_rank = 0;
  bool changed = false;
};
struct LeaderboardDownloaded {
  std::vector<ScoreEntry> entries;
};
struct SteamCallFailed {
  std::string message;
};

using LeaderboardOutcome =
    std::variant<LeaderboardBoard, LeaderboardNotFound, LeaderboardUploaded, LeaderboardDownloaded, SteamCallFailed>;

struct LeaderboardResult {
  std::uint64_t handle = 0;
  LeaderboardOutcome outcome;
};

struct LobbyInfo {
  std::uint64_t id = 0;
  std::uint32_t member_count = 0;
  std::optional<std::uint32_t> member_limit;
  std::optional<std::uint64_t> owner;
  std::vector<std::pair<std::string, std::string>> data;
};

using LobbyOutcome = std::variant<LobbyInfo, std::vector<LobbyInfo>, SteamCallFailed>;

struct LobbyResult {
  std::uint64_t handle = 0;
  LobbyOutcome outcome;
};

struct LobbyEvent {
  enum class Kind : std::uint8_t { member, data };
  Kind kind = Kind::member;
  /// Member events: 0 entered, 1 left, 2 disconnected, 3 kicked, 4 banned.
  std::uint8_t change = 0;
  std::uint64_t lobby = 0;
  /// For a data event, the member whose data changed, or the lobby itself.
  std::uint64_t user = 0;
};

struct JoinRequest {
  std::optional<std::uint64_t> friend_id;
  /// A connect text, or a lobby to join.
  std::variant<std::string, std::uint64_t> target;
};

enum class LobbyKind : std::uint8_t { private_lobby, friends_only, public_lobby, invisible };
enum class LobbyDistance : std::uint8_t { close, standard, far, worldwide };
enum class LobbyComparison : std::uint8_t { equal, not_equal, greater, greater_or_equal, less, less_or_equal };

struct LobbyFilter {
  std::vector<std::pair<std::string, std::string>> string_filters;
  struct Numeric {
    std::string key;
    std::int32_t value = 0;
    LobbyComparison comparison = LobbyComparison::equal;
    bool operator==(const Numeric&) const = default;
  };
  std::vector<Numeric> numeric_filters;
  std::optional<std::uint8_t> open_slots;
  std::optional<LobbyDistance> distance;
  std::optional<std::uint32_t> max_results;
  bool operator==(const LobbyFilter&) const = default;
};

/// A marker on the game-recording timeline.
struct TimelineEvent {
  std::string title;
  std::string description;
  std::string icon;
  std::uint32_t priority = 0;
  float start_offset = 0.0f;  // seconds, the negated `ago`
  float duration = 0.0f;
  std::uint8_t clip = 0;  // 0 none, 1 standard, 2 featured
};

struct CloudFile {
  std::string name;
  std::uint64_t size = 0;
};

struct SteamFriend {
  std::uint64_t id = 0;
  std::string name;
  std::string state;
  bool playing_this_game = false;
};

// ---- the facets ----
// Every operation has a neutral answer, so a backend (or a test's fake)
// overrides only what it offers.

class StatsFacet {
 public:
  virtual ~StatsFacet() = default;
  virtual bool ready() { return false; }
  virtual std::optional<bool> achievement_unlocked(const std::string&) { return std::nullopt; }
  virtual std::optional<double> achievement_global_percent(const std::string&) { return std::nullopt; }
  virtual std::optional<std::string> achievement_name(const std::string&) { return std::nullopt; }
  virtual std::optional<std::string> achievement_description(const std::string&) { return std::nullopt; }
  virtual std::optional<std::int32_t> stat_int(const std::string&) { return std::nullopt; }
  virtual std::optional<float> stat_float(const std::string&) { return std::nullopt; }
  virtual SteamAction unlock_achievement(const std::string&) { return std::nullopt; }
  virtual SteamAction clear_achievement(const std::string&) { return std::nullopt; }
  virtual SteamAction set_stat_int(const std::string&, std::int32_t) { return std::nullopt; }
  virtual SteamAction set_stat_float(const std::string&, float) { return std::nullopt; }
  virtual SteamAction reset_all_stats(bool /*achievements_too*/) { return std::nullopt; }
  virtual void flush() {}
};

class CloudFacet {
 public:
  virtual ~CloudFacet() = default;
  virtual bool enabled() { return false; }
  virtual bool enabled_for_account() { return false; }
  virtual void set_enabled(bool) {}
  virtual std::vector<CloudFile> files() { return {}; }
  virtual bool file_exists(const std::string&) { return false; }
  virtual double file_timestamp(const std::string&) { return 0.0; }
  virtual SteamAction remove(const std::string&) { return std::nullopt; }
  virtual SteamAction forget(const std::string&) { return std::nullopt; }
  virtual SteamAction write(const std::string&, const std::string& /*bytes*/) { return std::nullopt; }
  virtual vexmora_core::Result<std::string> read(const std::string&) { return std::string(); }
};

class UserFacet {
 public:
  virtual ~UserFacet() = default;
  virtual std::optional<std::uint64_t> local_user_id() { return std::nullopt; }
  virtual std::optional<std::string> persona_name() { return std::nullopt; }
  virtual std::optional<std::int64_t> build_id() { return std::nullopt; }
  virtual std::optional<std::string> install_dir() { return std::nullopt; }
  virtual std::optional<std::string> beta_name() { return std::nullopt; }
  virtual std::optional<std::string> ui_language() { return std::nullopt; }
  virtual bool is_family_shared() { return false; }
  virtual bool is_cybercafe() { return false; }
  virtual bool is_steam_deck() { return false; }
  virtual bool is_big_picture() { return false; }
  /// Whether a persona change was reported since the last call.
  virtual bool take_persona_changed() { return false; }
};

class TimelineFacet {
 public:
  virtual ~TimelineFacet() = default;
  /// False for a client that predates the game-recording timeline.
  virtual bool has_timeline() { return true; }
  virtual void set_mode(std::uint8_t /*0 playing .. 3 loading*/) {}
  virtual void set_state(const std::optional<std::string>&) {}
  virtual void add_event(const TimelineEvent&) {}
  virtual void screenshot() {}
};

class OverlayFacet {
 public:
  virtual ~OverlayFacet() = default;
  virtual bool enabled() { return false; }
  virtual bool active() { return false; }
  virtual SteamAction open(const std::string& /*page*/) { return std::nullopt; }
  virtual SteamAction open_user(const std::string& /*dialog*/, std::uint64_t) { return std::nullopt; }
  virtual SteamAction open_url(const std::string&) { return std::nullopt; }
  virtual SteamAction open_store(std::optional<std::uint32_t>) { return std::nullopt; }
  virtual SteamAction open_invite_dialog(std::uint64_t /*lobby*/) { return std::nullopt; }
  /// Shown (true) or hidden, oldest first, since the last call.
  virtual std::vector<bool> take_overlay_changes() { return {}; }
};

class FriendsFacet {
 public:
  virtual ~FriendsFacet() = default;
  virtual SteamAction set_rich_presence(const std::string&, const std::string&) { return std::nullopt; }
  virtual void clear_rich_presence() {}
  virtual std::vector<SteamFriend> friends() { return {}; }
  virtual std::optional<std::string> friend_rich_presence(std::uint64_t, const std::string&) { return std::nullopt; }
  virtual SteamAction invite(std::uint64_t, const std::string& /*connect*/) { return std::nullopt; }
  virtual std::vector<JoinRequest> take_join_requests() { return {}; }
};

/// Each start operation answers the call handle its result will carry.
class LeaderboardFacet {
 public:
  virtual ~LeaderboardFacet() = default;
  virtual std::uint64_t find_leaderboard(const std::string&) = 0;
  virtual std::uint64_t find_or_create_leaderboard(const std::string&, LeaderboardSort, LeaderboardDisplay) = 0;
  virtual std::uint64_t upload_score(std::uint64_t board, ScoreUploadMethod, std::int32_t score,
                                     const std::vector<std::int32_t>& details) = 0;
  virtual std::uint64_t download_scores(std::uint64_t board, ScoreScope, std::int32_t first, std::int32_t last) = 0;
  virtual std::vector<LeaderboardResult> take_leaderboard_results() { return {}; }
};

class LobbyFacet {
 public:
  virtual ~LobbyFacet() = default;
  virtual std::uint64_t create_lobby(LobbyKind, std::uint32_t member_limit) = 0;
  virtual std::uint64_t join_lobby(std::uint64_t) = 0;
  virtual std::uint64_t request_lobby_list(const LobbyFilter&) = 0;
  virtual void leave_lobby(std::uint64_t) {}
  virtual std::optional<std::string> lobby_data(std::uint64_t, const std::string&) { return std::nullopt; }
  virtual std::vector<std::pair<std::string, std::string>> all_lobby_data(std::uint64_t) { return {}; }
  virtual SteamAction set_lobby_data(std::uint64_t, const std::string&, const std::string&) { return std::nullopt; }
  virtual SteamAction delete_lobby_data(std::uint64_t, const std::string&) { return std::nullopt; }
  virtual std::optional<std::string> lobby_member_data(std::uint64_t, std::uint64_t, const std::string&) {
    return std::nullopt;
  }
  virtual SteamAction set_lobby_member_data(std::uint64_t, const std::string&, const std::string&) {
    return std::nullopt;
  }
  virtual std::vector<std::uint64_t> lobby_members(std::uint64_t) { return {}; }
  virtual std::optional<std::uint64_t> lobby_owner(std::uint64_t) { return std::nullopt; }
  virtual std::optional<std::uint32_t> lobby_member_limit(std::uint64_t) { return std::nullopt; }
  virtual SteamAction set_lobby_joinable(std::uint64_t, bool) { return std::nullopt; }
  virtual std::vector<LobbyResult> take_lobby_results() { return {}; }
  virtual std::vector<LobbyEvent> take_lobby_events() { return {}; }
};

// ---- the backend ----

/// The interface behind the `steam` table. A facet pointer is good only
/// while the backend cell is borrowed; none of the operations blocks.
class SteamBackend {
 public:
  virtual ~SteamBackend() = default;
  virtual bool available() = 0;
  /// Lets the platform dispatch what it received; the pump calls it first.
  virtual void run_callbacks() = 0;
  virtual StatsFacet* stats_facet() = 0;
  virtual CloudFacet* cloud_facet() = 0;
  virtual UserFacet* user_facet() = 0;
  virtual TimelineFacet* timeline_facet() = 0;
  virtual OverlayFacet* overlay_facet() = 0;
  virtual FriendsFacet* friends_facet() = 0;
  virtual LeaderboardFacet* leaderboard_facet() = 0;
  virtual LobbyFacet* lobby_facet() = 0;
};

/// The player's only backend: Steam is not there, and never will be in this
/// session.
class AbsentSteamBackend final : public SteamBackend {
 public:
  bool available() override { return false; }
  void run_callbacks() override {}
  StatsFacet* stats_facet() override { return nullptr; }
  CloudFacet* cloud_facet() override { return nullptr; }
  UserFacet* user_facet() override { return nullptr; }
  TimelineFacet* timeline_facet() override { return nullptr; }
  OverlayFacet* overlay_facet() override { return nullptr; }
  FriendsFacet* friends_facet() override { return nullptr; }
  LeaderboardFacet* leaderboard_facet() override { return nullptr; }
  LobbyFacet* lobby_facet() override { return nullptr; }
};

}  // namespace vexmora_script

namespace vexmora_script {

/// The hooks scripts set, the calls in flight and the failures waiting for
/// the next delivery pass, shared by the `steam` table and the pump. Every
/// callback is a registry reference of the host's state.
struct SteamCallbacks {
  struct Failure {
    int callback = 0;
    std::string message;
  };
  std::vector<Failure> failed_leaderboard_calls;
  std::vector<Failure> failed_lobby_calls;
  std::vector<JoinRequest> join_requests;
  std::optional<int> on_persona_changed;
  std::optional<int> on_lobby_event;
  std::optional<int> on_overlay_changed;
  std::optional<int> on_join_requested;
  std::map<std::uint64_t, int> pending_leaderboard_calls;
  std::map<std::uint64_t, int> pending_lobby_calls;
};

}  // namespace vexmora_script
