#pragma once

#include <cstdint>
#include <vector>

// Pearson's chi-squared test of independence of a contingency table, without continuity
// correction, as R's chisq.test(correct = FALSE) gives it.

namespace quorvi::stats {

struct ChiSquared {
  double statistic = 0.0;
  int degrees_of_freedom = 0;
  double p_value = 1.0;
  // The smallest expected count: below 5 the chi-squared approximation is doubtful.
  double smallest_expected = 0.0;
};

// rows[i][j] is the count of row i, column j. Every row and every column must hold a count above 0
// and there must be at least two of each; anything else is an error.
ChiSquared pearson_chi_squared(const std::vector<std::vector<std::int64_t>>& rows);

}  // namespace quorvi::stats
