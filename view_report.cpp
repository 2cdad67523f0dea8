// view_report: one self-contained page that shows a comparison's view files in any browser,
// offline, without the hosting application.
//
//   view_report USER_DATA_PATH COHORT1 COHORT2|noset2 OUTPUT_HTML
//
// Reads the four view files that build_views wrote for the comparison under USER_DATA_PATH, and
// the provenance record beside each uploaded cohort's classified table, and writes OUTPUT_HTML
// with plotly.js (found beside the program or under ../share/quorvi/), the page's script and
// styles and the data inlined. For two cohorts it also writes the tested differences between them
// beside the page: OUTPUT_clusters.tsv and OUTPUT_features.tsv (OUTPUT without .html). A failure
// prints one line on standard error and exits with status 1; the page is then not written.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.hpp"
#include "common/files.hpp"
#include "paths/provenance_names.hpp"
#include "paths/roots.hpp"
#include "report/cohort_differences.hpp"
#include "report/plotly_script.hpp"
#include "report/provenance_reader.hpp"
#include "report/report_page.hpp"
#include "report/view_files.hpp"

namespace quorvi {
namespace {

std::string help_text() {
  const ViewPaths read = view_paths("<user_data_path>", "<cohort1>", "<cohort2>");
  const std::string record =
      provenance_path(uploaded_classification_path("<user_data_path>", "<cohort>"));
  return R"(Writes one HTML page that shows the view files of a comparison, as build_views wrote them,
in any current browser and offline: the samples per cohort and cluster, the UMAP scatter figure,
the co-mutation heat map, the tested differences between two cohorts and the predictions table.
Everything the page needs is inside it. At its top the page shows every warning of each cohort's
classification, whether it used the demo networks and whether the comparison holds too few
samples for its embedding to mean much; a provenance block says where each cohort's calls come
from.

Arguments:
  user_data_path  the user-data root that holds the view files
  cohort1         the first cohort, as build_views was given it
  cohort2         the second cohort, or noset2, as build_views was given it
  output_html     the page to write; its folder must exist

Read, with <cohort1> and <cohort2> as given:
)" + std::string("  ") +
         read.predictions + "\n  " + read.heatmap + "\n  " + read.config + "\n  " + read.figure +
         "\n  " + record +
         "\n      for each uploaded cohort (its classified table lies beside it), <cohort> being\n"
         "      the name without one trailing 2; a page without it says so\n  " +
         report::plotly_file_name +
         R"( beside the program, or in ../share/quorvi/ from the program's folder
Written:
  <output_html>, whole or not at all
  <output_html without .html>_clusters.tsv and _features.tsv, for two distinct cohorts: the
     clusters' shares and the features' alterations compared, with Fisher's exact tests

Exit status:
  0  the page is written
  1  any failure, described by one line on standard error: a view file missing, malformed, of
     another comparison or at odds with the others, or a provenance record that is not JSON or
     lacks a member the page shows; no page is written
)";
}

void run(char* const* arguments, std::ostream&) {
  const report::ViewFiles views =
      report::read_view_files(arguments[0], {arguments[1], arguments[2]});
  const std::vector<report::CohortOrigin> origins =
      report::read_cohort_origins(arguments[0], views.comparison);
  const std::string plotly = report::read_plotly_script(report::plotly_places());
  const report::CohortDifferences differences =
      report::compare_cohorts(views, report::missing_data_types_of(views.comparison, arguments[0]));
  const report::DifferenceTablePaths tables = report::difference_table_paths(arguments[3]);
  const std::string page = report::render_report(views, origins, plotly, differences, tables);
  // The page's temporary file first, so that an output folder that cannot take it is named as the
  // page's; then the tables, so that the page, renamed last, never names tables that failed.
  write_file_atomically_in_pieces(arguments[3], [&](const PieceWriter& write) {
    report::write_difference_tables(differences, tables);
    write(page);
  });
}

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
  const std::string help = quorvi::help_text();
  return quorvi::run_main(
      argc, argv,
      {"view_report", "<user_data_path> <cohort1> <cohort2|noset2> <output_html>", help,
       quorvi::run, 4});
}
