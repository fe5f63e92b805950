#pragma once
// The JSON records exchanged with the account service and the two kept on
// the player's machine (the stored session, the region-list cache).
//
// Readers are strict in the same way for every record: the value must be an
// object, unknown members are skipped whole, a repeated member fails with
// "duplicate field `x`", a missing required one with "missing field `x`",
// and only white space may follow. Failures carry the position as
// " at line L column C".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_account {

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 900;
  std::uint64_t interval = 5;
  bool operator==(const DeviceCode&) const = default;
};

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  bool operator==(const Tokens&) const = default;
};

struct OauthError {
  std::string error;
  bool operator==(const OauthError&) const = default;
};

struct UserInfo {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool operator==(const UserInfo&) const = default;
};

struct Entitlements {
  std::string tier;
  bool operator==(const Entitlements&) const = default;
};

struct Session {
  std::string sub;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::string tier;
  std::string access_token;
  std::optional<std::string> refresh_token;
  bool operator==(const Session&) const = default;
};

struct Region {
  std::string id;
  /// One Unicode scalar value.
  char32_t letter = 0;
  std::string name;
  std::string relay;
  std::optional<std::string> relay_ws;
  std::string status;
  bool operator==(const Region&) const = default;
};

struct Regions {
  std::vector<Region> regions;
  bool operator==(const Regions&) const = default;
};

struct Cached {
  std::uint64_t fetched_unix = 0;
  Regions regions;
  bool operator==(const Cached&) const = default;
};

/// Reading a record from text in memory; the failure is the reader's message.
vexmora_core::Result<DeviceCode> read_device_code(std::string_view text);
vexmora_core::Result<Tokens> read_tokens(std::string_view text);
vexmora_core::Result<OauthError> read_oauth_error(std::string_view text);
vexmora_core::Result<UserInfo> read_user_info(std::string_view text);
vexmora_core::Result<Entitlements> read_entitlements(std::string_view text);
vexmora_core::Result<Session> read_session(std::string_view text);
vexmora_core::Result<Region> read_region(std::string_view text);
vexmora_core::Result<Regions> read_regions(std::string_view text);
vexmora_core::Result<Cached> read_cached(std::string_view text);

/// Reply bodies read at most this many bytes; a longer body does not read.
inline constexpr std::size_t kReplyLimit = 1024 * 1024;

/// A reply body as a record: the reader's message behind "Failed to read
/// JSON: ", also for a body that was cut at `kReplyLimit`.
template <class T>
vexmora_core::Result<T> read_reply(std::string_view body, bool cut_short);

/// Compact JSON in the members' declared order; absent optional members of a
/// `Session` are written as null, an absent `relay_ws` is left out.
std::string write_session(const Session& session);
std::string write_cached(const Cached& cached);

/// `text` as a JSON string, quotes included: '"', '\\' and control
/// characters escaped, everything else copied.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vexmora_account
