// nav_harness <scene path> <node id> [x0 y0 z0 x1 y1 z1]...
// Loads the scene's navigation cache and searches a path for every pair of
// mesh-local points given.
// nav_harness crowd <agents> <steps>
// Walks the level-F crowd (agent i along query pair i) for that many 1/60 s
// steps and prints the hash of every position and velocity bit after each
// step, then how many agents end in each state.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "../tests/support/crowd.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_nav/path.hpp"

using namespace vexmora_nav;

namespace {

bool parse_float(const char* s, float& out) {
  char* end = nullptr;
  out = std::strtof(s, &end);
  return end != s && *end == '\0';
}

int crowd_main(int argc, char** argv) {
  unsigned agents = 0, steps = 0;
  auto whole = [](std::string_view s, unsigned& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  if (argc != 4 || !whole(argv[2], agents) || !whole(argv[3], steps) || agents > 1000) {
    std::fprintf(stderr, "usage: nav_harness crowd <agents, 0 to 1000> <steps>\n");
    return 2;
  }
  const NavMesh mesh = test_support::level_f_mesh();
  NavAgents crowd = test_support::level_f_crowd(agents);
  const std::uint64_t h = test_support::run_crowd(crowd, mesh, steps);
  std::printf("hash %016llx\n", static_cast<unsigned long long>(h));
  test_support::print_states(crowd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "crowd") return crowd_main(argc, argv);
  if (argc < 3 || (argc - 3) % 6 != 0) {
    std::fprintf(stderr, "usage: nav_harness <scene path> <node id> [x0 y0 z0 x1 y1 z1]...\n");
    return 2;
  }
  std::uint32_t node = 0;
  const std::string_view id = argv[2];
  if (auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), node); ec != std::errc() || p != id.data() + id.size()) {
    std::fprintf(stderr, "nav_harness: node id must be a whole number from 0 to 4294967295, not %s\n", argv[2]);
    return 2;
  }
  std::vector<float> coords;
  for (int i = 3; i < argc; ++i) {
    float v = 0;
    if (!parse_float(argv[i], v)) {
      std::fprintf(stderr, "nav_harness: %s is not a number\n", argv[i]);
      return 2;
    }
    coords.push_back(v);
  }
  // The cache file's folder stands for its project: the file is read beneath it.
  const vexmora_core::door::RootScope root(std::filesystem::path(argv[1]).parent_path());
  const NavCacheRead read = read_navmesh_cache(argv[1], node);
  if (read.warning) std::printf("warning: %s\n", read.warning->c_str());
  else if (!read.mesh) std::printf("no mesh\n");
  else {
    const NavMesh& m = *read.mesh;
    std::size_t entries = 0;
    for (const auto& list : m.portals) entries += list.size();
    std::printf("mesh %zu %zu %zu %zu\n", m.polys.size(), entries, m.links.size(), m.areas.size());
  }
  const NavQueryFilter all;
  for (std::size_t i = 0; i + 6 <= coords.size(); i += 6) {
    std::optional<NavPath> path;
    if (read.mesh) {
      const float distance = std::max(read.mesh->settings.agent_height, 0.1f);
      path = find_nav_path(*read.mesh, Vec3(coords[i], coords[i + 1], coords[i + 2]),
                           Vec3(coords[i + 3], coords[i + 4], coords[i + 5]), distance, all);
    }
    if (!path) {
      std::printf("path none 0 0.0000\n");
      continue;
    }
    double length = 0;
    for (std::size_t k = 1; k < path->corners.size(); ++k) {
      const Vec3 d = path->corners[k] - path->corners[k - 1];
      length += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    }
    std::printf("path %s %zu %.4f\n", path->complete ? "complete" : "partial", path->corners.size(), length);
  }
  return 0;
}
