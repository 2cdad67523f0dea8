#include "umap/find_ab.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace umap {

CurveParameters find_ab(double spread, double min_dist) {
  constexpr int kPoints = 300;
  std::vector<double> xs(kPoints), ys(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    // numpy's linspace: start + i * step, with the end point exact.
    xs[i] = i == kPoints - 1 ? 3.0 * spread : i * (3.0 * spread / (kPoints - 1));
    ys[i] = xs[i] < min_dist ? 1.0 : std::exp(-(xs[i] - min_dist) / spread);
  }
  // Sum of squared residuals and, optionally, the normal equations J^T J and J^T r.
  const auto evaluate = [&](double a, double b, double* jtj, double* jtr) {
    double cost = 0.0;
    if (jtj) jtj[0] = jtj[1] = jtj[2] = jtr[0] = jtr[1] = 0.0;
    for (int i = 0; i < kPoints; ++i) {
      const double x = xs[i];
      const double p = x > 0.0 ? std::pow(x, 2.0 * b) : 0.0;
      const double denominator = 1.0 + a * p;
      const double r = 1.0 / denominator - ys[i];
      cost += r * r;
      if (jtj) {
        const double dfa = -p / (denominator * denominator);
        const double dfb = x > 0.0 ? dfa * a * 2.0 * std::log(x) : 0.0;
        jtj[0] += dfa * dfa;
        jtj[1] += dfa * dfb;
        jtj[2] += dfb * dfb;
        jtr[0] += dfa * r;
        jtr[1] += dfb * r;
      }
    }
    return cost;
  };

  double a = 1.0, b = 1.0;
  double lambda = 1e-3;
  double jtj[3], jtr[2];
  double cost = evaluate(a, b, jtj, jtr);
  for (int iteration = 0; iteration < 500; ++iteration) {
    // Marquardt's scaling: damp each parameter relative to its own curvature.
    const double m00 = jtj[0] * (1.0 + lambda), m11 = jtj[2] * (1.0 + lambda), m01 = jtj[1];
    const double det = m00 * m11 - m01 * m01;
    if (!(det > 0.0)) {
      lambda *= 10.0;
      if (lambda > 1e12) break;
      continue;
    }
    const double da = -(m11 * jtr[0] - m01 * jtr[1]) / det;
    const double db = -(m00 * jtr[1] - m01 * jtr[0]) / det;
    const double trial = evaluate(a + da, b + db, nullptr, nullptr);
    if (trial < cost) {
      a += da;
      b += db;
      const bool small_step = std::fabs(da) <= 1e-15 * (1.0 + std::fabs(a)) &&
                              std::fabs(db) <= 1e-15 * (1.0 + std::fabs(b));
      cost = evaluate(a, b, jtj, jtr);
      lambda = std::max(lambda / 10.0, 1e-12);
      if (small_step) break;
    } else {
      lambda *= 10.0;
      if (lambda > 1e12) break;  // no step lowers the cost: at the minimum to rounding
    }
  }
  return {a, b};
}

}  // namespace umap
