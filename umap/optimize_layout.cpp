#include "umap/optimize_layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu_features.hpp"
#include "common/error.hpp"
#if QUORVI_TARGET_REGIONS
#include <immintrin.h>
#endif

#include "umap/random.hpp"

namespace umap {
namespace {

// Due edges handled side by side. The descent is a chain of dependent updates; running several
// independent chains lets the processor overlap them and the vector unit compute them together.
// Each epoch's due edges are cut into kLanes contiguous parts (see EpochPlan), and lane l takes the
// t-th edge of part l at step t, so the lanes work on far-apart head vertices. Within a step each
// lane keeps its head vertex in registers through the attraction and all its negative samples,
// reading other vertices as they stood at the start of the step; at the end the tails' and then
// the heads' moves are added into the table in lane order. Each lane draws its negative samples
// from a stream of its own (xoshiro128+, seeded from the run's seed), one draw per round of its
// step, idle or not. So the result depends on the graph and the seed only.
// The lanes are computed four at a time (SSE2, which every x86-64 processor has), eight at a time
// (AVX2) or sixteen (AVX-512); each lane's arithmetic is the same IEEE single-precision operations
// in the same order at every width, with no fused multiply-adds, so the result is the same on every
// machine of the kind. Sixty-four lanes give even the widest form four independent groups to
// overlap; with sixteen, one group of sixteen waited on its own chain (measured 15 % slower).
constexpr int kLanes = 64;

// An edge's sampling schedule depends on its epochs_per_sample alone, so edges of equal value (a
// few thousand values, where there are millions of edges) share one: kept and advanced once per
// value and epoch, with the same double-precision steps as one edge's, it leaves the inner loop
// without per-edge state or divisions. The edges stay in row order, each with its period's number:
// taken grouped by period, the edges of one weight (all first neighbours, say) would move their
// points together, which measurably spoils the layout.
class Periods {
 public:
  Periods(const std::vector<double>& epochs_per_sample, const std::vector<std::int32_t>& head,
          const std::vector<std::int32_t>& tail, int negative_sample_rate)
      : ends_(epochs_per_sample.size()), rate_(negative_sample_rate) {
    of_edge_ = number_periods(epochs_per_sample);
    const std::size_t n_periods = epochs_per_sample_.size();
    size_.assign(n_periods, 0);
    for (const std::uint32_t p : of_edge_) ++size_[p];
    for (std::size_t e = 0; e < ends_.size(); ++e)
      ends_[e] = std::uint32_t(head[e]) | std::uint64_t(std::uint32_t(tail[e])) << 32;
    for (const double period : epochs_per_sample_)
      epochs_per_negative_.push_back(period / std::max(1, rate_));
    next_sample_ = epochs_per_sample_;
    next_negative_ = epochs_per_negative_;
    negatives_.resize(n_periods);
  }

  // The periods sampled in this epoch, with their numbers of negative samples in negatives().
  const std::vector<std::uint32_t>& advance(double epoch) {
    due_.clear();
    for (std::size_t p = 0; p < next_sample_.size(); ++p) {
      if (!(next_sample_[p] <= epoch)) continue;
      next_sample_[p] += epochs_per_sample_[p];
      const int count =
          rate_ > 0 ? static_cast<int>((epoch - next_negative_[p]) / epochs_per_negative_[p]) : 0;
      next_negative_[p] += count * epochs_per_negative_[p];
      negatives_[p] = count;
      due_.push_back(static_cast<std::uint32_t>(p));
    }
    return due_;
  }

  const std::vector<std::int32_t>& negatives() const { return negatives_; }
  int rate() const { return rate_; }
  std::size_t n_periods() const { return size_.size(); }
  // The edges in row order, each as head | tail << 32, and each edge's period.
  const std::vector<std::uint64_t>& ends() const { return ends_; }
  const std::vector<std::uint32_t>& of_edge() const { return of_edge_; }
  std::size_t size(std::uint32_t p) const { return size_[p]; }
  std::size_t n_edges() const { return ends_.size(); }

 private:
  // Each edge's period, numbered in increasing order of value; fills epochs_per_sample_.
  std::vector<std::uint32_t> number_periods(const std::vector<double>& epochs_per_sample) {
    constexpr std::uint32_t kEmpty = 0xffffffffu;
    // Open addressing on the value's bits, kept at most half full; periods numbered first in order
    // of first appearance.
    std::vector<std::uint32_t> table(1024, kEmpty), of_edge(epochs_per_sample.size());
    const auto slot = [&](double value) {
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      std::size_t at = (bits * 0x9e3779b97f4a7c15ULL) >> 32 & (table.size() - 1);
      while (table[at] != kEmpty && epochs_per_sample_[table[at]] != value)
        at = (at + 1) & (table.size() - 1);
      return at;
    };
    for (std::size_t e = 0; e < epochs_per_sample.size(); ++e) {
      std::size_t at = slot(epochs_per_sample[e]);
      if (table[at] == kEmpty) {
        table[at] = static_cast<std::uint32_t>(epochs_per_sample_.size());
        epochs_per_sample_.push_back(epochs_per_sample[e]);
        if (2 * epochs_per_sample_.size() > table.size()) {
          table.assign(2 * table.size(), kEmpty);
          for (std::size_t p = 0; p < epochs_per_sample_.size(); ++p)
            table[slot(epochs_per_sample_[p])] = static_cast<std::uint32_t>(p);
        }
      }
      of_edge[e] = table[slot(epochs_per_sample[e])];
    }
    std::vector<std::uint32_t> order(epochs_per_sample_.size()), rank(order.size());
    for (std::size_t p = 0; p < order.size(); ++p) order[p] = static_cast<std::uint32_t>(p);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return epochs_per_sample_[a] < epochs_per_sample_[b];
    });
    std::vector<double> sorted(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
      rank[order[r]] = static_cast<std::uint32_t>(r);
      sorted[r] = epochs_per_sample_[order[r]];
    }
    epochs_per_sample_ = std::move(sorted);
    for (std::uint32_t& p : of_edge) p = rank[p];
    return of_edge;
  }

  std::vector<double> epochs_per_sample_, epochs_per_negative_, next_sample_, next_negative_;
  std::vector<std::size_t> size_;
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint32_t> of_edge_;
  std::vector<std::int32_t> negatives_;
  std::vector<std::uint32_t> due_;
  int rate_;
};

// The due edges of an epoch sorted into blocks, in row order within each (see EpochPlan::build).
struct BlockSorting {
  static constexpr std::uint32_t kNotDue = 0xff;
  static constexpr std::size_t kSpare = 8;  // slots past the usual block, written in passing
  const std::uint32_t* block_of;            // each period's block, or kNotDue
  std::uint64_t* blocks;                    // the blocks' edges, block after block
  std::size_t* fill;                        // where each block's next edge goes
  std::uint64_t* usual;  // block 0, the usual number of negative samples, the last block
  std::size_t n_usual = 0;
};

// Nearly all due edges are in the usual block; each edge is written at that block's end whether it
// belongs there or not, and the end moves on past it only where it does, since a branch on it
// would be mispredicted often (an edge is due in about a third of the epochs). The few edges of
// the other blocks take a branch. The end is kept in a local: for all the compiler knows, the
// stores of edges could change it, and it would be read back from memory after each.
void sort_edges(BlockSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                std::size_t n_edges) {
  std::uint64_t* const usual = s.usual;
  std::size_t n_usual = s.n_usual;
  for (std::size_t e = 0; e < n_edges; ++e) {
    const std::uint32_t b = s.block_of[of_edge[e]];
    usual[n_usual] = ends[e];
    n_usual += (b - 1) >> 31;  // 1 for block 0 alone, in arithmetic that GCC keeps branch-free
    if (b - 1 < BlockSorting::kNotDue - 1u) [[unlikely]]
      s.blocks[s.fill[b]++] = ends[e];
  }
  s.n_usual = n_usual;
}

#if QUORVI_TARGET_REGIONS
#pragma GCC push_options
#pragma GCC target("avx512f,popcnt")
// Sixteen edges at a time: their blocks in one gather, the usual ones packed to the front of a
// vector of eight and stored whole (the spare slots take what lies past them).
void sort_edges_by_sixteen(BlockSorting& s, const std::uint32_t* of_edge, const std::uint64_t* ends,
                           std::size_t n_edges) {
  const __m512i one = _mm512_set1_epi32(1), rare = _mm512_set1_epi32(BlockSorting::kNotDue - 1);
  std::uint64_t* const usual_block = s.usual;
  std::size_t n_usual = s.n_usual;
  std::size_t e = 0;
  for (; e + 16 <= n_edges; e += 16) {
    const __m512i periods = _mm512_loadu_si512(of_edge + e);
    // The masked form: the plain one reads an undefined vector that GCC 12 warns about.
    const __m512i b = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), __mmask16(0xffff),
                                                  periods, s.block_of, 4);
    const unsigned usual = _mm512_cmpeq_epi32_mask(b, _mm512_setzero_si512());
    const unsigned others = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(b, one), rare);
    for (int half = 0; half < 2; ++half) {
      const auto mask = static_cast<__mmask8>(usual >> (8 * half));
      const __m512i eight = _mm512_loadu_si512(ends + e + 8 * half);
      _mm512_storeu_si512(usual_block + n_usual, _mm512_maskz_compress_epi64(mask, eight));
      n_usual += static_cast<std::size_t>(__builtin_popcount(mask));
    }
    if (others != 0) [[unlikely]] {
      alignas(64) std::uint32_t block[16];
      _mm512_store_si512(block, b);
      for (unsigned m = others; m != 0; m &= m - 1) {
        const int l = __builtin_ctz(m);
        s.blocks[s.fill[block[l]]++] = ends[e + l];
      }
    }
  }
  s.n_usual = n_usual;
  sort_edges(s, of_edge + e, ends + e, n_edges - e);
}
#pragma GCC pop_options
#endif

// One epoch's steps, laid out step by step: slot t * kLanes + l holds lane l's edge at step t, so
// that a step reads its lanes' ends with whole-vector loads. The due edges come in blocks of equal
// numbers of negative samples, the usual number (negative_sample_rate) first, then the others by
// their number; each block, in row order, is cut into kLanes parts of its own. So every lane of a
// step has the same number of negative samples, the step's rounds, where mixed lanes would all
// wait on the neediest. Idle lanes, at the ends of a block's last parts, sit on vertex 0 and come
// after the step's active lanes.
struct EpochPlan {
  std::vector<std::int32_t> head, tail;      // per slot
  std::vector<std::int32_t> active, rounds;  // per step
  std::size_t n_steps = 0;
  static constexpr std::uint32_t kNotDue = BlockSorting::kNotDue;
  bool by_sixteen = false;              // sort the edges sixteen at a time (AVX-512)
  std::vector<std::uint32_t> block_of;  // scratch: each period's block, or kNotDue
  std::vector<int> counts;              // scratch: each block's number of negative samples
  std::vector<std::size_t> fill;        // scratch: where each block's next edge goes
  std::vector<std::uint64_t> blocks;    // scratch: the blocks' edges, block after block

  // Room for an epoch of every edge and a few blocks, so that the epochs do not reallocate.
  EpochPlan(std::size_t n_edges, std::size_t n_periods, bool by_sixteen_)
      : by_sixteen(by_sixteen_), block_of(n_periods, kNotDue) {
    const std::size_t steps = n_edges / kLanes + 16;
    head.reserve(steps * kLanes);
    tail.reserve(steps * kLanes);
    active.reserve(steps);
    rounds.reserve(steps);
    blocks.resize(n_edges + BlockSorting::kSpare);
  }

  void build(const Periods& periods, const std::vector<std::uint32_t>& due) {
    const std::vector<std::size_t> sizes = number_blocks(periods, due);
    // The other blocks first in the scratch, then the usual one and the spare slots.
    std::vector<std::size_t> starts(sizes.size());
    std::size_t n_due = 0;
    for (std::size_t b = 1; b < sizes.size(); ++b)
      starts[b] = std::exchange(n_due, n_due + sizes[b]);
    starts[0] = std::exchange(n_due, n_due + sizes[0]);
    // One pass over the edges in row order.
    fill = starts;
    BlockSorting sorting{block_of.data(), blocks.data(), fill.data(), blocks.data() + starts[0]};
    const std::uint32_t* of_edge = periods.of_edge().data();
    const std::uint64_t* ends = periods.ends().data();
#if QUORVI_TARGET_REGIONS
    if (by_sixteen)
      sort_edges_by_sixteen(sorting, of_edge, ends, periods.n_edges());
    else
#endif
      sort_edges(sorting, of_edge, ends, periods.n_edges());
    for (const std::uint32_t p : due) block_of[p] = kNotDue;

    // Each block leaves at most one step partly idle.
    const std::size_t most_steps = n_due / kLanes + sizes.size();
    head.resize(most_steps * kLanes);
    tail.resize(most_steps * kLanes);
    active.resize(most_steps);
    rounds.resize(most_steps);
    n_steps = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b)
      add_block(blocks.data() + starts[b], sizes[b], counts[b]);
  }

 private:
  // Marks each due period with its block, the usual number of negative samples first, then the
  // others by increasing number; returns the blocks' sizes.
  std::vector<std::size_t> number_blocks(const Periods& periods,
                                         const std::vector<std::uint32_t>& due) {
    const std::vector<std::int32_t>& negatives_of = periods.negatives();
    counts.assign(1, periods.rate());
    for (const std::uint32_t p : due)
      if (std::find(counts.begin(), counts.end(), negatives_of[p]) == counts.end())
        counts.push_back(negatives_of[p]);
    std::sort(counts.begin() + 1, counts.end());
    if (counts.size() > kNotDue)
      throw quorvi::Error(
          "umap::optimize_layout: more than 255 numbers of negative samples in one epoch");
    std::vector<std::size_t> sizes(counts.size(), 0);
    for (const std::uint32_t p : due) {
      const auto b = static_cast<std::uint32_t>(
          std::find(counts.begin(), counts.end(), negatives_of[p]) - counts.begin());
      block_of[p] = b;
      sizes[b] += periods.size(p);
    }
    return sizes;
  }

  void add_block(const std::uint64_t* block, std::size_t n, int count) {
    const std::size_t part = (n + kLanes - 1) / kLanes;
    for (std::size_t t = 0; t < part; ++t, ++n_steps) {
      // Lane l is active where l * part + t < n: a prefix of the lanes.
      const int lanes = static_cast<int>(std::min<std::size_t>(kLanes, (n - t + part - 1) / part));
      std::int32_t* h = head.data() + n_steps * kLanes;
      std::int32_t* tl = tail.data() + n_steps * kLanes;
      for (int l = 0; l < lanes; ++l) {
        const std::uint64_t ends = block[std::size_t(l) * part + t];
        h[l] = static_cast<std::int32_t>(ends);
        tl[l] = static_cast<std::int32_t>(ends >> 32);
      }
      for (int l = lanes; l < kLanes; ++l) h[l] = tl[l] = 0;
      active[n_steps] = lanes;
      rounds[n_steps] = std::max(count, 0);
    }
  }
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

// Axis d of four points of a row-major n x dim table, the rows read from memory (one load each,
// where taking them out of a vector register costs two or three instructions), the values by
// scalar loads into registers (element stores into a vector in memory would stall every later load
// of it).
[[gnu::always_inline]] inline fv gather(const float* table, const std::int32_t* rows,
                                        std::size_t dim, std::size_t d) {
  return fv{table[std::size_t(rows[0]) * dim + d], table[std::size_t(rows[1]) * dim + d],
            table[std::size_t(rows[2]) * dim + d], table[std::size_t(rows[3]) * dim + d]};
}

[[gnu::always_inline]] inline void gather_pairs(const float* table, const std::int32_t* rows,
                                                fv& first, fv& second) {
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

// a0 b0 a1 b1 ... into out[0 .. 2 kWidth).
[[gnu::always_inline]] inline void interleave(fv a, fv b, float* out) {
  const fv low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const fv high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + kWidth, &high, sizeof high);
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

[[gnu::always_inline]] inline void interleave(fv a, fv b, float* out) {
  const fv low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
  const fv high = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + kWidth, &high, sizeof high);
}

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

[[gnu::always_inline]] inline void interleave(fv a, fv b, float* out) {
  const fv low =
      __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const fv high =
      __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + kWidth, &high, sizeof high);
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

double learning_rate(const LayoutParameters& p, double epoch) {
  return p.initial_alpha * (1.0 - epoch / p.n_epochs);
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
  Periods periods(make_epochs_per_sample(graph.weights, p.n_epochs), head, graph.columns,
                  p.negative_sample_rate);
  const quorvi::VectorForm form = descent_form(p.lanes);
  EpochPlan plan(n_edges, periods.n_periods(), form == quorvi::VectorForm::avx512);

  switch (form) {
#if QUORVI_TARGET_REGIONS
    case quorvi::VectorForm::avx512:
      return sixteen::descend_any(embedding, dim, graph.n_vertices, periods, plan, p);
    case quorvi::VectorForm::avx2:
      return eight::descend_any(embedding, dim, graph.n_vertices, periods, plan, p);
#endif
    default:
      return four::descend_any(embedding, dim, graph.n_vertices, periods, plan, p);
  }
}

}  // namespace umap
