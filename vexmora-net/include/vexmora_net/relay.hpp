#pragma once
// Session addresses, lobby codes and the service's own host names. Every
// function is pure: text in, a new text (or a slice of the input) or nothing
// out; callers decide what nothing means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexmora_net {

/// The port of a relay address that names none.
inline constexpr std::uint16_t kDefaultRelayPort = 7788;
/// The DNS domain of the service's own hosts.
inline constexpr std::string_view kServiceDomain = "vexmora.net";

struct HostPort {
  std::string_view host;  ///< a slice of the input, unchanged
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

/// The one text form of a session address, so that two spellings of the same
/// destination compare equal: "quic://host:port", "relay://host:port/CODE"
/// or "cloud://CODE", with the host in lower case and the code in upper case.
/// Any other scheme (ws, wss and local included) gives nothing.
std::optional<std::string> parse_net_address(std::string_view address);
/// Trimmed, one or more ASCII letters and digits, upper-cased.
std::optional<std::string> normalize_lobby_code(std::string_view code);
/// Splits at the last ":"; an IPv6 host must be bracketed; the port is
/// decimal with an optional single plus sign, at most 65535.
std::optional<HostPort> split_host_port(std::string_view text);
/// Non-empty, without "/" or "@", with A to Z lowered.
std::optional<std::string> normalize_host(std::string_view host);
/// The host of a relay or server address ("host:port" or a host alone) when
/// it is one of the service's own hosts: `domain` itself or a name ending in
/// "." and `domain`, without regard to ASCII case. The result is a slice of
/// the input with its case kept; an IP address never qualifies.
std::optional<std::string_view> service_host_name(std::string_view address,
                                                  std::string_view domain = kServiceDomain);

}  // namespace vexmora_net
