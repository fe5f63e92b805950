#pragma once
// Addresses as the HTTP layer reads them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexmora_account {

/// The scheme and host as libcurl reads them, lower-cased; none when libcurl
/// cannot read the address.
std::optional<std::pair<std::string, std::string>> parse_scheme_host(std::string_view address);

/// "localhost", "127.0.0.1" or "[::1]".
bool is_loopback_name(std::string_view host);

}  // namespace vexmora_account
