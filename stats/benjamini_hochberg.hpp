#pragma once

#include <vector>

// Benjamini-Hochberg q-values, as R's p.adjust(method = "BH") gives them.

namespace quorvi::stats {

// q[i] = min over the p-values p[j] >= p[i] of n p[j] / rank(p[j]), at most 1; equal p-values get
// equal q-values.
std::vector<double> benjamini_hochberg(const std::vector<double>& p_values);

}  // namespace quorvi::stats
