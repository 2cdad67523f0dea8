// The generator under faults of its file system and killed at random moments: its four view
// files are written one after another, each complete before the next, so after any fault every
// file is its complete old or complete new version, a file is new only if all before it are,
// and the dataset log, which the generator only reads, never changes.
#include <map>

#include "common/files.hpp"
#include "common/sha256.hpp"
#include "harness.hpp"
#include "json_io/json_io.hpp"

namespace quorvi::testing_support {
namespace {

// In the order in which a run writes them.
const std::vector<std::string> kViews = {
    "files/classifications/DEMO_REFA_predictions.tsv", "files/data/dlbcl_DEMO_REFA_data.json",
    "files/config/config_DEMO_REFA.json", "files/plots/umap_plotly_DEMO_REFA.json"};

// Each test starts with the demo cohort classified, the four views holding marker text, and the
// bytes of a fault-free run kept for comparison. The generator must therefore give the same bytes
// for the same input, or a good view would be taken for a partial one.
class BuildViewsFaults : public ScratchRoot {
 protected:
  void SetUp() override {
    ScratchRoot::SetUp();
    const std::string demo = std::string(QUORVI_SOURCE_DIR) + "/demo/user_data";
    fs::copy(demo, path("u"), fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(path("u"))) {
      folder_.open_to_everyone(fs::relative(e.path(), folder_.path()).string());
    }
    // The iterator above yields what lies below u but not u itself, so the folder is opened
    // separately.
    folder_.open_to_everyone("u");
    // The classifier has to run first: the generator compares the matrix with the digest in the
    // classifier's provenance file and refuses a cohort whose digest differs.
    Outcome classified = launch_and_wait(
        {kLabelCohort,
         {path("u/files/gsms/DEMO.tsv"), path("u/src/py/Quorvi_tool_for_app/classifications"),
          "DEMO", path("u/files/dataset_log.json"), kDemoResources},
         folder_.path(),
         {},
         false});
    ASSERT_EQ(classified.run.exit_status, 0) << classified.run.err;
    // Read after classifying, because the classifier records the cohort in this log. From here on
    // the log must stay byte for byte the same.
    log_ = read("u/files/dataset_log.json");
    Outcome reference = launch_and_wait(generator());
    ASSERT_EQ(reference.run.exit_status, 0) << reference.run.err;
    // Filled in the order of kViews, so that fresh_[v] is the expected content of kViews[v].
    for (const std::string& view : kViews) fresh_.push_back(read("u/" + view));
    restore_old_views();
  }

  // Cases adjust the returned Launch before starting it. The cohort is args[0], which one refusal
  // case replaces.
  Launch generator() const {
    return {kBuildViews,
            {"DEMO", "REFA", path("u"), kDemoResources, path("u/files/dataset_log.json")},
            folder_.path(),
            {},
            false};
  }
  // The marker names its own view, so old text that turned up in the wrong file would also count
  // as partial.
  void restore_old_views() const {
    for (const std::string& view : kViews) write("u/" + view, "old " + view);
  }

  // How many views, from the first, are new; fails the test if any file is partial or if a new
  // file follows an old one.
  std::size_t views_written() const {
    std::size_t written = 0;
    for (std::size_t v = 0; v < kViews.size(); ++v) {
      const std::string content = read("u/" + kViews[v]);
      EXPECT_TRUE(content == fresh_[v] || content == "old " + kViews[v]) << "partial " << kViews[v];
      if (content == fresh_[v]) {
        // The count equals the index only while each earlier view was new. If views 0 and 2 are
        // new and view 1 is old, written is 1 when v is 2, and the check fails.
        EXPECT_EQ(written, v) << kViews[v] << " is new although an earlier view is old";
        ++written;
      }
    }
    EXPECT_EQ(read("u/files/dataset_log.json"), log_);
    return written;
  }

  // What views_written() expects the log to hold. A test that changes the log itself must update
  // this field before calling it.
  std::string log_;
  std::vector<std::string> fresh_;
};

struct ViewFault {
  const char* name;
  std::function<void(const BuildViewsFaults&, Launch&)> arrange;
  // An index into kViews that is also the number of views finished before the fault: a failure at
  // index 2 leaves views 0 and 1 new, and 2 and 3 old.
  std::size_t failing_view;
  const char* reason;
};

class ViewFaultTest : public BuildViewsFaults, public testing::WithParamInterface<ViewFault> {};

TEST_P(ViewFaultTest, TheRunStopsAtTheFileNamingItAndLeavesTheRestAsTheyWere) {
  Launch launch = generator();
  GetParam().arrange(*this, launch);
  Outcome outcome = launch_and_wait(launch);
  const std::string failing = path("u/" + kViews[GetParam().failing_view]);
  EXPECT_EQ(outcome.run.exit_status, 1);
  // The position is searched in one temporary string and used in another with the same text, and 3
  // is the length of {f}. A reason without {f} would make replace() throw std::out_of_range.
  EXPECT_EQ(outcome.run.err,
            "build_views: " +
                std::string(GetParam().reason)
                    .replace(std::string(GetParam().reason).find("{f}"), 3, failing) +
                "\n");
  EXPECT_EQ(views_written(), GetParam().failing_view);
  // A run that fails by itself must also remove its temporary file, unlike a killed one.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewFaultTest,
    testing::Values(
        ViewFault{
            "DiskFullWhileWritingTheHeatMapData",
            [](const BuildViewsFaults&, Launch& l) {
              // The match text occurs in the path of view 1 but in no other view's path, so view 0
              // is written normally. The view must be longer than 4096 bytes for the fault to
              // strike, since writes succeed up to that limit.
              l.env = preload_env({"QUORVI_FAIL_MATCH=dlbcl_", "QUORVI_FAIL_WRITE_AFTER=4096"});
            },
            1, "cannot write '{f}': No space left on device"},
        ViewFault{"ReadOnlyConfigFolder",
                  [](const BuildViewsFaults& s, Launch& l) {
                    ::chmod(s.path("u/files/config").c_str(), 0555);
                    // Root may create files whatever the permission bits say, so the read-only
                    // folder has an effect only for an ordinary user.
                    l.as_ordinary_user = true;
                  },
                  2, "cannot create a file in the folder of '{f}': Permission denied"},
        ViewFault{"FlushOfTheFigureFails",
                  [](const BuildViewsFaults&, Launch& l) {
                    // Views 0 to 2 are flushed normally. View 3 must keep its old content, so the
                    // flush has to succeed before the new version takes its place.
                    l.env = preload_env({"QUORVI_FAIL_MATCH=umap_plotly_", "QUORVI_FAIL_FSYNC=1"});
                  },
                  3, "cannot flush '{f}': Input/output error"}),
    [](const testing::TestParamInfo<ViewFault>& info) { return info.param.name; });

TEST_F(BuildViewsFaults, AReaderOfStandardOutputThatIsGoneIsReportedOnStandardError) {
  Launch launch = generator();
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process
  // silently. The exit status and message expected below require the generator to survive the
  // signal and see the failed write.
  launch.output_reader_gone = true;
  Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err, "build_views: cannot write to standard output: Broken pipe\n");
  // How many views are finished by then is left open, but at least the last one must still be old.
  EXPECT_LT(views_written(), kViews.size());
}

TEST_F(BuildViewsFaults, ALogNestedTooDeeplyIsRefusedBeforeAnythingIsWritten) {
  std::string log = "{\"uploaded\": {\"DEMO\": {}}, \"x\": ";
  log.append(100000, '[');
  log.append(100000, ']');
  // append() changes log itself, so the copy stored in log_ below includes the closing brace.
  write("u/files/dataset_log.json", log.append("}"));
  log_ = log;
  Outcome outcome = launch_and_wait(generator());
  EXPECT_EQ(outcome.run.exit_status, 1);
  // The text before the brackets is 32 characters long and its outer object is level 1. The 1000th
  // bracket therefore opens level 1001, at column 32 + 1000 = 1032.
  EXPECT_EQ(outcome.run.err, "build_views: " + path("u/files/dataset_log.json") +
                                 ":1:1032: invalid JSON: nested deeper than 1000 levels\n");
  EXPECT_EQ(views_written(), 0u);
}

// What the user does between the classifier's run and the generator's, refused before any view is
// written. {u} stands for the user-data root, {demo_sha256} for the digest of the matrix that the
// classifier read, {sha256} for that of the matrix as the generator finds it.
struct Refusal {
  const char* name;
  std::function<void(BuildViewsFaults&, Launch&)> arrange;
  const char* message;
};

class RefusalTest : public BuildViewsFaults, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, EndsTheRunBeforeAnyViewIsWritten) {
  // Taken before arrange() runs, since a case may replace the matrix. The digest for {sha256} is
  // taken afterwards.
  const std::string classified = sha256_hex(read("u/files/gsms/DEMO.tsv"));
  Launch launch = generator();
  GetParam().arrange(*this, launch);
  std::string message = GetParam().message;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{u}", path("u")},
                                   {"{demo_sha256}", classified},
                                   {"{sha256}", sha256_hex(read("u/files/gsms/DEMO.tsv"))}}) {
    // The search restarts from the beginning after each replacement and ends because no value
    // contains its own key. {sha256} does not match inside {demo_sha256}, as the brace is part of
    // the key.
    for (std::size_t at = message.find(key); at != std::string::npos; at = message.find(key)) {
      message.replace(at, key.size(), value);
    }
  }
  // Read again because a case may have edited the log or run the classifier once more. What counts
  // is that the generator leaves it alone.
  log_ = read("u/files/dataset_log.json");
  const Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err, "build_views: " + message + "\n");
  EXPECT_EQ(outcome.run.out, "");
  EXPECT_EQ(views_written(), 0u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(
        // The matrix replaced without classifying it again: its old calls would be shown.
        Refusal{"MatrixReplacedAfterClassifying",
                [](BuildViewsFaults& s, Launch&) {
                  LabelledTable matrix =
                      parse_tsv(read_file(s.path("u/files/gsms/DEMO.tsv")),
                                {.source_name = s.path("u/files/gsms/DEMO.tsv")});
                  // One changed cell in the first sample gives the file another digest than the
                  // one in the provenance file, while the matrix stays well formed.
                  matrix.set_number(matrix.row_position("MYD88"), 0, 1);
                  s.write("u/files/gsms/DEMO.tsv", format_tsv(matrix));
                },
                "'{u}/files/gsms/DEMO.tsv': cohort 'DEMO' was classified from another matrix "
                "(SHA-256 {demo_sha256} in "
                "'{u}/src/py/Quorvi_tool_for_app/classifications/"
                "DEMO_classified_samples.provenance.json', {sha256} now): classify it again "
                "before building its views"},
        // The classifier takes a matrix stored samples by features; the views cannot.
        Refusal{"UploadStoredSamplesByFeatures",
                [](BuildViewsFaults& s, Launch&) {
                  s.write("u/files/gsms/DEMO.tsv",
                          format_tsv(transpose(
                              parse_tsv(read_file(s.path("u/files/gsms/DEMO.tsv")),
                                        {.source_name = s.path("u/files/gsms/DEMO.tsv")}))));
                  // Classifying the transposed matrix brings the recorded digest up to date.
                  // Otherwise the run would be refused for a replaced matrix and never reach the
                  // check of the orientation.
                  const Outcome classified =
                      launch_and_wait({kLabelCohort,
                                       {s.path("u/files/gsms/DEMO.tsv"),
                                        s.path("u/src/py/Quorvi_tool_for_app/classifications"),
                                        "DEMO", s.path("u/files/dataset_log.json"), kDemoResources},
                                       s.path(""),
                                       {},
                                       false});
                  ASSERT_EQ(classified.run.exit_status, 0) << classified.run.err;
                },
                "'{u}/files/gsms/DEMO.tsv': the alteration matrix is stored samples by features "
                "(column 'MYD88', rows such as 'D-001'), but the views read features as rows and "
                "samples as columns: store it transposed and classify it again"},
        // A log from before the classifier refused names ending in 2: DEMO2 would show DEMO.
        Refusal{"UploadedNameThatTheRuleShortens",
                [](BuildViewsFaults& s, Launch& l) {
                  Json log = read_json_file(s.path("u/files/dataset_log.json"));
                  // The copied entry is as complete as that of DEMO, so the name is the one thing
                  // left to refuse.
                  log["uploaded"]["DEMO2"] = log["uploaded"]["DEMO"];
                  s.write("u/files/dataset_log.json", dump_json(log));
                  l.args[0] = "DEMO2";
                },
                "'{u}/files/dataset_log.json': cohort 'DEMO2' is recorded under 'uploaded', but "
                "a name that ends in '2' names the second copy of the cohort without that '2', so "
                "its views would load 'DEMO' instead: classify it again under a name that does "
                "not end in '2', such as 'DEMO2b'"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(BuildViewsFaults, AKilledRunLeavesEachViewCompleteOldOrCompleteNew) {
  const char* runs_text = std::getenv("QUORVI_KILL_RUNS");
  // Text that is not a number gives 0 with atoi, and then no run is killed.
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 40;
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(launch_and_wait(generator()).run.exit_status, 0);
  const double whole =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
  std::mt19937_64 engine(1234);
  // The range goes a tenth beyond the measured duration, so that some kills come near or after the
  // end. For a run of 200000 microseconds the moments lie between 0 and 220000.
  std::uniform_real_distribution<double> moment(0, whole * 1.1);
  std::map<std::size_t, int> seen;
  int temporary_files_left = 0;
  for (int i = 0; i < runs; ++i) {
    // Without this, views finished by the previous run would count as written by this one.
    restore_old_views();
    launch_and_kill(generator(), std::chrono::microseconds(std::llround(moment(engine))));
    ++seen[views_written()];
    // A killed process cannot clean up, so temporary files are counted here and not treated as
    // failures. They are removed so that the next round does not count them again.
    for (const std::string& name : leftovers()) {
      ++temporary_files_left;
      fs::remove(path(name));
    }
  }
  std::printf("%d runs of %.2f s; views complete after the kill:", runs, whole / 1e6);
  for (const auto& [views, count] : seen) std::printf(" %zu: %d runs;", views, count);
  std::printf(" temporary files left behind: %d\n", temporary_files_left);
}

}  // namespace
}  // namespace quorvi::testing_support
