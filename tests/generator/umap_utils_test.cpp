/*
 * Checks the steps that lead from a two-dimensional embedding to the scatter figure: colours per
 * cluster, centroids and distances, coordinates joined to annotations and classification, and the
 * figure's JSON text. Small tables come from tab-separated text through table(); the
 * reproducibility test alone builds a whole cohort. The coordinate tests share overall_set_text
 * and the figure tests coordinates_text, so changing a row in either moves several expectations.
 * Errors are compared by their full message, which makes the wording part of the tested behaviour.
 */
#include "umap_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cohorts.hpp"
#include "common/clusters.hpp"
#include "common/error.hpp"
#include "json_io/json_io.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/cohort_builder.hpp"
#include "tests/support/error_message.hpp"
#include "varigrid_utils.hpp"

namespace quorvi {
namespace {

// The source name is part of the tested output: errors about such a table quote it, as in
// "'fixture': no column labelled 'U2'" below, so the two must change together.
LabelledTable table(const std::string& text) { return parse_tsv(text, {.source_name = "fixture"}); }

using testing_support::error_message;

// "C1" for 0 and so on.
std::string cluster_label(std::size_t index) {
  std::string label(1, 'C');
  label += std::to_string(index + 1);
  return label;
}

std::vector<Cell> column_of(const LabelledTable& t, const std::string& column) {
  std::vector<Cell> cells;
  for (std::size_t row = 0; row < t.rows(); ++row) {
    cells.push_back(t.cell(row, t.column_position(column)));
  }
  return cells;
}

// Each cluster label finds its own colour, and no text that merely resembles a label finds one (the
// colours themselves are pinned by the end-to-end expected files).
TEST(ClusterColours, BelongToTheLabelsAloneEachItsOwn) {
  for (std::size_t k = 0; k < cluster_count; ++k) {
    EXPECT_STREQ(cluster_colour(cluster_labels[k]), cluster_colours[k]) << cluster_labels[k];
  }
  // The lookup is exact: another case, a space at either end, a bare number, a number outside 1 to
  // 5 and an empty text give a null pointer, not a default colour.
  for (const char* text : {"C6", "C0", "c1", "C1 ", " C1", "1", ""}) {
    EXPECT_EQ(cluster_colour(text), nullptr) << "'" << text << "'";
  }
}

TEST(Distances, AreInUnitsOfTheClustersPopulationStandardDeviation) {
  // C1: distances 1, 1, 3, 3 from the centroid (0, 0): mean 2, population deviation 1.
  // C2: one sample. C3: two samples at one point. C4: two samples at distance 1 each.
  LabelledTable coordinates = table(
      "\tU1\tU2\tsample\tcluster\n"
      "a\t1\t0\ta\tC1\n"
      "b\t-1\t0\tb\tC1\n"
      "c\t0\t3\tc\tC1\n"
      "d\t0\t-3\td\tC1\n"
      "e\t5\t5\te\tC2\n"
      "f\t7\t7\tf\t\n"
      "g\t2\t2\tg\tC3\n"
      "h\t2\t2\th\tC3\n"
      "i\t0\t0\ti\tC4\n"
      "j\t2\t0\tj\tC4\n");
  const std::vector<Centroid> centroids = compute_centroids(coordinates);
  ASSERT_EQ(centroids.size(), 4u);
  EXPECT_EQ(centroids[0].cluster, "C1");
  EXPECT_EQ(centroids[0].u1, 0.0);
  EXPECT_EQ(centroids[0].u2, 0.0);
  EXPECT_EQ(centroids[3].cluster, "C4");
  EXPECT_EQ(centroids[3].u1, 1.0);

  const LabelledTable result = get_umap_distances(coordinates, centroids);
  EXPECT_EQ(result.column_labels(),
            (std::vector<std::string>{"U1", "U2", "sample", "cluster", "distance_from_centroid",
                                      "num_std"}));
  const std::vector<Cell> distance = column_of(result, "distance_from_centroid");
  const std::vector<Cell> num_std = column_of(result, "num_std");
  const std::vector<double> expected_distance = {1, 1, 3, 3, 0};
  const std::vector<double> expected_num_std = {1, 1, 3, 3};
  // Only the rows of C1. Their squared deviations from the mean 2 are 1 each, so the population
  // deviation is sqrt(4 / 4) = 1 and num_std equals the distance; dividing by n - 1 would give a
  // deviation of about 1.155, and 0.87 for the first row.
  for (std::size_t row = 0; row < 4; ++row) {
    EXPECT_EQ(distance[row], Cell::of_number(expected_distance[row])) << row;
    EXPECT_EQ(num_std[row], Cell::of_number(expected_num_std[row])) << row;
  }
  EXPECT_EQ(distance[4], Cell::of_number(0.0));
  EXPECT_TRUE(std::isnan(num_std[4].number));  // a cluster of one: 0 / 0
  EXPECT_TRUE(distance[5].is_missing());       // no cluster, no distance
  EXPECT_TRUE(num_std[5].is_missing());
  EXPECT_TRUE(std::isnan(num_std[6].number));        // two samples at one point
  EXPECT_EQ(num_std[8], Cell::of_number(INFINITY));  // equal non-zero distances: d / 0
}

// overall_set of three samples, features elided: the coordinates step reads only the annotations.
const std::string overall_set_text =
    "feature\tx\ty\tz\n"
    "MYD88\t1\t0\t1\n"
    "set\tS\tS\tS\n"
    "cluster\tC2\t\tC1\n"
    "confidence\t0.5\t\t0.7\n";

TEST(Coordinates, FollowTheMatrixAndAreCopiedToTheClassificationByIdentifier) {
  const LabelledTable overall_set = table(overall_set_text);
  const LabelledTable reduced = table("\tf\nx\t1\ny\t2\nz\t3\n");
  // Two values per matrix sample, row after row: x gets (0.5, 1.5), y (-2.0, 0.25) and z (3.0,
  // 4.0). They are exact in single and double precision, so the comparisons below need no
  // tolerance.
  const std::vector<float> embedding = {0.5f, 1.5f, -2.0f, 0.25f, 3.0f, 4.0f};
  // The order differs from the matrix and y is left out, so copying by position would show: z
  // would get 0.5 in place of its own 3.0.
  LabelledTable classification = table(
      "id\tConfidence\tPredictedCluster\tset\n"
      "z\t0.7\tC1\tS\n"
      "x\t0.5\tC2\tS\n");
  std::ostringstream out;

  const LabelledTable u = attach_umap_coords(overall_set, reduced, embedding, classification, out);
  EXPECT_EQ(u.row_labels(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(column_of(u, "U2"),
            (std::vector<Cell>{Cell::of_number(1.5), Cell::of_number(0.25), Cell::of_number(4.0)}));
  EXPECT_EQ(column_of(u, "sample"),
            (std::vector<Cell>{Cell::of_text("x"), Cell::of_text("y"), Cell::of_text("z")}));
  EXPECT_EQ(column_of(u, "cluster"),
            (std::vector<Cell>{Cell::of_text("C2"), Cell::missing(), Cell::of_text("C1")}));

  // The index column was called 'id' in the input; the step renames it in place.
  EXPECT_EQ(classification.index_name(), "sample");
  EXPECT_EQ(classification.column_labels(),
            (std::vector<std::string>{"Confidence", "PredictedCluster", "set", "U1", "U2"}));
  EXPECT_EQ(column_of(classification, "U1"),
            (std::vector<Cell>{Cell::of_number(3.0), Cell::of_number(0.5)}));
  // Two renderings, the first of four columns and the second of all six.
  const std::string text = out.str();
  ASSERT_TRUE(text.starts_with("u:\n"));
  const std::size_t second = text.find("u:\n", 3);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.substr(0, second).find("num_std"), std::string::npos);
  EXPECT_NE(text.find("num_std", second), std::string::npos);
}

TEST(Coordinates, AClassifiedSampleOutsideTheMatrixIsAnError) {
  const LabelledTable overall_set = table(overall_set_text);
  const LabelledTable reduced = table("\tf\nx\t1\ny\t2\nz\t3\n");
  LabelledTable classification = table("\tConfidence\tPredictedCluster\tset\nw\t0.7\tC1\tS\n");
  std::ostringstream out;
  EXPECT_EQ(error_message([&] {
              attach_umap_coords(overall_set, reduced, std::vector<float>(6, 0.0f), classification,
                                 out);
            }),
            "classified sample 'w' of set 'S' is not a sample of its alteration matrix");
}

// Such a coordinate would reach the predictions table and the figure, where it has no written form.
TEST(Coordinates, ANonFiniteCoordinateIsAnError) {
  const LabelledTable overall_set = table(overall_set_text);
  const LabelledTable reduced = table("\tf\nx\t1\ny\t2\nz\t3\n");
  LabelledTable classification = table("\tConfidence\tPredictedCluster\tset\nx\t0.7\tC1\tS\n");
  std::ostringstream out;
  // With two values a row, the fourth value is the second coordinate of the second sample, which
  // the message names as row 'y', column 'U2'. Only x is classified, so a bad coordinate is
  // reported for an unclassified sample too.
  const std::vector<float> embedding = {0.5f, 1.5f, -2.0f, NAN, 3.0f, 4.0f};
  EXPECT_EQ(error_message(
                [&] { attach_umap_coords(overall_set, reduced, embedding, classification, out); }),
            "coordinates table, row 'y', column 'U2': not a finite number");
}

TEST(Coordinates, TheWholeStepIsReproducibleAndIndependentOfTheClassificationOrder) {
  cohort_builder::CohortSpec cohort{"Trial", 24, 5, {}, ""};
  const LabelledTable matrix = cohort_builder::make_matrix(cohort);
  const LabelledTable classification = cohort_builder::make_classification(cohort);
  const LabelledTable overall_set = make_cohort_set(matrix, classification, "Trial");
  std::vector<std::size_t> reversed(classification.rows());
  // Reversal undoes itself, so the same index list later puts the rows of the second table back
  // into the order of the first.
  for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = reversed.size() - 1 - i;

  std::ostringstream first_out;
  std::ostringstream second_out;
  // Each run gets a table of its own because the call adds the coordinates to the classification
  // it is given.
  LabelledTable first = classification;
  LabelledTable second = take_rows(classification, reversed);
  const LabelledTable u1 = add_umap_coords_to_df(overall_set, first, first_out);
  const LabelledTable u2 = add_umap_coords_to_df(overall_set, second, second_out);

  EXPECT_TRUE(first_out.str().starts_with("reduced_df: "));
  EXPECT_EQ(first_out.str(), second_out.str());
  EXPECT_EQ(u1.row_labels(), matrix.column_labels());
  EXPECT_EQ(column_of(u1, "U1"), column_of(u2, "U1"));
  // first and second hold the same samples in opposite orders; second is turned round again before
  // the row-by-row comparison.
  EXPECT_EQ(column_of(first, "U2"), column_of(take_rows(second, reversed), "U2"));
}

// Coordinates of five samples; v has no cluster and w one without a colour.
const std::string coordinates_text =
    "\tU1\tU2\tsample\tcluster\n"
    "p\t0.1\t1\tp\tC2\n"
    "q\t2\t-3.5\tq\tC2\n"
    "v\t9\t9\tv\t\n"
    "w\t8\t8\tw\tC9\n"
    "r_2\t4\t5\tr_2\tC2\n";

TEST(ScatterFigure, OneCohortHasFiveTracesInCoordinateOrder) {
  const LabelledTable u = table(coordinates_text);
  // The samples are asked for as q, v, w, p, yet the C2 trace lists p before q: points follow the
  // coordinates table. The C9 of w adds no sixth trace.
  const Json figure = parse_json(create_umap_fig({"q", "v", "w", "p"}, u, "Trial2"), "figure text");

  ASSERT_EQ(figure.at("data").size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Json& trace = figure.at("data")[i];
    EXPECT_EQ(trace.at("name"), cluster_label(i) + " Trial2");
    EXPECT_EQ(trace.at("marker").at("size"), 14);
    EXPECT_EQ(trace.at("marker").at("opacity"), 1.0);
  }
  // Comparing the compact text pins the order of members and the number form too, such as 2.0 for
  // a whole coordinate. The colour is repeated once per point.
  EXPECT_EQ(dump_json_compact(figure.at("data")[1]),
            R"({"type":"scatter","mode":"markers","x":[0.1,2.0],"y":[1.0,-3.5],)"
            R"("marker":{"color":["#17becf","#17becf"],"size":14,"opacity":1.0},)"
            R"("showlegend":true,"name":"C2 Trial2","text":["p","q"]})");
  EXPECT_EQ(dump_json_compact(figure.at("data")[0].at("x")), "[]");
  EXPECT_EQ(dump_json_compact(figure.at("layout")),
            R"({"title":{"x":0.5},"width":1000,"height":800,)"
            R"("xaxis":{"title":{"text":"Umap 1"}},"yaxis":{"title":{"text":"Umap 2"}}})");
}

TEST(ScatterFigure, CoordinatesAreWrittenInTheirShortestSinglePrecisionForm) {
  LabelledTable u = table(coordinates_text);
  // The text 0.1 is parsed as the nearest double and would print as 0.1 anyway; storing the
  // widened float is what makes the test tell the two precisions apart.
  u.set_number(0, 0, static_cast<double>(0.1f));  // 0.100000001490116...
  const Json figure = parse_json(create_umap_fig({"p"}, u, "T"), "figure text");
  EXPECT_EQ(dump_json_compact(figure.at("data")[1].at("x")), "[0.1]");
}

// cohort2 is the name passed for the second cohort, legend the form expected in its trace names:
// "X22" loses one 2 and becomes "X2".
struct LegendCase {
  std::string cohort2;
  std::string legend;
};

// GoogleTest finds this by argument-dependent lookup and prints the cohort name, instead of the
// raw bytes of the struct, when a case fails.
void PrintTo(const LegendCase& c, std::ostream* os) { *os << c.cohort2; }

class SecondCohortLegend : public ::testing::TestWithParam<LegendCase> {};

TEST_P(SecondCohortLegend, AlternatesTracesAndDropsOneTrailingTwo) {
  const LabelledTable u = table(coordinates_text);
  const Json figure = parse_json(
      create_umap_fig({"p", "q"}, u, "X", {"r_2"}, u, GetParam().cohort2), "figure text");

  // Two traces for each of five clusters, first cohort before second: i / 2 picks the cluster, and
  // an even i means the first cohort at full opacity. Trace 3 is thus C2 of the second cohort.
  ASSERT_EQ(figure.at("data").size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const Json& trace = figure.at("data")[i];
    const std::string cluster = cluster_label(i / 2);
    EXPECT_EQ(trace.at("name"), cluster + " " + (i % 2 == 0 ? "X" : GetParam().legend));
    EXPECT_EQ(trace.at("marker").at("opacity"), i % 2 == 0 ? 1.0 : 0.3);
  }
  EXPECT_EQ(figure.at("data")[3].at("text"), Json::array({"r_2"}));
  EXPECT_EQ(figure.at("data")[2].at("text"), Json::array({"p", "q"}));
}

// The name "2" is reduced to nothing, so its traces are called "C1 " and so on, with the space
// left in.
INSTANTIATE_TEST_SUITE_P(Names, SecondCohortLegend,
                         ::testing::Values(LegendCase{"X2", "X"}, LegendCase{"X22", "X2"},
                                           LegendCase{"Y", "Y"}, LegendCase{"2", ""}),
                         [](const auto& info) {
                           return testing_support::case_name(info.param.cohort2);
                         });

TEST(ScatterFigure, ACoordinatesTableWithoutAColumnIsAnError) {
  const LabelledTable u = drop_columns(table(coordinates_text), {"U2"});
  EXPECT_EQ(error_message([&] { create_umap_fig({"p"}, u, "T"); }),
            "'fixture': no column labelled 'U2'");
}

}  // namespace
}  // namespace quorvi
