/*
 * Decides which account a joining peer counts as, by checking an RS256 join token against a cached
 * key set. parse_key_set() supplies the keys and set_own_addresses() the names this server goes
 * by; until both are there, verify_join_token() refuses every token. admit_peer() builds on that:
 * a refused token does not fail the call but leaves the peer its claimed, unverified identity and
 * a note. One lock in the verifier guards keys, addresses, used token ids and the fetch flag,
 * which an unknown key id raises and a non-empty key set lowers.
 */
#include "vexmora_net/join_token.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "vexmora_core/base64.hpp"
#include "vexmora_net/relay.hpp"

namespace vexmora_net {
namespace {

using nlohmann::json;
using vexmora_core::fail;

// A string as people read it in a message: in double quotes, with JSON's
// escapes; two double quotes for anything that is not a string.
std::string quoted(const json* value) {
  if (value == nullptr || !value->is_string()) return "\"\"";
  // Invalid UTF-8 is replaced instead of making dump() throw, since the text may come straight
  // from a peer.
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

// Null when `object` is not an object or lacks the name, so callers need one test for both. The
// pointer leads into `object` and is good only while that lives unchanged.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Parses without exceptions: text that is not JSON comes back as a discarded value and becomes
// nullopt, just like a segment that is not base64url.
std::optional<json> decode_json_segment(std::string_view segment) {
  auto bytes = vexmora_core::base64url::decode_to_string(segment);
  if (!bytes) return std::nullopt;
  json value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> whole_seconds(const json& claims, std::string_view name) {
  const json* v = member(claims, name);
  // The parser stores only whole numbers without a minus sign as unsigned, so -5, 1.5 and "100"
  // all count as missing.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::string string_or_empty(const json& claims, std::string_view name) {
  const json* v = member(claims, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Zero is even, so an odd number other than 1 is at least 3.
bool odd_and_at_least_three(const BIGNUM* e) { return BN_is_odd(e) && !BN_is_one(e); }

// The key as OpenSSL's own, done once per key set. A modulus outside
// 2048..8192 bits, or an exponent that is even or 1 (with e = 1 every
// signature "verifies"), is never imported: its tokens fail the signature check.
std::shared_ptr<evp_pkey_st> import_key(const std::vector<std::uint8_t>& n, const std::vector<std::uint8_t>& e) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> be(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), BN_free);
  if (!bn || !be) return nullptr;
  const int bits = BN_num_bits(bn.get());
  // An exponent wider than 64 bits is refused as well. Each refusal returns null, which
  // rs256_verifies() reads as "verifies nothing".
  if (bits < 2048 || bits > 8192 || !odd_and_at_least_three(be.get()) || BN_num_bits(be.get()) > 64) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) return nullptr;
  // The shared pointer takes over the one reference that EVP_PKEY_fromdata handed out and frees it
  // with the last copy of the RsaKey.
  return std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
}

// SHA-256 fetched once: an implicit fetch by name per token costs a
// provider lookup each time.
const EVP_MD* sha256() {
  // Initialising a function-local static is thread-safe, so the first callers may race here. If
  // the fetch fails the pointer stays null, rs256_context() makes no context and rs256_verifies()
  // takes its slower path.
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA2-256", nullptr),
                                                                  EVP_MD_free);
  return md.get();
}

// The RS256 verify set up once per key: PKCS #1 v1.5 padding over a SHA-256
// digest info, exactly what a digest-verify of RS256 checks.
std::shared_ptr<evp_pkey_ctx_st> rs256_context(evp_pkey_st* key) {
  if (key == nullptr || sha256() == nullptr) return nullptr;
  // The shared context is changed by use, so two threads must not verify with it at once.
  // verify_join_token() ensures that by holding the verifier's lock around the check.
  std::shared_ptr<evp_pkey_ctx_st> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), sha256()) <= 0)
    return nullptr;
  return ctx;
}

bool rs256_verifies(const RsaKey& key, std::string_view input, const std::vector<std::uint8_t>& signature) {
  if (key.imported == nullptr) return false;
  if (key.verify_context == nullptr) {
    // No ready context (it could not be set up): the whole digest-verify.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.imported.get()) <= 0) return false;
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digest_size, sha256(), nullptr) != 1) return false;
  // OpenSSL returns 1 for a match, 0 for a mismatch and a negative number for an error, so only a
  // comparison with 1 is right; a plain truth test would accept errors.
  return EVP_PKEY_verify(key.verify_context.get(), signature.data(), signature.size(), digest, digest_size) == 1;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Trailing slashes are cut because the "iss" claim is later compared with this string byte for
// byte.
std::shared_ptr<JoinTokenVerifier> new_join_token_verifier(std::string_view issuer) {
  while (!issuer.empty() && issuer.back() == '/') issuer.remove_suffix(1);
  return std::make_shared<JoinTokenVerifier>(std::string(issuer));
}

// True when one audience names one accepted address. Each audience is brought into
// parse_net_address()'s form first and skipped if it has none; `accepted` is compared as it
// stands, so it must already be in that form.
bool audience_matches(std::span<const std::string> audiences, std::span<const std::string> accepted) {
  for (const auto& audience : audiences) {
    auto canonical = parse_net_address(audience);
    if (!canonical) continue;
    for (const auto& own : accepted)
      if (own == *canonical) return true;
  }
  return false;
}

// Runs the checks in a fixed order: shape, header, key, signature, then claims. The claims are not
// even decoded until the signature holds, and the token id is recorded last. `now` is in Unix
// seconds, like iat and exp.
vexmora_core::Result<VerifiedAccount> verify_join_token(JoinTokenVerifier& verifier, std::string_view token,
                                                        std::uint64_t now) {
  const auto first = token.find('.');
  // There must be exactly two dots. For "aa.bb.cc" first is 2 and second is 5, which gives the
  // segments "aa", "bb" and "cc"; a missing first dot carries npos over into second.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail("the join token is not a JWT");
  const std::string_view header_seg = token.substr(0, first);
  const std::string_view claims_seg = token.substr(first + 1, second - first - 1);
  const std::string_view signature_seg = token.substr(second + 1);

  const auto header = decode_json_segment(header_seg);
  if (!header) return fail("the join token's header is unreadable");
  // The type is checked before anything else in the header, so another kind of token from the same
  // issuer is refused even if its signature is good.
  const json* typ = member(*header, "typ");
  if (typ == nullptr || !typ->is_string() || typ->get_ref<const std::string&>() != "join+jwt")
    return fail("the token is not a join token (typ " + quoted(typ) +
                "); an access token is never accepted here");
  // The algorithm is pinned, not taken from the token: the header can only agree with RS256, never
  // choose something else.
  const json* alg = member(*header, "alg");
  if (alg == nullptr || !alg->is_string() || alg->get_ref<const std::string&>() != "RS256")
    return fail("the join token is not signed RS256");
  const json* kid_value = member(*header, "kid");
  // A key id that is not a string names no key of ours.
  if (kid_value != nullptr && !kid_value->is_string()) kid_value = nullptr;
  const std::string kid = kid_value != nullptr ? kid_value->get<std::string>() : std::string();

  // Held until the return, because `key` points into signing_keys, which parse_key_set() may
  // replace from another thread.
  std::lock_guard lock(verifier.lock);
  auto key = verifier.signing_keys.find(kid);
  if (key == verifier.signing_keys.end()) {
    // An unknown key id may mean that the issuer has changed its keys. The flag only asks for a
    // fetch, and fetch_wanted() lets other code see it; this token is refused either way.
    verifier.fetch_wanted = true;
    if (verifier.signing_keys.empty()) return fail("this server has not fetched Vexmora Cloud's signing keys yet");
    return fail("signed with a key this server does not have (" + kid + "); fetching the key set again");
  }
  const auto signature = vexmora_core::base64url::decode(signature_seg);
  if (!signature) return fail("the join token's signature is unreadable");
  // The signature covers the first two segments and the dot between them exactly as sent, still
  // encoded, so the text is passed on and not the decoded JSON.
  if (!rs256_verifies(key->second, token.substr(0, second), *signature))
    return fail("the join token's signature does not verify");

  const auto claims = decode_json_segment(claims_seg);
  if (!claims) return fail("the join token's claims are unreadable");
  const json* iss = member(*claims, "iss");
  if (iss == nullptr || !iss->is_string() || iss->get_ref<const std::string&>() != verifier.issuer)
    return fail("the join token was issued by " + quoted(iss) + ", not " + verifier.issuer);

  std::vector<std::string> audiences;
  // "aud" may be one string or an array; array entries that are not strings are skipped. With
  // nothing usable the list stays empty and matches no address.
  if (const json* aud = member(*claims, "aud")) {
    if (aud->is_string()) {
      audiences.push_back(aud->get<std::string>());
    } else if (aud->is_array()) {
      for (const auto& a : *aud)
        if (a.is_string()) audiences.push_back(a.get<std::string>());
    }
  }
  // A server that does not know its own address refuses every token rather
  // than skip the check, which would admit a token minted for any server.
  if (verifier.own_addresses.empty())
    return fail("this server does not know its own join address yet, so it cannot tell whether the token names it");
  if (!audience_matches(audiences, verifier.own_addresses))
    return fail("the join token is for " + join(audiences, ", ") + ", and this server is " +
                join(verifier.own_addresses, " / "));

  const auto iat = whole_seconds(*claims, "iat");
  const auto exp = whole_seconds(*claims, "exp");
  if (!iat || !exp) return fail("the join token has no iat/exp");
  // An exp at or before iat would wrap when subtracted, so it becomes 0 and is refused below. iat
  // 1000 and exp 1060 give 60.
  const std::uint64_t lifetime = *exp > *iat ? *exp - *iat : 0;
  if (lifetime == 0 || lifetime > kJoinTokenMaxLifetime)
    return fail("the join token claims a lifetime of " + std::to_string(lifetime) + " s; the most a server honours is " +
                std::to_string(kJoinTokenMaxLifetime) + " s");
  // Differences, not sums: a sum near 2^64 would wrap.
  if (now > *exp && now - *exp > kJoinTokenLeeway)
    return fail("the join token expired " + std::to_string(now - *exp) + " s ago");
  if (*iat > now && *iat - now > kJoinTokenLeeway)
    return fail("the join token was issued " + std::to_string(*iat - now) +
                " s in this server's future; check this machine's clock");
  const json* sub = member(*claims, "sub");
  if (sub == nullptr || !sub->is_string() || sub->get_ref<const std::string&>().empty())
    return fail("the join token names no account");

  // An id is forgotten under the same condition that refuses its token as expired, so no token
  // outlives its entry here, and the map does not grow without end.
  std::erase_if(verifier.used_token_ids,
                [now](const auto& entry) { return now > entry.second && now - entry.second > kJoinTokenLeeway; });
  if (const json* jti = member(*claims, "jti"); jti != nullptr && jti->is_string()) {
    // emplace() both tests and records: it reports false when the id is already there. As every
    // other check has passed by now, a token refused for another reason does not use up its id.
    if (!verifier.used_token_ids.emplace(jti->get<std::string>(), *exp).second)
      return fail("this join token was already used to join");
  }
  return VerifiedAccount{sub->get<std::string>(), string_or_empty(*claims, "name"), string_or_empty(*claims, "tier")};
}

// Replaces the verifier's keys with those in `text` and returns how many were stored. Entries of
// another type, use or algorithm, or with unreadable fields, are skipped without failing the set.
// If the text as a whole is unusable, the old keys and the flag stay as they were.
vexmora_core::Result<std::size_t> parse_key_set(JoinTokenVerifier& verifier, std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return fail(std::string("the key set is not JSON: ") + e.what());
  }
  const json* keys = member(root, "keys");
  if (keys == nullptr || !keys->is_array()) return fail("the key set has no \"keys\"");
  // Built aside and without the lock, so importing keys does not hold up tokens being checked; the
  // swap at the end is brief.
  std::map<std::string, RsaKey, std::less<>> fresh;
  for (const auto& k : *keys) {
    const json* kty = member(k, "kty");
    if (kty == nullptr || !kty->is_string() || kty->get_ref<const std::string&>() != "RSA") continue;
    // "alg" and "use" are optional in a key: a missing one is accepted and only a differing one
    // rules the key out.
    const json* alg = member(k, "alg");
    if (alg != nullptr && alg->is_string() && alg->get_ref<const std::string&>() != "RS256") continue;
    const json* use = member(k, "use");
    if (use != nullptr && use->is_string() && use->get_ref<const std::string&>() != "sig") continue;
    const json* kid = member(k, "kid");
    const json* n = member(k, "n");
    const json* e = member(k, "e");
    if (kid == nullptr || !kid->is_string() || n == nullptr || !n->is_string() || e == nullptr || !e->is_string())
      continue;
    auto modulus = vexmora_core::base64url::decode(n->get_ref<const std::string&>());
    auto exponent = vexmora_core::base64url::decode(e->get_ref<const std::string&>());
    if (!modulus || !exponent) continue;
    RsaKey key{std::move(*modulus), std::move(*exponent), nullptr};
    key.imported = import_key(key.modulus, key.exponent);
    key.verify_context = rs256_context(key.imported.get());
    // When two entries share a key id, the later one wins.
    fresh.insert_or_assign(kid->get<std::string>(), std::move(key));
  }
  const std::size_t count = fresh.size();
  std::lock_guard lock(verifier.lock);
  verifier.signing_keys = std::move(fresh);
  // An empty set leaves nothing to check a token with, so the fetch stays wanted.
  verifier.fetch_wanted = count == 0;
  return count;
}

std::vector<std::string> own_addresses(const JoinTokenVerifier& verifier) {
  std::lock_guard lock(verifier.lock);
  return verifier.own_addresses;
}

void set_own_addresses(JoinTokenVerifier& verifier, std::vector<std::string> addresses) {
  std::lock_guard lock(verifier.lock);
  verifier.own_addresses = std::move(addresses);
}

bool fetch_wanted(const JoinTokenVerifier& verifier) {
  std::lock_guard lock(verifier.lock);
  return verifier.fetch_wanted;
}

PeerIdentity claimed_identity(const std::optional<AccountClaim>& claim) {
  if (!claim) return {};
  return PeerIdentity{claim->id, claim->name, claim->tier, false};
}

// The identity starts as the claim says, with its last field false. Only a verified token replaces
// it, and then as a whole: name and tier come from the token too, even if they are empty there.
Admitted admit_peer(JoinTokenVerifier& verifier, const std::optional<AccountClaim>& claim, std::uint64_t now) {
  Admitted out{claimed_identity(claim), std::nullopt};
  if (!claim || !claim->join_token) return out;
  auto verified = verify_join_token(verifier, *claim->join_token, now);
  if (!verified) {
    out.note = "join token refused: " + verified.error().message;
    return out;
  }
  if (claim->id != verified->sub) {
    // Wrapped in a JSON value so that quoted() escapes it: the client chose this text, and it goes
    // into a message.
    const json claimed = claim->id;
    out.note = "the client claimed account " + quoted(&claimed) +
               "; its join token is for " + verified->sub + ", which is what counts";
  }
  out.identity = PeerIdentity{verified->sub, std::move(verified->name), std::move(verified->tier), true};
  return out;
}

JoinTokenAdmission::JoinTokenAdmission(std::shared_ptr<JoinTokenVerifier> verifier,
                                       std::function<std::uint64_t()> unix_seconds)
    : verifier_(std::move(verifier)), unix_seconds_(std::move(unix_seconds)) {
  // A caller may pass its own clock; without one the system clock is used, and a time before 1970
  // reads as 0.
  if (!unix_seconds_) {
    unix_seconds_ = [] {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      return s < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(s);
    };
  }
}

Admitted JoinTokenAdmission::admit(const std::optional<AccountClaim>& claim) {
  return admit_peer(*verifier_, claim, unix_seconds_());
}

}  // namespace vexmora_net
