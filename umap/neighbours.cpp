#include "umap/neighbours.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>

#include "common/cpu_features.hpp"
#include "umap/parallel.hpp"

#if QUORVI_TARGET_REGIONS
#include <immintrin.h>
#endif

namespace umap {
namespace {

// A candidate neighbour: squared distance, then the index that breaks ties.
struct Candidate {
  double d2;
  std::int32_t index;
  bool operator<(const Candidate& other) const {
    return d2 < other.d2 || (d2 == other.d2 && index < other.index);
  }
};

// Distinct rows, numbered in order of first appearance; each keeps its members in index order.
struct DistinctRows {
  std::vector<std::int32_t> first;                 // lowest index of each distinct row
  std::vector<std::vector<std::int32_t>> members;  // all indices of each distinct row
};

DistinctRows find_distinct_rows(const std::vector<double>& points, std::size_t n_points,
                                std::size_t n_features) {
  std::vector<std::int32_t> order(n_points);
  std::iota(order.begin(), order.end(), 0);
  const auto row = [&](std::int32_t i) { return points.data() + std::size_t(i) * n_features; };
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return std::lexicographical_compare(row(a), row(a) + n_features, row(b), row(b) + n_features);
  });
  std::vector<std::vector<std::int32_t>> groups;
  for (std::size_t r = 0; r < n_points; ++r) {
    if (r == 0 || !std::equal(row(order[r]), row(order[r]) + n_features, row(order[r - 1])))
      groups.emplace_back();
    groups.back().push_back(order[r]);  // stable sort: members already in index order
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  DistinctRows rows;
  rows.first.reserve(groups.size());
  for (const auto& g : groups) rows.first.push_back(g.front());
  rows.members = std::move(groups);
  return rows;
}

// For each distinct row u, up to `wanted` other distinct rows nearest to it, by (distance, row
// number); row numbers follow first members, so this is the order by (distance, first member).
// That order is what lets the expansion below pick the right points among rows tied at one
// distance: a row holding one of the r lowest tied indices has its first member among them too.
using RowLists = std::vector<std::vector<Candidate>>;

// Features that are integers small enough for 16-bit words, with every squared distance below
// the open bound of 32-bit lanes, take the integer search below; those from 0 to a bound small
// enough that every squared distance fits 16 bits take it on 16-bit lanes, twice as many per
// vector.
template <typename Lane>
constexpr Lane kOpen = std::numeric_limits<Lane>::max();
template <>
constexpr std::int32_t kOpen<std::int32_t> = std::int32_t{1} << 28;

enum class IntegerWidth { none, words, bytes };

IntegerWidth integer_width(const std::vector<double>& rows, std::size_t n_features) {
  double largest = 0.0, lowest = 0.0;
  for (const double v : rows) {
    if (!(std::fabs(v) <= 16384.0) || v != std::floor(v)) return IntegerWidth::none;
    largest = std::max(largest, std::fabs(v));
    lowest = std::min(lowest, v);
  }
  const double pairs = double((n_features + 1) / 2);
  // Byte features: products of a non-negative candidate byte with a query byte; every squared
  // distance, norm and dot product is at most 2 pairs largest^2, below the open bound.
  if (lowest >= 0.0 && largest <= 127.0 &&
      2.0 * pairs * largest * largest < double(kOpen<std::int16_t>))
    return IntegerWidth::bytes;
  if (4.0 * largest * largest * double(std::max<std::size_t>(n_features, 2)) <
      double(kOpen<std::int32_t>))
    return IntegerWidth::words;
  return IntegerWidth::none;
}

// Rows scanned in increasing order, so a later row never wins a tie: a row enters the list only
// below the worst kept distance.
void keep_if_nearer(std::vector<Candidate>& best, std::size_t wanted, const Candidate& c) {
  if (best.size() == wanted) best.pop_back();
  best.insert(std::upper_bound(best.begin(), best.end(), c), c);
}

// The k - 1 nearest other rows of each row, kept sorted by distance; rows arrive in increasing
// index, so a row tied with the worst kept one comes later and is refused. While a list is not full
// its bound is kOpen, above every real distance; rows past the last (padding) have the lowest
// bound, which no distance passes. The bounds are held in the kernel's lane type.
template <typename Lane>
struct ListsOf {
  std::size_t wanted = 0;
  std::vector<Lane> bound;
  std::vector<std::int32_t> count, distance, index;
  ListsOf(std::size_t n_rows, std::size_t n_padded, std::size_t wanted_)
      : wanted(wanted_),
        bound(n_padded, std::numeric_limits<Lane>::min()),
        count(n_rows, 0),
        distance(n_rows * wanted_),
        index(n_rows * wanted_) {
    std::fill_n(bound.begin(), n_rows, kOpen<Lane>);
  }
  void offer(std::size_t row, std::int32_t d, std::int32_t candidate) {
    if (d >= bound[row]) return;
    std::int32_t* ds = distance.data() + row * wanted;
    std::int32_t* is = index.data() + row * wanted;
    std::size_t n = static_cast<std::size_t>(count[row]);
    if (n == wanted) --n;  // the worst goes
    std::size_t at = n;
    for (; at > 0 && ds[at - 1] > d; --at) {
      ds[at] = ds[at - 1];
      is[at] = is[at - 1];
    }
    ds[at] = d;
    is[at] = candidate;
    count[row] = static_cast<std::int32_t>(n + 1);
    if (n + 1 == wanted) bound[row] = static_cast<Lane>(ds[wanted - 1]);
  }
};

// Each form below defines the kernel's types and primitives (see neighbour_tiles.inc): Lane, the
// integer type of a lane, and Half, that of a feature, two of which share a lane's word. Sums wrap
// modulo the word, as the instructions' do. The vector forms' vectors are GCC's vectors of
// unsigned lanes, so that the sums in a loop stay in one machine mode: in the intrinsics' type,
// which has 64-bit lanes, every sum of narrower lanes is copied from one register to another.

// Portable C++, four lanes of 32 bits, each primitive a loop over the lanes.
namespace scalar {
using Lane = std::int32_t;
using Half = std::int16_t;
constexpr std::size_t kWidth = 4, kQueries = 4;
struct V {
  std::uint32_t lane[kWidth];
};
V zero() { return V{}; }
V load(const Lane* p) {
  V v;
  std::memcpy(v.lane, p, sizeof v.lane);
  return v;
}
void store(Lane* p, V v) { std::memcpy(p, v.lane, sizeof v.lane); }
V splat(Lane v) {
  V out;
  for (std::uint32_t& l : out.lane) l = static_cast<std::uint32_t>(v);
  return out;
}
V add(V a, V b) {
  for (std::size_t l = 0; l < kWidth; ++l) a.lane[l] += b.lane[l];
  return a;
}
V sub(V a, V b) {
  for (std::size_t l = 0; l < kWidth; ++l) a.lane[l] -= b.lane[l];
  return a;
}
std::int32_t as_signed(std::uint32_t word) { return static_cast<std::int32_t>(word); }
V larger(V a, V b) {
  for (std::size_t l = 0; l < kWidth; ++l)
    if (as_signed(b.lane[l]) > as_signed(a.lane[l])) a.lane[l] = b.lane[l];
  return a;
}
// Each word's two 16-bit halves multiplied with the other word's and summed.
V multiply_add(V acc, V a, V b) {
  const auto low = [](std::uint32_t w) { return std::int32_t(std::int16_t(w & 0xffffu)); };
  const auto high = [](std::uint32_t w) { return std::int32_t(std::int16_t(w >> 16)); };
  for (std::size_t l = 0; l < kWidth; ++l)
    acc.lane[l] += static_cast<std::uint32_t>(low(a.lane[l]) * low(b.lane[l]) +
                                              high(a.lane[l]) * high(b.lane[l]));
  return acc;
}
std::uint32_t less_mask(V a0, V a1, V b0, V b1) {
  std::uint32_t mask = 0;
  for (std::size_t l = 0; l < kWidth; ++l) {
    mask |= std::uint32_t(as_signed(a0.lane[l]) < as_signed(b0.lane[l])) << l;
    mask |= std::uint32_t(as_signed(a1.lane[l]) < as_signed(b1.lane[l])) << (kWidth + l);
  }
  return mask;
}
#include "umap/neighbour_tiles.inc"
}  // namespace scalar

#if QUORVI_TARGET_REGIONS
QUORVI_TARGET_BEGIN("avx2")
namespace avx2 {
using V = __v8su;
using Lane = std::int32_t;
using Half = std::int16_t;
constexpr std::size_t kWidth = 8, kQueries = 4;
__m256i raw(V v) { return reinterpret_cast<__m256i>(v); }
V zero() { return V{}; }
V load(const Lane* p) {
  return reinterpret_cast<V>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
void store(Lane* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), raw(v)); }
V splat(Lane v) { return reinterpret_cast<V>(_mm256_set1_epi32(v)); }
V add(V a, V b) { return a + b; }
V sub(V a, V b) { return a - b; }
V larger(V a, V b) { return reinterpret_cast<V>(_mm256_max_epi32(raw(a), raw(b))); }
V multiply_add(V acc, V a, V b) {
  return acc + reinterpret_cast<V>(_mm256_madd_epi16(raw(a), raw(b)));
}
std::uint32_t less_mask(V a, V b) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(raw(b), raw(a)))));
}
std::uint32_t less_mask(V a0, V a1, V b0, V b1) {
  return less_mask(a0, b0) | (less_mask(a1, b1) << kWidth);
}
#include "umap/neighbour_tiles.inc"
}  // namespace avx2

// Sixteen 16-bit lanes: byte features, each candidate's pair multiplied by the query's pair and
// summed in one instruction. The sums wrap modulo 2^16, which leaves every distance exact, since
// each lies in [0, 32767) (see integer_width).
namespace avx2_bytes {
using V = __v16hu;
using Lane = std::int16_t;
using Half = std::int8_t;
constexpr std::size_t kWidth = 16, kQueries = 4;
__m256i raw(V v) { return reinterpret_cast<__m256i>(v); }
V zero() { return V{}; }
V load(const Lane* p) {
  return reinterpret_cast<V>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
void store(Lane* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), raw(v)); }
V splat(Lane v) { return reinterpret_cast<V>(_mm256_set1_epi16(v)); }
V add(V a, V b) { return a + b; }
V sub(V a, V b) { return a - b; }
V larger(V a, V b) { return reinterpret_cast<V>(_mm256_max_epi16(raw(a), raw(b))); }
V multiply_add(V acc, V a, V b) {
  return acc + reinterpret_cast<V>(_mm256_maddubs_epi16(raw(a), raw(b)));
}
// Both comparisons packed to bytes; packing works within each 128-bit half, so the quarters are
// put back in lane order before the bytes' signs are read.
std::uint32_t less_mask(V a0, V a1, V b0, V b1) {
  const __m256i packed = _mm256_packs_epi16(_mm256_cmpgt_epi16(raw(b0), raw(a0)),
                                            _mm256_cmpgt_epi16(raw(b1), raw(a1)));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0))));
}
#include "umap/neighbour_tiles.inc"
}  // namespace avx2_bytes
QUORVI_TARGET_END

// Sixteen lanes, and the 16-bit multiply-add and the sum in one instruction (VNNI); with 32
// registers a tile holds eight rows.
QUORVI_TARGET_BEGIN("avx512f,avx512bw,avx512vnni")
namespace avx512 {
using V = __v16su;
using Lane = std::int32_t;
using Half = std::int16_t;
constexpr std::size_t kWidth = 16, kQueries = 8;
__m512i raw(V v) { return reinterpret_cast<__m512i>(v); }
V zero() { return V{}; }
V load(const Lane* p) { return reinterpret_cast<V>(_mm512_loadu_si512(p)); }
void store(Lane* p, V v) { _mm512_storeu_si512(p, raw(v)); }
V splat(Lane v) { return reinterpret_cast<V>(_mm512_set1_epi32(v)); }
V add(V a, V b) { return a + b; }
V sub(V a, V b) { return a - b; }
// The masked form: the plain one reads an undefined vector that GCC 12 warns about.
V larger(V a, V b) {
  return reinterpret_cast<V>(_mm512_mask_max_epi32(raw(a), __mmask16(0xffff), raw(a), raw(b)));
}
V multiply_add(V acc, V a, V b) {
  return reinterpret_cast<V>(_mm512_dpwssd_epi32(raw(acc), raw(a), raw(b)));
}
std::uint32_t less_mask(V a0, V a1, V b0, V b1) {
  return _mm512_cmplt_epi32_mask(raw(a0), raw(b0)) |
         (std::uint32_t(_mm512_cmplt_epi32_mask(raw(a1), raw(b1))) << 16);
}
#include "umap/neighbour_tiles.inc"
}  // namespace avx512
QUORVI_TARGET_END
#endif

// Small integer features (counts, codes) have exact integer squared distances: |x|^2 + |y|^2 -
// 2 x.y with 16-bit features and 32-bit sums, or byte features and 16-bit sums. They are the
// integers the double-precision sums of squared differences give, so the lists are the same as
// theirs.
RowLists exact_integer_row_lists(const std::vector<double>& rows, std::size_t n_rows,
                                 std::size_t n_features, std::size_t wanted, int n_threads,
                                 IntegerWidth width, quorvi::VectorForm form) {
  if (wanted == 0) return RowLists(n_rows);
#if QUORVI_TARGET_REGIONS
  using quorvi::VectorForm;
  switch (quorvi::widest_up_to(form, VectorForm::avx512)) {
    case VectorForm::avx512:
      return avx512::nearest_rows(rows, n_rows, n_features, wanted, n_threads);
    case VectorForm::avx2:
      if (width == IntegerWidth::bytes)
        return avx2_bytes::nearest_rows(rows, n_rows, n_features, wanted, n_threads);
      return avx2::nearest_rows(rows, n_rows, n_features, wanted, n_threads);
    case VectorForm::scalar:
      break;
  }
#else
  (void)width;
  (void)form;
#endif
  return scalar::nearest_rows(rows, n_rows, n_features, wanted, n_threads);
}

RowLists exact_row_lists(const std::vector<double>& rows, std::size_t n_rows,
                         std::size_t n_features, std::size_t wanted, int n_threads) {
  RowLists lists(n_rows);
  if (wanted == 0) return lists;
  parallel_for(n_rows, n_threads, [&](std::size_t begin, std::size_t end) {
    std::vector<Candidate> best;
    best.reserve(wanted + 1);
    for (std::size_t u = begin; u < end; ++u) {
      best.clear();
      const double* x = rows.data() + u * n_features;
      for (std::size_t v = 0; v < n_rows; ++v) {
        if (v == u) continue;
        const double* y = rows.data() + v * n_features;
        // Rows are scanned in increasing order, so a later row never wins a tie: once the list is
        // full, a partial sum reaching the worst kept distance rules the row out. The sum of a row
        // kept is the full one, in the same order, so the pruning cannot change any result.
        const double bound = best.size() == wanted ? best.back().d2 : INFINITY;
        double d2 = 0.0;
        std::size_t f = 0;
        for (; f < n_features; ++f) {
          const double d = x[f] - y[f];
          d2 += d * d;
          if ((f & 7) == 7 && d2 >= bound) break;
        }
        if (f < n_features || d2 >= bound) continue;
        keep_if_nearer(best, wanted, {d2, static_cast<std::int32_t>(v)});
      }
      lists[u] = best;
    }
  });
  return lists;
}

}  // namespace

NeighbourGraph find_neighbours(const std::vector<double>& points, std::size_t n_points,
                               std::size_t n_features, int k, const Options& options,
                               quorvi::VectorForm form) {
  quorvi::require_runs(form, "umap::find_neighbours");
  NeighbourGraph graph;
  graph.n_points = n_points;
  graph.k = k;
  graph.indices.assign(n_points * std::size_t(k), 0);
  graph.distances.assign(n_points * std::size_t(k), 0.0f);
  if (n_points == 0 || k <= 0) return graph;

  const DistinctRows distinct = find_distinct_rows(points, n_points, n_features);
  const std::size_t n_rows = distinct.first.size();
  std::vector<double> rows(n_rows * n_features);
  for (std::size_t u = 0; u < n_rows; ++u)
    std::copy_n(points.begin() + std::size_t(distinct.first[u]) * n_features, n_features,
                rows.begin() + u * n_features);

  // k - 1 other points are needed, and every other distinct row supplies at least one.
  const std::size_t wanted = std::min<std::size_t>(std::size_t(k) - 1, n_rows - 1);
  const IntegerWidth width = integer_width(rows, n_features);
  const RowLists lists = width != IntegerWidth::none
                             ? exact_integer_row_lists(rows, n_rows, n_features, wanted,
                                                       options.n_threads, width, form)
                             : exact_row_lists(rows, n_rows, n_features, wanted, options.n_threads);

  // Expansion to points: all members of one distinct row share one candidate list (their own row
  // at distance 0, then the listed rows), of which each member takes the first k - 1 others.
  parallel_for(n_rows, options.n_threads, [&](std::size_t begin, std::size_t end) {
    std::vector<Candidate> pool;
    for (std::size_t u = begin; u < end; ++u) {
      pool.clear();
      const auto take = [&](const std::vector<std::int32_t>& members, double d2) {
        const std::size_t count = std::min(members.size(), std::size_t(k));
        for (std::size_t m = 0; m < count; ++m) pool.push_back({d2, members[m]});
      };
      take(distinct.members[u], 0.0);
      for (const Candidate& c : lists[u]) take(distinct.members[c.index], c.d2);
      std::sort(pool.begin(), pool.end());
      for (const std::int32_t i : distinct.members[u]) {
        std::int32_t* out_index = graph.indices.data() + std::size_t(i) * k;
        float* out_distance = graph.distances.data() + std::size_t(i) * k;
        out_index[0] = i;
        out_distance[0] = 0.0f;
        int filled = 1;
        for (const Candidate& c : pool) {
          if (filled == k) break;
          if (c.index == i) continue;
          out_index[filled] = c.index;
          out_distance[filled] = static_cast<float>(std::sqrt(c.d2));
          ++filled;
        }
        // Fewer candidates than k - 1 cannot happen when k <= n_points; mark any gap plainly.
        for (; filled < k; ++filled) {
          out_index[filled] = -1;
          out_distance[filled] = INFINITY;
        }
      }
    }
  });
  return graph;
}

}  // namespace umap
