#include "umap/optimize_layout.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "umap/random.hpp"

namespace umap {
namespace {

TEST(FastPower, AgreesWithTheLibraryPower) {
  for (const double y : {0.8950608780665811, 1.334166992455648, 0.5, 2.0}) {
    double typical = 0.0, anywhere = 0.0;
    for (float x = 1e-30f; x < 1e30f; x *= 1.0007f) {
      const double exact = std::pow(double(x), double(float(y)));
      if (exact < 1e-37 || exact > 1e37) continue;  // beyond single precision
      const double error = std::fabs(fast_power(x, float(y)) / exact - 1.0);
      anywhere = std::max(anywhere, error);
      if (x > 1e-4f && x < 1e4f) typical = std::max(typical, error);
    }
    EXPECT_LT(typical, 2e-6) << "exponent " << y;
    EXPECT_LT(anywhere, 1e-5) << "exponent " << y;
  }
  // Subnormal and zero inputs are read as the smallest normal float.
  EXPECT_FLOAT_EQ(fast_power(1e-40f, 0.5f), std::sqrt(FLT_MIN));
  EXPECT_FLOAT_EQ(fast_power(0.0f, 0.5f), std::sqrt(FLT_MIN));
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

// The eight- and sixteen-lane forms must give the four-lane form's coordinates to the bit, in every
// dimension the descent is specialised for and beyond: on a random graph whose uneven weights give
// uneven schedules and idle lanes, from a start where some distinct points coincide.
TEST(OptimizeLayout, WiderFormsGiveTheFourLanesCoordinatesExactly) {
  if (!eight_lane_descent_available()) GTEST_SKIP() << "no AVX2 on this processor";
  Random random(11);
  FuzzyGraph g;
  g.n_vertices = 203;
  g.row_start = {0};
  for (std::size_t i = 0; i < g.n_vertices; ++i) {
    for (int k = 0; k < 7; ++k) {
      g.columns.push_back(static_cast<std::int32_t>(random.below(g.n_vertices)));
      g.weights.push_back(static_cast<float>(random.uniform(0.01, 1.0)));
    }
    g.row_start.push_back(g.columns.size());
  }
  for (const int dim : {1, 2, 3, 5}) {
    std::vector<float> start(g.n_vertices * dim);
    for (float& v : start) v = static_cast<float>(random.uniform(0.0, 10.0));
    for (int d = 0; d < dim; ++d) start[7 * dim + d] = start[3 * dim + d];
    LayoutParameters p;
    p.n_epochs = 60;
    p.seed = 4;
    std::vector<float> four = start;
    p.lanes = DescentLanes::four;
    optimize_layout(four, dim, g, p);
    ASSERT_NE(std::memcmp(four.data(), start.data(), start.size() * sizeof(float)), 0);
    for (const DescentLanes wider : {DescentLanes::eight, DescentLanes::widest}) {
      std::vector<float> got = start;
      p.lanes = wider;
      optimize_layout(got, dim, g, p);
      EXPECT_EQ(std::memcmp(four.data(), got.data(), four.size() * sizeof(float)), 0)
          << "dimension " << dim << ", lanes " << int(wider);
    }
  }
}

}  // namespace
}  // namespace umap
