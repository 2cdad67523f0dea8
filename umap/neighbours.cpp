#include "umap/neighbours.hpp"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <utility>

#include "common/cpu_features.hpp"
#include "umap/parallel.hpp"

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

constexpr std::int32_t kOpen = std::int32_t(1) << 28;
constexpr std::int32_t kFar = std::int32_t(1) << 29;  // norm of a padding row

// Features that are integers small enough for 16-bit words, with every squared distance below
// kOpen, take the integer search below.
bool small_integers(const std::vector<double>& rows, std::size_t n_features) {
  double largest = 0.0;
  for (const double v : rows) {
    if (!(std::fabs(v) <= 16384.0) || v != std::floor(v)) return false;
    largest = std::max(largest, std::fabs(v));
  }
  return 4.0 * largest * largest * double(std::max<std::size_t>(n_features, 2)) < double(kOpen);
}

// Rows scanned in increasing order, so a later row never wins a tie: a row enters the list only
// below the worst kept distance.
void keep_if_nearer(std::vector<Candidate>& best, std::size_t wanted, const Candidate& c) {
  if (best.size() == wanted) best.pop_back();
  best.insert(std::upper_bound(best.begin(), best.end(), c), c);
}

// The k - 1 nearest other rows of each row, kept sorted by distance; rows arrive in increasing
// index, so a row tied with the worst kept one comes later and is refused. While a list is not full
// its bound is kOpen, above every real distance.

struct Lists {
  std::size_t wanted = 0;
  std::vector<std::int32_t> bound, count, distance, index;
  Lists(std::size_t n_rows, std::size_t n_padded, std::size_t wanted_)
      : wanted(wanted_),
        bound(n_padded, INT32_MIN),
        count(n_rows, 0),
        distance(n_rows * wanted_),
        index(n_rows * wanted_) {
    std::fill_n(bound.begin(), n_rows, kOpen);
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
    if (n + 1 == wanted) bound[row] = ds[wanted - 1];
  }
};

namespace sse {
using V = __m128i;
constexpr std::size_t kWidth = 4, kQueries = 4;
V zero() { return _mm_setzero_si128(); }
V load(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
void store(std::int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
V splat(std::int32_t v) { return _mm_set1_epi32(v); }
V add(V a, V b) { return _mm_add_epi32(a, b); }
V sub(V a, V b) { return _mm_sub_epi32(a, b); }
V multiply_add(V acc, V a, V b) { return _mm_add_epi32(acc, _mm_madd_epi16(a, b)); }
std::uint32_t less_mask(V a, V b) {
  return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(a, b))));
}
#include "umap/neighbour_tiles.inc"
}  // namespace sse

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
using V = __m256i;
constexpr std::size_t kWidth = 8, kQueries = 4;
V zero() { return _mm256_setzero_si256(); }
V load(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
void store(std::int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
V splat(std::int32_t v) { return _mm256_set1_epi32(v); }
V add(V a, V b) { return _mm256_add_epi32(a, b); }
V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
V multiply_add(V acc, V a, V b) { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b)); }
std::uint32_t less_mask(V a, V b) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a))));
}
#include "umap/neighbour_tiles.inc"
}  // namespace avx2
#pragma GCC pop_options

// Sixteen lanes, and the 16-bit multiply-add and the sum in one instruction (VNNI); with 32
// registers a tile holds eight rows.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vnni")
namespace avx512 {
using V = __m512i;
constexpr std::size_t kWidth = 16, kQueries = 8;
V zero() { return _mm512_setzero_si512(); }
V load(const std::int32_t* p) { return _mm512_loadu_si512(p); }
void store(std::int32_t* p, V v) { _mm512_storeu_si512(p, v); }
V splat(std::int32_t v) { return _mm512_set1_epi32(v); }
V add(V a, V b) { return _mm512_add_epi32(a, b); }
V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
V multiply_add(V acc, V a, V b) { return _mm512_dpwssd_epi32(acc, a, b); }
std::uint32_t less_mask(V a, V b) { return _mm512_cmplt_epi32_mask(a, b); }
#include "umap/neighbour_tiles.inc"
}  // namespace avx512
#pragma GCC pop_options

template <typename Pack, typename Search>
RowLists integer_lists_with(const std::vector<double>& rows, std::size_t n_rows,
                            std::size_t n_features, std::size_t wanted, int n_threads, Pack pack,
                            Search search) {
  const auto packed = pack(rows, n_rows, n_features);
  Lists lists(n_rows, packed.n_padded, wanted);
  // One thread compares every pair once and hands the distance to both rows; several split the
  // rows between them and compare each with all, so that no list is written by two.
  if (n_threads <= 1) {
    search(packed, std::size_t{0}, packed.n_padded, lists, std::true_type{});
  } else {
    const std::size_t tiles = packed.n_padded / packed.tile_rows;
    parallel_for(tiles, n_threads, [&](std::size_t begin, std::size_t end) {
      search(packed, begin * packed.tile_rows, end * packed.tile_rows, lists, std::false_type{});
    });
  }
  RowLists out(n_rows);
  for (std::size_t u = 0; u < n_rows; ++u) {
    out[u].resize(static_cast<std::size_t>(lists.count[u]));
    for (std::size_t m = 0; m < out[u].size(); ++m)
      out[u][m] = {double(lists.distance[u * wanted + m]), lists.index[u * wanted + m]};
  }
  return out;
}

// Small integer features (counts, codes) have exact integer squared distances: |x|^2 + |y|^2 -
// 2 x.y with 16-bit features and 32-bit sums. They are the integers the double-precision sums of
// squared differences give, so the lists are the same as theirs.
RowLists exact_integer_row_lists(const std::vector<double>& rows, std::size_t n_rows,
                                 std::size_t n_features, std::size_t wanted, int n_threads,
                                 SearchLanes lanes) {
  if (wanted == 0) return RowLists(n_rows);
  const auto run = [&](auto pack, auto search) {
    return integer_lists_with(rows, n_rows, n_features, wanted, n_threads, pack, search);
  };
  using quorvi::VectorForm;
  const VectorForm at_most = lanes == SearchLanes::widest  ? VectorForm::avx512
                             : lanes == SearchLanes::eight ? VectorForm::avx2
                                                           : VectorForm::baseline;
  const VectorForm form = quorvi::widest_form(at_most, quorvi::Avx512Needs::integer_dot_products);
  if (form == VectorForm::avx512)
    return run(avx512::pack_rows,
               [](const auto& packed, std::size_t b, std::size_t e, Lists& l, auto symmetric) {
                 avx512::search<decltype(symmetric)::value>(packed, b, e, l);
               });
  if (form == VectorForm::avx2)
    return run(avx2::pack_rows,
               [](const auto& packed, std::size_t b, std::size_t e, Lists& l, auto symmetric) {
                 avx2::search<decltype(symmetric)::value>(packed, b, e, l);
               });
  return run(sse::pack_rows,
             [](const auto& packed, std::size_t b, std::size_t e, Lists& l, auto symmetric) {
               sse::search<decltype(symmetric)::value>(packed, b, e, l);
             });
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
                               SearchLanes lanes) {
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
  const RowLists lists =
      small_integers(rows, n_features)
          ? exact_integer_row_lists(rows, n_rows, n_features, wanted, options.n_threads, lanes)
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
