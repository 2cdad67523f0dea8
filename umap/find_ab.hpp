#pragma once

namespace umap {

// The embedding's similarity curve is 1 / (1 + a d^(2b)). a and b are fitted, by least squares,
// to the target curve that is 1 up to min_dist and exp(-(d - min_dist) / spread) beyond it, over
// 300 evenly spaced d in [0, 3 spread] (the reference's find_ab_params). The reference fits with
// MINPACK's Levenberg-Marquardt from (1, 1); we run Levenberg-Marquardt with the analytic Jacobian
// from the same start to the same minimum. For min_dist 0.1 and spread 1 the reference gives
// a = 1.5769434604035877, b = 0.8950608780665811.
struct CurveParameters {
  double a;
  double b;
};

CurveParameters find_ab(double spread, double min_dist);

}  // namespace umap
