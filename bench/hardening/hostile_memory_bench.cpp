// Peak resident memory of whole label_cohort runs on hostile inputs: cells, labels and headers of a
// megabyte and more, and a dataset log of a hundred megabytes, each set against a run on a tiny
// input (the program and the tensor library) and against the input's own size. Each input is
// made, run once and removed.
//   build/bench/hardening/hostile_memory_bench

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "json_io/json_io.hpp"
#include "table/tsv.hpp"
#include "tests/support/matrix_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi::testing_support {
namespace {

namespace fs = std::filesystem;

const std::string kLabelCohort = std::string(QUORVI_BINARY_DIR) + "/label_cohort";
const std::string kDemoResources = std::string(QUORVI_SOURCE_DIR) + "/demo/resources";
const std::string kOldLog = "{\"uploaded\": {\"OLD\": {\"display\": \"OLD\"}}, \"n\": 1}";

std::string base_matrix() { return format_tsv(random_matrix(3, 1)); }

std::string with_cell(const std::string& label, const std::string& cell) {
  std::string text = base_matrix();
  std::size_t start = text.find("\n" + label + "\t") + label.size() + 2;
  return text.replace(start, text.find('\t', start) - start, cell);
}

std::string million_feature_columns() {
  std::string header = "sample", row = "S0";
  for (const std::string& label : required_labels()) header += "\t" + label;
  for (int i = 0; i < 1000000; ++i) header += "\tF" + std::to_string(i);
  for (int i = 0; i < 1000000 + 158; ++i) row += "\t1";
  return header + "\n" + row + "\n";
}

std::string hundred_megabyte_log() {
  Json log = parse_json(kOldLog, "log");
  Json& history = log["history"];
  const std::string note(40, 'n');
  while (history.size() < 1200000) {
    history.push_back({{"cohort", "c" + std::to_string(history.size())}, {"note", note}});
  }
  return dump_json(log);
}

struct Input {
  const char* name;
  std::function<std::string()> matrix;
  std::function<std::string()> log;
};

struct Measure {
  long input_kb;
  long peak_kb;
  int exit_status;
};

// Writes the inputs into a fresh folder, runs the classifier on them and removes the folder. The
// inputs are let go of before the run: a child's peak counts what its parent held when it forked.
Measure run(const Input& input) {
  const TestFolder scratch("hostile_memory_bench");
  const fs::path folder = scratch.path();
  fs::create_directories(folder / "out");
  long input_kb = 0;
  {
    const std::string matrix = input.matrix(), log = input.log();
    std::ofstream(folder / "m.tsv", std::ios::binary) << matrix;
    std::ofstream(folder / "log.json", std::ios::binary) << log;
    input_kb = static_cast<long>((matrix.size() + log.size()) / 1024);
  }
  Outcome o = launch_and_wait({kLabelCohort,
                               {(folder / "m.tsv").string(), (folder / "out").string(), "C",
                                (folder / "log.json").string(), kDemoResources},
                               folder.string(),
                               {},
                               false});
  return {input_kb, o.peak_memory_kb, o.run.exit_status};
}

}  // namespace
}  // namespace quorvi::testing_support

int main() {
  using namespace quorvi::testing_support;
  auto old_log = [] { return kOldLog; };
  const Input inputs[] = {
      {"tiny matrix", base_matrix, old_log},
      {"megabyte cell", [] { return with_cell("SV.BCL6", std::string(1 << 20, 'x')); }, old_log},
      {"megabyte sample label",
       [] {
         std::string text = base_matrix();
         return text.replace(text.find("S0"), 2, std::string(1 << 20, 's'));
       },
       old_log},
      {"million feature columns", million_feature_columns, old_log},
      {"hundred-megabyte log", base_matrix, hundred_megabyte_log},
  };
  std::printf("%-26s %10s %10s %12s %6s\n", "input", "size MB", "peak MB", "above tiny MB", "exit");
  long baseline_kb = 0;
  for (const Input& input : inputs) {
    const Measure m = run(input);
    if (baseline_kb == 0) baseline_kb = m.peak_kb;
    std::printf("%-26s %10.1f %10.1f %12.1f %6d\n", input.name, m.input_kb / 1024.0,
                m.peak_kb / 1024.0, (m.peak_kb - baseline_kb) / 1024.0, m.exit_status);
  }
}
