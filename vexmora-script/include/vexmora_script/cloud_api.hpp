#pragma once
// The `cloud` table: a game's own data on the account service, read with the
// project's game key, and the named data objects built on it (`rank`,
// `docs`, `blobs`, `counter`); and the `account` table, which signs the
// player in and calls the service in the player's name without a script
// ever holding a token.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vexmora_account/client.hpp>
#include <vexmora_account/workers.hpp>
#include <vexmora_core/channel.hpp>
#include <vexmora_core/result.hpp>

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// The project's connection to the cloud; the host's cell is empty when the
/// project is not connected.
struct CloudConfig {
  std::string game;
  std::string key;  ///< sent only in the request header
  std::string base_url;
};

/// The cloud API address of a script's path under `base`, or why the path
/// is refused.
vexmora_core::Result<std::string> cloud_api_url(std::string_view base, std::string_view path);

/// `id` as one path segment: every byte outside A-Z, a-z, 0-9, "-", ".",
/// "_", "~" written as "%" and two upper-case hexadecimal digits.
std::string cloud_request_path(std::string_view id);

struct PendingAccountRequest {
  int callback = -2;  ///< registry reference
  bool blob = false;
};

/// Makes the account client the first time an account call needs one.
using AccountClientFactory = std::function<vexmora_account::AccountClient(const std::string& base_url)>;

/// One per script host: the `account` table's client and requests.
struct ScriptAccountState {
  ScriptAccountState();
  /// The service's base address, read once when the API is installed.
  std::string base_url;
  /// Empty: the system's credential store and the service over HTTP.
  AccountClientFactory factory;
  std::optional<vexmora_account::AccountClient> client;
  vexmora_core::channel::Sender<vexmora_account::AccountResponse> replies;
  vexmora_core::channel::Receiver<vexmora_account::AccountResponse> receiver;
  std::map<std::uint64_t, PendingAccountRequest> pending;
  std::uint64_t next_id = 1;
  bool playing = false;
  bool fixed_warning_given = false;
};

/// The account driver a script host uses: the base without trailing "/",
/// with its session restore started.
vexmora_account::AccountClient new_script_account_driver(std::string_view base_url);

/// Fills the host's cloud cell from the project's settings; a blank key
/// leaves the project unconnected.
void set_cloud_project(ScriptHost& host, const std::optional<std::pair<std::string, std::string>>& game_and_key);

/// The account replies of one frame, each to its callback.
void deliver_account_replies(ScriptHost& host);

/// Installs the `cloud` table with its named data objects (reported group)
/// and the `account` table (silent step).
void install_cloud_and_account(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
