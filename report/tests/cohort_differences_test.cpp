// The comparison of two cohorts from their view files: what is counted, what is tested and why not,
// the two tables as written, and the cases where there is nothing to compare.

#include "report/cohort_differences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/number_format.hpp"
#include "stats/fisher_exact.hpp"
#include "table/tsv.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi::report {
namespace {

using testing_support::error_message;
using testing_support::TestFolder;

// One column of a fixture's heat map. `states` runs parallel to the feature list given to
// `views_of`, which checks no lengths: since the states of all samples end up in one flat list, a
// sample with one state too few would shift those of every sample after it.
struct Sample {
  std::string cluster;
  std::vector<std::string> states;  // one per feature
};

// Views of a comparison as far as the comparison reads them: the predictions table's clusters and
// the heat map's states, the first cohort's samples first.
ViewFiles views_of(const Comparison& comparison, const std::vector<std::string>& features,
                   const std::vector<Sample>& first, const std::vector<Sample>& second) {
  ViewFiles views;
  views.comparison = comparison;
  views.heatmap.features = features;
  std::vector<std::string> samples;
  // The cohorts are joined in this order because, further down, a sample's position alone decides
  // its cohort: positions below `first.size()` belong to cohort 0, the rest to cohort 1. An empty
  // `second` leaves cohort 1 without samples.
  std::vector<Sample> all = first;
  all.insert(all.end(), second.begin(), second.end());
  for (std::size_t i = 0; i < all.size(); ++i)
    samples.push_back(std::string("s").append(std::to_string(i)));
  views.predictions = LabelledTable(samples, {"PredictedCluster", "Confidence"});
  for (std::size_t i = 0; i < all.size(); ++i) {
    views.heatmap.samples.push_back(samples[i]);
    views.cohort_of_sample.push_back(i < first.size() ? 0 : 1);
    views.predictions.set_text(i, 0, all[i].cluster);
    views.predictions.set_number(i, 1, 0.9);
    // States are stored sample by sample as positions in `state_values`, which grows in order of
    // first appearance. In `fixture()` the first sample's 1, 6, 0, 0, 1 makes the values {1, 6, 0}
    // and the codes 0, 1, 2, 2, 0; the second sample then adds NA as 3 and 2 as 4.
    for (const std::string& state : all[i].states) {
      auto& values = views.heatmap.state_values;
      auto found = std::find(values.begin(), values.end(), state);
      // `insert` may move the vector's storage, so `found` has to take the iterator it returns;
      // the code is then computed from a valid position.
      if (found == values.end()) found = values.insert(values.end(), state);
      // A code is one byte, so a fixture can hold at most 256 distinct states before codes wrap
      // round.
      views.heatmap.states.push_back(static_cast<std::uint8_t>(found - values.begin()));
    }
  }
  return views;
}

// The second argument carries a trailing "2" that is no part of the cohort's name: the expected
// messages below speak of REFA.
const Comparison trial_and_refa{"Trial", "REFA2"};
const std::vector<std::string> features = {"TP53", "X18Q.AMP", "SV.BCL2", "MYD88", "CD79B"};

// TP53 differs, X18Q.AMP has a gain (6) and a missing value, SV.BCL2 has no value in REFA, MYD88
// is altered nowhere and CD79B everywhere.
ViewFiles fixture() {
  // Rows are samples and their states follow the order of `features`. Read down the first column,
  // TP53 is 1, 1, 1, 0 in Trial and 0, 0, 0 in REFA, hence 3 of 4 against 0 of 3 in the tests.
  return views_of(trial_and_refa, features,
                  {{"C1", {"1", "6", "0", "0", "1"}},
                   {"C1", {"1", "NA", "1", "0", "2"}},
                   {"C2", {"1", "0", "0", "0", "1"}},
                   {"C3", {"0", "0", "0", "0", "1"}}},
                  {{"C3", {"0", "6", "NA", "0", "1"}},
                   {"C3", {"0", "0", "NA", "0", "1"}},
                   {"C2", {"0", "6", "NA", "0", "1"}}});
}

// The empty second argument declares no data type missing, so here the reasons for not testing
// come from the states alone.
TEST(CompareCohorts, CountsAlterationsAndSaysWhyAFeatureIsNotTested) {
  const CohortDifferences d = compare_cohorts(fixture(), {});
  ASSERT_EQ(d.nothing_to_compare, "");
  ASSERT_EQ(d.features.size(), 5u);
  const FeatureDifference& tp53 = d.features[0];
  EXPECT_EQ(tp53.altered, (std::array<std::int64_t, 2>{3, 0}));
  EXPECT_EQ(tp53.total, (std::array<std::int64_t, 2>{4, 3}));
  EXPECT_EQ(tp53.untested_because, "");
  // The 2 x 2 table is given as altered and unaltered in the first cohort, then the same for the
  // second: 3 and 4 - 3 = 1, then 0 and 3 - 0 = 3.
  EXPECT_EQ(tp53.p_value, stats::fisher_exact_p({3, 1, 0, 3}));
  // With no altered sample in the second cohort the odds ratio has no finite upper bound.
  EXPECT_EQ(tp53.odds_ratio.high, std::numeric_limits<double>::infinity());
  // "NA" leaves the sample out of the total.
  EXPECT_EQ(d.features[1].altered, (std::array<std::int64_t, 2>{1, 2}));
  // X18Q.AMP reads 6, NA, 0, 0 in Trial, which leaves 1 altered of 3, and 6, 0, 6 in REFA, which
  // gives 2 of 3.
  EXPECT_EQ(d.features[1].total, (std::array<std::int64_t, 2>{3, 3}));
  EXPECT_EQ(d.features[2].untested_because, "no value in REFA");
  EXPECT_EQ(d.features[3].untested_because, "altered in no sample");
  // One Trial sample has state 2 here, so this also holds that 2 counts as altered just as 1 does.
  EXPECT_EQ(d.features[4].untested_because, "altered in every sample");
  // q over the two tested features only.
  const double smaller = std::min(d.features[0].p_value, d.features[1].p_value);
  EXPECT_EQ(std::min(d.features[0].q_value, d.features[1].q_value),
            std::min(2.0 * smaller, std::max(d.features[0].p_value, d.features[1].p_value)));

  // Clusters: C4 and C5 are absent from both, so the chi-squared table is 2 x 3.
  ASSERT_EQ(d.clusters.size(), 5u);
  EXPECT_EQ(d.clusters[0].count, (std::array<std::int64_t, 2>{2, 0}));
  EXPECT_EQ(d.clusters[0].total, (std::array<std::int64_t, 2>{4, 3}));
  EXPECT_TRUE(d.clusters[2].tested);
  EXPECT_FALSE(d.clusters[3].tested);
  ASSERT_TRUE(d.chi_squared.has_value());
  // Two cohorts by the three clusters that occur give (2 - 1) x (3 - 1) = 2. Keeping the empty C4
  // and C5 would give 4, and expected counts of 0.
  EXPECT_EQ(d.chi_squared->degrees_of_freedom, 2);
  // C1 and C2 hold 2 of the 7 samples each and REFA has 3 samples, so the smallest expected count
  // is 3 x 2 / 7, about 0.86.
  EXPECT_LT(d.chi_squared->smallest_expected, 5.0);
}

TEST(CompareCohorts, LeavesOutTheDataTypesThatACohortWasNotProfiledFor) {
  const CohortDifferences d = compare_cohorts(fixture(), {{{"copy number"}, {"copy number"}}});
  EXPECT_EQ(d.features[0].untested_because, "");
  EXPECT_EQ(d.features[1].untested_because, "no copy number data in Trial and REFA");
  const CohortDifferences second = compare_cohorts(fixture(), {{{}, {"structural variant"}}});
  // SV.BCL2 has no value in REFA either, so this fixes which reason wins: the missing data type
  // comes before the missing values.
  EXPECT_EQ(second.features[2].untested_because, "no structural variant data in REFA");
}

// The reason depends on the names as well as the samples. An empty second side given as "noset2"
// means a page of one cohort, whereas the same empty side given as "REFA2" means a cohort without
// samples.
TEST(CompareCohorts, FindsNothingToCompareInOneCohortTheSameCohortTwiceOrAnEmptyCohort) {
  const std::vector<Sample> three = {{"C1", {"1"}}, {"C2", {"0"}}, {"C2", {"1"}}};
  const std::vector<std::pair<ViewFiles, std::string>> cases = {
      {views_of({"REFA", "noset2"}, {"TP53"}, three, {}),
       "This page shows one cohort, REFA, so there is nothing to compare: the tests of "
       "differences need a second cohort."},
      {views_of({"REFA", "REFA2"}, {"TP53"}, three, three),
       "Both sides of this comparison are the cohort REFA (given as REFA and REFA2), so there is "
       "nothing to compare."},
      {views_of({"REFA", "REFA"}, {"TP53"}, three, three),
       "Both sides of this comparison are the cohort REFA (given as REFA and REFA), so there is "
       "nothing to compare."},
      {views_of({"Trial", "REFA2"}, {"TP53"}, three, {}),
       "The cohort REFA has no samples, so there is nothing to compare."},
  };
  for (const auto& [views, message] : cases) {
    const CohortDifferences d = compare_cohorts(views, {});
    EXPECT_EQ(d.nothing_to_compare, message);
    EXPECT_TRUE(d.features.empty());
    // The page's section must still be rendered and carry the reason, so that a reader sees why
    // there are no tables.
    EXPECT_NE(differences_section_html(d, {"a", "b"}).find(message), std::string::npos);
  }
}

TEST(DifferenceTables, AreWrittenWithFixedColumnsIntegersAndInfiniteBounds) {
  const CohortDifferences d = compare_cohorts(fixture(), {});
  const std::string features_text = format_tsv(features_table(d));
  const stats::OddsRatio tp53 = stats::conditional_odds_ratio({3, 1, 0, 3});
  // The inner `find` stops at the end of the header and the outer one at the end of the first row,
  // so the comparison covers exactly these two lines with their newlines.
  EXPECT_EQ(features_text.substr(0, features_text.find('\n', features_text.find('\n') + 1) + 1),
            "feature\taltered1\ttotal1\taltered2\ttotal2\todds_ratio\tor_low\tor_high\tp_value\t"
            "q_value\nTP53\t3\t4\t0\t3\tinf\t" +
                format_real(tp53.low) + "\tinf\t" + format_real(d.features[0].p_value) + "\t" +
                format_real(d.features[0].q_value) + "\n");
  // An untested feature keeps its row and its four counts; the five cells from odds_ratio to
  // q_value stay empty.
  EXPECT_NE(features_text.find("\nMYD88\t0\t4\t0\t3\t\t\t\t\t\n"), std::string::npos);
  // The table is written and parsed back, so the checks below see what a reader of the file gets,
  // empty cells as missing values included.
  const LabelledTable clusters =
      parse_tsv(format_tsv(clusters_table(d)), {.source_name = "clusters"});
  EXPECT_EQ(clusters.index_name(), "cluster");
  EXPECT_EQ(clusters.column_labels(),
            (std::vector<std::string>{"count1", "total1", "share1", "low1", "high1", "count2",
                                      "total2", "share2", "low2", "high2", "p_value", "q_value"}));
  EXPECT_EQ(clusters.row_labels(), (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "all"}));
  EXPECT_EQ(clusters.number(0, 2), 0.5);
  EXPECT_EQ(clusters.number(3, 2), 0.0);  // absent: a share of 0, but no test
  EXPECT_TRUE(clusters.cell(3, 10).is_missing());
  // The row "all" carries the chi-squared test over all clusters in the p_value column. It has no
  // q-value.
  EXPECT_EQ(clusters.number(5, 10), d.chi_squared->p_value);
  EXPECT_TRUE(clusters.cell(5, 11).is_missing());
}

// The table names come from the page's path: an extension is dropped before the suffix is added,
// and a path without one takes the suffix whole.
TEST(DifferenceTables, LieBesideThePageAndGoWhenThereIsNothingToCompare) {
  EXPECT_EQ(difference_table_paths("out/report.html").clusters, "out/report_clusters.tsv");
  EXPECT_EQ(difference_table_paths("out/report.html").features, "out/report_features.tsv");
  EXPECT_EQ(difference_table_paths("out/page").features, "out/page_features.tsv");
  TestFolder folder;
  const DifferenceTablePaths paths = difference_table_paths(folder.path("report.html"));
  write_difference_tables(compare_cohorts(fixture(), {}), paths);
  EXPECT_TRUE(read_file(paths.clusters).starts_with("cluster\tcount1\t"));
  EXPECT_TRUE(read_file(paths.features).starts_with("feature\taltered1\t"));
  const std::vector<Sample> one = {{"C1", {"1"}}};
  // Writing to the same paths with nothing to compare has to remove the two files made above, or
  // the tables of an earlier run would lie beside a page that has none.
  write_difference_tables(compare_cohorts(views_of({"REFA", "noset2"}, {"TP53"}, one, {}), {}),
                          paths);
  EXPECT_FALSE(std::filesystem::exists(paths.clusters));
  EXPECT_FALSE(std::filesystem::exists(paths.features));
}

TEST(ForestFeatures, TakesThoseBelowTheThresholdOrTheTwentySmallestPValues) {
  CohortDifferences d;
  // p falls from 0.030 for F0 to 0.001 for F29, so the order by p is the reverse of the order in
  // `features`, and the two can't be confused.
  for (int i = 0; i < 30; ++i) {
    FeatureDifference row;
    row.feature = std::string("F").append(std::to_string(i));
    row.p_value = (30 - i) * 1e-3;
    row.q_value = i >= 5 ? 0.05 : 0.2;  // 25 pass, the smaller p-values
    d.features.push_back(row);
  }
  // F10 has a q of 0.05 and would pass, so 25 - 1 = 24 features remain: an untested row is left
  // out whatever its numbers say.
  d.features[10].untested_because = "altered in no sample";
  std::vector<std::size_t> shown = forest_features(d);
  ASSERT_EQ(shown.size(), 24u);
  EXPECT_EQ(shown.front(), 29u);  // the smallest p first
  // Now no q passes and the fallback applies. Going up from the smallest p, positions 29 down to 9
  // are 21 rows; without the untested 10 they are 20, which ends the list at 9.
  for (FeatureDifference& row : d.features) row.q_value = 0.5;
  shown = forest_features(d);
  EXPECT_EQ(shown.size(), 20u);
  EXPECT_EQ(shown.back(), 9u);
}

// No record, or a record without the key, means that no data type is known to be missing. A key of
// the wrong shape is an error instead, both for a bare text and for a list with an element that is
// not a text.
TEST(MissingDataTypes, ComeFromTheProvenanceRecordIfAny) {
  TestFolder folder;
  EXPECT_TRUE(read_missing_data_types(folder.path("absent.json")).empty());
  EXPECT_TRUE(read_missing_data_types(folder.write("old.json", R"({"version": "0.5"})")).empty());
  EXPECT_EQ(read_missing_data_types(
                folder.write("new.json", R"({"missing_data_types": ["copy number"]})")),
            (std::vector<std::string>{"copy number"}));
  const std::string bad = folder.write("bad.json", R"({"missing_data_types": "copy number"})");
  EXPECT_EQ(error_message([&] { read_missing_data_types(bad); }),
            "provenance record '" + bad + "': missing_data_types is not a list of data types");
  const std::string mixed = folder.write("mixed.json", R"({"missing_data_types": ["a", 1]})");
  EXPECT_EQ(error_message([&] { read_missing_data_types(mixed); }),
            "provenance record '" + mixed + "': missing_data_types is not a list of data types");
  // The uploaded cohort's record under the user-data root.
  folder.write(
      "user_data/src/py/Quorvi_tool_for_app/classifications/"
      "Trial_classified_samples.provenance.json",
      R"({"missing_data_types": ["mutation"]})");
  // The result has one list per cohort in the comparison's order; REFA has no record under this
  // root, so its list is empty.
  const auto types = missing_data_types_of(trial_and_refa, folder.path("user_data"));
  EXPECT_EQ(types[0], (std::vector<std::string>{"mutation"}));
  EXPECT_TRUE(types[1].empty());
}

}  // namespace
}  // namespace quorvi::report
