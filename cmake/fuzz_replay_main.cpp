// Replay driver for fuzz targets when libFuzzer is not available: runs every
// file of the corpus folders given on the command line, then random mutations
// of them for a bounded time. The seed is fixed so a failure reproduces.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::vector<uint8_t>& input) {
  // Copy into an exactly sized heap block so the sanitizers see reads past the end.
  std::vector<uint8_t> exact(input);
  exact.shrink_to_fit();
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

std::vector<uint8_t> mutate(std::vector<uint8_t> in, const std::vector<std::vector<uint8_t>>& corpus,
                            std::mt19937_64& rng) {
  static const char* const tokens[] = {"(", ")", "[", "]", "{", "}", ",", ":", "\"", "'", "/*", "*/", "//",
                                       "\n", "\\", "0x", "-", ".", "e", "#", "Some(", "None", "r#", "\xff", "\xc3"};
  int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    size_t pos = in.empty() ? 0 : rng() % (in.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (!in.empty() && pos < in.size()) in[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!in.empty() && pos < in.size()) in.erase(in.begin() + static_cast<long>(pos),
                                                       in.begin() + static_cast<long>(std::min(in.size(), pos + 1 + rng() % 16)));
        break;
      case 2: {
        const char* t = tokens[rng() % std::size(tokens)];
        in.insert(in.begin() + static_cast<long>(pos), t, t + std::strlen(t));
        break;
      }
      case 3:
        in.insert(in.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng()));
        break;
      case 4:
        if (!corpus.empty()) {
          const auto& other = corpus[rng() % corpus.size()];
          if (!other.empty()) {
            size_t a = rng() % other.size();
            size_t b = std::min(other.size(), a + 1 + rng() % 64);
            in.insert(in.begin() + static_cast<long>(pos), other.begin() + static_cast<long>(a),
                      other.begin() + static_cast<long>(b));
          }
        }
        break;
      case 5:
        if (pos < in.size()) {
          size_t len = std::min(in.size() - pos, static_cast<size_t>(1 + rng() % 32));
          std::vector<uint8_t> chunk(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + len));
          in.insert(in.begin() + static_cast<long>(pos), chunk.begin(), chunk.end());
        }
        break;
      default:
        if (pos < in.size()) in.resize(pos);
        break;
    }
  }
  if (in.size() > (1u << 20)) in.resize(1u << 20);
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  uint64_t seed = 0x5eed;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(10));
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::stoull(arg.substr(7));
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) corpus.push_back(read_file(f));
    } else if (std::filesystem::is_regular_file(arg)) {
      corpus.push_back(read_file(arg));
    }
  }
  corpus.push_back({});
  for (const auto& c : corpus) run(c);

  std::mt19937_64 rng(seed);
  auto start = std::chrono::steady_clock::now();
  auto limit = std::chrono::duration<double>(seconds);
  uint64_t runs = corpus.size();
  while (std::chrono::steady_clock::now() - start < limit) {
    for (int i = 0; i < 64; ++i) {
      const auto& base = corpus[rng() % corpus.size()];
      run(mutate(base, corpus, rng));
      ++runs;
    }
  }
  std::printf("fuzz replay: %llu inputs in %.1f s, no crash\n", static_cast<unsigned long long>(runs), seconds);
  return 0;
}
