#include "vexmora_net/join_token.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/token_signer.hpp"

namespace vexmora_net {
namespace {

using nlohmann::json;
using testing::b64;
using testing::TokenSigner;

constexpr const char* kIssuer = "https://api.vexmora.cloud";
constexpr const char* kOwn = "quic://127.0.0.1:30040";

const TokenSigner& signer() {
  static const TokenSigner s;
  return s;
}

json header() { return {{"typ", "join+jwt"}, {"alg", "RS256"}, {"kid", "k1"}}; }
json claims() {
  return {{"iss", kIssuer}, {"aud", kOwn}, {"iat", 1000}, {"exp", 1300}, {"sub", "acct-1"}, {"name", "Ann"},
          {"tier", "pro"}};
}
std::string token(const json& h, const json& c) { return signer().sign(h, c); }
std::string with_claim(const std::string& name, const json& value) {
  json c = claims();
  c[name] = value;
  return token(header(), c);
}
std::string with_header(const std::string& name, const json& value) {
  json h = header();
  if (value.is_null()) h.erase(name);
  else h[name] = value;
  return token(h, claims());
}

std::shared_ptr<JoinTokenVerifier> ready_verifier() {
  auto v = new_join_token_verifier(std::string(kIssuer) + "//");
  EXPECT_EQ(parse_key_set(*v, signer().key_set("k1")).value(), 1u);
  set_own_addresses(*v, {kOwn});
  return v;
}

// The PKCS #1 v1.5 block of the signing input, which is a valid "signature"
// under any modulus when the exponent is 1.
std::string padded_digest(std::string_view input, std::size_t size) {
  static const unsigned char kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::string block(size, '\xff');
  block[0] = 0;
  block[1] = 1;
  const std::size_t tail = sizeof kPrefix + 32;
  block[size - tail - 1] = 0;
  std::copy(std::begin(kPrefix), std::end(kPrefix), block.begin() + static_cast<long>(size - tail));
  std::copy(std::begin(digest), std::end(digest), block.begin() + static_cast<long>(size - 32));
  return block;
}

struct Case {
  const char* what;
  std::function<std::string()> make;
  std::uint64_t now;
  std::string expect;  // empty: accepted
};

TEST(JoinToken, VerifierTable) {
  const std::string good = token(header(), claims());
  const std::string head = good.substr(0, good.find('.'));
  const std::string body = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  const std::string sig = good.substr(good.rfind('.') + 1);
  const std::vector<Case> cases = {
      {"good", [&] { return good; }, 1100, ""},
      {"two segments", [&] { return head + "." + body; }, 1100, "the join token is not a JWT"},
      {"trailing dot", [&] { return good + "."; }, 1100, "the join token is not a JWT"},
      {"header not base64url", [&] { return "e+J9." + body + "." + sig; }, 1100, "the join token's header is unreadable"},
      {"header with padding", [&] { return b64("{}") + "=." + body + "." + sig; }, 1100,
       "the join token's header is unreadable"},
      {"header leftover bits", [&] { return "e31." + body + "." + sig; }, 1100, "the join token's header is unreadable"},
      {"header with trailing text", [&] { return signer().sign_raw(header().dump() + " x", claims().dump()); }, 1100,
       "the join token's header is unreadable"},
      {"typ JWT", [] { return with_header("typ", "JWT"); }, 1100,
       "the token is not a join token (typ \"JWT\"); an access token is never accepted here"},
      {"typ absent", [] { return with_header("typ", nullptr); }, 1100,
       "the token is not a join token (typ \"\"); an access token is never accepted here"},
      {"typ with quote", [] { return with_header("typ", "a\"b\\\n"); }, 1100,
       "the token is not a join token (typ \"a\\\"b\\\\\\n\"); an access token is never accepted here"},
      {"alg none", [] { return with_header("alg", "none"); }, 1100, "the join token is not signed RS256"},
      {"alg HS256", [] { return with_header("alg", "HS256"); }, 1100, "the join token is not signed RS256"},
      {"alg rs256", [] { return with_header("alg", "rs256"); }, 1100, "the join token is not signed RS256"},
      {"unknown kid", [] { return with_header("kid", "k2"); }, 1100,
       "signed with a key this server does not have (k2); fetching the key set again"},
      {"no kid", [] { return with_header("kid", nullptr); }, 1100,
       "signed with a key this server does not have (); fetching the key set again"},
      {"signature padded", [&] { return head + "." + body + "." + sig + "="; }, 1100,
       "the join token's signature is unreadable"},
      {"signature with '/'", [&] { return head + "." + body + "." + sig.substr(1) + "/"; }, 1100,
       "the join token's signature is unreadable"},
      {"empty signature", [&] { return head + "." + body + "."; }, 1100, "the join token's signature does not verify"},
      {"claims swapped", [&] { return head + "." + b64(claims().dump() + " ") + "." + sig; }, 1100,
       "the join token's signature does not verify"},
      {"claims unreadable", [] { return signer().sign_raw(header().dump(), "{"); }, 1100,
       "the join token's claims are unreadable"},
      {"foreign issuer", [] { return with_claim("iss", "https://api.vexmora.cloud/"); }, 1100,
       "the join token was issued by \"https://api.vexmora.cloud/\", not https://api.vexmora.cloud"},
      {"no issuer", [] { return with_claim("iss", 7); }, 1100,
       "the join token was issued by \"\", not https://api.vexmora.cloud"},
      {"other server", [] { return with_claim("aud", json::array({"quic://10.0.0.1:1", 5, "nonsense"})); }, 1100,
       "the join token is for quic://10.0.0.1:1, nonsense, and this server is quic://127.0.0.1:30040"},
      {"aud in capitals", [] { return with_claim("aud", "QUIC://127.0.0.1:30040/"); }, 1100, ""},
      {"aud list", [] { return with_claim("aud", json::array({"x", kOwn})); }, 1100, ""},
      {"iat fraction", [] { return with_claim("iat", 1000.0); }, 1100, "the join token has no iat/exp"},
      {"iat text", [] { return with_claim("iat", "1000"); }, 1100, "the join token has no iat/exp"},
      {"exp negative", [] { return with_claim("exp", -1); }, 1100, "the join token has no iat/exp"},
      {"lifetime 600", [] { return with_claim("exp", 1600); }, 1100, ""},
      {"lifetime 601", [] { return with_claim("exp", 1601); }, 1100,
       "the join token claims a lifetime of 601 s; the most a server honours is 600 s"},
      {"lifetime 0", [] { return with_claim("exp", 1000); }, 1100,
       "the join token claims a lifetime of 0 s; the most a server honours is 600 s"},
      {"exp before iat", [] { return with_claim("exp", 900); }, 1100,
       "the join token claims a lifetime of 0 s; the most a server honours is 600 s"},
      {"expired within leeway", [] { json c = claims(); c["iat"] = 900; c["exp"] = 1000; return token(header(), c); }, 1120, ""},
      {"expired", [] { json c = claims(); c["iat"] = 900; c["exp"] = 1000; return token(header(), c); }, 1121,
       "the join token expired 121 s ago"},
      {"future within leeway", [&] { return good; }, 880, ""},
      {"future", [&] { return good; }, 879,
       "the join token was issued 121 s in this server's future; check this machine's clock"},
      {"exp near 2^64", [] { json c = claims(); c["iat"] = UINT64_MAX - 100; c["exp"] = UINT64_MAX; return token(header(), c); },
       1100, "the join token was issued 18446744073709550415 s in this server's future; check this machine's clock"},
      {"no sub", [] { return with_claim("sub", ""); }, 1100, "the join token names no account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = ready_verifier();
    const auto got = verify_join_token(*v, c.make(), c.now);
    if (c.expect.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.expect);
    }
  }
}

// The key's verify state is kept between tokens: a refused signature, a
// short one or one of the wrong length must leave it judging the next token
// afresh, accepted or not.
TEST(JoinToken, OneVerifierAcrossRefusedAndGoodSignatures) {
  auto v = ready_verifier();
  const std::string good = token(header(), claims());
  const std::string signing_input = good.substr(0, good.rfind('.'));
  const std::string sig = good.substr(good.rfind('.') + 1);
  std::string flipped = sig;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string refused = "the join token's signature does not verify";
  const std::vector<std::pair<std::string, std::string>> sequence = {
      {signing_input + "." + flipped, refused}, {good, ""},
      {signing_input + "." + sig.substr(0, 8), refused}, {signing_input + "." + sig + "AAAA", refused},
      {signing_input + ".", refused}, {good, ""},
      {signing_input + "." + flipped, refused}};
  json fresh = claims();
  fresh["jti"] = "second";
  const std::string second = token(header(), fresh);
  for (const auto& [t, expect] : sequence) {
    const auto got = verify_join_token(*v, t, 1100);
    if (expect.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, expect);
    }
  }
  EXPECT_TRUE(verify_join_token(*v, second, 1100).has_value());
  EXPECT_EQ(verify_join_token(*v, second, 1100).error().message, "this join token was already used to join");
}

TEST(JoinToken, AcceptedAccountAndOptionalNames) {
  auto v = ready_verifier();
  EXPECT_EQ(verify_join_token(*v, token(header(), claims()), 1100).value(), (VerifiedAccount{"acct-1", "Ann", "pro"}));
  json c = claims();
  c.erase("name");
  c["tier"] = 3;
  EXPECT_EQ(verify_join_token(*v, token(header(), c), 1100).value(), (VerifiedAccount{"acct-1", "", ""}));
}

TEST(JoinToken, KeysThatNeverVerify) {
  // Too small a modulus, an even exponent, and e = 1 (under which the padded
  // digest itself is a "signature").
  const TokenSigner small(1024);
  const std::string input = b64(header().dump()) + "." + b64(claims().dump());
  struct KeyCase {
    const char* what;
    std::string n, e, signature;
  };
  const std::vector<KeyCase> keys = {
      {"1024 bits", small.modulus(), small.exponent(), small.signature(input)},
      {"e = 1", signer().modulus(), std::string("\x01", 1), padded_digest(input, signer().modulus().size())},
      {"e even", signer().modulus(), std::string("\x01\x00\x00", 3), signer().signature(input)},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.what);
    auto v = ready_verifier();
    const json set = {{"keys", {{{"kty", "RSA"}, {"kid", "k1"}, {"n", b64(k.n)}, {"e", b64(k.e)}}}}};
    ASSERT_EQ(parse_key_set(*v, set.dump()).value(), 1u);
    EXPECT_EQ(verify_join_token(*v, input + "." + b64(k.signature), 1100).error().message,
              "the join token's signature does not verify");
  }
}

TEST(JoinToken, NothingFetchedAndNoOwnAddress) {
  auto v = new_join_token_verifier(kIssuer);
  EXPECT_TRUE(fetch_wanted(*v));
  EXPECT_EQ(verify_join_token(*v, token(header(), claims()), 1100).error().message,
            "this server has not fetched Vexmora Cloud's signing keys yet");
  ASSERT_TRUE(parse_key_set(*v, signer().key_set("k1")));
  EXPECT_FALSE(fetch_wanted(*v));
  EXPECT_EQ(verify_join_token(*v, token(header(), claims()), 1100).error().message,
            "this server does not know its own join address yet, so it cannot tell whether the token names it");
  // An unknown key id asks for the key set again.
  (void)verify_join_token(*v, with_header("kid", "k9"), 1100);
  EXPECT_TRUE(fetch_wanted(*v));
}

TEST(JoinToken, TokenIdAcceptedOnceUntilItCanNoLongerPass) {
  auto v = ready_verifier();
  const std::string once = with_claim("jti", "t-1");
  ASSERT_TRUE(verify_join_token(*v, once, 1100));
  EXPECT_EQ(verify_join_token(*v, once, 1100).error().message, "this join token was already used to join");
  EXPECT_EQ(verify_join_token(*v, once, 1420).error().message, "this join token was already used to join");
  const std::string plain = token(header(), claims());
  EXPECT_TRUE(verify_join_token(*v, plain, 1100));
  EXPECT_TRUE(verify_join_token(*v, plain, 1100));
  // A refused token records nothing.
  const std::string late = with_claim("jti", "t-2");
  EXPECT_FALSE(verify_join_token(*v, late, 5000));
  EXPECT_TRUE(verify_join_token(*v, late, 1100));
}

TEST(JoinToken, OneOfTwoThreadsWinsATokenId) {
  auto v = ready_verifier();
  for (int round = 0; round < 1000; ++round) {
    const std::string t = signer().sign_raw(header().dump(), [&] {
      json c = claims();
      c["jti"] = "r" + std::to_string(round);
      return c.dump();
    }());
    std::atomic<int> accepted{0};
    auto run = [&] { accepted += verify_join_token(*v, t, 1100).has_value(); };
    std::thread a(run), b(run);
    a.join();
    b.join();
    ASSERT_EQ(accepted.load(), 1) << "round " << round;
  }
}

TEST(JoinToken, KeySetReading) {
  auto v = ready_verifier();
  const std::string n = b64(signer().modulus()), e = b64(signer().exponent());
  auto key = [&](json extra) {
    json k = {{"kty", "RSA"}, {"kid", "a"}, {"n", n}, {"e", e}};
    k.update(extra);
    return k;
  };
  // Each skipped for one reason; the usable ones counted, later kid wins.
  const json set = {{"keys",
                     {key({{"use", "enc"}}), key({{"alg", "RS512"}}), key({{"kty", "EC"}}), key({{"kid", 3}}),
                      key({{"n", n + "="}}), key({{"e", 65537}}), key({{"alg", 1}, {"use", nullptr}}),
                      key({{"kid", "b"}}), key({{"kid", "b"}, {"n", b64("x")}}), "text"}}};
  EXPECT_EQ(parse_key_set(*v, set.dump()).value(), 2u);
  {
    std::lock_guard lock(v->lock);
    EXPECT_EQ(v->signing_keys.at("b").modulus, std::vector<std::uint8_t>{'x'});
    EXPECT_FALSE(v->fetch_wanted);
  }
  // Errors change nothing.
  EXPECT_TRUE(parse_key_set(*v, "{\"keys\": [").error().message.starts_with("the key set is not JSON: "));
  EXPECT_EQ(parse_key_set(*v, "{\"keys\": {}}").error().message, "the key set has no \"keys\"");
  EXPECT_EQ(parse_key_set(*v, "[]").error().message, "the key set has no \"keys\"");
  EXPECT_EQ(v->signing_keys.size(), 2u);
  // Only an encryption key: no keys, fetch again.
  EXPECT_EQ(parse_key_set(*v, json{{"keys", {key({{"use", "enc"}})}}}.dump()).value(), 0u);
  EXPECT_TRUE(v->signing_keys.empty());
  EXPECT_TRUE(fetch_wanted(*v));
}

TEST(JoinToken, AudienceMatch) {
  const std::vector<std::string> own = {"quic://example.org:443", "relay://r.example:7788/ABC"};
  struct Row {
    std::vector<std::string> aud;
    bool match;
  };
  for (const auto& row : std::vector<Row>{{{"QUIC://Example.ORG:443"}, true},
                                          {{"relay://R.example:7788/abc"}, true},
                                          {{"example.org:443", "ws://example.org:443", ""}, false},
                                          {{}, false}}) {
    EXPECT_EQ(audience_matches(row.aud, own), row.match) << (row.aud.empty() ? "" : row.aud[0]);
  }
}

TEST(JoinToken, Admission) {
  auto v = ready_verifier();
  const AccountClaim claim{"acct-9", "Claimed", "free", token(header(), claims())};
  auto admitted = admit_peer(*v, claim, 1100);
  EXPECT_EQ(admitted.identity, (PeerIdentity{"acct-1", "Ann", "pro", true}));
  EXPECT_EQ(admitted.note, "the client claimed account \"acct-9\"; its join token is for acct-1, which is what counts");

  AccountClaim same = claim;
  same.id = "acct-1";
  EXPECT_EQ(admit_peer(*v, same, 1100).note, std::nullopt);

  AccountClaim late = claim;
  admitted = admit_peer(*v, late, 9000);
  EXPECT_EQ(admitted.identity, (PeerIdentity{"acct-9", "Claimed", "free", false}));
  EXPECT_EQ(admitted.note, "join token refused: the join token expired 7700 s ago");

  AccountClaim bare = claim;
  bare.join_token.reset();
  EXPECT_EQ(admit_peer(*v, bare, 1100).note, std::nullopt);
  EXPECT_EQ(admit_peer(*v, std::nullopt, 1100).identity, PeerIdentity{});

  JoinTokenAdmission admission(v, [] { return std::uint64_t{1100}; });
  EXPECT_TRUE(admission.identify(claim).verified);
  ClaimedAdmission plain;
  EXPECT_EQ(plain.admit(claim).identity, (PeerIdentity{"acct-9", "Claimed", "free", false}));
}

#ifdef VEXMORA_NET_TOKEN_HARNESS
TEST(JoinToken, Harness) {
  const auto keys = std::filesystem::temp_directory_path() / ("vexmora-keys-" + std::to_string(::getpid()) + ".json");
  std::ofstream(keys) << signer().key_set("k1");
  const std::string command = std::string(VEXMORA_NET_TOKEN_HARNESS) + " --issuer " + kIssuer + " --own " + kOwn +
                              " --now 1100 " + keys.string() + " " + token(header(), claims()) + " " +
                              with_claim("sub", "") + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  std::filesystem::remove(keys);
  EXPECT_EQ(out, "keys 1\nok acct-1 Ann pro\nrefused: the join token names no account\n");
}
#endif

}  // namespace
}  // namespace vexmora_net
