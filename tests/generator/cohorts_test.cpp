/*
 * These tests run the step that turns a cohort's two tables, an alteration matrix and a
 * classification, into the joined tables of one run. Small cases build both tables from inline
 * text; the larger ones write a tree of cohort files with a builder and load it through get_info.
 * A second cohort takes its sample suffix before assemble_run joins it, and the result is then
 * compared by labels and cells. Further cases cover the argument names that lead to these tables,
 * the sorted and rounded predictions, and the output paths.
 */
#include "cohorts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/cohort_builder.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

using testing_support::TestFolder;

// Inline tables go through the same parser as files, so a cell gets its kind from its text: 0.5 is
// compared below as a number, C1 as text.
LabelledTable table(const std::string& text) { return parse_tsv(text, {.source_name = "fixture"}); }

using testing_support::error_message;

// Finds the row by its label and returns its cells in column order, so a check on an annotation
// row does not depend on where that row stands in the table.
std::vector<Cell> row_of(const LabelledTable& t, const std::string& row) {
  std::vector<Cell> cells;
  for (std::size_t column = 0; column < t.columns(); ++column) {
    cells.push_back(t.cell(t.row_position(row), column));
  }
  return cells;
}

// The parameter holds the argument first and the expected name second.
class TrailingTwo : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// One 2 goes at most: X22 becomes X2, not X. A name that does not end in 2 comes back unchanged,
// even when it begins with one, as 2X does.
TEST_P(TrailingTwo, RemovesOnlyTheLastCharacter) {
  EXPECT_EQ(without_trailing_two(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Names, TrailingTwo,
                         ::testing::Values(std::pair{"X2", "X"}, std::pair{"X22", "X2"},
                                           std::pair{"2", ""}, std::pair{"Y", "Y"},
                                           std::pair{"", ""}, std::pair{"2X", "2X"}),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a case name
                           // and needs each to be unique in the suite, so the name is made from
                           // the argument, which differs in each pair.
                           return testing_support::case_name(info.param.first);
                         });

TEST(CohortArgument, WithASlashIsRefused) {
  EXPECT_EQ(error_message([] { check_cohort_argument("../REFA"); }),
            "cohort name '../REFA' contains '/'");
  // A space is no reason to refuse a name; the helper answers "no error" when the call throws
  // nothing.
  EXPECT_EQ(error_message([] { check_cohort_argument("REFA 2"); }), "no error");
}

TEST(CohortSet, AppendsTheAnnotationsOrOverwritesThemInPlace) {
  // A matrix that already has a cluster row keeps it where it stands.
  const LabelledTable matrix = table(
      "feature\ta\tb\tc\n"
      "MYD88\t1\t0\t1\n"
      "cluster\tx\tx\tx\n"
      "TP53\t0\t0\t1\n");
  // Sample b is not classified; sample d is classified but not in the matrix.
  const LabelledTable classification = table(
      "sample\tConfidence\tPredictedCluster\n"
      "d\t0.9\tC4\n"
      "c\t0.25\tC3\n"
      "a\t0.5\tC1\n");

  const LabelledTable cohort_set = make_cohort_set(matrix, classification, "Trial");
  // The existing cluster row keeps its second place, while the two rows that the matrix lacks are
  // appended, set before confidence.
  EXPECT_EQ(cohort_set.row_labels(),
            (std::vector<std::string>{"MYD88", "cluster", "TP53", "set", "confidence"}));
  // The matrix alone decides the columns, so the classified sample d adds none.
  EXPECT_EQ(cohort_set.column_labels(), matrix.column_labels());
  // Values are matched by sample name, not by position: the classification lists d, c, a while the
  // columns are a, b, c. Sample b has no entry, so its old x gives way to a missing cell.
  EXPECT_EQ(row_of(cohort_set, "cluster"),
            (std::vector<Cell>{Cell::of_text("C1"), Cell::missing(), Cell::of_text("C3")}));
  EXPECT_EQ(row_of(cohort_set, "confidence"),
            (std::vector<Cell>{Cell::of_number(0.5), Cell::missing(), Cell::of_number(0.25)}));
  // The set row is filled for b as well, although b has no classification.
  EXPECT_EQ(row_of(cohort_set, "set"), std::vector<Cell>(3, Cell::of_text("Trial")));
}

// Annotation rows that stand in the matrices, in other places in each, and samples left
// unclassified: the joined table is the two cohort_sets side by side, cell for cell.
TEST(AssembleRun, JoinsTheCohortSetsOfBothMatricesSideBySide) {
  // The names and suffixes are given ready in the text, so these cohorts bypass get_info and
  // add_second_cohort_suffix.
  const auto cohort = [](const std::string& name, const std::string& matrix,
                         const std::string& classification) {
    return CohortTables{.name = name,
                        .classification_path = name + ".tsv",
                        .classification = table(classification),
                        .matrix = table(matrix),
                        .warnings = {}};
  };
  const std::string header = "sample\tC1\tC2\tC3\tC4\tC5\tConfidence\tPredictedCluster\tset\n";
  // Sample a is left unclassified, and the cluster row stands between the two features.
  const CohortTables first = cohort("A",
                                    "feature\ta\tb\n"
                                    "MYD88\t1\t0\n"
                                    "cluster\tx\t2\n"
                                    "TP53\t0\t1.5\n",
                                    header + "b\t.1\t.2\t.3\t.2\t.2\t0.3\tC3\tA\n");
  // Here confidence comes first and set third, there is no cluster row, and the features are in
  // the reverse order. The classification lists e_2 before c_2 and leaves d_2 out, so a join by
  // position would put values in the wrong cells.
  const CohortTables second = cohort("B",
                                     "feature\tc_2\td_2\te_2\n"
                                     "confidence\t7\tNA\ty\n"
                                     "TP53\t1\t1\t0\n"
                                     "set\t\t1\t1\n"
                                     "MYD88\t0\tz\t1\n",
                                     header +
                                         "e_2\t.5\t.1\t.1\t.1\t.2\t0.5\tC1\tB\n"
                                         "c_2\t.1\t.6\t.1\t.1\t.1\t0.6\tC2\tB\n");
  // The expected table takes the long way: each cohort set is built on its own, then the two are
  // joined. assemble_run must reach the same result from the bare matrices.
  const LabelledTable expected =
      join_side_by_side(make_cohort_set(first.matrix, first.classification, first.name),
                        make_cohort_set(second.matrix, second.classification, second.name));
  const LabelledTable joined = assemble_run(first, second).overall_set;
  // The loop below looks rows up by these labels and compares cells by column, so a difference in
  // labels ends the test here.
  ASSERT_EQ(joined.row_labels(), expected.row_labels());
  ASSERT_EQ(joined.column_labels(), expected.column_labels());
  EXPECT_EQ(joined.index_name(), expected.index_name());
  for (const std::string& row : expected.row_labels()) {
    EXPECT_EQ(row_of(joined, row), row_of(expected, row)) << row;
  }
}

// A tree with the uploaded cohort Trial and the reference cohort REFA, whose predictions table
// gives another set value than its name.
struct Tree {
  // The folder must stay declared before the tree, because members are initialised in this order
  // and the tree is made from the folder's path.
  TestFolder folder;
  cohort_builder::RunTree tree =
      cohort_builder::make_run_tree(folder.path(), cohort_builder::matrix_features());
  cohort_builder::CohortSpec trial{"Trial", 6, 3, {}, ""};
  cohort_builder::CohortSpec refa{"REFA", 4, 4, {}, "Reference A"};
  // Trial goes in as an uploaded cohort and REFA as a reference one, which is the difference that
  // get_info has to tell apart.
  Tree() {
    cohort_builder::add_uploaded_cohort(tree, trial);
    cohort_builder::add_reference_cohort(tree, refa);
  }
  CohortTables load(const std::string& cohort) const {
    return get_info(cohort, tree.user_data, tree.resources, tree.dataset_log);
  }
};

TEST(GetInfo, ReadsUploadedCohortsFromTheUserDataAndOthersFromTheResources) {
  const Tree t;
  // The argument carries a trailing 2, as a second cohort's does, yet the files and the name are
  // those of Trial.
  const CohortTables trial = t.load("Trial2");
  EXPECT_EQ(trial.name, "Trial");
  EXPECT_EQ(trial.classification.column_labels(),
            (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "Confidence",
                                      "PredictedCluster", "set"}));
  // Column 7 is the set column, the last of the eight listed above.
  EXPECT_EQ(trial.classification.cell(0, 7), Cell::of_text("Trial"));
  EXPECT_EQ(trial.matrix.column_labels(), cohort_builder::identifiers_of(t.trial));
  // With no second cohort the joined table holds just Trial's six samples.
  EXPECT_EQ(row_of(assemble_run(trial, std::nullopt).overall_set, "set"),
            std::vector<Cell>(6, Cell::of_text("Trial")));
  // The builder writes no provenance record, as versions before it did not.
  EXPECT_EQ(trial.warnings,
            std::vector<std::string>{
                "cohort 'Trial' has no provenance record '" + t.tree.user_data +
                "/src/py/Quorvi_tool_for_app/classifications/"
                "Trial_classified_samples.provenance.json', as a table classified by an earlier "
                "version: whether it was classified from the alteration matrix '" +
                t.tree.user_data + "/files/gsms/Trial.tsv' as it is now cannot be checked"});

  const CohortTables refa = t.load("REFA");
  EXPECT_EQ(refa.classification.column_labels(),
            (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "Confidence",
                                      "PredictedCluster", "set"}));
  // The table's own set values stay; the annotation row carries the cohort name.
  EXPECT_EQ(refa.classification.cell(0, 7), Cell::of_text("Reference A"));
  EXPECT_EQ(row_of(assemble_run(refa, std::nullopt).overall_set, "set"),
            std::vector<Cell>(4, Cell::of_text("REFA")));
  // The reference cohort gets no warning about a provenance record, unlike the uploaded one.
  EXPECT_EQ(refa.warnings, std::vector<std::string>{});
}

TEST(AssembleRun, SameCohortTwiceIsJoinedSuffixedAndInterleavedBySort) {
  const Tree t;
  CohortTables second = t.load("Trial2");
  // Both halves come from the same cohort, so without the suffix the joined table would hold every
  // sample name twice.
  add_second_cohort_suffix(second);
  const RunTables run = assemble_run(t.load("Trial"), std::move(second));

  const std::vector<std::string> ids = cohort_builder::identifiers_of(t.trial);
  std::vector<std::string> both = ids;
  for (const std::string& id : ids) both.push_back(id + "_2");
  EXPECT_EQ(run.overall_set.column_labels(), both);
  EXPECT_EQ(run.classification.row_labels(), both);
  EXPECT_EQ(run.samples1, ids);
  // The first six labels belong to the first cohort, so the second cohort's begin at offset 6.
  EXPECT_EQ(run.samples2, std::vector<std::string>(both.begin() + 6, both.end()));
  ASSERT_TRUE(run.second_matrix.has_value());
  EXPECT_EQ(run.second_matrix->column_labels(), run.samples2);
  // The three extra rows are set, cluster and confidence.
  EXPECT_EQ(run.overall_set.rows(), cohort_builder::matrix_features().size() + 3);

  // Equal in set, cluster and confidence: each copy follows its original, first cohort first.
  LabelledTable classification = run.classification;
  classification.set_index_name("sample");
  const LabelledTable predictions = predictions_table(classification);
  // Trial-6 leads although it stands sixth in the input, so the rows really are sorted. In the
  // input the copies follow all the originals; each pair has equal keys, and a stable sort leaves
  // Trial-6 ahead of Trial-6_2.
  const std::vector<std::string> expected = {"Trial-6", "Trial-6_2", "Trial-1", "Trial-1_2",
                                             "Trial-2", "Trial-2_2", "Trial-3", "Trial-3_2",
                                             "Trial-4", "Trial-4_2", "Trial-5", "Trial-5_2"};
  EXPECT_EQ(predictions.row_labels(), expected);
}

TEST(AssembleRun, StacksTheComparisonColumnsAndKeepsTheSecondCohortsOwn) {
  // The first cohort has a column of its own, extra, which must not reach the joined
  // classification. The second lacks C1 to C5 and brings note, which must.
  const CohortTables first{"A",
                           "a.tsv",
                           table("sample\tC1\tC2\tC3\tC4\tC5\tConfidence\tPredictedCluster\textra"
                                 "\tset\n"
                                 "a1\t1\t0\t0\t0\t0\t1\tC1\tx\tA\n"),
                           table("feature\ta1\nMYD88\t1\nTP53\t0\n"),
                           {}};
  CohortTables second{"B",
                      "b.tsv",
                      table("sample\tset\tConfidence\tPredictedCluster\tnote\n"
                            "b1\tB\t0.5\tC2\tnew\n"),
                      table("feature\tb1\nTP53\t1\nMYD88\t0\n"),
                      {}};
  add_second_cohort_suffix(second);
  const RunTables run = assemble_run(first, second);

  EXPECT_EQ(run.classification.column_labels(),
            (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "Confidence",
                                      "PredictedCluster", "set", "note"}));
  EXPECT_EQ(run.classification.row_labels(), (std::vector<std::string>{"a1", "b1_2"}));
  // The second table has no C1 column, so its row gets a missing cell there rather than a zero.
  EXPECT_TRUE(run.classification.cell(1, 0).is_missing());
  EXPECT_EQ(run.classification.cell(1, 8), Cell::of_text("new"));
  // The rows in the first cohort's order, the second's cells matched by label.
  EXPECT_EQ(run.overall_set.row_labels(),
            (std::vector<std::string>{"MYD88", "TP53", "set", "cluster", "confidence"}));
  // The second matrix lists TP53 first, so matching by position would put 1 here instead of
  // MYD88's 0.
  EXPECT_EQ(run.overall_set.cell(0, 1), Cell::of_number(0));
  EXPECT_EQ(run.overall_set.cell(1, 1), Cell::of_number(1));
  // The annotation rows come out as cluster, set, confidence, although the joined table holds set
  // first.
  EXPECT_EQ(annotation_rows(run.overall_set).row_labels(),
            (std::vector<std::string>{"cluster", "set", "confidence"}));
  EXPECT_EQ(joined_matrix(run.overall_set).row_labels(),
            (std::vector<std::string>{"MYD88", "TP53"}));
}

TEST(PredictionsTable, SortsBySetClusterConfidenceAndRoundsHalvesToEven) {
  // The sets sort by character code, B before a before b, and the row without a set goes last.
  // Within b, cluster C1 precedes C2, and c with no confidence follows d and b. Rows a and f tie
  // and keep their input order.
  const LabelledTable classification = table(
      "sample\tConfidence\tPredictedCluster\tset\tU1\tU2\n"
      "a\t0.5\tC2\tb\t-0.00004\t0.99996\n"
      "b\t0.5\tC1\tb\t1.23456\t0.03125\n"
      "c\t\tC1\tb\t0.09375\t2\n"
      "d\t0.25\tC1\tb\t3\t3\n"
      "e\t0.9\tC5\tB\t4\t4\n"
      "f\t0.5\tC2\tb\t5\t5\n"
      "g\t0.1\tC3\t\t6\t6\n"
      "h\t0.99\tC4\ta\t7\t7\n");

  // U1 and U2 are rounded to four decimals. Two values lie exactly halfway: 0.03125 goes down to
  // the even 0.0312 and 0.09375 up to the even 0.0938. The tiny negative value keeps its sign as
  // -0.0, and whole numbers are written with .0.
  EXPECT_EQ(format_tsv(predictions_table(classification)),
            "sample\tConfidence\tPredictedCluster\tset\tU1\tU2\n"
            "e\t0.9\tC5\tB\t4.0\t4.0\n"
            "h\t0.99\tC4\ta\t7.0\t7.0\n"
            "d\t0.25\tC1\tb\t3.0\t3.0\n"
            "b\t0.5\tC1\tb\t1.2346\t0.0312\n"
            "c\t\tC1\tb\t0.0938\t2.0\n"
            "a\t0.5\tC2\tb\t-0.0\t1.0\n"
            "f\t0.5\tC2\tb\t5.0\t5.0\n"
            "g\t0.1\tC3\t\t6.0\t6.0\n");
}

TEST(ViewPaths, UseTheArgumentsAsGiven) {
  // The trailing 2 of REFA2 stays in the file names, whereas loading a cohort drops it.
  const ViewPaths paths = view_paths("/u", "Trial", "REFA2");
  EXPECT_EQ(paths.predictions, "/u/files/classifications/Trial_REFA2_predictions.tsv");
  EXPECT_EQ(paths.heatmap, "/u/files/data/dlbcl_Trial_REFA2_data.json");
  EXPECT_EQ(paths.config, "/u/files/config/config_Trial_REFA2.json");
  EXPECT_EQ(paths.figure, "/u/files/plots/umap_plotly_Trial_REFA2.json");
}

}  // namespace
}  // namespace quorvi
