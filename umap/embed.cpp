/*
 * Turns points into a low-dimensional layout by chaining neighbour search, a weighted graph, a
 * starting layout and an iterative descent. embed checks options and points first, because the
 * later arithmetic relies on those checks. The epoch count is settled before the graph is stripped
 * of weak edges, since the cut-off depends on it. That stripped graph then feeds both the starting
 * layout and the descent. The random stages take separate seeds derived from random_state.
 */
#include "umap/embed.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/error.hpp"
#include "umap/find_ab.hpp"
#include "umap/fuzzy_graph.hpp"
#include "umap/neighbours.hpp"
#include "umap/optimize_layout.hpp"
#include "umap/random.hpp"
#include "umap/spectral_init.hpp"

namespace umap {
namespace {

// Separate random streams per stage, so that a change in one stage's number of draws cannot shift
// another's. Stage 1 is the approximate neighbour index (neighbours.cpp).
constexpr std::uint64_t kSpectralStage = 2;
constexpr std::uint64_t kNoiseStage = 3;
constexpr std::uint64_t kDescentStage = 4;

// Tests written as !(x > 0.0) also refuse NaN, for which the comparison is false. spread is
// checked before min_dist because it is the upper limit there, and a finite spread keeps an
// infinite min_dist out.
void check_options(const Options& o) {
  const auto fail = [](const std::string& what) { throw quorvi::Error("umap::embed: " + what); };
  if (o.n_components < 1)
    fail("n_components must be at least 1, got " + std::to_string(o.n_components));
  if (o.n_neighbors < 2)
    fail("n_neighbors must be at least 2, got " + std::to_string(o.n_neighbors));
  if (!(o.spread > 0.0) || !std::isfinite(o.spread))
    fail("spread must be positive and finite, got " + std::to_string(o.spread));
  if (!(o.min_dist >= 0.0) || o.min_dist > o.spread)
    fail("min_dist must lie in [0, spread] = [0, " + std::to_string(o.spread) + "], got " +
         std::to_string(o.min_dist));
  if (o.n_epochs < 0) fail("n_epochs must not be negative, got " + std::to_string(o.n_epochs));
  if (o.n_threads < 1) fail("n_threads must be at least 1, got " + std::to_string(o.n_threads));
  if (!(o.learning_rate > 0.0) || !std::isfinite(o.learning_rate))
    fail("learning_rate must be positive and finite, got " + std::to_string(o.learning_rate));
  if (o.negative_sample_rate < 0)
    fail("negative_sample_rate must not be negative, got " +
         std::to_string(o.negative_sample_rate));
  if (!(o.repulsion_strength >= 0.0) || !std::isfinite(o.repulsion_strength))
    fail("repulsion_strength must be non-negative and finite, got " +
         std::to_string(o.repulsion_strength));
}

void check_points(const std::vector<double>& points, std::size_t n_points, std::size_t n_features) {
  if (n_points > 0 && n_features == 0)
    throw quorvi::Error("umap::embed: n_features must be at least 1 for " +
                        std::to_string(n_points) + " points");
  // Refuses a far too large n_points before the product below can wrap round and match the size by
  // accident. With 12 values and 3 features the limit is 12 / 3 + 1 = 5: 6 points stop here, while
  // 5 pass and fail the exact test, as 15 is not 12.
  if (n_features != 0 && n_points > points.size() / n_features + 1)
    throw quorvi::Error("umap::embed: points holds " + std::to_string(points.size()) +
                        " values, expected " + std::to_string(n_points) + " x " +
                        std::to_string(n_features));
  if (points.size() != n_points * n_features)
    throw quorvi::Error("umap::embed: points holds " + std::to_string(points.size()) +
                        " values, expected " + std::to_string(n_points) + " x " +
                        std::to_string(n_features) + " = " + std::to_string(n_points * n_features));
  if (n_points > 0x7fffffffULL)
    throw quorvi::Error("umap::embed: at most 2147483647 points, got " + std::to_string(n_points));
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!std::isfinite(points[i]))
      throw quorvi::Error("umap::embed: point " + std::to_string(i / n_features) + ", feature " +
                          std::to_string(i % n_features) + " is not finite");
}

// Drops the edges that would be sampled less than once in the run, as the reference does before
// the initialisation (with the default epoch count when very few epochs are asked for).
FuzzyGraph drop_weak_edges(const FuzzyGraph& graph, int n_epochs, std::size_t n_points) {
  if (graph.weights.empty()) return graph;
  const int divisor = n_epochs > 10 ? n_epochs : choose_num_epochs(0, n_points);
  const float top = *std::max_element(graph.weights.begin(), graph.weights.end());
  // A top weight of 1 and 500 epochs put the cut-off at 0.002; a weight equal to it stays.
  // fuzzy_union gives both directions of an edge the same weight, so both go or both stay and the
  // graph remains symmetric.
  const float threshold = static_cast<float>(static_cast<double>(top) / divisor);
  FuzzyGraph out;
  out.n_vertices = graph.n_vertices;
  out.row_start.assign(graph.n_vertices + 1, 0);
  for (std::size_t i = 0; i < graph.n_vertices; ++i) {
    for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e)
      if (!(graph.weights[e] < threshold)) {
        out.columns.push_back(graph.columns[e]);
        out.weights.push_back(graph.weights[e]);
      }
    // A vertex that loses all its edges keeps an empty row, so vertex numbers still match the
    // points.
    out.row_start[i + 1] = out.columns.size();
  }
  return out;
}

}  // namespace

// A positive request is returned unchanged. For 0, 10000 points give 500 epochs and 10001 give
// 200; drop_weak_edges passes 0 to get this default whatever was asked for.
int choose_num_epochs(int n_epochs, std::size_t n_points) {
  if (n_epochs > 0) return n_epochs;
  return n_points <= 10000 ? 500 : 200;
}

std::vector<float> embed(const std::vector<double>& points, std::size_t n_points,
                         std::size_t n_features, const Options& options,
                         const StepDone& step_done) {
  const auto done = [&](const char* step) {
    if (step_done) step_done(step);
  };
  check_options(options);
  check_points(points, n_points, n_features);
  const int dim = options.n_components;
  const std::size_t d_count = static_cast<std::size_t>(dim);
  // One point has nothing to be near; the reference places it at the origin.
  if (n_points <= 1) return std::vector<float>(n_points * d_count, 0.0f);

  // With too few points every other point is a neighbour, as in the reference: n - 1 including the
  // point itself.
  const int k = n_points > static_cast<std::size_t>(options.n_neighbors)
                    ? options.n_neighbors
                    : static_cast<int>(n_points) - 1;
  // At least two points remain here, so k is at least 1. Asking for 15 neighbours among 10 points
  // gives k = 9; two points give k = 1, the point alone, and so a graph without edges.
  const NeighbourGraph neighbours = find_neighbours(points, n_points, n_features, k, options);
  done("neighbours");
  const int n_epochs = choose_num_epochs(options.n_epochs, n_points);
  const FuzzyGraph graph =
      drop_weak_edges(fuzzy_graph(neighbours, options.n_threads), n_epochs, n_points);
  done("fuzzy graph");

  const std::vector<double> init = spectral_init(
      graph, points, n_features, dim, Random::stage_seed(options.random_state, kSpectralStage));
  double largest = 0.0;
  for (const double v : init) largest = std::max(largest, std::fabs(v));
  // Brings the largest absolute coordinate to 10: a largest of 0.02 gives a factor of 500. An
  // all-zero start keeps the factor 1 instead of dividing by zero.
  const double expansion = largest > 0.0 ? 10.0 / largest : 1.0;
  std::vector<float> embedding(n_points * d_count);
  Random noise(Random::stage_seed(options.random_state, kNoiseStage));
  for (std::size_t i = 0; i < embedding.size(); ++i)
    embedding[i] =
        static_cast<float>(init[i] * expansion) + static_cast<float>(noise.normal() * 0.0001);

  // Each axis to [0, 10], in single precision as the reference.
  for (std::size_t c = 0; c < d_count; ++c) {
    // Both extremes must be final before the second loop, which overwrites the column in place.
    float low = embedding[c], high = embedding[c];
    for (std::size_t i = 0; i < n_points; ++i) {
      low = std::min(low, embedding[i * d_count + c]);
      high = std::max(high, embedding[i * d_count + c]);
    }
    const float range = high - low;
    for (std::size_t i = 0; i < n_points; ++i) {
      float& v = embedding[i * d_count + c];
      // An axis on which all points coincide becomes 0 instead of 0 / 0. Otherwise, with low -10
      // and high 6, a value of -2 becomes 10 * 8 / 16 = 5.
      v = range > 0.0f ? 10.0f * (v - low) / range : 0.0f;
    }
  }

  done("initialisation");

  const CurveParameters curve = find_ab(options.spread, options.min_dist);
  LayoutParameters layout;
  layout.a = curve.a;
  layout.b = curve.b;
  layout.repulsion_strength = options.repulsion_strength;
  layout.initial_alpha = options.learning_rate;
  layout.negative_sample_rate = options.negative_sample_rate;
  layout.n_epochs = n_epochs;
  layout.seed = Random::stage_seed(options.random_state, kDescentStage);
  // Moves the points in place, so embedding holds the final coordinates afterwards.
  optimize_layout(embedding, dim, graph, layout);
  done("descent");
  return embedding;
}

}  // namespace umap
