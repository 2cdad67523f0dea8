#include "umap/optimize_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "umap/random.hpp"

namespace umap {
namespace {

TEST(PowerTable, AgreesWithTheLibraryPower) {
  for (const double y : {0.8950608780665811, 1.334166992455648, 0.5, 2.0}) {
    const PowerTable power(y);
    double worst = 0.0;
    for (float x = 1e-30f; x < 1e30f; x *= 1.0007f)
      worst = std::max(worst, std::fabs(power(x) / std::pow(double(x), y) - 1.0));
    EXPECT_LT(worst, 1e-9) << "exponent " << y;
    const float subnormal = 1e-40f;
    EXPECT_NEAR(power(subnormal), std::pow(double(subnormal), y),
                1e-9 * std::pow(double(subnormal), y));
  }
}

TEST(MakeEpochsPerSample, SamplesTheStrongestEdgeEveryEpoch) {
  EXPECT_EQ(make_epochs_per_sample({1.0f, 0.5f, 0.25f}, 200), (std::vector<double>{1, 2, 4}));
}

// Two cliques of 12 vertices joined by nothing: the descent must gather each clique and keep the
// two apart, from a random start.
TEST(OptimizeLayout, GathersConnectedVerticesAndSeparatesTheRest) {
  FuzzyGraph g;
  g.n_vertices = 24;
  g.row_start = {0};
  for (int i = 0; i < 24; ++i) {
    for (int j = 0; j < 24; ++j)
      if (j != i && (i < 12) == (j < 12)) {
        g.columns.push_back(j);
        g.weights.push_back(1.0f);
      }
    g.row_start.push_back(g.columns.size());
  }
  std::vector<float> embedding(48);
  Random random(5);
  for (float& v : embedding) v = static_cast<float>(random.uniform(0.0, 10.0));
  LayoutParameters p;
  p.n_epochs = 200;
  p.seed = 9;
  optimize_layout(embedding, 2, g, p);
  double within = 0.0, across = 0.0;
  int n_within = 0, n_across = 0;
  for (int i = 0; i < 24; ++i)
    for (int j = i + 1; j < 24; ++j) {
      const double d = std::hypot(embedding[i * 2] - embedding[j * 2],
                                  embedding[i * 2 + 1] - embedding[j * 2 + 1]);
      ASSERT_TRUE(std::isfinite(d));
      if ((i < 12) == (j < 12)) {
        within += d;
        ++n_within;
      } else {
        across += d;
        ++n_across;
      }
    }
  EXPECT_LT(within / n_within * 3.0, across / n_across);
}

}  // namespace
}  // namespace umap
