// The classifier under faults of its file system: read-only and full disks, failing flushes, a
// dataset log behind a link or replaced while it is read, and the process killed at any moment.
// Whatever happens, each file is its complete old or complete new version.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/files.hpp"
#include "harness.hpp"
#include "json_io/json_io.hpp"
#include "paths/roots.hpp"

namespace quorvi::testing_support {
namespace {

struct OutputFault {
  const char* name;
  std::function<void(const ScratchRoot&, Launch&)> arrange;
  // The diagnostic after "label_cohort: ", with {table} and {log} for the two paths.
  std::string error;
  bool table_written;
};

class OutputFaultTest : public ScratchRoot, public testing::WithParamInterface<OutputFault> {
 public:
  std::string expand(std::string text) const {
    for (auto [key, value] : {std::pair{"{table}", table_path()},
                              {"{log}", path("log.json")},
                              {"{ro}", path("ro/log.json")}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, std::string(key).size(), value);
      }
    }
    return text;
  }
};

TEST_P(OutputFaultTest, TheRunFailsNamingTheFileAndLeavesNoPartialOrTemporaryFile) {
  Launch launch = classifier();
  GetParam().arrange(*this, launch);
  const std::string log = launch.args[3];
  Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err, "label_cohort: " + expand(GetParam().error) + "\n");
  EXPECT_EQ(read_file(log), kOldLog);
  if (GetParam().table_written) {
    EXPECT_EQ(parse_tsv(read_file(table_path()), {.source_name = table_path()}).rows(), 3u);
  } else {
    EXPECT_EQ(read_file(table_path()), kOldTable);
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFaultTest,
    testing::Values(
        OutputFault{"ReadOnlyOutputFolder",
                    [](const ScratchRoot& s, Launch& l) {
                      ::chmod(s.table_path().substr(0, s.table_path().rfind('/')).c_str(), 0555);
                      l.as_ordinary_user = true;
                    },
                    "cannot create a file in the folder of '{table}': Permission denied", false},
        OutputFault{"DiskFullWhileWritingTheTable",
                    [](const ScratchRoot&, Launch& l) {
                      l.env = preload_env({"QUORVI_FAIL_MATCH=C_classified_samples",
                                           "QUORVI_FAIL_WRITE_AFTER=100"});
                    },
                    "cannot write '{table}': No space left on device", false},
        OutputFault{"FlushOfTheTableFails",
                    [](const ScratchRoot&, Launch& l) {
                      l.env = preload_env(
                          {"QUORVI_FAIL_MATCH=C_classified_samples", "QUORVI_FAIL_FSYNC=1"});
                    },
                    "cannot flush '{table}': Input/output error", false},
        OutputFault{
            "DiskFullWhileWritingTheLog",
            [](const ScratchRoot&, Launch& l) {
              l.env = preload_env({"QUORVI_FAIL_MATCH=log.json", "QUORVI_FAIL_WRITE_AFTER=20"});
            },
            "cannot write '{log}': No space left on device", true},
        // The log itself may be writable, but it is replaced through a temporary file beside it.
        OutputFault{"LogInAReadOnlyFolder",
                    [](const ScratchRoot& s, Launch& l) {
                      fs::create_directories(s.path("ro"));
                      s.write("ro/log.json", kOldLog);
                      ::chmod(s.path("ro").c_str(), 0555);
                      l.args[3] = s.path("ro/log.json");
                      l.as_ordinary_user = true;
                    },
                    "cannot create a file in the folder of '{ro}': Permission denied", true}),
    [](const testing::TestParamInfo<OutputFault>& info) { return info.param.name; });

struct EarlierRecordFault {
  const char* name;
  std::string log;
  // Made at the path of the provenance record beside the old table, or nothing when empty.
  std::function<void(const std::string& record)> arrange;
  std::string earlier;  // how the warning names the earlier upload
};

class EarlierRecordTest : public ScratchRoot,
                          public testing::WithParamInterface<EarlierRecordFault> {};

// What the run replaces is read before the run only to be said; whatever stands there, the run
// completes as it always did and says that nothing is known of the earlier matrix.
TEST_P(EarlierRecordTest, NeverStopsTheRunAndIsSaidToBeUnknown) {
  write("log.json", GetParam().log);
  const std::string record = path("out/C_classified_samples.provenance.json");
  GetParam().arrange(record);
  Outcome outcome = launch_and_wait(classifier());
  ASSERT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
  EXPECT_NE(
      outcome.run.out.find("\nwarning: the cohort 'C' is already recorded in the dataset log " +
                           GetParam().earlier +
                           "; this run replaces its table and its entry, and whether its "
                           "input matrix differs is not known: there is no readable "
                           "provenance record '" +
                           record + "'\n"),
      std::string::npos)
      << outcome.run.out;
  EXPECT_EQ(read_json_file(path("log.json")).at("uploaded").at("C").at("display"), "C display");
  EXPECT_EQ(read_json_file(record).at("input_matrix").at("sha256").get<std::string>().size(), 64u);
}

const std::string kLogWithC = "{\"uploaded\": {\"C\": {\"display\": \"C before\"}}}";

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlierRecordTest,
    testing::Values(
        EarlierRecordFault{"NoRecord", kLogWithC, [](const std::string&) {}, "as 'C before'"},
        // A reader that waited on it would never finish.
        EarlierRecordFault{
            "AFifo", kLogWithC,
            [](const std::string& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0); },
            "as 'C before'"},
        EarlierRecordFault{
            "NotJson", kLogWithC,
            [](const std::string& record) { std::ofstream(record) << "{\"input_matrix\": "; },
            "as 'C before'"},
        EarlierRecordFault{"ADigestThatIsNoText", kLogWithC,
                           [](const std::string& record) {
                             std::ofstream(record) << "{\"input_matrix\": {\"sha256\": 7}}";
                           },
                           "as 'C before'"},
        EarlierRecordFault{"AnEntryWithoutDisplayText", "{\"uploaded\": {\"C\": [1]}}",
                           [](const std::string& record) { std::ofstream(record) << "[]"; },
                           "without a display text"}),
    [](const testing::TestParamInfo<EarlierRecordFault>& info) { return info.param.name; });

// The run ends at the failed write, before the log is touched.
TEST_F(ScratchRoot, AReaderOfStandardOutputThatIsGoneIsReportedOnStandardError) {
  Launch launch = classifier();
  launch.output_reader_gone = true;
  Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err, "label_cohort: cannot write to standard output: Broken pipe\n");
  EXPECT_EQ(read("log.json"), kOldLog);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ScratchRoot, ALogBehindALinkIsWrittenThroughItAndKeepsItsMode) {
  fs::create_directories(path("real"));
  write("real/log.json", kOldLog);
  ::chmod(path("real/log.json").c_str(), 0640);
  fs::remove(path("log.json"));
  fs::create_symlink("real/log.json", path("log.json"));
  Outcome outcome = launch_and_wait(classifier());
  ASSERT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
  EXPECT_TRUE(fs::is_symlink(path("log.json")));
  EXPECT_EQ(fs::read_symlink(path("log.json")), "real/log.json");
  EXPECT_EQ(read("real/log.json"),
            "{\n    \"uploaded\": {\n        \"OLD\": {\n            \"display\": \"OLD\"\n"
            "        },\n        \"C\": {\n            \"display\": \"C display\",\n"
            "            \"withUploaded\": true\n        }\n    },\n    \"n\": 1\n}");
  struct stat info {};
  ::stat(path("real/log.json").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ScratchRoot, ADanglingLinkAsLogIsAnErrorAndCreatesNothing) {
  fs::remove(path("log.json"));
  fs::create_symlink("gone/log.json", path("log.json"));
  Outcome outcome = launch_and_wait(classifier());
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err,
            "label_cohort: cannot open '" + path("log.json") + "': No such file or directory\n");
  EXPECT_FALSE(fs::exists(path("gone")));
  EXPECT_EQ(parse_tsv(read_file(table_path()), {.source_name = table_path()}).rows(), 3u);
}

// The hosting application rewrites the log while runs read it: atomically by rename, or by
// truncating it and writing it anew in two pieces, as a careless writer does. A run sees one
// complete version or fails on a partial one with a one-line message; nothing crashes, and the
// log that remains is always complete JSON. (An update by a host that does not take the folder
// lock and falls between a run's reading and its writing is lost.)
TEST_F(ScratchRoot, ALogReplacedWhileRunsReadItIsNeverSeenOrLeftHalfWritten) {
  const std::string renamed = "{\"uploaded\": {}, \"by\": \"rename\"}";
  const std::string rewritten =
      "{\"uploaded\": {}, \"by\": \"rewrite\", \"pad\": \"" + std::string(100000, 'x') + "\"}";
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2 == 0) {
        write("log.next", renamed);
        fs::rename(path("log.next"), path("log.json"));
      } else {
        std::ofstream out(path("log.json"), std::ios::binary | std::ios::trunc);
        out << rewritten.substr(0, rewritten.size() / 2) << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out << rewritten.substr(rewritten.size() / 2);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::map<std::string, int> outcomes;
  for (int run = 0; run < 8; ++run) {
    Outcome outcome = launch_and_wait(classifier());
    ASSERT_LT(outcome.run.exit_status, 2) << outcome.run.err;
    if (outcome.run.exit_status == 0) {
      ++outcomes["complete"];
    } else {
      const std::string prefix = "label_cohort: " + path("log.json") + ":";
      EXPECT_TRUE(outcome.run.err.starts_with(prefix)) << outcome.run.err;
      EXPECT_EQ(std::count(outcome.run.err.begin(), outcome.run.err.end(), '\n'), 1);
      EXPECT_LT(outcome.run.err.size(), 400u) << "the message quotes too much of the log";
      ++outcomes["refused a partial log"];
    }
  }
  stop = true;
  host.join();
  Json log = read_json_file(path("log.json"));
  EXPECT_TRUE(log.at("by") == "rename" || log.at("by") == "rewrite");
  for (const auto& [what, count] : outcomes) std::printf("%s: %d runs\n", what.c_str(), count);
}

// While another process holds the lock on the log's folder the run waits, and it reads the log
// only once it holds the lock itself: an update made meanwhile is kept.
TEST_F(ScratchRoot, ARunWaitsForTheLogsFolderAndReadsTheLogOnlyOnceItHoldsIt) {
  // Close-on-exec: a run that inherited the description would hold the lock itself.
  const int folder = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  pid_t pid = start(classifier());
  // Long enough for the run to write its table and reach the log.
  for (int i = 0; i < 600 && !fs::exists(path("out/C_classified_samples.provenance.json")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read("log.json"), kOldLog);
  write("log.json", "{\"uploaded\": {\"HOST\": {}}}");
  ::close(folder);
  Outcome outcome = finish(pid, classifier());
  ASSERT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
  EXPECT_EQ(read("log.json"),
            "{\n    \"uploaded\": {\n        \"HOST\": {},\n        \"C\": {\n"
            "            \"display\": \"C display\",\n            \"withUploaded\": true\n"
            "        }\n    }\n}");
}

// Runs for different cohorts started at once on one dataset log: each reads, updates and
// replaces the log while it holds the lock on the log's folder, so every cohort is recorded.
TEST_F(ScratchRoot, RunsStartedAtOnceRecordEveryCohortInTheLog) {
  constexpr int kRuns = 8, kTrials = 20;
  const std::string models = model_folder("");
  fs::create_directories(path("res") + models);
  fs::copy_file(kDemoResources + models + "demo_net_01.pt", path("res") + models + "net.pt");
  std::map<std::size_t, int> recorded;  // cohorts in the log -> trials
  for (int trial = 0; trial < kTrials; ++trial) {
    write("log.json", "{\"uploaded\": {}}");
    std::vector<std::pair<pid_t, Launch>> runs;
    for (int i = 0; i < kRuns; ++i) {
      const std::string folder = path("run" + std::to_string(i));
      fs::create_directories(folder);
      Launch launch{kLabelCohort,
                    {path("matrix.tsv"), folder, std::string("C").append(1, char('a' + i)),
                     path("log.json"), path("res")},
                    folder,
                    {},
                    false};
      runs.emplace_back(start(launch), launch);
    }
    for (const auto& [pid, launch] : runs) {
      Outcome outcome = finish(pid, launch);
      EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    }
    const Json log = read_json_file(path("log.json"));
    ++recorded[log.at("uploaded").size()];
  }
  EXPECT_EQ(recorded, (std::map<std::size_t, int>{{kRuns, kTrials}}));
}

// Runs on a large cohort killed at random moments: before, during and after each file is written.
// Every output is its complete old or complete new version; the log is new only if the table is.
// A kill between a temporary file's creation and its rename leaves that file behind (it is
// named ".<name>.tmp-XXXXXX" and never takes the real name); those are counted and removed.
TEST_F(ScratchRoot, AKilledRunLeavesEveryFileCompleteOldOrCompleteNew) {
  const char* runs_text = std::getenv("QUORVI_KILL_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 40;
  constexpr int kWorkers = 4;
  write("matrix.tsv", format_tsv(random_matrix(5000, 7)));
  // A log of some megabytes widens the moments at which it is being read and written.
  Json big_log = parse_json(kOldLog, "log");
  for (int i = 0; i < 40000; ++i) big_log["history"].push_back({{"cohort", i}, {"note", "x"}});
  const std::string old_log = dump_json(big_log);

  // One complete run gives the new versions and the times at which the files change.
  write("log.json", old_log);
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = start(classifier());
  std::chrono::microseconds table_changed{0};
  while (table_changed.count() == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (read_file(table_path()) != kOldTable) {
      table_changed = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - begin);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  Outcome reference = finish(pid, classifier());
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  ASSERT_EQ(reference.run.exit_status, 0) << reference.run.err;
  const std::string new_table = read_file(table_path());
  const std::string new_log = read("log.json");
  ASSERT_NE(new_log, old_log);

  std::mutex mutex;
  std::map<std::string, int> seen;
  int temporary_files_left = 0;
  auto worker = [&](int w) {
    const fs::path folder = fs::path(folder_.path()) / ("w" + std::to_string(w));
    fs::create_directories(folder / "out");
    std::mt19937_64 engine(1234 + w);
    // Half the kills anywhere in a run, half around the writing of the two files.
    const double late = std::max<double>(0, table_changed.count() - 0.1 * whole.count());
    std::uniform_real_distribution<double> anywhere(0, whole.count() * 1.05);
    std::uniform_real_distribution<double> around_writes(late, whole.count() * 1.05);
    for (int i = w; i < runs; i += kWorkers) {
      std::ofstream((folder / "out/C_classified_samples.tsv").string()) << kOldTable;
      std::ofstream((folder / "log.json").string()) << old_log;
      Launch launch{kLabelCohort,
                    {path("matrix.tsv"), (folder / "out").string(), "C display",
                     (folder / "log.json").string(), kDemoResources},
                    folder.string(),
                    {},
                    false};
      double at = i % 2 == 0 ? anywhere(engine) : around_writes(engine);
      Outcome outcome = launch_and_kill(launch, std::chrono::microseconds(std::llround(at)));
      const std::string table = read_file((folder / "out/C_classified_samples.tsv").string());
      const std::string log = read_file((folder / "log.json").string());
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_TRUE(outcome.killed || outcome.run.exit_status == 0) << outcome.run.err;
      EXPECT_TRUE(table == kOldTable || table == new_table) << "a partial table after a kill";
      EXPECT_TRUE(log == old_log || log == new_log) << "a partial log after a kill";
      EXPECT_FALSE(log == new_log && table != new_table) << "the log was written before the table";
      ++seen[std::string(outcome.killed ? "killed" : "finished") +
             (table == new_table ? ", new table" : ", old table") +
             (log == new_log ? ", new log" : ", old log")];
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos) {
          ++temporary_files_left;
          fs::remove(e.path());
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) workers.emplace_back(worker, w);
  for (std::thread& t : workers) t.join();
  std::printf("%d runs of %.2f s (table written at %.2f s):\n", runs, whole.count() / 1e6,
              table_changed.count() / 1e6);
  for (const auto& [what, count] : seen) std::printf("  %s: %d\n", what.c_str(), count);
  std::printf("  temporary files left behind: %d\n", temporary_files_left);
}

}  // namespace
}  // namespace quorvi::testing_support
