#include "umap/neighbours.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "fixtures.hpp"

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

class NeighbourRule : public ::testing::TestWithParam<Case> {};

TEST_P(NeighbourRule, EqualsBruteForceOnBothSearchPaths) {
  const Case& c = GetParam();
  const NeighbourGraph expected = testing::brute_force_neighbours(c.points, c.k);
  Options exact;
  const NeighbourGraph got =
      find_neighbours(c.points.values, c.points.n, c.points.features, c.k, exact);
  EXPECT_EQ(got.indices, expected.indices);
  EXPECT_EQ(got.distances, expected.distances);
  // Through the approximate index on these small sets the distances must not change, whatever the
  // thread count (among rows tied at the last distance the index may find another one).
  Options approximate;
  approximate.exact_neighbours_max = 1;
  approximate.n_threads = 3;
  const NeighbourGraph via_index =
      find_neighbours(c.points.values, c.points.n, c.points.features, c.k, approximate);
  EXPECT_EQ(via_index.distances, expected.distances);
  for (std::size_t i = 0; i < c.points.n; ++i)
    EXPECT_EQ(via_index.indices[i * c.k], static_cast<int>(i));
}

INSTANTIATE_TEST_SUITE_P(TiesAndDuplicates, NeighbourRule,
                         ::testing::Values(Case{"cohort", testing::cohort(200, 3), 15},
                                           Case{"half_duplicated", half_duplicated(120), 15},
                                           Case{"identical", identical(40), 15},
                                           Case{"line_with_repeats", line(30), 15},
                                           Case{"fewer_points_than_k", testing::cohort(4, 9), 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Neighbours, ApproximateSearchRecallsNearlyAllAndNeverDependsOnThreads) {
  const Points p = testing::blobs(1000, 3, 4.0, 10, 11);
  Options one;
  one.exact_neighbours_max = 100;
  Options many = one;
  many.n_threads = 5;
  const NeighbourGraph a = find_neighbours(p.values, p.n, p.features, 15, one);
  const NeighbourGraph b = find_neighbours(p.values, p.n, p.features, 15, many);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.distances, b.distances);
  const NeighbourGraph exact = find_neighbours(p.values, p.n, p.features, 15, Options{});
  std::size_t found = 0;
  for (std::size_t i = 0; i < p.n; ++i) {
    const std::set<int> truth(exact.indices.begin() + i * 15, exact.indices.begin() + i * 15 + 15);
    for (int j = 0; j < 15; ++j) found += truth.count(a.indices[i * 15 + j]);
    EXPECT_EQ(a.indices[i * 15], static_cast<int>(i));
  }
  EXPECT_GT(double(found) / double(p.n * 15), 0.98);
}

}  // namespace
}  // namespace umap
