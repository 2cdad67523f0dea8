/*
 * Fixes the text and the errors of the heat-map data and the viewer configuration, down to member
 * order and number form. Matrix, annotation and q-value tables are written as tab-separated text;
 * the q-value table and the viewer template are placed in a TestFolder, whose path the functions
 * under test take as their resource root. Heat-map data passes through two stages,
 * format_varigrid_json to gather and check the values and stream_heatmap_json to write them in
 * pieces, and streamed() joins the pieces for comparison. Failure tests are tables of cases that
 * pair an input with the complete message expected.
 */
#include "varigrid_utils.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

using testing_support::TestFolder;
using testing_support::with_root;

// Errors about a table made here call it 'fixture', and the expected messages further down quote
// that name.
LabelledTable table(const std::string& text) { return parse_tsv(text, {.source_name = "fixture"}); }

using testing_support::error_message;

// Appending copies each piece within the callback, in order of arrival, so nothing depends on the
// views staying valid afterwards.
std::string streamed(const HeatmapData& heatmap) {
  std::string text;
  stream_heatmap_json(heatmap, [&](std::string_view piece) { text += piece; });
  return text;
}

// The heat-map data as the program writes it, read back.
Json heatmap_json(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                  const std::string& resources_path) {
  return parse_json(streamed(format_varigrid_json(gsm, sample_clusters, resources_path)),
                    "heat-map data");
}

// The example of two cohorts X and Y with one sample each.
struct WorkedExample {
  // The states include a 2 and a 1.0 in an AMP row and a 1 in a DEL row, which come out as 5, 4
  // and 6; the MYD88 row keeps its 1 and 0.
  LabelledTable gsm = table(
      "feature\ts1\ts2_2\n"
      "MYD88\t1\t0\n"
      "X18Q.AMP\t2\t1.0\n"
      "X6Q21.DEL\t0\t1\n");
  LabelledTable sample_clusters = table(
      "\ts1\ts2_2\n"
      "cluster\tC5\tC2\n"
      "set\tX\tY\n"
      "confidence\t0.87312\t0.4118\n");
  // More features than the matrix, in another order, and a column that is not read.
  std::string q_table =
      "feature\tp\tq\n"
      "X6Q21.DEL\t0.5\t\n"
      "TP53\t0.01\t0.02\n"
      "X18Q.AMP\t0.1\t0.12\n"
      "MYD88\t0.001\t0.004\n";
};

TEST(HeatmapData, WorkedExampleIsWrittenAsTheViewerReadsIt) {
  TestFolder folder;
  const WorkedExample example;
  folder.write("files/data/fisher_exact.tsv", example.q_table);

  const Json object = heatmap_json(example.gsm, example.sample_clusters, folder.path());
  // Samples and features follow the matrix, not the q-value table, whose TP53 is left out.
  // Confidence is rounded to three decimals, 0.87312 to 0.873 and 0.4118 to 0.412, and the empty q
  // of X6Q21.DEL becomes "NA". The q-values appear as one more sample, all_q, after the real ones.
  EXPECT_EQ(dump_json(object), R"({
    "data": {
        "s1": {
            "hmap_MYD88": 1,
            "hmap_X18Q.AMP": 5,
            "hmap_X6Q21.DEL": 0,
            "cluster": "C5",
            "confidence": 0.873,
            "set": "X"
        },
        "s2_2": {
            "hmap_MYD88": 0,
            "hmap_X18Q.AMP": 4,
            "hmap_X6Q21.DEL": 6,
            "cluster": "C2",
            "confidence": 0.412,
            "set": "Y"
        },
        "all_q": {
            "hmap_MYD88": 0.004,
            "hmap_X18Q.AMP": 0.12,
            "hmap_X6Q21.DEL": "NA",
            "cluster": "NA",
            "confidence": "NA",
            "set": "NA"
        }
    },
    "samples": [
        "s1",
        "s2_2",
        "all_q"
    ],
    "sets": [
        "hmap_MYD88",
        "hmap_X18Q.AMP",
        "hmap_X6Q21.DEL",
        "cluster",
        "confidence",
        "set"
    ]
})");
}

// The program writes the heat-map data without building the JSON tree; the text must be in the
// writer's layout, whatever the identifiers hold and whichever annotation cells are missing.
TEST(HeatmapData, StreamedTextIsInTheJsonWritersLayout) {
  TestFolder folder;
  // A quoted TSV field writes a quotation mark as two, so the first feature is G"1, which JSON
  // then has to escape in its own way.
  folder.write("files/data/fisher_exact.tsv",
               "feature\tq\n\"G\"\"1\"\t3.5e-05\nX1.AMP.DEL\t1.0\nX2P.AMP\t\n");
  // The sample names hold a space, quotation marks, a two-byte and a four-byte UTF-8 character,
  // and u3 is absent from the annotations, so it has to be written without any.
  const LabelledTable gsm = table(
      "feature\t\"s \"\"\xc3\xbc\"\"\"\t\xf0\x9f\x98\x80\tu3\n"
      "\"G\"\"1\"\t1\t2\t0\n"
      "X1.AMP.DEL\t1\t0\t2\n"
      "X2P.AMP\t7\t2\t1\n");
  const LabelledTable sample_clusters = table(
      "\t\"s \"\"\xc3\xbc\"\"\"\t\xf0\x9f\x98\x80\n"
      "cluster\tC1\t3\n"
      "set\t\xc3\x85se\tB\n"
      "confidence\t1.0\t\n");

  const std::string text = streamed(format_varigrid_json(gsm, sample_clusters, folder.path()));
  const Json object = parse_json(text, "heat-map data");
  // Parsing and dumping again gives the writer's own layout, so equality covers indentation,
  // escapes and number form at once.
  EXPECT_EQ(text, dump_json(object));
  EXPECT_EQ(dump_json_compact(object.at("samples")),
            R"(["s \"\u00fc\"","\ud83d\ude00","u3","all_q"])");
  // The cluster cell "3" was read as a number and is written as 3.0, not as the text "3". In the
  // rows, 2 in X2P.AMP becomes 5 while 2 in the plain row stays 2.
  EXPECT_EQ(dump_json(object.at("data").at("\xf0\x9f\x98\x80")), R"({
    "hmap_G\"1": 2,
    "hmap_X1.AMP.DEL": 0,
    "hmap_X2P.AMP": 5,
    "cluster": 3.0,
    "confidence": "NA",
    "set": "B"
})");
  // A sample with no annotation column still has all its members. Its 2 in X1.AMP.DEL becomes 5 as
  // a gain, which is no state the loss step knows, and ends as "NA".
  EXPECT_EQ(dump_json(object.at("data").at("u3")), R"({
    "hmap_G\"1": 0,
    "hmap_X1.AMP.DEL": "NA",
    "hmap_X2P.AMP": 4,
    "cluster": "NA",
    "confidence": "NA",
    "set": "NA"
})");
}

// The heat-map data object as the viewer reads it, built here apart from the writer.
Json expected_heatmap_json(const HeatmapData& heatmap) {
  const auto cell = [](const Cell& c) -> Json {
    if (c.kind == CellKind::Number) return c.number;
    if (c.kind == CellKind::Text) return c.text;
    return "NA";
  };
  const auto optional = [](const std::optional<double>& v) -> Json {
    return v ? Json(*v) : Json("NA");
  };
  Json data = Json::object();
  for (std::size_t s = 0; s < heatmap.samples.size(); ++s) {
    Json sample = Json::object();
    for (std::size_t r = 0; r < heatmap.rows.size(); ++r) {
      // States lie sample after sample: with 40 rows, row 3 of sample 2 is at 2 * 40 + 3 = 83. The
      // missing flags use the same index.
      const std::size_t at = s * heatmap.rows.size() + r;
      sample[heatmap.rows[r]] = heatmap.state_missing[at] ? Json("NA") : Json(heatmap.states[at]);
    }
    sample["cluster"] = cell(heatmap.cluster[s]);
    sample["confidence"] = optional(heatmap.confidence[s]);
    sample["set"] = cell(heatmap.set[s]);
    data[heatmap.samples[s]] = sample;
  }
  // The q-values take the form of a sample of their own; it has no annotations, so those three are
  // "NA".
  Json all_q = Json::object();
  for (std::size_t r = 0; r < heatmap.rows.size(); ++r) {
    all_q[heatmap.rows[r]] = optional(heatmap.q_values[r]);
  }
  for (const char* annotation : {"cluster", "confidence", "set"}) all_q[annotation] = "NA";
  data["all_q"] = all_q;
  // all_q goes last among the samples and the three annotations last among the sets, the order in
  // which data holds them.
  Json samples(heatmap.samples);
  samples.push_back("all_q");
  Json sets(heatmap.rows);
  for (const char* annotation : {"cluster", "confidence", "set"}) sets.push_back(annotation);
  return Json{{"data", data}, {"samples", samples}, {"sets", sets}};
}

// A heat-map too large for one piece: the pieces, in order, are the whole text.
TEST(HeatmapData, StreamedPiecesMakeTheWholeText) {
  HeatmapData heatmap;
  // 2500 samples of 40 rows give 100000 states, enough to make the writer hand out more than one
  // piece, which is asserted below.
  const std::size_t n_samples = 2500, n_rows = 40;
  for (std::size_t r = 0; r < n_rows; ++r) {
    heatmap.rows.push_back(std::string("hmap_F").append(std::to_string(r)));
    heatmap.q_values.push_back(r % 3 ? std::optional<double>(0.5 / double(r + 1)) : std::nullopt);
  }
  for (std::size_t s = 0; s < n_samples; ++s) {
    heatmap.samples.push_back(std::string("S").append(std::to_string(s)));
    for (std::size_t r = 0; r < n_rows; ++r) {
      // The conversion to a signed type comes before the subtraction; in std::size_t a remainder
      // of 0 less 1 would wrap round. The states run from -1 to 11, so the writer is tested on a
      // negative and on two-digit numbers.
      heatmap.states.push_back(std::int64_t((s * 7 + r) % 13) - 1);
      heatmap.state_missing.push_back((s + r) % 11 == 0 ? 1 : 0);
    }
    heatmap.cluster.push_back(Cell::of_text(std::string("C").append(std::to_string(s % 4))));
    // Multiples of 0.125 up to 0.875 are exact in binary. Every fifth sample, from sample 0, has
    // no confidence.
    heatmap.confidence.push_back(s % 5 ? std::optional<double>(0.125 * double(s % 8))
                                       : std::nullopt);
    heatmap.set.push_back(s % 2 ? Cell::of_text("Trial") : Cell::missing());
  }
  std::vector<std::string> pieces;
  stream_heatmap_json(heatmap, [&](std::string_view piece) { pieces.emplace_back(piece); });
  // With a single piece the joined text would prove nothing about the cuts between pieces.
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, dump_json(expected_heatmap_json(heatmap)));
}

// One feature label and the codes expected for six fixed states, in the order of samples a to f.
// Json elements let a code be a number or "NA".
struct RecodeCase {
  std::string label;
  std::vector<Json> codes;  // of the states 0, 1, 2, 3, 2.9, -0.5
};

// Prints a failing case by its label; GoogleTest finds the function through the namespace of the
// argument.
void PrintTo(const RecodeCase& c, std::ostream* os) { *os << c.label; }

class Recode : public ::testing::TestWithParam<RecodeCase> {};

TEST_P(Recode, CopyNumberRowsGetCodesOfTheirOwn) {
  TestFolder folder;
  const RecodeCase& c = GetParam();
  folder.write("files/data/fisher_exact.tsv", "feature\tq\n" + c.label + "\t0.5\n");
  const LabelledTable gsm =
      table("feature\ta\tb\tc\td\te\tf\n" + c.label + "\t0\t1\t2\t3\t2.9\t-0.5\n");
  const LabelledTable sample_clusters = table("\ta\ncluster\tC1\nset\tS\nconfidence\t0.5\n");

  const Json data = heatmap_json(gsm, sample_clusters, folder.path()).at("data");
  std::vector<Json> codes;
  for (const char* sample : {"a", "b", "c", "d", "e", "f"}) {
    codes.push_back(data.at(sample).at("hmap_" + c.label));
  }
  EXPECT_EQ(codes, c.codes);
}

// States are cut towards zero before the recoding, so 2.9 counts as 2 and -0.5 as 0. An AMP label
// turns 1 and 2 into 4 and 5, a DEL label into 6 and 7, and the 3, which has no code there,
// becomes "NA"; other labels keep the number, 3 included.
INSTANTIATE_TEST_SUITE_P(
    Labels, Recode,
    ::testing::Values(RecodeCase{"X2P16.1.AMP", {0, 4, 5, "NA", 5, 0}},
                      RecodeCase{"X6Q21.DEL", {0, 6, 7, "NA", 7, 0}},
                      RecodeCase{"MYD88", {0, 1, 2, 3, 2, 0}},
                      // The tests are case-sensitive substring tests on the label.
                      RecodeCase{"X1Q.amp", {0, 1, 2, 3, 2, 0}},
                      RecodeCase{"X1.AMP.Q", {0, 4, 5, "NA", 5, 0}},
                      // Gain codes recoded as losses: only the zeros survive.
                      RecodeCase{"X1.AMP.DEL", {0, "NA", "NA", "NA", "NA", 0}}),
    [](const auto& info) { return testing_support::case_name(info.param.label); });

// 0.0625 lies halfway between 0.062 and 0.063 and goes to the even 0.062, whereas 0.0635 goes up
// to 0.064. Rounding halves upwards would give 0.063 for the first. Sample d has a set but neither
// cluster nor confidence, which must not cost it the set.
TEST(HeatmapData, ConfidenceHasThreeDecimalsHalvesToEvenAndUnclassifiedSamplesKeepTheirSet) {
  TestFolder folder;
  folder.write("files/data/fisher_exact.tsv", "feature\tq\nMYD88\t0.5\n");
  const LabelledTable gsm = table(
      "feature\ta\tb\tc\td\n"
      "MYD88\t1\t1\t1\t1\n");
  const LabelledTable sample_clusters = table(
      "\ta\tb\tc\td\n"
      "cluster\tC1\tC2\tC3\t\n"
      "set\tS\tS\tS\tS\n"
      "confidence\t0.0625\t0.0635\t1.0\t\n");

  const Json data = heatmap_json(gsm, sample_clusters, folder.path()).at("data");
  EXPECT_EQ(data.at("a").at("confidence"), 0.062);
  EXPECT_EQ(data.at("b").at("confidence"), 0.064);
  // Compared as text, since as numbers 1 and 1.0 would be equal and the decimal point would go
  // unchecked.
  EXPECT_EQ(dump_json(data.at("c").at("confidence")), "1.0");
  EXPECT_EQ(dump_json(data.at("d")), R"({
    "hmap_MYD88": 1,
    "cluster": "NA",
    "confidence": "NA",
    "set": "S"
})");
}

// 1e306 has no digits at the third decimal; scaling it by 1000 to round it would give infinity.
TEST(HeatmapData, NumbersTooLargeForTheirDecimalsAreWrittenAsRead) {
  TestFolder folder;
  folder.write("files/data/fisher_exact.tsv", "feature\tq\nMYD88\t1e306\n");
  const LabelledTable gsm = table("feature\ta\tb\nMYD88\t1\t0\n");
  // 1.7976931348623157e308 is the largest finite double, so its negative tests the far end of the
  // range with the other sign.
  const LabelledTable sample_clusters =
      table("\ta\tb\ncluster\tC1\tC2\nset\tS\tS\nconfidence\t1e306\t-1.7976931348623157e308\n");

  const std::string text = streamed(format_varigrid_json(gsm, sample_clusters, folder.path()));
  EXPECT_EQ(text, dump_json(parse_json(text, "heat-map data")));
  const Json data = parse_json(text, "heat-map data").at("data");
  EXPECT_EQ(dump_json(data.at("a").at("confidence")), "1e+306");
  EXPECT_EQ(dump_json(data.at("b").at("confidence")), "-1.7976931348623157e+308");
  EXPECT_EQ(dump_json(data.at("all_q").at("hmap_MYD88")), "1e+306");
}

// One faulty input per case. {root} in message stands for the test folder, whose path is known
// only at run time; with_root puts it in before the comparison. confidence holds the two cells for
// samples a and b, with a tab between them.
struct HeatmapFailure {
  std::string name;
  std::string q_table;  // empty: no q-value table at all
  std::string gsm;
  std::string confidence;
  std::string message;
};

void PrintTo(const HeatmapFailure& c, std::ostream* os) { *os << c.name; }

class HeatmapFailures : public ::testing::TestWithParam<HeatmapFailure> {};

TEST_P(HeatmapFailures, NameTheFileAndTheLabelAtFault) {
  TestFolder folder;
  const HeatmapFailure& c = GetParam();
  if (!c.q_table.empty()) folder.write("files/data/fisher_exact.tsv", c.q_table);
  const LabelledTable sample_clusters =
      table("\ta\tb\ncluster\tC1\tC2\nset\tS\tS\nconfidence\t" + c.confidence + "\n");

  // Nothing is streamed here: each fault has to surface in format_varigrid_json, before any output
  // is written.
  EXPECT_EQ(
      error_message([&] { format_varigrid_json(table(c.gsm), sample_clusters, folder.path()); }),
      with_root(c.message, folder.path()));
}

const std::string two_features = "feature\ta\tb\nMYD88\t1\t0\nTP53\t0\t1\n";

// One absent feature is named alone, while two are counted and listed. 9.3e18 is finite but above
// the largest 64-bit integer, about 9.22e18, so it cannot become a state; -1e999 overflows a
// double and is reported like a written infinity. An empty state is an error, whereas an empty q
// or confidence, in the tests above, becomes "NA".
INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapFailures,
    ::testing::Values(
        HeatmapFailure{"NoQValueTable", "", two_features, "0.5\t0.5",
                       "cannot open '{root}/files/data/fisher_exact.tsv': No such file or "
                       "directory"},
        HeatmapFailure{"NoQColumn", "feature\tp\nMYD88\t0.1\nTP53\t0.2\n", two_features, "0.5\t0.5",
                       "q-value table '{root}/files/data/fisher_exact.tsv' has no column 'q'"},
        HeatmapFailure{"FeatureWithoutQValue", "feature\tq\nMYD88\t0.1\n", two_features, "0.5\t0.5",
                       "q-value table '{root}/files/data/fisher_exact.tsv' has no row for "
                       "feature 'TP53'"},
        HeatmapFailure{"NoFeatureWithAQValue", "feature\tq\nKLHL14\t0.1\n", two_features,
                       "0.5\t0.5",
                       "q-value table '{root}/files/data/fisher_exact.tsv' has no row for the 2 "
                       "features 'MYD88', 'TP53'"},
        HeatmapFailure{"FeatureTwice", "feature\tq\nMYD88\t0.1\nTP53\t0.2\nTP53\t0.3\n",
                       two_features, "0.5\t0.5",
                       "q-value table '{root}/files/data/fisher_exact.tsv' holds feature "
                       "'TP53' more than once"},
        HeatmapFailure{"QValueNotANumber", "feature\tq\nMYD88\tlow\nTP53\t0.2\n", two_features,
                       "0.5\t0.5",
                       "q-value table '{root}/files/data/fisher_exact.tsv', row 'MYD88', column "
                       "'q': 'low' is not a number"},
        HeatmapFailure{"MissingState", "feature\tq\nMYD88\t0.1\nTP53\t0.2\n",
                       "feature\ta\tb\nMYD88\t1\t0\nTP53\t\t1\n", "0.5\t0.5",
                       "'fixture', row 'TP53', column 'a': empty cell where a number is required"},
        HeatmapFailure{"StateNotANumber", "feature\tq\nMYD88\t0.1\nTP53\t0.2\n",
                       "feature\ta\tb\nMYD88\t1\tyes\nTP53\t0\t1\n", "0.5\t0.5",
                       "'fixture', row 'MYD88', column 'b': 'yes' is not a number"},
        HeatmapFailure{"StateInfinite", "feature\tq\nMYD88\t0.1\nTP53\t0.2\n",
                       "feature\ta\tb\nMYD88\t1\t-inf\nTP53\t0\t1\n", "0.5\t0.5",
                       "'fixture', row 'MYD88', column 'b': not a finite number"},
        HeatmapFailure{"StateBeyondTheRangeOfAnInteger", "feature\tq\nMYD88\t0.1\nTP53\t0.2\n",
                       "feature\ta\tb\nMYD88\t1\t0\nTP53\t9.3e18\t1\n", "0.5\t0.5",
                       "'fixture', row 'TP53', column 'a': 9.3e+18 is beyond the range of a 64-bit "
                       "integer"},
        HeatmapFailure{"ConfidenceNotANumber", "feature\tq\nMYD88\t0.1\nTP53\t0.2\n", two_features,
                       "0.5\thigh",
                       "'fixture', row 'confidence', column 'b': 'high' is not a number"},
        // Non-finite numbers have no JSON form; the file, row and column they came from are named.
        HeatmapFailure{
            "QValueInfinite", "feature\tq\nMYD88\t0.1\nTP53\tinf\n", two_features, "0.5\t0.5",
            "q-value table '{root}/files/data/fisher_exact.tsv', row 'TP53', column 'q': "
            "not a finite number"},
        HeatmapFailure{"QValueBeyondTheRangeOfADouble",
                       "feature\tp\tq\nMYD88\t0.5\t-1e999\nTP53\t0.5\t0.2\n", two_features,
                       "0.5\t0.5",
                       "q-value table '{root}/files/data/fisher_exact.tsv', row 'MYD88', column "
                       "'q': not a finite number"},
        HeatmapFailure{"ConfidenceInfinite", "feature\tq\nMYD88\t0.1\nTP53\t0.2\n", two_features,
                       "0.5\tInfinity",
                       "'fixture', row 'confidence', column 'b': not a finite number"}),
    [](const auto& info) { return info.param.name; });

TEST(ClusterOrder, FollowsFirstAppearanceAndCountsAMissingClusterOnce) {
  // The columns hold C3, C1, missing, C3, C2, missing; the second C3 and the second missing cell
  // add nothing, which leaves four entries. The missing cluster keeps its place in the order as
  // nullopt.
  const LabelledTable sample_clusters =
      table("\ta\tb\tc\td\te\tf\ncluster\tC3\tC1\t\tC3\tC2\t\nset\tS\tS\tS\tS\tS\tS\n");
  const std::vector<std::optional<std::string>> expected = {"C3", "C1", std::nullopt, "C2"};
  EXPECT_EQ(cluster_order(sample_clusters), expected);
}

TEST(ClusterCheck, NamesTheSampleWithoutAColour) {
  // A missing and an unknown label have messages of their own, both naming sample and cohort. Here
  // a has a known label and b an empty cell under cluster.
  EXPECT_EQ(error_message([] {
              check_sample_clusters(
                  table("\ta\tb\ncluster\tC1\t\nset\tTrial\tREFA\nconfidence\t0.5\t\n"));
            }),
            "sample 'b' of cohort 'REFA' has no classification, so the cluster panel has no "
            "colour for it");
  // No confidence row is given here: the check gets by with the cluster and set rows.
  EXPECT_EQ(error_message([] {
              check_sample_clusters(table("\ta\tb\ncluster\tC7\tC1\nset\tTrial\tTrial\n"));
            }),
            "sample 'a' of cohort 'Trial' has the cluster label 'C7', which has no colour (C1 "
            "to C5)");
  // C5 is the last label with a colour. error_message answers "no error" when the call returns
  // normally.
  EXPECT_EQ(error_message([] {
              check_sample_clusters(table("\ta\tb\ncluster\tC5\tC1\nset\tTrial\tTrial\n"));
            }),
            "no error");
}

// A template that already holds some of the members the configuration sets, with three panels.
const std::string viewer_template = R"({
    "samplesToHighlight": ["old"],
    "title": "T",
    "panels": [
        {"type": "strip", "id": "Cluster", "colors": ["#000000"], "displayLegend": true},
        {"type": "heatmap", "row": 7},
        {"type": "bar", "extra": {"keep": [1, 2.5]}}
    ],
    "highlightColor": "#ffff00",
    "initialSort": [],
    "sortRowsBy": "all_q"
})";

// The two highlight members of the template are removed, and one highlight object is added after
// the members that stay. The Set and Confidence panels are inserted after the first panel, and the
// heatmap's own row 7 is overwritten with 3. Members already present keep their position even when
// their value changes, as initialSort does; others such as extra pass through unchanged.
TEST(ViewerConfig, ComparisonHighlightsTheSecondCohortAndKeepsTemplateOrder) {
  TestFolder folder;
  folder.write("files/config/config.json", viewer_template);
  // Only the column labels show in the result: b_2 before a_2 is kept as the order of the
  // highlighted samples, not sorted.
  const LabelledTable second = table("feature\tb_2\ta_2\nMYD88\t1\t0\n");

  // Colours follow the order of the clusters given here, so C3 comes first with #ff7f0e and C1
  // second with #9467bd. The pointer to a second matrix is what turns the highlight on.
  const Json config = format_varigrid_config(folder.path(), {"C3", "C1", "C5", "C2"}, &second);
  EXPECT_EQ(dump_json(config), R"({
    "title": "T",
    "panels": [
        {
            "type": "strip",
            "id": "Cluster",
            "colors": [
                "#ff7f0e",
                "#9467bd",
                "#d62728",
                "#17becf"
            ],
            "displayLegend": false,
            "label": "Cluster"
        },
        {
            "type": "strip",
            "id": "Set",
            "label": "Set",
            "dataPrefix": "set",
            "row": 1,
            "colors": [
                "#000000",
                "#f5f242"
            ],
            "plots": {
                "center": {
                    "yAxisTitle": "Set"
                }
            },
            "displayLegend": true
        },
        {
            "type": "continuousstrip",
            "id": "Confidence",
            "label": "Confidence",
            "dataPrefix": "confidence",
            "row": 2,
            "colors": [
                "#ff1900",
                "#00fa08"
            ],
            "plots": {
                "center": {
                    "yAxisTitle": "Confidence",
                    "dataOptions": {
                        "colorRange": {
                            "min": 0.2,
                            "max": 1.0
                        }
                    }
                }
            },
            "displayLegend": true
        },
        {
            "type": "heatmap",
            "row": 3,
            "displayLegend": true
        },
        {
            "type": "bar",
            "extra": {
                "keep": [
                    1,
                    2.5
                ]
            },
            "displayLegend": true
        }
    ],
    "initialSort": [
        {
            "panel": "Cluster",
            "order": 1
        },
        {
            "panel": "Set",
            "order": 1
        },
        {
            "panel": "Confidence",
            "order": -1
        }
    ],
    "sortRowsBy": "all_q",
    "highlight": {
        "color": "#fdffde",
        "samples": [
            "b_2",
            "a_2"
        ]
    },
    "autoAddPadding": true
})");
}

// The template's own highlight object stays as it is, since only samplesToHighlight and
// highlightColor are taken out. Two empty panels are the least that is accepted: the first
// receives label, colours and legend flag, the second row 3 and a legend flag. initialSort is
// absent from the template and therefore comes last, after autoAddPadding.
TEST(ViewerConfig, OneCohortAddsNoHighlightAndPassesTheTemplatesOwnThrough) {
  TestFolder folder;
  folder.write("files/config/config.json",
               R"({"highlight": {"color": "#123456"}, "samplesToHighlight": [],)"
               R"( "highlightColor": "", "panels": [{}, {}]})");

  const Json config = format_varigrid_config(folder.path(), {"C2", "C4"});
  EXPECT_EQ(dump_json_compact(config),
            R"({"highlight":{"color":"#123456"},"panels":[{"label":"Cluster",)"
            R"("colors":["#17becf","#2ca02c"],"displayLegend":false},)"
            R"({"type":"strip","id":"Set","label":"Set","dataPrefix":"set","row":1,)"
            R"("colors":["#000000","#f5f242"],"plots":{"center":{"yAxisTitle":"Set"}},)"
            R"("displayLegend":true},{"type":"continuousstrip","id":"Confidence",)"
            R"("label":"Confidence","dataPrefix":"confidence","row":2,)"
            R"("colors":["#ff1900","#00fa08"],"plots":{"center":{"yAxisTitle":"Confidence",)"
            R"("dataOptions":{"colorRange":{"min":0.2,"max":1.0}}}},"displayLegend":true},)"
            R"({"row":3,"displayLegend":true}],"autoAddPadding":true,)"
            R"("initialSort":[{"panel":"Cluster","order":1},{"panel":"Set","order":1},)"
            R"({"panel":"Confidence","order":-1}]})");
}

// A nullopt among clusters stands for samples without a cluster label, in the form that
// cluster_order returns.
struct ConfigFailure {
  std::string name;
  std::string config;  // empty: no template file
  std::vector<std::optional<std::string>> clusters;
  std::string message;
};

void PrintTo(const ConfigFailure& c, std::ostream* os) { *os << c.name; }

class ViewerConfigFailures : public ::testing::TestWithParam<ConfigFailure> {};

TEST_P(ViewerConfigFailures, NameTheTemplateOrTheCluster) {
  TestFolder folder;
  const ConfigFailure& c = GetParam();
  // With no config text the file is left out altogether, which gives the message about opening it.
  if (!c.config.empty()) folder.write("files/config/config.json", c.config);
  EXPECT_EQ(error_message([&] { format_varigrid_config(folder.path(), c.clusters); }),
            with_root(c.message, folder.path()));
}

// The template must hold both members, so the cases about panels and clusters include them to
// reach the fault they are about.
const std::string good_members = R"("samplesToHighlight": [], "highlightColor": "")";

// The position 1:13 is line and column: in {"panels": [} the closing brace is the thirteenth
// character. -1e400 overflows a double and counts as non-finite; its place, panels[1].x[1], is
// counted from zero. In the NaN case samplesToHighlight, which the result does not carry, holds a
// NaN too, yet the message names scale.min.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerConfigFailures,
    ::testing::Values(
        ConfigFailure{"Missing",
                      "",
                      {"C1"},
                      "cannot open '{root}/files/config/config.json': No such file or directory"},
        ConfigFailure{"NotJson",
                      "{\"panels\": [}",
                      {"C1"},
                      "{root}/files/config/config.json:1:13: invalid JSON: syntax error while "
                      "parsing value - unexpected '}'; expected '[', '{', or a literal"},
        ConfigFailure{"NotAnObject",
                      "[]",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json' is not a JSON object"},
        ConfigFailure{"NoSamplesToHighlight",
                      R"({"highlightColor": "", "panels": [{}, {}]})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json' has no member "
                      "'samplesToHighlight'"},
        ConfigFailure{"NoHighlightColor",
                      R"({"samplesToHighlight": [], "panels": [{}, {}]})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json' has no member "
                      "'highlightColor'"},
        ConfigFailure{"NoPanels",
                      "{" + good_members + "}",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json' has no member 'panels'"},
        ConfigFailure{"PanelsNotAnArray",
                      "{" + good_members + R"(, "panels": {}})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json': member 'panels' is "
                      "not an array"},
        ConfigFailure{"OnePanel",
                      "{" + good_members + R"(, "panels": [{}]})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json': member 'panels' needs "
                      "the cluster panel and at least one more, but holds 1"},
        ConfigFailure{"NoPanel",
                      "{" + good_members + R"(, "panels": []})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json': member 'panels' needs "
                      "the cluster panel and at least one more, but holds 0"},
        ConfigFailure{"PanelNotAnObject",
                      "{" + good_members + R"(, "panels": [{}, 3]})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json': panels[1] is not an "
                      "object"},
        // A browser reads none of these in JSON; the template's own place is named, before the
        // panels that the configuration inserts move it.
        ConfigFailure{"NumberBeyondTheRangeOfADouble",
                      "{" + good_members + R"(, "panels": [{}, {"x": [0, -1e400]}]})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json': member 'panels[1].x[1]' "
                      "is not a finite number (NaN, Infinity or beyond the range of a double), "
                      "which no browser reads in the viewer configuration"},
        ConfigFailure{"NaN",
                      R"({"samplesToHighlight": [NaN], "highlightColor": "", "panels": [{}, {}],)"
                      R"( "scale": {"min": NaN}})",
                      {"C1"},
                      "viewer template '{root}/files/config/config.json': member 'scale.min' is "
                      "not a finite number (NaN, Infinity or beyond the range of a double), which "
                      "no browser reads in the viewer configuration"},
        ConfigFailure{"UnknownCluster",
                      "{" + good_members + R"(, "panels": [{}, {}]})",
                      {"C1", "C6"},
                      "cluster label 'C6' has no colour (C1 to C5)"},
        ConfigFailure{"MissingCluster",
                      "{" + good_members + R"(, "panels": [{}, {}]})",
                      {"C1", std::nullopt},
                      "a sample without a cluster label has no colour"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi
