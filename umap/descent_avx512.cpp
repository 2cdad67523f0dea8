// The descent on sixteen lanes at a time (AVX-512): descent_lanes.inc's arithmetic on 512-bit
// vectors.
#include "common/cpu_features.hpp"
#include "umap/descent_forms.hpp"

#if QUORVI_TARGET_REGIONS
#include <immintrin.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "umap/descent_plan.hpp"
#include "umap/random.hpp"

namespace umap::detail {

QUORVI_TARGET_BEGIN("avx512f,popcnt")
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which it then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace {

using fv = float __attribute__((vector_size(64)));
using iv = std::int32_t __attribute__((vector_size(64)));
using uv = std::uint32_t __attribute__((vector_size(64)));
constexpr int kWidth = 16;

[[gnu::always_inline]] inline fv splat(float v) {
  return fv{v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v};
}

iv load(const std::int32_t* v) { return reinterpret_cast<iv>(_mm512_loadu_si512(v)); }

[[gnu::always_inline]] inline fv gather(const float* table, const std::int32_t* rows_at,
                                        std::size_t dim, std::size_t d) {
  const iv rows = load(rows_at);
  const __m512i at = reinterpret_cast<__m512i>(rows * static_cast<std::int32_t>(dim) +
                                               static_cast<std::int32_t>(d));
  return reinterpret_cast<fv>(_mm512_i32gather_ps(at, table, 4));
}

// Both axes of sixteen points of a two-column table: two gathers of eight (x, y) pairs, then the
// axes picked apart.
[[gnu::always_inline]] inline void gather_pairs(const float* table, const std::int32_t* rows,
                                                fv& first, fv& second) {
  const __m512i all = reinterpret_cast<__m512i>(load(rows));
  const __m512d low = _mm512_i32gather_pd(_mm512_castsi512_si256(all), table, 8);
  const __m512d high = _mm512_i32gather_pd(_mm512_extracti64x4_epi64(all, 1), table, 8);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  first = reinterpret_cast<fv>(
      _mm512_permutex2var_ps(_mm512_castpd_ps(low), even, _mm512_castpd_ps(high)));
  second = reinterpret_cast<fv>(
      _mm512_permutex2var_ps(_mm512_castpd_ps(low), odd, _mm512_castpd_ps(high)));
}

// Sixteen draws scaled to [0, n) by Lemire's multiply-shift, the high half of the 64-bit product.
[[gnu::always_inline]] inline iv scale(uv draws, std::uint32_t n) {
  const __m512i v = reinterpret_cast<__m512i>(draws);
  const __m512i factor = _mm512_set1_epi32(static_cast<int>(n));
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, factor), 32);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(v, 32), factor);
  return reinterpret_cast<iv>(_mm512_or_si512(
      even, _mm512_and_si512(odd, _mm512_set1_epi64(std::int64_t(0xffffffff00000000)))));
}

// The processor's min and max; equal to the scalar form's for every value but NaN, which the
// descent never produces.
fv min(fv v, fv bound) {
  return reinterpret_cast<fv>(
      _mm512_min_ps(reinterpret_cast<__m512>(v), reinterpret_cast<__m512>(bound)));
}
fv max(fv v, fv bound) {
  return reinterpret_cast<fv>(
      _mm512_max_ps(reinterpret_cast<__m512>(v), reinterpret_cast<__m512>(bound)));
}

// a0 b0 a1 b1 ... into out[0 .. 2 kWidth).
[[gnu::always_inline]] inline void interleave(fv a, fv b, float* out) {
  const fv low =
      __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const fv high =
      __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + kWidth, &high, sizeof high);
}

#include "umap/descent_lanes.inc"

}  // namespace

void descend_avx512(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                    const LayoutParameters& p) {
  // Every processor with AVX-512 has AVX2.
  descend_form(embedding, dim, graph, p, kSortEdgesAvx2);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
QUORVI_TARGET_END

}  // namespace umap::detail
#endif
