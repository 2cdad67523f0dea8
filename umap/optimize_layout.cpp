#include "umap/optimize_layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu_features.hpp"
#if QUORVI_TARGET_REGIONS
#include <immintrin.h>
#endif

#include "umap/random.hpp"

namespace umap {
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
// The lanes are computed four at a time (SSE2, which every x86-64 processor has), eight at a time
// (AVX2) or sixteen (AVX-512); each lane's arithmetic is the same IEEE single-precision operations
// in the same order at every width, with no fused multiply-adds, so the result is the same on every
// machine of the kind. Sixty-four lanes give even the widest form four independent groups to
// overlap; with sixteen, one group of sixteen waited on its own chain (measured 15 % slower).
constexpr int kLanes = 64;

struct Schedule {
  std::vector<double> epochs_per_sample, epochs_per_negative, next_sample, next_negative;
};

namespace four {

using fv = float __attribute__((vector_size(16)));
using iv = std::int32_t __attribute__((vector_size(16)));
using uv = std::uint32_t __attribute__((vector_size(16)));
constexpr int kWidth = 4;
#define UMAP_SPLAT(v) \
  fv { v, v, v, v }

fv splat(float v) { return fv{v, v, v, v}; }

iv load(const std::int32_t* v) { return iv{v[0], v[1], v[2], v[3]}; }

// Axis d of four points of a row-major n x dim table, from scalar loads into registers (element
// stores into a vector in memory would stall every later load of it).
[[gnu::always_inline]] inline fv gather(const float* table, iv rows, std::size_t dim,
                                        std::size_t d) {
  return fv{table[std::size_t(rows[0]) * dim + d], table[std::size_t(rows[1]) * dim + d],
            table[std::size_t(rows[2]) * dim + d], table[std::size_t(rows[3]) * dim + d]};
}

[[gnu::always_inline]] inline void gather_pairs(const float* table, iv rows, fv& first,
                                                fv& second) {
  first = gather(table, rows, 2, 0);
  second = gather(table, rows, 2, 1);
}

// Four draws scaled to [0, n) by Lemire's multiply-shift, the high half of the 64-bit product.
[[gnu::always_inline]] inline iv scale(uv draws, std::uint32_t n) {
#if defined(__SSE2__)
  const __m128i v = reinterpret_cast<__m128i>(draws);
  const __m128i factor = _mm_set1_epi32(static_cast<int>(n));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, factor), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), factor);
  return reinterpret_cast<iv>(
      _mm_or_si128(even, _mm_and_si128(odd, _mm_set1_epi64x(std::int64_t(0xffffffff00000000)))));
#else
  iv out;
  for (int l = 0; l < 4; ++l)
    out[l] = static_cast<std::int32_t>((std::uint64_t(draws[l]) * n) >> 32);
  return out;
#endif
}

// The processor's min and max: one instruction each, where a select takes four. Equal to the
// selects for every value but NaN, which the descent never produces.
fv min(fv v, fv bound) {
#if defined(__SSE2__)
  return __builtin_ia32_minps(v, bound);
#else
  return v < bound ? v : bound;
#endif
}
fv max(fv v, fv bound) {
#if defined(__SSE2__)
  return __builtin_ia32_maxps(v, bound);
#else
  return v > bound ? v : bound;
#endif
}

#include "umap/optimize_layout.inc"
#undef UMAP_SPLAT

}  // namespace four

#if QUORVI_TARGET_REGIONS
#pragma GCC push_options
#pragma GCC target("avx2")
namespace eight {

using fv = float __attribute__((vector_size(32)));
using iv = std::int32_t __attribute__((vector_size(32)));
using uv = std::uint32_t __attribute__((vector_size(32)));
constexpr int kWidth = 8;
#define UMAP_SPLAT(v) \
  fv { v, v, v, v, v, v, v, v }

fv splat(float v) { return fv{v, v, v, v, v, v, v, v}; }

iv load(const std::int32_t* v) { return iv{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]}; }

[[gnu::always_inline]] inline fv gather(const float* table, iv rows, std::size_t dim,
                                        std::size_t d) {
  return fv{table[std::size_t(rows[0]) * dim + d], table[std::size_t(rows[1]) * dim + d],
            table[std::size_t(rows[2]) * dim + d], table[std::size_t(rows[3]) * dim + d],
            table[std::size_t(rows[4]) * dim + d], table[std::size_t(rows[5]) * dim + d],
            table[std::size_t(rows[6]) * dim + d], table[std::size_t(rows[7]) * dim + d]};
}

// Both axes of eight points of a two-column table: a 64-bit load per point, then two shuffles,
// where gather's scalar loads take twice the loads and four times the inserts.
[[gnu::always_inline]] inline void gather_pairs(const float* table, iv rows, fv& first,
                                                fv& second) {
  const auto pairs = [&](int l, int m) {
    const __m128 low = _mm_loadl_pi(
        _mm_setzero_ps(), reinterpret_cast<const __m64*>(table + 2 * std::size_t(rows[l])));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(table + 2 * std::size_t(rows[m])));
  };
  // Rows 0, 1 | 4, 5 and 2, 3 | 6, 7, as (x, y, x, y) in each half.
  const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(pairs(0, 1)), pairs(4, 5), 1);
  const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(pairs(2, 3)), pairs(6, 7), 1);
  first = reinterpret_cast<fv>(_mm256_shuffle_ps(a, b, 0x88));
  second = reinterpret_cast<fv>(_mm256_shuffle_ps(a, b, 0xdd));
}

[[gnu::always_inline]] inline iv scale(uv draws, std::uint32_t n) {
  const __m256i v = reinterpret_cast<__m256i>(draws);
  const __m256i factor = _mm256_set1_epi32(static_cast<int>(n));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, factor), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), factor);
  return reinterpret_cast<iv>(_mm256_or_si256(
      even, _mm256_and_si256(odd, _mm256_set1_epi64x(std::int64_t(0xffffffff00000000)))));
}

fv min(fv v, fv bound) { return __builtin_ia32_minps256(v, bound); }
fv max(fv v, fv bound) { return __builtin_ia32_maxps256(v, bound); }

#include "umap/optimize_layout.inc"
#undef UMAP_SPLAT

}  // namespace eight
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace sixteen {

using fv = float __attribute__((vector_size(64)));
using iv = std::int32_t __attribute__((vector_size(64)));
using uv = std::uint32_t __attribute__((vector_size(64)));
constexpr int kWidth = 16;
#define UMAP_SPLAT(v) \
  fv { v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v }

fv splat(float v) { return UMAP_SPLAT(v); }

iv load(const std::int32_t* v) { return reinterpret_cast<iv>(_mm512_loadu_si512(v)); }

[[gnu::always_inline]] inline fv gather(const float* table, iv rows, std::size_t dim,
                                        std::size_t d) {
  const __m512i at = reinterpret_cast<__m512i>(rows * static_cast<std::int32_t>(dim) +
                                               static_cast<std::int32_t>(d));
  return reinterpret_cast<fv>(_mm512_i32gather_ps(at, table, 4));
}

// Both axes of sixteen points of a two-column table: two gathers of eight (x, y) pairs, then the
// axes picked apart.
[[gnu::always_inline]] inline void gather_pairs(const float* table, iv rows, fv& first,
                                                fv& second) {
  const __m512i all = reinterpret_cast<__m512i>(rows);
  const __m512d low = _mm512_i32gather_pd(_mm512_castsi512_si256(all), table, 8);
  const __m512d high = _mm512_i32gather_pd(_mm512_extracti64x4_epi64(all, 1), table, 8);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  first = reinterpret_cast<fv>(
      _mm512_permutex2var_ps(_mm512_castpd_ps(low), even, _mm512_castpd_ps(high)));
  second = reinterpret_cast<fv>(
      _mm512_permutex2var_ps(_mm512_castpd_ps(low), odd, _mm512_castpd_ps(high)));
}

[[gnu::always_inline]] inline iv scale(uv draws, std::uint32_t n) {
  const __m512i v = reinterpret_cast<__m512i>(draws);
  const __m512i factor = _mm512_set1_epi32(static_cast<int>(n));
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, factor), 32);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(v, 32), factor);
  return reinterpret_cast<iv>(_mm512_or_si512(
      even, _mm512_and_si512(odd, _mm512_set1_epi64(std::int64_t(0xffffffff00000000)))));
}

fv min(fv v, fv bound) {
  return reinterpret_cast<fv>(
      _mm512_min_ps(reinterpret_cast<__m512>(v), reinterpret_cast<__m512>(bound)));
}
fv max(fv v, fv bound) {
  return reinterpret_cast<fv>(
      _mm512_max_ps(reinterpret_cast<__m512>(v), reinterpret_cast<__m512>(bound)));
}

#include "umap/optimize_layout.inc"
#undef UMAP_SPLAT

}  // namespace sixteen
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

// The widest form the lanes asked for allow and the processor runs.
quorvi::VectorForm descent_form(DescentLanes lanes) {
  using quorvi::VectorForm;
  switch (lanes) {
    case DescentLanes::widest:
      return quorvi::widest_form(VectorForm::avx512);
    case DescentLanes::eight:
      return quorvi::widest_form(VectorForm::avx2);
    case DescentLanes::four:
      break;
  }
  return VectorForm::baseline;
}

}  // namespace

float fast_power(float x, float y) { return four::power(four::splat(x), four::splat(y))[0]; }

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

bool eight_lane_descent_available() { return quorvi::runs(quorvi::VectorForm::avx2); }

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

  switch (descent_form(p.lanes)) {
#if QUORVI_TARGET_REGIONS
    case quorvi::VectorForm::avx512:
      return sixteen::descend_any(embedding, dim, graph, head, schedule, p);
    case quorvi::VectorForm::avx2:
      return eight::descend_any(embedding, dim, graph, head, schedule, p);
#endif
    default:
      return four::descend_any(embedding, dim, graph, head, schedule, p);
  }
}

}  // namespace umap
