// Reading and writing a dataset log of the hosting application's size: an `uploaded` object of
// many cohorts and a large array of records with reals, text outside ASCII and the values that
// only Python's reader takes (NaN, integers beyond 64 bits, unpaired surrogates).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "json_io/json_io.hpp"

namespace {

std::string log_text(std::size_t records) {
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> real(0.0, 1.0);
  std::string text = "{\"uploaded\": {";
  for (std::size_t c = 0; c < 2000; ++c) {
    if (c > 0) text += ", ";
    text += "\"cohort" + std::to_string(c) + "\": {\"display\": \"Caf\\udce9 \\u00e9tude " +
            std::to_string(c) + "\", \"withUploaded\": true}";
  }
  text += "}, \"records\": [";
  for (std::size_t r = 0; r < records; ++r) {
    if (r > 0) text += ", ";
    text += "{\"id\": \"S" + std::to_string(r) + "\", \"v\": [";
    for (int k = 0; k < 8; ++k) text += std::to_string(real(engine)) + ", ";
    text += "NaN, 123456789012345678901234567890], \"t\": \"x\\ud800 \\u4e2d\"}";
  }
  return text + "]}";
}

void BM_ParseLog(benchmark::State& state) {
  const std::string text = log_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::parse_json(text, "bench"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DumpLog(benchmark::State& state) {
  const quorvi::Json log =
      quorvi::parse_json(log_text(static_cast<std::size_t>(state.range(0))), "bench");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string written = quorvi::dump_json(log);
    bytes += written.size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_ParseLog)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpLog)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
