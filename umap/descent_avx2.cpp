// The descent on eight lanes at a time (AVX2): descent_lanes.inc's arithmetic on 256-bit vectors.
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

QUORVI_TARGET_BEGIN("avx2")
namespace {

using fv = float __attribute__((vector_size(32)));
using iv = std::int32_t __attribute__((vector_size(32)));
using uv = std::uint32_t __attribute__((vector_size(32)));
constexpr int kWidth = 8;

[[gnu::always_inline]] inline fv splat(float v) { return fv{v, v, v, v, v, v, v, v}; }

iv load(const std::int32_t* v) {
  return reinterpret_cast<iv>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)));
}

// Axis d of eight points of a row-major n x dim table, the rows read from memory (one load each,
// where taking them out of a vector register costs two or three instructions), the values by
// scalar loads into registers (element stores into a vector in memory would stall every later load
// of it).
[[gnu::always_inline]] inline fv gather(const float* table, const std::int32_t* rows,
                                        std::size_t dim, std::size_t d) {
  return fv{table[std::size_t(rows[0]) * dim + d], table[std::size_t(rows[1]) * dim + d],
            table[std::size_t(rows[2]) * dim + d], table[std::size_t(rows[3]) * dim + d],
            table[std::size_t(rows[4]) * dim + d], table[std::size_t(rows[5]) * dim + d],
            table[std::size_t(rows[6]) * dim + d], table[std::size_t(rows[7]) * dim + d]};
}

// Both axes of eight points of a two-column table: a 64-bit load per point, then two shuffles,
// where gather's scalar loads take twice the loads and four times the inserts.
[[gnu::always_inline]] inline void gather_pairs(const float* table, const std::int32_t* rows,
                                                fv& first, fv& second) {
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

// Eight draws scaled to [0, n) by Lemire's multiply-shift, the high half of the 64-bit product.
[[gnu::always_inline]] inline iv scale(uv draws, std::uint32_t n) {
  const __m256i v = reinterpret_cast<__m256i>(draws);
  const __m256i factor = _mm256_set1_epi32(static_cast<int>(n));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, factor), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), factor);
  return reinterpret_cast<iv>(_mm256_or_si256(
      even, _mm256_and_si256(odd, _mm256_set1_epi64x(std::int64_t(0xffffffff00000000)))));
}

// The processor's min and max: one instruction each, where a select takes four. Equal to the
// scalar form's for every value but NaN, which the descent never produces.
fv min(fv v, fv bound) { return __builtin_ia32_minps256(v, bound); }
fv max(fv v, fv bound) { return __builtin_ia32_maxps256(v, bound); }

// a0 b0 a1 b1 ... into out[0 .. 2 kWidth).
[[gnu::always_inline]] inline void interleave(fv a, fv b, float* out) {
  const fv low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
  const fv high = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + kWidth, &high, sizeof high);
}

#include "umap/descent_lanes.inc"

}  // namespace

void descend_avx2(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                  const LayoutParameters& p) {
  descend_form(embedding, dim, graph, p);
}
QUORVI_TARGET_END

}  // namespace umap::detail
#endif
