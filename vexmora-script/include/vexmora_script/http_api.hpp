#pragma once
// Scripts reaching web services: the `http` table's requests, `openUrl`,
// and the checks every request passes before a socket opens (Play only,
// URL length and scheme, body size, which addresses a game may reach, a
// start rate and an in-flight limit). Each request runs on its own worker
// thread; its reply reaches the script's callback on a later frame.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vexmora_core/channel.hpp>
#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {

template <class T>
class Cell;
struct ConsoleLine;
class ScriptHost;
struct InstallOptions;

inline constexpr std::size_t kHttpUrlLimit = 2048;
inline constexpr std::size_t kHttpBodyLimit = 8388608;
inline constexpr std::size_t kHttpMaxInFlight = 8;
inline constexpr std::size_t kHttpMaxStartsPerSecond = 20;
inline constexpr double kHttpDefaultTimeout = 15.0;

/// What a worker sends back: status 0 and an empty body when no response
/// arrived.
struct HttpResult {
  std::uint64_t id = 0;
  std::uint64_t epoch = 0;
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> error;
  bool json = false;  ///< the reply's content type, lower-cased, contains "json"
  std::optional<std::string> location;  ///< a 3xx reply's Location header
};

struct PendingHttpRequest {
  int callback = -2;  ///< registry reference
  bool force_json = false;
};

/// Answers the numeric addresses (text) a host name resolves to, or the
/// resolver's failure. Runs on the worker thread.
using HttpResolver = std::function<vexmora_core::Result<std::vector<std::string>>(const std::string& host)>;
/// Hands a checked, normalised address to the system's browser.
using UrlOpener = std::function<vexmora_core::Status(const std::string& url)>;

/// One per script host: the requests of `http`, `cloud` and downloads.
struct HttpState {
  HttpState();
  vexmora_core::channel::Sender<HttpResult> sender;
  vexmora_core::channel::Receiver<HttpResult> receiver;
  std::vector<double> recent_starts;
  std::map<std::uint64_t, PendingHttpRequest> in_flight;
  std::uint64_t next_id = 1;
  std::uint64_t epoch = 0;
  double clock = 0.0;
  bool rate_warned = false;
  bool fixed_warned = false;
  bool local_warned = false;
  bool playing = false;
  /// Local and private addresses may be reached: the editor's Play only.
  bool allow_local = false;
  /// Replaces the system resolver (tests).
  HttpResolver resolver;
  /// How `openUrl` opens an address; none leaves the player a console line.
  UrlOpener opener;
};

/// The parsed options of one request.
struct HttpOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, then value
  double timeout = kHttpDefaultTimeout;
  std::optional<bool> json;
};

/// One request as `http_request` takes it.
struct HttpCall {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout = kHttpDefaultTimeout;
  bool force_json = false;
};

/// The host of a request URL as the HTTP layer reads it (brackets kept,
/// letters as written, percent-escapes decoded); empty when it can't read one.
std::string http_url_host(std::string_view url);

/// The class of a literal IPv4 or IPv6 address in standard notation: its
/// text ("a loopback address", ...; none for a public address) and whether
/// the editor's allow-local setting admits it. None for text that is not an
/// address.
struct AddressClass {
  std::optional<std::string_view> text;
  bool admitted_locally = false;
  bool admitted(bool allow_local) const { return !text || (allow_local && admitted_locally); }
};
std::optional<AddressClass> address_class(std::string_view text);

/// Whether a host may be reached: the refusal reason, or none. `local` is set
/// when the host would be refused with local addresses off.
struct HostVerdict {
  std::optional<std::string> refused;
  bool local = false;
};
HostVerdict classify_host(std::string_view host, bool allow_local);

/// "http: refused — " + reason + the ending for the allow-local setting.
std::string http_refusal_text(std::string_view reason, bool allow_local);

/// A request's arguments: the body (for post and put), and the stack
/// indices of the options (0 for none) and the callback.
struct HttpArgs {
  std::optional<std::string> body;
  int options = 0;
  int callback = 0;
};

/// Reads (url [, body] [, options], callback) from the running function's
/// arguments, or the misuse message.
vexmora_core::Result<HttpArgs> parse_http_args(lua_State* L, bool takes_body);

/// Reads the options table at `index` (0 or a nil value: none).
vexmora_core::Result<HttpOptions> parse_http_options(lua_State* L, std::string_view call, int index);

/// Checks and starts one request whose callback is the function at
/// `callback_index` (reached later with a registry reference). On success the
/// request is in flight and its worker runs.
vexmora_core::Status http_request(lua_State* L, HttpState& state, Cell<std::vector<ConsoleLine>>& console,
                                  bool in_fixed_update, HttpCall call, int callback_index);

/// Forgets every request in flight (their callbacks never run), empties the
/// recent starts, moves to a new epoch and clears the one-time warnings.
void cancel_all_http(lua_State* L, HttpState& state);

/// Pushes the reply table a callback receives; on failure pushes nothing.
vexmora_core::Status http_reply_to_lua(lua_State* L, std::uint16_t status, std::string_view body,
                                       const std::optional<std::string>& error, bool read_json);

/// The checked address `openUrl` opens (parsed and normalised), or the
/// error text "openUrl: ...".
vexmora_core::Result<std::string> check_open_url(std::string_view text);

/// The reply delivery of one frame: stores `clock`, drains the channel and
/// calls each waiting callback with its reply table.
void deliver_http_replies(ScriptHost& host, double clock);

/// Play starting or stopping for the host's network state: stopping cancels
/// every request in flight. `allow_local` is the shell's to set before.
void set_http_playing(ScriptHost& host, bool playing);

/// Installs the `http` table and the global `openUrl` (silent steps).
void install_http_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
