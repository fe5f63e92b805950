#pragma once
// Where an access token may go, and the two claims the client reads from a
// signed token. Plain functions: no state, no lock, no network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"

namespace vexmora_account {

/// Build settings: the service's own domain, its built-in base address and
/// the name under which the hub application keeps its session.
std::string_view service_domain();
std::string_view builtin_base_url();
std::string_view hub_service_name();

/// The host of an address in ASCII lower case ("[::1]" keeps its brackets),
/// or none, as the HTTP layer's own URL parser reads it (user-info, port,
/// fragment and percent-escapes taken apart as a request would); an address
/// without a scheme is read as if it had one.
std::optional<std::string> url_host(std::string_view address);

/// Whether a lower-cased host is `domain` or one of its subdomains; a host
/// that merely ends with the domain's letters is not.
bool host_in_domain(std::string_view host, std::string_view domain = service_domain());

/// "localhost", "127.0.0.1" or "[::1]".
bool is_loopback_host(std::string_view address);

/// The address's host is `domain`, a subdomain of it, or a loopback host.
bool meets_service_rule(std::string_view address, std::string_view domain = service_domain());

/// Whether an access token may be sent to `base`: the service rule, and https
/// unless the host is a loopback one. Fails with "the account base URL
/// is <base>, which is not Vexmora Cloud — refusing to send an access token there".
vexmora_core::Status check_service_base(std::string_view base, std::string_view domain = service_domain());

/// `base` without its trailing '/' characters, then `path` (which begins
/// with '/'); refused as `check_service_base` refuses.
vexmora_core::Result<std::string> service_url(std::string_view base, std::string_view path,
                                              std::string_view domain = service_domain());

/// `text` without its trailing '/' characters.
std::string trim_trailing_slashes(std::string_view text);

/// The `exp` claim of a signed token (a non-negative integer that fits 64
/// bits), or none.
std::optional<std::uint64_t> token_exp(std::string_view token);
/// The `iss` claim of a signed token (a string), or none.
std::optional<std::string> token_iss(std::string_view token);

}  // namespace vexmora_account
