#include "umap/optimize_layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "umap/random.hpp"

namespace umap {
namespace {

// Four single-precision lanes: SSE2 registers, which every x86-64 processor has, so the arithmetic
// (and so the result) is the same on every machine of the kind; no fused multiply-adds.
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));
using u4 = std::uint32_t __attribute__((vector_size(16)));

f4 splat(float v) { return f4{v, v, v, v}; }

i4 load(const std::int32_t* v) { return i4{v[0], v[1], v[2], v[3]}; }

// Axis d of four points of a row-major n x dim table, from scalar loads into registers (element
// stores into a vector in memory would stall every later load of it).
[[gnu::always_inline]] inline f4 gather(const float* table, i4 rows, std::size_t dim,
                                        std::size_t d) {
  return f4{table[std::size_t(rows[0]) * dim + d], table[std::size_t(rows[1]) * dim + d],
            table[std::size_t(rows[2]) * dim + d], table[std::size_t(rows[3]) * dim + d]};
}

// Four draws scaled to [0, n) by Lemire's multiply-shift, the high half of the 64-bit product.
[[gnu::always_inline]] inline i4 scale(u4 draws, std::uint32_t n) {
#if defined(__SSE2__)
  const __m128i v = reinterpret_cast<__m128i>(draws);
  const __m128i factor = _mm_set1_epi32(static_cast<int>(n));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, factor), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), factor);
  return reinterpret_cast<i4>(
      _mm_or_si128(even, _mm_and_si128(odd, _mm_set1_epi64x(std::int64_t(0xffffffff00000000)))));
#else
  i4 out;
  for (int l = 0; l < 4; ++l)
    out[l] = static_cast<std::int32_t>((std::uint64_t(draws[l]) * n) >> 32);
  return out;
#endif
}

// The processor's min and max: one instruction each, where a select takes four. Equal to the
// selects for every value but NaN, which the descent never produces.
f4 min(f4 v, f4 bound) {
#if defined(__SSE2__)
  return __builtin_ia32_minps(v, bound);
#else
  return v < bound ? v : bound;
#endif
}
f4 max(f4 v, f4 bound) {
#if defined(__SSE2__)
  return __builtin_ia32_maxps(v, bound);
#else
  return v > bound ? v : bound;
#endif
}

f4 clip(f4 v) { return max(min(v, splat(4.0f)), splat(-4.0f)); }

// See fast_power in the header. Coefficients from least squares on 4,000 Chebyshev nodes, weighted
// by the inverse of the function, rounded to single precision.
[[gnu::always_inline]] inline f4 power(f4 x, f4 y) {
  // Vector constants, so that each is one memory operand rather than a load and a broadcast.
#define C(v) f4{v, v, v, v}
  x = min(max(x, C(FLT_MIN)), C(FLT_MAX));
  const i4 bits = reinterpret_cast<i4>(x);
  i4 exponent = ((bits >> 23) & 0xff) - 127;
  f4 m = reinterpret_cast<f4>((bits & 0x7fffff) | 0x3f800000);
  const i4 high = m > C(1.41421356f);  // all ones where true
  m = high ? m * C(0.5f) : m;
  exponent -= high;
  // Estrin's scheme: the descent is bound by the latency of its chains, and this halves the depth
  // of Horner's.
  const f4 f = m - C(1.0f);
  const f4 f2 = f * f;
  const f4 f4_ = f2 * f2;
  const f4 l01 = f * C(-0.72134751f) + C(1.44269502f);
  const f4 l23 = f * C(-0.36069211f) + C(0.48091078f);
  const f4 l45 = f * C(-0.23919490f) + C(0.28790176f);
  const f4 l67 = f * C(-0.20570561f) + C(0.21611913f);
  const f4 low = l23 * f2 + l01;
  const f4 high4 = (f2 * C(0.12280528f) + l67) * f2 + l45;
  // Clamped so that 2^n below stays a normal float.
  const f4 t =
      max(min(y * (__builtin_convertvector(exponent, f4) + f * (high4 * f4_ + low)), C(127.0f)),
          C(-126.0f));
  // Nearest integer n, r = t - n in [-1/2, 1/2].
  const f4 shifted = t + C(0.5f);
  i4 n = __builtin_convertvector(shifted, i4);
  n += __builtin_convertvector(n, f4) > shifted;  // truncation went up for negative values
  const f4 r = t - __builtin_convertvector(n, f4);
  const f4 r2 = r * r;
  const f4 e01 = r * C(0.69314718f) + C(1.0f);
  const f4 e23 = r * C(0.055503290f) + C(0.24022646f);
  const f4 e45 = r * C(0.0013399860f) + C(0.0096185198f);
  const f4 q = ((r2 * C(0.00015337577f) + e45) * r2 + e23) * r2 + e01;
  return reinterpret_cast<f4>((n + 127) << 23) * q;
#undef C
}

}  // namespace

float fast_power(float x, float y) { return power(splat(x), splat(y))[0]; }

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
// independent chains lets the processor overlap them and the vector unit compute them together.
// Each epoch's due edges (in row order) are cut into kLanes contiguous parts, and lane l takes the
// t-th edge of part l at step t, so the lanes work on far-apart head vertices. Within a step each
// lane keeps its head vertex in registers through the attraction and all its negative samples,
// reading other vertices as they stood at the start of the step; at the end the tails and then
// the heads are written back in lane order. Each lane draws its negative samples from a stream of
// its own (xoshiro128+, seeded from the run's seed), one draw per round whether or not the lane
// needs one. So the result depends on the graph and the seed only.
constexpr int kGroups = 4;  // of four lanes
constexpr int kLanes = 4 * kGroups;

struct Schedule {
  std::vector<double> epochs_per_sample, epochs_per_negative, next_sample, next_negative;
};

// Per-lane xoshiro128+ (Blackman and Vigna, 2018); its 32-bit outputs are used by their high bits
// only (through the multiply-shift below), where the generator is strongest.
struct LaneRandom {
  u4 s0[kGroups], s1[kGroups], s2[kGroups], s3[kGroups];
  explicit LaneRandom(std::uint64_t seed) {
    Random seeder(seed);
    for (int g = 0; g < kGroups; ++g)
      for (int l = 0; l < 4; ++l) {
        const std::uint64_t low = seeder.next(), high = seeder.next();
        s0[g][l] = static_cast<std::uint32_t>(low);
        s1[g][l] = static_cast<std::uint32_t>(low >> 32);
        s2[g][l] = static_cast<std::uint32_t>(high);
        s3[g][l] = static_cast<std::uint32_t>(high >> 32) | 1u;  // never an all-zero state
      }
  }
  void next(u4* out) {
    for (int g = 0; g < kGroups; ++g) {
      out[g] = s0[g] + s3[g];
      const u4 t = s1[g] << 9;
      s2[g] ^= s0[g];
      s3[g] ^= s1[g];
      s1[g] ^= s2[g];
      s0[g] ^= s3[g];
      s2[g] ^= t;
      s3[g] = (s3[g] << 11) | (s3[g] >> 21);
    }
  }
};

template <int kDim>
void descend(float* coords, int runtime_dim, const FuzzyGraph& graph,
             const std::vector<std::int32_t>& head, Schedule& schedule, const LayoutParameters& p) {
  const std::size_t dim = kDim > 0 ? std::size_t(kDim) : std::size_t(runtime_dim);
  const std::size_t n_edges = head.size();
  const std::int32_t* tail = graph.columns.data();
  const auto n_vertices = static_cast<std::uint32_t>(graph.n_vertices);
  const float a = static_cast<float>(p.a);
  const f4 b = splat(static_cast<float>(p.b));
  const float attract = static_cast<float>(-2.0 * p.a * p.b);
  const float repel = static_cast<float>(2.0 * p.repulsion_strength * p.b);
  LaneRandom random(p.seed);

  std::vector<std::uint32_t> due(n_edges);
  std::int32_t lane_head[kLanes], lane_tail[kLanes];
  std::uint32_t lane_edge[kLanes];
  // Per axis and group of lanes: head positions, the other end, the attraction step. On the stack
  // for the fixed dimensions, so that they stay in registers.
  f4 fixed[kDim > 0 ? 3 * kDim * kGroups : 1];
  std::vector<f4> dynamic(kDim > 0 ? 0 : 3 * dim * kGroups);
  f4* const storage = kDim > 0 ? fixed : dynamic.data();
  const auto x = [&](std::size_t d) { return storage + d * kGroups; };
  const auto y = [&](std::size_t d) { return storage + (dim + d) * kGroups; };
  const auto g = [&](std::size_t d) { return storage + (2 * dim + d) * kGroups; };
  std::int32_t lane_negatives[kLanes];
  i4 heads[kGroups], negatives[kGroups];
  u4 draws[kGroups];
  double alpha = p.initial_alpha;
  for (int n = 0; n < p.n_epochs; ++n) {
    const double epoch = n;
    const f4 step_alpha = splat(static_cast<float>(alpha));
    // The due edges in order, gathered without a jump per edge: whether an edge is due is close
    // to random, and mispredicted jumps would cost more than the arithmetic.
    std::size_t n_due = 0;
    for (std::size_t e = 0; e < n_edges; ++e) {
      due[n_due] = static_cast<std::uint32_t>(e);
      n_due += schedule.next_sample[e] <= epoch ? 1 : 0;
    }
    const std::size_t part = (n_due + kLanes - 1) / kLanes;
    for (std::size_t t = 0; t < part; ++t) {
      // Idle lanes (only at the ends of the last parts) sit on vertex 0 with a zero step.
      int active = 0;
      for (int l = 0; l < kLanes; ++l) {
        const std::size_t q = std::size_t(l) * part + t;
        if (q >= n_due) break;  // later parts are shorter only at their ends
        lane_edge[l] = due[q];
        lane_head[l] = head[due[q]];
        lane_tail[l] = tail[due[q]];
        ++active;
      }
      for (int l = active; l < kLanes; ++l) lane_head[l] = lane_tail[l] = 0;
      for (int k = 0; k < kGroups; ++k) {
        heads[k] = load(lane_head + 4 * k);
        for (std::size_t d = 0; d < dim; ++d) {
          x(d)[k] = gather(coords, heads[k], dim, d);
          y(d)[k] = gather(coords, load(lane_tail + 4 * k), dim, d);
        }
      }

      // Attraction along each edge, then the schedule of the edges.
      for (int k = 0; k < kGroups; ++k) {
        f4 d2 = splat(0.0f);
        for (std::size_t d = 0; d < dim; ++d) {
          const f4 diff = x(d)[k] - y(d)[k];
          d2 += diff * diff;
        }
        // d^(2(b-1)) = d^(2b) / d^2 from the one power, and one division.
        const f4 pw = power(d2, b);
        const f4 safe = d2 > 0.0f ? d2 : 1.0f;
        const f4 coefficient = d2 > 0.0f ? attract * pw / (safe * (a * pw + 1.0f)) : 0.0f;
        for (std::size_t d = 0; d < dim; ++d) {
          g(d)[k] = clip(coefficient * (x(d)[k] - y(d)[k])) * step_alpha;
          x(d)[k] += g(d)[k];
        }
      }
      int most = 0;
      for (int l = 0; l < active; ++l) {
        const std::size_t e = lane_edge[l];
        schedule.next_sample[e] += schedule.epochs_per_sample[e];
        const int count = p.negative_sample_rate > 0
                              ? static_cast<int>((epoch - schedule.next_negative[e]) /
                                                 schedule.epochs_per_negative[e])
                              : 0;
        schedule.next_negative[e] += count * schedule.epochs_per_negative[e];
        lane_negatives[l] = count;
        most = std::max(most, count);
      }
      for (int l = active; l < kLanes; ++l) lane_negatives[l] = 0;
      for (int k = 0; k < kGroups; ++k) negatives[k] = load(lane_negatives + 4 * k);

      // Repulsion from random vertices.
      for (int round = 0; round < most; ++round) {
        random.next(draws);
        for (int k = 0; k < kGroups; ++k) {
          const i4 others = scale(draws[k], n_vertices);
          f4 d2 = splat(0.0f);
          for (std::size_t d = 0; d < dim; ++d) {
            y(d)[k] = gather(coords, others, dim, d);
            const f4 diff = x(d)[k] - y(d)[k];
            d2 += diff * diff;
          }
          const f4 pw = power(d2, b);
          const f4 coefficient = d2 > 0.0f ? repel / ((0.001f + d2) * (a * pw + 1.0f)) : 0.0f;
          // Coincident distinct points: the reference pushes by the clip bound along every axis.
          const f4 push = d2 > 0.0f || others == heads[k] ? 0.0f : 4.0f;
          const f4 step = round < negatives[k] ? step_alpha : 0.0f;
          for (std::size_t d = 0; d < dim; ++d)
            x(d)[k] += (clip(coefficient * (x(d)[k] - y(d)[k])) + push) * step;
        }
      }

      for (int l = 0; l < active; ++l) {
        float* tx = coords + std::size_t(lane_tail[l]) * dim;
        for (std::size_t d = 0; d < dim; ++d) tx[d] -= g(d)[l / 4][l % 4];
      }
      for (int l = 0; l < active; ++l) {
        float* hx = coords + std::size_t(lane_head[l]) * dim;
        for (std::size_t d = 0; d < dim; ++d) hx[d] = x(d)[l / 4][l % 4];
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
