#include "umap/optimize_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "umap/random.hpp"

namespace umap {
namespace {

// min/max rather than comparisons and jumps: the sign of a gradient is unpredictable.
double clip(double value) { return std::max(-4.0, std::min(4.0, value)); }

}  // namespace

PowerTable::PowerTable(double exponent) : exponent_(exponent) {
  for (int e = 0; e < 256; ++e) scale_[e] = std::pow(2.0, exponent * (e - 127));
  for (int t = 0; t < 256; ++t) {
    const double centre = 1.0 + (t + 0.5) / 256.0;
    mantissa_[t] = std::pow(centre, exponent);
    inverse_[t] = 1.0 / centre;
  }
  half_exponent_minus_one_ = exponent * (exponent - 1.0) / 2.0;
}

std::vector<double> make_epochs_per_sample(const std::vector<float>& weights, int n_epochs) {
  std::vector<double> out(weights.size(), -1.0);
  if (weights.empty()) return out;
  const double top = *std::max_element(weights.begin(), weights.end());
  for (std::size_t e = 0; e < weights.size(); ++e) {
    const double samples = n_epochs * (static_cast<double>(weights[e]) / top);
    if (samples > 0.0) out[e] = static_cast<double>(n_epochs) / samples;
  }
  return out;
}

namespace {

// Due edges handled side by side. The descent is a chain of dependent updates; running several
// independent chains lets the processor overlap their arithmetic. Each epoch's due edges (in row
// order) are cut into kLanes contiguous parts, and lane l takes the t-th edge of part l at step t,
// so the lanes work on far-apart head vertices. Within a step all lanes compute their gradients
// from the positions before the step and then apply them in lane order. The schedule depends on
// the graph only, so results depend on the graph and the seed only.
constexpr int kLanes = 8;

struct Schedule {
  std::vector<double> epochs_per_sample, epochs_per_negative, next_sample, next_negative;
};

template <int kDim>
void descend(float* coords, int runtime_dim, const FuzzyGraph& graph,
             const std::vector<std::int32_t>& head, Schedule& schedule, const LayoutParameters& p) {
  const std::size_t dim = kDim > 0 ? std::size_t(kDim) : std::size_t(runtime_dim);
  const std::size_t n_edges = head.size();
  const std::int32_t* tail = graph.columns.data();
  const std::uint64_t n_vertices = graph.n_vertices;
  const double a = p.a, b = p.b;
  const double attract = -2.0 * a * b;
  const double repel = 2.0 * p.repulsion_strength * b;
  const PowerTable power_of(b);
  Random random(p.seed);
  const auto squared_distance = [&](const float* x, const float* y) {
    float d2 = 0.0f;
    for (std::size_t d = 0; d < dim; ++d) {
      const float diff = x[d] - y[d];
      d2 += diff * diff;
    }
    return d2;
  };

  std::vector<std::uint32_t> due(n_edges);
  std::size_t lane_edge[kLanes];
  float* lane_x[kLanes];
  const float* lane_y[kLanes];
  std::size_t lane_head[kLanes];
  std::size_t lane_other[kLanes];
  double coefficient[kLanes];
  double push[kLanes];
  double step[kLanes];
  int negatives[kLanes];
  double alpha = p.initial_alpha;
  for (int n = 0; n < p.n_epochs; ++n) {
    const double epoch = n;
    // The due edges in order, gathered without a jump per edge: whether an edge is due is close
    // to random, and mispredicted jumps would cost more than the arithmetic.
    std::size_t n_due = 0;
    for (std::size_t e = 0; e < n_edges; ++e) {
      due[n_due] = static_cast<std::uint32_t>(e);
      n_due += schedule.next_sample[e] <= epoch ? 1 : 0;
    }
    const std::size_t part = (n_due + kLanes - 1) / kLanes;
    for (std::size_t t = 0; t < part; ++t) {
      int active = 0;
      for (int l = 0; l < kLanes; ++l) {
        const std::size_t q = std::size_t(l) * part + t;
        if (q >= n_due) break;  // later parts are shorter only at their ends
        lane_edge[active] = due[q];
        ++active;
      }

      // Attraction along each edge.
      for (int s = 0; s < active; ++s) {
        const std::size_t e = lane_edge[s];
        lane_head[s] = static_cast<std::size_t>(head[e]);
        lane_x[s] = coords + lane_head[s] * dim;
        lane_y[s] = coords + static_cast<std::size_t>(tail[e]) * dim;
        const float d2 = squared_distance(lane_x[s], lane_y[s]);
        // d^(2(b-1)) = d^(2b) / d^2 from the one power, and one division.
        const double power = power_of(d2 > 0.0f ? d2 : 1.0f);
        coefficient[s] = d2 > 0.0f ? attract * power / (d2 * (a * power + 1.0)) : 0.0;
      }
      for (int s = 0; s < active; ++s) {
        float* x = lane_x[s];
        float* y = coords + static_cast<std::size_t>(tail[lane_edge[s]]) * dim;
        for (std::size_t d = 0; d < dim; ++d) {
          const double g = clip(coefficient[s] * (x[d] - y[d])) * alpha;
          x[d] = static_cast<float>(x[d] + g);
          y[d] = static_cast<float>(y[d] - g);
        }
        const std::size_t e = lane_edge[s];
        schedule.next_sample[e] += schedule.epochs_per_sample[e];
        negatives[s] = p.negative_sample_rate > 0
                           ? static_cast<int>((epoch - schedule.next_negative[e]) /
                                              schedule.epochs_per_negative[e])
                           : 0;
        schedule.next_negative[e] += negatives[s] * schedule.epochs_per_negative[e];
      }

      // Repulsion from random vertices: one draw per lane and round, in lane order; a lane whose
      // edge has fewer negative samples than the round number draws too, with a step of 0, so
      // that the loop has no data-dependent jumps.
      int most = 0;
      for (int s = 0; s < active; ++s) most = std::max(most, negatives[s]);
      for (int round = 0; round < most; ++round) {
        for (int s = 0; s < active; ++s) {
          lane_other[s] = static_cast<std::size_t>(random.below(n_vertices));
          lane_y[s] = coords + lane_other[s] * dim;
          const float d2 = squared_distance(lane_x[s], lane_y[s]);
          const double power = power_of(d2 > 0.0f ? d2 : 1.0f);
          // A single-precision division: it is the slowest operation of the loop, and the
          // coefficient needs no more than the coordinates' precision.
          coefficient[s] = d2 > 0.0f ? static_cast<float>(repel) /
                                           static_cast<float>((0.001 + d2) * (a * power + 1.0))
                                     : 0.0;
          // Coincident distinct points: the reference pushes by the clip bound along every axis.
          push[s] = d2 > 0.0f || lane_other[s] == lane_head[s] ? 0.0 : 4.0;
          step[s] = round < negatives[s] ? alpha : 0.0;
        }
        for (int s = 0; s < active; ++s) {
          float* x = lane_x[s];
          const float* y = lane_y[s];
          for (std::size_t d = 0; d < dim; ++d)
            x[d] = static_cast<float>(x[d] +
                                      (clip(coefficient[s] * (x[d] - y[d])) + push[s]) * step[s]);
        }
      }
    }
    alpha = p.initial_alpha * (1.0 - epoch / p.n_epochs);
  }
}

}  // namespace

void optimize_layout(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                     const LayoutParameters& p) {
  const std::size_t n_edges = graph.columns.size();
  if (n_edges == 0 || p.n_epochs <= 0) return;
  std::vector<std::int32_t> head(n_edges);
  for (std::size_t i = 0; i < graph.n_vertices; ++i)
    for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e)
      head[e] = static_cast<std::int32_t>(i);

  Schedule schedule;
  schedule.epochs_per_sample = make_epochs_per_sample(graph.weights, p.n_epochs);
  schedule.epochs_per_negative.resize(n_edges);
  for (std::size_t e = 0; e < n_edges; ++e)
    schedule.epochs_per_negative[e] =
        schedule.epochs_per_sample[e] / std::max(1, p.negative_sample_rate);
  schedule.next_sample = schedule.epochs_per_sample;
  schedule.next_negative = schedule.epochs_per_negative;

  switch (dim) {
    case 1:
      descend<1>(embedding.data(), dim, graph, head, schedule, p);
      break;
    case 2:
      descend<2>(embedding.data(), dim, graph, head, schedule, p);
      break;
    case 3:
      descend<3>(embedding.data(), dim, graph, head, schedule, p);
      break;
    default:
      descend<0>(embedding.data(), dim, graph, head, schedule, p);
  }
}

}  // namespace umap
