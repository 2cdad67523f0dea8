/*
 * Validates a table while summing its margins, then adds up the scaled squared deviations from the
 * counts expected under independence and turns the sum into a p-value.
 */
#include "stats/chi_squared.hpp"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <limits>
#include <string>

#include "common/error.hpp"

namespace quorvi::stats {

ChiSquared pearson_chi_squared(const std::vector<std::vector<std::int64_t>>& rows) {
  const std::string where = "Pearson's chi-squared test: ";
  if (rows.size() < 2 || rows[0].size() < 2) {
    throw Error(where + "the table needs at least two rows and two columns");
  }
  const std::size_t columns = rows[0].size();
  std::vector<double> row_sums(rows.size(), 0.0);
  std::vector<double> column_sums(columns, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Tested before the inner loop, which indexes the row up to the width of the first one.
    if (rows[i].size() != columns) throw Error(where + "the rows differ in length");
    for (std::size_t j = 0; j < columns; ++j) {
      if (rows[i][j] < 0) throw Error(where + "the table holds a negative count");
      row_sums[i] += static_cast<double>(rows[i][j]);
      column_sums[j] += static_cast<double>(rows[i][j]);
    }
    total += row_sums[i];
  }
  // An empty row or column would have expected counts of 0, and the statistic would divide 0 by 0.
  if (std::find(row_sums.begin(), row_sums.end(), 0.0) != row_sums.end() ||
      std::find(column_sums.begin(), column_sums.end(), 0.0) != column_sums.end()) {
    throw Error(where + "a row or a column of the table is empty");
  }
  ChiSquared result;
  result.smallest_expected = std::numeric_limits<double>::infinity();
  // Column by column, as R sums the matrix.
  for (std::size_t j = 0; j < columns; ++j) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // For the rows 10, 20 and 30, 40 the first cell expects 30 * 40 / 100 = 12 and adds 4 / 12.
      const double expected = row_sums[i] * column_sums[j] / total;
      const double difference = static_cast<double>(rows[i][j]) - expected;
      result.statistic += difference * difference / expected;
      result.smallest_expected = std::min(result.smallest_expected, expected);
    }
  }
  result.degrees_of_freedom = static_cast<int>((rows.size() - 1) * (columns - 1));
  const boost::math::chi_squared_distribution<double> distribution(result.degrees_of_freedom);
  // The complement gives the upper tail directly; 1 - cdf would lose the digits of a small
  // p-value.
  result.p_value = boost::math::cdf(boost::math::complement(distribution, result.statistic));
  return result;
}

}  // namespace quorvi::stats
