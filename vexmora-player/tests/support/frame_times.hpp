#pragma once
// The frame times a game prints as "[lua] frame SCENE N MS" lines, gathered
// per scene, and the figures a scene's first second is judged by.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace player_test {

/// The frame times of each visit to a scene in milliseconds, visits in the
/// order played (a scene played twice is two visits). A frame's dt is the
/// time since the frame before began, so each line's figure belongs to the
/// frame printed before it.
inline std::vector<std::pair<std::string, std::vector<double>>> frame_times_by_visit(const std::string& err) {
  std::vector<std::pair<std::string, std::vector<double>>> visits;
  std::istringstream lines(err);
  std::string previous;
  for (std::string line; std::getline(lines, line);) {
    char scene[64];
    int n = 0;
    double ms = 0;
    if (std::sscanf(line.c_str(), "[lua] frame %63s %d %lf", scene, &n, &ms) != 3) continue;
    if (!previous.empty()) {
      if (visits.empty() || visits.back().first != previous) visits.push_back({previous, {}});
      visits.back().second.push_back(ms);
    }
    previous = scene;
  }
  return visits;
}

/// Prints a visit's median frame and the longest of its first second.
inline void print_first_second(const std::string& visit, const std::vector<double>& ms) {
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double worst = *std::max_element(ms.begin(), ms.end());
  std::printf("%s: median %.1f ms, slowest of its first second %.1f ms (%.1f x the median)\n", visit.c_str(), median,
              worst, worst / median);
}

}  // namespace player_test
