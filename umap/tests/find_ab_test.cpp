#include "umap/find_ab.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace umap {
namespace {

// Every row of the golden table is (spread, min_dist, a, b) from the reference's find_ab_params;
// the first is the pair measured for min_dist 0.1 and spread 1.
TEST(FindAb, MatchesTheReferenceFit) {
  const testing::Table t = testing::read_golden("curve_parameters.csv");
  ASSERT_EQ(t.at(0, 2), 1.5769434604035877);
  ASSERT_EQ(t.at(0, 3), 0.8950608780665811);
  for (std::size_t r = 0; r < t.rows; ++r) {
    const CurveParameters got = find_ab(t.at(r, 0), t.at(r, 1));
    // MINPACK stops at its relative tolerance of 1.5e-8; we go on to the rounding limit.
    EXPECT_NEAR(got.a, t.at(r, 2), 1e-6 * t.at(r, 2)) << "spread " << t.at(r, 0);
    EXPECT_NEAR(got.b, t.at(r, 3), 1e-6 * t.at(r, 3)) << "min_dist " << t.at(r, 1);
  }
}

}  // namespace
}  // namespace umap
