// Loads scatter figures into the chart library the hosting application draws them with
// (plotly.js: the copy that the build takes beside view_report from report/runtime, whose lock file
// pins it for the page and this test alike), in headless
// Chromium: the library must find nothing wrong with the figure beyond what an empty trace earns,
// and must draw every trace with its legend name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "json_io/json_io.hpp"
#include "table/tsv.hpp"
#include "tests/support/headless_browser.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"
#include "umap_utils.hpp"

namespace quorvi {
namespace {

using testing_support::TestFolder;

const std::string plotly_script = QUORVI_BINARY_DIR "/plotly.min.js";

using testing_support::find_on_path;

// The page validates and draws every figure of window.figures and puts one report per figure,
// as JSON, into the element "result".
const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script src="plotly.js"></script>
<script src="figures.js"></script>
</head><body><pre id="result">not run</pre>
<script>
(async () => {
  const reports = [];
  try {
    for (const figure of window.figures) {
      const problems = Plotly.validate(figure.data, figure.layout) || [];
      const plot = document.createElement('div');
      document.body.appendChild(plot);
      await Plotly.newPlot(plot, figure.data, figure.layout);
      reports.push({
        problems: problems.map(p => p.code + ' ' + (p.path || []).join('.')),
        traces: plot._fullData.length,
        drawn: plot.querySelectorAll('.scatterlayer .trace').length,
        legend: Array.from(plot.querySelectorAll('.legendtext')).map(e => e.textContent),
      });
    }
    document.getElementById('result').textContent = JSON.stringify(reports);
  } catch (error) {
    document.getElementById('result').textContent = 'error: ' + error;
  }
})();
</script></body></html>
)";

// Loads the figure texts in Chromium and returns one report per figure.
Json draw_in_browser(const std::string& chromium, const std::vector<std::string>& figure_texts,
                     const TestFolder& folder) {
  std::string script = "window.figures = [";
  for (const std::string& text : figure_texts) script += text + ",\n";
  script += "];\n";
  folder.write("page/figures.js", script);
  folder.write("page/plotly.js", read_file(plotly_script));
  const std::string page_path = folder.write("page/page.html", page);

  const testing_support::ProgramRun run =
      testing_support::run_headless_chromium(chromium, folder.path(), page_path, {"--dump-dom"});
  return testing_support::dumped_result(run, "result");
}

TEST(FigureInBrowser, IsValidAndDrawsEveryTraceWithItsLegendName) {
  const std::string chromium = find_on_path("chromium");
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): the figure is not "
                    "checked in a browser";
  }
  ASSERT_TRUE(std::filesystem::exists(plotly_script))
      << "plotly.js is missing: run `npm ci` in report/runtime";
  TestFolder folder;

  // The comparison figure of the end-to-end test, decoded once from its file.
  const Json comparison =
      parse_json(read_file(QUORVI_SOURCE_DIR
                           "/tests/generator/expected/trial_vs_refa/umap_plotly_Trial_REFA2.json"),
                 "figure file");
  // A comparison in which the second cohort has no sample of C3 and C5, and a name outside ASCII.
  const LabelledTable u = parse_tsv(
      "\tU1\tU2\tsample\tcluster\n"
      "a\t0.5\t1\ta\tC1\nb\t1\t2\tb\tC2\nc\t2\t0.5\tc\tC3\nd\t3\t3\td\tC4\ne\t1\t4\te\tC5\n"
      "a_2\t0.7\t1.2\ta_2\tC1\nb_2\t1.1\t2.5\tb_2\tC2\nd_2\t2.5\t3.5\td_2\tC4\n",
      {.source_name = "coordinates"});
  const std::string sparse = create_umap_fig({"a", "b", "c", "d", "e"}, u, "Trial",
                                             {"a_2", "b_2", "d_2"}, u, "K\xc3\xb6ln2");

  const Json reports = draw_in_browser(chromium, {comparison.get<std::string>(), sparse}, folder);
  ASSERT_EQ(reports.size(), 2u);

  const std::vector<std::string> comparison_names = {"C1 Trial", "C1 REFA", "C2 Trial", "C2 REFA",
                                                     "C3 Trial", "C3 REFA", "C4 Trial", "C4 REFA",
                                                     "C5 Trial", "C5 REFA"};
  EXPECT_EQ(reports[0].at("problems"), Json::array());
  EXPECT_EQ(reports[0].at("traces"), 10);
  EXPECT_EQ(reports[0].at("drawn"), 10);
  EXPECT_EQ(reports[0].at("legend").get<std::vector<std::string>>(), comparison_names);

  // An empty trace is reported as invisible, with its unused attributes, and nothing else.
  std::set<std::string> codes;
  for (const Json& problem : reports[1].at("problems")) {
    const std::string text = problem.get<std::string>();
    codes.insert(text.substr(0, text.find(' ')));
  }
  EXPECT_EQ(codes, (std::set<std::string>{"invisible", "unused"})) << reports[1].at("problems");
  EXPECT_EQ(reports[1].at("traces"), 10);
}

}  // namespace
}  // namespace quorvi
