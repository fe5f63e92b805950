#include "vexmora_net/relay.hpp"

#include <arpa/inet.h>

#include "vexmora_core/text.hpp"

namespace vexmora_net {

namespace text = vexmora_core::text;

std::optional<std::string> normalize_lobby_code(std::string_view code) {
  code = text::trim_white_space(code);
  if (code.empty()) return std::nullopt;
  std::string out;
  out.reserve(code.size());
  for (char c : code) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) return std::nullopt;
    out.push_back(text::ascii_upper(c));
  }
  return out;
}

std::optional<HostPort> split_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return std::nullopt;
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return HostPort{host, static_cast<std::uint16_t>(value)};
}

std::optional<std::string> normalize_host(std::string_view host) {
  if (host.empty() || host.find_first_of("/@") != std::string_view::npos) return std::nullopt;
  return text::ascii_lowercase(host);
}

std::optional<std::string> parse_net_address(std::string_view address) {
  address = text::trim_white_space(address);
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = text::ascii_lowercase(address.substr(0, sep));
  std::string_view rest = address.substr(sep + 3);
  while (rest.ends_with('/')) rest.remove_suffix(1);

  if (scheme == "quic") {
    const auto hp = split_host_port(rest);
    if (!hp) return std::nullopt;
    const auto host = normalize_host(hp->host);
    if (!host) return std::nullopt;
    return "quic://" + *host + ":" + std::to_string(hp->port);
  }
  if (scheme == "relay") {
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view relay = rest.substr(0, slash);
    const auto code = normalize_lobby_code(rest.substr(slash + 1));
    if (!code) return std::nullopt;
    std::string_view host = relay;
    std::uint16_t port = kDefaultRelayPort;
    if (const auto hp = split_host_port(relay)) {
      host = hp->host;
      port = hp->port;
    }
    const auto normal = normalize_host(host);
    if (!normal) return std::nullopt;
    return "relay://" + *normal + ":" + std::to_string(port) + "/" + *code;
  }
  if (scheme == "cloud") {
    const auto code = normalize_lobby_code(rest);
    if (!code) return std::nullopt;
    return "cloud://" + *code;
  }
  return std::nullopt;
}

std::optional<std::string_view> service_host_name(std::string_view address, std::string_view domain) {
  std::string_view host = address;
  if (const std::size_t colon = address.rfind(':'); colon != std::string_view::npos) host = address.substr(0, colon);
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  const std::string copy(host);
  unsigned char ip[16];
  if (inet_pton(AF_INET, copy.c_str(), ip) == 1 || inet_pton(AF_INET6, copy.c_str(), ip) == 1) return std::nullopt;
  if (domain.empty() || host.size() < domain.size()) return std::nullopt;
  const std::string_view tail = host.substr(host.size() - domain.size());
  if (!text::ascii_equal_ignore_case(tail, domain)) return std::nullopt;
  if (host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.') return host;
  return std::nullopt;
}

}  // namespace vexmora_net
