#include "stats/fisher_exact.hpp"

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "common/error.hpp"

namespace quorvi::stats {

namespace {

// Terms below this fraction of the largest add less than 1e-21 of the sum, even 100,000 of them:
// the walks over a distribution stop there.
constexpr double negligible = 1e-26;

// The distribution of a given the margins, under an odds ratio exp(theta): Fisher's noncentral
// hypergeometric distribution on a = lo ... hi, with weights C(m, a) C(n, k - a) exp(theta a)
// (m = a + b, n = c + d, k = a + c). A sum over it starts from one term whose logarithm comes from
// lgamma and walks outwards by the ratios of successive terms, so that it costs one division or
// multiplication a term, never overflows and visits only the terms that matter: in two cohorts of
// 50,000 a few hundred of the 50,001.
struct Conditional {
  double m = 0, n = 0, k = 0;
  std::int64_t lo = 0;
  std::int64_t size = 0;      // hi - lo + 1
  std::int64_t observed = 0;  // a, as an index from lo

  // w[j + 1] / w[j] of the central weights = (m - i)(k - i) / ((i + 1)(n - k + i + 1)), i = lo + j;
  // as its numerator and denominator, exact in a double up to 2^53, far beyond any cohort.
  double rise(std::int64_t j) const {
    const double i = static_cast<double>(lo + j);
    return (m - i) * (k - i);
  }
  double fall(std::int64_t j) const {
    const double i = static_cast<double>(lo + j);
    return (i + 1) * (n - k + i + 1);
  }
  // log C(m, i) + log C(n, k - i), less the terms that do not depend on i.
  double log_weight(std::int64_t j) const {
    const double i = static_cast<double>(lo + j);
    using boost::math::lgamma;
    return -(lgamma(i + 1) + lgamma(m - i + 1) + lgamma(k - i + 1) + lgamma(n - k + i + 1));
  }
  // The largest weight under exp(theta) (the first, if two are equal): the weights are
  // log-concave, so it is where the tilted ratio of successive terms falls to 1 or below.
  std::int64_t peak(double tilt) const {
    std::int64_t low = 0;
    std::int64_t high = size - 1;
    while (low < high) {
      const std::int64_t middle = low + (high - low) / 2;
      if (rise(middle) * tilt > fall(middle)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }
};

Conditional conditional_of(const TwoByTwo& t) {
  if (t.a < 0 || t.b < 0 || t.c < 0 || t.d < 0) {
    throw Error("Fisher's exact test: the table " + std::to_string(t.a) + ", " +
                std::to_string(t.b) + ", " + std::to_string(t.c) + ", " + std::to_string(t.d) +
                " holds a negative count");
  }
  Conditional dist;
  const std::int64_t m = t.a + t.b;
  const std::int64_t n = t.c + t.d;
  const std::int64_t k = t.a + t.c;
  dist.m = static_cast<double>(m);
  dist.n = static_cast<double>(n);
  dist.k = static_cast<double>(k);
  dist.lo = std::max<std::int64_t>(0, k - n);
  dist.size = std::min(k, m) - dist.lo + 1;
  dist.observed = t.a - dist.lo;
  return dist;
}

// The sum of the central weights w[j] / w[from] from `from` outwards, away from the peak, in the
// direction `step` (+1 or -1), until they are negligible.
double tail_sum(const Conditional& dist, std::int64_t from, int step) {
  double w = 1.0;
  double sum = 1.0;
  for (std::int64_t j = from; step > 0 ? j + 1 < dist.size : j > 0; j += step) {
    w *= step > 0 ? dist.rise(j) / dist.fall(j) : dist.fall(j - 1) / dist.rise(j - 1);
    if (w < negligible) break;
    sum += w;
  }
  return sum;
}

// Sums of the weights under exp(theta), relative to the largest, over the terms that matter.
struct Sums {
  double mass = 0.0;
  double at_or_below = 0.0;  // of the terms a <= observed
  double at_or_above = 0.0;  // of the terms a >= observed
  double moment = 0.0;       // of (a - observed) times the weight
};

Sums sums_at(const Conditional& dist, double theta) {
  const double tilt = std::exp(theta);
  const std::int64_t peak = dist.peak(tilt);
  Sums sums;
  const auto add = [&](std::int64_t j, double w) {
    const std::int64_t offset = j - dist.observed;
    sums.mass += w;
    if (offset <= 0) sums.at_or_below += w;
    if (offset >= 0) sums.at_or_above += w;
    sums.moment += static_cast<double>(offset) * w;
  };
  add(peak, 1.0);
  double w = 1.0;
  for (std::int64_t j = peak; j + 1 < dist.size; ++j) {
    w *= dist.rise(j) * tilt / dist.fall(j);
    if (w < negligible) break;
    add(j + 1, w);
  }
  w = 1.0;
  for (std::int64_t j = peak; j > 0; --j) {
    w *= dist.fall(j - 1) / (dist.rise(j - 1) * tilt);
    if (w < negligible) break;
    add(j - 1, w);
  }
  return sums;
}

// The root in theta of a function that falls from positive to negative as theta grows, to an
// absolute 1e-12 in theta, so 1e-12 relative in the odds ratio exp(theta). The bracket widens
// from 0 by doubling steps, towards the side where the function changes sign.
template <class Falling>
double falling_root(Falling f) {
  const double at_zero = f(0.0);
  if (at_zero == 0.0) return 0.0;
  const double direction = at_zero > 0.0 ? 1.0 : -1.0;
  double near = 0.0;
  double f_near = at_zero;
  double far = direction;
  double f_far = f(far);
  // The central ratios of successive terms lie within 2^-53 and 2^53: beyond |theta| = 37 one
  // term holds nearly all the mass, so a sign change comes long before the last doubling.
  for (int i = 0; (f_far > 0.0) == (f_near > 0.0) && f_far != 0.0; ++i) {
    if (i == 12) throw Error("conditional odds ratio: no sign change within exp(+-4096)");
    near = far;
    f_near = f_far;
    far *= 2.0;
    f_far = f(far);
  }
  if (f_far == 0.0) return far;
  double a = std::min(near, far);
  double b = std::max(near, far);
  double fa = a == near ? f_near : f_far;
  double fb = a == near ? f_far : f_near;
  std::uintmax_t iterations = 200;
  const auto [low, high] = boost::math::tools::toms748_solve(
      f, a, b, fa, fb, [](double x, double y) { return std::fabs(y - x) <= 1e-12; }, iterations);
  return 0.5 * (low + high);
}

}  // namespace

double fisher_exact_p(const TwoByTwo& table) {
  const Conditional dist = conditional_of(table);
  // R: sum(d[d <= d[x - lo + 1] * (1 + 1e-7)]) with d the central probabilities. Rising up to the
  // mode and falling after it, the weights at or below that threshold are a run from each end,
  // [0, left) and [right, size): their bounds are found by bisection on the log weights.
  const std::int64_t mode = dist.peak(1.0);
  const double log_mode = dist.log_weight(mode);
  const double threshold = dist.log_weight(dist.observed) + std::log1p(1e-7);
  if (threshold >= log_mode) return 1.0;  // the observed table is (about) the most probable one
  const auto first = [&](std::int64_t low, std::int64_t high, auto&& is_past) {
    while (low < high) {
      const std::int64_t middle = low + (high - low) / 2;
      if (is_past(middle)) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  };
  const std::int64_t left =
      first(0, mode, [&](std::int64_t j) { return dist.log_weight(j) > threshold; });
  const std::int64_t right =
      first(mode + 1, dist.size, [&](std::int64_t j) { return dist.log_weight(j) <= threshold; });
  // Each run is summed relative to its term nearest the mode, then scaled to the largest of them.
  double top = -std::numeric_limits<double>::infinity();
  const double log_left = left > 0 ? dist.log_weight(left - 1) : top;
  const double log_right = right < dist.size ? dist.log_weight(right) : top;
  top = std::max(log_left, log_right);
  double tails = 0.0;
  if (left > 0) tails += tail_sum(dist, left - 1, -1) * std::exp(log_left - top);
  if (right < dist.size) tails += tail_sum(dist, right, +1) * std::exp(log_right - top);
  const double mass = sums_at(dist, 0.0).mass;
  return std::min(1.0, std::exp(std::log(tails) + top - log_mode - std::log(mass)));
}

OddsRatio conditional_odds_ratio(const TwoByTwo& table, double confidence) {
  const Conditional dist = conditional_of(table);
  const std::int64_t last = dist.size - 1;
  const double alpha = (1.0 - confidence) / 2.0;
  OddsRatio ratio;
  // R's order of cases: a at its least gives 0 before a at its greatest gives infinity.
  if (dist.observed == 0) {
    ratio.estimate = 0.0;
  } else if (dist.observed == last) {
    ratio.estimate = std::numeric_limits<double>::infinity();
  } else {
    // The expected a rises with theta: the estimate is where it meets the observed a.
    ratio.estimate = std::exp(falling_root([&](double theta) {
      const Sums s = sums_at(dist, theta);
      return -s.moment / s.mass;
    }));
  }
  // The upper bound: P(A <= a) falls to alpha; the lower: P(A >= a), which rises, reaches alpha.
  ratio.high = dist.observed == last ? std::numeric_limits<double>::infinity()
                                     : std::exp(falling_root([&](double theta) {
                                         const Sums s = sums_at(dist, theta);
                                         return s.at_or_below / s.mass - alpha;
                                       }));
  ratio.low = dist.observed == 0 ? 0.0 : std::exp(falling_root([&](double theta) {
    const Sums s = sums_at(dist, theta);
    return alpha - s.at_or_above / s.mass;
  }));
  return ratio;
}

}  // namespace quorvi::stats
