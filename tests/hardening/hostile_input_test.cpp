// Hostile inputs through the real programs: each one either gives the documented result or a
// clear one-line error naming the file and place, never a crash, a hang or memory far beyond
// the input's size.
#include <functional>

#include "harness.hpp"
#include "json_io/json_io.hpp"
#include "tests/support/case_name.hpp"

namespace quorvi::testing_support {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryFactor = 30;  // redzones and shadow memory
#else
constexpr long kMemoryFactor = 10;
#endif

// The memory a run on a tiny input needs: the program and the tensor library.
long baseline_memory_kb() {
  static const long baseline = [] {
    fs::path folder =
        fs::temp_directory_path() / ("hardening_baseline_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "m.tsv") << format_tsv(random_matrix(3, 1));
    std::ofstream(folder / "log.json") << kOldLog;
    Outcome o = launch_and_wait({kLabelCohort,
                                 {(folder / "m.tsv").string(), folder.string(), "B",
                                  (folder / "log.json").string(), kDemoResources},
                                 folder.string(),
                                 {},
                                 false});
    fs::remove_all(folder);
    return o.peak_memory_kb;
  }();
  return baseline;
}

std::string base_matrix() { return format_tsv(random_matrix(3, 1)); }

// The base matrix with the first cell of the row labelled `label` replaced.
std::string with_cell(const std::string& label, const std::string& cell) {
  std::string text = base_matrix();
  std::size_t row = text.find("\n" + label + "\t");
  std::size_t start = row + label.size() + 2;
  return text.replace(start, text.find('\t', start) - start, cell);
}

std::string with_row_label(const std::string& from, const std::string& to) {
  std::string text = base_matrix();
  return text.replace(text.find("\n" + from + "\t") + 1, from.size(), to);
}

std::string replaced_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

struct HostileMatrix {
  const char* name;
  std::function<std::string()> make;
  // The diagnostic after "label_cohort: ", {m} standing for the matrix path; empty for a run
  // that completes.
  std::string error;
};

class HostileMatrixTest : public ScratchRoot, public testing::WithParamInterface<HostileMatrix> {};

TEST_P(HostileMatrixTest, GivesTheResultOrAOneLineErrorWithinBoundedMemory) {
  const long baseline = baseline_memory_kb();
  const std::string matrix = GetParam().make();
  write("matrix.tsv", matrix);
  Outcome outcome = launch_and_wait(classifier());
  std::string error = GetParam().error;
  for (std::size_t at; (at = error.find("{m}")) != std::string::npos;) {
    error.replace(at, 3, path("matrix.tsv"));
  }
  if (error.empty()) {
    EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.run.err, "");
    EXPECT_NE(read("log.json"), kOldLog);
  } else {
    EXPECT_EQ(outcome.run.exit_status, 1);
    EXPECT_EQ(outcome.run.err, "label_cohort: " + error + "\n");
    EXPECT_EQ(read_file(table_path()), kOldTable);
    EXPECT_EQ(read("log.json"), kOldLog);
    EXPECT_FALSE(fs::exists(path("out/C_classified_samples.provenance.json")));
  }
  EXPECT_LE(outcome.peak_memory_kb,
            baseline + kMemoryFactor * static_cast<long>(matrix.size() / 1024) + 20000);
}

const std::string kCell = "'{m}', row 'SV.BCL6', column 'S0': ";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileMatrixTest,
    testing::Values(
        HostileMatrix{"Empty", [] { return std::string(); },
                      "{m}: the file is empty (no header line)"},
        HostileMatrix{"HeaderOnly", [] { return std::string("gene\tS0\tS1\n"); },
                      "'{m}': " + kLacksEveryLabel},
        HostileMatrix{"RaggedRow", [] { return with_cell("BCL6", "0\t1"); },
                      "{m}:3: 5 fields where the header has 4"},
        HostileMatrix{"ByteOrderMark", [] { return "\xEF\xBB\xBF" + base_matrix(); }, ""},
        HostileMatrix{"NulByteInACell", [] { return with_cell("SV.BCL6", std::string("1\0", 2)); },
                      kCell + "'1\\x00' is not a number"},
        HostileMatrix{"InvalidUtf8", [] { return with_row_label("gene", "gene\xff"); },
                      "{m}:1:5: invalid UTF-8"},
        HostileMatrix{"CarriageReturnsAlone",
                      [] { return replaced_all(base_matrix(), '\n', '\r'); }, ""},
        HostileMatrix{"MegabyteCell",
                      [] { return with_cell("SV.BCL6", std::string(1 << 20, 'x')); },
                      kCell + "'" + std::string(60, 'x') + "...' is not a number"},
        HostileMatrix{"MegabyteSampleLabel",
                      [] {
                        std::string text = base_matrix();
                        return text.replace(text.find("S0"), 2, std::string(1 << 20, 's'));
                      },
                      ""},
        HostileMatrix{"MillionFeatureColumns",
                      [] {
                        std::string header = "sample", row = "S0";
                        for (const std::string& label : required_labels()) header += "\t" + label;
                        for (int i = 0; i < 1000000; ++i) header += "\tF" + std::to_string(i);
                        for (int i = 0; i < 1000000 + 158; ++i) row += "\t1";
                        return header + "\n" + row + "\n";
                      },
                      ""},
        HostileMatrix{"Infinity", [] { return with_cell("SV.BCL6", "1e400"); },
                      kCell + "not a finite number"},
        HostileMatrix{"Inf", [] { return with_cell("SV.BCL6", "-inf"); },
                      kCell + "not a finite number"},
        HostileMatrix{"NaNIsMissing", [] { return with_cell("SV.BCL6", "NaN"); },
                      kCell + "empty cell where a number is required"},
        HostileMatrix{"Hexadecimal", [] { return with_cell("SV.BCL6", "0x10"); },
                      kCell + "'0x10' is not a number"},
        HostileMatrix{"LeadingSpace", [] { return with_cell("SV.BCL6", " 1"); },
                      kCell + "' 1' is not a number"},
        HostileMatrix{"TrailingSpace", [] { return with_cell("SV.BCL6", "1 "); },
                      kCell + "'1 ' is not a number"},
        HostileMatrix{"NegativeZeroAndReals", [] { return with_cell("SV.BCL6", "-0"); }, ""},
        HostileMatrix{"RepeatedFeatureLabel", [] { return base_matrix() + "MYD88\t5\t5\t5\n"; },
                      "'{m}': the feature label 'MYD88' stands twice, at line 142, column 1 and at "
                      "line 160, column 1"},
        HostileMatrix{"RepeatedSampleLabel",
                      [] {
                        std::string text = base_matrix();
                        return text.replace(text.find("S1"), 2, "S0");
                      },
                      "'{m}': the sample identifier 'S0' stands twice, at line 1, column 2 and at "
                      "line 1, column 3"},
        HostileMatrix{"RepeatedSampleRow",
                      [] {
                        LabelledTable m = transpose(random_matrix(3, 1));
                        m.set_row_labels({"S0", "S\n1", "S0"});  // the second spans two lines
                        return format_tsv(m);
                      },
                      "'{m}': the sample identifier 'S0' stands twice, at line 2, column 1 and at "
                      "line 5, column 1"},
        HostileMatrix{"LabelInOtherCase", [] { return with_row_label("TP53", "tp53"); },
                      "'{m}': the alteration matrix lacks 1 label: TP53 (for TP53_biallelic)"},
        HostileMatrix{"LabelWithTrailingSpace", [] { return with_row_label("TP53", "TP53 "); },
                      "'{m}': the alteration matrix lacks 1 label: TP53 (for TP53_biallelic)"}),
    [](const testing::TestParamInfo<HostileMatrix>& info) { return info.param.name; });

TEST_F(ScratchRoot, ALogNestedTooDeeplyIsRefusedAndKeptAsItWas) {
  std::string log = "{\"uploaded\": {}, \"x\": ";
  log.append(100000, '[');
  log.append(100000, ']');
  log.append("}");
  write("log.json", log);
  Outcome outcome = launch_and_wait(classifier());
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err, "label_cohort: " + path("log.json") +
                                 ":1:1022: invalid JSON: nested deeper than 1000 levels\n");
  EXPECT_EQ(read("log.json"), log);
  EXPECT_EQ(read_tsv(table_path()).rows(), 3u);
}

TEST_F(ScratchRoot, AHundredMegabyteLogIsCarriedOverWithinBoundedMemory) {
  // A child's peak memory counts what its parent held when it forked, so the test lets go of the
  // big log before the run (launch gives freed memory back) and rebuilds the expected result after.
  const long baseline = baseline_memory_kb();
  long input_kb = 0;
  {
    Json log = parse_json(kOldLog, "log");
    Json& history = log["history"];
    const std::string note(40, 'n');
    while (history.size() < 1200000) {
      history.push_back({{"cohort", "c" + std::to_string(history.size())}, {"note", note}});
    }
    const std::string text = dump_json(log);
    write("log.json", text);
    write("log.before", text);
    input_kb = static_cast<long>(text.size() / 1024);
  }
  Outcome outcome = launch_and_wait(classifier());
  ASSERT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
  Json expected = read_json_file(path("log.before"));
  expected["uploaded"]["C"] = {{"display", "C display"}, {"withUploaded", true}};
  EXPECT_EQ(read("log.json"), dump_json(expected));
  std::printf("log of %ld MB: peak memory %ld MB, %ld MB above a run on a tiny log\n",
              input_kb / 1024, outcome.peak_memory_kb / 1024,
              (outcome.peak_memory_kb - baseline) / 1024);
  EXPECT_LE(outcome.peak_memory_kb, baseline + kMemoryFactor * input_kb);
}

// Parameter archives whose declared sizes or offsets point outside them, or that are cut short.
class BrokenArchiveTest : public ScratchRoot, public testing::WithParamInterface<const char*> {};

TEST_P(BrokenArchiveTest, EndsTheRunWithOneLineNamingTheFile) {
  const std::string models =
      "res/src/py/Quorvi_tool_for_app/saved_models/"
      "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5";
  fs::create_directories(path(models));
  const std::string archive = path(models) + "/" + GetParam();
  fs::copy_file(
      std::string(QUORVI_SOURCE_DIR) + "/Quorvi_tool_for_app/tests/fixtures/params/" + GetParam(),
      archive);
  Launch launch = classifier();
  launch.args[4] = path("res");
  Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_TRUE(outcome.run.err.starts_with("label_cohort: ")) << outcome.run.err;
  EXPECT_NE(outcome.run.err.find(archive), std::string::npos) << outcome.run.err;
  EXPECT_EQ(std::count(outcome.run.err.begin(), outcome.run.err.end(), '\n'), 1);
  EXPECT_EQ(read_file(table_path()), kOldTable);
  EXPECT_EQ(read("log.json"), kOldLog);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BrokenArchiveTest,
                         testing::Values("view_beyond_storage.pt", "storage_too_small.pt",
                                         "truncated.pt", "corrupted.pt", "legacy.pt"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

}  // namespace
}  // namespace quorvi::testing_support
