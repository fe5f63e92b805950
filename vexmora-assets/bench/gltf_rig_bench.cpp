// Eight rigged imports of a skinned 100k-vertex GLB on eight threads against
// the same eight one after another, in the same run. Imports share nothing,
// so the speed-up should reach 0.7 × min(8, hardware threads). Beside it, what
// the machine allows as things stand: the CPU time per import in both halves,
// how memory copying scales to eight threads, and the speed-up of eight
// threads that only compute for one import's CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "vexmora_assets/gltf_rig.hpp"
#include "vx_bench/scratch.hpp"

namespace {
namespace fs = std::filesystem;

// Written once per run into a scratch folder held as a root: the importer
// reads only beneath one.
const fs::path& model_path() {
  static const vx_bench::Scratch scratch("gltf-rig-bench");
  static const fs::path path = [] {
    const fs::path p = scratch / "rig.glb";
    constexpr int kSide = 317;  // 100,489 vertices
    std::vector<std::uint8_t> bin;
    nlohmann::json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}};
    auto accessor = [&](const void* d, std::size_t n, int component, std::size_t count, const char* type) {
      while (bin.size() % 4) bin.push_back(0);
      const std::size_t at = bin.size();
      bin.insert(bin.end(), static_cast<const std::uint8_t*>(d), static_cast<const std::uint8_t*>(d) + n);
      doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", n}});
      doc["accessors"].push_back({{"bufferView", doc["bufferViews"].size() - 1}, {"componentType", component},
                                  {"count", count}, {"type", type}});
      return doc["accessors"].size() - 1;
    };
    std::vector<float> pos, nrm, weights;
    std::vector<std::uint16_t> joints;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        pos.insert(pos.end(), {float(x), std::sin(x * 0.1f), float(y)});
        nrm.insert(nrm.end(), {0, 1, 0});
        const std::uint16_t j = std::uint16_t(y * 4 / kSide);
        joints.insert(joints.end(), {j, std::uint16_t(std::min(j + 1, 3)), 0, 0});
        weights.insert(weights.end(), {0.75f, 0.25f, 0, 0});
      }
    std::vector<std::uint32_t> idx;
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        const std::uint32_t a = std::uint32_t(y * kSide + x), b = a + 1, c = a + kSide, d = c + 1;
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
    const std::size_t n = pos.size() / 3;
    const auto p_acc = accessor(pos.data(), pos.size() * 4, 5126, n, "VEC3");
    doc["accessors"][p_acc]["min"] = {0, -1, 0};
    doc["accessors"][p_acc]["max"] = {kSide, 1, kSide};
    const auto n_acc = accessor(nrm.data(), nrm.size() * 4, 5126, n, "VEC3");
    const auto j_acc = accessor(joints.data(), joints.size() * 2, 5123, n, "VEC4");
    const auto w_acc = accessor(weights.data(), weights.size() * 4, 5126, n, "VEC4");
    const auto i_acc = accessor(idx.data(), idx.size() * 4, 5125, idx.size(), "SCALAR");
    std::vector<float> ibm;
    for (int k = 0; k < 4; ++k) ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, float(-k), 0, 1});
    const auto b_acc = accessor(ibm.data(), ibm.size() * 4, 5126, 4, "MAT4");
    doc["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", p_acc}, {"NORMAL", n_acc}, {"JOINTS_0", j_acc},
                                                       {"WEIGHTS_0", w_acc}}},
                                       {"indices", i_acc}}}}}};
    doc["skins"] = {{{"joints", {1, 2, 3, 4}}, {"inverseBindMatrices", b_acc}}};
    doc["nodes"] = {{{"name", "Armature"}, {"children", {1, 5}}}, {{"name", "Hip"}, {"children", {2}}},
                    {{"name", "Spine"}, {"children", {3}}, {"translation", {0, 1, 0}}},
                    {{"name", "Chest"}, {"children", {4}}, {"translation", {0, 1, 0}}},
                    {{"name", "Head"}, {"translation", {0, 1, 0}}}, {{"mesh", 0}, {"skin", 0}}};
    doc["scenes"] = {{{"nodes", {0}}}};
    doc["buffers"] = {{{"byteLength", bin.size()}}};
    while (bin.size() % 4) bin.push_back(0);
    std::string json = doc.dump();
    while (json.size() % 4) json += ' ';
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    u32(std::uint32_t(json.size()));
    u32(0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    u32(std::uint32_t(bin.size()));
    u32(0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return p;
  }();
  return path;
}

/// CPU time the imports took, summed over their threads: set beside the wall
/// time, it tells waiting for a core on a busy machine from slower work.
std::atomic<std::int64_t> import_cpu_ns{0};

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// Why the first import that failed, on any thread, gave no rig; empty while
/// every one did.
std::mutex failure_mutex;
std::string import_failure;

void import_once() {
  const std::int64_t start = thread_cpu_ns();
  auto imported = vexmora_assets::gltf_import_with_rig(model_path());
  if (!imported || !std::holds_alternative<vexmora_assets::ImportedRig>(*imported)) {
    std::lock_guard lock(failure_mutex);
    if (import_failure.empty())
      import_failure = imported ? "the model imported without its rig" : imported.error().text();
  }
  benchmark::DoNotOptimize(imported);
  import_cpu_ns += thread_cpu_ns() - start;
}

/// Ends the benchmark with the first failure's message, if any import failed.
bool skipped_on_failure(benchmark::State& state) {
  std::lock_guard lock(failure_mutex);
  if (import_failure.empty()) return false;
  state.SkipWithError(("the rigged import failed: " + import_failure).c_str());
  return true;
}

constexpr int kImports = 8;

void imports_one_after_another() {
  for (int i = 0; i < kImports; ++i) import_once();
}

void imports_on_threads() {
  std::vector<std::jthread> threads;
  for (int i = 0; i < kImports; ++i) threads.emplace_back(import_once);
}

/// How much more eight threads copy than one in the same time: the import
/// mostly moves bytes, so this bounds the speed-up the machine allows.
double copy_scaling() {
  constexpr std::size_t kBytes = 16u << 20;
  std::vector<std::vector<char>> from(kImports, std::vector<char>(kBytes, 1)), to(kImports, std::vector<char>(kBytes, 2));
  auto copy = [&](int threads) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> workers;
      for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
          for (int k = 0; k < 8; ++k) {
            std::memcpy(to[std::size_t(i)].data(), from[std::size_t(i)].data(), kBytes);
            benchmark::ClobberMemory();
          }
        });
    }
    return double(threads) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  copy(1);
  copy(kImports);
  return copy(kImports) / copy(1);
}

/// The speed-up this machine allows work of one import's CPU time, as things
/// stand: eight threads that only compute for that long against the same
/// eight spins one after another, thread start-up included.
double spin_ceiling(std::int64_t cpu_ns_per_import) {
  auto spin = [cpu_ns_per_import] {
    const std::int64_t end = thread_cpu_ns() + cpu_ns_per_import;
    std::uint64_t x = 0;
    while (thread_cpu_ns() < end) benchmark::DoNotOptimize(++x);
  };
  double sequential = 0.0, parallel = 0.0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kImports; ++i) spin();
    const auto t1 = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kImports; ++i) threads.emplace_back(spin);
    }
    const auto t2 = std::chrono::steady_clock::now();
    sequential += std::chrono::duration<double>(t1 - t0).count();
    parallel += std::chrono::duration<double>(t2 - t1).count();
  }
  return sequential / parallel;
}

void BM_RigImportThreads(benchmark::State& state) {
  (void)model_path();
  import_once();
  if (skipped_on_failure(state)) return;
  // Both halves start warm: each has run once, so neither pays for first-time
  // allocations the other does not.
  imports_one_after_another();
  imports_on_threads();
  double sequential = 0.0, parallel = 0.0, sequential_cpu = 0.0, parallel_cpu = 0.0;
  for (auto _ : state) {
    import_cpu_ns = 0;
    auto t0 = std::chrono::steady_clock::now();
    imports_one_after_another();
    auto t1 = std::chrono::steady_clock::now();
    sequential_cpu += double(import_cpu_ns.exchange(0)) * 1e-9;
    imports_on_threads();
    auto t2 = std::chrono::steady_clock::now();
    parallel_cpu += double(import_cpu_ns.exchange(0)) * 1e-9;
    sequential += std::chrono::duration<double>(t1 - t0).count();
    parallel += std::chrono::duration<double>(t2 - t1).count();
    if (skipped_on_failure(state)) return;
  }
  const double per_import = 1e3 / double(state.iterations() * kImports);
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const double speedup = sequential / parallel;
  const double target = 0.7 * std::min(8u, hw);
  const double copies = copy_scaling();
  const double ceiling = spin_ceiling(std::int64_t(sequential_cpu * 1e9 / double(state.iterations() * kImports)));
  state.counters["one_after_another_s"] = sequential / double(state.iterations());
  state.counters["eight_threads_s"] = parallel / double(state.iterations());
  state.counters["speedup"] = speedup;
  state.counters["target"] = target;
  state.counters["copy_scaling"] = copies;
  state.counters["spin_ceiling"] = ceiling;
  std::printf("eight rigged imports: one after another %.3f s, on eight threads %.3f s, speed-up %.2f "
              "(target %.2f = 0.7 x min(8, %u hardware threads))\n",
              sequential / double(state.iterations()), parallel / double(state.iterations()), speedup, target, hw);
  std::printf("CPU time per import: one after another %.2f ms, on eight threads %.2f ms\n", sequential_cpu * per_import,
              parallel_cpu * per_import);
  std::printf("memory copy on eight threads: %.2f x one thread's throughput\n", copies);
  std::printf("eight spins of one import's CPU time: speed-up %.2f on eight threads\n", ceiling);
}
BENCHMARK(BM_RigImportThreads)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
