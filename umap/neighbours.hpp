#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/cpu_features.hpp"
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
// distance 0, by index) followed by the members of the nearest other distinct rows. The distinct
// rows are compared all against all, always: on small-integer features (our cohorts) with exact
// integer arithmetic in tiles of vector registers, which at every size we embed (measured up to
// 200,000 points) is faster than building and searching a graph index; on other features in
// double precision. Distances are rounded once to single precision, which for integer-valued
// features gives the reference's single-precision distances exactly.
// The integer search runs in the widest form up to `form`: avx512, sixteen lanes of 32 bits; avx2,
// sixteen lanes of 16 bits on features from 0 to a bound that keeps every squared distance within
// 16 bits (38 for 21 features), else eight of 32 bits; scalar, four lanes of 32 bits in portable
// C++. Every form gives the same lists. A form this processor lacks is an error.
NeighbourGraph find_neighbours(const std::vector<double>& points, std::size_t n_points,
                               std::size_t n_features, int k, const Options& options,
                               quorvi::VectorForm form = quorvi::vector_form());

}  // namespace umap
