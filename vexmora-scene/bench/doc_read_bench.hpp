// Shared harness for the document-reader benchmarks: a reader given a file of
// about 10 MB, against reading the same text as a record that has none of its
// keys, so that every entry is skipped. The ratio of their rates is printed
// after the run (target at least 0.7x).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vx_ron/ron.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace doc_read_bench {

struct Names {
  const char* what;       // "clip file"
  const char* reader;     // "read_anim_clip"
  const char* extension;  // ".anim.ron"
};

// `Skip` is a record named like the document's top record with no keys;
// `read(path)` returns the reader's result (with `error().to_string()`).
template <class Skip, class Read>
int run(int argc, char** argv, const Names& names, const std::string& text, Read read) {
  namespace fs = std::filesystem;
  // Read beneath a scratch folder held as a root, as a project's file is.
  const vx_bench::Scratch scratch("doc-bench");
  const fs::path path = scratch / (std::string("document") + names.extension);
  if (!(std::ofstream(path, std::ios::binary) << text)) vx_bench::stop("cannot write " + path.string());
  const std::string read_name = std::string("BM_Read/") + names.reader;
  const std::string skip_name = "BM_SkipEveryEntry";

  benchmark::RegisterBenchmark(read_name.c_str(), [&](benchmark::State& state) {
    for (auto _ : state) {
      auto doc = read(path);
      if (!doc) {
        state.SkipWithError(doc.error().to_string().c_str());
        break;
      }
      benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(skip_name.c_str(), [&](benchmark::State& state) {
    for (auto _ : state) {
      auto r = vx_ron::from_str<Skip>(text);
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        break;
      }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  })->Unit(benchmark::kMillisecond);

  const int status = vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [&](const vx_bench::RatioReporter& r) {
    const double read_ns = r.nanoseconds(read_name), skip_ns = r.nanoseconds(skip_name);
    if (read_ns <= 0 || skip_ns <= 0) return;
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("\n%s of %.1f MB: %s %.0f MB/s, skipping every entry %.0f MB/s, ratio %.2fx (target at least 0.7x)\n",
                names.what, mb, names.reader, mb / (read_ns / 1e9), mb / (skip_ns / 1e9), skip_ns / read_ns);
  }});
  return status;
}

}  // namespace doc_read_bench
