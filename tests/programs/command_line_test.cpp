// The answers of the four programs to a person at the terminal (--help, --version, a wrong argument
// count, an option that is none), to a reader of standard output that has gone, and that all
// positional arguments are always a run, even when they read like options.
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
  std::vector<std::string> headings;        // of the help's lists of files, besides the statuses
  // All arguments, reading like options, and the program's first complete line of standard error
  // for them: they are a run that fails on what it is given.
  std::vector<std::string> option_like_run;
  std::string option_like_output;
  std::string option_like_error;
};

const std::vector<Program> programs = {
    {"label_cohort",
     "usage: label_cohort <input_file_path> <output_file_path> <cohort> <dataset_log_path> "
     "<resources_path>",
     {"input_file_path", "output_file_path", "cohort", "dataset_log_path", "resources_path"},
     {"\nRead:\n", "\nWritten:\n"},
     {"--help", "--help", "--help", "--help", "--help"},
     "Predictions will be written to:\n\n --help/--help_classified_samples.tsv\n",
     "label_cohort: cannot open '--help': No such file or directory"},
    {"build_views",
     "usage: build_views <cohort1> <cohort2|noset2> <user_data_path> <resources_path> "
     "<dataset_log_path>",
     {"cohort1", "cohort2", "user_data_path", "resources_path", "dataset_log_path"},
     {"\nRead, for a cohort <c> named under ", "\nWritten, in this order"},
     {"--help", "--version", "-h", "--help", "--help"},
     "",
     "build_views: cannot open '--help': No such file or directory"},
    {"view_report",
     "usage: view_report <user_data_path> <cohort1> <cohort2|noset2> <output_html>",
     {"user_data_path", "cohort1", "cohort2", "output_html"},
     {"\nRead, with <cohort1> and <cohort2> as given:\n", "\nWritten:\n"},
     {"--help", "--help", "-h", "--version"},
     "",
     "view_report: predictions table: cannot open "
     "'--help/files/classifications/--help_-h_predictions.tsv': No such file or directory"},
    // Its one argument is a folder, which can be named ./--help.
    {"check_resources",
     "usage: check_resources <resources_path>",
     {"resources_path"},
     {},
     {"./--help"},
     "",
     "check_resources: no reference cohort in './--help/files/gsms/' has a predictions table in "
     "'./--help/files/classifications/'"},
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

using Scratch = testing_support::TestFolder;

ProgramRun run(const Program& program, const std::vector<std::string>& args,
               const Scratch& scratch) {
  return testing_support::run_program(QUORVI_BINARY_DIR "/" + program.name, args, scratch.path(),
                                      scratch.path());
}

class CommandLine : public testing::TestWithParam<Program> {};

TEST_P(CommandLine, HelpExplainsEveryArgumentTheFilesAndTheExitStatuses) {
  const Program& program = GetParam();
  Scratch scratch;
  const std::string usage_lines = program.usage + "\n       " + program.name +
                                  " --help | -h\n       " + program.name + " --version\n\n";
  for (const std::string option : {"--help", "-h"}) {
    ProgramRun r = run(program, {option}, scratch);
    EXPECT_EQ(r.exit_status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_TRUE(r.out.starts_with(usage_lines)) << r.out;
    EXPECT_NE(r.out.find("\nArguments:\n"), std::string::npos) << r.out;
    for (const std::string& name : program.argument_names) {
      EXPECT_NE(r.out.find("\n  " + name + " "), std::string::npos) << name << " in\n" << r.out;
    }
    std::vector<std::string> headings = program.headings;
    headings.insert(headings.end(), {"\nExit status:\n  0  ", "\n  1  "});
    for (const std::string& heading : headings) {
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

// Short of all arguments, an option that is none, or one beside another argument, is no run.
TEST_P(CommandLine, TooFewArgumentsAreOneUsageLineOnStandardError) {
  const Program& program = GetParam();
  Scratch scratch;
  const std::size_t count = program.argument_names.size();
  std::vector<std::vector<std::string>> wrong = {
      {}, {"--versions"}, {"-x"}, {""}, {"--help2"}, {"--help", "x"}, {"--version", "-h"}};
  if (count > 1) wrong.push_back(std::vector<std::string>(count - 1, "a"));
  for (const std::vector<std::string>& args : wrong) {
    if (args.size() >= count) continue;
    ProgramRun r = run(program, args, scratch);
    EXPECT_EQ(r.exit_status, 1) << args.size() << " arguments";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, program.name + ": " + program.usage + "\n");
  }
}

TEST_P(CommandLine, AllArgumentsAreARunWhateverTheySay) {
  const Program& program = GetParam();
  Scratch scratch;
  ProgramRun r = run(program, program.option_like_run, scratch);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, program.option_like_output);
  EXPECT_EQ(r.err, program.option_like_error + "\n");
}

// A reader that goes away ends the run with a line on standard error, not silently by SIGPIPE.
TEST_P(CommandLine, AReaderOfStandardOutputThatIsGoneIsOneLineOnStandardError) {
  const Program& program = GetParam();
  Scratch scratch;
  for (const std::string option : {"--help", "--version"}) {
    testing_support::Launch launch{QUORVI_BINARY_DIR "/" + program.name, {option}, scratch.path()};
    launch.output_reader_gone = true;
    const ProgramRun r = testing_support::launch_and_wait(launch).run;
    EXPECT_EQ(r.exit_status, 1) << option;
    EXPECT_EQ(r.err, program.name + ": cannot write to standard output: Broken pipe\n") << option;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::ValuesIn(programs),
                         [](const auto& info) { return info.param.name; });

// The host never passes options: with five arguments a cohort named "--help" is classified and
// viewed like any other.
TEST(FiveArguments, ACohortNamedLikeAnOptionIsClassifiedAndViewed) {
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
