#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "umap/options.hpp"

namespace umap {

// The k nearest neighbours of every point, the point itself first, then the others by increasing
// Euclidean distance with ties broken by the lower index. Row-major n_points x k.
struct NeighbourGraph {
  std::size_t n_points = 0;
  int k = 0;
  std::vector<std::int32_t> indices;
  std::vector<float> distances;
};

// Identical rows are found first and searched once: a point's list is then its own duplicates (at
// distance 0, by index) followed by the members of the nearest other distinct rows. Distinct rows
// are compared all against all while there are at most options.exact_neighbours_max of them, and
// through an HNSW index built in a fixed order otherwise. Distances are computed in double
// precision and rounded once to single precision, which for integer-valued features gives the
// reference's single-precision distances exactly.
NeighbourGraph find_neighbours(const std::vector<double>& points, std::size_t n_points,
                               std::size_t n_features, int k, const Options& options);

}  // namespace umap
