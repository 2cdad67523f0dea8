/*
 * Checks the steps from a neighbour graph to a symmetric weighted graph. Two tests run the whole
 * chain on golden points and compare it edge by edge with a stored graph; the others feed small
 * inputs to fuzzy_union, smooth_knn_distances and membership_strengths, whose results can be
 * worked out by hand. Graphs are in compressed row form: the edges of vertex i lie from
 * row_start[i] up to row_start[i + 1].
 */
#include "umap/fuzzy_graph.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace umap {
namespace {

// The golden graph is the reference's fuzzy_simplicial_set on the same neighbours.
void expect_reference_graph(const char* points_file, const char* graph_file) {
  const testing::Points p = testing::from_table(testing::read_golden(points_file));
  const FuzzyGraph got = fuzzy_graph(find_neighbours(p.values, p.n, p.features, 15, Options{}));
  const testing::Table expected = testing::read_golden(graph_file);
  ASSERT_EQ(got.n_vertices, p.n);
  ASSERT_EQ(got.columns.size(), expected.rows);
  // Counts edges across all rows, in step with the golden rows of (vertex, neighbour, weight). The
  // edge order must therefore match too, and the size check above keeps e within the table.
  std::size_t e = 0;
  for (std::size_t i = 0; i < got.n_vertices; ++i)
    for (std::size_t at = got.row_start[i]; at < got.row_start[i + 1]; ++at, ++e) {
      ASSERT_EQ(i, expected.at(e, 0)) << "edge " << e;
      ASSERT_EQ(got.columns[at], expected.at(e, 1)) << "edge " << e;
      EXPECT_NEAR(got.weights[at], expected.at(e, 2), 1e-5) << i << " - " << got.columns[at];
    }
}

TEST(FuzzyGraph, MatchesTheReferenceOnContinuousPoints) {
  expect_reference_graph("blobs.csv", "blobs_graph.csv");
}

TEST(FuzzyGraph, MatchesTheReferenceOnDuplicatedIntegerPoints) {
  expect_reference_graph("cohort.csv", "cohort_graph.csv");
}

TEST(FuzzyGraph, UnionCombinesBothDirectionsAsProbabilisticOr) {
  // 0 -> 1 (0.5), 1 -> 0 (0.25), 1 -> 2 (0.75): no edge 2 -> 1.
  FuzzyGraph directed;
  directed.n_vertices = 3;
  directed.row_start = {0, 1, 3, 3};
  directed.columns = {1, 0, 2};
  directed.weights = {0.5f, 0.25f, 0.75f};
  // Each pair gets a + b - ab: 0.5 + 0.25 - 0.125 = 0.625 for 0 and 1. A missing direction counts
  // as 0, so 1 and 2 keep 0.75 and vertex 2 gains an edge back. These values are exact in binary,
  // so equality can be tested.
  const FuzzyGraph u = fuzzy_union(directed);
  EXPECT_EQ(u.row_start, (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(u.columns, (std::vector<std::int32_t>{1, 0, 2, 1}));
  EXPECT_EQ(u.weights, (std::vector<float>{0.625f, 0.625f, 0.75f, 0.75f}));
}

TEST(FuzzyGraph, IdenticalPointsGetFullMembershipAndFiniteSigma) {
  const testing::Points p{20, 2, std::vector<double>(40, 1.0)};
  const NeighbourGraph n = find_neighbours(p.values, p.n, p.features, 15, Options{});
  const SmoothDistances s = smooth_knn_distances(n);
  for (std::size_t i = 0; i < p.n; ++i) {
    EXPECT_EQ(s.rhos[i], 0.0f);
    EXPECT_TRUE(std::isfinite(s.sigmas[i]));
  }
  const FuzzyGraph g = membership_strengths(n, s);
  for (const float w : g.weights) EXPECT_EQ(w, 1.0f);
  // Each of the 20 points has 15 neighbours including itself, and the self entry makes no edge: 20
  // * 14 = 280.
  EXPECT_EQ(g.columns.size(), p.n * 14);
}

}  // namespace
}  // namespace umap
