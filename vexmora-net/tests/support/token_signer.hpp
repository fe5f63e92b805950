/*
 * Generates an RSA key pair when a signer is constructed and only reads it afterwards, so the key
 * set and the signatures of one signer belong together. The public half goes out as base64url
 * numbers in JSON. A token passes from sign, which serialises both JSON values, to sign_raw, which
 * encodes them, signs the joined text and appends the encoded signature.
 */
#pragma once
// A throw-away RSA signing key for tests, with the key set that publishes it
// and a signer of compact tokens. OpenSSL and JSON stay in test code.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vexmora_core/base64.hpp"

namespace vexmora_net::testing {

inline std::string b64(std::string_view bytes) {
  return vexmora_core::base64url::encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class TokenSigner {
 public:
  explicit TokenSigner(unsigned bits = 2048, unsigned exponent = 65537) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    // The set1 call copies the exponent, so e still belongs to this constructor and is freed right
    // after.
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    BN_free(e);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
  }

  EVP_PKEY* key() const { return key_.get(); }

  std::string modulus() const { return big(OSSL_PKEY_PARAM_RSA_N); }
  std::string exponent() const { return big(OSSL_PKEY_PARAM_RSA_E); }

  /// A key object publishing this key under `kid`.
  nlohmann::json jwk(const std::string& kid) const {
    // Both numbers are encoded from their big-endian bytes: the default exponent 65537 is 01 00
    // 01, which becomes AQAB.
    return {{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"}, {"kid", kid}, {"n", b64(modulus())},
            {"e", b64(exponent())}};
  }
  std::string key_set(const std::string& kid) const { return nlohmann::json{{"keys", {jwk(kid)}}}.dump(); }

  std::string signature(std::string_view input) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_.get());
    std::size_t len = 0;
    // Without an output buffer this call only reports the largest signature size; the second call
    // signs and sets the actual length, to which the result is trimmed.
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string out(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(md);
    out.resize(len);
    return out;
  }

  /// header.claims.signature over the two encoded texts as given.
  std::string sign_raw(const std::string& header, const std::string& claims) const {
    // The signature covers the encoded text with its dot, not the JSON, so texts that are not
    // valid JSON can be signed too.
    const std::string input = b64(header) + "." + b64(claims);
    return input + "." + b64(signature(input));
  }
  std::string sign(const nlohmann::json& header, const nlohmann::json& claims) const {
    return sign_raw(header.dump(), claims.dump());
  }

 private:
  std::string big(const char* name) const {
    // Starting from null makes OpenSSL allocate the number, which is then freed here.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key_.get(), name, &bn);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
  }
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace vexmora_net::testing
