// The project's one budget: every share filled just under its bound stays
// within the named total, which leaves the player its own room in 4 GiB, and
// each share refuses what would pass it while the others still have room.
#include <gtest/gtest.h>

#include "vexmora_core/project_budget.hpp"

namespace project_budget_test {
using namespace vexmora_core;

TEST(ProjectBudget, EveryShareFilledStaysWithinTheTotal) {
  ProjectBudget budget;
  std::uint64_t sum = 0;
  for (const BudgetShareInfo& s : kProjectShares) {
    SCOPED_TRACE(std::string(s.name));
    ASSERT_TRUE(budget.share(s.share)->try_take(s.bytes - 1));
    EXPECT_FALSE(budget.share(s.share)->try_take(2));
    sum += s.bytes;
  }
  EXPECT_EQ(sum, kProjectBudgetBytes);
  EXPECT_LE(budget.held(), kProjectBudgetBytes);
  EXPECT_EQ(kProjectBudgetBytes, 3200 * kMiB);
  // A hold gives its share back when it goes.
  {
    BudgetHold held(budget.share(BudgetShare::Terrains), 0);
    budget.share(BudgetShare::Terrains)->give_back(kMiB);
    EXPECT_TRUE(held.grow(kMiB));
    EXPECT_FALSE(held.grow(1 + 1));
  }
  EXPECT_TRUE(budget.share(BudgetShare::Terrains)->try_take(kMiB));
  EXPECT_EQ(share_refusal(BudgetShare::TileMeshes, "its cells"),
            "its cells would take the tile maps past the 128 MiB they may hold between them");
}

}  // namespace project_budget_test
