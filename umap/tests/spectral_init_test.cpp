#include "umap/spectral_init.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fixtures.hpp"
// Eigen as the library has it: the linker keeps one copy of each of its kernels per program.
#include "umap/eigen.hpp"

namespace umap {
namespace {

FuzzyGraph graph_of(const testing::Points& p) {
  return fuzzy_graph(find_neighbours(p.values, p.n, p.features, 15, Options{}));
}

// Largest difference of two columns after scaling each to unit length and matching signs.
double shape_difference(std::vector<double> x, std::vector<double> y) {
  const auto normalise = [](std::vector<double>& v) {
    double norm = 0.0;
    for (const double e : v) norm += e * e;
    for (double& e : v) e /= std::sqrt(norm);
  };
  normalise(x);
  normalise(y);
  double dot = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) dot += x[i] * y[i];
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    worst = std::max(worst, std::fabs(x[i] - (dot < 0 ? -y[i] : y[i])));
  return worst;
}

TEST(SpectralInit, MatchesTheReferenceUpToSignAndScalePerComponent) {
  const testing::Points p = testing::from_table(testing::read_golden("cohort.csv"));
  FuzzyGraph g = graph_of(p);
  // As the embedding does before the initialisation: drop edges below max / 500.
  const float top = *std::max_element(g.weights.begin(), g.weights.end());
  FuzzyGraph kept;
  kept.n_vertices = g.n_vertices;
  kept.row_start.assign(g.n_vertices + 1, 0);
  for (std::size_t i = 0; i < g.n_vertices; ++i) {
    for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e)
      if (!(g.weights[e] < static_cast<float>(top / 500.0))) {
        kept.columns.push_back(g.columns[e]);
        kept.weights.push_back(g.weights[e]);
      }
    kept.row_start[i + 1] = kept.columns.size();
  }
  const std::vector<double> got = spectral_init(kept, p.values, p.features, 2, 1);
  const testing::Table expected = testing::read_golden("cohort_spectral.csv");
  const Components components = connected_components(kept);
  ASSERT_EQ(components.count, 2);
  for (int label = 0; label < components.count; ++label)
    for (int axis = 0; axis < 2; ++axis) {
      std::vector<double> ours, theirs;
      for (std::size_t i = 0; i < p.n; ++i) {
        ASSERT_EQ(components.labels[i], expected.at(i, 0));
        if (components.labels[i] != label) continue;
        ours.push_back(got[i * 2 + axis]);
        theirs.push_back(expected.at(i, 1 + axis));
      }
      // Centred on the component's point, whose place is fixed, so sign and scale remain free.
      const auto centre = [](std::vector<double>& v) {
        double mean = 0.0;
        for (const double e : v) mean += e;
        for (double& e : v) e -= mean / v.size();
      };
      centre(ours);
      centre(theirs);
      EXPECT_LT(shape_difference(ours, theirs), 2e-3) << "component " << label << " axis " << axis;
    }
}

TEST(SpectralInit, LanczosAgreesWithTheDenseSolver) {
  // Above the dense limit, and large enough (700 points) for the capped Lanczos basis.
  const testing::Points p = testing::blobs(350, 2, 2.0, 6, 4);
  const FuzzyGraph g = graph_of(p);
  ASSERT_EQ(connected_components(g).count, 1);
  std::vector<double> got;
  ASSERT_TRUE(laplacian_eigenvectors(g, 2, got));

  Eigen::MatrixXd laplacian = Eigen::MatrixXd::Identity(p.n, p.n);
  std::vector<double> degree(p.n, 0.0);
  for (std::size_t i = 0; i < p.n; ++i)
    for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e) degree[i] += g.weights[e];
  for (std::size_t i = 0; i < p.n; ++i)
    for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e)
      laplacian(i, g.columns[e]) -= g.weights[e] / std::sqrt(degree[i] * degree[g.columns[e]]);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(laplacian);
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<double> ours(p.n), oracle(p.n);
    for (std::size_t i = 0; i < p.n; ++i) {
      ours[i] = got[i * 2 + axis];
      oracle[i] = dense.eigenvectors()(i, axis + 1);
    }
    EXPECT_LT(shape_difference(ours, oracle), 1e-4) << "axis " << axis;
  }
}

// The starting layout to the last bit, against what the x86-64 build computes: the dense solver
// (below 256 points) and the Lanczos one must do the same IEEE operations on every processor
// (scripts/cross-test aarch64 runs this under emulation). A change of the values here changes
// the coordinates of every run.
TEST(SpectralInit, IsTheSameToTheLastBitOnEveryProcessor) {
  const struct {
    const char* solver;
    testing::Points points;
    std::uint64_t digest;
  } cases[] = {{"dense", testing::blobs(100, 2, 2.0, 6, 4), 0x8d9dcd82365e58feull},
               {"Lanczos", testing::cohort(3000, 5), 0x52232dc05a84dc97ull}};
  for (const auto& c : cases) {
    const FuzzyGraph g = graph_of(c.points);
    ASSERT_EQ(connected_components(g).count, 1) << c.solver;
    const std::vector<double> got = spectral_init(g, c.points.values, c.points.features, 2, 1);
    // FNV-1a over the values' bytes.
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const double v : got) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      for (int byte = 0; byte < 8; ++byte)
        digest = (digest ^ ((bits >> (8 * byte)) & 0xff)) * 0x100000001b3ull;
    }
    EXPECT_EQ(digest, c.digest) << c.solver << " solver, first value " << std::hexfloat << got[0];
  }
}

// Components far apart in the input: each is laid out around its own point, whether the points are
// the cross (up to 2 dim components) or spread for more, so that their centres stay apart.
class Components_ : public ::testing::TestWithParam<int> {};

TEST_P(Components_, AreLaidOutApart) {
  const int count = GetParam();
  const testing::Points p = testing::blobs(30, count, 100.0, 3, 8);
  const FuzzyGraph g = graph_of(p);
  const Components c = connected_components(g);
  ASSERT_EQ(c.count, count);
  const std::vector<double> layout = spectral_init(g, p.values, p.features, 2, 3);
  std::vector<double> centre(count * 2, 0.0);
  for (std::size_t i = 0; i < p.n; ++i)
    for (int a = 0; a < 2; ++a) {
      ASSERT_TRUE(std::isfinite(layout[i * 2 + a]));
      centre[c.labels[i] * 2 + a] += layout[i * 2 + a] / 30.0;
    }
  for (int x = 0; x < count; ++x)
    for (int y = x + 1; y < count; ++y)
      EXPECT_GT(std::hypot(centre[x * 2] - centre[y * 2], centre[x * 2 + 1] - centre[y * 2 + 1]),
                0.5)
          << "components " << x << " and " << y;
}

INSTANTIATE_TEST_SUITE_P(Counts, Components_, ::testing::Values(2, 3, 6), [](const auto& info) {
  return "components_" + std::to_string(info.param);
});

}  // namespace
}  // namespace umap
