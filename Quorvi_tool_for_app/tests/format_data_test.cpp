/*
 * Tests the path from the text of an alteration matrix to the table of 21 reduced features, with
 * the checks and messages along the way. Text is parsed by `parse_alteration_matrix`, which
 * refuses repeated labels; `construct_reduced_winning_version` then finds the orientation, the
 * required labels and bad cells, and sums the states into features. `check_alteration_states` is
 * exercised separately: its counts feed both `state_warnings` and `refuse_nothing_to_classify`.
 * Tests that need no raw text start from a `MatrixBuilder`, whose tables stand as features by
 * samples, and use `transpose` for the other orientation. Messages are compared whole, so a change
 * of wording, order or count shows up here.
 */
#include "format_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "common/error.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/matrix_builder.hpp"

namespace quorvi {
namespace {

using testing_support::error_message;
using testing_support::MatrixBuilder;

// Runs the reduction only for its message and drops the resulting table. Only `Error` is caught,
// so an exception of another type leaves the helper and fails the test instead of being compared
// as text.
std::string error_of(const LabelledTable& matrix) {
  try {
    construct_reduced_winning_version(matrix);
  } catch (const Error& e) {
    return e.what();
  }
  // Stands for success. It matches none of the messages expected below, so a matrix that is
  // wrongly accepted fails the comparison.
  return "no error";
}

// The reduced row of the only sample, as a map from feature name to value.
std::map<std::string, double> nonzero_features(const LabelledTable& reduced) {
  // Reads row 0 alone, so the table must have at least one row. A negative zero compares equal to
  // 0.0 and is left out like any other zero.
  std::map<std::string, double> values;
  for (std::size_t c = 0; c < reduced.columns(); ++c) {
    if (reduced.number(0, c) != 0.0) values[reduced.column_labels()[c]] = reduced.number(0, c);
  }
  return values;
}

// Pins the sizes that the messages below repeat as numbers: 158 labels, of which 56 are copy
// number and 3 structural, leaving 99 that are neither. The name at index 17 guards the order of
// the features, since other tests address reduced columns by number.
TEST(FormatData, LabelListsHoldTheKnownCounts) {
  const auto& labels = required_labels();
  EXPECT_EQ(labels.size(), 158u);
  std::size_t copy_number = 0, structural = 0;
  for (const std::string& label : labels) {
    // A copy number label needs both the leading X and one of the two endings. The bool is then
    // added as 0 or 1, which makes the sum a count.
    bool is_event = label[0] == 'X' && (label.ends_with(".AMP") || label.ends_with(".DEL"));
    copy_number += is_event;
    structural += label.starts_with("SV.");
  }
  EXPECT_EQ(copy_number, 56u);
  EXPECT_EQ(structural, 3u);
  EXPECT_EQ(reduced_feature_names().size(), 21u);
  EXPECT_EQ(reduced_feature_names()[17], "CN_2P16_1_AMP");
}

// One sample's states by label and the features they must produce. Labels that a case does not
// name count as 0 in the sums.
struct SingleSampleCase {
  std::map<std::string, double> states;
  // Compared as a whole map, so a feature that turns non-zero without being listed fails the case
  // just as a wrong sum does.
  std::map<std::string, double> expected;  // the features that are not 0
};

class SingleSampleTest : public testing::TestWithParam<SingleSampleCase> {};

// A label may feed several features and a feature may take several labels. In the second case
// PTEN, X10Q23.31.DEL and X13Q14.2.DEL are each 1: the feature PTEN gets 1 + 1 + 1 = 3, and
// Sum_C2_FOCAL gets 2 from the same cells.
TEST_P(SingleSampleTest, SumsEachLabelInEveryFeatureThatListsIt) {
  MatrixBuilder builder{{"s1"}, {}, {}};
  for (const auto& [label, state] : GetParam().states) builder.states[label] = {state};
  EXPECT_EQ(nonzero_features(construct_reduced_winning_version(builder.build())),
            GetParam().expected);
}

// The case with fractions tells truncation from other roundings. SV.BCL6 at 1.9 counts as 1 and
// with BCL6 at 2 gives 3, where rounding to nearest would give 4. TP53 at -0.5 becomes 0 and its
// feature stays out of the map, and SV.MYC at -1.5 becomes -1, where rounding down would give -2.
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
      // The labels come in the sorted order of the map, not as written in the case. They hold dots
      // and are joined by spaces, neither of which GoogleTest accepts in a test name, so the text
      // goes through `case_name` first.
      std::string labels;
      for (const auto& [label, state] : info.param.states) labels += label + " ";
      return testing_support::case_name(labels);
    });

TEST(FormatData, BothOrientationsGiveTheSameTableInSampleOrder) {
  // The samples are deliberately out of alphabetical order: a reduction that sorted them would
  // return a, b, c and fail the check of the row labels. EXTRA1 is a row outside the required
  // labels and must not disturb either orientation.
  MatrixBuilder builder{{"b", "a", "c"}, {{"TP53", {1, 0, 2}}, {"EZH2", {0, 1, 1}}}, {"EXTRA1"}};
  LabelledTable by_features = builder.build();
  LabelledTable reduced = construct_reduced_winning_version(by_features);
  // Transposing moves MYD88 from the rows to the columns, so this call takes the other reading of
  // the matrix. Both must end as samples by features.
  LabelledTable from_transposed = construct_reduced_winning_version(transpose(by_features));
  EXPECT_EQ(reduced.row_labels(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(reduced.column_labels(), reduced_feature_names());
  EXPECT_EQ(from_transposed.row_labels(), reduced.row_labels());
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 21; ++c) EXPECT_EQ(from_transposed.cell(r, c), reduced.cell(r, c));
  }
  // Row 2 is c, the third sample as given, and its TP53 state of 2 arrives unchanged. In the next
  // check row 1 is a, whose EZH2 state of 1 is what reaches CREBBP_vec.
  EXPECT_EQ(reduced.number(2, 5), 2.0);   // TP53_biallelic of c
  EXPECT_EQ(reduced.number(1, 10), 1.0);  // CREBBP_vec of a
}

// The extra feature is added as a column while the samples are the rows, then a second transpose
// makes it the last row of a features by samples matrix. Its value of 7 is large enough to show in
// any sum it leaked into.
TEST(FormatData, ExtraFeaturesInAnyPositionChangeNothing) {
  LabelledTable plain = MatrixBuilder{{"s1"}, {{"CD70", {1}}}, {}}.build();
  LabelledTable with_extra = transpose(plain);
  with_extra.append_column("ZZZ_UNUSED");
  with_extra.set_number(0, with_extra.columns() - 1, 7);
  with_extra = transpose(with_extra);
  LabelledTable a = construct_reduced_winning_version(plain);
  LabelledTable b = construct_reduced_winning_version(with_extra);
  for (std::size_t c = 0; c < 21; ++c) EXPECT_EQ(a.cell(0, c), b.cell(0, c));
}

// Without samples the result still carries its 21 column names, so a table written from it keeps a
// complete header.
TEST(FormatData, NoSamplesGiveTheColumnsAndNoRows) {
  LabelledTable reduced = construct_reduced_winning_version(MatrixBuilder{}.build());
  EXPECT_EQ(reduced.rows(), 0u);
  EXPECT_EQ(reduced.column_labels(), reduced_feature_names());
}

// Changes the first `count` row labels and leaves the rest, so `count` must not exceed the number
// of rows. The matrix is taken by value and the caller's table keeps its labels.
LabelledTable with_row_labels_in_lower_case(LabelledTable matrix, std::size_t count) {
  std::vector<std::string> labels = matrix.row_labels();
  for (std::size_t i = 0; i < count; ++i) {
    // `std::tolower` is defined only for values of unsigned char and EOF, so a char that may be
    // negative is converted before the call.
    for (char& c : labels[i]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  matrix.set_row_labels(std::move(labels));
  return matrix;
}

// Replaces the first row label equal to `from`. That label must be present, because the result of
// the search is written through directly.
LabelledTable with_row_renamed(LabelledTable matrix, const std::string& from,
                               const std::string& to) {
  std::vector<std::string> labels = matrix.row_labels();
  *std::find(labels.begin(), labels.end(), from) = to;
  matrix.set_row_labels(std::move(labels));
  return matrix;
}

// The matrix is held as a function, so a table is built when its test runs and not when the cases
// are listed.
struct LabelAxesCase {
  const char* name;
  std::function<LabelledTable()> matrix;
  std::string message;  // after the source
};

class LabelAxesTest : public testing::TestWithParam<LabelAxesCase> {};

// The orientation rule sees only a row labelled MYD88; where the labels stand on the other axis,
// or differ from the required ones only in case, the message says so instead of calling every
// label missing.
TEST_P(LabelAxesTest, TheMessageSaysWhereTheRequiredLabelsStand) {
  // The prefix is the source name that the built matrices carry. It comes from the table itself,
  // which is why a case that makes its table by hand has to set the same source.
  EXPECT_EQ(error_of(GetParam().matrix()), "'matrix.tsv': " + GetParam().message);
}

// Shared by the cases where the labels stand on the rows but no row is exactly MYD88. It ends in
// "lacks " so that each case can add its own count and list of labels.
const std::string kReadAsSamplesByFeatures =
    "but no row is labelled 'MYD88', by which a matrix of features by samples is recognised, so "
    "the matrix was read as samples by features. As features by samples it lacks ";

// The first four cases have the labels on the rows but are read as samples by features; the two
// with a sample named MYD88 are misread the other way round. The rest either hold no required
// label on either axis or are read correctly and get the plain message about missing labels.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelAxesTest,
    testing::Values(
        LabelAxesCase{
            "NoMyd88Row",
            [] {
              // One of the 158 rows goes, leaving 157. As it is the row that decides the
              // orientation, the one sample column is then searched for features, and the message
              // has to explain that as well as the missing label.
              return drop_rows(MatrixBuilder{{"s1"}, {}, {}}.build(), {"MYD88"});
            },
            "the row labels hold 157 of the 158 required labels (the column labels none), " +
                kReadAsSamplesByFeatures + "1 label: MYD88 (for TBL1XR1_vec)"},
        LabelAxesCase{
            "NoMyd88RowAndMore",
            [] {
              // MYD88 is dropped first here but named second: the message groups missing labels by
              // the feature that needs them, in feature order, and not in the order of removal.
              return drop_rows(MatrixBuilder{{"s1"}, {}, {}}.build(), {"MYD88", "TP53"});
            },
            "the row labels hold 156 of the 158 required labels (the column labels none), " +
                kReadAsSamplesByFeatures +
                "2 labels: TP53 (for TP53_biallelic); MYD88 (for TBL1XR1_vec)"},
        LabelAxesCase{
            "Myd88InOtherCase",
            [] {
              // The row stays in place under another spelling. The orientation rule is as strict
              // about case as the label lookup, so 'Myd88' neither marks the matrix as features by
              // samples nor counts among the 157.
              return with_row_renamed(MatrixBuilder{{"s1"}, {}, {}}.build(), "MYD88", "Myd88");
            },
            "the row labels hold 157 of the 158 required labels (the column labels none), " +
                kReadAsSamplesByFeatures +
                "1 label: MYD88 (for TBL1XR1_vec). Labels are matched exactly, and 1 of the row "
                "labels differs from a required one only in case: 'Myd88' (MYD88)"},
        // A sample identifier among the required labels counts on the columns.
        LabelAxesCase{"SampleNamedLikeAFeature",
                      [] {
                        // Here the column labels are the samples TP53 and s2. The count goes by
                        // name alone, so one of them is reported as a required label on the
                        // columns.
                        return drop_rows(MatrixBuilder{{"TP53", "s2"}, {}, {}}.build(), {"MYD88"});
                      },
                      "the row labels hold 157 of the 158 required labels (the column labels 1), " +
                          kReadAsSamplesByFeatures + "1 label: MYD88 (for TBL1XR1_vec)"},
        LabelAxesCase{"SampleNamedMyd88",
                      [] {
                        // After the transpose the only row is the sample MYD88 and the columns
                        // hold all 158 labels. The matrix would be complete if read as samples by
                        // features, hence the ending "it lacks no label".
                        return transpose(MatrixBuilder{{"MYD88"}, {}, {}}.build());
                      },
                      "the column labels hold 158 of the 158 required labels (the row labels 1), "
                      "but a row is labelled 'MYD88', by which a matrix of features by samples is "
                      "recognised, so the matrix was read as features by samples (a sample must "
                      "not be named 'MYD88'). As samples by features it lacks no label"},
        LabelAxesCase{
            "SampleNamedMyd88AndALabelMissing",
            [] {
              // The label is dropped before the transpose because `drop_rows` works on rows, and
              // CD70 is a row only until then. That leaves 157 of 158 on the columns.
              return transpose(drop_rows(MatrixBuilder{{"MYD88"}, {}, {}}.build(), {"CD70"}));
            },
            "the column labels hold 157 of the 158 required labels (the row labels 1), but a row "
            "is labelled 'MYD88', by which a matrix of features by samples is recognised, so the "
            "matrix was read as features by samples (a sample must not be named 'MYD88'). As "
            "samples by features it lacks 1 label: CD70 (for CD70_vec)"},
        LabelAxesCase{
            "EveryLabelInLowerCase",
            [] {
              // The 159 rows are the 158 required labels and AGE. 'age' resembles no required
              // label, so 158 near misses are reported: ten by name and the other 148 as a number.
              return with_row_labels_in_lower_case(MatrixBuilder{{"s1"}, {}, {"AGE"}}.build(), 159);
            },
            "neither the row labels nor the column labels hold any of the 158 required labels "
            "(such as MYD88 and TP53). Labels are matched exactly, and 158 of the row labels "
            "differ from a required one only in case: 'sv.bcl6' (SV.BCL6), 'bcl6' (BCL6), "
            "'notch2' (NOTCH2), 'spen' (SPEN), 'dtx1' (DTX1), 'myd88.other' (MYD88.OTHER), "
            "'tnfaip3' (TNFAIP3), 'tnip1' (TNIP1), 'bcl10' (BCL10), 'nfkbie' (NFKBIE) and 148 "
            "more"},
        LabelAxesCase{"SomeLabelsInLowerCase",
                      [] {
                        // The first two rows of a built matrix are SV.BCL6 and BCL6, which is why
                        // a count of 2 changes exactly the labels of BCL6_ALT. MYD88 keeps its
                        // spelling and ends up on the columns, so the orientation is right and
                        // only the two labels are missing.
                        return transpose(with_row_labels_in_lower_case(
                            MatrixBuilder{{"s1"}, {}, {}}.build(), 2));
                      },
                      "the alteration matrix lacks 2 labels: SV.BCL6, BCL6 (for BCL6_ALT). Labels "
                      "are matched exactly, and 2 of the column labels differ from a required one "
                      "only in case: 'sv.bcl6' (SV.BCL6), 'bcl6' (BCL6)"},
        // A label in another case beside the label itself is no near miss.
        LabelAxesCase{"LabelAlsoInOtherCase",
                      [] {
                        return drop_rows(MatrixBuilder{{"s1"}, {}, {"tp53"}}.build(), {"CD70"});
                      },
                      "the alteration matrix lacks 1 label: CD70 (for CD70_vec)"},
        LabelAxesCase{"NoRequiredLabelAnywhere",
                      [] {
                        // Built by hand as two feature rows and one sample, because
                        // `MatrixBuilder` brings the required labels along. With nothing close to
                        // a required label, the message ends without the sentence on case.
                        LabelledTable m({"AGE", "STAGE"}, {"s1"});
                        m.set_source("'matrix.tsv'");
                        m.set_number(0, 0, 61);
                        m.set_number(1, 0, 2);
                        return m;
                      },
                      "neither the row labels nor the column labels hold any of the 158 required "
                      "labels (such as MYD88 and TP53)"}),
    [](const testing::TestParamInfo<LabelAxesCase>& info) { return info.param.name; });

// `dropped` may be in any order; the message follows the order of the features and, within one
// feature, that of its labels.
struct MissingLabelsCase {
  const char* name;
  std::vector<std::string> dropped;
  std::string message;  // after the source
};

class MissingLabelsTest : public testing::TestWithParam<MissingLabelsCase> {};

// A label needed by two features is named once, at the first that needs it.
TEST_P(MissingLabelsTest, AreAllNamedAtOnceByTheFeatureThatNeedsThem) {
  // None of the cases drops MYD88, so both orientations are still recognised and must give the
  // same text. Dropping it would lead to the longer message about the axes instead.
  LabelledTable matrix = drop_rows(MatrixBuilder{{"s1"}, {}, {}}.build(), GetParam().dropped);
  EXPECT_EQ(error_of(matrix), "'matrix.tsv': the alteration matrix lacks " + GetParam().message);
  EXPECT_EQ(error_of(transpose(matrix)),
            "'matrix.tsv': the alteration matrix lacks " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingLabelsTest,
    testing::Values(MissingLabelsCase{"One", {"TP53"}, "1 label: TP53 (for TP53_biallelic)"},
                    MissingLabelsCase{"TwoFeatures",
                                      {"FAS", "B2M", "CREBBP"},
                                      "3 labels: FAS, B2M (for CD70_vec); CREBBP (for CREBBP_vec)"},
                    MissingLabelsCase{"SharedLabelAtItsFirstFeature",
                                      {"X13Q14.2.DEL", "PTEN"},
                                      "2 labels: X13Q14.2.DEL (for Sum_C2_FOCAL); PTEN (for PTEN)"},
                    MissingLabelsCase{
                        "EveryTermOfASum",
                        {"PTEN", "CD79B", "MYD88.L265P"},
                        "3 labels: PTEN (for PTEN); MYD88.L265P, CD79B (for MYD88_L265P_CD79B)"},
                    MissingLabelsCase{"TheLabelLookedUpLast",
                                      {"X2P16.1.AMP", "X6P21.33.DEL"},
                                      "2 labels: X2P16.1.AMP (for Sum_C2_FOCAL); X6P21.33.DEL (for "
                                      "Sum_C5_CNA)"}),
    [](const testing::TestParamInfo<MissingLabelsCase>& info) { return info.param.name; });

struct RepeatCase {
  const char* name;
  std::string text;
  std::string message;  // after the source
};

class RepeatedLabelTest : public testing::TestWithParam<RepeatCase> {};

// Repeats are refused while parsing, before any reduction. Whether the label is called a sample
// identifier or a feature label depends on the orientation: with a MYD88 row the header holds
// samples, without one it holds features.
TEST_P(RepeatedLabelTest, IsRefusedNamingBothPlaces) {
  EXPECT_EQ(
      testing_support::error_message([] { parse_alteration_matrix(GetParam().text, "m.tsv"); }),
      std::string("'m.tsv': ").append(GetParam().message));
}

// Lines count those inside quoted fields; the column is the field number.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedLabelTest,
    testing::Values(
        RepeatCase{"SampleInTheHeader", "gene\ts1\ts2\ts1\nMYD88\t0\t1\t0\n",
                   "the sample identifier 's1' stands twice, at line 1, column 2 and at line 1, "
                   "column 4"},
        RepeatCase{"FeatureRow", "gene\ts1\nTP53\t1\n\"MYD88\"\t\"0\n\n\"\nTP53\t0\n",
                   "the feature label 'TP53' stands twice, at line 2, column 1 and at line 6, "
                   "column 1"},
        RepeatCase{"SampleRow", "sample\tTP53\tCD70\nS1\t0\t1\nS2\t1\t1\nS1\t0\t0\n\t\t\n",
                   "the sample identifier 'S1' stands twice, at line 2, column 1 and at line 4, "
                   "column 1"},
        // The repeat named is the one whose second appearance comes first.
        RepeatCase{"TheFirstRepeatInTheFile", "gene\ta\tb\tb\ta\tb\nMYD88\t0\t1\t0\t1\t1\n",
                   "the sample identifier 'b' stands twice, at line 1, column 3 and at line 1, "
                   "column 4"},
        RepeatCase{"FeatureInTheHeader", "sample\tTP53\tCD70\tTP53\nS1\t0\t1\t1\n",
                   "the feature label 'TP53' stands twice, at line 1, column 2 and at line 1, "
                   "column 4"}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

// Writing, parsing and writing again must return the same text. The last check appends two lines
// of tabs, one ending in CR LF, and an empty line; if they were read as rows, their equal empty
// labels would be repeats and the output would grow.
TEST(FormatData, AMatrixWithoutRepeatsReadsAsATable) {
  const std::string text = format_tsv(MatrixBuilder{{"s1", "s2"}, {{"TP53", {1, 0}}}, {}}.build());
  const LabelledTable matrix = parse_alteration_matrix(text, "m.tsv");
  EXPECT_EQ(format_tsv(matrix), text);
  EXPECT_EQ(matrix.source(), "'m.tsv'");
  // A spreadsheet program's lines of tabs after the last row are no features labelled ''.
  EXPECT_EQ(format_tsv(parse_alteration_matrix(text + "\t\t\n\t\t\r\n\n", "m.tsv")), text);
}

// A case that is not about missing copy number or structural variant data needs a non-zero state
// of both kinds, and one in each sample, after truncation. Otherwise those warnings join the list
// and the comparison fails.
struct StatesCase {
  const char* name;
  std::map<std::string, std::vector<double>> states;  // over the samples s1, s2
  std::vector<std::string> warnings;                  // after "'matrix.tsv': "
};

class StateCheckTest : public testing::TestWithParam<StatesCase> {};

// The first odd cell is the first in the file: row by row, whichever way the matrix stands.
TEST_P(StateCheckTest, CountsOddCellsAndPointsAtTheFirst) {
  const LabelledTable matrix = MatrixBuilder{{"s1", "s2"}, GetParam().states, {"AGE"}}.build();
  const StateCheck check = check_alteration_states(matrix);
  // Two samples times 158 required labels make 316. The AGE row is in the matrix but outside this
  // count, so an age of 70 raises no warning about its range.
  EXPECT_EQ(check.cells, 2 * 158u);
  std::vector<std::string> expected;
  for (const std::string& line : GetParam().warnings)
    expected.push_back(std::string("'matrix.tsv': ").append(line));
  // Compares the whole list, so the order of the warnings counts and an unexpected extra one
  // fails. Each case has at least one state left after truncation, so the refusal that follows
  // must stay silent.
  EXPECT_EQ(state_warnings(check, matrix.source()), expected);
  EXPECT_EQ(error_message([&] { refuse_nothing_to_classify(check, matrix.source()); }), "no error");
}

// In OtherBeyondOne the 2.5 of TP53 is reported as read among the fractions but as 2 among the
// states, so ranges are judged after truncation. Two cells of 7 and this 2 make the three
// reported, while X2P16.1.AMP may be 2 as a copy number. TP53 is named before SV.MYC because its
// row comes earlier in the matrix, whatever the order in the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateCheckTest,
    testing::Values(
        StatesCase{"AlterationStates",
                   {{"X17P.DEL", {2, 1}}, {"TP53", {1, 0}}, {"AGE", {70, 3}}, {"SV.MYC", {0, 1}}},
                   {}},
        StatesCase{"Fractions",
                   {{"X2P16.1.AMP", {0.5, 1}},
                    {"BCL6", {0, -0.25}},
                    {"TP53", {1.9, 0}},
                    {"SV.BCL2", {1, 0}},
                    {"KMT2D", {1, 1}}},
                   {"3 cells of 316 that the classification counts are not whole numbers and are "
                    "truncated toward zero, the first at row 'BCL6', column 's2' (-0.25)"}},
        StatesCase{"CopyNumberBeyondTwo",
                   {{"X9P21.3.DEL", {0, 3}}, {"X17P.DEL", {-1, 2}}, {"SV.BCL6", {1, 1}}},
                   {"2 copy-number cells hold a state outside 0 to 2, the first at row "
                    "'X17P.DEL', column 's1' (-1)"}},
        StatesCase{"OtherBeyondOne",
                   {{"SV.MYC", {7, 7}}, {"X2P16.1.AMP", {2, 0}}, {"TP53", {2.5, 0}}},
                   {"1 cell of 316 that the classification counts are not whole numbers and are "
                    "truncated toward zero, the first at row 'TP53', column 's1' (2.5)",
                    "3 other cells hold a state outside 0 to 1 (mutations and structural "
                    "variants), the first at row 'TP53', column 's1' (2)"}},
        // A fraction in a sample of whole states still leaves it a state-less sample.
        StatesCase{"ASampleWithoutStates",
                   {{"X17P.DEL", {1, 0.5}}, {"SV.MYC", {1, 0}}},
                   {"1 cell of 316 that the classification counts are not whole numbers and are "
                    "truncated toward zero, the first at row 'X17P.DEL', column 's2' (0.5)",
                    "1 of 2 samples has no non-zero cell under the 158 labels that the "
                    "classification reads ('s2'): their calls reflect the networks alone"}},
        StatesCase{"NoCopyNumber",
                   {{"TP53", {1, 1}}, {"SV.MYC", {0, 1}}},
                   {"every copy number label that the classification reads is 0 in every "
                    "sample: 9 of the 21 reduced features read them, and a cohort not profiled "
                    "for copy number data gets biased calls"}},
        StatesCase{"NeitherCopyNumberNorStructuralVariants",
                   {{"TP53", {1, 1}}, {"X17P.DEL", {0, 0.9}}},
                   {"1 cell of 316 that the classification counts are not whole numbers and are "
                    "truncated toward zero, the first at row 'X17P.DEL', column 's2' (0.9)",
                    "every copy number label that the classification reads is 0 in every "
                    "sample: 9 of the 21 reduced features read them, and a cohort not profiled "
                    "for copy number data gets biased calls",
                    "every structural variant label that the classification reads is 0 in every "
                    "sample: 3 of the 21 reduced features read them, and a cohort not profiled "
                    "for structural variant data gets biased calls"}}),
    [](const testing::TestParamInfo<StatesCase>& info) { return info.param.name; });

TEST(FormatData, AMatrixOfFractionsIsCalledOut) {
  MatrixBuilder builder{{"s1", "s2"}, {}, {}};
  // Both values truncate to 0, so only the TP53 row set next keeps any state. That leaves 316 - 2
  // = 314 fractions, and no copy number or structural variant state, which brings on the last two
  // warnings.
  for (const std::string& label : required_labels()) builder.states[label] = {0.37, 0.9};
  builder.states["TP53"] = {1, 1};
  // Transposed, the samples are the rows, so the first odd cell is s1 under SV.BCL6, the first
  // required label, and the message names row and column accordingly.
  const LabelledTable matrix = transpose(builder.build());
  const StateCheck check = check_alteration_states(matrix);
  EXPECT_TRUE(check.mostly_fractions());
  EXPECT_TRUE(check.samples_by_features);
  EXPECT_EQ(state_warnings(check, "'m.tsv'"),
            (std::vector<std::string>{
                "'m.tsv': 314 cells of 316 that the classification counts are not whole numbers "
                "and are truncated toward zero, the first at row 's1', column 'SV.BCL6' (0.37)",
                "'m.tsv': this does not look like an alteration matrix (most cells that are not "
                "0 are fractions)",
                "'m.tsv': every copy number label that the classification reads is 0 in every "
                "sample: 9 of the 21 reduced features read them, and a cohort not profiled for "
                "copy number data gets biased calls",
                "'m.tsv': every structural variant label that the classification reads is 0 in "
                "every sample: 3 of the 21 reduced features read them, and a cohort not profiled "
                "for structural variant data gets biased calls"}));
  // Half the cells are not yet most of them.
  for (const std::string& label : required_labels()) builder.states[label] = {0.37, 1};
  // The loop above also overwrites TP53, so s1 holds 158 fractions and s2 158 whole states.
  // Exactly half is not enough: the fractions must outnumber the rest.
  EXPECT_FALSE(check_alteration_states(builder.build()).mostly_fractions());
}

// Zeros do not dilute the fractions: a sparse matrix of allele fractions, a few cells each, is
// called out all the same, as it is judged among the cells that are not 0.
TEST(FormatData, ASparseMatrixOfFractionsIsCalledOutAmongItsNonZeroCells) {
  MatrixBuilder builder{{"s1", "s2", "s3"}, {}, {}};
  builder.states = {{"TP53", {0.31, 0.12, 1}},
                    {"X17P.DEL", {0.44, 0, 0}},
                    {"SV.MYC", {0, 0.2, 0}},
                    {"KMT2D", {0.05, 0, 0}}};
  // Six cells are not 0, five of them fractions, so the share is 5 of 6; against all 3 * 158 = 474
  // cells it would be about 1 in 100.
  const StateCheck check = check_alteration_states(builder.build());
  EXPECT_EQ(check.non_zero_cells, 6u);
  // Only the 1 of TP53 in s3 survives truncation. It is the single state, and it leaves s1 and s2
  // as the samples without one although both have cells that are not 0.
  EXPECT_EQ(check.non_zero_states, 1u);
  EXPECT_TRUE(check.mostly_fractions());
  EXPECT_EQ(check.samples_without_states, 2u);
  EXPECT_EQ(check.first_samples_without_states, (std::vector<std::string>{"s1", "s2"}));
}

// The first five samples without a state are named, the rest counted.
TEST(FormatData, ManySamplesWithoutStatesAreCounted) {
  // Starts without samples and with three empty rows, one for each kind of label, so that the loop
  // can add a sample and its values together and keep the lengths equal.
  MatrixBuilder builder{{}, {{"TP53", {}}, {"X17P.DEL", {}}, {"SV.MYC", {}}}, {}};
  for (int s = 0; s < 9; ++s) {
    builder.samples.push_back(std::string("S").append(std::to_string(s)));
    // Only S4 gets states, and it gets one of each kind, which keeps the warnings about unprofiled
    // data out. Of the other eight, S0 to S3 and S5 are named and S6 to S8 make the "3 more".
    for (auto& [label, states] : builder.states) states.push_back(s == 4 ? 1 : 0);
  }
  EXPECT_EQ(state_warnings(check_alteration_states(builder.build()), "'m.tsv'"),
            std::vector<std::string>{
                "'m.tsv': 8 of 9 samples have no non-zero cell under the 158 labels that the "
                "classification reads ('S0', 'S1', 'S2', 'S3', 'S5' and 3 more): their calls "
                "reflect the networks alone"});
}

// Zero samples also means zero states, but this is kept apart from a matrix of zeros: it is not
// refused, and the one warning replaces those about copy number and structural variants.
TEST(FormatData, AMatrixWithoutSamplesIsSaidToHoldNone) {
  const StateCheck check = check_alteration_states(MatrixBuilder{}.build());
  EXPECT_FALSE(check.nothing_to_classify());
  EXPECT_EQ(state_warnings(check, "'m.tsv'"),
            std::vector<std::string>{
                "'m.tsv': the matrix holds no samples, so the classified table is empty"});
}

struct NothingCase {
  const char* name;
  double state;         // of every required cell
  std::string message;  // after "'m.tsv': "
};

class NothingToClassifyTest : public testing::TestWithParam<NothingCase> {};

TEST_P(NothingToClassifyTest, IsRefusedSayingWhy) {
  MatrixBuilder builder{{"s1", "s2"}, {}, {}};
  // Only s1 gets the case's state and s2 stays 0. With -0.37 that makes 158 cells that are not 0
  // as read out of 316, the two numbers in the second message.
  for (const std::string& label : required_labels()) builder.states[label] = {GetParam().state, 0};
  const StateCheck check = check_alteration_states(builder.build());
  EXPECT_EQ(error_message([&] { refuse_nothing_to_classify(check, "'m.tsv'"); }),
            std::string("'m.tsv': ").append(GetParam().message));
}

// The clause about allele fractions is added only when some cells were not 0 before truncation.
// The negative value also shows the direction: -0.37 goes to 0, where rounding down would make it
// -1, a state.
INSTANTIATE_TEST_SUITE_P(
    Cases, NothingToClassifyTest,
    testing::Values(
        NothingCase{"AllZeros", 0,
                    "nothing to classify: not one of the 316 cells under the 158 labels that the "
                    "classification reads is non-zero once truncated toward zero, so every call "
                    "would reflect the networks alone"},
        NothingCase{"AlleleFractions", -0.37,
                    "nothing to classify: not one of the 316 cells under the 158 labels that the "
                    "classification reads is non-zero once truncated toward zero, so every call "
                    "would reflect the networks alone; the 158 cells that are not 0 as read are "
                    "fractions, which look like allele fractions or probabilities, not "
                    "alteration states"}),
    [](const testing::TestParamInfo<NothingCase>& info) { return info.param.name; });

// The cell is kept as text because the point is what the file says: markers such as NA, an empty
// cell or 1e400 could not be given to a builder that takes doubles.
struct BadCellCase {
  std::string cell;  // as it stands in the file
  std::string message;
};

class BadCellTest : public testing::TestWithParam<BadCellCase> {};

// The bad cell sits in a feature that no reduced feature uses: every cell is checked first.
TEST_P(BadCellTest, EndsTheRunNamingTheCell) {
  // The header and the 158 required rows are valid, so the only thing left to object to is the
  // last cell of the added row.
  std::string text = "gene\ts1\ts2\n";
  for (const std::string& label : required_labels()) text += label + "\t0\t1\n";
  text += "UNUSED\t1\t" + GetParam().cell + "\n";
  // Parsing happens while the argument is evaluated, outside the try block of `error_of`. An error
  // thrown there would not be turned into text, so the case also shows that the parser lets the
  // cell through and the reduction refuses it.
  EXPECT_EQ(error_of(parse_alteration_matrix(text, "m.tsv")),
            "'m.tsv', row 'UNUSED', column 's2': " + GetParam().message);
}

// NA and nan are recognised as markers in either case, but only as the whole cell: NaN1 is just
// not a number. 1e400 exceeds the range of a double and is reported like inf. 9223372036854775808
// is 2^63, one more than the largest 64-bit integer, and the message prints it in the short form
// of a double.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCellTest,
    testing::Values(
        BadCellCase{"", "empty cell where a number is required"},
        BadCellCase{"NA", "the missing-value marker 'NA' where a number is required"},
        BadCellCase{"na", "the missing-value marker 'na' where a number is required"},
        BadCellCase{"nan", "the missing-value marker 'nan' where a number is required"},
        BadCellCase{"NAN", "the missing-value marker 'NAN' where a number is required"},
        BadCellCase{"N/A", "the missing-value marker 'N/A' where a number is required"},
        BadCellCase{"null", "the missing-value marker 'null' where a number is required"},
        BadCellCase{"NaN1", "'NaN1' is not a number"}, BadCellCase{"mut", "'mut' is not a number"},
        BadCellCase{"inf", "not a finite number"}, BadCellCase{"1e400", "not a finite number"},
        BadCellCase{"9223372036854775808",
                    "9.223372036854776e+18 is beyond the range of a 64-bit integer"},
        BadCellCase{"-1e19", "-1e+19 is beyond the range of a 64-bit integer"}),
    [](const auto& info) { return testing_support::case_name(info.param.cell); });

// -2^63 is the lowest 64-bit integer and a double holds it exactly, so it must pass and reach
// SV_MYC, column 13, unchanged. The range is not symmetric: the same number without the sign is
// refused in the cases above.
TEST(FormatData, TheLargestStatesStillFit) {
  MatrixBuilder builder{{"s1"}, {{"SV.MYC", {-9223372036854775808.0}}}, {}};
  EXPECT_EQ(construct_reduced_winning_version(builder.build()).number(0, 13),
            -9223372036854775808.0);
}

}  // namespace
}  // namespace quorvi
