// Cases for gtest_groups_check.sh: a suite whose every case skips, and one
// where a skipped case sits beside a failing one.
#include <gtest/gtest.h>

TEST(GroupsAllSkipped, First) { GTEST_SKIP() << "nothing to check here"; }
TEST(GroupsAllSkipped, Second) { GTEST_SKIP() << "nor here"; }

TEST(GroupsSkipBesideFailure, Skips) { GTEST_SKIP() << "skipped beside a failure"; }
TEST(GroupsSkipBesideFailure, Fails) { ADD_FAILURE() << "the failing case"; }
