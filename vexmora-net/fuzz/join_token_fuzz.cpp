// Outside bytes as a join token and as a key set: nothing crashes, and no
// token is accepted without a signature of the test's own key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/support/token_signer.hpp"
#include "vexmora_net/join_token.hpp"

namespace {

using vexmora_net::testing::TokenSigner;

// Made on the first call and kept for the whole process, so the key set, the signed tokens and
// signed_by_test_key() all use one key.
const TokenSigner& signer() {
  static const TokenSigner s;
  return s;
}

// The verify calls pass 1100 as the time, which lies between iat and exp, and aud equals the
// address verifier() sets.
nlohmann::json claims() {
  return {{"iss", "https://api.vexmora.cloud"}, {"aud", "quic://127.0.0.1:30040"}, {"iat", 1000}, {"exp", 1300},
          {"sub", "a"}};
}

// A second opinion that goes straight to OpenSSL: the signature is what follows the last dot, and
// the signed text is all that precedes it. No dot or undecodable base64url counts as unsigned.
bool signed_by_test_key(std::string_view token) {
  const auto dot = token.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto sig = vexmora_core::base64url::decode(token.substr(dot + 1));
  if (!sig) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, signer().key());
  // Compared with 1 because errors can come back negative, which would convert to true.
  const bool ok = EVP_DigestVerify(md, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(token.data()),
                                   dot) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

std::shared_ptr<vexmora_net::JoinTokenVerifier> verifier() {
  auto v = vexmora_net::new_join_token_verifier("https://api.vexmora.cloud");
  vexmora_net::set_own_addresses(*v, {"quic://127.0.0.1:30040"});
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::string key_set = signer().key_set("k1");
  static const std::string good =
      signer().sign({{"typ", "join+jwt"}, {"alg", "RS256"}, {"kid", "k1"}}, claims());
  // The good token with other claims under its signature.
  static const std::string forged = [] {
    // Keeps the header with its dot and the signature with its dot, and swaps only the claims
    // between them, so the signature still belongs to sub "a".
    const auto first = good.find('.'), last = good.rfind('.');
    auto c = claims();
    c["sub"] = "b";
    return good.substr(0, first + 1) + vexmora_net::testing::b64(c.dump()) + good.substr(last);
  }();

  auto as_token = verifier();
  (void)vexmora_net::parse_key_set(*as_token, key_set);
  // The signature is checked again only for tokens the verifier accepted.
  if (vexmora_net::verify_join_token(*as_token, bytes, 1100) && !signed_by_test_key(bytes)) std::abort();

  // A fresh verifier, so its keys can come only from the input and not from key_set above.
  auto as_keys = verifier();
  (void)vexmora_net::parse_key_set(*as_keys, bytes);
  (void)vexmora_net::verify_join_token(*as_keys, good, 1100);
  if (vexmora_net::verify_join_token(*as_keys, forged, 1100)) std::abort();
  return 0;
}
