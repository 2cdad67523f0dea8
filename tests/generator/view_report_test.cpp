// End-to-end runs of view_report on the committed view files of the generator's end-to-end tests:
// the page carries the data of the files it read, and every missing, malformed or mismatched view
// file ends the run with a one-line diagnostic that names it, and writes no page.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "json_io/json_io.hpp"
#include "report_fixture.hpp"
#include "table/tsv.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

using testing_support::ComparisonFiles;
using testing_support::TestFolder;
using testing_support::with_root;

// Each character adds six bits, its position in `digits`, and a byte goes out once eight or more
// bits are waiting. "TQ==" gives 19 and 16, so value = 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4
// = 77 is 'M', and the padding ends the loop with the four spare bits dropped. The text may hold
// only base64 digits and padding, without line breaks, because find() has no position for anything
// else.
std::string decode_base64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // The bytes already written stay in the upper bits of value and are shifted out at the top;
    // being unsigned, it wraps without harm, and the mask below picks out just the byte due.
    value = (value << 6) | static_cast<unsigned>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// The text of the page's script element with the given id.
std::string script_element(const std::string& html, const std::string& id) {
  const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
  const std::size_t start = html.find(open);
  if (start == std::string::npos) return "";
  // The element ends at the first closing tag after its opening one, so the JSON inside must not
  // contain that tag literally.
  const std::size_t end = html.find("</script>", start);
  return html.substr(start + open.size(), end - start - open.size());
}

// Takes one comparison per instance, so the same checks run for a pair of cohorts and for a cohort
// on its own.
class PageOfComparison : public ::testing::TestWithParam<ComparisonFiles> {};

TEST_P(PageOfComparison, CarriesTheFilesItRead) {
  const ComparisonFiles& comparison = GetParam();
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, comparison);
  const std::string page = folder.path() + "/report.html";
  const auto run = testing_support::run_view_report(
      folder, {root, comparison.cohort1, comparison.cohort2, page});
  // A failed run leaves no page worth reading, so the test stops here and shows what the program
  // wrote to its error stream.
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");

  const std::string html = read_file(page);
  // Self-contained: the chart library inlined, nothing to fetch, and a policy that forbids it.
  EXPECT_NE(html.find(read_file(QUORVI_BINARY_DIR "/plotly.min.js")), std::string::npos);
  // The search covers the inlined chart library as well, so its own text must not contain these
  // tags either.
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  // The match stops after the first directive, so the policy may go on to allow single kinds of
  // content without breaking the test.
  EXPECT_NE(html.find("Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);

  // The places are used by position: 0 is the predictions table, 1 the heat map and 3 the scatter
  // figure. A change in the order returned by view_file_places() would compare the wrong files
  // here.
  const std::vector<std::string> places = testing_support::view_file_places(comparison.pair());
  const Json data = parse_json(script_element(html, "report-data"), "report data");
  // The download is the table byte for byte as the generator wrote it.
  EXPECT_EQ(decode_base64(data.at("tableText").get<std::string>()),
            testing_support::expected_file(comparison, places[0]));
  // The page names the table by its file name alone, without the folders of the user-data root.
  EXPECT_EQ(data.at("tableFile"), std::filesystem::path(places[0]).filename().string());
  // The figure as stored, decoded once.
  EXPECT_EQ(parse_json(script_element(html, "figure-data"), "figure in page"),
            parse_json(parse_json(testing_support::expected_file(comparison, places[3]), "figure")
                           .get<std::string>(),
                       "figure text"));
  const Json heatmap =
      parse_json(testing_support::expected_file(comparison, places[1]), "heat map");
  // A copy, because the last entry is taken off before the comparison: it names a column of the
  // heat map that is not a sample, and the page must not list it as one.
  Json samples = heatmap.at("samples");
  samples.erase(samples.size() - 1);  // all_q
  EXPECT_EQ(data.at("samples"), samples);
  // The last three entries of `sets` are rows of the heat map that are not features, so the page
  // lists three fewer. The test of the features' table leaves out the same three rows.
  EXPECT_EQ(data.at("features").size() + 3, heatmap.at("sets").size());
}

// The features' table counts each cohort's altered samples and samples with a value in the heat
// map, as computed here from the file; the page carries the same table.
TEST(DifferenceTablesOfComparison, CountTheHeatMapAndLieBesideThePage) {
  TestFolder folder;
  // The files have to be laid out before the record is added, and both must be there before the
  // program runs, since the page and its tables are made from what the run finds.
  const std::string root = testing_support::lay_out(folder, testing_support::trial_vs_refa);
  // Trial's classifier found no copy-number data.
  folder.write(
      "user_data/src/py/Quorvi_tool_for_app/classifications/"
      "Trial_classified_samples.provenance.json",
      R"({"missing_data_types": ["copy number"]})");
  const std::string page = folder.path() + "/report.html";
  const auto run = testing_support::run_view_report(folder, {root, "Trial", "REFA2", page});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  // The tables take their names from the page: report.html gives report_features.tsv and
  // report_clusters.tsv in the same folder.
  const LabelledTable features = parse_tsv(read_file(folder.path() + "/report_features.tsv"),
                                           {.source_name = folder.path() + "/report_features.tsv"});
  EXPECT_EQ(features.index_name(), "feature");
  // The checks below address cells by position in this list, with the feature name kept apart as
  // the index: 0 to 3 are the counts, 7 is p_value and 8 is q_value. Inserting a column means
  // renumbering them.
  EXPECT_EQ(features.column_labels(),
            (std::vector<std::string>{"altered1", "total1", "altered2", "total2", "odds_ratio",
                                      "or_low", "or_high", "p_value", "q_value"}));
  const Json heatmap = parse_json(
      testing_support::expected_file(testing_support::trial_vs_refa,
                                     testing_support::view_file_places("Trial_REFA2")[1]),
      "heat map");
  // The object is keyed by sample, then by row name, so one cell is data[sample][row].
  const Json& data = heatmap.at("data");
  std::size_t tested = 0;
  // Writing the bound as f + 3 < size, not f < size - 3, keeps the unsigned arithmetic from
  // wrapping if the list were shorter than three.
  for (std::size_t f = 0; f + 3 < heatmap.at("sets").size(); ++f) {
    const std::string row = heatmap.at("sets")[f].get<std::string>();
    SCOPED_TRACE(row);
    // The table keeps the order of the heat map's rows and drops their five-character prefix:
    // "hmap_BCL6" becomes "BCL6". It is an assertion because the cells below are read by the same
    // index f and would belong to another feature.
    ASSERT_EQ(features.row_labels()[f], row.substr(5));
    std::array<int, 2> altered{};
    std::array<int, 2> total{};
    for (const auto& [sample, column] : data.items()) {
      // This column stands among the samples in the file but holds no sample, so counting it would
      // raise a cohort's total by one.
      if (sample == "all_q") continue;
      // Samples of the second cohort carry the suffix "_2" in the heat map: 'REFA-1_2' counts at
      // index 1 and 'Trial-1' at index 0.
      const int cohort = sample.ends_with("_2") ? 1 : 0;
      const Json& state = column.at(row);
      // A sample without a value counts neither as altered nor towards the total, so the total can
      // be smaller than the cohort and differ from feature to feature.
      if (state == "NA") continue;
      ++total[cohort];
      // Whatever its number, a state other than 0 counts as one altered sample; the states are not
      // summed.
      altered[cohort] += state != 0 ? 1 : 0;
    }
    EXPECT_EQ(features.number(f, 0), altered[0]);
    EXPECT_EQ(features.number(f, 1), total[0]);
    EXPECT_EQ(features.number(f, 2), altered[1]);
    EXPECT_EQ(features.number(f, 3), total[1]);
    // Trial's record above reports its copy-number data as missing, so these rows must have no p
    // and q. Their counts are still compared with the heat map like those of the other rows.
    const bool copy_number =
        row.starts_with("hmap_X") && (row.ends_with(".AMP") || row.ends_with(".DEL"));
    // A feature altered in no sample, or in all that have a value, cannot differ between the
    // cohorts. With 12 and 10 samples, 0 or 22 altered out of 22 leaves p and q empty, while 1 to
    // 21 can be tested.
    const bool varies =
        altered[0] + altered[1] > 0 && altered[0] + altered[1] < total[0] + total[1];
    EXPECT_EQ(features.cell(f, 7).is_missing(), copy_number || !varies);
    EXPECT_EQ(features.cell(f, 8).is_missing(), copy_number || !varies);
    tested += features.cell(f, 7).is_missing() ? 0 : 1;
  }
  // Guards the loop above against passing for the wrong reason: it shows that p-values were really
  // computed for a good part of the rows.
  EXPECT_GT(tested, 50u);

  const LabelledTable clusters = parse_tsv(read_file(folder.path() + "/report_clusters.tsv"),
                                           {.source_name = folder.path() + "/report_clusters.tsv"});
  // The row "all" stands last, at index 5, and holds the column sums, so its cells in columns 1
  // and 6 are the sizes of the two cohorts.
  EXPECT_EQ(clusters.row_labels(), (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "all"}));
  EXPECT_EQ(clusters.number(5, 1), 12);  // Trial's samples
  EXPECT_EQ(clusters.number(5, 6), 10);  // REFA's

  // The numbers in the cluster sentence follow from the table: five clusters and two cohorts give
  // (5 - 1) * (2 - 1) = 4 degrees of freedom, and a cluster with 4 of the 22 samples is expected
  // to have 4 * 10 / 22 = 1.82 of them in the cohort of 10.
  const std::string html = read_file(page);
  EXPECT_NE(html.find("<h2>Differences between the cohorts</h2>"), std::string::npos);
  EXPECT_NE(html.find("no copy number data in Trial"), std::string::npos);
  EXPECT_NE(html.find("<code>report_features.tsv</code>"), std::string::npos);
  // Two of C1 to C5 in a cohort of 10 leave expected counts below 5.
  EXPECT_NE(html.find("4 degrees of freedom, p = 0.994. <b>An expected count is below 5</b> (the "
                      "smallest is 1.82)"),
            std::string::npos);
  EXPECT_NE(html.find("<b>q (resources)</b> beside each row is taken from the resources' q-value "
                      "table: a fixed value per feature, not a test of these cohorts."),
            std::string::npos);
  // The page embeds every feature of the table, but its forest plot is given 20 entries, fewer
  // than the more than 50 features tested above.
  const Json differences = parse_json(script_element(html, "differences-data"), "differences");
  EXPECT_EQ(differences.at("features").at("rows").size(), features.rows());
  EXPECT_EQ(differences.at("forest").size(), 20u);
}

// A single cohort has nothing to compare: the page says so, and tables of an earlier comparison
// under the same name go with the page they belonged to.
TEST(DifferenceTablesOfComparison, AreNotWrittenForOneCohort) {
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, testing_support::refa_alone);
  // The old table is put there before the run, so its absence afterwards shows that the run
  // removed it and not merely that it wrote none.
  folder.write("report_clusters.tsv", "an earlier comparison's table\n");
  const std::string page = folder.path() + "/report.html";
  // The word noset2 in place of the second cohort asks for a page of the first cohort alone.
  const auto run = testing_support::run_view_report(folder, {root, "REFA", "noset2", page});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/report_clusters.tsv"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/report_features.tsv"));
  EXPECT_NE(read_file(page).find("<p class=\"note\" id=\"differences-nothing\">This page shows "
                                 "one cohort, REFA, so there is nothing to compare"),
            std::string::npos);
}

// The name of the expected result becomes the test's name, so it must be unique and made of
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Comparisons, PageOfComparison,
                         ::testing::Values(testing_support::trial_vs_refa,
                                           testing_support::refa_alone),
                         [](const auto& info) { return info.param.expected; });

// The place has no leading slash, unlike those of the view files further down, so the messages
// join it to the root with "{root}/". It is defined before the case tables because variables in
// one source file are initialised in the order they stand, and both tables copy its text.
const std::string trial_record = testing_support::provenance_place("Trial");

// Trial uploaded, with a provenance record of this text beside its table.
std::function<void(const std::string&)> uploaded_with_record_text(const std::string& text) {
  // The text is captured by value: the function is stored in a case table and called when its test
  // runs, long after the argument is gone. An empty text means an upload without a record, which
  // the case UploadedWithoutRecord relies on.
  return [text](const std::string& root) { testing_support::upload(root, "Trial", text); };
}

// Trial uploaded, with its record as the classifier writes it, changed by `edit`.
std::function<void(const std::string&)> uploaded_with_record(
    const std::function<void(Json&)>& edit) {
  Json record = testing_support::provenance_record("Trial", Json::array(), false);
  // The edit runs at once, while the case table is being built; the returned function keeps
  // nothing but the finished text.
  edit(record);
  return uploaded_with_record_text(dump_json(record));
}

// The text of the page's section with the given id as a reader sees it: without markup, entities
// turned back, one line per block, empty lines dropped. Empty when the page has no such section.
std::string section_text(const std::string& html, const std::string& id) {
  // The opening tag is matched without its closing bracket, so the section may carry further
  // attributes. The scan starts at this tag, which the loop then drops like the others.
  const std::size_t start = html.find("<section id=\"" + id + "\"");
  if (start == std::string::npos) return "";
  const std::size_t end = html.find("</section>", start);
  std::string text;
  bool in_tag = false;
  for (std::size_t i = start; i < end; ++i) {
    // Either bracket switches the state and neither is copied. Brackets that belong to the text
    // are written as entities in the page, so they pass through here and are turned back below.
    if (html[i] == '<' || html[i] == '>') {
      in_tag = html[i] == '<';
    } else if (!in_tag) {
      text.push_back(html[i]);
    }
  }
  // The ampersand has to come last: "&amp;lt;" is the text "&lt;", and decoding the ampersand
  // first would turn it into "<" in a later round.
  for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    // The search goes on behind the character just put in, so "&amp;amp;" becomes "&amp;" and is
    // not decoded a second time.
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + character.size())) {
      text.replace(at, entity.size(), character);
    }
  }
  std::istringstream lines(text);
  std::string joined;
  for (std::string line; std::getline(lines, line);) {
    // Lines that held nothing but tags are empty by now. Dropping them makes the result
    // independent of how the markup is split into lines.
    if (line.empty()) continue;
    joined += (joined.empty() ? "" : "\n") + line;
  }
  return joined;
}

// What the page must say of the cohorts' classifications, after the uploads ("{root}" is the
// user-data root).
struct PageNotes {
  // Serves as the test's name in the suite and in failure messages, so it must be unique and free
  // of spaces and punctuation.
  std::string name;
  ComparisonFiles comparison;
  // Called with the root after the files are laid out and before the program runs; it does nothing
  // for cases that need no upload.
  std::function<void(const std::string& root)> upload;
  std::string banner;      // "" for a page without one
  std::string provenance;  // the block after its heading and hint
};

std::function<void(const std::string&)> upload_record(const std::string& cohort,
                                                      const Json& warnings, bool demo) {
  // Everything is copied into the function, since it outlives the arguments. The record itself is
  // made only when the test calls it.
  return [=](const std::string& root) {
    testing_support::upload(root, cohort,
                            dump_json(testing_support::provenance_record(cohort, warnings, demo)));
  };
}

// Shared by the cases in which a cohort has no upload; it is expected straight after the line with
// the cohort's name.
const std::string reference_note =
    "A reference cohort: its calls ship with the resources, and it needs no provenance record.";

// The block of a cohort whose record provenance_record() wrote.
std::string record_block(const std::string& cohort, const std::string& networks,
                         const std::string& warnings) {
  // The version, the time and the digests repeat the fixed values that provenance_record() puts
  // into a record, so the two must change together. Networks and warnings are passed in as worded
  // text because they vary between cases, and "{root}" stays in place until the test fills it in.
  return cohort + "\nclassified table {root}/" + testing_support::classified_table_place(cohort) +
         "\nprovenance record {root}/" + testing_support::provenance_place(cohort) +
         "\nclassifier version 0.7.0 (1a2b3c4)\nrun time (UTC) 2026-12-19T05:30:25Z"
         "\ninput matrix SHA-256 5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"
         "\nnetworks " +
         networks +
         "\nensemble SHA-256 2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"
         "\nwarnings " +
         warnings;
}

// The page says this twice for an upload without a record, in the banner and in the provenance
// block, so both expectations use the one text.
const std::string older_table =
    "the table comes from an older version of the classifier, and its input matrix and networks "
    "cannot be checked.";

// Each case pairs what is uploaded with the exact text of both sections. FewSamples expects a
// banner without an upload, as its 10 samples are fewer than the 15 neighbours of the layout.
// RecordWithWarnings uses a warning that contains markup, which a reader must see as plain text.
const std::vector<PageNotes> page_notes = {
    {"ReferenceCohortsOnly", testing_support::trial_vs_refa, [](const std::string&) {}, "",
     "Trial\n" + reference_note + "\nREFA\n" + reference_note},
    {"FewSamples", testing_support::refa_alone, [](const std::string&) {},
     "This comparison holds only 10 samples: an embedding of so few samples means little. Each "
     "sample is placed among its 15 nearest neighbours, more than the comparison holds, so the "
     "scatter's layout shows no reliable structure.",
     "REFA\n" + reference_note},
    {"UploadedWithoutRecord", testing_support::trial_vs_refa,
     [](const std::string& root) { testing_support::upload(root, "Trial", ""); },
     "Trial: no provenance record lies beside its classified table ({root}/" + trial_record +
         " does not exist): " + older_table,
     "Trial\nclassified table {root}/" + testing_support::classified_table_place("Trial") +
         "\nprovenance record none: {root}/" + trial_record + " does not exist\nWithout it, " +
         older_table + "\nREFA\n" + reference_note},
    {"RecordWithWarnings", testing_support::trial_vs_refa,
     upload_record("Trial",
                   {"3 cells are not whole numbers (first: 'x.tsv', row 'MYD88', column 'T-1')",
                    "<script>alert('cell')</script> & \"more\""},
                   false),
     "The classification of Trial warned:\n"
     "3 cells are not whole numbers (first: 'x.tsv', row 'MYD88', column 'T-1')\n"
     "<script>alert('cell')</script> & \"more\"",
     record_block("Trial", "20", "2, shown at the top of the page") + "\nREFA\n" + reference_note},
    {"DemoNetworks", testing_support::trial_vs_refa, upload_record("Trial", Json::array(), true),
     "Trial: demo networks, not for research use. Its samples were classified with the demo "
     "networks, trained on synthetic data for trying the tool.",
     record_block("Trial", "20, demo networks, not for research use", "none") + "\nREFA\n" +
         reference_note},
    // As the classifier wrote it before it kept the warnings and the demo marker.
    {"RecordOfAnOlderVersion", testing_support::trial_vs_refa,
     [](const std::string& root) {
       // Built like a current record and then stripped, so the two absent members are the sole
       // difference from a record that loads without any note.
       Json record = testing_support::provenance_record("Trial", Json::array(), false);
       // Removing the member is not the same as leaving it empty: an empty array reads "none" in
       // the block, while an absent one is reported as not recorded.
       record.erase("warnings");
       record.erase("demo_networks");
       testing_support::upload(root, "Trial", dump_json(record));
     },
     "Trial: its provenance record comes from a version of the classifier that did not record the "
     "warnings of its run; the log of that run holds them.",
     record_block("Trial", "20", "not recorded by that version of the classifier") + "\nREFA\n" +
         reference_note},
    // REFA2 is loaded as REFA: the files of REFA tell where its calls come from, REFA2's are not
    // read.
    {"SecondCohortUnderItsLoadedName", testing_support::trial_vs_refa,
     [](const std::string& root) {
       // upload_record() returns a function, and the second pair of parentheses calls it at once
       // for this root.
       upload_record("REFA", Json::array({"a warning of REFA"}), false)(root);
       // This text is not JSON, so reading it would end the run with a diagnostic. The test
       // passing therefore shows that the record under the name REFA2 was left alone.
       testing_support::upload(root, "REFA2", "not a record");
     },
     "The classification of REFA warned:\na warning of REFA",
     "Trial\n" + reference_note + "\n" +
         record_block("REFA", "20", "1, shown at the top of the page")},
};

// GoogleTest finds this function through the type's namespace and prints the case by name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const PageNotes& notes, std::ostream* out) { *out << notes.name; }

class PageNotesOfClassification : public ::testing::TestWithParam<PageNotes> {};

TEST_P(PageNotesOfClassification, ShowWhatTheClassifierRecorded) {
  const PageNotes& notes = GetParam();
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, notes.comparison);
  notes.upload(root);
  const std::string page = folder.path() + "/report.html";
  const auto run = testing_support::run_view_report(
      folder, {root, notes.comparison.cohort1, notes.comparison.cohort2, page});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string html = read_file(page);
  // The comparison also covers pages without a banner: section_text() gives an empty string for an
  // absent section, which equals the empty banner of the case.
  EXPECT_EQ(section_text(html, "notices"), with_root(notes.banner, root));
  EXPECT_EQ(section_text(html, "provenance-section"),
            "Provenance\nWhere each cohort's calls come from, as the classifier recorded them "
            "beside its table.\n" +
                with_root(notes.provenance, root));
  // The banner is the first thing in the page; a warning's text is never markup.
  if (!notes.banner.empty()) {
    // Both searches must find the same position, which holds when the first body tag is followed
    // directly by the banner.
    EXPECT_EQ(html.find("<body>\n<section id=\"notices\""), html.find("<body>"));
  }
  // This looks at the raw page and not at section_text(), which turns entities back and would show
  // the tag even where it is escaped correctly.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageNotesOfClassification, ::testing::ValuesIn(page_notes),
                         [](const auto& info) { return info.param.name; });

// A change to one view file of Trial_REFA2 and the diagnostic it must give ("{root}" is the
// user-data root).
struct BrokenView {
  std::string name;
  // Changes the files under the given root after they are laid out; each test has a folder of its
  // own, so no other case sees the change.
  std::function<void(const std::string& root)> change;
  // Holds the diagnostic without the leading program name and the final newline, which the test
  // adds.
  std::string message;
};

// These places begin with a slash and are appended directly to the root, both for file access and
// in the expected messages.
const std::string predictions = "/files/classifications/Trial_REFA2_predictions.tsv";
const std::string heatmap = "/files/data/dlbcl_Trial_REFA2_data.json";
const std::string config = "/files/config/config_Trial_REFA2.json";
const std::string figure = "/files/plots/umap_plotly_Trial_REFA2.json";

std::function<void(const std::string&)> remove_file(const std::string& place) {
  // Removing an absent file is not an error here, so a mistyped place would show up only through
  // the diagnostic that the test compares.
  return [place](const std::string& root) { std::filesystem::remove(root + place); };
}

// Puts the file of the same kind from the one-cohort comparison REFA_noset2 in its place.
std::function<void(const std::string&)> from_refa_alone(const std::string& place) {
  return [place](const std::string& root) {
    const std::string name = std::filesystem::path(place).filename().string();
    // Swaps the comparison's name inside the file name: "dlbcl_Trial_REFA2_data.json" becomes
    // "dlbcl_REFA_noset2_data.json". The 11 is the length of "Trial_REFA2", which the place must
    // contain.
    const std::string other = name.substr(0, name.find("Trial_REFA2")) + "REFA_noset2" +
                              name.substr(name.find("Trial_REFA2") + 11);
    // The content is replaced but the file keeps its name, so the program can notice the mix-up
    // only by comparing what the files hold.
    write_file_atomically(
        root + place, read_file(QUORVI_SOURCE_DIR "/tests/generator/expected/refa_alone/" + other));
  };
}

std::function<void(const std::string&)> edit_json(const std::string& place,
                                                  const std::function<void(Json&)>& edit) {
  // The whole file is written anew, which may change its layout. A case that expects a line and
  // column, or needs invalid JSON, has to use edit_text() instead.
  return [place, edit](const std::string& root) {
    Json value = read_json_file(root + place);
    edit(value);
    write_file_atomically(root + place, dump_json(value));
  };
}

std::function<void(const std::string&)> edit_figure(const std::function<void(Json&)>& edit) {
  return edit_json(figure, [edit](Json& stored) {
    // The figure file is one JSON string whose text is JSON again, so it is decoded a second time
    // before the edit.
    Json inner = parse_json(stored.get<std::string>(), "figure");
    edit(inner);
    // Assigning the text makes the value a string again, and edit_json() then writes it with its
    // quotes, restoring the double encoding.
    stored = dump_json_compact(inner);
  });
}

std::function<void(const std::string&)> edit_text(const std::string& place, const std::string& from,
                                                  const std::string& to) {
  return [place, from, to](const std::string& root) {
    std::string text = read_file(root + place);
    const std::size_t at = text.find(from);
    // Shows that the case still fits the committed file. The assertion leaves just this function,
    // before anything is written, and the test itself goes on with an unchanged file.
    ASSERT_NE(at, std::string::npos) << from;
    // Only the first occurrence is replaced, so `from` must be specific enough to hit the intended
    // one.
    text.replace(at, from.size(), to);
    write_file_atomically(root + place, text);
  };
}

// This piece and the next begin with the quote that closes a file's path, so they are joined
// directly behind the place.
const std::string not_this_comparison = "' is not of the comparison Trial and REFA2: ";
const std::string against_table =
    "' does not match the predictions table '{root}" + predictions + "': ";

// The predictions table is the reference for the samples, so when it is the file that was swapped,
// the message still names the heat map as not matching. Messages count from one: data[1] of the
// figure is trace 2, and the panel at index 1 is panel 2. In ProvenanceNotJson the text has 20
// characters, so the input ends at column 21.
const std::vector<BrokenView> broken_views = {
    {"PredictionsMissing", remove_file(predictions),
     "predictions table: cannot open '{root}" + predictions + "': No such file or directory"},
    {"HeatMapMissing", remove_file(heatmap),
     "heat-map data: cannot open '{root}" + heatmap + "': No such file or directory"},
    {"ConfigurationMissing", remove_file(config),
     "viewer configuration: cannot open '{root}" + config + "': No such file or directory"},
    {"FigureMissing", remove_file(figure),
     "scatter figure: cannot open '{root}" + figure + "': No such file or directory"},

    {"PredictionsWithoutConfidence", edit_text(predictions, "\tConfidence\t", "\tConf\t"),
     "predictions table '{root}" + predictions + "' has no column 'Confidence'"},
    {"PredictionsOfAnotherComparison", from_refa_alone(predictions),
     "heat-map data '{root}" + heatmap + against_table +
         "the sample 'Trial-1' is in the heat map only"},

    {"HeatMapCutShort", edit_text(heatmap, "\"hmap_BCL6\": 0,", "\"hmap_BCL6\": 0"),
     "{root}" + heatmap +
         ":6:25: invalid JSON: syntax error while parsing object - unexpected "
         "string literal; expected '}'"},
    {"HeatMapOfAnotherComparison", from_refa_alone(heatmap),
     "heat-map data '{root}" + heatmap + against_table +
         "the sample 'REFA-1' is in the heat map only"},
    {"HeatMapWithoutASample",
     edit_json(heatmap,
               [](Json& data) {
                 // The sample is taken out of the columns and out of the list of samples, so the
                 // file still agrees with itself. Otherwise the check of their order would answer
                 // before the comparison with the table.
                 data["data"].erase("Trial-1");
                 Json& samples = data["samples"];
                 samples.erase(samples.begin());
               }),
     "heat-map data '{root}" + heatmap + against_table +
         "the sample 'Trial-1' is in the predictions table only"},
    {"HeatMapOfAnotherSet",
     edit_json(heatmap, [](Json& data) { data["data"]["REFA-1_2"]["set"] = "REFB"; }),
     "heat-map data '{root}" + heatmap + not_this_comparison +
         "the sample 'REFA-1_2' has the set 'REFB' where 'REFA' is expected"},
    {"HeatMapColumnWithoutARow",
     edit_json(heatmap, [](Json& data) { data["data"]["Trial-2"].erase("hmap_BCL6"); }),
     "{root}" + heatmap +
         ": at data['Trial-2']: row 'hmap_NOTCH2' where the first column has 'hmap_BCL6'"},
    {"HeatMapStateNotAnInteger",
     edit_json(heatmap, [](Json& data) { data["data"]["Trial-6"]["hmap_BCL6"] = 1.5; }),
     "{root}" + heatmap +
         ": at data['Trial-6']['hmap_BCL6']: expected an alteration state (an integer) or \"NA\""},
    {"HeatMapSamplesListedOutOfOrder",
     edit_json(heatmap, [](Json& data) { std::swap(data["samples"][0], data["samples"][1]); }),
     "{root}" + heatmap + ": samples does not list the columns of data in their order"},

    {"ConfigurationOfAnotherComparison", from_refa_alone(config),
     "viewer configuration '{root}" + config + "': no member 'highlight'"},
    {"ConfigurationHighlightingOtherSamples",
     edit_json(config, [](Json& data) { data["highlight"]["samples"][0] = "Trial-1"; }),
     "viewer configuration '{root}" + config + not_this_comparison +
         "its highlighted samples are not the last samples of the heat-map data"},
    {"ConfigurationColouringOtherClusters",
     edit_json(config,
               [](Json& data) {
                 // The swap leaves the same colours in the panel, so it is their order against the
                 // clusters that gives the file away.
                 Json& colours = data["panels"][0]["colors"];
                 std::swap(colours[0], colours[1]);
               }),
     "viewer configuration '{root}" + config + not_this_comparison +
         "the colours of its Cluster panel do not follow the clusters of the heat-map data"},
    {"ConfigurationWithoutTheSetPanel",
     edit_json(config, [](Json& data) { data["panels"].erase(1); }),
     "viewer configuration '{root}" + config + "': panel 2 is not the Set panel"},

    {"FigureDecodedOnce",
     edit_json(figure, [](Json& stored) { stored = parse_json(stored.get<std::string>(), "f"); }),
     "scatter figure '{root}" + figure + "' is not one JSON string holding the figure's text"},
    {"FigureOfAnotherComparison", from_refa_alone(figure),
     "scatter figure '{root}" + figure + not_this_comparison + "5 traces where it has 10"},
    {"FigureOfAnotherSecondCohort", edit_figure([](Json& f) { f["data"][1]["name"] = "C1 REFB"; }),
     "scatter figure '{root}" + figure + not_this_comparison + "trace 2 is not named 'C1 REFA'"},
    {"FigurePointInAnotherCluster", edit_figure([](Json& f) {
       // Draws the first point of the first trace again under C2 Trial. The coordinates are
       // extended too, so the three arrays keep equal lengths and the sample's cluster is what
       // fails.
       f["data"][2]["text"].push_back(f["data"][0]["text"][0]);
       f["data"][2]["x"].push_back(0.0);
       f["data"][2]["y"].push_back(0.0);
     }),
     "scatter figure '{root}" + figure + against_table +
         "the sample 'Trial-1' is not in C2 Trial there, or drawn twice"},
    {"FigureWithoutAPoint", edit_figure([](Json& f) {
       // The same position is removed from all three arrays, which leaves a well-formed trace that
       // merely lacks one sample.
       for (const char* axis : {"x", "y", "text"}) f["data"][0][axis].erase(0);
     }),
     "scatter figure '{root}" + figure + against_table +
         "the sample 'Trial-1' is not in the figure"},

    {"ProvenanceNotJson", uploaded_with_record_text("{\"version\": \"0.7.0\","),
     "{root}/" + trial_record +
         ":1:21: invalid JSON: syntax error while parsing object key - "
         "unexpected end of input; expected string literal"},
    {"ProvenanceNotAnObject", uploaded_with_record_text("[]"),
     "provenance record '{root}/" + trial_record + "': not a JSON object"},
    {"ProvenanceWithoutVersion",
     uploaded_with_record([](Json& record) { record.erase("version"); }),
     "provenance record '{root}/" + trial_record + "': no member 'version'"},
    {"ProvenanceWithoutMatrixDigest",
     uploaded_with_record([](Json& record) { record["input_matrix"].erase("sha256"); }),
     "provenance record '{root}/" + trial_record + "': no member 'sha256' of 'input_matrix'"},
    {"ProvenanceNetworkCountAText",
     uploaded_with_record([](Json& record) { record["networks"]["count"] = "20"; }),
     "provenance record '{root}/" + trial_record +
         "': member 'count' of 'networks' is not a whole number"},
    {"ProvenanceWarningsNotTexts", uploaded_with_record([](Json& record) {
       // The first entry is a proper text and the second is not, so looking at the first entry
       // alone would not be enough to refuse the record.
       record["warnings"] = Json::array({"a", 2});
     }),
     "provenance record '{root}/" + trial_record + "': member 'warnings' is not an array of texts"},
    {"ProvenanceDemoMarkerNotAFlag",
     uploaded_with_record([](Json& record) { record["demo_networks"] = "yes"; }),
     "provenance record '{root}/" + trial_record +
         "': member 'demo_networks' is not true or false"},
};

void PrintTo(const BrokenView& view, std::ostream* out) { *out << view.name; }

class BrokenViewFile : public ::testing::TestWithParam<BrokenView> {};

TEST_P(BrokenViewFile, EndsTheRunNamingTheFileAndWritesNoPage) {
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, testing_support::trial_vs_refa);
  // The change has to come after lay_out(), which puts the intact files in place, and before the
  // run that must refuse them.
  GetParam().change(root);
  const std::string page = folder.path() + "/report.html";
  const auto run = testing_support::run_view_report(folder, {root, "Trial", "REFA2", page});
  EXPECT_EQ(run.exit_status, 1);
  // Comparing the whole error output, newline included, also shows that nothing else is printed,
  // neither a second message nor a warning.
  EXPECT_EQ(run.err, "view_report: " + with_root(GetParam().message, root) + "\n");
  EXPECT_FALSE(std::filesystem::exists(page));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenViewFile, ::testing::ValuesIn(broken_views),
                         [](const auto& info) { return info.param.name; });

struct BadCall {
  std::string name;
  // The arguments are passed in this order without the program's name, so a case can also leave
  // some of them out.
  std::vector<std::string> args;  // "{root}" is the user-data root, "{folder}" the test's folder
  // May use the same two placeholders as the arguments; the test fills them in and adds the
  // program's name in front.
  std::string message;
};

// The files laid out are those of Trial and REFA2, so ComparisonNotBuilt uses a valid cohort name
// and fails at the first file it opens. OutputFolderMissing has complete input and fails over the
// place of the page alone.
const std::vector<BadCall> bad_calls = {
    {"TooFewArguments",
     {"{root}", "Trial", "REFA2"},
     "usage: view_report <user_data_path> <cohort1> <cohort2|noset2> <output_html>"},
    {"CohortWithASlash",
     {"{root}", "../Trial", "REFA2", "{folder}/report.html"},
     "cohort name '../Trial' contains '/'"},
    {"ComparisonNotBuilt",
     {"{root}", "Trial", "noset2", "{folder}/report.html"},
     "predictions table: cannot open '{root}/files/classifications/Trial_noset2_predictions.tsv'"
     ": No such file or directory"},
    {"OutputFolderMissing",
     {"{root}", "Trial", "REFA2", "{folder}/missing/report.html"},
     "cannot create a file in the folder of '{folder}/missing/report.html': No such file or "
     "directory"},
};

void PrintTo(const BadCall& call, std::ostream* out) { *out << call.name; }

class BadViewReportCall : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadViewReportCall, EndsTheRunWithOneLine) {
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, testing_support::trial_vs_refa);
  auto substitute = [&](std::string text) {
    const std::string marker = "{folder}";
    // Each search starts again from the beginning, which ends because the folder's path does not
    // itself contain the marker.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
      text.replace(at, marker.size(), folder.path());
    }
    return with_root(text, root);
  };
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(substitute(arg));
  const auto run = testing_support::run_view_report(folder, args);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "view_report: " + substitute(GetParam().message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadViewReportCall, ::testing::ValuesIn(bad_calls),
                         [](const auto& info) { return info.param.name; });

// The chart library is found beside the program in a build tree and in share/quorvi/ in an
// installed one; without it no page is written.
TEST(ViewReportChartLibrary, FoundBesideTheProgramOrInShareElseRefused) {
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, testing_support::trial_vs_refa);
  // The program is copied into a folder of its own, away from the library that lies beside it in
  // the build tree, so that neither place it looks in has one at first.
  const std::string bin = folder.path() + "/install/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(testing_support::view_report_program, bin + "/view_report");
  // Gives the owner the right to run the copy, whatever rights it received when it was copied.
  std::filesystem::permissions(bin + "/view_report", std::filesystem::perms::owner_all);
  const std::string page = folder.path() + "/report.html";
  const std::vector<std::string> args = {root, "Trial", "REFA2", page};

  auto missing = testing_support::run_program(bin + "/view_report", args, "", folder.path());
  EXPECT_EQ(missing.exit_status, 1);
  // The message lists both places in the order they are tried: beside the program, then
  // share/quorvi next to the bin folder. The second path is expected without a ".." in it.
  EXPECT_EQ(missing.err, "view_report: plotly.js not found (looked for '" + bin +
                             "/plotly.min.js', '" + folder.path() +
                             "/install/share/quorvi/plotly.min.js'); scripts/setup installs it "
                             "and the build copies it beside the program\n");
  // Also needed for the second run: since no page exists at this point, finding one at the end
  // proves that the installed program wrote it.
  EXPECT_FALSE(std::filesystem::exists(page));

  // The library goes into the share folder and not beside the program, so the success below can
  // come only from the second place.
  folder.write("install/share/quorvi/plotly.min.js", read_file(QUORVI_BINARY_DIR "/plotly.min.js"));
  auto installed = testing_support::run_program(bin + "/view_report", args, "", folder.path());
  EXPECT_EQ(installed.exit_status, 0) << installed.err;
  EXPECT_TRUE(std::filesystem::exists(page));
}

}  // namespace
}  // namespace quorvi
