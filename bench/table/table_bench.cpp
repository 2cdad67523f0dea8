// Reading, reducing and writing alteration matrices of cohort size; the peak resident memory of
// the process is reported as a counter (it includes the generated text itself).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <string_view>

#include "format_data.hpp"
#include "table/tsv.hpp"

namespace {

// A features-by-samples matrix text with every required label plus extra features, small states,
// each state followed by the suffix: ".0" as this system and a Python table writer write them.
std::string matrix_text(std::size_t features, std::size_t samples, std::string_view suffix = "") {
  std::mt19937_64 engine(7);
  std::vector<std::string> labels = quorvi::required_labels();
  for (std::size_t i = labels.size(); i < features; ++i)
    labels.push_back("EXTRA" + std::to_string(i));
  std::string text = "gene";
  for (std::size_t s = 0; s < samples; ++s) text += "\tsample_" + std::to_string(s);
  text += '\n';
  for (const std::string& label : labels) {
    text += label;
    for (std::size_t s = 0; s < samples; ++s) {
      text += '\t';
      text += static_cast<char>('0' + (engine() % 8 == 0 ? 1 + engine() % 2 : 0));
      text += suffix;
    }
    text += '\n';
  }
  return text;
}

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ParseMatrix(benchmark::State& state) {
  std::string text = matrix_text(200, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::parse_tsv(text, {.source_name = "bench"}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["peak_MB"] = peak_megabytes();
}

// The generator's reading of a cohort's matrix as the generator wrote it.
void BM_ParseWrittenMatrix(benchmark::State& state) {
  std::string text = matrix_text(200, static_cast<std::size_t>(state.range(0)), ".0");
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::parse_alteration_matrix(text, "bench"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReduceMatrix(benchmark::State& state) {
  quorvi::LabelledTable matrix = quorvi::parse_tsv(
      matrix_text(200, static_cast<std::size_t>(state.range(0))), {.source_name = "bench"});
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::construct_reduced_winning_version(matrix));
  state.counters["peak_MB"] = peak_megabytes();
}

// The classifier's reading: the table, then the check that no sample or feature stands twice.
void BM_ParseAlterationMatrix(benchmark::State& state) {
  std::string text = matrix_text(200, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::parse_alteration_matrix(text, "bench"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The count of odd states behind the warnings, over the 158 labels the reduction uses.
void BM_CheckStates(benchmark::State& state) {
  quorvi::LabelledTable matrix = quorvi::parse_tsv(
      matrix_text(200, static_cast<std::size_t>(state.range(0))), {.source_name = "bench"});
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::check_alteration_states(matrix));
}

void BM_FormatMatrix(benchmark::State& state) {
  quorvi::LabelledTable matrix = quorvi::parse_tsv(
      matrix_text(200, static_cast<std::size_t>(state.range(0))), {.source_name = "bench"});
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::format_tsv(matrix));
  state.counters["peak_MB"] = peak_megabytes();
}

// A classification of cohort size as the generator reads it: columns typed as a whole, with a
// set of years, a column of numbers the types do not name, and one whose first text comes late.
std::string classification_text(std::size_t samples) {
  std::mt19937_64 engine(11);
  std::string text = "sample\tPredictedCluster\tConfidence\tC1\tC2\tC3\tC4\tC5\tset\tage\tbatch\n";
  for (std::size_t s = 0; s < samples; ++s) {
    text += "sample_" + std::to_string(s) + "\tC" + std::to_string(1 + engine() % 5);
    for (int c = 0; c < 6; ++c) text += "\t0." + std::to_string(engine() % 10000);
    text += "\t1999\t" + std::to_string(20 + engine() % 60);
    text += '\t';
    text += s + 1 == samples ? std::string("late") : std::to_string(engine() % 100);
    text += '\n';
  }
  return text;
}

void BM_ParseClassification(benchmark::State& state) {
  const std::string text = classification_text(static_cast<std::size_t>(state.range(0)));
  const quorvi::TsvOptions options = {
      .source_name = "bench",
      .text_columns = {"set", "PredictedCluster"},
      .number_columns = {"C1", "C2", "C3", "C4", "C5", "Confidence", "U1", "U2"},
      .other_columns = quorvi::ColumnTyping::WholeColumn};
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::parse_tsv(text, options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ParseMatrix)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWrittenMatrix)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceMatrix)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAlterationMatrix)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckStates)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatMatrix)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseClassification)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
