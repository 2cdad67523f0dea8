#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "umap/fuzzy_graph.hpp"

namespace umap {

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

// x^y for single-precision x > 0 and one fixed y, from tables: x = 2^e m with m in [1, 2), and
// m^y = c^y (m / c)^y with c the centre of m's 1/256-wide bin, the last factor by its second-order
// series (relative error below 1e-9). The descent spends most of its time in this power; a table
// lookup and five operations are several times faster than the C library's pow.
class PowerTable {
 public:
  explicit PowerTable(double exponent);
  double operator()(float x) const {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t biased = bits >> 23;  // x > 0: no sign bit
    if (biased == 0 || biased == 255) return std::pow(static_cast<double>(x), exponent_);
    const std::uint32_t top = (bits >> 15) & 0xff;
    const double m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
    // m = centre (1 + r) with |r| < 1/512, and (1 + r)^y = 1 + y r + y(y-1)/2 r^2 + O(r^3).
    const double r = m * inverse_[top] - 1.0;
    return scale_[biased] * mantissa_[top] * (1.0 + r * (exponent_ + r * half_exponent_minus_one_));
  }

 private:
  double exponent_;
  double half_exponent_minus_one_;
  double scale_[256];
  double mantissa_[256];
  double inverse_[256];
};

// Stochastic gradient descent on the fuzzy cross-entropy, as the reference's
// optimize_layout_euclidean with move_other: each directed edge (i, j) of the graph, in row order,
// is sampled on its schedule; it pulls i and j together with the gradient
// -2ab d^(2(b-1)) / (1 + a d^(2b)) and then pushes i away from negative_sample_rate random vertices
// per sample with 2 gamma b / ((0.001 + d^2)(1 + a d^(2b))); each gradient component is clipped to
// [-4, 4]; the learning rate falls linearly from initial_alpha. embedding is n x dim, row-major,
// updated in place. The order of updates is serial and fixed, so the result depends on the seed
// only.
void optimize_layout(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                     const LayoutParameters& parameters);

}  // namespace umap
