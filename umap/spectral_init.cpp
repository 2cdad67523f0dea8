#include "umap/spectral_init.hpp"

// Before Spectra, which includes Eigen itself.
// clang-format off
#include "umap/eigen.hpp"
#include <Spectra/SymEigsSolver.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <limits>

#include "umap/random.hpp"

namespace umap {
namespace {

// Below this many vertices a dense eigensolver is cheap and never fails to converge.
constexpr std::size_t kDenseLimit = 256;

// The reference sizes the Lanczos basis as sqrt(n); each implicit restart costs n times the
// basis size squared, which at 100,000 vertices (a basis of 316) took seconds per restart. A
// small basis converges in more but far cheaper restarts to the same vectors within tolerance:
// on 21-feature cohorts of 20,000 and 100,000 points (bench/umap steps_bench), 16 took 0.06 s and
// 0.61 s, 24 took 0.05 s and 0.54 s, 32 0.06 s and 1.1 s, 48 0.11 s and 2.2 s, 96 0.33 s and 1.5 s.
constexpr std::size_t kMaxBasis = 24;

// y = (I + D^-1/2 W D^-1/2) x. Shifting the normalised adjacency by I makes the wanted end of the
// Laplacian's spectrum the largest, and all eigenvalues non-negative, which Lanczos finds fastest.
// Each edge's weight times the far end's D^-1/2 is formed once: the products are those every
// multiplication would form, and each multiplication then reads one number per edge and x.
class ShiftedAdjacency {
 public:
  using Scalar = double;
  ShiftedAdjacency(const FuzzyGraph& graph, const std::vector<double>& inv_sqrt_degree)
      : graph_(graph), inv_sqrt_degree_(inv_sqrt_degree), scaled_(graph.weights.size()) {
    for (std::size_t e = 0; e < scaled_.size(); ++e)
      scaled_[e] = static_cast<double>(graph.weights[e]) *
                   inv_sqrt_degree[static_cast<std::size_t>(graph.columns[e])];
  }
  Eigen::Index rows() const { return static_cast<Eigen::Index>(graph_.n_vertices); }
  Eigen::Index cols() const { return rows(); }
  void perform_op(const double* x, double* y) const {
    for (std::size_t i = 0; i < graph_.n_vertices; ++i) {
      double sum = 0.0;
      for (std::size_t e = graph_.row_start[i]; e < graph_.row_start[i + 1]; ++e)
        sum += scaled_[e] * x[graph_.columns[e]];
      y[i] = x[i] + inv_sqrt_degree_[i] * sum;
    }
  }

 private:
  const FuzzyGraph& graph_;
  const std::vector<double>& inv_sqrt_degree_;
  std::vector<double> scaled_;
};

// Unit length, and the largest entry (the first among equal magnitudes) positive.
void normalise_sign(double* column, std::size_t n, int stride) {
  double norm = 0.0;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = column[i * stride];
    norm += v * v;
    if (std::fabs(v) > std::fabs(column[largest * stride])) largest = i;
  }
  const double scale = (column[largest * stride] < 0.0 ? -1.0 : 1.0) / std::sqrt(norm);
  for (std::size_t i = 0; i < n; ++i) column[i * stride] *= scale;
}

FuzzyGraph subgraph(const FuzzyGraph& graph, const std::vector<std::size_t>& vertices,
                    const std::vector<int>& labels, int label) {
  std::vector<std::int32_t> local(graph.n_vertices, -1);
  for (std::size_t v = 0; v < vertices.size(); ++v) local[vertices[v]] = std::int32_t(v);
  FuzzyGraph out;
  out.n_vertices = vertices.size();
  out.row_start.assign(vertices.size() + 1, 0);
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const std::size_t i = vertices[v];
    for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e) {
      const std::size_t j = std::size_t(graph.columns[e]);
      if (labels[j] != label) continue;
      out.columns.push_back(local[j]);
      out.weights.push_back(graph.weights[e]);
    }
    out.row_start[v + 1] = out.columns.size();
  }
  return out;
}

// sklearn's spectral embedding of a dense affinity matrix, as the reference's component_layout
// calls it: normalised Laplacian without self-loops (isolated vertices get degree 1), the
// eigenvectors after the first divided by the square root of the degree, signs fixed by the largest
// entry, then everything divided by its largest value.
std::vector<double> dense_spectral_embedding(const Eigen::MatrixXd& affinity, int dim) {
  const Eigen::Index n = affinity.rows();
  Eigen::VectorXd degree(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    double sum = 0.0;
    for (Eigen::Index j = 0; j < n; ++j)
      if (j != i) sum += affinity(i, j);
    degree(i) = sum;
  }
  Eigen::VectorXd root(n);
  for (Eigen::Index i = 0; i < n; ++i) root(i) = std::sqrt(degree(i) > 0.0 ? degree(i) : 1.0);
  Eigen::MatrixXd laplacian(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      laplacian(i, j) =
          i == j ? (degree(i) > 0.0 ? 1.0 : 0.0) : -affinity(i, j) / (root(i) * root(j));
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(laplacian);
  std::vector<double> out(std::size_t(n) * dim, 0.0);
  for (int c = 0; c < dim && c + 1 < n; ++c) {
    std::vector<double> column(n);
    for (Eigen::Index i = 0; i < n; ++i) column[i] = solver.eigenvectors()(i, c + 1) / root(i);
    // sklearn's sign rule: the entry of largest magnitude positive (no normalisation).
    std::size_t largest = 0;
    for (Eigen::Index i = 0; i < n; ++i)
      if (std::fabs(column[i]) > std::fabs(column[largest])) largest = i;
    const double sign = column[largest] < 0.0 ? -1.0 : 1.0;
    for (Eigen::Index i = 0; i < n; ++i) out[std::size_t(i) * dim + c] = sign * column[i];
  }
  const double top = *std::max_element(out.begin(), out.end());
  if (top > 0.0)
    for (double& v : out) v /= top;
  return out;
}

std::vector<double> component_layout(const std::vector<double>& points, std::size_t n_features,
                                     const Components& components, int dim) {
  const int count = components.count;
  Eigen::MatrixXd centroids = Eigen::MatrixXd::Zero(count, Eigen::Index(n_features));
  std::vector<double> sizes(count, 0.0);
  for (std::size_t i = 0; i < components.labels.size(); ++i) {
    const int c = components.labels[i];
    sizes[c] += 1.0;
    for (std::size_t f = 0; f < n_features; ++f) centroids(c, f) += points[i * n_features + f];
  }
  for (int c = 0; c < count; ++c) centroids.row(c) /= sizes[c];
  Eigen::MatrixXd affinity(count, count);
  for (int a = 0; a < count; ++a)
    for (int b = 0; b < count; ++b) {
      const double d2 = (centroids.row(a) - centroids.row(b)).squaredNorm();
      affinity(a, b) = std::exp(-d2);
    }
  return dense_spectral_embedding(affinity, dim);
}

}  // namespace

Components connected_components(const FuzzyGraph& graph) {
  Components out;
  out.labels.assign(graph.n_vertices, -1);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < graph.n_vertices; ++start) {
    if (out.labels[start] >= 0) continue;
    out.labels[start] = out.count;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e) {
        const std::size_t j = std::size_t(graph.columns[e]);
        if (out.labels[j] < 0) {
          out.labels[j] = out.count;
          stack.push_back(j);
        }
      }
    }
    ++out.count;
  }
  return out;
}

bool laplacian_eigenvectors(const FuzzyGraph& graph, int dim, std::vector<double>& out) {
  const std::size_t n = graph.n_vertices;
  const std::size_t wanted = std::size_t(dim) + 1;
  if (n < wanted) return false;
  std::vector<double> inv_sqrt_degree(n);
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 0.0;
    for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e)
      degree += graph.weights[e];
    if (!(degree > 0.0)) return false;  // an isolated vertex: not a connected graph
    inv_sqrt_degree[i] = 1.0 / std::sqrt(degree);
  }
  out.assign(n * std::size_t(dim), 0.0);

  if (n < kDenseLimit) {
    Eigen::MatrixXd laplacian = Eigen::MatrixXd::Identity(Eigen::Index(n), Eigen::Index(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e) {
        const std::size_t j = std::size_t(graph.columns[e]);
        laplacian(i, j) -= inv_sqrt_degree[i] * graph.weights[e] * inv_sqrt_degree[j];
      }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(laplacian);
    if (solver.info() != Eigen::Success) return false;
    for (int c = 0; c < dim; ++c)
      for (std::size_t i = 0; i < n; ++i) out[i * dim + c] = solver.eigenvectors()(i, c + 1);
  } else {
    ShiftedAdjacency op(graph, inv_sqrt_degree);
    // The reference's Lanczos basis size (capped, see kMaxBasis), start vector (all ones) and
    // tolerance (1e-4): the layout is only a starting point for the descent.
    const std::size_t basis = std::min(
        n,
        std::max(2 * wanted + 1,
                 std::min(kMaxBasis, static_cast<std::size_t>(std::sqrt(static_cast<double>(n))))));
    Spectra::SymEigsSolver<ShiftedAdjacency> solver(op, Eigen::Index(wanted), Eigen::Index(basis));
    const Eigen::VectorXd start = Eigen::VectorXd::Ones(Eigen::Index(n));
    solver.init(start.data());
    solver.compute(Spectra::SortRule::LargestAlge, Eigen::Index(5 * n), 1e-4,
                   Spectra::SortRule::LargestAlge);
    if (solver.info() != Spectra::CompInfo::Successful) return false;
    const Eigen::MatrixXd vectors = solver.eigenvectors();
    for (int c = 0; c < dim; ++c)
      for (std::size_t i = 0; i < n; ++i) out[i * dim + c] = vectors(Eigen::Index(i), c + 1);
  }
  for (int c = 0; c < dim; ++c) normalise_sign(out.data() + c, n, dim);
  for (const double v : out)
    if (!std::isfinite(v)) return false;
  return true;
}

std::vector<double> spectral_init(const FuzzyGraph& graph, const std::vector<double>& points,
                                  std::size_t n_features, int dim, std::uint64_t seed) {
  const std::size_t n = graph.n_vertices;
  Random random(seed);
  std::vector<double> out(n * std::size_t(dim), 0.0);
  const Components components = connected_components(graph);
  const auto place_randomly = [&](const std::vector<std::size_t>& vertices, const double* centre,
                                  double range) {
    for (const std::size_t i : vertices)
      for (int c = 0; c < dim; ++c) out[i * dim + c] = centre[c] + random.uniform(-range, range);
  };

  if (components.count <= 1) {
    std::vector<double> vectors;
    if (laplacian_eigenvectors(graph, dim, vectors)) return vectors;
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    const std::vector<double> origin(dim, 0.0);
    place_randomly(all, origin.data(), 10.0);
    return out;
  }

  // One point per component.
  const int count = components.count;
  std::vector<double> meta(std::size_t(count) * dim, 0.0);
  if (count > 2 * dim) {
    meta = component_layout(points, n_features, components, dim);
    // Centroids much further apart than 1 have affinities exp(-d^2) that vanish, and then the
    // layout above is degenerate and may put several components on one point (the reference has
    // the same flaw). Components must stay apart: spread them evenly on a circle instead.
    double closest = INFINITY;
    for (int x = 0; x < count; ++x)
      for (int y = x + 1; y < count; ++y) {
        double d2 = 0.0;
        for (int k = 0; k < dim; ++k) {
          const double d = meta[std::size_t(x) * dim + k] - meta[std::size_t(y) * dim + k];
          d2 += d * d;
        }
        closest = std::min(closest, d2);
      }
    if (!(closest > 1e-12)) {
      constexpr double kTau = 6.283185307179586;
      std::fill(meta.begin(), meta.end(), 0.0);
      for (int c = 0; c < count; ++c) {
        const double angle = kTau * c / count;
        meta[std::size_t(c) * dim] = dim == 1 ? 2.0 * c / (count - 1) - 1.0 : std::cos(angle);
        if (dim > 1) meta[std::size_t(c) * dim + 1] = std::sin(angle);
      }
    }
  } else {
    // +e_1, +e_2, ..., then -e_1, -e_2, ...
    const int half = (count + 1) / 2;
    for (int c = 0; c < count; ++c) meta[std::size_t(c) * dim + (c % half)] = c < half ? 1.0 : -1.0;
  }

  std::vector<std::vector<std::size_t>> members(count);
  for (std::size_t i = 0; i < n; ++i) members[components.labels[i]].push_back(i);
  for (int c = 0; c < count; ++c) {
    const double* centre = meta.data() + std::size_t(c) * dim;
    double nearest = std::numeric_limits<double>::infinity();
    for (int o = 0; o < count; ++o) {
      double d2 = 0.0;
      for (int k = 0; k < dim; ++k) {
        const double d = meta[std::size_t(o) * dim + k] - centre[k];
        d2 += d * d;
      }
      if (d2 > 0.0) nearest = std::min(nearest, std::sqrt(d2));
    }
    // All component points coincide only in degenerate centroid layouts; keep a unit scale then.
    const double range = std::isfinite(nearest) ? nearest / 2.0 : 1.0;
    const std::size_t size = members[c].size();
    std::vector<double> vectors;
    if (size < std::size_t(2 * dim) || size <= std::size_t(dim) + 1 ||
        !laplacian_eigenvectors(subgraph(graph, members[c], components.labels, c), dim, vectors)) {
      place_randomly(members[c], centre, range);
      continue;
    }
    double largest = 0.0;
    for (const double v : vectors) largest = std::max(largest, std::fabs(v));
    const double expansion = range / largest;
    for (std::size_t v = 0; v < size; ++v)
      for (int k = 0; k < dim; ++k)
        out[members[c][v] * dim + k] = vectors[v * dim + k] * expansion + centre[k];
  }
  return out;
}

}  // namespace umap
