// Loading K networks and evaluating N samples with the ensemble, the two phases of a classifier run
// that grow with the resources and the cohort, and the evaluation kernel in each of its compiled
// forms. The networks are those that make_bench_inputs.py writes; run.sh passes their folder in
// QUORVI_BENCH_MODELS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "ensemble.hpp"
#include "ensemble_kernel.hpp"

namespace quorvi {
namespace {

std::vector<std::string> network_paths(benchmark::State& state, std::size_t count) {
  const char* folder = std::getenv("QUORVI_BENCH_MODELS");
  std::vector<std::string> paths;
  if (folder == nullptr) {
    state.SkipWithError(
        "QUORVI_BENCH_MODELS names no model folder (run bench/label_cohort/run.sh)");
    return paths;
  }
  for (const std::string& name : list_visible_entries(folder)) {
    if (paths.size() == count) break;
    paths.push_back(std::string(folder) + "/" + name);
  }
  if (paths.size() < count) state.SkipWithError("the model folder holds too few networks");
  return paths;
}

void BM_LoadNetworks(benchmark::State& state) {
  const std::vector<std::string> paths = network_paths(state, state.range(0));
  if (paths.empty()) return;
  for (auto _ : state) {
    Ensemble ensemble;
    for (const std::string& path : paths) ensemble.add(path);
    benchmark::DoNotOptimize(ensemble.size());
  }
  state.counters["networks/s"] = benchmark::Counter(static_cast<double>(paths.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadNetworks)->Arg(1)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Evaluate(benchmark::State& state) {
  const std::vector<std::string> paths = network_paths(state, state.range(0));
  if (paths.empty()) return;
  Ensemble ensemble;
  for (const std::string& path : paths) ensemble.add(path);
  const std::size_t rows = state.range(1);
  std::mt19937_64 engine(1);
  std::vector<float> inputs(rows * 21);
  for (float& v : inputs) v = static_cast<float>(engine() % 4);
  for (auto _ : state) benchmark::DoNotOptimize(ensemble.average(inputs, rows, 21));
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Evaluate)
    ->ArgsProduct({{1, 20, 500}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond);

// The kernel alone on networks of random parameters (its time does not depend on the values: every
// branch is a select), in the form given by the first argument: 0 scalar, 1 avx2.
void BM_KernelForm(benchmark::State& state) {
  const auto form = state.range(0) == 1 ? VectorForm::avx2 : VectorForm::scalar;
  if (!runs(form)) {
    state.SkipWithError("the processor lacks the avx2 form");
    return;
  }
  std::mt19937_64 engine(2);
  std::normal_distribution<float> normal(0.0f, 0.5f);
  std::vector<NetworkWeights> networks(state.range(1));
  for (NetworkWeights& net : networks) {
    net.inputs = 21;
    net.inputLayer.resize(kHiddenUnits * 21);
    for (float& v : net.inputLayer) v = normal(engine);
    for (float& v : net.hl1) v = normal(engine);
    for (float& v : net.hl1Bias) v = normal(engine);
    net.bias = normal(engine);
    for (float& v : net.outputLayer) v = normal(engine);
    for (float& v : net.outputBias) v = normal(engine);
  }
  const std::size_t rows = state.range(2);
  std::vector<float> inputs(rows * 21);
  for (float& v : inputs) v = static_cast<float>(engine() % 4);
  for (auto _ : state) benchmark::DoNotOptimize(average_networks(networks, inputs, 21, form));
  state.counters["ns/sample/network"] = benchmark::Counter(
      static_cast<double>(rows * networks.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KernelForm)
    ->ArgNames({"avx2", "networks", "samples"})
    ->ArgsProduct({{0, 1}, {500}, {10000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvi

BENCHMARK_MAIN();
