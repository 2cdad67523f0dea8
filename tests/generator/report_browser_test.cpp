// Opens the report page of the committed comparisons in headless Chromium and checks what it drew:
// no script error and nothing fetched, the scatter with the figure file's points, every cell of
// the heat map in the colour of its state and in the viewer's initial order, the cluster colours,
// the header's counts, the table's filter and sort, and a screenshot that is not blank.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/number_format.hpp"
#include "json_io/json_io.hpp"
#include "report_fixture.hpp"
#include "table/tsv.hpp"
#include "tests/support/headless_browser.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

using testing_support::ComparisonFiles;
using testing_support::TestFolder;

using testing_support::find_on_path;

// Runs Chromium headless on a page, in a window as tall as the page's views, with the given extra
// arguments.
testing_support::ProgramRun run_chromium(const std::string& chromium, const TestFolder& folder,
                                         const std::string& page,
                                         const std::vector<std::string>& extra) {
  // Hidden scrollbars keep the full 1400 pixels for the page, the width that the screenshot is
  // checked for. A screenshot shows only the window, so the height must reach down to the views
  // whose colours are counted.
  std::vector<std::string> args = {"--hide-scrollbars", "--window-size=1400,2600"};
  args.insert(args.end(), extra.begin(), extra.end());
  return testing_support::run_headless_chromium(chromium, folder.path(), page, args);
}

// The JSON that a checking script left in the element "check-result" of the dumped page.
Json check_result(const testing_support::ProgramRun& run) {
  // The scripts put plain text there when the page never gets ready, so callers assert that the
  // result is an object before they read its keys.
  return testing_support::dumped_result(run, "check-result");
}

// Collects every error and every blocked fetch from the first moment of the page.
const char* error_catcher = R"(<script>
window.pageErrors = [];
addEventListener('error', (e) => pageErrors.push('error: ' + e.message));
addEventListener('unhandledrejection', (e) => pageErrors.push('rejection: ' + e.reason));
document.addEventListener('securitypolicyviolation',
  (e) => pageErrors.push('blocked: ' + e.violatedDirective + ' ' + e.blockedURI));
</script>)";

// The result of a checking script run on the page as written, with the error catcher first and
// the checker last.
Json checked_page_result(const std::string& chromium, const TestFolder& folder,
                         const std::string& page, const char* checking_script) {
  // The scripts go into a copy, so the page itself stays as the program wrote it and can be
  // photographed without them.
  std::string html = read_file(page);
  // The 6 is the length of the opening head tag. The listeners must stand before every other
  // script in the head, or an error raised while those load would go unseen.
  html.insert(html.find("<head>") + 6, error_catcher);
  // The search runs from the end, because a script embedded in the page could hold the same tag as
  // text. Placed last, the checker finds the elements before it already parsed.
  html.insert(html.rfind("</body>"), checking_script);
  const std::string checked_page = folder.write("checked.html", html);
  return check_result(run_chromium(chromium, folder, checked_page, {"--dump-dom"}));
}

// Reads back what the page drew once it says it is ready: the points of every scatter trace, the
// state of every heat-map cell and the cluster of every column (by matching pixel colours against
// the legend's swatches), the header's table, and the predictions table after a filter and a
// sort.
const char* checker = R"(<script>
(() => {
  const out = document.createElement('pre');
  out.id = 'check-result';
  out.textContent = 'not ready';
  document.body.append(out);
  const hex = (r, g, b) => '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
  const cssHex = (css) => hex(...css.match(/\d+/g).slice(0, 3).map(Number));
  function legend(selector, key) {
    const map = {};
    document.querySelectorAll(selector).forEach((swatch) => {
      map[cssHex(getComputedStyle(swatch).backgroundColor)] = swatch.dataset[key];
    });
    return map;
  }
  let tries = 0;
  function check() {
    if (document.body.dataset.ready !== 'true' ||
        document.body.dataset.differencesReady !== 'true') {
      if (++tries < 400) return setTimeout(check, 50);
      out.textContent = 'page never ready; errors: ' + JSON.stringify(window.pageErrors);
      return;
    }
    const points = Array.from(document.querySelectorAll('#scatter .scatterlayer .trace'))
      .map((trace) => trace.querySelectorAll('.point').length);
    const canvas = document.querySelector('canvas.heatmap-cells');
    const d = canvas.dataset;
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const colourAt = (x, y) => {
      const i = (y * canvas.width + x) * 4;
      return hex(pixels[i], pixels[i + 1], pixels[i + 2]);
    };
    const states = legend('#heatmap-legend .swatch[data-state]', 'state');
    const clusters = legend('#heatmap-legend .swatch[data-cluster]', 'cluster');
    const width = +d.cellWidth, height = +d.cellHeight, top = +d.featureTop;
    const clusterTop = +d.barTops.split(',')[1];
    const columns = [];
    for (let c = 0; c * width < canvas.width && c < +d.columns; c++) {
      const x = c * width + Math.floor((width - 1) / 2);
      const column = {cluster: clusters[colourAt(x, clusterTop + (+d.barHeight >> 1))] || '?',
                      states: []};
      for (let r = 0; r < +d.rows; r++) {
        const colour = colourAt(x, top + r * height + ((height - 1) >> 1));
        column.states.push(colour in states ? states[colour] : colour);
      }
      columns.push(column);
    }
    // Hovering the first feature cell of the first column, and the first point of the scatter.
    const box = canvas.getBoundingClientRect();
    canvas.dispatchEvent(new MouseEvent('mousemove', {
      clientX: box.left + Math.floor((width - 1) / 2), clientY: box.top + top + 2, bubbles: true}));
    const cellHover = document.getElementById('heatmap-tooltip').textContent;
    const plot = document.getElementById('scatter');
    Plotly.Fx.hover(plot, [{curveNumber: 0, pointNumber: 0}]);
    const pointHover = Array.from(plot.querySelectorAll('.hovertext'), (e) => e.textContent);
    const summary = Array.from(document.querySelectorAll('table.summary tbody tr'))
      .map((row) => Array.from(row.cells, (cell) => cell.textContent));
    const tableRows = () => document.querySelectorAll('#predictions tbody tr');
    const shownRows = tableRows().length;
    const filter = document.getElementById('table-filter');
    filter.value = 'trial';
    filter.dispatchEvent(new Event('input'));
    const filteredRows = tableRows().length;
    const filteredCount = document.getElementById('table-count').textContent;
    filter.value = '';
    filter.dispatchEvent(new Event('input'));
    const header = Array.from(document.querySelectorAll('#predictions thead th'));
    header.find((th) => th.textContent === 'Confidence').click();
    const confidenceColumn = header.findIndex((th) => th.textContent === 'Confidence');
    const sortedConfidences = Array.from(tableRows(), (row) => +row.cells[confidenceColumn].textContent);
    // The section on the differences: the composition's bars with their intervals, the forest
    // plot's points with theirs, and the features' table filtered and sorted.
    const count = (selector) => document.querySelectorAll(selector).length;
    const featureRows = () => document.querySelectorAll('#features-table tbody tr');
    const differences = {
      bars: count('#composition-chart .barlayer .point'),
      barIntervals: count('#composition-chart .errorbar'),
      forestPoints: count('#forest-plot .scatterlayer .point'),
      forestIntervals: count('#forest-plot .errorbar'),
      featureRows: featureRows().length,
      nothing: (document.getElementById('differences-nothing') || {}).textContent || '',
    };
    const featureFilter = document.getElementById('features-filter');
    if (featureFilter) {
      featureFilter.value = 'tp53';
      featureFilter.dispatchEvent(new Event('input'));
      differences.filtered = Array.from(featureRows(), (row) => row.cells[0].textContent);
      differences.filteredCount = document.getElementById('features-count').textContent;
      featureFilter.value = '';
      featureFilter.dispatchEvent(new Event('input'));
      const heads = Array.from(document.querySelectorAll('#features-table thead th'));
      const pColumn = heads.findIndex((th) => th.textContent === 'p_value');
      heads[pColumn].click();
      differences.sortedP = Array.from(featureRows(), (row) => row.cells[pColumn].textContent);
    }
    out.textContent = JSON.stringify({
      errors: window.pageErrors, points, columnCount: +d.columns, rowCount: +d.rows, columns,
      cellHover, pointHover, summary, shownRows, filteredRows, filteredCount, sortedConfidences,
      note: document.getElementById('heatmap-note').textContent, differences,
      fetched: performance.getEntriesByType('resource').map((entry) => entry.name),
    });
  }
  check();
})();
</script>)";

// Loads a screenshot into a canvas and counts its pixels that are not the page's white, and
// which of the cluster colours occur.
std::string screenshot_probe(const std::string& png) {
  // The picture is written in base64, so that it can stand inside the probe page as a data URL. A
  // canvas that has drawn an image from a separate local file refuses to give its pixels back; an
  // inlined image has no such limit.
  std::string encoded;
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  // Three bytes make 24 bits, which are cut into four digits of six bits each: "Man" becomes
  // "TWFu". The test adds to i rather than subtracting from the size, which is unsigned and would
  // wrap around for fewer than two bytes.
  for (; i + 2 < png.size(); i += 3) {
    // The casts matter, because a plain char may be signed: the first byte of a PNG is 0x89, and
    // as a negative number it would set all the bits above it.
    const unsigned v = (static_cast<unsigned char>(png[i]) << 16) |
                       (static_cast<unsigned char>(png[i + 1]) << 8) |
                       static_cast<unsigned char>(png[i + 2]);
    // The first digit needs no mask, since v has no more than 24 bits and a shift by 18 leaves
    // six.
    encoded += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  // One byte is left over: its 8 bits fill two digits and padding completes the group, so "M"
  // becomes "TQ==". When the size is a multiple of three, neither branch runs.
  if (i + 1 == png.size()) {
    const unsigned v = static_cast<unsigned char>(png[i]) << 16;
    encoded += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == png.size()) {
    // Two bytes are left over: 16 bits fill three digits, so "Ma" becomes "TWE=".
    const unsigned v =
        (static_cast<unsigned char>(png[i]) << 16) | (static_cast<unsigned char>(png[i + 1]) << 8);
    encoded += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  // The result element is created only once the image has loaded, so its presence shows that the
  // pixels were read. A pixel counts as ink when one of its channels is below 240. Cluster colours
  // must match exactly, which leaves out the blended pixels at the edges of shapes.
  return R"(<!doctype html><html><body><script>
const image = new Image();
image.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const data = context.getImageData(0, 0, image.width, image.height).data;
  const wanted = ['#9467bd', '#17becf', '#ff7f0e', '#2ca02c', '#d62728'];
  const counts = {};
  let inked = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] < 240 || data[i + 1] < 240 || data[i + 2] < 240) inked++;
    const colour = '#' + [data[i], data[i + 1], data[i + 2]]
      .map((v) => v.toString(16).padStart(2, '0')).join('');
    if (wanted.includes(colour)) counts[colour] = (counts[colour] || 0) + 1;
  }
  const out = document.createElement('pre');
  out.id = 'check-result';
  out.textContent = JSON.stringify({width: image.width, height: image.height,
    inked: inked / (image.width * image.height), colours: counts});
  document.body.append(out);
};
image.src = 'data:image/png;base64,)" +
         encoded + R"(';
</script></body></html>)";
}

// The heat map's samples in the viewer's initial order, computed here from the files: cluster
// ascending, then set ascending, then confidence descending, missing values last, ties stable.
std::vector<std::string> expected_column_order(const Json& heatmap) {
  // Each sample's values are looked up here by its name; a listed sample without an entry makes
  // at() throw, which fails the test.
  const Json& data = heatmap.at("data");
  std::vector<std::string> samples;
  for (const Json& sample : heatmap.at("samples")) {
    // The entry all_q is listed among the samples but has no column in the drawn map.
    if (sample != "all_q") samples.push_back(sample.get<std::string>());
  }
  // Each key decides only when the ones before it are equal: every C1 sample stands before every
  // C2 sample, and within one cluster and set a confidence of 0.9 stands before 0.4. Samples equal
  // in all three keep the file's order, which a plain sort would not promise.
  std::stable_sort(samples.begin(), samples.end(), [&](const std::string& a, const std::string& b) {
    const Json& x = data.at(a);
    const Json& y = data.at(b);
    if (x.at("cluster") != y.at("cluster")) return x.at("cluster") < y.at("cluster");
    if (x.at("set") != y.at("set")) return x.at("set") < y.at("set");
    // The comparison is turned round to put the highest confidence first. It must stay strict,
    // since std::stable_sort needs equal values to compare as false both ways.
    return x.at("confidence").get<double>() > y.at("confidence").get<double>();
  });
  return samples;
}

std::string state_text(const Json& state) {
  // The page gives states back as text from its legend's data attributes. A number is written out,
  // 1 as "1", but dumping a string would wrap it in quotes, so NA is returned as it is.
  return state.is_string() ? state.get<std::string>() : state.dump();
}

// Each case of this suite runs on one committed comparison and needs a browser.
class ReportInBrowser : public ::testing::TestWithParam<ComparisonFiles> {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies can rely on a browser
  // path that is not empty.
  void SetUp() override {
    chromium_ = find_on_path("chromium");
    if (chromium_.empty()) {
      GTEST_SKIP() << "chromium is not installed (Debian package chromium): the report page is "
                      "not checked in a browser";
    }
  }
  std::string chromium_;
};

// This is the same browser lookup without a parameter, for tests that set up their own page. The
// table's test below derives from it.
class NoticesInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_on_path("chromium");
    if (chromium_.empty()) {
      GTEST_SKIP() << "chromium is not installed (Debian package chromium): the report page is "
                      "not checked in a browser";
    }
  }
  std::string chromium_;
};

// The page is made by the real program and read back in the browser. The expected values are
// computed here from the comparison's files, not taken from the page, so the two sides meet only
// in the assertions.
TEST_P(ReportInBrowser, DrawsEveryViewAsTheFilesHoldIt) {
  const ComparisonFiles& comparison = GetParam();
  TestFolder folder;
  const std::string root = testing_support::lay_out(folder, comparison);
  const std::string page = folder.path() + "/report.html";
  const auto made = testing_support::run_view_report(
      folder, {root, comparison.cohort1, comparison.cohort2, page});
  // Without a page there is nothing to open, so the program's own error output is shown and the
  // test ends.
  ASSERT_EQ(made.exit_status, 0) << made.err;

  const Json result = checked_page_result(chromium_, folder, page, checker);
  // A page that never became ready leaves a text here that names its errors; the lookups below
  // need an object.
  ASSERT_TRUE(result.is_object());

  EXPECT_EQ(result.at("errors"), Json::array());
  // The browser's list of loaded resources must be empty: scripts, styles and data all have to
  // stand inside the page.
  EXPECT_EQ(result.at("fetched"), Json::array());

  // The places are used by index below: 0 is the predictions table, 1 the heat map and 3 the
  // figure.
  const std::vector<std::string> places = testing_support::view_file_places(comparison.pair());
  // The figure file is parsed twice, because it holds one JSON string whose content is the
  // figure's own JSON.
  const Json figure =
      parse_json(parse_json(testing_support::expected_file(comparison, places[3]), "figure")
                     .get<std::string>(),
                 "figure text");
  // The drawn traces are compared in order by their number of points, so a lost point or two
  // swapped traces of different size would show.
  std::vector<std::size_t> figure_points;
  for (const Json& trace : figure.at("data")) figure_points.push_back(trace.at("x").size());
  EXPECT_EQ(result.at("points").get<std::vector<std::size_t>>(), figure_points);

  const Json heatmap =
      parse_json(testing_support::expected_file(comparison, places[1]), "heat map");
  const std::vector<std::string> order = expected_column_order(heatmap);
  // Three entries of sets are not drawn as feature rows; the features are the entries before them,
  // so a list of 23 would give 20 rows.
  const std::size_t features = heatmap.at("sets").size() - 3;
  EXPECT_EQ(result.at("columnCount"), order.size());
  EXPECT_EQ(result.at("rowCount"), features);
  // The loop below indexes the drawn columns by the expected order, so their number must agree
  // first. The checker stops at the canvas's right edge, so a canvas that is too narrow also fails
  // here.
  ASSERT_EQ(result.at("columns").size(), order.size());
  std::set<std::string> clusters_drawn;
  for (std::size_t c = 0; c < order.size(); ++c) {
    const Json& column = result.at("columns")[c];
    const Json& expected = heatmap.at("data").at(order[c]);
    // A bar pixel whose colour is not in the legend comes back as "?", which equals no cluster.
    EXPECT_EQ(column.at("cluster"), expected.at("cluster")) << "column " << c << " " << order[c];
    clusters_drawn.insert(column.at("cluster").get<std::string>());
    for (std::size_t r = 0; r < features; ++r) {
      const std::string row = heatmap.at("sets")[r].get<std::string>();
      // The checker turns a pixel's colour back into a state through the legend, and leaves the
      // colour code when it finds none, so a failure shows what was drawn. This works only while
      // each state has a legend colour of its own.
      EXPECT_EQ(column.at("states")[r].get<std::string>(), state_text(expected.at(row)))
          << order[c] << " " << row;
    }
  }
  // Hovering names the sample, the feature and the state; a point of the scatter its sample.
  const std::string first_feature = heatmap.at("sets")[0].get<std::string>();
  // The checker hovers over the first feature cell of the first column, which belongs to the first
  // sample in sorted order.
  const std::string first_state = state_text(heatmap.at("data").at(order[0]).at(first_feature));
  // Finding the text at position 0 means that the hover begins with it. The feature is shown
  // without the first five characters of its row name.
  EXPECT_EQ(
      result.at("cellHover")
          .get<std::string>()
          .substr(0, 100)
          .find("Sample: " + order[0] + "\nFeature: " + first_feature.substr(5) + "\nState: "),
      0u)
      << result.at("cellHover");
  // The end of the hover depends on the state: a missing one is put into words, while any other is
  // shown with its code.
  EXPECT_NE(result.at("cellHover")
                .get<std::string>()
                .find(first_state == "NA" ? "no value" : "(code " + first_state + ")"),
            std::string::npos)
      << result.at("cellHover");
  // Exactly one label may appear for the one point, and the next check reads it by index.
  ASSERT_EQ(result.at("pointHover").size(), 1u);
  EXPECT_NE(result.at("pointHover")[0].get<std::string>().find(
                figure.at("data")[0].at("text")[0].get<std::string>()),
            std::string::npos)
      << result.at("pointHover");

  // All five clusters must occur, or the colour checks above could pass without having tried each
  // of them.
  EXPECT_EQ(clusters_drawn, (std::set<std::string>{"C1", "C2", "C3", "C4", "C5"}));
  EXPECT_EQ(result.at("note").get<std::string>().find("every"), std::string::npos)
      << "a small heat map is drawn whole";

  // The header counts every cohort's samples in each cluster, with their mean confidence.
  const LabelledTable predictions = parse_tsv(testing_support::expected_file(comparison, places[0]),
                                              {.source_name = "predictions"});
  // The columns are found by name, so the counts below do not depend on the order of the
  // predictions table.
  const std::size_t cluster = predictions.column_position("PredictedCluster");
  const std::size_t confidence = predictions.column_position("Confidence");
  // The argument noset2 stands for no second cohort.
  const bool two = comparison.cohort2 != "noset2";
  std::vector<std::string> names = {comparison.cohort1};
  // The last character of the argument is the trailing 2, so REFA2 gives the name REFA that the
  // header shows.
  if (two) names.push_back(comparison.cohort2.substr(0, comparison.cohort2.size() - 1));
  Json expected_summary = Json::array();
  for (std::size_t cohort = 0; cohort < names.size(); ++cohort) {
    // The second cohort's samples carry the suffix _2 in this comparison, the first's do not.
    Json row = Json::array({names[cohort]});
    std::size_t total = 0;
    Json cells = Json::array();
    for (const std::string label : {"C1", "C2", "C3", "C4", "C5"}) {
      std::size_t count = 0;
      double sum = 0.0;
      for (std::size_t r = 0; r < predictions.rows(); ++r) {
        const bool second = predictions.row_labels()[r].ends_with("_2");
        // A row is skipped when it belongs to the other cohort or to another cluster. For the
        // first cohort the right side is false, so names ending in _2 drop out; for the second it
        // is true, so only those stay.
        if (second != (cohort == 1) || predictions.text(r, cluster) != label) continue;
        ++count;
        sum += predictions.number(r, confidence);
      }
      total += count;
      char mean[64];
      // There is no space after the count, because textContent joins the number and the line below
      // it: 12 samples with a mean of 0.85 read "12mean confidence 0.85".
      std::snprintf(mean, sizeof mean, "%zumean confidence %.2f", count, sum / count);
      // A cluster without samples shows a bare 0. The mean computed above is then not a number,
      // and its text is not used.
      cells.push_back(count == 0 ? std::to_string(count) : std::string(mean));
    }
    // The total follows the cohort's name and precedes the five clusters, so it can be added only
    // once they are counted.
    row.push_back(std::to_string(total));
    for (const Json& cell : cells) row.push_back(cell);
    expected_summary.push_back(row);
  }
  EXPECT_EQ(result.at("summary"), expected_summary);

  // The table shows its rows, filters them and sorts them by a clicked column.
  const std::size_t rows = predictions.rows();
  // The table draws one page of at most 100 rows at a time, so a longer table shows just its first
  // page.
  EXPECT_EQ(result.at("shownRows"), std::min<std::size_t>(rows, 100));
  std::size_t trial_rows = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    // The checker types "trial" in lower case, so a match with names that begin with Trial also
    // shows that the filter ignores case.
    trial_rows += predictions.row_labels()[r].starts_with("Trial") ? 1 : 0;
  }
  // The checker counts the rows drawn after filtering, so this equality needs a comparison with no
  // more than 100 matching rows.
  EXPECT_EQ(result.at("filteredRows"), trial_rows);
  EXPECT_EQ(result.at("filteredCount"),
            std::to_string(trial_rows) + " of " + std::to_string(rows) + " rows");
  // The checker empties the filter before it clicks the Confidence header, so these values come
  // from the whole table and not from Trial's rows. One click sorts upwards.
  const std::vector<double> sorted = result.at("sortedConfidences").get<std::vector<double>>();
  EXPECT_EQ(sorted.size(), std::min<std::size_t>(rows, 100));
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));

  // Two cohorts: a bar and an interval per cohort and cluster, a point and an interval per feature
  // of the forest plot (none passes q < 0.1 here, so the 20 smallest p-values), and the features'
  // table; one cohort: the page says there is nothing to compare.
  const Json& differences = result.at("differences");
  if (two) {
    // The program writes this table beside the page. Reading it gives the number of features that
    // the page must list.
    const LabelledTable features =
        parse_tsv(read_file(folder.path() + "/report_features.tsv"),
                  {.source_name = folder.path() + "/report_features.tsv"});
    // Two cohorts with five clusters each make ten bars, and each bar has its interval.
    EXPECT_EQ(differences.at("bars"), 10);
    EXPECT_EQ(differences.at("barIntervals"), 10);
    EXPECT_EQ(differences.at("forestPoints"), 20);
    EXPECT_EQ(differences.at("forestIntervals"), 20);
    EXPECT_EQ(differences.at("featureRows"), features.rows());
    // The filter text was typed as tp53, so the check covers case here too, and no other feature
    // may match.
    EXPECT_EQ(differences.at("filtered"), Json::array({"TP53"}));
    EXPECT_EQ(differences.at("filteredCount"),
              "1 of " + std::to_string(features.rows()) + " features");
    std::vector<std::string> p_values;
    for (std::size_t r = 0; r < features.rows(); ++r) {
      // Column 7 holds the p-value, which the page heads p_value. Features that were not tested
      // have no number there, so the length of this list says how many rows of the sorted column
      // hold a value.
      if (features.kind(r, 7) == CellKind::Number)
        p_values.push_back(format_real(features.number(r, 7)));
    }
    const std::vector<std::string> shown =
        differences.at("sortedP").get<std::vector<std::string>>();
    // The sorted column is read by position below, so it must have an entry for every feature.
    ASSERT_EQ(shown.size(), features.rows());
    std::vector<double> tested;
    // The tested features must fill the front of the column. An empty cell among them would make
    // std::stod throw and fail the test.
    for (std::size_t r = 0; r < p_values.size(); ++r) tested.push_back(std::stod(shown[r]));
    EXPECT_TRUE(std::is_sorted(tested.begin(), tested.end()));
    // This needs at least one untested feature in the comparison; if all had a p-value, the index
    // would lie one past the end.
    EXPECT_EQ(shown[p_values.size()], "") << "untested features sort last";
    EXPECT_EQ(differences.at("nothing"), "");
  } else {
    // With a single cohort neither chart may draw anything, and a sentence takes their place.
    EXPECT_EQ(differences.at("bars"), 0);
    EXPECT_EQ(differences.at("forestPoints"), 0);
    EXPECT_TRUE(differences.at("nothing").get<std::string>().starts_with(
        "This page shows one cohort, REFA, so there is nothing to compare"))
        << differences;
  }

  // A screenshot of the page as written: ink on the page, and every cluster colour in it.
  const std::string shot = folder.path() + "/screenshot.png";
  // The picture is taken of the page as the program wrote it, not of the copy with the checking
  // scripts.
  const auto taken = run_chromium(chromium_, folder, page, {"--screenshot=" + shot});
  ASSERT_EQ(taken.exit_status, 0) << taken.err;
  // When the variable names a folder, the picture is kept there under the comparison's name and
  // replaces an earlier one. The folder must exist, since copy_file does not create it and throws
  // instead.
  if (const char* keep = std::getenv("QUORVI_KEEP_SCREENSHOT")) {
    std::filesystem::copy_file(shot, std::string(keep) + "/" + comparison.pair() + ".png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The pixels are read by a second browser run, so the test needs no PNG decoder of its own.
  const std::string probe = folder.write("probe.html", screenshot_probe(read_file(shot)));
  const Json pixels = check_result(run_chromium(chromium_, folder, probe, {"--dump-dom"}));
  ASSERT_TRUE(pixels.is_object());
  // The width follows from the window size given to the browser, so a change there has to be made
  // here as well.
  EXPECT_EQ(pixels.at("width"), 1400);
  // More than one pixel in fifty must be darker than near white, which a blank or half-loaded page
  // would not reach.
  EXPECT_GT(pixels.at("inked").get<double>(), 0.02);
  // Far more of each cluster colour than the header's swatches hold (about 150 pixels each): the
  // scatter's points and the heat map's cluster bar are on the screen.
  for (const char* colour : {"#9467bd", "#17becf", "#ff7f0e", "#2ca02c", "#d62728"}) {
    // A colour that never occurs is absent from the counts, so it is read as 0 and fails with its
    // name instead of throwing.
    EXPECT_GT(pixels.at("colours").value(colour, 0), 400) << colour << " in " << pixels.dump();
  }
}

// Reads back the banner as the browser laid it out, once the page says it is ready: its lines, its
// place above the header, and the size of the demo marker beside the body's text.
const char* notices_checker = R"(<script>
(() => {
  const out = document.createElement('pre');
  out.id = 'check-result';
  out.textContent = 'not ready';
  document.body.append(out);
  const lines = (element) =>
    element.innerText.split('\n').map((line) => line.trim()).filter((line) => line);
  let tries = 0;
  function check() {
    if (document.body.dataset.ready !== 'true') {
      if (++tries < 400) return setTimeout(check, 50);
      out.textContent = 'page never ready; errors: ' + JSON.stringify(window.pageErrors);
      return;
    }
    const notices = document.getElementById('notices');
    const box = notices.getBoundingClientRect();
    const style = getComputedStyle(notices);
    const provenance = document.getElementById('provenance-section').getBoundingClientRect();
    out.textContent = JSON.stringify({
      errors: window.pageErrors,
      lines: lines(notices),
      top: box.top + scrollY,
      height: box.height,
      shown: style.display !== 'none' && style.visibility === 'visible',
      aboveHeader: box.bottom <= document.querySelector('header').getBoundingClientRect().top,
      demoSize: parseFloat(getComputedStyle(notices.querySelector('.demo-networks')).fontSize),
      bodySize: parseFloat(getComputedStyle(document.body).fontSize),
      scriptsInBanner: notices.querySelectorAll('script').length,
      provenanceHeight: provenance.height,
    });
  }
  check();
})();
</script>)";

// The suite runs once with two cohorts and once with one, so both branches of the checks on
// differences are taken. The case name comes from the comparison's expected field, which must be a
// valid and unique GoogleTest name.
INSTANTIATE_TEST_SUITE_P(Comparisons, ReportInBrowser,
                         ::testing::Values(testing_support::trial_vs_refa,
                                           testing_support::refa_alone),
                         [](const auto& info) { return info.param.expected; });

// The classifier's warnings and the demo marker of an uploaded cohort stand in a banner at the top
// of the page, before anything else, as text: a warning that quotes markup shows it.
TEST_F(NoticesInBrowser, ShowsTheClassifiersWarningsFirst) {
  TestFolder folder;
  const ComparisonFiles& comparison = testing_support::trial_vs_refa;
  const std::string root = testing_support::lay_out(folder, comparison);
  // The second warning holds a script element and an ampersand. Put into the page as markup, its
  // tags would vanish from the text and an element would appear in the banner; as text, it reads
  // exactly as written here.
  const Json warnings = {"3 cells are not whole numbers", "<script>alert('cell')</script> & more"};
  // The record must be in place before the page is made, because the program takes the warnings
  // and the demo marker from it. The last argument marks the cohort as classified with the demo
  // networks.
  testing_support::upload(root, "Trial",
                          dump_json(testing_support::provenance_record("Trial", warnings, true)));
  const std::string page = folder.path() + "/report.html";
  const auto made = testing_support::run_view_report(
      folder, {root, comparison.cohort1, comparison.cohort2, page});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  const Json result = checked_page_result(chromium_, folder, page, notices_checker);
  ASSERT_TRUE(result.is_object());

  EXPECT_EQ(result.at("errors"), Json::array());
  // These are the lines as the browser lays them out, trimmed and without empty ones. Their order
  // counts: the demo marker comes first, then a heading with the cohort's name, then the warnings
  // in the record's order.
  EXPECT_EQ(result.at("lines"),
            Json::array({"Trial: demo networks, not for research use. Its samples were classified "
                         "with the demo networks, trained on synthetic data for trying the tool.",
                         "The classification of Trial warned:", "3 cells are not whole numbers",
                         "<script>alert('cell')</script> & more"}));
  // The text check alone could miss an element that shows nothing, so the banner is also searched
  // for script elements.
  EXPECT_EQ(result.at("scriptsInBanner"), 0);
  EXPECT_TRUE(result.at("shown").get<bool>());
  // The banner's lower edge may not pass the header's upper edge, so it neither overlaps the
  // header nor stands below it.
  EXPECT_TRUE(result.at("aboveHeader").get<bool>());
  // The position includes the scroll offset, so it is measured from the top of the page and not of
  // the window.
  EXPECT_LT(result.at("top").get<double>(), 40.0);
  // The banner must take up real height, which one that is collapsed or cut to a single line would
  // not.
  EXPECT_GT(result.at("height").get<double>(), 60.0);
  // The marker has to stand out, so its font must be larger than the body's.
  EXPECT_GT(result.at("demoSize").get<double>(), result.at("bodySize").get<double>());
  // The section on provenance must also be laid out with content and not be left collapsed.
  EXPECT_GT(result.at("provenanceHeight").get<double>(), 100.0);
}

// The page's sortable table on its own, on a table of 250 rows that needs three pages: a numeric
// column with ties, infinities and missing cells, and a text column whose order by code unit
// differs from its order ignoring case. The checker clicks through every page after each sort, so
// the whole order is seen, and filters by a text that only some sample names hold, in another case.
const char* sortable_table_checker = R"(<script>
(() => {
  const out = document.createElement('pre');
  out.id = 'check-result';
  document.body.append(out);
  const fixture = window.fixture;
  const table = document.getElementById('table');
  buildSortableTable({
    element: table, filter: document.getElementById('filter'),
    count: document.getElementById('count'), columns: fixture.columns,
    rowCount: fixture.rows.length, cell: (r, c) => fixture.rows[r][c],
    numeric: fixture.columns.map((name) => name === 'score'),
    value: (text) => (text === 'inf' ? Infinity : parseFloat(text)),
    countText: (shown, total) => shown + ' of ' + total + ' rows',
    pageSize: 100, pager: document.getElementById('pager'),
  });
  const buttons = () => Array.from(document.querySelectorAll('#pager button'));
  const button = (label) => buttons().find((b) => b.textContent.includes(label));
  const pageSamples = () =>
    Array.from(table.tBodies[0].rows, (row) => row.cells[0].textContent);
  const pagerState = () => ({
    text: (document.querySelector('#pager span') || {}).textContent || '',
    disabled: buttons().filter((b) => b.disabled).map((b) => b.textContent),
  });
  // Every page from the first, and the pager as each one shows it.
  function allPages() {
    const pages = [];
    if (buttons().length) button('first').click();
    for (;;) {
      pages.push({samples: pageSamples(), pager: pagerState()});
      const next = button('next');
      if (!next || next.disabled) return pages;
      next.click();
    }
  }
  const heads = () => Array.from(table.tHead.rows[0].cells);
  const header = (name) => heads().find((th) => th.textContent === name);
  const sorted = () => heads().map((th) => th.dataset.sorted || '');
  const result = {errors: window.pageErrors};
  result.titles = heads().map((th) => th.title);
  result.classes = Array.from(table.tBodies[0].rows[0].cells, (td) => td.className);
  result.initial = {count: document.getElementById('count').textContent, pages: allPages()};
  button('last').click();
  result.last = pagerState();
  header('score').click();
  result.ascending = {sorted: sorted(), firstPage: pageSamples(), pages: allPages()};
  header('score').click();
  result.descending = {sorted: sorted(), pages: allPages()};
  header('group').click();
  result.byGroup = {sorted: sorted(), pages: allPages()};
  button('next').click();
  const filter = document.getElementById('filter');
  filter.value = ' s1 ';
  filter.dispatchEvent(new Event('input'));
  result.filtered = {count: document.getElementById('count').textContent,
                     pager: pagerState(), pages: allPages()};
  filter.value = 'no such text';
  filter.dispatchEvent(new Event('input'));
  result.nothing = {count: document.getElementById('count').textContent, pager: pagerState(),
                    rows: table.tBodies[0].rows.length};
  out.textContent = JSON.stringify(result);
})();
</script>)";

// The derived class adds nothing but its own suite name; the browser lookup and the skip are
// inherited.
class TableInBrowser : public NoticesInBrowser {};

// One row of the table as the test sees it, kept beside the JSON that the page gets, so that the
// expected orders come from typed values and not from the page's text.
struct FixtureRow {
  std::string sample;
  std::optional<double> score;  // none for a missing cell; infinity for "inf"
  std::string group;
};

// The order the table must show: by the column's key, missing cells last in either direction,
// ties in row order.
std::vector<std::string> expected_samples(
    const std::vector<FixtureRow>& rows,
    const std::function<bool(const FixtureRow&, const FixtureRow&)>& before,
    const std::function<bool(const FixtureRow&)>& missing, const std::string& needle = "") {
  // The list holds pointers into rows, which saves copying each row; the caller's rows must stay
  // unchanged until the function returns.
  std::vector<const FixtureRow*> order;
  for (const FixtureRow& row : rows) {
    // The search respects case, so the caller passes the text as the sample names spell it.
    if (row.sample.find(needle) != std::string::npos) order.push_back(&row);
  }
  std::stable_sort(order.begin(), order.end(), [&](const FixtureRow* a, const FixtureRow* b) {
    // A row with a value goes before one without, and two missing ones count as equal and keep
    // their order. Since the function returns here, the comparison below gets only rows that hold
    // a value, and the score comparisons may read the optional without a check.
    if (missing(*a) || missing(*b)) return !missing(*a) && missing(*b);
    return before(*a, *b);
  });
  std::vector<std::string> samples;
  for (const FixtureRow* row : order) samples.push_back(row->sample);
  return samples;
}

// The samples of every page in turn, and each page's pager text, joined.
std::vector<std::string> seen_samples(const Json& pages, std::vector<std::string>* pager_texts) {
  // The pages are put end to end, so a row lost or repeated where one page meets the next shows up
  // in the comparison.
  std::vector<std::string> samples;
  for (const Json& page : pages) {
    for (const Json& sample : page.at("samples")) samples.push_back(sample.get<std::string>());
    // The texts are added to the caller's list, which therefore has to be empty at the start of
    // each check.
    pager_texts->push_back(page.at("pager").at("text").get<std::string>());
  }
  return samples;
}

TEST_F(TableInBrowser, SortsFiltersAndPagesEveryRow) {
  std::vector<FixtureRow> rows;
  Json fixture_rows = Json::array();
  // By character code the order is Alpha, GAMMA, beta, because capitals come before small letters;
  // ignoring case it would be Alpha, beta, GAMMA. The groups thus show which of the two the table
  // uses.
  const std::vector<std::string> groups = {"Alpha", "beta", "GAMMA"};
  for (int r = 0; r < 250; ++r) {
    FixtureRow row{"S", std::nullopt, groups[r % 3]};
    row.sample += std::to_string(r);
    Json score = nullptr;
    // Of every ten rows one has an infinite score, one has none and eight have a number, which
    // gives 25, 25 and 200 rows.
    if (r % 10 == 4) {
      row.score = std::numeric_limits<double>::infinity();
      score = "inf";
    } else if (r % 10 != 9) {
      // The scores run from -5 to 17, so 200 rows share 23 values and ties are certain: rows 0 and
      // 23 both get -5. Negative and two-digit numbers would come out in another order if they
      // were sorted as text.
      row.score = (r * 37) % 23 - 5;
      score = std::to_string((r * 37) % 23 - 5);
    }
    // Scores go to the page as text, and a missing one as null, while the test's own row keeps the
    // number.
    fixture_rows.push_back(Json::array({row.sample, score, row.group}));
    rows.push_back(row);
  }
  const Json fixture = {{"columns", {"sample", "score", "group"}}, {"rows", fixture_rows}};

  TestFolder folder;
  // The order of the parts matters. The error catcher stands in the head, and the table's elements
  // precede the scripts that look them up. The table's code and the fixture come before the
  // checker, which uses both as soon as it runs.
  const std::string page = folder.write(
      "table.html", std::string("<!doctype html><html><head><meta charset=\"utf-8\">") +
                        error_catcher + "</head><body><input id=\"filter\" type=\"search\">" +
                        "<span id=\"count\"></span><table id=\"table\"></table>" +
                        "<div id=\"pager\"></div><script>\n" +
                        read_file(QUORVI_SOURCE_DIR "/report/page/sortable_table.js") +
                        "\n</script><script>window.fixture = " + dump_json_compact(fixture) +
                        ";</script>" + sortable_table_checker + "</body></html>");
  const Json result = check_result(run_chromium(chromium_, folder, page, {"--dump-dom"}));
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result.at("errors"), Json::array());
  EXPECT_EQ(result.at("titles"), Json::array({"Sort by sample", "Sort by score", "Sort by group"}));
  // Only the cells of the numeric column carry the class number.
  EXPECT_EQ(result.at("classes"), Json::array({"", "number", ""}));

  const auto no_score = [](const FixtureRow& row) { return !row.score; };
  const auto never = [](const FixtureRow&) { return false; };
  const auto by_score = [](const FixtureRow& a, const FixtureRow& b) {
    // Reading the optional is allowed because rows without a score are sorted out before this is
    // called. Infinity compares above every finite score, so no special case is needed.
    return *a.score < *b.score;
  };
  // Descending needs its own comparison. Reading the ascending order backwards would also turn
  // round the ties and bring the missing scores to the front.
  const auto by_score_down = [](const FixtureRow& a, const FixtureRow& b) {
    return *a.score > *b.score;
  };
  // Strings compare here by character code, the order that the page is expected to use.
  const auto by_group = [](const FixtureRow& a, const FixtureRow& b) { return a.group < b.group; };
  // Rows 250 at 100 a page make two full pages and one of 50.
  const std::vector<std::string> three_pages = {"page 1 of 3", "page 2 of 3", "page 3 of 3"};

  // The name is also the key of the checker's result, and sorted holds the mark expected on each
  // of the three headers.
  struct Case {
    const char* name;
    std::vector<std::string> samples;
    std::vector<std::string> sorted;
  };
  // The initial case compares every pair as equal, so the stable sort leaves the rows in fixture
  // order. The others follow the checker's clicks: score once, score again, then group.
  const std::vector<Case> cases = {
      {"initial",
       expected_samples(
           rows, [](auto&, auto&) { return false; }, never),
       {}},
      {"ascending", expected_samples(rows, by_score, no_score), {"", "ascending", ""}},
      {"descending", expected_samples(rows, by_score_down, no_score), {"", "descending", ""}},
      {"byGroup", expected_samples(rows, by_group, never), {"", "", "ascending"}},
  };
  for (const Case& c : cases) {
    const Json& seen = result.at(c.name);
    std::vector<std::string> pager_texts;
    EXPECT_EQ(seen_samples(seen.at("pages"), &pager_texts), c.samples) << c.name;
    EXPECT_EQ(pager_texts, three_pages) << c.name;
    // The checker records no header marks before the first click, so the initial case has none to
    // compare.
    if (!c.sorted.empty()) {
      EXPECT_EQ(seen.at("sorted"), Json(c.sorted)) << c.name;
    }
  }
  EXPECT_EQ(result.at("initial").at("count"), "250 of 250 rows");
  // On the first page the two buttons that lead back are disabled, and the two that lead on are
  // not.
  EXPECT_EQ(result.at("initial").at("pages")[0].at("pager").at("disabled"),
            Json::array({"\u00ab first", "\u2039 previous"}));
  // On the last page it is the other way round.
  EXPECT_EQ(result.at("last"),
            Json({{"text", "page 3 of 3"}, {"disabled", {"next \u203a", "last \u00bb"}}}));
  // A sort starts again at the first page.
  const std::vector<std::string> ascending = expected_samples(rows, by_score, no_score);
  // The checker had gone to the last page before it clicked the header, and it read these rows
  // before it turned any page. They are the first hundred only if the sort itself goes back to
  // page one.
  EXPECT_EQ(result.at("ascending").at("firstPage"),
            Json(std::vector<std::string>(ascending.begin(), ascending.begin() + 100)));

  // The filter keeps the sort, ignores case and the spaces around it, and starts again at the
  // first page; the pager goes away when one page holds every row.
  std::vector<std::string> pager_texts;
  // The checker typed the text in lower case with spaces around it; the sample names hold S1. The
  // rows must still be in group order, as the last click left them.
  EXPECT_EQ(seen_samples(result.at("filtered").at("pages"), &pager_texts),
            expected_samples(rows, by_group, never, "S1"));
  // The matches are S1, S10 to S19 and S100 to S199, which makes 1 + 10 + 100 = 111.
  EXPECT_EQ(result.at("filtered").at("count"), "111 of 250 rows");
  // The checker had moved to the second page before it filtered, so page 1 shows the return to the
  // start. The 111 rows still need two pages.
  EXPECT_EQ(result.at("filtered").at("pager").at("text"), "page 1 of 2");
  // Without a match the count still names the full total, and both the rows and the pager's text
  // and buttons are gone.
  EXPECT_EQ(result.at("nothing"), Json({{"count", "0 of 250 rows"},
                                        {"pager", {{"text", ""}, {"disabled", Json::array()}}},
                                        {"rows", 0}}));
}

}  // namespace
}  // namespace quorvi
