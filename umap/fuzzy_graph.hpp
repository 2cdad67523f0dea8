#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "umap/neighbours.hpp"

namespace umap {

// Per point: rho, the distance to the nearest neighbour at non-zero distance (local connectivity
// 1), and sigma, the scale at which the point's fuzzy set has log2(k) members.
struct SmoothDistances {
  std::vector<float> sigmas;
  std::vector<float> rhos;
};

// A sparse weighted graph in compressed rows: row i holds columns[row_start[i] .. row_start[i+1]),
// in increasing column order, with no explicit zeros.
struct FuzzyGraph {
  std::size_t n_vertices = 0;
  std::vector<std::size_t> row_start{0};
  std::vector<std::int32_t> columns;
  std::vector<float> weights;
};

// Binary search for each sigma: 64 halvings at most, stopping within 1e-5 of log2(k), then the
// floor of 1e-3 times the mean neighbour distance (the point's own mean, or the mean over all
// points where rho is 0). Computed in single precision, step by step as the reference's
// smooth_knn_dist, so that sigmas agree to the last few bits. Rows are independent and split over
// threads.
SmoothDistances smooth_knn_distances(const NeighbourGraph& neighbours, int n_threads = 1);

// The directed membership strengths: exp(-(d - rho) / sigma), 1 where d <= rho, none for the point
// itself; the reference's compute_membership_strengths.
FuzzyGraph membership_strengths(const NeighbourGraph& neighbours, const SmoothDistances& smooth);

// Fuzzy union of a directed graph with its transpose, A + A^T - A o A^T, which is symmetric.
FuzzyGraph fuzzy_union(const FuzzyGraph& directed);

// The three steps above: the reference's fuzzy_simplicial_set with set_op_mix_ratio 1.
FuzzyGraph fuzzy_graph(const NeighbourGraph& neighbours, int n_threads = 1);

}  // namespace umap
