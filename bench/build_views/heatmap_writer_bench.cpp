// The heat-map data written as text, alone: the writer's share of a large comparison, without
// reading, recoding or the file system. The table is of the size of two cohorts of 50,000 samples
// with the features of a reference matrix, the cells drawn as the alteration states are spread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "varigrid_utils.hpp"

namespace {

quorvi::HeatmapData synthetic_heatmap(std::size_t samples, std::size_t rows) {
  std::mt19937_64 engine(5);
  std::uniform_int_distribution<int> state(0, 15);
  quorvi::HeatmapData heatmap;
  for (std::size_t r = 0; r < rows; ++r) {
    heatmap.rows.push_back(std::string("hmap_FEATURE").append(std::to_string(r)));
    heatmap.q_values.emplace_back(r % 7 ? std::optional<double>(1.0 / double(r + 3))
                                        : std::nullopt);
  }
  for (std::size_t s = 0; s < samples; ++s) {
    heatmap.samples.push_back(std::string("GSM").append(std::to_string(1000000 + s)));
    for (std::size_t r = 0; r < rows; ++r) {
      const int drawn = state(engine);
      heatmap.states.push_back(drawn < 12 ? 0 : drawn - 11);
      heatmap.state_missing.push_back(drawn == 15 ? 1 : 0);
    }
    heatmap.cluster.push_back(
        quorvi::Cell::of_text(std::string("C").append(std::to_string(1 + s % 5))));
    heatmap.confidence.emplace_back(0.001 * double(s % 1000));
    heatmap.set.push_back(quorvi::Cell::of_text(s % 2 ? "REFA" : "Trial"));
  }
  return heatmap;
}

void BM_StreamHeatmap(benchmark::State& state) {
  const quorvi::HeatmapData heatmap =
      synthetic_heatmap(static_cast<std::size_t>(state.range(0)), 158);
  std::size_t bytes = 0;
  for (auto _ : state) {
    quorvi::stream_heatmap_json(heatmap, [&](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_StreamHeatmap)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
