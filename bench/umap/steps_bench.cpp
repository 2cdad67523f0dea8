// Time of each step of the embedding on a synthetic cohort of 21 small-integer features.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "umap/descent_plan.hpp"
#include "umap/random.hpp"
#include "umap/umap.hpp"

namespace {

// Five cluster signatures; each feature a count 0..3 drawn around its cluster's rate.
std::vector<double> cohort(std::size_t n, std::uint64_t seed) {
  umap::Random random(seed);
  double rates[5][21];
  for (auto& row : rates)
    for (double& r : row) r = random.uniform() < 0.3 ? 0.6 + 0.3 * random.uniform() : 0.05;
  std::vector<double> points(n * 21);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = random.below(5);
    for (int f = 0; f < 21; ++f) {
      int count = 0;
      for (int t = 0; t < 3; ++t) count += random.uniform() < rates[c][f] ? 1 : 0;
      points[i * 21 + f] = count;
    }
  }
  return points;
}

void BM_Neighbours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(umap::find_neighbours(points, n, 21, 15, umap::Options{}));
}

// The same search in the avx2 form, as on processors without AVX-512.
void BM_NeighboursAvx2(benchmark::State& state) {
  if (!quorvi::runs(quorvi::VectorForm::avx2)) {
    state.SkipWithError("the processor lacks the avx2 form");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        umap::find_neighbours(points, n, 21, 15, umap::Options{}, quorvi::VectorForm::avx2));
}

void BM_FuzzyGraph(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  const auto neighbours = umap::find_neighbours(points, n, 21, 15, umap::Options{});
  for (auto _ : state) benchmark::DoNotOptimize(umap::fuzzy_graph(neighbours));
}

void BM_SpectralInit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  const auto graph = umap::fuzzy_graph(umap::find_neighbours(points, n, 21, 15, umap::Options{}));
  for (auto _ : state) benchmark::DoNotOptimize(umap::spectral_init(graph, points, 21, 2, 1));
}

// The descent alone, from uniform random coordinates in [0, 10] (its cost does not depend on where
// the points start), with the epoch count embed() chooses.
void BM_OptimizeLayout(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  const auto graph = umap::fuzzy_graph(umap::find_neighbours(points, n, 21, 15, umap::Options{}));
  umap::Random random(3);
  std::vector<float> start(n * 2);
  for (float& v : start) v = static_cast<float>(random.uniform(0.0, 10.0));
  umap::LayoutParameters p;
  p.n_epochs = umap::choose_num_epochs(0, n);
  for (auto _ : state) {
    std::vector<float> embedding = start;
    umap::optimize_layout(embedding, 2, graph, p);
    benchmark::DoNotOptimize(embedding.data());
  }
}

// The descent's bookkeeping alone, as the vector forms keep it: the periods, and each epoch's
// due edges sorted into blocks (by the vector forms' pass where the processor has AVX2).
void BM_DescentPlan(benchmark::State& state) {
  umap::detail::SortPass pass = umap::detail::kSortEdges;
#if QUORVI_TARGET_REGIONS
  if (quorvi::runs(quorvi::VectorForm::avx2)) pass = umap::detail::kSortEdgesAvx2;
#endif
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  const auto graph = umap::fuzzy_graph(umap::find_neighbours(points, n, 21, 15, umap::Options{}));
  umap::LayoutParameters p;
  p.n_epochs = umap::choose_num_epochs(0, n);
  for (auto _ : state) {
    umap::detail::Periods periods(graph, p);
    umap::detail::EpochPlans plans(periods, pass);
    std::size_t blocks = 0;
    for (int first = 0; first < p.n_epochs; first += umap::detail::kEpochsAtOnce) {
      const int count = std::min(umap::detail::kEpochsAtOnce, p.n_epochs - first);
      plans.build(periods, first, count);
      for (int k = 0; k < count; ++k) blocks += plans[k].blocks.size();
    }
    benchmark::DoNotOptimize(blocks);
  }
}

void BM_Embed(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto points = cohort(n, 7);
  for (auto _ : state) benchmark::DoNotOptimize(umap::embed(points, n, 21));
}

}  // namespace

BENCHMARK(BM_Neighbours)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeighboursAvx2)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyGraph)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectralInit)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimizeLayout)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescentPlan)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Embed)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
