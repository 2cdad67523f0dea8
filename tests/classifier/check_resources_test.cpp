// Runs the resources check on the demo root and on copies of it that no longer agree with
// themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "common/files.hpp"
#include "paths/roots.hpp"
#include "table/tsv.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;

// The build must define both directory macros as string literals. Wrapping the macro in
// std::string is needed because two literals can't be joined with +.
const std::string kProgram = std::string(QUORVI_BINARY_DIR) + "/check_resources";
// The shipped folder itself, which tests must leave unaltered: it is the source of every copy, and
// one test runs the program on it directly.
const std::string kDemoResources = std::string(QUORVI_SOURCE_DIR) + "/demo/resources";
// The model folder below a root, as a suffix of the root's path.
const std::string kModels = model_folder("");
// Begins with a slash because it is appended to a resources path that has none at its end.
const std::string kPredictions = "/files/classifications/REFA_noset2_predictions.tsv";

// GoogleTest builds a new fixture object for each test, so each one alters its own copy of the
// demo root and the tests can run in any order.
class CheckResourcesTest : public testing::Test {
 protected:
  // Without the recursive option the contents of subfolders would not be copied. A failed copy
  // throws, which GoogleTest reports as a failure of the test.
  void SetUp() override { fs::copy(kDemoResources, resources(), fs::copy_options::recursive); }

  std::string resources() const { return (root_ / "resources").string(); }
  ProgramRun run(const std::string& root) const {
    return testing_support::run_program(kProgram, {root}, root_.string(), root_.string());
  }

  // Must stay declared before root_, whose initialiser calls scratch_.path(): members are
  // initialised in order of declaration.
  testing_support::TestFolder scratch_;
  const fs::path root_{scratch_.path()};
};

// The text with the digest after "sha256 " replaced by "<digest>", once it is checked to be 64
// lowercase hexadecimal digits.
std::string with_digest_hidden(std::string text) {
  // When the text has no "sha256 ", find returns npos, the largest size_t, and adding 7 wraps
  // round to 6. A real match gives at least 7, so "start < 7" below means not found.
  const std::size_t start = text.find("sha256 ") + 7;
  if (start < 7 || text.size() < start + 64) return text;
  for (std::size_t i = start; i < start + 64; ++i) {
    // Returning the text unchanged makes the caller's comparison fail and show the faulty digest
    // in full.
    if (std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos) return text;
  }
  // Exactly 64 characters are replaced, so a digest that is too long leaves its extra digits
  // behind and still fails the comparison.
  return text.replace(start, 64, "<digest>");
}

// The -1 lies below every lower bound used in the cases, so a line whose reading stops before the
// last number fails the range check too.
struct CohortLine {
  std::size_t samples = 0, mismatches = 0;
  double largest_difference = -1;
};

// "REFA: 300 samples, 2 mismatches, largest difference 1.2e-04", the only line of the text.
CohortLine parse_cohort_line(const std::string& text) {
  CohortLine line;
  std::istringstream in(text);
  std::string cohort, samples, mismatches, largest, difference, rest;
  in >> cohort >> line.samples >> samples >> line.mismatches >> mismatches >> largest >>
      difference >> line.largest_difference;
  // The stream state is tested first, since the final attempt to read another word is meant to
  // fail and sets the fail bit. That attempt skips the closing line feed; a second cohort line
  // would yield a word and be rejected.
  const bool well_formed = in && cohort == "REFA:" && samples == "samples," &&
                           (mismatches == "mismatch," || mismatches == "mismatches,") &&
                           largest == "largest" && difference == "difference" &&
                           text.ends_with("\n") && !(in >> rest);
  // ADD_FAILURE does not end the test, so the caller still gets whatever was read before the
  // mismatch.
  if (!well_formed) ADD_FAILURE() << "not a cohort line: " << text;
  return line;
}

TEST_F(CheckResourcesTest, TheDemoRootAgreesWithItself) {
  ProgramRun r = run(kDemoResources);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The shipped values are the new ones rounded to four decimals, so they differ by at most half
  // of the last decimal.
  EXPECT_EQ(with_digest_hidden(r.out),
            "REFA: 300 samples, 0 mismatches, largest difference 5.0e-05\n"
            "1 reference cohort agrees with 20 networks (ensemble sha256 <digest>)\n");
}

struct DisagreementCase {
  const char* name;
  // Receives the path of the scratch copy and changes it before the program runs.
  std::function<void(const std::string& resources)> alter;
  std::size_t samples;
  std::size_t mismatches;    // 0 stands for more than one
  double smallest, largest;  // bounds of the largest difference
  int networks;
};

class DisagreementTest : public CheckResourcesTest,
                         public testing::WithParamInterface<DisagreementCase> {};

TEST_P(DisagreementTest, IsReportedAndEndsWithStatusOne) {
  GetParam().alter(resources());
  ProgramRun r = run(resources());
  EXPECT_EQ(r.exit_status, 1);
  // On disagreement the closing summary is expected on the error stream, so the output holds the
  // cohort line alone, as the parser demands.
  const CohortLine got = parse_cohort_line(r.out);
  EXPECT_EQ(got.samples, GetParam().samples);
  if (GetParam().mismatches > 0) {
    EXPECT_EQ(got.mismatches, GetParam().mismatches);
  } else {
    EXPECT_GT(got.mismatches, 1u);
  }
  EXPECT_GE(got.largest_difference, GetParam().smallest);
  // The bound is inclusive: a printed 5.0e-05 reads as the same double as 0.5e-4 and passes.
  EXPECT_LE(got.largest_difference, GetParam().largest);
  EXPECT_EQ(with_digest_hidden(r.err),
            "check_resources: 1 of 1 reference cohorts disagree with their predictions tables "
            "under " +
                std::to_string(GetParam().networks) + " networks (ensemble sha256 <digest>)\n");
}

// Rewrites the shipped predictions table.
void edit_predictions(const std::string& resources,
                      const std::function<LabelledTable(LabelledTable)>& edit) {
  // The table is read and edited in full before write_tsv is entered, so reading and writing the
  // same path is possible. With the default options each cell is typed on its own, which gives the
  // edits numbers to add to.
  write_tsv(resources + kPredictions, edit(parse_tsv(read_file(resources + kPredictions),
                                                     {.source_name = resources + kPredictions})));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisagreementTest,
    testing::Values(DisagreementCase{"ANetworkRemoved",
                                     [](const std::string& resources) {
                                       // Leaves 19 of the 20 networks, which shifts the averages
                                       // of many samples; hence 0 for the mismatches, meaning more
                                       // than one.
                                       fs::remove(resources + kModels + "demo_net_05.pt");
                                     },
                                     300, 0, 1e-4, 1.0, 19},
                    DisagreementCase{"OneValueOffInTheLastDecimal",
                                     [](const std::string& resources) {
                                       edit_predictions(resources, [](LabelledTable p) {
                                         // The shipped value is within 0.5e-4 of the computed one,
                                         // so adding 1e-4 puts it between 0.5e-4 and 1.5e-4 away.
                                         // If 0.12342 was shipped as 0.1234, the edited 0.1235 is
                                         // off by 0.8e-4.
                                         p.set_number(7, p.column_position("C3"),
                                                      p.number(7, p.column_position("C3")) + 1e-4);
                                         return p;
                                       });
                                     },
                                     300, 1, 0.5e-4, 1.5e-4, 20},
                    DisagreementCase{"AnotherCluster",
                                     [](const std::string& resources) {
                                       edit_predictions(resources, [](LabelledTable p) {
                                         const std::size_t cluster =
                                             p.column_position("PredictedCluster");
                                         // Picks a label that differs from the present one
                                         // whatever that is. The numbers stay untouched, so the
                                         // largest difference keeps within rounding.
                                         p.set_text(0, cluster,
                                                    p.text(0, cluster) == "C1" ? "C2" : "C1");
                                         return p;
                                       });
                                     },
                                     300, 1, 0, 0.5e-4, 20},
                    DisagreementCase{"ASampleMissingFromTheTable",
                                     [](const std::string& resources) {
                                       edit_predictions(resources, [](LabelledTable p) {
                                         std::vector<std::size_t> rows;
                                         // Starts at 1 to drop the first row. The expected line
                                         // then counts 299 samples, and the dropped one appears as
                                         // the single mismatch.
                                         for (std::size_t r = 1; r < p.rows(); ++r)
                                           rows.push_back(r);
                                         return take_rows(p, rows);
                                       });
                                     },
                                     299, 1, 0, 0.5e-4, 20}),
    [](const testing::TestParamInfo<DisagreementCase>& info) { return info.param.name; });

// A copy would be averaged twice, so it is refused before any cohort is classified.
TEST_F(CheckResourcesTest, ACopiedNetworkIsAnErrorNamingBothFiles) {
  // The copy's name is expected first in the message, which agrees with byte order: a space (0x20)
  // sorts before a full stop (0x2E).
  fs::copy_file(resources() + kModels + "demo_net_07.pt",
                resources() + kModels + "demo_net_07 copy.pt");
  ProgramRun r = run(resources());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "check_resources: the model folder '" + resources() + kModels +
                       "' holds the same network twice: 'demo_net_07 copy.pt' and 'demo_net_07.pt' "
                       "have the same SHA-256, so the network is averaged twice\n");
}

TEST_F(CheckResourcesTest, ARootWithoutReferenceCohortsIsAnError) {
  // The matrix folder stays in place: a matrix without a predictions table is not enough to make a
  // reference cohort.
  fs::remove(resources() + kPredictions);
  ProgramRun r = run(resources());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "check_resources: no reference cohort in '" + resources() +
                       "/files/gsms/' has a predictions table in '" + resources() +
                       "/files/classifications/'\n");
}

// A root without the matrix folder has no reference cohort; a matrix folder that cannot be listed
// is named with the system's reason.
TEST_F(CheckResourcesTest, AMatrixFolderIsMissingOrCannotBeListed) {
  // Kept without a closing slash because the same path later names a plain file; the expected
  // messages add the slash.
  const std::string gsms = resources() + "/files/gsms";
  fs::remove_all(gsms);
  ProgramRun missing = run(resources());
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "check_resources: no reference cohort in '" + gsms +
                             "/' has a predictions table in '" + resources() +
                             "/files/classifications/'\n");

  // The folder has to be gone by now, as opening a directory for writing would fail without a
  // word. The temporary stream is closed at the end of the statement, so the file is complete
  // before the program starts.
  std::ofstream(gsms) << "not a folder";
  ProgramRun unlistable = run(resources());
  EXPECT_EQ(unlistable.exit_status, 1);
  EXPECT_EQ(unlistable.err,
            "check_resources: cannot list the folder '" + gsms + "/': Not a directory\n");
}

}  // namespace
}  // namespace quorvi
