// The descent on eight lanes at a time (AVX2): descent_lanes.inc's arithmetic on 256-bit vectors.
#include "common/cpu_features.hpp"
#include "umap/descent_forms.hpp"

#if QUORVI_TARGET_REGIONS
#include <immintrin.h>

#include <array>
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

// Eight edges at a time: their blocks in all the epochs planned in one gather, and in each epoch
// the usual ones among each four moved to the front of a vector by a permutation and stored whole
// (the spare slots take what lies past them). The edges of other blocks, a few in a hundred, go
// one by one in row order.
template <class Period>
[[gnu::always_inline]] inline __m256i eight_periods(const Period* at) {
  if constexpr (sizeof(Period) == 2)
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  else
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// For each choice among four edges (a 4-bit mask), the 32-bit halves of the chosen ones first.
struct Packing {
  alignas(32) std::int32_t order[16][8];
  constexpr Packing() : order{} {
    for (int mask = 0; mask < 16; ++mask) {
      int to = 0;
      for (int edge = 0; edge < 4; ++edge)
        if (mask >> edge & 1) {
          order[mask][to++] = 2 * edge;
          order[mask][to++] = 2 * edge + 1;
        }
    }
  }
};
constexpr Packing kPacking;

// The edges of the eight whose block in epoch k is the usual one, as a mask of eight bits: byte k
// of each lane of `usual` moved to its sign.
template <int k>
[[gnu::always_inline]] inline unsigned usual_in(__m256i usual) {
  return static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(usual, 24 - 8 * k))));
}

[[gnu::always_inline]] inline void append_usual(std::uint64_t* usual_block, std::size_t& n_usual,
                                                unsigned mask, const __m256i* four) {
  for (int half = 0; half < 2; ++half) {
    const unsigned chosen = mask >> (4 * half) & 15;
    const __m256i order =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kPacking.order[chosen]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(usual_block + n_usual),
                        _mm256_permutevar8x32_epi32(four[half], order));
    n_usual += static_cast<std::size_t>(__builtin_popcount(chosen));
  }
}

template <class Period>
void sort_edges_by_eight(EdgeSorting& s, const Period* of_edge, const std::uint64_t* ends,
                         std::size_t begin, std::size_t end) {
  static_assert(kEpochsAtOnce == 4, "one byte of the gathered word per epoch");
  const __m256i zero = _mm256_setzero_si256(), all = _mm256_set1_epi32(-1);
  const auto* table = reinterpret_cast<const int*>(s.block_of);
  // In locals: for all the compiler knows, the stores of edges could change them.
  const std::array<std::uint64_t*, kEpochsAtOnce> u = s.usual;
  std::size_t n0 = s.n_usual[0], n1 = s.n_usual[1], n2 = s.n_usual[2], n3 = s.n_usual[3];
  std::size_t e = begin;
  for (; e + 8 <= end; e += 8) {
    const __m256i blocks = _mm256_i32gather_epi32(table, eight_periods(of_edge + e), 4);
    const __m256i usual = _mm256_cmpeq_epi8(blocks, zero);
    const __m256i four[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + e)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + e + 4))};
    append_usual(u[0], n0, usual_in<0>(usual), four);
    append_usual(u[1], n1, usual_in<1>(usual), four);
    append_usual(u[2], n2, usual_in<2>(usual), four);
    append_usual(u[3], n3, usual_in<3>(usual), four);
    // Bit 4 l + k: edge e + l is in another block in epoch k.
    const unsigned others = ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(usual, _mm256_cmpeq_epi8(blocks, all))));
    if (others != 0) {
      alignas(32) std::uint8_t block[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(block), blocks);
      for (unsigned m = others; m != 0; m &= m - 1) {
        const int at = __builtin_ctz(m);
        s.blocks[at % 4][s.fill[at % 4][block[at]]++] = ends[e + at / 4];
      }
    }
  }
  s.n_usual = {n0, n1, n2, n3};
  sort_edges(s, of_edge, ends, e, end);
}

#include "umap/descent_lanes.inc"

}  // namespace

void descend_avx2(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                  const LayoutParameters& p) {
  descend_form(embedding, dim, graph, p, kSortEdgesAvx2);
}

const SortPass kSortEdgesAvx2{sort_edges_by_eight<std::uint16_t>,
                              sort_edges_by_eight<std::uint32_t>};
QUORVI_TARGET_END

}  // namespace umap::detail
#endif
