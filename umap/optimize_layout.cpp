// The descent as optimize_layout.hpp describes it, plainly: the scalar form, and the reference that
// the vector forms (descent_avx2.cpp, descent_avx512.cpp) are tested against.
#include "umap/optimize_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "umap/descent_forms.hpp"
#include "umap/random.hpp"

namespace umap {
namespace {

// The processor's min and max, as the vector forms compute them: the second operand where the two
// are equal (which keeps the sign of zero as they do).
float min(float v, float bound) { return v < bound ? v : bound; }
float max(float v, float bound) { return v > bound ? v : bound; }
float clip(float v) { return max(min(v, 4.0f), -4.0f); }

// xoshiro128+ (Blackman and Vigna, 2018), one lane's negative-sample stream; its 32-bit outputs
// are used by their high bits only (through the multiply-shift of draw), where it is strongest.
struct LaneRandom {
  std::uint32_t s0, s1, s2, s3;
  // Scaled to [0, n) by Lemire's multiply-shift.
  std::int32_t draw(std::uint32_t n) {
    const std::uint32_t out = s0 + s3;
    const std::uint32_t t = s1 << 9;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = std::rotl(s3, 11);
    return static_cast<std::int32_t>((std::uint64_t(out) * n) >> 32);
  }
};

std::array<LaneRandom, kDescentLanes> seed_lanes(std::uint64_t seed) {
  Random seeder(seed);
  std::array<LaneRandom, kDescentLanes> lanes;
  for (LaneRandom& lane : lanes) {
    const std::uint64_t low = seeder.next(), high = seeder.next();
    lane = {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
            static_cast<std::uint32_t>(high),
            static_cast<std::uint32_t>(high >> 32) | 1u};  // never an all-zero state
  }
  return lanes;
}

// An edge's sampling schedule, as the reference keeps it.
struct Schedule {
  double period, per_negative, next_sample, next_negative;
};

struct DueEdge {
  std::size_t edge;
  int negatives;
};

// The edges due in `epoch`, each with its number of negative samples, in blocks as
// optimize_layout.hpp describes (the usual number first, then by number, in row order within each).
std::vector<DueEdge> due_edges(std::vector<Schedule>& schedules, double epoch, int rate) {
  std::vector<DueEdge> due;
  for (std::size_t e = 0; e < schedules.size(); ++e) {
    Schedule& s = schedules[e];
    if (!(s.next_sample <= epoch)) continue;
    s.next_sample += s.period;
    const int count = rate > 0 ? static_cast<int>((epoch - s.next_negative) / s.per_negative) : 0;
    s.next_negative += count * s.per_negative;
    due.push_back({e, count});
  }
  std::stable_sort(due.begin(), due.end(), [rate](const DueEdge& x, const DueEdge& y) {
    return std::pair(x.negatives != rate, x.negatives) <
           std::pair(y.negatives != rate, y.negatives);
  });
  return due;
}

struct Curve {
  float a, b, attract, repel;  // a, b, -2ab and 2 gamma b
};

float distance2(const float* x, const float* y, std::size_t dim) {
  float d2 = 0.0f;
  for (std::size_t d = 0; d < dim; ++d) d2 += (x[d] - y[d]) * (x[d] - y[d]);
  return d2;
}

// Per lane: the head's position at the start of the step and as it moves, and the attraction's
// step.
struct Lanes {
  explicit Lanes(std::size_t dim) : start(kDescentLanes * dim), x(start.size()), g(start.size()) {}
  std::vector<float> start, x, g;
};

// Lanes [0, active) of one step: edges (head[l], tail[l]), `rounds` rounds of negative samples.
void step(std::vector<float>& coords, std::size_t dim, const std::int32_t* head,
          const std::int32_t* tail, int active, int rounds, float alpha, const Curve& c,
          std::array<LaneRandom, kDescentLanes>& random, std::uint32_t n_vertices, Lanes& lanes) {
  std::vector<float>& x = lanes.x;
  std::vector<float>& g = lanes.g;
  for (int l = 0; l < active; ++l) {
    float* xl = x.data() + l * dim;
    const float* y = coords.data() + std::size_t(tail[l]) * dim;
    std::copy_n(coords.data() + std::size_t(head[l]) * dim, dim, xl);
    std::copy_n(xl, dim, lanes.start.data() + l * dim);
    const float d2 = distance2(xl, y, dim);
    const float pw = fast_power(d2, c.b);
    const float coefficient = d2 > 0.0f ? c.attract * pw / (d2 * (c.a * pw + 1.0f)) : 0.0f;
    for (std::size_t d = 0; d < dim; ++d) {
      g[l * dim + d] = clip(coefficient * (xl[d] - y[d])) * alpha;
      xl[d] += g[l * dim + d];
    }
  }
  for (int round = 0; round < rounds; ++round) {
    std::array<std::int32_t, kDescentLanes> other;
    for (int l = 0; l < kDescentLanes; ++l) other[l] = random[l].draw(n_vertices);
    for (int l = 0; l < active; ++l) {
      float* xl = x.data() + l * dim;
      const float* y = coords.data() + std::size_t(other[l]) * dim;
      const float d2 = distance2(xl, y, dim);
      const float pw = fast_power(d2, c.b);
      const float coefficient = d2 > 0.0f ? c.repel / ((0.001f + d2) * (c.a * pw + 1.0f)) : 0.0f;
      // Coincident distinct points: the reference pushes by the clip bound along every axis.
      const float push = d2 > 0.0f || other[l] == head[l] ? 0.0f : 4.0f;
      for (std::size_t d = 0; d < dim; ++d)
        xl[d] += (clip(coefficient * (xl[d] - y[d])) + push) * alpha;
    }
  }
  // The moves, not the positions, are added: lanes of one step may share a vertex.
  for (int l = 0; l < active; ++l)
    for (std::size_t d = 0; d < dim; ++d) coords[std::size_t(tail[l]) * dim + d] -= g[l * dim + d];
  for (int l = 0; l < active; ++l)
    for (std::size_t d = 0; d < dim; ++d)
      coords[std::size_t(head[l]) * dim + d] += x[l * dim + d] - lanes.start[l * dim + d];
}

}  // namespace

float fast_power(float x, float y) {
  // Coefficients from least squares on 4,000 Chebyshev nodes, weighted by the inverse of the
  // function, rounded to single precision; Estrin's scheme, which halves the depth of Horner's.
  const auto bits = std::bit_cast<std::int32_t>(min(max(x, FLT_MIN), FLT_MAX));
  int exponent = ((bits >> 23) & 0xff) - 127;
  float m = std::bit_cast<float>((bits & 0x7fffff) | 0x3f800000);
  if (m > 1.41421356f) {
    m = m * 0.5f;
    exponent += 1;
  }
  const float f = m - 1.0f, f2 = f * f, f4 = f2 * f2;
  const float l01 = f * -0.72134751f + 1.44269502f;
  const float l23 = f * -0.36069211f + 0.48091078f;
  const float l45 = f * -0.23919490f + 0.28790176f;
  const float l67 = f * -0.20570561f + 0.21611913f;
  const float low = l23 * f2 + l01;
  const float high = (f2 * 0.12280528f + l67) * f2 + l45;
  const float logarithm = f * (high * f4 + low);
  // Clamped so that 2^n below stays a normal float.
  const float t = max(min(y * (static_cast<float>(exponent) + logarithm), 127.0f), -126.0f);
  // Nearest integer n, r = t - n in [-1/2, 1/2].
  const float shifted = t + 0.5f;
  auto n = static_cast<std::int32_t>(shifted);
  if (static_cast<float>(n) > shifted) n -= 1;  // truncation went up for negative values
  const float r = t - static_cast<float>(n), r2 = r * r;
  const float e01 = r * 0.69314718f + 1.0f;
  const float e23 = r * 0.055503290f + 0.24022646f;
  const float e45 = r * 0.0013399860f + 0.0096185198f;
  const float q = ((r2 * 0.00015337577f + e45) * r2 + e23) * r2 + e01;
  return std::bit_cast<float>((n + 127) << 23) * q;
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

double learning_rate(const LayoutParameters& p, double epoch) {
  return p.initial_alpha * (1.0 - epoch / p.n_epochs);
}

void optimize_layout(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                     const LayoutParameters& p, quorvi::VectorForm form) {
  quorvi::require_runs(form, "umap::optimize_layout");
  if (graph.columns.empty() || p.n_epochs <= 0) return;
  switch (quorvi::widest_up_to(form, quorvi::VectorForm::avx512)) {
#if QUORVI_TARGET_REGIONS
    case quorvi::VectorForm::avx512:
      return detail::descend_avx512(embedding, dim, graph, p);
    case quorvi::VectorForm::avx2:
      return detail::descend_avx2(embedding, dim, graph, p);
#endif
    default:
      break;
  }
  std::vector<Schedule> schedules;
  for (const double period : make_epochs_per_sample(graph.weights, p.n_epochs)) {
    const double per_negative = period / std::max(1, p.negative_sample_rate);
    schedules.push_back({period, per_negative, period, per_negative});
  }
  std::vector<std::int32_t> head_of(graph.columns.size());
  for (std::size_t i = 0; i < graph.n_vertices; ++i)
    std::fill(head_of.begin() + graph.row_start[i], head_of.begin() + graph.row_start[i + 1],
              static_cast<std::int32_t>(i));
  const Curve curve{static_cast<float>(p.a), static_cast<float>(p.b),
                    static_cast<float>(-2.0 * p.a * p.b),
                    static_cast<float>(2.0 * p.repulsion_strength * p.b)};
  std::array<LaneRandom, kDescentLanes> random = seed_lanes(p.seed);
  const auto n_vertices = static_cast<std::uint32_t>(graph.n_vertices);
  Lanes lanes(static_cast<std::size_t>(dim));
  for (int n = 0; n < p.n_epochs; ++n) {
    const auto alpha = static_cast<float>(learning_rate(p, n));
    const std::vector<DueEdge> due = due_edges(schedules, n, p.negative_sample_rate);
    for (std::size_t begin = 0; begin < due.size();) {
      std::size_t end = begin;
      while (end < due.size() && due[end].negatives == due[begin].negatives) ++end;
      // The block [begin, end) in kDescentLanes parts; lane l takes edge l * part + t at step t.
      const std::size_t size = end - begin, part = (size + kDescentLanes - 1) / kDescentLanes;
      for (std::size_t t = 0; t < part; ++t) {
        std::array<std::int32_t, kDescentLanes> head{}, tail{};
        int active = 0;
        for (; active < kDescentLanes && active * part + t < size; ++active) {
          const std::size_t e = due[begin + active * part + t].edge;
          head[active] = head_of[e];
          tail[active] = graph.columns[e];
        }
        step(embedding, std::size_t(dim), head.data(), tail.data(), active,
             std::max(due[begin].negatives, 0), alpha, curve, random, n_vertices, lanes);
      }
      begin = end;
    }
  }
}

}  // namespace umap
