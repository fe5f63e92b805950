/*
 * Covers the rules that decide where an access token may be sent and what is read out of a token.
 * The host is extracted first, the way the HTTP layer would resolve it, and the service rule then
 * accepts or refuses a base address by scheme and host. The claim readers are separate: they look
 * at a token's payload and return nothing when it does not have the exact form they expect.
 */
#include "vexmora_account/service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vexmora_account_testing/fake_service.hpp"

using namespace vexmora_account;
using vexmora_account::testing::make_token;

// The host comes back in lower case, without user name and port, and with the brackets of an IPv6
// address kept. A missing scheme is allowed here. The authority ends at `#`, so an `@` behind it
// does not count, while a back-slash before `@` is just part of the user name.
TEST(UrlHost, ReadsTheHostAsTheHttpLayerDoes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://SVC.Example/api", "svc.example"},
      {"http://user:pw@api.svc.example:8443/x", "api.svc.example"},
      {"http://[::1]:9000/", "[::1]"},
      {"https://[2001:DB8::7]/", "[2001:db8::7]"},
      {"relay.svc.example:7788", "relay.svc.example"},
      {"wss://relay.svc.example:7789/", "relay.svc.example"},
      {"HTTPS://svc.example", "svc.example"},
      // Where the request really goes, whatever a fragment or a back-slash pretends.
      {"http://evil.test#@127.0.0.1:80/", "evil.test"},
      {"https://evil.test#@api.vexmora.cloud", "evil.test"},
      {"http://127.0.0.1\\@evil.test/", "evil.test"},
      {"https://%65vil.test/", "evil.test"},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(url_host(address), host) << address;
}

TEST(ServiceRule, AcceptsTheDomainItsSubdomainsAndLoopback) {
  // Passed in, so the table does not depend on the built-in service domain.
  constexpr std::string_view domain = "svc.example";
  const std::pair<std::string, bool> cases[] = {
      {"https://svc.example", true},
      {"https://API.SVC.EXAMPLE", true},
      {"https://me@api.svc.example:8443/base", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:8080", true},
      {"https://evilsvc.example", false},
      {"https://svc.example.evil.test", false},
      {"HTTPS://svc.example", true},  // schemes are not case-sensitive
      {"https://evil.test#@svc.example", false},
      {"svc.example", false},  // a base names its scheme
      // Plain http leaves the machine unprotected; only loopback may use it.
      {"http://svc.example", false},
      // The textual reading sees loopback, the HTTP layer goes to evil.test.
      {"http://evil.test#@127.0.0.1:8080/", false},
      {"ftp://svc.example", false},
      {"", false},
  };
  for (const auto& [base, ok] : cases) {
    const auto url = service_url(base, "/oauth/join-token", domain);
    EXPECT_EQ(url.has_value(), ok) << base;
    if (!ok) {
      // The base is quoted exactly as given, including a trailing slash.
      EXPECT_EQ(url.error().message, "the account base URL is " + base +
                                         ", which is not Vexmora Cloud — refusing to send an access token there");
    }
  }
  // All trailing slashes go before the path is joined on, so exactly one remains.
  EXPECT_EQ(service_url("https://svc.example///", "/oauth/join-token", domain),
            "https://svc.example/oauth/join-token");
  EXPECT_TRUE(is_loopback_host("http://LOCALHOST:1"));
  // Loopback means the listed names, not the whole 127 range.
  EXPECT_FALSE(is_loopback_host("http://127.0.0.2:1"));
}

TEST(TokenClaims, ReadOnlyPlainIntegerExpiryAndStringIssuer) {
  EXPECT_EQ(token_exp(make_token(R"({"exp":1700000000})")), 1700000000u);
  // The largest 64-bit value still reads; the list below holds the number one above it, which must
  // give nothing instead of wrapping to 0.
  EXPECT_EQ(token_exp(make_token(R"({"exp":18446744073709551615})")), 18446744073709551615u);
  // A fraction, an exponent, a sign or quotes each disqualify the number, even where its value
  // would be whole. The last two payloads are not an object and not complete JSON.
  for (const std::string payload : {R"({"exp":1.7e9})", R"({"exp":-5})", R"({"exp":1700000000.0})",
                                    R"({"exp":"1700000000"})", R"({"exp":18446744073709551616})", R"([1])", "{"}) {
    EXPECT_EQ(token_exp(make_token(payload)), std::nullopt) << payload;
  }
  // Without a dot there is no payload part, and after "head." it is empty.
  EXPECT_EQ(token_exp("no-dots-at-all"), std::nullopt);
  EXPECT_EQ(token_exp("head."), std::nullopt);
  // '=' padding and stray low bits are refused.
  EXPECT_EQ(token_exp("h.eyJleHAiOjF9=.s"), std::nullopt);
  EXPECT_EQ(token_exp("h.eyJleHAiOjF9.s"), 1u);
  // The part after the second dot may be missing, since only the payload is read.
  EXPECT_EQ(token_exp("h.eyJleHAiOjF9"), 1u);

  EXPECT_EQ(token_iss(make_token(R"({"iss":"https://svc.example/"})")), "https://svc.example/");
  EXPECT_EQ(token_iss(make_token(R"({"iss":7})")), std::nullopt);
}
