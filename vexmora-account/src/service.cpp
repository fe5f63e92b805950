/*
 * Decides which addresses may receive an access token, and reads single claims out of a token's
 * payload. Hosts are taken from addresses by libcurl's URL parser; meets_service_rule accepts a
 * host by domain or loopback name, check_service_base adds the demand for an explicit and suitable
 * scheme, and service_url joins a path only after that check. The domain, base URL and hub name
 * are macros that a build can override. The functions share no state.
 */
#include "vexmora_account/service.hpp"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#ifndef VEXMORA_ACCOUNT_DOMAIN
#define VEXMORA_ACCOUNT_DOMAIN "vexmora.cloud"
#endif
#ifndef VEXMORA_ACCOUNT_BUILTIN_BASE
#define VEXMORA_ACCOUNT_BUILTIN_BASE "https://api.vexmora.cloud"
#endif
#ifndef VEXMORA_ACCOUNT_HUB_SERVICE
#define VEXMORA_ACCOUNT_HUB_SERVICE "cloud.vexmora.vexmora-hub"
#endif

#include "url_parse.hpp"
#include "vexmora_core/base64.hpp"

namespace vexmora_account {

std::string_view service_domain() { return VEXMORA_ACCOUNT_DOMAIN; }
std::string_view builtin_base_url() { return VEXMORA_ACCOUNT_BUILTIN_BASE; }
std::string_view hub_service_name() { return VEXMORA_ACCOUNT_HUB_SERVICE; }

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Returns the host in lower case so that later comparisons can be exact; an address that does not
// parse or has an empty host gives nothing. The view is copied first because libcurl needs a
// null-terminated string.
std::optional<std::string> read_url_host(std::string_view address, unsigned int flags) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
  // libcurl allocates the part it returns, so the caller must release it with curl_free.
  std::unique_ptr<char, CurlFree> owner(host);
  std::string out(host);
  if (out.empty()) return std::nullopt;
  lower_ascii(out);
  return out;
}
}  // namespace

std::optional<std::string> url_host(std::string_view address) {
  // The requests themselves go through libcurl, so its reading of an address
  // is the only one that may decide where a token travels: any other reading
  // can be made to disagree with it ("https://evil.test#@api.svc.example").
  // An address without a scheme ("relay.svc.example:7788") is read as if it
  // had one.
  return read_url_host(address, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
}

bool host_in_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the suffix must be a dot. With the domain "svc.example" (11 characters),
  // "api.svc.example" (15) has a dot at index 15 - 11 - 1 = 3 and matches, while "mysvc.example"
  // (13) has a 'y' at index 1 and does not.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

namespace {

std::string refusal(std::string_view base) {
  return "the account base URL is " + std::string(base) +
         ", which is not Vexmora Cloud — refusing to send an access token there";
}

}  // namespace

// Expects the host in lower case, as url_host and parse_scheme_host return it. libcurl keeps the
// brackets around an IPv6 address, hence "[::1]".
bool is_loopback_name(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

std::optional<std::pair<std::string, std::string>> parse_scheme_host(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string text(address);
  // With no flags set libcurl refuses an address without a scheme, so a bare host that url_host
  // would accept fails here.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFree> scheme_owner(scheme);
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFree> host_owner(host);
  std::pair<std::string, std::string> out{scheme, host};
  lower_ascii(out.first);
  lower_ascii(out.second);
  return out;
}

bool is_loopback_host(std::string_view address) {
  const auto host = url_host(address);
  return host && is_loopback_name(*host);
}

bool meets_service_rule(std::string_view address, std::string_view domain) {
  // Looks at the host alone; check_service_base is the one that also judges the scheme.
  const auto host = url_host(address);
  if (!host) return false;
  return host_in_domain(*host, domain) || is_loopback_host(address);
}

vexmora_core::Status check_service_base(std::string_view base, std::string_view domain) {
  if (!meets_service_rule(base, domain)) return vexmora_core::fail(refusal(base));
  // A base must name its scheme: only https carries a token off the machine.
  const auto parsed = parse_scheme_host(base);
  if (!parsed) return vexmora_core::fail(refusal(base));
  const bool loopback = is_loopback_name(parsed->second);
  // Plain http passes for a loopback host only; a host inside the domain needs https.
  if (parsed->first != "https" && !(loopback && parsed->first == "http")) return vexmora_core::fail(refusal(base));
  return {};
}

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

vexmora_core::Result<std::string> service_url(std::string_view base, std::string_view path, std::string_view domain) {
  if (auto ok = check_service_base(base, domain); !ok) return std::unexpected(ok.error());
  // The path must bring its own leading slash, because the base has just lost all of its trailing
  // ones.
  return trim_trailing_slashes(base) + std::string(path);
}

namespace {

std::optional<nlohmann::json> token_payload(std::string_view token) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  // For "a.b.c" the first cut leaves "b.c" and this one "b"; without a second dot, find gives npos
  // and the rest is kept whole.
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = vexmora_core::base64url::decode_to_string(payload);
  if (!bytes) return std::nullopt;
  // The false makes the parser return a discarded value on bad JSON instead of throwing.
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

// Gives nothing unless exp is a non-negative integer: 1700000000 is returned, while -5 or a quoted
// number is not.
std::optional<std::uint64_t> token_exp(std::string_view token) {
  const auto payload = token_payload(token);
  if (!payload) return std::nullopt;
  const auto it = payload->find("exp");
  // nlohmann keeps a number written with a fraction or an exponent, or one
  // too large for 64 bits, as floating point; only plain integers qualify.
  if (it == payload->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> token_iss(std::string_view token) {
  const auto payload = token_payload(token);
  if (!payload) return std::nullopt;
  const auto it = payload->find("iss");
  if (it == payload->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace vexmora_account
