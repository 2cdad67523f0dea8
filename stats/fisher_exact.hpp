#pragma once

#include <cstdint>

// Fisher's exact test of a 2 x 2 table, as R's fisher.test computes it, with the conditional
// maximum-likelihood odds ratio and its interval solved exactly.

namespace quorvi::stats {

// The table as R's matrix(c(a, b, c, d), 2) lays it out: a over b in the first column, c over d
// in the second. For a feature between two cohorts: a and b the altered and unaltered samples of
// the first cohort, c and d those of the second.
struct TwoByTwo {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t c = 0;
  std::int64_t d = 0;
};

// The two-sided p-value: the probability, given the margins, of the tables at most (1 + 1e-7)
// times as probable as the observed one. Computed in log space, so that tables of 100,000 samples
// do not overflow; where the sum lies below the smallest double it is 0.
double fisher_exact_p(const TwoByTwo& table);

// The odds ratio a d / (b c) as the conditional maximum-likelihood estimate (the odds ratio under
// which the expected a, given the margins, is the observed a) and the interval of the given
// confidence from the two one-sided tests. 0 and infinity stand where the observed a is the least
// or the greatest that the margins allow.
struct OddsRatio {
  double estimate = 1.0;
  double low = 0.0;
  double high = 0.0;
};
OddsRatio conditional_odds_ratio(const TwoByTwo& table, double confidence = 0.95);

}  // namespace quorvi::stats
