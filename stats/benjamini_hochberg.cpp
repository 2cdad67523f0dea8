/*
 * Walks the p-values from largest to smallest with a running minimum and writes each result back
 * to its input position.
 */
#include "stats/benjamini_hochberg.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace quorvi::stats {

std::vector<double> benjamini_hochberg(const std::vector<double>& p_values) {
  const std::size_t n = p_values.size();
  // R: i <- n:1; o <- order(p, decreasing = TRUE); pmin(1, cummin(n / i * p[o]))[order(o)].
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return p_values[x] > p_values[y]; });
  std::vector<double> q(n);
  double running = 1.0;
  // For 0.01, 0.04, 0.03 the candidates are 0.04, 0.045, 0.03 in falling order of p, so q is 0.03,
  // 0.04, 0.04.
  for (std::size_t r = 0; r < n; ++r) {
    const double rank = static_cast<double>(n - r);
    running = std::min(running, static_cast<double>(n) / rank * p_values[order[r]]);
    q[order[r]] = running;
  }
  return q;
}

}  // namespace quorvi::stats
