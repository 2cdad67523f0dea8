/*
 * Turns lists of nearest neighbours into a symmetric weighted graph. Each point first gets its own
 * offset and scale, found by a search over its row of distances. These convert the row into
 * directed weights, and the directed graph is then merged with its transpose. The merge walks two
 * sorted rows side by side, so it depends on the columns having been sorted in the step before.
 */
#include "umap/fuzzy_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "umap/parallel.hpp"

namespace umap {
namespace {

constexpr float kSmoothTolerance = 1e-5f;
constexpr double kMinScale = 1e-3;
constexpr int kBinarySearchSteps = 64;

}  // namespace

SmoothDistances smooth_knn_distances(const NeighbourGraph& neighbours, int n_threads) {
  const std::size_t n = neighbours.n_points;
  const std::size_t k = static_cast<std::size_t>(neighbours.k);
  SmoothDistances out;
  out.sigmas.assign(n, 0.0f);
  out.rhos.assign(n, 0.0f);
  if (n == 0 || k == 0) return out;

  // The reference compares a single-precision sum with a double-precision target.
  const double target = std::log2(static_cast<double>(k));
  // Summed in double and before the rows are split over threads, so the mean does not depend on
  // n_threads.
  double total = 0.0;
  for (const float d : neighbours.distances) total += d;
  const double mean_all = total / static_cast<double>(neighbours.distances.size());

  parallel_for(n, n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float* d = neighbours.distances.data() + i * k;
      float rho = 0.0f;
      // The first positive distance is the smallest one only because find_neighbours lists each
      // row nearest first. Distances 0, 0, 0.5, 1 give 0.5; a row of zeros leaves rho at 0.
      for (std::size_t j = 0; j < k; ++j)
        if (d[j] > 0.0f) {
          rho = d[j];
          break;
        }
      float lo = 0.0f;
      float hi = std::numeric_limits<float>::infinity();
      float mid = 1.0f;
      // psum grows with mid, so mid doubles until it overshoots and is bisected after that.
      // Distances 0, 1, 2, 3 have rho 1 and target log2(4) = 2: mid 1 gives 1.50, 2 gives 1.97 and
      // 4 gives 2.39, so the search goes on between 2 and 4 with mid 3.
      for (int step = 0; step < kBinarySearchSteps; ++step) {
        // The first column is the point itself and does not count towards its own fuzzy set.
        float psum = 0.0f;
        for (std::size_t j = 1; j < k; ++j) {
          const float excess = d[j] - rho;
          psum += excess > 0.0f ? std::exp(-(excess / mid)) : 1.0f;
        }
        if (std::fabs(static_cast<double>(psum) - target) < kSmoothTolerance) break;
        if (psum > target) {
          // The target can be out of reach: with k = 4 and three neighbours at one distance, psum
          // is 3 for every mid, above the target 2. mid then halves at each step until the steps
          // run out, and the floor below decides sigma.
          hi = mid;
          mid = (lo + hi) / 2.0f;
        } else {
          lo = mid;
          mid = std::isinf(hi) ? mid * 2.0f : (lo + hi) / 2.0f;
        }
      }
      // A sigma far below the typical distance would make every weight 0 or 1; the floor keeps
      // the kernel meaningful for points inside a tight clump.
      double mean = mean_all;
      if (rho > 0.0f) {
        double row_total = 0.0;
        for (std::size_t j = 0; j < k; ++j) row_total += d[j];
        mean = row_total / static_cast<double>(k);
      }
      const float floor = static_cast<float>(kMinScale * mean);
      out.sigmas[i] = mid < floor ? floor : mid;
      out.rhos[i] = rho;
    }
  });
  return out;
}

FuzzyGraph membership_strengths(const NeighbourGraph& neighbours, const SmoothDistances& smooth) {
  const std::size_t n = neighbours.n_points;
  const std::size_t k = static_cast<std::size_t>(neighbours.k);
  FuzzyGraph graph;
  graph.n_vertices = n;
  graph.row_start.assign(n + 1, 0);
  std::vector<std::pair<std::int32_t, float>> row;
  for (std::size_t i = 0; i < n; ++i) {
    row.clear();
    for (std::size_t j = 0; j < k; ++j) {
      const std::int32_t other = neighbours.indices[i * k + j];
      // Skips the point by its index, and also the -1 entries with which find_neighbours marks
      // gaps.
      if (other < 0 || static_cast<std::size_t>(other) == i) continue;
      const float excess = neighbours.distances[i * k + j] - smooth.rhos[i];
      const float weight = excess <= 0.0f || smooth.sigmas[i] == 0.0f
                               ? 1.0f
                               : std::exp(-(excess / smooth.sigmas[i]));
      // exp can underflow to 0 for a distant neighbour, and the graph holds no explicit zeros.
      if (weight != 0.0f) row.emplace_back(other, weight);
    }
    // Neighbours arrive in order of distance; fuzzy_union needs them in order of column.
    std::sort(row.begin(), row.end());
    for (const auto& [column, weight] : row) {
      graph.columns.push_back(column);
      graph.weights.push_back(weight);
    }
    graph.row_start[i + 1] = graph.columns.size();
  }
  return graph;
}

FuzzyGraph fuzzy_union(const FuzzyGraph& directed) {
  const std::size_t n = directed.n_vertices;
  // Transpose by counting sort: scanning rows in order leaves each transposed row sorted.
  std::vector<std::size_t> t_start(n + 1, 0);
  // Counting into slot c + 1 lets the running sum turn the counts into row starts.
  for (const std::int32_t c : directed.columns) ++t_start[std::size_t(c) + 1];
  for (std::size_t i = 0; i < n; ++i) t_start[i + 1] += t_start[i];
  std::vector<std::int32_t> t_columns(directed.columns.size());
  std::vector<float> t_weights(directed.columns.size());
  {
    // A copy serves as the next free slot of each row, because the merge still needs t_start
    // unchanged.
    std::vector<std::size_t> fill(t_start.begin(), t_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t e = directed.row_start[i]; e < directed.row_start[i + 1]; ++e) {
        const std::size_t at = fill[std::size_t(directed.columns[e])]++;
        t_columns[at] = static_cast<std::int32_t>(i);
        t_weights[at] = directed.weights[e];
      }
  }

  FuzzyGraph out;
  out.n_vertices = n;
  out.row_start.assign(n + 1, 0);
  out.columns.reserve(2 * directed.columns.size());
  out.weights.reserve(2 * directed.columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t a = directed.row_start[i];
    std::size_t b = t_start[i];
    const std::size_t a_end = directed.row_start[i + 1];
    const std::size_t b_end = t_start[i + 1];
    while (a < a_end || b < b_end) {
      std::int32_t column;
      float x = 0.0f;
      float y = 0.0f;
      // The end tests come first so that neither list is read past its end. An edge found on one
      // side only leaves the other weight at 0.
      if (b == b_end || (a < a_end && directed.columns[a] < t_columns[b])) {
        column = directed.columns[a];
        x = directed.weights[a++];
      } else if (a == a_end || t_columns[b] < directed.columns[a]) {
        column = t_columns[b];
        y = t_weights[b++];
      } else {
        column = directed.columns[a];
        x = directed.weights[a++];
        y = t_weights[b++];
      }
      // Probabilistic t-conorm, in the reference's order of single-precision operations.
      const float sum = x + y;
      const float product = x * y;
      // Weights 0.5 and 0.4 give 0.9 - 0.2 = 0.7, and a one-sided edge keeps its weight. Swapping
      // x and y changes neither sum nor product, so both directions get identical values.
      const float weight = sum - product;
      if (weight != 0.0f) {
        out.columns.push_back(column);
        out.weights.push_back(weight);
      }
    }
    out.row_start[i + 1] = out.columns.size();
  }
  return out;
}

FuzzyGraph fuzzy_graph(const NeighbourGraph& neighbours, int n_threads) {
  return fuzzy_union(membership_strengths(neighbours, smooth_knn_distances(neighbours, n_threads)));
}

}  // namespace umap
