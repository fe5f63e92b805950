// Linked into every test program. CTest runs a whole GoogleTest suite as one
// test, and a skipped case must not make a run with a failing case beside it
// count as skipped: the line below, the one CTest's skip pattern looks for, is
// printed only when every case that ran was skipped and nothing failed.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class EveryCaseSkipped : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count() &&
        unit.failed_test_count() == 0 && !unit.ad_hoc_test_result().Failed()) {
      std::printf("vexmora: every case of this run skipped\n");
      std::fflush(stdout);
    }
  }
};

const bool vexmora_every_case_skipped_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new EveryCaseSkipped);
  return true;
}();

}  // namespace
