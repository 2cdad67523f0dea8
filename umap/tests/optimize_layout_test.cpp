#include "umap/optimize_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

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

// Without repulsion, disjoint edges do not interact, so each must move its two ends exactly as one
// edge alone does on its own schedule: sampled every max_weight / weight epochs, the step falling
// linearly. A scalar descent of each edge is the reference, with many edges to a weight so that
// they share a schedule, and weights whose schedules drift apart late in the run. Once without
// negative samples, once with negative samples of no strength: they move nothing, but their
// numbers vary from edge to edge, so each epoch's edges are taken in several blocks, and each must
// still be taken once.
struct Repulsion {
  int negative_sample_rate;
  double strength;
};

class OptimizeLayoutSchedule
    : public ::testing::TestWithParam<std::tuple<Repulsion, quorvi::VectorForm>> {};

std::string form_suffix(quorvi::VectorForm form) { return std::string(quorvi::form_name(form)); }

INSTANTIATE_TEST_SUITE_P(WithoutRepulsion, OptimizeLayoutSchedule,
                         ::testing::Combine(::testing::Values(Repulsion{0, 1.0}, Repulsion{5, 0.0}),
                                            ::testing::ValuesIn(quorvi::kVectorForms)),
                         [](const auto& info) {
                           return "rate_" +
                                  std::to_string(std::get<0>(info.param).negative_sample_rate) +
                                  "_" + form_suffix(std::get<1>(info.param));
                         });

TEST_P(OptimizeLayoutSchedule, SamplesEachEdgeOnItsOwnScheduleAndStep) {
  const auto [repulsion, form] = GetParam();
  if (!quorvi::runs(form))
    GTEST_SKIP() << "the " << quorvi::form_name(form)
                 << " form is not run: this build or processor lacks it";
  const std::vector<float> weights = {1.0f, 0.999f, 0.7f, 0.5f, 0.3333f, 0.31f, 0.1f, 0.013f};
  FuzzyGraph g;
  g.n_vertices = 2 * 40 * weights.size();
  g.row_start = {0};
  std::vector<float> edge_weight(g.n_vertices / 2);
  for (std::size_t pair = 0; pair < g.n_vertices / 2; ++pair) {
    edge_weight[pair] = weights[pair % weights.size()];
    g.columns.push_back(static_cast<std::int32_t>(2 * pair + 1));  // edge 2 pair -> 2 pair + 1
    g.weights.push_back(edge_weight[pair]);
    g.row_start.push_back(g.columns.size());
    g.row_start.push_back(g.columns.size());
  }
  std::vector<float> start(g.n_vertices * 2);
  Random random(8);
  for (float& v : start) v = static_cast<float>(random.uniform(0.0, 3.0));
  LayoutParameters p;
  p.n_epochs = 90;
  p.negative_sample_rate = repulsion.negative_sample_rate;
  p.repulsion_strength = repulsion.strength;
  std::vector<float> expected = start;
  const float a = static_cast<float>(p.a), b = static_cast<float>(p.b);
  const float attract = static_cast<float>(-2.0 * p.a * p.b);
  for (std::size_t pair = 0; pair < edge_weight.size(); ++pair) {
    const double period = make_epochs_per_sample({1.0f, edge_weight[pair]}, p.n_epochs)[1];
    double next = period;
    float* head = &expected[4 * pair];
    float* tail = head + 2;
    for (int n = 0; n < p.n_epochs; ++n) {
      if (next > n) continue;
      next += period;
      // The step size falls linearly from the first epoch to 1 / n_epochs of it in the last.
      const float alpha = static_cast<float>(p.initial_alpha * (1.0 - double(n) / p.n_epochs));
      const float dx = head[0] - tail[0], dy = head[1] - tail[1];
      const float d2 = dx * dx + dy * dy;
      const float pw = fast_power(d2, b);
      const float coefficient = d2 > 0.0f ? attract * pw / (d2 * (a * pw + 1.0f)) : 0.0f;
      const float gx = std::clamp(coefficient * dx, -4.0f, 4.0f) * alpha;
      const float gy = std::clamp(coefficient * dy, -4.0f, 4.0f) * alpha;
      head[0] += gx, head[1] += gy;
      tail[0] -= gx, tail[1] -= gy;
    }
  }
  std::vector<float> got = start;
  optimize_layout(got, 2, g, p, form);
  EXPECT_EQ(got, expected);
}

// The vector forms must give the scalar form's coordinates to the bit, in every dimension the
// descent is specialised for and beyond: on a random graph whose uneven weights give uneven
// schedules and idle lanes, from a start where some distinct points coincide.
class VectorFormDescent : public ::testing::TestWithParam<quorvi::VectorForm> {};

INSTANTIATE_TEST_SUITE_P(Forms, VectorFormDescent,
                         ::testing::Values(quorvi::VectorForm::avx2, quorvi::VectorForm::avx512),
                         [](const auto& info) { return form_suffix(info.param); });

// Each vertex with `degree` edges to random vertices, of random weights in [0.01, 1).
FuzzyGraph random_graph(std::size_t n_vertices, int degree, Random& random) {
  FuzzyGraph g;
  g.n_vertices = n_vertices;
  g.row_start = {0};
  for (std::size_t i = 0; i < g.n_vertices; ++i) {
    for (int k = 0; k < degree; ++k) {
      g.columns.push_back(static_cast<std::int32_t>(random.below(g.n_vertices)));
      g.weights.push_back(static_cast<float>(random.uniform(0.01, 1.0)));
    }
    g.row_start.push_back(g.columns.size());
  }
  return g;
}

void expect_scalar_coordinates(const FuzzyGraph& g, int dim, int n_epochs, Random& random,
                               quorvi::VectorForm form) {
  std::vector<float> start(g.n_vertices * dim);
  for (float& v : start) v = static_cast<float>(random.uniform(0.0, 10.0));
  for (int d = 0; d < dim; ++d) start[7 * dim + d] = start[3 * dim + d];
  LayoutParameters p;
  p.n_epochs = n_epochs;
  p.seed = 4;
  std::vector<float> scalar = start;
  optimize_layout(scalar, dim, g, p, quorvi::VectorForm::scalar);
  ASSERT_NE(std::memcmp(scalar.data(), start.data(), start.size() * sizeof(float)), 0);
  std::vector<float> got = start;
  optimize_layout(got, dim, g, p, form);
  EXPECT_EQ(std::memcmp(scalar.data(), got.data(), scalar.size() * sizeof(float)), 0)
      << "dimension " << dim << ", " << g.columns.size() << " edges, " << n_epochs << " epochs";
}

TEST_P(VectorFormDescent, GivesTheScalarFormsCoordinatesExactly) {
  const quorvi::VectorForm form = GetParam();
  if (!quorvi::runs(form))
    GTEST_SKIP() << "the " << quorvi::form_name(form)
                 << " form is not run: this build or processor lacks it";
  Random random(11);
  const FuzzyGraph g = random_graph(203, 7, random);
  // 62 epochs: the last group of epochs planned together is incomplete.
  for (const int dim : {1, 2, 3, 5}) expect_scalar_coordinates(g, dim, 62, random, form);
}

// More distinct sampling periods than 16-bit numbers can tell apart.
TEST_P(VectorFormDescent, GivesTheScalarFormsCoordinatesWithManyDistinctPeriods) {
  const quorvi::VectorForm form = GetParam();
  if (!quorvi::runs(form))
    GTEST_SKIP() << "the " << quorvi::form_name(form)
                 << " form is not run: this build or processor lacks it";
  Random random(12);
  const FuzzyGraph g = random_graph(9000, 9, random);
  std::vector<double> periods = make_epochs_per_sample(g.weights, 9);
  std::sort(periods.begin(), periods.end());
  ASSERT_GT(std::unique(periods.begin(), periods.end()) - periods.begin(), 65536);
  expect_scalar_coordinates(g, 2, 9, random, form);
}

}  // namespace
}  // namespace umap
