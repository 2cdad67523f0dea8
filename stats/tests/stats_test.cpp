// The statistics against R: every expected value was made by make_expected.R beside this file,
// from fisher.test, p.adjust(method = "BH"), chisq.test(correct = FALSE) and
// prop.test(correct = FALSE), with the odds ratio's equations also solved to 1e-14.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/files.hpp"
#include "stats/benjamini_hochberg.hpp"
#include "stats/chi_squared.hpp"
#include "stats/fisher_exact.hpp"
#include "stats/wilson_interval.hpp"
#include "table/tsv.hpp"

namespace quorvi::stats {
namespace {

// The path starts at the source directory, so the tests do not depend on where they are run.
// Columns that pack a list into one cell must be named in text_columns, as the tests read them
// with text() and split them.
LabelledTable expected_table(const std::string& name, std::vector<std::string> text_columns) {
  const std::string path = QUORVI_SOURCE_DIR "/stats/tests/" + name;
  return parse_tsv(read_file(path), {.source_name = path,
                                     .text_columns = std::move(text_columns),
                                     .other_columns = ColumnTyping::WholeColumn});
}

double number(const LabelledTable& table, std::size_t row, const std::string& column) {
  return table.number(row, table.column_position(column));
}

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part rather than none.
// A list without numbers can therefore not come through here, as std::stod would throw on that
// part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// Equal where R gives 0 or infinity, otherwise within the relative tolerance.
::testing::AssertionResult close(double ours, double r, double relative) {
  // Exact equality comes first because infinity minus infinity is NaN and would fail any
  // tolerance.
  if (ours == r) return ::testing::AssertionSuccess();
  // The tolerance scales with R's value: at r = 0.05 and 1e-7, a difference of 5e-9 passes. A NaN
  // on our side fails both tests.
  if (std::isfinite(r) && r != 0.0 && std::fabs(ours - r) <= relative * std::fabs(r)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "ours " << ours << ", R " << r << ", relative difference " << std::fabs(ours - r) / r;
}

TEST(FisherExact, AgreesWithREveryCase) {
  const LabelledTable cases = expected_table("expected_fisher.tsv", {});
  // Without this, an empty table would pass, since the loop would never run.
  ASSERT_GT(cases.rows(), 10u);
  for (std::size_t row = 0; row < cases.rows(); ++row) {
    // Adds the case's row label to each failure reported from inside the loop.
    SCOPED_TRACE(cases.row_labels()[row]);
    const TwoByTwo table{static_cast<std::int64_t>(number(cases, row, "a")),
                         static_cast<std::int64_t>(number(cases, row, "b")),
                         static_cast<std::int64_t>(number(cases, row, "c")),
                         static_cast<std::int64_t>(number(cases, row, "d"))};
    const double p = fisher_exact_p(table);
    const double r_p = number(cases, row, "p_value");
    if (r_p == 0.0) {
      // R's sum underflows; ours may hold the true, smaller value.
      EXPECT_LT(p, 1e-300);
    } else {
      EXPECT_TRUE(close(p, r_p, 1e-7));
    }
    const OddsRatio ratio = conditional_odds_ratio(table);
    // These columns are held to a much tighter tolerance than the fisher_test ones below. A bound
    // of 0 or infinity must match exactly.
    EXPECT_TRUE(close(ratio.estimate, number(cases, row, "estimate"), 1e-10));
    EXPECT_TRUE(close(ratio.low, number(cases, row, "low"), 1e-10));
    EXPECT_TRUE(close(ratio.high, number(cases, row, "high"), 1e-10));
    // fisher.test's own figures, solved only to uniroot's default tolerance.
    EXPECT_TRUE(close(ratio.estimate, number(cases, row, "fisher_test_estimate"), 2e-2));
    EXPECT_TRUE(close(ratio.low, number(cases, row, "fisher_test_low"), 2e-2));
    EXPECT_TRUE(close(ratio.high, number(cases, row, "fisher_test_high"), 2e-2));
  }
}

TEST(FisherExact, RefusesANegativeCount) {
  try {
    // FAIL is reached only if nothing was thrown. Catching the error by hand lets the test compare
    // the message as well as the type.
    fisher_exact_p({3, -1, 2, 2});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Fisher's exact test: the table 3, -1, 2, 2 holds a negative count");
  }
}

TEST(ChiSquared, AgreesWithR) {
  const LabelledTable cases = expected_table("expected_chi_squared.tsv", {"table"});
  // The exact count makes the test fail if a case is dropped from the file or added to it.
  ASSERT_EQ(cases.rows(), 4u);
  for (std::size_t row = 0; row < cases.rows(); ++row) {
    SCOPED_TRACE(cases.row_labels()[row]);
    std::vector<std::vector<std::int64_t>> counts;
    // One cell holds a whole table, with rows parted by "|" and counts by ",": "3,1|2,4" becomes
    // the rows 3, 1 and 2, 4.
    for (const std::string& line : split(cases.text(row, cases.column_position("table")), '|')) {
      counts.emplace_back();
      for (const std::string& count : split(line, ',')) counts.back().push_back(std::stoll(count));
    }
    const ChiSquared result = pearson_chi_squared(counts);
    EXPECT_TRUE(close(result.statistic, number(cases, row, "statistic"), 1e-12));
    // The file's value is read as a double; small whole numbers are exact there, so no tolerance
    // is needed.
    EXPECT_EQ(result.degrees_of_freedom, number(cases, row, "degrees_of_freedom"));
    EXPECT_TRUE(close(result.p_value, number(cases, row, "p_value"), 1e-10));
    EXPECT_TRUE(close(result.smallest_expected, number(cases, row, "smallest_expected"), 1e-14));
  }
}

TEST(ChiSquared, RefusesAnEmptyColumnOrASingleColumn) {
  const std::vector<std::pair<std::vector<std::vector<std::int64_t>>, std::string>> cases = {
      {{{3, 0, 2}, {1, 0, 4}}, "a row or a column of the table is empty"},
      {{{3}, {1}}, "the table needs at least two rows and two columns"},
  };
  // In the first case the middle column sums to 0; in the second there are two rows but one
  // column. ADD_FAILURE lets the loop go on to the next case, where FAIL would end the test.
  for (const auto& [counts, message] : cases) {
    try {
      pearson_chi_squared(counts);
      ADD_FAILURE() << message;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "Pearson's chi-squared test: " + message);
    }
  }
}

TEST(WilsonInterval, AgreesWithR) {
  const LabelledTable cases = expected_table("expected_wilson.tsv", {});
  ASSERT_EQ(cases.rows(), 7u);
  for (std::size_t row = 0; row < cases.rows(); ++row) {
    SCOPED_TRACE(cases.row_labels()[row]);
    // The count comes first, then the total; both are read as doubles and cast back to whole
    // numbers.
    const Interval interval =
        wilson_interval(static_cast<std::int64_t>(number(cases, row, "count")),
                        static_cast<std::int64_t>(number(cases, row, "total")));
    EXPECT_TRUE(close(interval.low, number(cases, row, "low"), 1e-12));
    EXPECT_TRUE(close(interval.high, number(cases, row, "high"), 1e-12));
  }
}

TEST(BenjaminiHochberg, AgreesWithRWithTiesAndTheMonotoneStep) {
  const LabelledTable cases =
      expected_table("expected_benjamini_hochberg.tsv", {"p_values", "q_values"});
  ASSERT_EQ(cases.rows(), 6u);
  // Each row of the file is a full run, with all its p-values in one cell and the q-values in the
  // same order in another.
  for (std::size_t row = 0; row < cases.rows(); ++row) {
    SCOPED_TRACE(cases.row_labels()[row]);
    std::vector<double> p;
    for (const std::string& v : split(cases.text(row, cases.column_position("p_values")), ',')) {
      p.push_back(std::stod(v));
    }
    std::vector<double> r_q;
    for (const std::string& v : split(cases.text(row, cases.column_position("q_values")), ',')) {
      r_q.push_back(std::stod(v));
    }
    const std::vector<double> q = benjamini_hochberg(p);
    // Stops the test on a mismatch, because the loop below indexes r_q by the length of q.
    ASSERT_EQ(q.size(), r_q.size());
    // 1e-15 is only a few rounding steps of a double, so even a reordering of the arithmetic in
    // benjamini_hochberg may show here.
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_TRUE(close(q[i], r_q[i], 1e-15)) << i;
  }
  // Empty input is tested apart from the file, since split cannot produce an empty list.
  EXPECT_TRUE(benjamini_hochberg({}).empty());
}

}  // namespace
}  // namespace quorvi::stats
