#pragma once
// A test's scratch folder stands for a project, a package or the player's
// folder: the engine reaches those only beneath a root of the file door, so
// a test holds its folder as one for as long as the running case lasts.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "vexmora_core/door.hpp"

namespace vexmora_core::testing_support {

namespace detail {
class CaseRoots : public testing::EmptyTestEventListener {
 public:
  std::vector<vexmora_core::door::RootScope> roots;
  void OnTestEnd(const testing::TestInfo&) override { roots.clear(); }
};

inline CaseRoots& case_roots() {
  // Handed to GoogleTest, which deletes it at the end of the program; by
  // then every case has ended and let its roots go.
  static CaseRoots* const roots = [] {
    auto* listener = new CaseRoots;
    testing::UnitTest::GetInstance()->listeners().Append(listener);
    return listener;
  }();
  return *roots;
}
}  // namespace detail

/// Holds `folder` as a root of the file door until the running case ends;
/// returns it. A folder still missing is opened when first used.
inline const std::filesystem::path& hold_root_for_case(const std::filesystem::path& folder) {
  detail::case_roots().roots.emplace_back(folder);
  return folder;
}

}  // namespace vexmora_core::testing_support
