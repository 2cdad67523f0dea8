// The answers of both programs to a person at the terminal (--help, --version, a wrong argument
// count), and that five arguments are always a run, even when one of them reads like an option.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/version.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;

struct Program {
  std::string name;
  std::string usage;                        // the line both the help and a usage error start with
  std::vector<std::string> argument_names;  // each must be explained by --help
};

const std::vector<Program> programs = {
    {"label_cohort",
     "usage: label_cohort <input_file_path> <output_file_path> <cohort> <dataset_log_path> "
     "<resources_path>",
     {"input_file_path", "output_file_path", "cohort", "dataset_log_path", "resources_path"}},
    {"build_views",
     "usage: build_views <cohort1> <cohort2|noset2> <user_data_path> <resources_path> "
     "<dataset_log_path>",
     {"cohort1", "cohort2", "user_data_path", "resources_path", "dataset_log_path"}},
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

using Scratch = testing_support::TestFolder;

ProgramRun run(const Program& program, const std::vector<std::string>& args,
               const Scratch& scratch) {
  return testing_support::run_program(QUORVI_BINARY_DIR "/" + program.name, args, scratch.path(),
                                      scratch.path());
}

class CommandLine : public testing::TestWithParam<Program> {};

TEST_P(CommandLine, HelpExplainsEveryArgumentTheFoldersAndTheExitStatuses) {
  const Program& program = GetParam();
  Scratch scratch;
  for (const std::string option : {"--help", "-h"}) {
    ProgramRun r = run(program, {option}, scratch);
    EXPECT_EQ(r.exit_status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_TRUE(r.out.starts_with(program.usage + "\n")) << r.out;
    for (const std::string& name : program.argument_names) {
      EXPECT_NE(r.out.find("\n  " + name + " "), std::string::npos) << name << " in\n" << r.out;
    }
    for (const std::string heading : {"\nRead", "\nWritten", "\nExit status:\n  0  ", "\n  1  "}) {
      EXPECT_NE(r.out.find(heading), std::string::npos) << heading << " in\n" << r.out;
    }
  }
}

TEST_P(CommandLine, VersionIsOneLineWithTheBuildsVersion) {
  Scratch scratch;
  ProgramRun r = run(GetParam(), {"--version"}, scratch);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, GetParam().name + " " + version_text() + "\n");
}

TEST_P(CommandLine, AWrongArgumentCountIsOneUsageLineOnStandardError) {
  const Program& program = GetParam();
  Scratch scratch;
  const std::vector<std::vector<std::string>> wrong = {
      {},   {"--versions"}, {"-x"},          {"a", "b", "c", "d"},
      {""}, {"--help2"},    {"--help", "x"}, {"--version", "-h"}};
  for (const std::vector<std::string>& args : wrong) {
    ProgramRun r = run(program, args, scratch);
    EXPECT_EQ(r.exit_status, 1) << args.size() << " arguments";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, program.name + ": " + program.usage + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::ValuesIn(programs),
                         [](const auto& info) { return info.param.name; });

// The host never passes options: with five arguments a cohort named "--help" is classified and
// viewed like any other.
TEST(FiveArguments, ACohortNamedLikeAnOptionIsARun) {
  Scratch scratch;
  const fs::path user_data = fs::path(scratch.path()) / "user_data";
  fs::copy(QUORVI_SOURCE_DIR "/demo/user_data", user_data, fs::copy_options::recursive);
  const std::string resources = QUORVI_SOURCE_DIR "/demo/resources";
  const std::string log = (user_data / "files/dataset_log.json").string();
  const std::string classifications =
      (user_data / "src/py/Quorvi_tool_for_app/classifications").string();

  ProgramRun classified =
      run(programs[0],
          {(user_data / "files/gsms/DEMO.tsv").string(), classifications, "--help", log, resources},
          scratch);
  ASSERT_EQ(classified.exit_status, 0) << classified.err;
  EXPECT_TRUE(classified.out.starts_with("Predictions will be written to:")) << classified.out;
  EXPECT_TRUE(fs::exists(classifications + "/--help_classified_samples.tsv"));

  // The generator reads an uploaded cohort's matrix under the cohort's name.
  fs::copy_file(user_data / "files/gsms/DEMO.tsv", user_data / "files/gsms/--help.tsv");
  ProgramRun viewed =
      run(programs[1], {"--help", "noset2", user_data.string(), resources, log}, scratch);
  ASSERT_EQ(viewed.exit_status, 0) << viewed.err;
  EXPECT_TRUE(fs::exists(user_data / "files/plots/umap_plotly_--help_noset2.json"));
  EXPECT_EQ(viewed.out.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace quorvi
