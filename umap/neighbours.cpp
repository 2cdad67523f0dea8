#include "umap/neighbours.hpp"

#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>

#include "umap/parallel.hpp"
#include "umap/random.hpp"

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

double squared_distance(const double* x, const double* y, std::size_t n_features) {
  double sum = 0.0;
  for (std::size_t f = 0; f < n_features; ++f) {
    const double d = x[f] - y[f];
    sum += d * d;
  }
  return sum;
}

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

// Small integer features (counts, codes) have exact integer squared distances; then the rows are
// held as 16-bit columns and compared in blocks, a loop the compiler turns into vector code. The
// distances are the same integers the double-precision sums give, so the lists are the same.
constexpr double kSmallIntegerLimit = 90.0;  // differences up to 180: squares fit 16 bits

bool small_integers(const std::vector<double>& rows) {
  for (const double v : rows)
    if (!(std::fabs(v) <= kSmallIntegerLimit) || v != std::floor(v)) return false;
  return true;
}

// Rows scanned in increasing order, so a later row never wins a tie: a row enters the list only
// below the worst kept distance.
void keep_if_nearer(std::vector<Candidate>& best, std::size_t wanted, const Candidate& c) {
  if (best.size() == wanted) best.pop_back();
  best.insert(std::upper_bound(best.begin(), best.end(), c), c);
}

RowLists exact_integer_row_lists(const std::vector<double>& rows, std::size_t n_rows,
                                 std::size_t n_features, std::size_t wanted, int n_threads) {
  constexpr std::size_t kBlock = 512;
  RowLists lists(n_rows);
  if (wanted == 0) return lists;
  // Feature-major: column f holds feature f of every row.
  std::vector<std::int16_t> columns(n_features * n_rows);
  for (std::size_t v = 0; v < n_rows; ++v)
    for (std::size_t f = 0; f < n_features; ++f)
      columns[f * n_rows + v] = static_cast<std::int16_t>(rows[v * n_features + f]);
  parallel_for(n_rows, n_threads, [&](std::size_t begin, std::size_t end) {
    std::vector<Candidate> best;
    best.reserve(wanted + 1);
    alignas(64) std::int32_t d2[kBlock];
    for (std::size_t u = begin; u < end; ++u) {
      best.clear();
      std::int32_t bound = INT32_MAX;
      for (std::size_t start = 0; start < n_rows; start += kBlock) {
        const std::size_t count = std::min(kBlock, n_rows - start);
        std::fill_n(d2, count, 0);
        for (std::size_t f = 0; f < n_features; ++f) {
          const std::int16_t* column = columns.data() + f * n_rows + start;
          const std::int16_t q = columns[f * n_rows + u];
          for (std::size_t v = 0; v < count; ++v) {
            const std::int16_t diff = static_cast<std::int16_t>(column[v] - q);
            d2[v] += static_cast<std::int32_t>(static_cast<std::int16_t>(diff * diff));
          }
        }
        for (std::size_t v = 0; v < count; ++v) {
          if (d2[v] >= bound || start + v == u) continue;
          keep_if_nearer(best, wanted, {double(d2[v]), static_cast<std::int32_t>(start + v)});
          if (best.size() == wanted) bound = static_cast<std::int32_t>(best.back().d2);
        }
      }
      lists[u] = best;
    }
  });
  return lists;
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

RowLists approximate_row_lists(const std::vector<double>& rows, std::size_t n_rows,
                               std::size_t n_features, std::size_t wanted, const Options& options) {
  std::vector<float> data(rows.begin(), rows.end());
  hnswlib::L2Space space(n_features);
  const std::size_t m = static_cast<std::size_t>(std::max(2, options.hnsw_m));
  hnswlib::HierarchicalNSW<float> index(&space, n_rows, m,
                                        static_cast<std::size_t>(options.hnsw_ef_construction));
  // The index would draw node levels from a standard-library distribution; we draw them ourselves
  // (the same geometric law, scale 1 / ln M) and make its own draw always give level 0.
  const double level_scale = 1.0 / std::log(static_cast<double>(m));
  index.mult_ = 0.0;
  Random random(Random::stage_seed(options.random_state, 1));
  // Insertion is serial and in row order: the graph the index builds depends on that order only.
  for (std::size_t u = 0; u < n_rows; ++u) {
    const double draw = 1.0 - random.uniform();  // in (0, 1]
    const int level = static_cast<int>(-std::log(draw) * level_scale);
    index.addPoint(data.data() + u * n_features, u, level);
  }
  index.setEf(std::max<std::size_t>(static_cast<std::size_t>(options.hnsw_ef_search), wanted + 1));

  RowLists lists(n_rows);
  parallel_for(n_rows, options.n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t u = begin; u < end; ++u) {
      auto found = index.searchKnn(data.data() + u * n_features, wanted + 1);
      std::vector<Candidate> best;
      best.reserve(found.size());
      const double* x = rows.data() + u * n_features;
      for (; !found.empty(); found.pop()) {
        const auto v = static_cast<std::size_t>(found.top().second);
        if (v == u) continue;
        best.push_back({squared_distance(x, rows.data() + v * n_features, n_features),
                        static_cast<std::int32_t>(v)});
      }
      std::sort(best.begin(), best.end());
      if (best.size() > wanted) best.resize(wanted);
      lists[u] = std::move(best);
    }
  });
  return lists;
}

}  // namespace

NeighbourGraph find_neighbours(const std::vector<double>& points, std::size_t n_points,
                               std::size_t n_features, int k, const Options& options) {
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
      n_rows <= static_cast<std::size_t>(std::max(0, options.exact_neighbours_max))
          ? (small_integers(rows)
                 ? exact_integer_row_lists(rows, n_rows, n_features, wanted, options.n_threads)
                 : exact_row_lists(rows, n_rows, n_features, wanted, options.n_threads))
          : approximate_row_lists(rows, n_rows, n_features, wanted, options);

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
