/*
 * Turns a count, a total and a confidence into limits for the proportion, refusing counts that
 * form none before any division by total.
 */
#include "stats/wilson_interval.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <string>

#include "common/error.hpp"

namespace quorvi::stats {

Interval wilson_interval(std::int64_t count, std::int64_t total, double confidence) {
  if (total <= 0 || count < 0 || count > total) {
    throw Error("Wilson interval: " + std::to_string(count) + " of " + std::to_string(total) +
                " is not a proportion");
  }
  // R's prop.test without continuity correction, term for term.
  const double z =
      boost::math::quantile(boost::math::normal_distribution<double>(), (1.0 + confidence) / 2.0);
  const double n = static_cast<double>(total);
  const double p = static_cast<double>(count) / n;
  const double z22n = z * z / (2.0 * n);
  const double spread = z * std::sqrt(p * (1.0 - p) / n + z22n / (2.0 * n));
  Interval interval;
  // For 5 of 10 and z = 1.96, z22n is 0.192 and spread 0.365, giving 0.237 to 0.763. At p = 1 the
  // formula equals 1 exactly in theory, so rounding is kept out.
  interval.high = p >= 1.0 ? 1.0 : (p + z22n + spread) / (1.0 + 2.0 * z22n);
  interval.low = p <= 0.0 ? 0.0 : (p + z22n - spread) / (1.0 + 2.0 * z22n);
  interval.low = std::max(interval.low, 0.0);
  interval.high = std::min(interval.high, 1.0);
  return interval;
}

}  // namespace quorvi::stats
