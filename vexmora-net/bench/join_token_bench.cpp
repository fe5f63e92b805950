// A whole join-token check against OpenSSL's bare RS256 verify of the same
// signing input with the key imported once: the parsing and claim checks
// should cost little beside the RSA operation (goal: rate 0.75 or more).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "../tests/support/token_signer.hpp"
#include "vexmora_net/join_token.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using vexmora_net::testing::TokenSigner;

// One signer, built on first use, serves both benchmarks, so the token, the key set and the bare
// public key all belong together.
const TokenSigner& signer() {
  static const TokenSigner s;
  return s;
}

// Signed once and reused, so signing stays out of the timed loops. The key id, issuer and audience
// match what BM_VerifyJoinToken sets up, and its clock value of 1100 lies between iat 1000 and exp
// 1300.
const std::string& token() {
  static const std::string t = signer().sign(
      {{"typ", "join+jwt"}, {"alg", "RS256"}, {"kid", "k1"}},
      {{"iss", "https://api.vexmora.cloud"}, {"aud", "quic://127.0.0.1:30040"}, {"iat", 1000}, {"exp", 1300},
       {"sub", "acct-1"}, {"name", "Ann"}, {"tier", "pro"}});
  return t;
}

void BM_VerifyJoinToken(benchmark::State& state) {
  auto v = vexmora_net::new_join_token_verifier("https://api.vexmora.cloud");
  (void)vexmora_net::parse_key_set(*v, signer().key_set("k1"));
  vexmora_net::set_own_addresses(*v, {"quic://127.0.0.1:30040"});
  // One check before timing makes sure the loop measures the full accepting path; a refused token
  // could return early and look fast. SkipWithError also keeps the loop below from running.
  if (!vexmora_net::verify_join_token(*v, token(), 1100)) state.SkipWithError("token refused");
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_net::verify_join_token(*v, token(), 1100));
}
BENCHMARK(BM_VerifyJoinToken);

void BM_BareRs256Verify(benchmark::State& state) {
  const std::string& t = token();
  // The signature follows the last dot, and the signed input is everything before it, so dot
  // doubles as the input's length. Decoding here keeps base64 work out of the bare figure.
  const auto dot = t.rfind('.');
  const auto sig = *vexmora_core::base64url::decode(std::string_view(t).substr(dot + 1));
  // The public half alone, imported once, as the verifier holds it.
  BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(signer().modulus().data()),
                        static_cast<int>(signer().modulus().size()), nullptr);
  BIGNUM* e = BN_bin2bn(reinterpret_cast<const unsigned char*>(signer().exponent().data()),
                        static_cast<int>(signer().exponent().size()), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  // The builder refers to these numbers until OSSL_PARAM_BLD_to_param has run, so n and e must not
  // be freed before then.
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  for (auto _ : state) {
    // Each pass takes a new digest context, since the one-shot verify finishes it. Its allocation
    // and set-up therefore count in the bare time, while the key import does not.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key);
    benchmark::DoNotOptimize(EVP_DigestVerify(md, sig.data(), sig.size(),
                                              reinterpret_cast<const unsigned char*>(t.data()), dot));
    EVP_MD_CTX_free(md);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
}
BENCHMARK(BM_BareRs256Verify);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    // The names must match the registered benchmark functions, because the times are looked up by
    // them.
    const double ours = r.nanoseconds("BM_VerifyJoinToken");
    const double bare = r.nanoseconds("BM_BareRs256Verify");
    // Both times must be positive, as each is a divisor below. The rate is bare time over full
    // time: 32,000 ns against 40,000 ns gives 0.80.
    if (ours > 0 && bare > 0)
      std::printf("verify_join_token %.0f/s, bare RS256 verify %.0f/s: rate %.2f of the bare verify (goal 0.75 or more)\n",
                  1e9 / ours, 1e9 / bare, bare / ours);
  }});
}
