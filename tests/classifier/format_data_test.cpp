/*
 * Pins down how construct_reduced_winning_version turns a table of alteration states into one row
 * per sample with 21 summed features. MatrixBuilder supplies in-memory matrices, which some cases
 * alter with transpose, drop_rows or append_column before the reduction; the bad-cell cases go
 * through parse_tsv instead, because there the text of a cell matters. Failures are compared as
 * whole messages, which error_of takes from the thrown Error. The cases share no state, so they
 * can run in any order.
 */
#include "format_data.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "matrix_builder.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"

namespace quorvi {
namespace {

using testing_support::MatrixBuilder;

// Discards the reduced table and keeps only the outcome. A matrix that is accepted when it should
// fail yields "no error", so the comparison fails with a readable difference instead of an
// uncaught condition.
std::string error_of(const LabelledTable& matrix) {
  try {
    construct_reduced_winning_version(matrix);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// The reduced row of the only sample, as a map from feature name to value.
std::map<std::string, double> nonzero_features(const LabelledTable& reduced) {
  std::map<std::string, double> values;
  // Reads row 0 alone, so the table needs at least one sample. Features that sum to 0 are left
  // out, which lets a case list just the features it expects to change and still catch an
  // unexpected one.
  for (std::size_t c = 0; c < reduced.columns(); ++c) {
    if (reduced.number(0, c) != 0.0) values[reduced.column_labels()[c]] = reduced.number(0, c);
  }
  return values;
}

TEST(FormatData, LabelListsHoldTheKnownCounts) {
  const auto& labels = required_labels();
  EXPECT_EQ(labels.size(), 158u);
  std::size_t copy_number = 0, structural = 0;
  for (const std::string& label : labels) {
    // The flag adds 0 or 1 to the count. The leading X is needed besides the suffix, so a label
    // that merely ends in .AMP or .DEL is not counted.
    bool is_event = label[0] == 'X' && (label.ends_with(".AMP") || label.ends_with(".DEL"));
    copy_number += is_event;
    structural += label.starts_with("SV.");
  }
  EXPECT_EQ(copy_number, 56u);
  EXPECT_EQ(structural, 3u);
  EXPECT_EQ(reduced_feature_names().size(), 21u);
  EXPECT_EQ(reduced_feature_names()[17], "CN_2P16_1_AMP");
}

struct SingleSampleCase {
  std::map<std::string, double> states;
  std::map<std::string, double> expected;  // the features that are not 0
};

class SingleSampleTest : public testing::TestWithParam<SingleSampleCase> {};

TEST_P(SingleSampleTest, SumsEachLabelInEveryFeatureThatListsIt) {
  MatrixBuilder builder{{"s1"}, {}, {}};
  // With one sample, each label's row is a vector of a single state.
  for (const auto& [label, state] : GetParam().states) builder.states[label] = {state};
  EXPECT_EQ(nonzero_features(construct_reduced_winning_version(builder.build())),
            GetParam().expected);
}

// One label may feed several features: X17P.DEL at 1 adds 1 to both TP53_biallelic and Sum_C2_ARM.
// In the truncation case 1.9 becomes 1 and adds to 2 for a BCL6_ALT of 3, -1.5 becomes -1, and the
// -0.5 of TP53 becomes 0, so no feature of it appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleSampleTest,
    testing::Values(
        SingleSampleCase{{{"X17P.DEL", 1}}, {{"TP53_biallelic", 1}, {"Sum_C2_ARM", 1}}},
        SingleSampleCase{{{"PTEN", 1}, {"X10Q23.31.DEL", 1}, {"X13Q14.2.DEL", 1}},
                         {{"PTEN", 3}, {"Sum_C2_FOCAL", 2}, {"SGK1_vec", 1}}},
        SingleSampleCase{{{"X2P16.1.AMP", 2}}, {{"Sum_C2_FOCAL", 2}, {"CN_2P16_1_AMP", 2}}},
        SingleSampleCase{{{"MYD88", 1}, {"MYD88.L265P", 1}, {"MYD88.OTHER", 1}},
                         {{"TBL1XR1_vec", 1}, {"MYD88_L265P_CD79B", 1}, {"M88O_vec", 1}}},
        // States are truncated toward zero and sums are not capped.
        SingleSampleCase{{{"SV.BCL6", 1.9}, {"BCL6", 2.0}, {"TP53", -0.5}, {"SV.MYC", -1.5}},
                         {{"BCL6_ALT", 3}, {"SV_MYC", -1}}},
        SingleSampleCase{{{"HIST1H2AC", 2}, {"HIST1H1E", 2}, {"HIST1H2BC", 2}},
                         {{"Hist_comp", 6}}}),
    [](const auto& info) {
      std::string labels;
      for (const auto& [label, state] : info.param.states) labels += label + " ";
      return testing_support::case_name(labels);
    });

TEST(FormatData, BothOrientationsGiveTheSameTableInSampleOrder) {
  // The sample names are deliberately out of alphabetical order, so a reduction that sorted its
  // rows would fail here.
  MatrixBuilder builder{{"b", "a", "c"}, {{"TP53", {1, 0, 2}}, {"EZH2", {0, 1, 1}}}, {"EXTRA1"}};
  LabelledTable by_features = builder.build();
  LabelledTable reduced = construct_reduced_winning_version(by_features);
  LabelledTable from_transposed = construct_reduced_winning_version(transpose(by_features));
  EXPECT_EQ(reduced.row_labels(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(reduced.column_labels(), reduced_feature_names());
  EXPECT_EQ(from_transposed.row_labels(), reduced.row_labels());
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 21; ++c) EXPECT_EQ(from_transposed.cell(r, c), reduced.cell(r, c));
  }
  EXPECT_EQ(reduced.number(2, 5), 2.0);   // TP53_biallelic of c
  EXPECT_EQ(reduced.number(1, 10), 1.0);  // CREBBP_vec of a
}

TEST(FormatData, ExtraFeaturesInAnyPositionChangeNothing) {
  LabelledTable plain = MatrixBuilder{{"s1"}, {{"CD70", {1}}}, {}}.build();
  LabelledTable with_extra = transpose(plain);
  // A column can be appended but the extra feature has to be a row, hence the transpose before and
  // after. Its state of 7 would show in any sum that picked it up.
  with_extra.append_column("ZZZ_UNUSED");
  with_extra.set_number(0, with_extra.columns() - 1, 7);
  with_extra = transpose(with_extra);
  LabelledTable a = construct_reduced_winning_version(plain);
  LabelledTable b = construct_reduced_winning_version(with_extra);
  for (std::size_t c = 0; c < 21; ++c) EXPECT_EQ(a.cell(0, c), b.cell(0, c));
}

TEST(FormatData, NoSamplesGiveTheColumnsAndNoRows) {
  LabelledTable reduced = construct_reduced_winning_version(MatrixBuilder{}.build());
  EXPECT_EQ(reduced.rows(), 0u);
  EXPECT_EQ(reduced.column_labels(), reduced_feature_names());
}

TEST(FormatData, WithoutAnMyd88RowTheMatrixIsTakenAsSamplesByFeatures) {
  // The MYD88 row decides the orientation. Without it the column s1 is taken for a feature, so the
  // first feature checked, BCL6_ALT, finds neither of its labels. The second matrix errs the other
  // way: its sample is called MYD88, so a samples-by-features table is read as features by
  // samples.
  LabelledTable matrix = drop_rows(MatrixBuilder{{"s1"}, {}, {}}.build(), {"MYD88"});
  EXPECT_EQ(error_of(matrix),
            "'matrix.tsv': the alteration matrix lacks the labels SV.BCL6, BCL6 of the reduced "
            "feature BCL6_ALT");
  LabelledTable samples_by_features = transpose(MatrixBuilder{{"MYD88"}, {}, {}}.build());
  EXPECT_EQ(error_of(samples_by_features),
            "'matrix.tsv': the alteration matrix lacks the labels SV.BCL6, BCL6 of the reduced "
            "feature BCL6_ALT");
}

TEST(FormatData, MissingLabelsAreReportedAtTheFirstFeatureThatLacksOne) {
  LabelledTable matrix = MatrixBuilder{{"s1"}, {}, {}}.build();
  // CREBBP is missing too but is not named, because the check stops at the first incomplete
  // feature and lists the missing labels of that one alone.
  EXPECT_EQ(error_of(drop_rows(matrix, {"FAS", "B2M", "CREBBP"})),
            "'matrix.tsv': the alteration matrix lacks the labels FAS, B2M of the reduced feature "
            "CD70_vec");
  EXPECT_EQ(error_of(drop_rows(matrix, {"X13Q14.2.DEL", "PTEN"})),
            "'matrix.tsv': the alteration matrix lacks the label X13Q14.2.DEL of the reduced "
            "feature Sum_C2_FOCAL");
  EXPECT_EQ(error_of(drop_rows(matrix, {"PTEN", "CD79B", "MYD88.L265P"})),
            "'matrix.tsv': the alteration matrix lacks the label PTEN of the reduced feature PTEN");
  EXPECT_EQ(error_of(drop_rows(matrix, {"CD79B", "MYD88.L265P"})),
            "'matrix.tsv': the alteration matrix lacks the label MYD88.L265P of the reduced "
            "feature MYD88_L265P_CD79B");
}

struct BadCellCase {
  std::string cell;  // as it stands in the file
  std::string message;
};

class BadCellTest : public testing::TestWithParam<BadCellCase> {};

// The bad cell sits in a feature that no reduced feature uses: every cell is checked first.
TEST_P(BadCellTest, EndsTheRunNamingTheCell) {
  std::string text = "gene\ts1\ts2\n";
  // The required rows hold valid numbers, so the cell under test is the one thing that can fail.
  for (const std::string& label : required_labels()) text += label + "\t0\t1\n";
  text += "UNUSED\t1\t" + GetParam().cell + "\n";
  EXPECT_EQ(error_of(parse_tsv(text, "m.tsv")),
            "'m.tsv', row 'UNUSED', column 's2': " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCellTest,
    testing::Values(BadCellCase{"", "empty cell where a number is required"},
                    BadCellCase{"NA", "empty cell where a number is required"},
                    BadCellCase{"mut", "'mut' is not a number"},
                    BadCellCase{"inf", "not a finite number"},
                    BadCellCase{"1e400", "not a finite number"},
                    BadCellCase{"9223372036854775808",
                                "9.223372036854776e+18 is beyond the range of a 64-bit integer"},
                    BadCellCase{"-1e19", "-1e+19 is beyond the range of a 64-bit integer"}),
    [](const auto& info) { return testing_support::case_name(info.param.cell); });

TEST(FormatData, TheLargestStatesStillFit) {
  // The lower bound of a 64-bit integer is a power of two and thus exact as a double; it must
  // pass, while the same magnitude with a positive sign is one past the upper bound and is refused
  // above.
  MatrixBuilder builder{{"s1"}, {{"SV.MYC", {-9223372036854775808.0}}}, {}};
  EXPECT_EQ(construct_reduced_winning_version(builder.build()).number(0, 13),
            -9223372036854775808.0);
}

}  // namespace
}  // namespace quorvi
