#include "umap/neighbours.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>

#include "fixtures.hpp"
#include "umap/random.hpp"

namespace umap {
namespace {

using testing::Points;

TEST(Neighbours, MatchTheReferenceOnContinuousPoints) {
  const Points p = testing::from_table(testing::read_golden("blobs.csv"));
  const auto indices = testing::read_golden("blobs_knn_indices.csv");
  const auto distances = testing::read_golden("blobs_knn_distances.csv");
  const NeighbourGraph g = find_neighbours(p.values, p.n, p.features, 15, Options{});
  for (std::size_t i = 0; i < p.n; ++i)
    for (int j = 0; j < 15; ++j) {
      ASSERT_EQ(g.indices[i * 15 + j], indices.at(i, j)) << "point " << i << " rank " << j;
      // The reference computes |x|^2 + |y|^2 - 2 x.y; we sum squared differences.
      EXPECT_NEAR(g.distances[i * 15 + j], distances.at(i, j), 1e-6 * distances.at(i, j));
    }
}

TEST(Neighbours, MatchTheReferenceDistancesExactlyOnIntegerPoints) {
  const Points p = testing::from_table(testing::read_golden("cohort.csv"));
  const auto indices = testing::read_golden("cohort_knn_indices.csv");
  const auto distances = testing::read_golden("cohort_knn_distances.csv");
  const NeighbourGraph g = find_neighbours(p.values, p.n, p.features, 15, Options{});
  for (std::size_t i = 0; i < p.n; ++i)
    for (int j = 0; j < 15; ++j) {
      ASSERT_EQ(g.indices[i * 15 + j], indices.at(i, j)) << "point " << i << " rank " << j;
      ASSERT_EQ(g.distances[i * 15 + j], static_cast<float>(distances.at(i, j)));
    }
}

// Point sets whose ties and duplicates stress the rule "self first, then by (distance, index)".
struct Case {
  const char* name;
  Points points;
  int k;
};

Points line(std::size_t n) {
  Points p{n, 2, {}};
  for (std::size_t i = 0; i < n; ++i) p.values.insert(p.values.end(), {double(i % 7), 0.0});
  return p;
}

Points identical(std::size_t n) { return {n, 3, std::vector<double>(n * 3, 2.0)}; }

Points half_duplicated(std::size_t n) {
  Points p = testing::cohort(n, 5);
  for (std::size_t i = n / 2; i < n; ++i)  // the second half repeats rows of the first, shuffled
    std::copy_n(p.values.begin() + ((i * 7) % (n / 2)) * 21, 21, p.values.begin() + i * 21);
  return p;
}

// Many distinct rows, so that the search runs over several slices of candidates and the lists
// fill and refill in every tile position; an odd feature count leaves a padded feature pair.
Points spread_out(std::size_t n) {
  Random random(17);
  Points p{n, 5, {}};
  for (std::size_t i = 0; i < n * 5; ++i) p.values.push_back(double(random.below(23)));
  return p;
}

// The largest features that the 16-bit lanes take for 21 features, 38: squared distances up to
// 21 * 38^2 = 30,324, near the top of those lanes.
Points largest_byte_features(std::size_t n) {
  Random random(23);
  Points p{n, 21, {}};
  for (std::size_t i = 0; i < n * 21; ++i) p.values.push_back(random.below(4) == 0 ? 38.0 : 0.0);
  return p;
}

// Negative and large integers: still exact in the integer search.
Points wide_integers(std::size_t n) {
  Points p{n, 3, {}};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t f = 0; f < 3; ++f)
      p.values.push_back(double(std::int64_t((i * 7919 + f * 104729) % 2001) - 1000));
  return p;
}

class NeighbourRule : public ::testing::TestWithParam<std::tuple<Case, quorvi::VectorForm>> {};

TEST_P(NeighbourRule, EqualsBruteForceWhateverTheThreadCountAndVectorForm) {
  const auto& [c, form] = GetParam();
  if (!quorvi::runs(form))
    GTEST_SKIP() << "the " << quorvi::form_name(form)
                 << " form is not run: this build or processor lacks it";
  const NeighbourGraph expected = testing::brute_force_neighbours(c.points, c.k);
  for (const int threads : {1, 3}) {
    Options options;
    options.n_threads = threads;
    const NeighbourGraph got =
        find_neighbours(c.points.values, c.points.n, c.points.features, c.k, options, form);
    EXPECT_EQ(got.indices, expected.indices) << threads << " threads";
    EXPECT_EQ(got.distances, expected.distances) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    TiesAndDuplicates, NeighbourRule,
    ::testing::Combine(::testing::Values(Case{"cohort", testing::cohort(200, 3), 15},
                                         Case{"half_duplicated", half_duplicated(120), 15},
                                         Case{"identical", identical(40), 15},
                                         Case{"line_with_repeats", line(30), 15},
                                         Case{"fewer_points_than_k", testing::cohort(4, 9), 3},
                                         Case{"several_slices", spread_out(2500), 15},
                                         Case{"largest_byte_features", largest_byte_features(300),
                                              15},
                                         Case{"wide_integers", wide_integers(300), 15},
                                         Case{"real_valued", testing::blobs(60, 3, 4.0, 5, 2), 15}),
                       ::testing::ValuesIn(quorvi::kVectorForms)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::string(quorvi::form_name(std::get<1>(info.param)));
    });

}  // namespace
}  // namespace umap
