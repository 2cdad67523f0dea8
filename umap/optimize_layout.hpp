#pragma once

#include <cstdint>
#include <vector>

#include "common/cpu_features.hpp"
#include "umap/fuzzy_graph.hpp"

namespace umap {

// Due edges that the descent takes side by side, as independent chains (see optimize_layout).
inline constexpr int kDescentLanes = 64;

struct LayoutParameters {
  double a = 1.5769434604035877;
  double b = 0.8950608780665811;
  // Weight of repulsion against attraction (the reference's gamma).
  double repulsion_strength = 1.0;
  double initial_alpha = 1.0;
  int negative_sample_rate = 5;
  int n_epochs = 500;
  // Seed of the negative-sample draws.
  std::uint64_t seed = 0;
};

// The reference's make_epochs_per_sample: an edge of weight w is sampled once every
// max_weight / w epochs, so the strongest edges are visited every epoch.
std::vector<double> make_epochs_per_sample(const std::vector<float>& weights, int n_epochs);

// The step size of epoch n, from 0: initial_alpha (1 - n / n_epochs), falling linearly to
// initial_alpha / n_epochs in the last epoch. (The reference computes each epoch's rate after the
// epoch before it, so that its first two epochs share one rate and every later one is an epoch
// behind, 1 / n_epochs larger. Measured on generated cohorts of 20,000 points, that lag costs the
// embedding about half a thousandth of trustworthiness and keeps 5 % fewer of the 15 nearest
// neighbours together.)
double learning_rate(const LayoutParameters& p, double epoch);

// x^y for x > 0 and single-precision arithmetic throughout, as the descent computes d^(2b): x =
// 2^e m with m in [sqrt(1/2), sqrt(2)), log2 m by a degree-8 polynomial in m - 1, then 2^(y (e +
// log2 m)) split into a power of two and a degree-6 polynomial on [-1/2, 1/2] (both fitted on
// Chebyshev nodes). The relative error is below 2e-6 for x in [1e-4, 1e4] and 1e-5 wherever x^y is
// a normal float; the growth towards the ends of the range comes from rounding y (e + log2 m).
// Subnormal x is taken as the smallest normal float. The vector forms compute it on a vector of
// values; this is the same routine on one.
float fast_power(float x, float y);

// Stochastic gradient descent on the fuzzy cross-entropy, as the reference's
// optimize_layout_euclidean with move_other: each directed edge (i, j) of the graph is sampled on
// its schedule; it pulls i and j together with the gradient -2ab d^(2(b-1)) / (1 + a d^(2b)) and
// then pushes i away from negative_sample_rate random vertices per sample with
// 2 gamma b / ((0.001 + d^2)(1 + a d^(2b))); each gradient component is clipped to [-4, 4]; the
// learning rate is learning_rate's. embedding is n x dim, row-major, updated in place.
// The order of the updates is fixed, so that the result depends on the graph and the seed only:
// - an epoch's due edges are taken in blocks of equal numbers of negative samples, the usual
//   number (negative_sample_rate) first, then the others by increasing number, each block in row
//   order and cut into kDescentLanes contiguous parts; lane l takes the t-th edge of part l at
//   step t (running independent chains lets the processor overlap them and the vector forms
//   compute them together);
// - within a step each lane reads the vertices as they stood at the start of the step, keeps its
//   head's position through the attraction and all its negative samples, and at the end the
//   tails' moves and then the heads' moves are added into the table in lane order;
// - lane l draws its negative samples from a xoshiro128+ stream of its own, seeded from the l-th
//   pair of draws of Random(seed), one draw per round of negative samples of its step, idle or not;
// - the arithmetic is in IEEE single precision, without fused multiply-adds.
// optimize_layout.cpp holds this algorithm plainly, as the scalar form; the vector forms
// (descent_avx2.cpp, descent_avx512.cpp) give the same coordinates to the bit, faster. `form`
// chooses the widest of them up to it; a form this processor lacks is an error.
void optimize_layout(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                     const LayoutParameters& parameters,
                     quorvi::VectorForm form = quorvi::vector_form());

}  // namespace umap
