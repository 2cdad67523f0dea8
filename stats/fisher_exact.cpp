#include "stats/fisher_exact.hpp"

#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace quorvi::stats {

namespace {

// Terms this far below the largest one, in natural log, add less than 1e-20 of the sum, even
// 100,000 of them: the walks over a distribution stop there.
constexpr double negligible = 60.0;

// The distribution of a given the margins, under an odds ratio exp(theta): Fisher's noncentral
// hypergeometric distribution on a = lo ... hi, with weights C(m, a) C(n, k - a) exp(theta a)
// (m = a + b, n = c + d, k = a + c). Every weight is held relative to the largest central one, as
// a sum of logarithms of the ratios of successive terms: no factorial is formed, and R's
// normalisation by the sum makes the absolute level irrelevant.
struct Conditional {
  std::int64_t lo = 0;
  std::int64_t observed = 0;       // a, as an index from lo
  std::vector<double> log_step;    // log(w[i + 1] / w[i]) of the central weights, decreasing
  std::vector<double> log_weight;  // log(w[i] / w[mode]) of the central weights
  std::size_t size() const { return log_weight.size(); }
};

Conditional conditional_of(const TwoByTwo& t) {
  if (t.a < 0 || t.b < 0 || t.c < 0 || t.d < 0) {
    throw Error("Fisher's exact test: the table " + std::to_string(t.a) + ", " +
                std::to_string(t.b) + ", " + std::to_string(t.c) + ", " + std::to_string(t.d) +
                " holds a negative count");
  }
  const std::int64_t m = t.a + t.b;
  const std::int64_t n = t.c + t.d;
  const std::int64_t k = t.a + t.c;
  Conditional dist;
  dist.lo = std::max<std::int64_t>(0, k - n);
  const std::int64_t hi = std::min(k, m);
  dist.observed = t.a - dist.lo;
  const std::size_t size = static_cast<std::size_t>(hi - dist.lo + 1);
  dist.log_step.resize(size - 1);
  for (std::size_t j = 0; j + 1 < size; ++j) {
    // w[i + 1] / w[i] = (m - i)(k - i) / ((i + 1)(n - k + i + 1)); the products stay exact in a
    // double up to 2^53, far beyond any cohort.
    const double i = static_cast<double>(dist.lo + static_cast<std::int64_t>(j));
    dist.log_step[j] = std::log(((m - i) * (k - i)) / ((i + 1) * (n - k + i + 1)));
  }
  // The central mode: the first term after which the weights fall.
  const std::size_t mode =
      static_cast<std::size_t>(std::partition_point(dist.log_step.begin(), dist.log_step.end(),
                                                    [](double step) { return step > 0.0; }) -
                               dist.log_step.begin());
  dist.log_weight.assign(size, 0.0);
  for (std::size_t j = mode; j + 1 < size; ++j) {
    dist.log_weight[j + 1] = dist.log_weight[j] + dist.log_step[j];
  }
  for (std::size_t j = mode; j > 0; --j) {
    dist.log_weight[j - 1] = dist.log_weight[j] - dist.log_step[j - 1];
  }
  return dist;
}

// Sums of the weights under exp(theta), relative to the largest, over the terms that matter.
struct Sums {
  double mass = 0.0;
  double at_or_below = 0.0;  // of the terms a <= observed
  double at_or_above = 0.0;  // of the terms a >= observed
  double moment = 0.0;       // of (a - observed) times the weight
};

Sums sums_at(const Conditional& dist, double theta) {
  // The weights are log-concave, so the tilted ones peak where the tilted steps turn negative and
  // fall on both sides of the peak.
  const std::size_t peak = static_cast<std::size_t>(
      std::partition_point(dist.log_step.begin(), dist.log_step.end(),
                           [theta](double step) { return step + theta > 0.0; }) -
      dist.log_step.begin());
  const double top = dist.log_weight[peak];
  const auto tilted = [&](std::size_t j) {
    return dist.log_weight[j] - top + (static_cast<double>(j) - static_cast<double>(peak)) * theta;
  };
  Sums sums;
  const auto add = [&](std::size_t j, double log_w) {
    const double w = std::exp(log_w);
    const std::int64_t offset = static_cast<std::int64_t>(j) - dist.observed;
    sums.mass += w;
    if (offset <= 0) sums.at_or_below += w;
    if (offset >= 0) sums.at_or_above += w;
    sums.moment += static_cast<double>(offset) * w;
  };
  add(peak, 0.0);
  for (std::size_t j = peak + 1; j < dist.size(); ++j) {
    const double log_w = tilted(j);
    if (log_w < -negligible) break;
    add(j, log_w);
  }
  for (std::size_t j = peak; j > 0; --j) {
    const double log_w = tilted(j - 1);
    if (log_w < -negligible) break;
    add(j - 1, log_w);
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
  // The central log steps lie within +-log(2^53); tilting by more than that leaves one term.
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
  // R: sum(d[d <= d[x - lo + 1] * (1 + 1e-7)]) with d the central probabilities.
  const double threshold = dist.log_weight[dist.observed] + std::log1p(1e-7);
  if (threshold >= 0.0) return 1.0;  // the observed table is (about) the most probable one
  const std::vector<double>& w = dist.log_weight;
  const auto mode = static_cast<std::size_t>(std::max_element(w.begin(), w.end()) - w.begin());
  // Rising up to the mode and falling after it, the weights at or below the threshold are a run
  // from each end: [0, left) and [right, size).
  const std::size_t left = static_cast<std::size_t>(
      std::partition_point(w.begin(), w.begin() + mode, [&](double x) { return x <= threshold; }) -
      w.begin());
  const std::size_t right = static_cast<std::size_t>(
      std::partition_point(w.begin() + mode + 1, w.end(), [&](double x) { return x > threshold; }) -
      w.begin());
  double top = -std::numeric_limits<double>::infinity();
  if (left > 0) top = w[left - 1];
  if (right < w.size()) top = std::max(top, w[right]);
  double tails = 0.0;
  for (std::size_t j = left; j > 0 && w[j - 1] >= top - negligible; --j) {
    tails += std::exp(w[j - 1] - top);
  }
  for (std::size_t j = right; j < w.size() && w[j] >= top - negligible; ++j) {
    tails += std::exp(w[j] - top);
  }
  const double mass = sums_at(dist, 0.0).mass;
  return std::min(1.0, std::exp(std::log(tails) + top - std::log(mass)));
}

OddsRatio conditional_odds_ratio(const TwoByTwo& table, double confidence) {
  const Conditional dist = conditional_of(table);
  const std::int64_t last = static_cast<std::int64_t>(dist.size()) - 1;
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
