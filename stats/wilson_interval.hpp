#pragma once

#include <cstdint>

// Wilson's score interval of a proportion, without continuity correction, as R's
// prop.test(correct = FALSE) gives it.

namespace quorvi::stats {

struct Interval {
  double low = 0.0;
  double high = 1.0;
};

// count of total (total above 0), at the given two-sided confidence.
Interval wilson_interval(std::int64_t count, std::int64_t total, double confidence = 0.95);

}  // namespace quorvi::stats
