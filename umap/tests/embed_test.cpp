/*
 * Runs embed end to end on small point sets built in code and checks properties of the result:
 * bit-identical repeats, finite values, separated clusters and the exact text of errors. Three
 * value-parameterised suites take their cases from plain structs, whose name field becomes the
 * suffix of the test name. Points go in as row-major doubles, and under default options come back
 * as two floats per point, which is why sizes are compared with n * 2 and coordinates read at i *
 * 2 and i * 2 + 1. The last test checks choose_num_epochs by itself.
 */
#include "umap/embed.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/error.hpp"
#include "fixtures.hpp"

namespace umap {
namespace {

using testing::Points;

// The name may hold only letters, digits and underscores and must be unique within the suite,
// since GoogleTest builds the test name from it.
struct Path {
  const char* name;
  Points points;
};

class Determinism : public ::testing::TestWithParam<Path> {};

TEST_P(Determinism, BitIdenticalAcrossRunsAndThreadCounts) {
  const Path& r = GetParam();
  Options options;
  const std::vector<float> first = embed(r.points.values, r.points.n, r.points.features, options);
  ASSERT_EQ(first.size(), r.points.n * 2);
  EXPECT_EQ(embed(r.points.values, r.points.n, r.points.features, options), first);
  // The result above comes from the default thread count. An odd count such as 7 does not divide
  // 400 points evenly, so the shares of work differ between threads.
  for (const int threads : {2, 7}) {
    options.n_threads = threads;
    EXPECT_EQ(embed(r.points.values, r.points.n, r.points.features, options), first)
        << threads << " threads";
  }
  // n_threads is still 7 here. The loop has just shown that the thread count does not alter the
  // result, so a difference can only come from the new seed. Without this check, an embedding that
  // ignored random_state would pass.
  options.random_state = 99;
  EXPECT_NE(embed(r.points.values, r.points.n, r.points.features, options), first);
}

INSTANTIATE_TEST_SUITE_P(Paths, Determinism,
                         ::testing::Values(Path{"integer_features", testing::cohort(400, 21)},
                                           Path{"real_features",
                                                testing::blobs(100, 4, 4.0, 10, 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs that real cohorts produce, and the degenerate sizes: each must give finite coordinates,
// the same on a second run.
struct Edge {
  const char* name;
  Points points;
};

// Every row is the same, so all distances are zero; with n = 0 the value vector is empty but the
// feature count is still passed on.
Points rows(std::size_t n, std::size_t features, double value) {
  return {n, features, std::vector<double>(n * features, value)};
}

// Point i is (i, 2i, 0): the third feature is constant, and each inner point has two nearest
// neighbours at the same distance, the square root of 5.
Points on_a_line(std::size_t n) {
  Points p{n, 3, {}};
  for (std::size_t i = 0; i < n; ++i) p.values.insert(p.values.end(), {double(i), 2.0 * i, 0.0});
  return p;
}

Points duplicated(std::size_t n) {
  Points p = testing::cohort(n, 17);
  // Each odd row becomes a copy of the even row before it, so row 1 equals row 0 and row 3 equals
  // row 2. The factor 21 is the feature count of cohort.
  for (std::size_t i = 1; i < n; i += 2)
    std::copy_n(&p.values[(i - 1) * 21], 21, &p.values[i * 21]);
  return p;
}

Points disconnected() {
  // Two tight groups far apart and a lone far point: three components.
  Points p = testing::blobs(25, 2, 1000.0, 4, 2);
  // The extra row must have four values, as the blobs have four features, and n must grow with it
  // to keep values.size() equal to n * features: 2 * 25 + 1 = 51 points.
  p.values.insert(p.values.end(), {-5000.0, 0.0, 0.0, 0.0});
  ++p.n;
  return p;
}

class EdgeCases : public ::testing::TestWithParam<Edge> {};

TEST_P(EdgeCases, GiveFiniteRepeatableCoordinates) {
  const Edge& e = GetParam();
  const std::vector<float> got = embed(e.points.values, e.points.n, e.points.features);
  // A fatal check, because the size must hold before the values mean anything; for the empty input
  // it demands an empty result.
  ASSERT_EQ(got.size(), e.points.n * 2);
  for (const float v : got) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(embed(e.points.values, e.points.n, e.points.features), got);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EdgeCases,
    ::testing::Values(Edge{"none", rows(0, 21, 0.0)}, Edge{"one", testing::cohort(1, 1)},
                      Edge{"two", testing::cohort(2, 1)}, Edge{"three", testing::cohort(3, 1)},
                      Edge{"sixteen", testing::cohort(16, 1)},
                      Edge{"two_identical", rows(2, 21, 1.0)},
                      Edge{"all_identical", rows(60, 21, 1.0)},
                      Edge{"half_duplicated", duplicated(300)}, Edge{"on_a_line", on_a_line(50)},
                      Edge{"disconnected", disconnected()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Embed, OnePointSitsAtTheOrigin) {
  // The input (3, 4) lies away from the origin, so exact zeros cannot come from passing the point
  // through.
  EXPECT_EQ(embed({3.0, 4.0}, 1, 2), (std::vector<float>{0.0f, 0.0f}));
}

// Well-separated clusters must stay separated: nearly every point's nearest embedded neighbour
// belongs to its own cluster.
TEST(Embed, KeepsSeparatedClustersApart) {
  const Points p = testing::blobs(100, 3, 12.0, 8, 6);
  const std::vector<float> got = embed(p.values, p.n, p.features);
  std::size_t same = 0;
  for (std::size_t i = 0; i < p.n; ++i) {
    // The search skips j == i, since a point's zero distance to itself would always win. The
    // strict comparison keeps the lowest index among equally near points.
    std::size_t best = i;
    double best_d = INFINITY;
    for (std::size_t j = 0; j < p.n; ++j) {
      const double d = std::hypot(got[i * 2] - got[j * 2], got[i * 2 + 1] - got[j * 2 + 1]);
      if (j != i && d < best_d) best_d = d, best = j;
    }
    // blobs writes its points cluster by cluster, 100 rows each, so i / 100 is the cluster number:
    // row 205 belongs to cluster 2.
    same += best / 100 == i / 100 ? 1 : 0;
  }
  // With 300 points the bound is 294, which leaves room for six strays.
  EXPECT_GE(same, p.n * 98 / 100);
}

struct Bad {
  const char* name;
  std::vector<double> points;
  std::size_t n_points, n_features;
  Options options;
  const char* message;
};

// Lets a table entry change one option inline and keep the defaults for the others. The parameter
// is a plain function pointer, so the lambdas passed to it must not capture.
Options with(void (*change)(Options&)) {
  Options o;
  change(o);
  return o;
}

class Errors : public ::testing::TestWithParam<Bad> {};

TEST_P(Errors, NameTheFault) {
  const Bad& b = GetParam();
  try {
    embed(b.points, b.n_points, b.n_features, b.options);
    // Reached only if embed returns normally. An exception of another type is not caught here and
    // fails the test through GoogleTest.
    FAIL() << "no error";
  } catch (const quorvi::Error& error) {
    EXPECT_STREQ(error.what(), b.message);
  }
}

// The option cases pass zero points, so they also require that options are checked before an empty
// input returns early. The messages are compared in full, including the six decimals of min_dist.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Errors,
    ::testing::Values(
        Bad{"size",
            std::vector<double>(5),
            2,
            3,
            {},
            "umap::embed: points holds 5 values, expected 2 x 3 = 6"},
        Bad{"no_features", {}, 4, 0, {}, "umap::embed: n_features must be at least 1 for 4 points"},
        Bad{"nan", {0.0, 1.0, NAN, 2.0}, 2, 2, {}, "umap::embed: point 1, feature 0 is not finite"},
        Bad{"components",
            {},
            0,
            2,
            with([](Options& o) { o.n_components = 0; }),
            "umap::embed: n_components must be at least 1, got 0"},
        Bad{"neighbours",
            {},
            0,
            2,
            with([](Options& o) { o.n_neighbors = 1; }),
            "umap::embed: n_neighbors must be at least 2, got 1"},
        Bad{"min_dist",
            {},
            0,
            2,
            with([](Options& o) { o.min_dist = 1.5; }),
            "umap::embed: min_dist must lie in [0, spread] = [0, 1.000000], got 1.500000"},
        Bad{"threads",
            {},
            0,
            2,
            with([](Options& o) { o.n_threads = 0; }),
            "umap::embed: n_threads must be at least 1, got 0"},
        Bad{"epochs",
            {},
            0,
            2,
            with([](Options& o) { o.n_epochs = -1; }),
            "umap::embed: n_epochs must not be negative, got -1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A first argument of 0 asks for a count chosen by the number of points, with 10000 still on the
// small side of the limit. Any positive request is expected back unchanged, here 50.
TEST(ChooseNumEpochs, FollowsTheReference) {
  EXPECT_EQ(choose_num_epochs(0, 10000), 500);
  EXPECT_EQ(choose_num_epochs(0, 10001), 200);
  EXPECT_EQ(choose_num_epochs(50, 10), 50);
}

}  // namespace
}  // namespace umap
