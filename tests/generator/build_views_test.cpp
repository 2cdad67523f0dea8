// End-to-end runs of build_views on a small uploaded cohort (Trial) and reference cohort (REFA):
// the view files are compared with committed expected files, and every way a run can fail is
// checked for its one-line diagnostic and the files it leaves.
//
// After a deliberate change of the outputs, regenerate the expected files with
//   QUORVI_UPDATE_EXPECTED=1 ctest --test-dir build -R WriteTheFourViewFilesAsExpected
// and review the difference before committing it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "json_io/json_io.hpp"
#include "paths/provenance_names.hpp"
#include "table/tsv.hpp"
#include "tests/support/cohort_builder.hpp"
#include "tests/support/matrix_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

using cohort_builder::CohortSpec;
using cohort_builder::RunTree;
using testing_support::ProgramRun;
using testing_support::TestFolder;
using testing_support::with_root;

// The macro must expand to a string literal, because the path is formed by joining two adjacent
// literals at compile time; a macro holding a std::string would not compile here.
const std::string program = QUORVI_BINARY_DIR "/build_views";
// Lies in the source tree, not the build tree, so a run that regenerates the expected files
// changes files under version control. It holds one folder for each SuccessCase name; the folder
// trial_vs_refa is also read by the failure cases with same_as_success and by the test of a
// missing provenance record.
const std::string expected_root = QUORVI_SOURCE_DIR "/tests/generator/expected";

// The identifiers of Trial include one with a space and a letter outside ASCII, which the JSON
// files must escape and the figure must escape twice.
CohortSpec trial_cohort() {
  // Twelve samples, 'Trial-1' to 'Trial-12' but for the third. Cases below address them by
  // zero-based position, so that row 4 is 'Trial-5', and list the rows 0 to 11 explicitly: a
  // change of the number 12 means changing those lists and the expected files too.
  CohortSpec trial{"Trial", 12, 3, {}, ""};
  // The default identifiers are computed from the spec while its own list is still empty, and then
  // stored in it, so that one of them can be replaced while the others keep the names that the
  // failure messages quote.
  trial.identifiers = cohort_builder::identifiers_of(trial);
  // The two bytes c3 bc are one letter in UTF-8. The hexadecimal escape ends at '-', which is no
  // hexadecimal digit; a digit or a letter from a to f straight after it would be taken into the
  // escape. No failure case names this third sample, so the messages there stay plain ASCII.
  trial.identifiers[2] = "Trial \xc3\xbc-3";
  return trial;
}
// Ten samples, 'REFA-1' to 'REFA-10'. As second cohort they appear with the suffix '_2', for
// example 'REFA-1_2', which the messages and checks below rely on.
const CohortSpec refa_cohort{"REFA", 10, 4, {}, ""};

// Gives the place of an uploaded cohort's table, under the user data. The table of a shipped
// cohort lies under the resources instead, see refa_predictions, so this must not be used for
// REFA.
std::string classification_of(const RunTree& tree, const std::string& cohort) {
  return tree.user_data + "/src/py/Quorvi_tool_for_app/classifications/" + cohort +
         "_classified_samples.tsv";
}
// Like classification_of, valid for uploaded cohorts only; refa_matrix gives the shipped
// counterpart.
std::string matrix_of(const RunTree& tree, const std::string& cohort) {
  return tree.user_data + "/files/gsms/" + cohort + ".tsv";
}

// The provenance record that the classifier leaves beside an uploaded cohort's table, with what
// the generator reads of it: the SHA-256 of the matrix as it stands now.
void record_provenance(const RunTree& tree, const std::string& cohort) {
  Json matrix = Json::object();
  matrix["path"] = matrix_of(tree, cohort);
  // The digest is taken from the file at the moment of the call, so the matrix must exist already,
  // and any later edit of it makes the record stale until this function is called again. Cases
  // that edit the matrix depend on that difference.
  matrix["sha256"] = sha256_hex(read_file(matrix_of(tree, cohort)));
  Json record = Json::object();
  record["program"] = "label_cohort";
  record["input_matrix"] = std::move(matrix);
  // The record's path is derived from that of the table: 'Trial_classified_samples.tsv' goes with
  // 'Trial_classified_samples.provenance.json' in the same folder, as the expected messages spell
  // it out. An earlier record there is replaced.
  write_json_file(provenance_path(classification_of(tree, cohort)), record);
}

// A complete input tree in a folder of its own, built anew for each test, so a case may delete or
// damage any input without touching another case. It starts in a state from which build_views
// succeeds for Trial, for REFA and for the two together; a failure case then breaks one thing in
// it.
struct Fixture {
  TestFolder folder;
  // Must stay declared after `folder`: members are initialised in the order of their declaration,
  // and this initialiser calls folder.path().
  RunTree tree = cohort_builder::make_run_tree(folder.path(), cohort_builder::matrix_features());
  Fixture() {
    cohort_builder::add_uploaded_cohort(tree, trial_cohort());
    // Has to follow add_uploaded_cohort, since it reads the matrix to hash it. REFA gets no such
    // record: it is a reference cohort, and the runs with it expect no warning about one.
    record_provenance(tree, "Trial");
    cohort_builder::add_reference_cohort(tree, refa_cohort);
    // The folder handed to the launcher for its own use, kept beside the input tree so that
    // nothing it holds can be taken for an input or an output of build_views.
    std::filesystem::create_directories(folder.path() + "/scratch");
  }
  // The five arguments for two cohort arguments.
  std::vector<std::string> args(const std::string& cohort1, const std::string& cohort2) const {
    // The order is that of the program's usage line: cohort1, cohort2, user data, resources,
    // dataset log. The cohort names are passed on unchecked, since several cases need names that
    // build_views refuses.
    return {cohort1, cohort2, tree.user_data, tree.resources, tree.dataset_log};
  }
  // Reports the outcome without judging it: success and failure tests share this function, and
  // each compares the exit status itself.
  ProgramRun run(const std::vector<std::string>& args) const {
    return testing_support::run_program(program, args, "", folder.path() + "/scratch");
  }
  // With QUORVI_VECTOR_FORM set to `form`.
  ProgramRun run_in_form(const std::vector<std::string>& args, const std::string& form) const {
    // Built by hand rather than through run_program because the environment variable has to be set
    // for the child alone. Setting it in this process would carry over to the tests that run after
    // this one.
    testing_support::Launch launch{program, args, folder.path() + "/scratch"};
    launch.env = {"QUORVI_VECTOR_FORM=" + form};
    // Names the current folder of the test process explicitly, so a run in a chosen form starts
    // from a known place rather than from whatever a Launch holds by default.
    launch.working_folder = std::filesystem::current_path().string();
    return testing_support::launch_and_wait(launch).run;
  }
  // The order is the one in which build_views writes the files, and FailureCase::files_written
  // counts along it. Tests also pick by index: 0 is the predictions table, 1 the heat-map data, 2
  // the viewer configuration, 3 the figure. The second name goes in as typed, so Trial and REFA2
  // give 'Trial_REFA2_predictions.tsv', though the cohort loaded is REFA.
  std::vector<std::string> outputs(const std::string& cohort1, const std::string& cohort2) const {
    const std::string pair = cohort1 + "_" + cohort2;
    return {tree.user_data + "/files/classifications/" + pair + "_predictions.tsv",
            tree.user_data + "/files/data/dlbcl_" + pair + "_data.json",
            tree.user_data + "/files/config/config_" + pair + ".json",
            tree.user_data + "/files/plots/umap_plotly_" + pair + ".json"};
  }
};

// Compares a produced text with its committed expected file, or rewrites that file on request.
void expect_matches_expected(const std::string& produced, const std::string& expected_path) {
  // Only the presence of the variable counts, so an empty value or "0" also rewrites the files. In
  // that mode the comparison below passes because it reads back what was just written, and the
  // vector forms overwrite one another's files; a difference between forms shows only in the next
  // run without the variable.
  if (std::getenv("QUORVI_UPDATE_EXPECTED") != nullptr) {
    // Lets a newly added SuccessCase create its own folder on the first regenerating run.
    std::filesystem::create_directories(std::filesystem::path(expected_path).parent_path());
    write_file_atomically(expected_path, produced);
  }
  // A fatal assertion in a helper leaves the helper only, not the test that called it. The
  // caller's loop therefore goes on to the other outputs, and one run reports all the expected
  // files that are missing or different.
  ASSERT_TRUE(std::filesystem::exists(expected_path)) << expected_path;
  EXPECT_EQ(produced, read_file(expected_path)) << "differs from " << expected_path;
}

// The name has two uses: it is the first part of the test's name and the folder of the expected
// files under expected_root. Renaming a case therefore means moving its folder, and the name may
// hold only letters, digits and underscores, as GoogleTest requires of parameter names.
struct SuccessCase {
  std::string name;
  std::string cohort1;
  std::string cohort2;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

// Every form this processor runs must write the same bytes.
class Runs : public ::testing::TestWithParam<std::tuple<SuccessCase, VectorForm>> {};

TEST_P(Runs, WriteTheFourViewFilesAsExpected) {
  const auto& [c, form] = GetParam();
  // Skips rather than passes, so a report shows which forms were not exercised on this machine.
  // What happens when such a form is requested all the same is checked by
  // RefusesAVectorFormItCannotRun.
  if (!runs(form))
    GTEST_SKIP() << "the " << form_name(form)
                 << " form is not run: this build or processor lacks it";
  const Fixture fixture;
  const ProgramRun run =
      fixture.run_in_form(fixture.args(c.cohort1, c.cohort2), std::string(form_name(form)));
  // Fatal, because after a failed run the outputs read below may not exist, and the program's own
  // message is the useful report.
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The path holds the case but not the form. All forms are thus held to one set of files, and a
  // form whose rounding differs in a single printed digit fails here or in the loop below.
  expect_matches_expected(run.out, expected_root + "/" + c.name + "/stdout.txt");
  for (const std::string& output : fixture.outputs(c.cohort1, c.cohort2)) {
    expect_matches_expected(
        read_file(output),
        expected_root + "/" + c.name + "/" + std::filesystem::path(output).filename().string());
  }
  // The figure file is one JSON string holding the figure's text.
  const std::string figure_file = read_file(fixture.outputs(c.cohort1, c.cohort2)[3]);
  // Parsed twice: the first pass undoes the escaping of the outer string, the second reads the
  // figure inside it. A figure written directly as an object would fail the is_string assertion
  // between the two.
  const Json figure_text = parse_json(figure_file, "figure file");
  ASSERT_TRUE(figure_text.is_string());
  const Json figure = parse_json(figure_text.get<std::string>(), "figure text");
  // A lone cohort gives 5 entries under "data" and a pair gives 10, so refa_alone expects 5 and
  // trial_vs_refa 10. This check does not rest on the expected files, so it still holds the output
  // to account while they are being regenerated.
  EXPECT_EQ(figure.at("data").size(), c.cohort2 == "noset2" ? 5u : 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Runs,
    ::testing::Combine(::testing::Values(SuccessCase{"trial_vs_refa", "Trial", "REFA2"},
                                         SuccessCase{"refa_alone", "REFA", "noset2"}),
                       ::testing::ValuesIn(kVectorForms)),
    [](const auto& info) {
      // Joins both parameters, for example 'trial_vs_refa_scalar'. Without the form in it, two
      // instances of a case would get the same name, which GoogleTest rejects.
      return std::get<0>(info.param).name + "_" + std::string(form_name(std::get<1>(info.param)));
    });

// A form that is not one, or one this processor lacks, is refused before anything is written.
TEST(BuildViews, RefusesAVectorFormItCannotRun) {
  // A misspelt form can be tested on any machine. The refusal of a real form depends on the
  // processor, so those cases are added below as the machine allows; where each form runs, this
  // one remains the only case.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"avx3", "'avx3' is not a vector form (scalar, avx2 or avx512)"}};
  for (const VectorForm form : kVectorForms)
    if (!runs(form)) {
      // Builds the list that the message must show, in the order of kVectorForms. If only scalar
      // and avx2 run, asking for avx512 must report '(it runs scalar, avx2)'. The separator is
      // chosen by whether the list is still empty, so none stands in front.
      std::string can;
      for (const VectorForm other : kVectorForms)
        if (runs(other)) can += (can.empty() ? "" : ", ") + std::string(form_name(other));
      cases.push_back({std::string(form_name(form)),
                       "'" + std::string(form_name(form)) +
                           "' is not a form this build runs on this processor (it runs " + can +
                           ")"});
    }
  for (const auto& [setting, what] : cases) {
    // A new fixture for each setting, so a file written by mistake for one setting cannot be
    // blamed on the next.
    const Fixture fixture;
    const ProgramRun run = fixture.run_in_form(fixture.args("Trial", "REFA2"), setting);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "build_views: environment variable QUORVI_VECTOR_FORM: " + what + "\n");
    // The fixture creates the output folders but none of these files, so the existence of one
    // proves that the run wrote it before it refused the setting.
    for (const std::string& output : fixture.outputs("Trial", "REFA2"))
      EXPECT_FALSE(std::filesystem::exists(output)) << output;
  }
}

// Rewrites a table file of the fixture.
void edit_table(const std::string& path, const std::function<LabelledTable(LabelledTable)>& edit) {
  // The file is read and parsed in full before it is replaced, so `edit` works on a copy and may
  // return a different table, as transpose does. The cells pass through LabelledTable on the way;
  // where the exact spelling of a field matters, append_raw_column is used instead.
  write_file_atomically(path, format_tsv(edit(parse_tsv(read_file(path), {.source_name = path}))));
}

// This and the next function fix the cohort to Trial, so the setups below, which receive nothing
// but the tree, stay short.
std::string trial_classification(const RunTree& tree) { return classification_of(tree, "Trial"); }
std::string trial_matrix(const RunTree& tree) { return matrix_of(tree, "Trial"); }

// Edits the uploaded matrix as if the cohort had then been classified again, so that its
// provenance record names the new matrix.
void edit_and_reclassify_trial(const RunTree& tree,
                               const std::function<LabelledTable(LabelledTable)>& edit) {
  edit_table(trial_matrix(tree), edit);
  // Must come after the edit, because the digest is that of the file as it stands. Without this
  // step the run would end with the message that the cohort was classified from another matrix,
  // and the fault that the case means to show would not be reached.
  record_provenance(tree, "Trial");
}
// The name of this input has the form of an output, but it lies under the resources. Its existence
// is what makes REFA a reference cohort, as the message for an unknown cohort says.
std::string refa_predictions(const RunTree& tree) {
  return tree.resources + "/files/classifications/REFA_noset2_predictions.tsv";
}
// A shipped matrix has no provenance record to keep in step, so cases change it with edit_table
// alone, where a change to Trial's matrix needs edit_and_reclassify_trial.
std::string refa_matrix(const RunTree& tree) { return tree.resources + "/files/gsms/REFA.tsv"; }

// One broken input and what must come of it. The cases are written as positional initialisers, so
// a new field belongs at the end, with a default, as same_as_success has; anywhere else it would
// shift the values of the cases below.
struct FailureCase {
  std::string name;
  // One element instead of two selects a run with too few arguments; see how the test builds
  // `args`. The list must not be empty, as the first element is read unconditionally.
  std::vector<std::string> cohorts;  // the first two arguments
  // Receives the fixture's tree after the old outputs were placed and before the program starts.
  // It must hold a callable: calling an empty std::function throws, hence `nothing` for cases that
  // need no change.
  std::function<void(const RunTree&)> setup;
  std::string message;  // the one line on standard error; {root} stands for the fixture's folder
  int files_written;    // how many of the four outputs, in their order, the run wrote
  bool before_coordinates;  // nothing may reach standard output
  // The written outputs equal those of the successful run with the same arguments.
  bool same_as_success = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

// Checks three things about a failed run: its status, the whole of its standard error and the
// state of the four outputs. The outputs are filled with the text 'old' first, which tells a file
// that the run left alone from one that it replaced.
TEST_P(Failures, EndWithOneLineAndLeaveTheEarlierFilesAndTheOldLaterOnes) {
  const Fixture fixture;
  const FailureCase& c = GetParam();
  const std::string cohort1 = c.cohorts[0];
  // With a single name the run never gets a second cohort of its own, but the output paths need
  // one to be named. REFA is the name that the three-argument call below passes, so both agree.
  const std::string cohort2 = c.cohorts.size() > 1 ? c.cohorts[1] : "REFA";
  // Outputs of an earlier run: those this run does not reach must keep them.
  const std::vector<std::string> outputs = fixture.outputs(cohort1, cohort2);
  for (const std::string& output : outputs) {
    // A cohort name with a slash leads to folders that do not exist: 'Trial' and '../REFA' give
    // 'files/classifications/Trial_../REFA_predictions.tsv', whose parent is missing. No old file
    // can be placed there, and that case is judged by its status and messages alone.
    if (std::filesystem::exists(std::filesystem::path(output).parent_path())) {
      write_file_atomically(output, "old");
    }
  }
  c.setup(fixture.tree);
  std::vector<std::string> args = fixture.args(cohort1, cohort2);
  // Three arguments where the program takes five. The user data path is real, so the number of
  // arguments is the only thing wrong.
  if (c.cohorts.size() == 1) args = {c.cohorts[0], "REFA", fixture.tree.user_data};

  // The folder differs from run to run, so the expected text names it by a placeholder that is
  // filled in here.
  std::string message = with_root(c.message, fixture.folder.path());
  // The digest has to be computed after the setup, because the case that uses this placeholder
  // changes the matrix there. 14 is the length of '{trial_sha256}', braces included. Only the
  // first occurrence is replaced, so a message may hold it once.
  if (const std::size_t at = message.find("{trial_sha256}"); at != std::string::npos) {
    message.replace(at, 14, sha256_hex(read_file(trial_matrix(fixture.tree))));
  }

  const ProgramRun run = fixture.run(args);
  EXPECT_EQ(run.exit_status, 1);
  // Compares the whole of standard error, so a second line, a missing newline or a lost
  // 'build_views: ' prefix fails as surely as a wrong text.
  EXPECT_EQ(run.err, "build_views: " + message + "\n");
  // For the remaining cases standard output is deliberately left unchecked: the run may have
  // printed something before it failed.
  if (c.before_coordinates) {
    EXPECT_EQ(run.out, "");
  }
  // With files_written 3, the outputs 0 to 2 must be new and output 3 must still read 'old'. With
  // 0, all four must be untouched.
  for (int i = 0; i < 4; ++i) {
    const std::string& output = outputs[i];
    // Asked again here because a setup may have removed an output folder together with the old
    // file in it. For PredictionsFolderMissing output 0 is passed over, and the other three must
    // still read 'old'.
    if (!std::filesystem::exists(std::filesystem::path(output).parent_path())) continue;
    const std::string content = read_file(output);
    if (i >= c.files_written) {
      EXPECT_EQ(content, "old") << output;
    } else if (c.same_as_success) {
      // The folder is fixed to trial_vs_refa, so same_as_success is meaningful only for the
      // arguments Trial and REFA2. It shows that a failure at a later file does not leave an
      // earlier one cut short or different.
      EXPECT_EQ(content, read_file(expected_root + "/trial_vs_refa/" +
                                   std::filesystem::path(output).filename().string()))
          << output;
    } else {
      EXPECT_NE(content, "old") << output;
    }
  }
}

// The setup of the cases whose fault lies in the arguments themselves.
void nothing(const RunTree&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::
        Values(FailureCase{"FewerThanFiveArguments",
                           {"Trial"},
                           nothing,
                           "usage: build_views <cohort1> <cohort2|noset2> <user_data_path> "
                           "<resources_path> <dataset_log_path>",
                           0,
                           true},
               FailureCase{"CohortWithASlash",
                           {"Trial", "../REFA"},
                           nothing,
                           "cohort name '../REFA' contains '/'",
                           0,
                           true},
               FailureCase{
                   "DatasetLogMissing",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) { std::filesystem::remove(t.dataset_log); },
                   "cannot open '{root}/user_data/dataset_log.json': No such file or directory",
                   0,
                   true},
               FailureCase{
                   "DatasetLogNotJson",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) { write_file_atomically(t.dataset_log, "{\"uploaded\""); },
                   "{root}/user_data/dataset_log.json:1:12: invalid JSON: syntax error while "
                   "parsing object separator - unexpected end of input; expected ':'",
                   0,
                   true},
               FailureCase{"DatasetLogWithoutUploaded",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // Trial is named in the log, but under another member. The run must
                             // complain about the missing 'uploaded' and not go on as if no cohort
                             // had been uploaded.
                             write_file_atomically(t.dataset_log,
                                                   "{\"reference\": {\"Trial\": {}}}");
                           },
                           "'{root}/user_data/dataset_log.json': the dataset log has no member "
                           "'uploaded'",
                           0,
                           true},
               FailureCase{
                   "DatasetLogUploadedNotAnObject",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The name is present but in an array, a form that a plain search of the text
                     // for the cohort would accept.
                     write_file_atomically(t.dataset_log, "{\"uploaded\": [\"Trial\"]}");
                   },
                   "'{root}/user_data/dataset_log.json': member 'uploaded' of the dataset log is "
                   "not a JSON object",
                   0,
                   true},
               FailureCase{
                   "ClassifiedSamplesTableMissing",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) { std::filesystem::remove(trial_classification(t)); },
                   "cannot open "
                   "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                   "Trial_classified_samples.tsv': No such file or directory",
                   0,
                   true},
               // REFA2 is looked up as REFA, but REFA22 as REFA2, which is neither uploaded nor
               // shipped.
               FailureCase{"CohortNeitherUploadedNorShipped",
                           {"Trial", "REFA22"},
                           nothing,
                           "cohort 'REFA22', looked up as 'REFA2' (a name that ends in '2' names "
                           "the second copy of the cohort without that '2'), is neither uploaded "
                           "(dataset log '{root}/user_data/dataset_log.json') nor a reference "
                           "cohort (no file "
                           "'{root}/resources/files/classifications/REFA2_noset2_predictions.tsv')",
                           0,
                           true},
               // A log from before the classifier refused such names: the rule would read REFA
               // for the uploaded REFA2, and the upload Trial2 alone would be looked for as Trial.
               FailureCase{"UploadedNameThatTheRuleShortens",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // REFA2 is now recorded as an upload while REFA is still shipped, so
                             // both readings of the argument could be served. The run must stop,
                             // as choosing REFA would show another cohort than the one named.
                             cohort_builder::add_uploaded_cohort(t, {"REFA2", 6, 7, {}, ""});
                           },
                           "'{root}/user_data/dataset_log.json': cohort 'REFA2' is recorded under "
                           "'uploaded', but a name that ends in '2' names the second copy of the "
                           "cohort without that '2', so its views would load 'REFA' instead: "
                           "classify it again under a name that does not end in '2', such as "
                           "'REFA2b'",
                           0,
                           true},
               FailureCase{"ReferenceNameThatTheRuleShortens",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // The same conflict among shipped cohorts: REFA and REFA2 both have a
                             // predictions table. The message names that table rather than the
                             // dataset log, because there the name is found.
                             cohort_builder::add_reference_cohort(t, {"REFA2", 6, 7, {}, ""});
                           },
                           "'{root}/resources/files/classifications/REFA2_noset2_predictions.tsv': "
                           "the reference cohort 'REFA2' is shipped, but a name that ends in '2' "
                           "names the second copy of the cohort without that '2', so its views "
                           "would load 'REFA' instead: ship it under a name that does not end in "
                           "'2'",
                           0,
                           true},
               FailureCase{"LoneUploadedNameThatTheRuleShortens",
                           {"Trial2", "noset2"},
                           [](const RunTree& t) {
                             // Shows that the rule about a final '2' covers the first argument as
                             // well, even when no second cohort is loaded.
                             cohort_builder::add_uploaded_cohort(t, {"Trial2", 6, 7, {}, ""});
                           },
                           "'{root}/user_data/dataset_log.json': cohort 'Trial2' is recorded under "
                           "'uploaded', but a name that ends in '2' names the second copy of the "
                           "cohort without that '2', so its views would load 'Trial' instead: "
                           "classify it again under a name that does not end in '2', such as "
                           "'Trial2b'",
                           0,
                           true},
               // The matrix replaced after the cohort was classified, which the record names by
               // its digest; {trial_sha256} is the digest of the matrix as the run finds it.
               FailureCase{"UploadedMatrixNotTheOneClassified",
                           {"REFA", "Trial"},
                           [](const RunTree& t) {
                             // Uses edit_table alone, so that the matrix changes without a new
                             // record. Trial is the second argument here, which shows that the
                             // record is checked in that place too.
                             edit_table(trial_matrix(t), [](LabelledTable p) {
                               p.set_number(p.row_position("TP53"), 3, 1);
                               return p;
                             });
                             // 64 letters 'A' are valid hexadecimal digits, so the record is well
                             // formed and only the comparison can fail. The expected message shows
                             // them as 'a': the program reports a digest in lower case even if the
                             // record holds upper case.
                             write_file_atomically(provenance_path(trial_classification(t)),
                                                   R"({"input_matrix": {"sha256": ")" +
                                                       std::string(64, 'A') + R"("}})");
                           },
                           "'{root}/user_data/files/gsms/Trial.tsv': cohort 'Trial' was classified "
                           "from another matrix (SHA-256 " +
                               std::string(64, 'a') +
                               " in "
                               "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                               "Trial_classified_samples.provenance.json', {trial_sha256} now): "
                               "classify it again before building its views",
                           0,
                           true},
               FailureCase{"ProvenanceRecordWithoutAMatrixDigest",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // All three characters are hexadecimal digits, so it is the length, 3
                             // instead of 64, that must be noticed.
                             write_file_atomically(
                                 provenance_path(trial_classification(t)),
                                 R"({"input_matrix": {"path": "x", "sha256": "abc"}})");
                           },
                           "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                           "Trial_classified_samples.provenance.json': member "
                           "'input_matrix.sha256' of the provenance record is not a SHA-256 digest "
                           "(64 hexadecimal digits)",
                           0,
                           true},
               FailureCase{"ProvenanceRecordNotJson",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // The text breaks off after 17 characters, so the parser meets the
                             // end of input at column 18, which is the position '1:18' in the
                             // message.
                             write_file_atomically(provenance_path(trial_classification(t)),
                                                   "{\"input_matrix\": ");
                           },
                           "{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                           "Trial_classified_samples.provenance.json:1:18: invalid JSON: syntax "
                           "error while parsing value - unexpected end of input; expected '[', "
                           "'{', or a literal",
                           0,
                           true},
               FailureCase{"ProvenanceRecordWithoutTheMatrix",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // The record is valid JSON and has the member, but as a string.
                             // Looking up 'sha256' in it must give a message about the file, not
                             // an uncaught error of the JSON library.
                             write_file_atomically(provenance_path(trial_classification(t)),
                                                   R"({"input_matrix": "Trial.tsv"})");
                           },
                           "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                           "Trial_classified_samples.provenance.json': member 'input_matrix' of "
                           "the provenance record is not a JSON object",
                           0,
                           true},
               // Stored samples by features, as the classifier accepts it: the views would look
               // its samples up as features.
               FailureCase{"UploadStoredSamplesByFeatures",
                           {"Trial", "noset2"},
                           [](const RunTree& t) {
                             // The record is renewed along with the transposed matrix; otherwise
                             // the digest check would stop the run before the orientation is
                             // looked at.
                             edit_and_reclassify_trial(
                                 t, [](LabelledTable p) { return transpose(p); });
                           },
                           "'{root}/user_data/files/gsms/Trial.tsv': the alteration matrix is "
                           "stored samples by features (column 'MYD88', rows such as 'Trial-1'), "
                           "but the views read features as rows and samples as columns: store it "
                           "transposed and classify it again",
                           0,
                           true},
               FailureCase{"AlterationMatrixMissing",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) { std::filesystem::remove(refa_matrix(t)); },
                           "cannot open '{root}/resources/files/gsms/REFA.tsv': No such file or "
                           "directory",
                           0,
                           true},
               FailureCase{
                   "ReferencePredictionsWithoutU2",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The column is taken from the shipped table, whose message speaks of a
                     // 'reference predictions table'. A column missing from Trial's table, as in
                     // the next case, is reported for a 'classification table'.
                     edit_table(refa_predictions(t),
                                [](LabelledTable p) { return drop_columns(p, {"U2"}); });
                   },
                   "reference predictions table "
                   "'{root}/resources/files/classifications/REFA_noset2_predictions.tsv' has no "
                   "column 'U2'",
                   0,
                   true},
               FailureCase{"ClassificationWithoutConfidence",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             edit_table(trial_classification(t), [](LabelledTable p) {
                               return drop_columns(p, {"Confidence"});
                             });
                           },
                           "classification table "
                           "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                           "Trial_classified_samples.tsv' has no column 'Confidence'",
                           0,
                           true},
               FailureCase{
                   "FirstClassificationWithoutAComparisonColumn",
                   {"REFA", "Trial"},
                   [](const RunTree& t) {
                     // REFA stands first here, so its table is the one in which the comparison
                     // columns are required. The message adds what the column is needed for, since
                     // a lone cohort is not compared.
                     edit_table(refa_predictions(t),
                                [](LabelledTable p) { return drop_columns(p, {"C3"}); });
                   },
                   "classification table "
                   "'{root}/resources/files/classifications/REFA_noset2_predictions.tsv' has no "
                   "column 'C3', which a comparison of two cohorts needs",
                   0,
                   true},
               FailureCase{"SampleRepeatedInAClassification",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // Takes the twelve rows and then position 4 once more, which is the
                             // thirteenth row and repeats 'Trial-5'.
                             edit_table(trial_classification(t), [](LabelledTable p) {
                               return take_rows(p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4});
                             });
                           },
                           "classification table "
                           "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                           "Trial_classified_samples.tsv' repeats the sample 'Trial-5'",
                           0,
                           true},
               FailureCase{
                   "FirstCohortSampleEqualsASuffixedOne",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // Trial's first sample is renamed 'REFA-1_2', which is just what REFA's first
                     // sample becomes with the suffix: 'REFA-1' + '_2'. The table and the matrix
                     // are both changed, so that they still agree with each other and only the
                     // clash between the cohorts is left to find.
                     for (const std::string& path : {trial_classification(t), trial_matrix(t)}) {
                       // In the matrix the samples are the column labels, in the classification
                       // table the row labels; the flag picks which of the two is renamed.
                       const bool matrix = path == trial_matrix(t);
                       edit_table(path, [matrix](LabelledTable p) {
                         std::vector<std::string> labels =
                             matrix ? p.column_labels() : p.row_labels();
                         labels[0] = "REFA-1_2";
                         matrix ? p.set_column_labels(labels) : p.set_row_labels(labels);
                         return p;
                       });
                     }
                     // One of the two files rewritten in the loop is the matrix, so its record has
                     // to be renewed, or the run would stop at the digest.
                     record_provenance(t, "Trial");
                   },
                   "sample 'REFA-1_2' stands in the classification tables of both cohorts "
                   "'Trial' and 'REFA' once the second cohort's samples carry the suffix '_2'",
                   0,
                   true},
               FailureCase{
                   "FeatureOfOneCohortOnly",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // Each matrix gets rows that the other lacks, so the message has to report
                     // the difference in both directions and list more than one feature on a side.
                     edit_and_reclassify_trial(t, [](LabelledTable p) {
                       const std::size_t row = p.append_row("KLHL6.NEW");
                       // Fills the new row for each sample, so that the label is all that is wrong
                       // with it and no empty cell can cause another message first.
                       for (std::size_t c = 0; c < p.columns(); ++c) p.set_number(row, c, 0);
                       return p;
                     });
                     edit_table(refa_matrix(t), [](LabelledTable p) {
                       for (const char* label : {"MYC", "Purity"}) {
                         const std::size_t row = p.append_row(label);
                         for (std::size_t c = 0; c < p.columns(); ++c) p.set_number(row, c, 1);
                       }
                       return p;
                     });
                   },
                   "the alteration matrices of cohorts 'Trial' and 'REFA' hold different feature "
                   "rows: only '{root}/user_data/files/gsms/Trial.tsv' has 'KLHL6.NEW'; only "
                   "'{root}/resources/files/gsms/REFA.tsv' has 'MYC', 'Purity'",
                   0,
                   true},
               FailureCase{"CellNotANumber",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // Column 1 counts from zero, so the cell belongs to 'Trial-2'. The
                             // message speaks of the joined matrix: both files are accepted one by
                             // one, and the cell is refused once they have been put together.
                             edit_and_reclassify_trial(t, [](LabelledTable p) {
                               p.set_text(p.row_position("KLHL14"), 1, "mut");
                               return p;
                             });
                           },
                           "the joined matrix of cohorts 'Trial' and 'REFA', row 'KLHL14', column "
                           "'Trial-2': 'mut' is not a number",
                           0,
                           true},
               // Without a MYD88 row the matrix is taken as samples by features, and the message
               // says where the required labels stand.
               FailureCase{"FeatureMissing",
                           {"REFA", "noset2"},
                           [](const RunTree& t) {
                             edit_table(refa_matrix(t),
                                        [](LabelledTable p) { return drop_rows(p, {"MYD88"}); });
                           },
                           "'{root}/resources/files/gsms/REFA.tsv': the row labels hold 157 of the "
                           "158 required labels (the column labels none), but no row is labelled "
                           "'MYD88', by which a matrix of features by samples is recognised, so "
                           "the matrix was read as samples by features. As features by samples it "
                           "lacks 1 label: MYD88 (for TBL1XR1_vec)",
                           0,
                           false},
               // A repeated sample would lose one of its columns when the cohorts are joined, a
               // repeated feature be counted twice.
               FailureCase{"SampleRepeatedInAMatrix",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             edit_table(refa_matrix(t), [](LabelledTable p) {
                               std::vector<std::string> labels = p.column_labels();
                               labels[4] = labels[1];
                               p.set_column_labels(labels);
                               return p;
                             });
                           },
                           "'{root}/resources/files/gsms/REFA.tsv': the sample identifier 'REFA-2' "
                           "stands twice, at line 1, column 3 and at line 1, column 6",
                           0,
                           true},
               FailureCase{"FeatureRepeatedInAMatrix",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             edit_and_reclassify_trial(t, [](LabelledTable p) {
                               std::vector<std::string> labels = p.row_labels();
                               labels[5] = labels[0];
                               p.set_row_labels(labels);
                               return p;
                             });
                           },
                           "'{root}/user_data/files/gsms/Trial.tsv': the feature label 'SV.BCL6' "
                           "stands twice, at line 2, column 1 and at line 7, column 1",
                           0,
                           true},
               FailureCase{"ClassifiedSampleOutsideItsMatrix",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             // The sample is removed from the matrix but kept in the
                             // classification table. MatrixSampleWithoutClassification below tests
                             // the opposite mismatch, which is met at another step and has its own
                             // message.
                             edit_and_reclassify_trial(
                                 t, [](LabelledTable p) { return drop_columns(p, {"Trial-4"}); });
                           },
                           "classified sample 'Trial-4' of set 'Trial' is not a sample of its "
                           "alteration matrix",
                           0,
                           false},
               FailureCase{
                   "PredictionsFolderMissing",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The predictions table is the first output, so nothing may have been
                     // written, and the old files in the three other folders must survive.
                     std::filesystem::remove_all(t.user_data + "/files/classifications");
                   },
                   "cannot create a file in the folder of "
                   "'{root}/user_data/files/classifications/Trial_REFA2_predictions.tsv': No "
                   "such file or directory",
                   0,
                   false},
               FailureCase{
                   "DataFolderMissing",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The heat-map data is the second output. The predictions table is therefore
                     // already in place and must equal that of a successful run, while the
                     // configuration and the figure keep their old content.
                     std::filesystem::remove_all(t.user_data + "/files/data");
                   },
                   "cannot create a file in the folder of "
                   "'{root}/user_data/files/data/dlbcl_Trial_REFA2_data.json': No such file or "
                   "directory",
                   1,
                   false,
                   true},
               FailureCase{
                   "PlotsFolderMissing",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The figure is written last, so the three files before it must be complete.
                     std::filesystem::remove_all(t.user_data + "/files/plots");
                   },
                   "cannot create a file in the folder of "
                   "'{root}/user_data/files/plots/umap_plotly_Trial_REFA2.json': No such file or "
                   "directory",
                   3,
                   false,
                   true},
               FailureCase{
                   "FeatureWithoutQValue",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The matrices still hold KLHL14, so its q-value is looked up and not found.
                     // A table with more features than the matrices would not test this.
                     edit_table(t.resources + "/files/data/fisher_exact.tsv",
                                [](LabelledTable p) { return drop_rows(p, {"KLHL14"}); });
                   },
                   "q-value table '{root}/resources/files/data/fisher_exact.tsv' has no row for "
                   "feature 'KLHL14'",
                   0,
                   false},
               // Every feature without a q-value at once, in the matrix's order.
               FailureCase{
                   "FeaturesWithoutQValues",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // The names are given here in another order than the message lists them, so
                     // the expected order cannot come from this call by accident.
                     edit_table(t.resources + "/files/data/fisher_exact.tsv", [](LabelledTable p) {
                       return drop_rows(p, {"KLHL14", "TP53", "SV.BCL6"});
                     });
                   },
                   "q-value table '{root}/resources/files/data/fisher_exact.tsv' has no row for "
                   "the 3 features 'SV.BCL6', 'TP53', 'KLHL14'",
                   0,
                   false},
               FailureCase{
                   "MatrixSampleWithoutClassification",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     // Leaves out position 4, 'Trial-5'. The matrix is not touched, so its record
                     // stays valid and the digest check passes.
                     edit_table(trial_classification(t), [](LabelledTable p) {
                       return take_rows(p, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11});
                     });
                   },
                   "sample 'Trial-5' of cohort 'Trial' has no classification, so the cluster "
                   "panel has no colour for it",
                   0,
                   false},
               // The NaN weights of a broken network leave every probability cell empty.
               FailureCase{
                   "ClassifiedProbabilitiesMissing",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     edit_table(trial_classification(t), [](LabelledTable p) {
                       // Six cells of the first row are emptied, but the message must name only
                       // the first of them, 'C1'.
                       for (const char* column : {"C1", "C2", "C3", "C4", "C5", "Confidence"}) {
                         p.set_missing(0, p.column_position(column));
                       }
                       return p;
                     });
                   },
                   "classification table "
                   "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                   "Trial_classified_samples.tsv', row 'Trial-1', column 'C1': empty cell where "
                   "a number is required",
                   0,
                   true},
               FailureCase{
                   "ReferenceConfidenceInfinite",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     edit_table(refa_predictions(t), [](LabelledTable p) {
                       // Given as text, so the file holds 'inf' whatever form set_number would
                       // write. Row 2 is 'REFA-3', and the message names it without the suffix
                       // '_2': the value is refused under the name that the user finds in the
                       // file.
                       p.set_text(2, p.column_position("Confidence"), "inf");
                       return p;
                     });
                   },
                   "classification table "
                   "'{root}/resources/files/classifications/REFA_noset2_predictions.tsv', row "
                   "'REFA-3', column 'Confidence': not a finite number",
                   0,
                   true},
               FailureCase{
                   "ProbabilityNotANumber",
                   {"REFA", "Trial"},
                   [](const RunTree& t) {
                     edit_table(refa_predictions(t), [](LabelledTable p) {
                       // Row 9 is the tenth sample, 'REFA-10'. A word in a probability column gets
                       // the message 'is not a number', where 'inf' above gets 'not a finite
                       // number'.
                       p.set_text(9, p.column_position("C4"), "high");
                       return p;
                     });
                   },
                   "classification table "
                   "'{root}/resources/files/classifications/REFA_noset2_predictions.tsv', row "
                   "'REFA-10', column 'C4': 'high' is not a number",
                   0,
                   true},
               // Any number bound for the predictions table, not only the probabilities.
               FailureCase{
                   "ExtraColumnBeyondTheRangeOfADouble",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     edit_table(trial_classification(t), [](LabelledTable p) {
                       const std::size_t weight = p.append_column("weight");
                       // The other cells get an ordinary 1, so the column reads as numbers. With a
                       // real text in it the column would be kept as text, as the case
                       // ReferenceNamedLikeANumber shows, and would be accepted.
                       for (std::size_t row = 0; row < p.rows(); ++row)
                         p.set_number(row, weight, 1);
                       // Written as text because no double holds -1e999. Row 4 is 'Trial-5', the
                       // row that the message names.
                       p.set_text(4, weight, "-1e999");
                       return p;
                     });
                   },
                   "classification table "
                   "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                   "Trial_classified_samples.tsv', row 'Trial-5', column 'weight': not a finite "
                   "number",
                   0,
                   true},
               FailureCase{
                   "QValueInfinite",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     edit_table(t.resources + "/files/data/fisher_exact.tsv", [](LabelledTable p) {
                       // Too large for a double, so it has to be put in as text. The run must
                       // refuse it and not carry an infinite q-value into the views.
                       p.set_text(p.row_position("KLHL14"), p.column_position("q"), "1e999");
                       return p;
                     });
                   },
                   "q-value table '{root}/resources/files/data/fisher_exact.tsv', row 'KLHL14', "
                   "column 'q': not a finite number",
                   0,
                   false},
               FailureCase{
                   "ClusterLabelWithoutColour",
                   {"Trial", "REFA2"},
                   [](const RunTree& t) {
                     edit_table(refa_predictions(t), [](LabelledTable p) {
                       // Row 6 is 'REFA-7'. The fault is found only when colours are assigned,
                       // after the cohorts were joined, so here the message names the sample with
                       // its suffix, 'REFA-7_2'.
                       p.set_text(6, p.column_position("PredictedCluster"), "C7");
                       return p;
                     });
                   },
                   "sample 'REFA-7_2' of cohort 'REFA' has the cluster label 'C7', which has no "
                   "colour (C1 to C5)",
                   0,
                   false},
               // Read as infinite, and so written as the bare token Infinity, which no browser's
               // JSON reader takes.
               FailureCase{"TemplateNumberBeyondTheRangeOfADouble",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             const std::string path = t.resources + "/files/config/config.json";
                             std::string text = read_file(path);
                             // Inserts before the last '}', which closes the outermost object; the
                             // leading comma needs a member in front of it. The template is edited
                             // as text because 1e400 fits no double. In 'n[1].m' the 1 is the
                             // zero-based place in the array, and m the member of the object found
                             // there.
                             text.insert(text.rfind('}'), R"(, "n": [1, {"m": 1e400}])");
                             write_file_atomically(path, text);
                           },
                           "viewer template '{root}/resources/files/config/config.json': member "
                           "'n[1].m' is not a finite number (NaN, Infinity or beyond the range of "
                           "a double), which no browser reads in the viewer configuration",
                           0,
                           false},
               // Input quoted in a message is shown with its control bytes and stray bytes as \xNN.
               FailureCase{"CohortNameWithATabAndAByteThatIsNotUtf8",
                           {"Trial", "Caf\xe9\tx"},
                           nothing,
                           "cohort 'Caf\\xe9\\x09x' is neither uploaded (dataset log "
                           "'{root}/user_data/dataset_log.json') nor a reference cohort (no file "
                           "'{root}/resources/files/classifications/"
                           "Caf\\xe9\\x09x_noset2_predictions.tsv')",
                           0,
                           true},
               FailureCase{"ClassifiedSampleWithANulByte",
                           {"Trial", "REFA2"},
                           [](const RunTree& t) {
                             edit_table(trial_classification(t), [](LabelledTable p) {
                               std::vector<std::string> labels = p.row_labels();
                               // The NUL byte is built by count because a literal such as "\0x"
                               // would end at its first character when appended as a C string. The
                               // matrix keeps 'Trial-5', so the longer name is not found there,
                               // and the message has to show the byte as \x00 instead of being cut
                               // off at it.
                               labels[4] += std::string(1, '\0') + "x";
                               p.set_row_labels(labels);
                               return p;
                             });
                           },
                           "classified sample 'Trial-5\\x00x' of set 'Trial' is not a sample of "
                           "its "
                           "alteration matrix",
                           0,
                           false}),
    [](const auto& info) { return info.param.name; });

// The log and the template as Python writes them, with what a double cannot hold: a cohort
// recorded from a name that is not UTF-8 is found under the same bytes, and what the template
// holds beyond the members the configuration sets comes back as it was read (but for numbers that
// are not finite, which a browser cannot read: the failures above refuse them).
TEST(BuildViews, ALogAndATemplateThatPythonWroteAreReadAsPythonReadsThem) {
  const Fixture fixture;
  const std::string name = "Caf\xe9";
  cohort_builder::add_uploaded_cohort(
      fixture.tree, CohortSpec{name, 8, 5, {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}, ""});
  // Must follow add_uploaded_cohort, because it replaces the whole log with one that records this
  // cohort alone. The member 'n' holds values that strict JSON readers reject or round; in the log
  // they have to be tolerated, as nothing there goes to a browser.
  write_file_atomically(fixture.tree.dataset_log,
                        "{\"uploaded\": {\"Caf\\udce9\": {\"display\": \"Caf\\udce9 x\"}}, "
                        "\"n\": [NaN, 1e999, 123456789012345678901234567890, \"\\ud800\"]}");
  const std::string template_path = fixture.tree.resources + "/files/config/config.json";
  Json config_template = read_json_file(template_path);
  config_template["passThrough"] =
      parse_json("[123456789012345678901234567890, \"\\udce9\\ud800x\", \"\\udcc3\\udca9\"]", "t");
  write_json_file(template_path, config_template);

  const ProgramRun run = fixture.run(fixture.args(name, "noset2"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> outputs = fixture.outputs(name, "noset2");
  // The tabs on both sides make sure that the name is a whole field. The table holds the raw byte
  // e9 and not the escape that the log uses.
  EXPECT_NE(read_file(outputs[0]).find("\t" + name + "\t"), std::string::npos);
  // Compares the exact text, indentation included. Parsing the file first would hide a changed
  // escape or a rounded number.
  EXPECT_NE(read_file(outputs[2])
                .find("    \"passThrough\": [\n"
                      "        123456789012345678901234567890,\n"
                      "        \"\\udce9\\ud800x\",\n        \"\\udcc3\\udca9\"\n    ],\n"),
            std::string::npos)
      << read_file(outputs[2]);
}

// A table classified by a version that wrote no provenance record: its matrix cannot be checked,
// which standard output says before the run goes on as before.
TEST(BuildViews, AnUploadWithoutAProvenanceRecordIsWarnedAboutAndShown) {
  const Fixture fixture;
  // Only the record is removed; the table and the matrix stay as they were, so the outputs can be
  // compared with the normal expected files.
  std::filesystem::remove(provenance_path(trial_classification(fixture.tree)));
  const ProgramRun run = fixture.run(fixture.args("Trial", "REFA2"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The warning must come first and the usual output follow it unchanged. The run counts as
  // successful, so the warning goes to standard output and not to standard error.
  EXPECT_EQ(run.out,
            with_root("warning: cohort 'Trial' has no provenance record "
                      "'{root}/user_data/src/py/Quorvi_tool_for_app/classifications/"
                      "Trial_classified_samples.provenance.json', as a table classified by an "
                      "earlier version: whether it was classified from the alteration matrix "
                      "'{root}/user_data/files/gsms/Trial.tsv' as it is now cannot be checked\n",
                      fixture.folder.path()) +
                read_file(expected_root + "/trial_vs_refa/stdout.txt"));
  for (const std::string& output : fixture.outputs("Trial", "REFA2")) {
    EXPECT_EQ(read_file(output), read_file(expected_root + "/trial_vs_refa/" +
                                           std::filesystem::path(output).filename().string()));
  }
  // Compared with itself, the cohort is loaded twice but warned about once.
  const ProgramRun itself = fixture.run(fixture.args("Trial", "Trial2"));
  ASSERT_EQ(itself.exit_status, 0) << itself.err;
  // Compares the first line with its newline, here the warning. What follows it differs between
  // the two runs, because they show different cohorts.
  EXPECT_EQ(itself.out.substr(0, run.out.find('\n') + 1),
            run.out.substr(0, run.out.find('\n') + 1));
  // The search starts at position 1 to step over the warning at the very start; any further match
  // would be a second one.
  EXPECT_EQ(itself.out.find("warning: ", 1), std::string::npos) << itself.out;
}

// Appends a column to a table file as raw text, so that its fields stay exactly as given.
void append_raw_column(const std::string& path, const std::string& label,
                       const std::vector<std::string>& fields) {
  const std::string text = read_file(path);
  std::string edited;
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size(); ++line) {
    const std::size_t end = text.find('\n', start);
    edited.append(text, start, end - start);
    edited.append("\t").append(line == 0 ? label : fields.at(line - 1)).append("\n");
    start = end + 1;
  }
  write_file_atomically(path, edited);
}

// The columns of a predictions table as written, by header label.
std::vector<std::vector<std::string>> rows_of(const std::string& predictions) {
  std::vector<std::vector<std::string>> rows;
  // Splits by hand instead of with parse_tsv, so the checks see the fields exactly as build_views
  // wrote them. Row 0 is the header. The last line must end in a newline.
  for (std::size_t start = 0; start < predictions.size();) {
    const std::size_t end = predictions.find('\n', start);
    std::vector<std::string> fields;
    // The comparison includes `end` so that an empty last field is kept. For 'a', a tab and a
    // newline, the second pass starts at the newline itself and adds an empty string.
    for (std::size_t field = start; field <= end;) {
      // The next tab may lie in a later line, or there may be none at all; the smaller of the two
      // positions ends the field at its own line.
      const std::size_t tab = std::min(predictions.find('\t', field), end);
      fields.push_back(predictions.substr(field, tab - field));
      field = tab + 1;
    }
    rows.push_back(std::move(fields));
    start = end + 1;
  }
  return rows;
}

std::vector<std::string> column_of(const std::vector<std::vector<std::string>>& rows,
                                   const std::string& label) {
  const auto& header = rows.at(0);
  // For a label that is not in the header this is the header's length, and the bounds-checked
  // access below then throws, so a missing column cannot pass as an empty one.
  const std::size_t at = std::find(header.begin(), header.end(), label) - header.begin();
  std::vector<std::string> column;
  // Starts after the header, so element 0 of the result belongs to row 1 of `rows`. Columns taken
  // from the same rows can thus be matched by index.
  for (std::size_t row = 1; row < rows.size(); ++row) column.push_back(rows[row].at(at));
  return column;
}

// An unusual input that must be accepted, as opposed to those of FailureCase. `check` gets the
// parsed outputs of a run that has already succeeded, so it needs to look only at the values that
// the case is about.
struct OddInputCase {
  std::string name;
  // Both names are needed here; the second may be 'noset2'.
  std::vector<std::string> cohorts;
  std::function<void(const RunTree&)> setup;
  // Checks the predictions table and the heat-map data that the run wrote.
  std::function<void(const std::vector<std::vector<std::string>>&, const Json&)> check;
};

void PrintTo(const OddInputCase& c, std::ostream* os) { *os << c.name; }

class OddInputs : public ::testing::TestWithParam<OddInputCase> {};

TEST_P(OddInputs, AreAcceptedAndWrittenAsRead) {
  const Fixture fixture;
  const OddInputCase& c = GetParam();
  c.setup(fixture.tree);
  const ProgramRun run = fixture.run(fixture.args(c.cohorts[0], c.cohorts[1]));
  // Fatal, since the outputs are read right after this and would be missing after a failed run.
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> outputs = fixture.outputs(c.cohorts[0], c.cohorts[1]);
  // The heat-map data must be JSON however large its numbers.
  c.check(rows_of(read_file(outputs[0])), parse_json(read_file(outputs[1]), "heat-map data"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddInputs,
    ::testing::Values(
        // Texts that read as numbers stay texts: the set values, and a column with a text in it.
        OddInputCase{
            "ReferenceNamedLikeANumber",
            {"Trial", "1999"},
            [](const RunTree& t) {
              // Four samples in a cohort whose name is a number. It does not end in '2', so it is
              // looked up exactly as given.
              cohort_builder::add_reference_cohort(t, CohortSpec{"1999", 4, 5, {}, ""});
              // '007', '1.50' and '2e-5' would change their spelling if read as numbers and
              // written again; 'late' makes the column one of texts. The four fields match the
              // four samples, and the table must have been created by the call above.
              append_raw_column(t.resources + "/files/classifications/1999_noset2_predictions.tsv",
                                "note", {"007", "1.50", "late", "2e-5"});
            },
            [](const auto& rows, const Json& heatmap) {
              const std::vector<std::string> set = column_of(rows, "set");
              // The 4 samples of cohort 1999 and, below, the 12 of Trial account for the whole
              // table.
              EXPECT_EQ(std::count(set.begin(), set.end(), "1999"), 4)
                  << testing::PrintToString(set);
              EXPECT_EQ(std::count(set.begin(), set.end(), "Trial"), 12);
              std::vector<std::string> notes = column_of(rows, "note");
              // Sorting makes the check independent of the order of the rows. Trial has no such
              // column, so its 12 samples give empty fields, which sort first, followed by the 4
              // notes: 16 in all.
              std::sort(notes.begin(), notes.end());
              EXPECT_EQ(notes, (std::vector<std::string>{"", "", "", "", "", "", "", "", "", "", "",
                                                         "", "007", "1.50", "2e-5", "late"}));
              // In the heat-map data the set must be a JSON string; the number 1999 would compare
              // unequal.
              EXPECT_EQ(heatmap.at("data").at("1999-1_2").at("set"), Json("1999"));
            }},
        // Without set a lone reference cohort is ordered by cluster, then confidence.
        OddInputCase{"LoneReferenceWithoutSet",
                     {"REFA", "noset2"},
                     [](const RunTree& t) {
                       edit_table(refa_predictions(t),
                                  [](LabelledTable p) { return drop_columns(p, {"set"}); });
                     },
                     [](const auto& rows, const Json&) {
                       // The header shows that the missing column is not invented in the output.
                       // It also fixes the positions used below: 6 is Confidence and 7 is
                       // PredictedCluster.
                       EXPECT_EQ(rows.at(0), (std::vector<std::string>{
                                                 "sample", "C1", "C2", "C3", "C4", "C5",
                                                 "Confidence", "PredictedCluster", "U1", "U2"}));
                       // A pair compares by its first member and then by its second, so one call
                       // of is_sorted checks the order by cluster and, within a cluster, by rising
                       // confidence.
                       std::vector<std::pair<std::string, double>> keys;
                       for (std::size_t row = 1; row < rows.size(); ++row) {
                         keys.emplace_back(rows[row].at(7), std::stod(rows[row].at(6)));
                       }
                       // Guards the next check, because an empty or nearly empty list would count
                       // as sorted.
                       EXPECT_EQ(keys.size(), 10u);
                       EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
                     }},
        // 1e306 has no fourth or third decimal; scaling it to round would give infinity.
        OddInputCase{"ConfidenceTooLargeToScale",
                     {"Trial", "REFA2"},
                     [](const RunTree& t) {
                       edit_table(refa_predictions(t), [](LabelledTable p) {
                         // Rounding to three decimals by scaling would compute 1e306 * 1000 =
                         // 1e309, beyond the largest double of about 1.8e308. The value has to
                         // reach both outputs unchanged.
                         p.set_number(0, p.column_position("Confidence"), 1e306);
                         return p;
                       });
                     },
                     [](const auto& rows, const Json& heatmap) {
                       const std::vector<std::string> samples = column_of(rows, "sample");
                       // The place of the sample is searched for, as the order of the rows is not
                       // that of the input. If it is absent, the result equals samples.size(), and
                       // the assertion stops the check before the index is used.
                       const std::size_t at =
                           std::find(samples.begin(), samples.end(), "REFA-1_2") - samples.begin();
                       ASSERT_LT(at, samples.size());
                       EXPECT_EQ(column_of(rows, "Confidence")[at], "1e+306");
                       EXPECT_EQ(heatmap.at("data").at("REFA-1_2").at("confidence"), Json(1e306));
                     }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi
