// Reading the stored session and a relay region list against a plain DOM
// parse of the same text, and the frame's two reads of the account state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "vexmora_account/client.hpp"
#include "vexmora_account/records.hpp"
#include "vx_bench/ratios.hpp"

using namespace vexmora_account;

namespace {

// Built on the first call and then returned by reference, so both session benchmarks parse the
// same bytes.
const std::string& session_text() {
  static const std::string text = write_session(Session{
      "user-5f2c9a", "Ada Lovelace", "ada@example.org", "pro",
      "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE4MDAwMDAwMDAsImlzcyI6Imh0dHBzOi8vYXBpLmV4YW1wbGUifQ." + std::string(342, 'x'),
      std::string(64, 'r')});
  return text;
}

const std::string& regions_text() {
  static const std::string text = [] {
    Cached cached;
    // Letters wrap after 26, so region 26 is 'A' again. Odd regions carry a relay_ws and even ones
    // leave it out, so the reader meets both forms.
    for (int i = 0; i < 64; ++i) {
      cached.regions.regions.push_back(Region{"region-" + std::to_string(i), U'A' + static_cast<char32_t>(i % 26),
                                              "Region number " + std::to_string(i),
                                              "relay-" + std::to_string(i) + ".example:7788",
                                              i % 2 ? std::optional<std::string>("wss://relay.example/" + std::to_string(i))
                                                    : std::nullopt,
                                              "up"});
    }
    const std::string file = write_cached(cached);
    // The reply's own form: the nested object of the cache file.
    const auto at = file.find("{\"regions\":[");
    // Cuts {"fetched_unix":0,"regions":{"regions":[...]}} down to {"regions":[...]}. The final -1
    // drops the outer closing brace, which works only while regions is the last member written and
    // the JSON stays compact.
    return file.substr(at, file.size() - at - 1);
  }();
  return text;
}

void BM_ReadSession(benchmark::State& state) {
  // DoNotOptimize keeps the compiler from discarding a parse whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(read_session(session_text()));
}
BENCHMARK(BM_ReadSession);

void BM_DomParseSession(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(session_text()));
}
BENCHMARK(BM_DomParseSession);

void BM_ReadRegions64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_regions(regions_text()));
}
BENCHMARK(BM_ReadRegions64);

void BM_DomParseRegions64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(regions_text()));
}
BENCHMARK(BM_DomParseRegions64);

void BM_StatusAndSession(benchmark::State& state) {
  // The parts hold no store and no auth factory, so restore is false to keep the restore worker
  // from starting.
  const AccountClient client = AccountClient::create("https://api.example", ClientParts{}, false);
  {
    // state() may be used only under this lock; the inner block releases it before the timed loop.
    std::lock_guard lock(client.state_lock());
    client.state().session = read_session(session_text()).value();
    client.state().status = SignedIn{};
  }
  // Both calls return by value, so the time covers the pair including the copy of the session's
  // strings.
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.signin_status());
    benchmark::DoNotOptimize(client.account_session());
  }
}
BENCHMARK(BM_StatusAndSession);

}  // namespace

int main(int argc, char** argv) {
  // The goals are only printed: the callback returns nothing and compares no time with them.
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const auto ratio = [&](const char* ours, const char* anchor) {
      const double a = r.nanoseconds(ours);
      const double b = r.nanoseconds(anchor);
      // Skips the line unless both times are positive, which also rules out dividing by zero; 300
      // ns against 200 ns prints 1.50.
      if (a > 0 && b > 0)
        std::printf("%s %.0f ns, %s %.0f ns: ratio %.2f (goal 1.5 or less)\n", ours, a, anchor, b, a / b);
    };
    // These strings must match the names given to BENCHMARK, so renaming a benchmark means
    // changing them too.
    ratio("BM_ReadSession", "BM_DomParseSession");
    ratio("BM_ReadRegions64", "BM_DomParseRegions64");
    if (const double t = r.nanoseconds("BM_StatusAndSession"); t > 0)
      std::printf("signin_status + account_session %.0f ns (goal under 1000)\n", t);
  }});
}
